#!/usr/bin/env bash
# Instructions per call under callgrind (stable on a loaded machine): each program runs N and 2N
# calls; the difference over N cancels start-up. The C call, the same call from JavaScript
# through the addon, and the addon's entry with the UTF-8 conversion alone.
set -euo pipefail
cd "$(dirname "$0")"
root=$(cd ../.. && pwd)
N=${N:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/c_call" c_call.c -I"$root/include" ../native/libtessaryn_c.so -Wl,-rpath,"$(cd ../native && pwd)"
collected() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'; }
per_call() { # command... (N is appended, then 2N)
  local a b
  a=$(collected "$@" "$N" x)
  b=$(collected "$@" $((2 * N)) x)
  echo $(((b - a) / N))
}
echo "| value | C call (instr.) | from JavaScript (instr.) | addon overhead (instr.) | entry + UTF-8 only (instr.) |"
echo "|---|---:|---:|---:|---:|"
[ $# -gt 0 ] || set -- hello 'garden chairs' "1' OR '1'='1' --"
for value in "$@"; do
  c=$(per_call "$work/c_call" "$value")
  js=$(per_call node count.js "$value")
  entry=$(collected node count.js "$value" "$N" entry); entry2=$(collected node count.js "$value" $((2 * N)) entry)
  echo "| \`$value\` | $c | $js | $((js - c)) | $(((entry2 - entry) / N)) |"
done
