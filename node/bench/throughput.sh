#!/usr/bin/env bash
# Requests per second with and without the middleware: wrk on loopback against bench/server.js,
# a GET of a minimal JSON endpoint and a POST of a 2 KB JSON body, for each server kind and mode.
set -euo pipefail
cd "$(dirname "$0")"
DURATION=${DURATION:-5s}
echo "| server | mode | GET / req/s | GET p50 | POST 2 KB JSON req/s | POST p50 |"
echo "|---|---|---:|---:|---:|---:|"
port=18700
for kind in http express; do
  for mode in off monitor block; do
    port=$((port + 1))
    node server.js "$kind" "$mode" "$port" &
    pid=$!
    for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
    get=$(wrk -t1 -c16 -d"$DURATION" --latency "http://127.0.0.1:$port/?q=garden+chairs")
    post=$(wrk -t1 -c16 -d"$DURATION" --latency -s post.lua "http://127.0.0.1:$port/echo")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    rps() { sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p'; }
    p50() { sed -n 's/^ *50% *\([0-9.a-z]*\).*/\1/p'; }
    echo "| $kind | $mode | $(rps <<<"$get") | $(p50 <<<"$get") | $(rps <<<"$post") | $(p50 <<<"$post") |"
  done
done
