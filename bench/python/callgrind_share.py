"""Instruction counts (valgrind --tool=callgrind, stable on a loaded machine) of the benchmarked
Flask application called in-process through WSGI, N requests per mode: GET /min (the minimal
request), GET /search (a short query, a browser's usual headers and two cookies) or POST /post
(2 KB of JSON).
Run under callgrind by scripts/python-bench; the script itself only makes the requests.

    callgrind_share.py MODE REQUEST N"""

import io
import os
import sys

os.environ["TESSARYN_BENCH_MODE"] = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_app  # noqa: E402
import wsgi_bench  # noqa: E402

BODY = wsgi_bench.post_body()
BROWSER = {"HTTP_" + name.upper().replace("-", "_"): value
           for name, value in wsgi_bench.BROWSER_HEADERS if name != "Host"}


def environ(request: str) -> dict:
    env = {"REQUEST_METHOD": "GET", "PATH_INFO": "/min", "QUERY_STRING": "", "SCRIPT_NAME": "",
           "SERVER_NAME": "127.0.0.1", "SERVER_PORT": "8000", "SERVER_PROTOCOL": "HTTP/1.1",
           "wsgi.url_scheme": "http", "wsgi.input": io.BytesIO(b""), "wsgi.errors": sys.stderr,
           "HTTP_HOST": "127.0.0.1:8000", "HTTP_USER_AGENT": "wrk", "HTTP_ACCEPT": "*/*",
           "RAW_URI": "/min"}  # as gunicorn, the benchmarked server, gives it
    if request == "browser":
        env.update(PATH_INFO="/search", QUERY_STRING="q=blue+running+shoes&page=2",
                   RAW_URI="/search?q=blue+running+shoes&page=2", **BROWSER)
    if request == "post":
        env.update(REQUEST_METHOD="POST", PATH_INFO="/post", RAW_URI="/post", CONTENT_TYPE="application/json",
                   CONTENT_LENGTH=str(len(BODY)), **{"wsgi.input": io.BytesIO(BODY)})
    return env


def main():
    request, n = sys.argv[2], int(sys.argv[3])
    for _ in range(n):
        chunks = bench_app.app(environ(request), lambda status, headers, exc_info=None: None)
        b"".join(chunks)
        getattr(chunks, "close", lambda: None)()


if __name__ == "__main__":
    main()
