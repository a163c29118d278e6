"""A one-file Django project with tessaryn.django.Middleware in MIDDLEWARE, served by gunicorn
(`application`) and uvicorn (`asgi_application`) in the tests and driven by django.test.Client
in-process. The mode comes from TESSARYN_TEST_MODE through settings.TESSARYN."""

import os
import sqlite3

from django.conf import settings

if not settings.configured:
    settings.configure(
        DEBUG=False, SECRET_KEY="tessaryn-tests-only", ROOT_URLCONF=__name__,
        ALLOWED_HOSTS=["*"], USE_TZ=True,
        MIDDLEWARE=["tessaryn.django.Middleware", "django.middleware.common.CommonMiddleware"],
        TESSARYN={"mode": os.environ.get("TESSARYN_TEST_MODE", "block"),
                  "exclude_paths": ["/counters"], "environ": {}},
    )

import django  # noqa: E402

django.setup()

from django.http import HttpResponse, JsonResponse  # noqa: E402
from django.urls import path  # noqa: E402

import tessaryn  # noqa: E402

if os.environ.get("TESSARYN_TEST_EVENTS"):  # under a server: events to a file, guards on
    import logging
    handler = logging.FileHandler(os.environ["TESSARYN_TEST_EVENTS"])
    handler.setFormatter(tessaryn.JsonFormatter())
    logging.getLogger("tessaryn").addHandler(handler)
    tessaryn.sinks.install()


def hello(request):
    return JsonResponse({"ok": True})


def echo(request):
    return HttpResponse(request.body, content_type="application/octet-stream")


def items(request):
    with sqlite3.connect(os.environ["TESSARYN_TEST_SQLITE"]) as conn:
        rows = conn.execute(f"SELECT name FROM users WHERE id = {request.GET['id']}").fetchall()
    return JsonResponse([r[0] for r in rows], safe=False)


def upload(request):
    return JsonResponse({"fields": dict(request.POST.items()),
                         "files": [f.name for f in request.FILES.values()]})


urlpatterns = [path("hello", hello), path("echo", echo), path("items", items),
               path("upload", upload)]

from django.core.asgi import get_asgi_application  # noqa: E402
from django.core.wsgi import get_wsgi_application  # noqa: E402

application = get_wsgi_application()
asgi_application = get_asgi_application()
