#!/usr/bin/env bash
# Instructions the server spends per request under callgrind (stable where wall time is not):
# bench/server.js bare and behind the middleware, a minimal GET and a 2 KB JSON POST. Each
# server gets W warm-up requests and then N (one run) or 2N (another); the difference over N
# cancels start-up and warm-up. V8 runs --predictable (compilation and GC on the main thread, in
# a fixed order): without it the counts of two identical runs differ by tens of percent.
# `KINDS="express http" N=400 W=200 bench/requests.sh`
set -euo pipefail
cd "$(dirname "$0")"
N=${N:-200}
W=${W:-200}
KINDS=${KINDS:-express http}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=18900
run() { # kind mode what count -> instructions
  port=$((port + 1))
  valgrind --tool=callgrind --callgrind-out-file="$work/out" node --predictable server.js "$1" "$2" "$port" >/dev/null 2>"$work/log" &
  local pid=$!
  for _ in $(seq 600); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  node client.js "$port" "$((W + $4))" "$3"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$work/log"
}
echo "| server | request | bare (instr./request) | block mode (instr./request) | added |"
echo "|---|---|---:|---:|---:|"
for kind in $KINDS; do
  for what in get post; do
    declare -A per
    for mode in off block; do
      a=$(run "$kind" "$mode" "$what" "$N")
      b=$(run "$kind" "$mode" "$what" $((2 * N)))
      per[$mode]=$(((b - a) / N))
    done
    added=$(awk -v o="${per[off]}" -v b="${per[block]}" 'BEGIN { printf "%+.1f %%", (b - o) * 100 / o }')
    echo "| $kind | $what | ${per[off]} | ${per[block]} | $added |"
  done
done
