"""wrk against gunicorn (one sync worker, loopback) serving bench_app.py with the middleware off,
in monitor mode and in block mode; a minimal JSON GET and a 2 KB JSON POST. For each: requests
per second and median latency (wrk, one connection), and the worker's CPU time per request
(/proc/<pid>/stat over the run). Then, in this process, the CPU time the middleware's check and
the library call alone take for the same two requests. Prints the Markdown table of
bench/README.md. Run with the interpreter of a venv that has the wheel installed
(scripts/python-bench)."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import tessaryn

HERE = Path(__file__).resolve().parent
SECONDS = int(os.environ.get("TESSARYN_BENCH_SECONDS", "10"))
TICKS = os.sysconf("SC_CLK_TCK")
HEADERS = [("Host", "127.0.0.1"), ("User-Agent", "wrk"), ("Accept", "*/*")]
# A browser's usual headers on a search page, with two cookies.
BROWSER_HEADERS = [
    ("Host", "127.0.0.1"),
    ("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/120.0.0.0 Safari/537.36"),
    ("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
               "*/*;q=0.8"),
    ("Accept-Language", "en-GB,en;q=0.9"),
    ("Accept-Encoding", "gzip, deflate, br"),
    ("Referer", "http://127.0.0.1/shop"),
    ("Cookie", "sid=ab12cd34ef56; theme=dark"),
    ("Upgrade-Insecure-Requests", "1"),
    ("Sec-Fetch-Dest", "document"),
    ("Sec-Fetch-Mode", "navigate"),
]


def post_body() -> bytes:
    items = [{"id": i, "name": f"item number {i}", "tags": ["alpha", "beta"], "price": 9.5}
             for i in range(26)]
    body = json.dumps({"items": items, "note": "an ordinary order"}).encode()
    return body[:2048] if len(body) <= 2048 else json.dumps({"items": items[:25]}).encode()


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def worker_pid(master: int) -> int:
    for _ in range(100):
        children = Path(f"/proc/{master}/task/{master}/children").read_text().split()
        if children:
            return int(children[0])
        time.sleep(0.1)
    raise RuntimeError("no gunicorn worker")


def wrk(url: str, script=None):
    command = ["wrk", "-t1", "-c1", f"-d{SECONDS}s", "--latency", url]
    if script:
        command[1:1] = ["-s", str(script)]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    median = re.search(r"50%\s+([\d.]+)(us|ms|s)", out)
    scale = {"us": 1e-3, "ms": 1.0, "s": 1e3}[median.group(2)]
    return rps, float(median.group(1)) * scale, requests


def serve(mode: str, body_path: str):
    port = free_port()
    env = dict(os.environ, TESSARYN_BENCH_MODE=mode, TESSARYN_BENCH_BODY=body_path)
    master = subprocess.Popen([sys.executable, "-m", "gunicorn", "--bind", f"127.0.0.1:{port}",
                               "--workers", "1", "--chdir", str(HERE), "--log-level", "warning",
                               "bench_app:app"], env=env)
    url = f"http://127.0.0.1:{port}"
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    return master, url


def in_process(body: bytes):
    """CPU microseconds per call: the library's evaluate_request (with its handle's release) on
    the parts the middleware hands it, for each benchmarked request."""
    checker = tessaryn.RequestChecker()
    encode = lambda pairs: [(n.encode(), v.encode()) for n, v in pairs]  # noqa: E731
    cases = {"GET /min": (b"GET", b"/min", encode(HEADERS), b""),
             "GET /search": (b"GET", b"/search?q=blue+running+shoes&page=2",
                             encode(BROWSER_HEADERS), b""),
             "POST /post": (b"POST", b"/post", encode(HEADERS + [
                 ("Content-Type", "application/json"), ("Content-Length", str(len(body)))]),
                 body)}
    out = {}
    for name, parts in cases.items():
        n = 3000
        start = time.process_time()
        for _ in range(n):
            checker.evaluate(*parts).close()
        out[name] = (time.process_time() - start) / n * 1e6
    return out


def main():
    body = post_body()
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        f.write(body)
    os.environ["TESSARYN_BENCH_BODY"] = f.name
    rows = []
    for mode in ("off", "monitor", "block"):
        master, url = serve(mode, f.name)
        try:
            worker = worker_pid(master.pid)
            wrk(url + "/min")  # warm-up
            for name, path, script in (("GET /min", "/min", None),
                                       ("GET /search (browser headers, 2 cookies)",
                                        "/search?q=blue+running+shoes&page=2",
                                        HERE / "browser.lua"),
                                       ("POST /post (2 KB JSON)", "/post", HERE / "post.lua")):
                before = cpu_seconds(worker)
                rps, median, requests = wrk(url + path, script)
                cpu = (cpu_seconds(worker) - before) / requests * 1e6
                rows.append((name, mode, rps, median, cpu))
        finally:
            master.send_signal(signal.SIGTERM)
            master.wait()
    os.unlink(f.name)
    print(f"wrk -t1 -c1 -d{SECONDS}s, gunicorn 1 sync worker, loopback; body {len(body)} bytes\n")
    print("| request | middleware | requests/s | median latency (ms) "
          "| worker CPU per request (µs) |")
    print("|---|---|---:|---:|---:|")
    for name, mode, rps, median, cpu in rows:
        print(f"| {name} | {mode} | {rps:.0f} | {median:.3f} | {cpu:.0f} |")
    print("\nIn-process CPU per request, evaluate_request and free_request (3000 calls):\n")
    print("| request | evaluate_request through the binding (µs) |")
    print("|---|---:|")
    for name, seconds in in_process(body).items():
        print(f"| {name} | {seconds:.1f} |")


if __name__ == "__main__":
    main()
