#!/usr/bin/env bash
# Requests per second with and without the middleware: wrk on loopback against bench/server.js,
# a GET of a minimal JSON endpoint and a POST of a 2 KB JSON body, for each server kind and mode.
set -euo pipefail
cd "$(dirname "$0")"
DURATION=${DURATION:-5s}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "| server | mode | GET / req/s | GET p50 | GET CPU µs/req | POST 2 KB JSON req/s | POST p50 | POST CPU µs/req |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
port=18700
for kind in http express; do
  for mode in off monitor block; do
    port=$((port + 1))
    rps() { sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p'; }
    p50() { sed -n 's/^ *50% *\([0-9.a-z]*\).*/\1/p'; }
    cpu() { sed -n 's/.*"cpuUsPerRequest":\([0-9.]*\).*/\1/p' | xargs printf '%.0f'; }
    row="| $kind | $mode"
    for what in get post; do
      port=$((port + 1))
      node server.js "$kind" "$mode" "$port" >"$work/cpu" &
      pid=$!
      for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
      # warm-up, then the counted run
      if [ "$what" = get ]; then args=("http://127.0.0.1:$port/?q=garden+chairs"); else args=(-s post.lua "http://127.0.0.1:$port/echo"); fi
      wrk -t1 -c16 -d1s "${args[@]}" >/dev/null
      node -e "fetch('http://127.0.0.1:$port/', { headers: { 'x-bench': 'start' } }).then((r) => r.text())"
      out=$(wrk -t1 -c16 -d"$DURATION" --latency "${args[@]}")
      kill "$pid"
      wait "$pid" 2>/dev/null || true
      row="$row | $(rps <<<"$out") | $(p50 <<<"$out") | $(cpu <"$work/cpu")"
    done
    echo "$row |"
  done
done
