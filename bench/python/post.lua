-- wrk: a 2 KB JSON POST (the body is written by wsgi_bench.py next to this script)
local f = assert(io.open(os.getenv("TESSARYN_BENCH_BODY"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
