#!/usr/bin/env bash
# The release library needs only the C runtime and exports exactly the header's functions.
set -euo pipefail
lib=${1:?library}
header=${2:?header}

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
for n in $needed; do
  case "$n" in
    libc.so.*|libm.so.*|ld-linux*.so.*) ;;
    *) echo "unexpected NEEDED entry: $n" >&2; exit 1 ;;
  esac
done

exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBi]$/ {print $3}' | sort)
declared=$(grep -oE '^TESSARYN_API[^(]*\b[A-Za-z_][A-Za-z0-9_]*\(' "$header" |
           sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort)
if [ "$exported" != "$declared" ]; then
  echo "exported symbols differ from the header:" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  exit 1
fi
echo "NEEDED: $(echo $needed)"
echo "exports: $(echo "$exported" | wc -l)"
