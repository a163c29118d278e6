#!/usr/bin/env bash
# The release library needs only the C runtime, exports exactly the header's functions under the
# version node of its SONAME, and ships stripped, its debug information in a separate file that
# it names (debug link) and shares a build id with.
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

major=$(sed -n 's/^#define TESSARYN_VERSION_MAJOR \([0-9]*\)$/\1/p' "$header")
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libtessaryn_c.so.$major" ]; then
  echo "SONAME is '$soname', expected libtessaryn_c.so.$major" >&2
  exit 1
fi

symbols=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBi]$/ {print $3}' | sort)
exported=$(echo "$symbols" | sed 's/@.*//')
unversioned=$(echo "$symbols" | grep -v "@@TESSARYN_C_$major\$" || true)
if [ -n "$unversioned" ]; then
  echo "exports outside the version node TESSARYN_C_$major:" >&2
  echo "$unversioned" >&2
  exit 1
fi
declared=$(grep -oE '^TESSARYN_API[^(]*\b[A-Za-z_][A-Za-z0-9_]*\(' "$header" |
           sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort)
if [ "$exported" != "$declared" ]; then
  echo "exported symbols differ from the header:" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  exit 1
fi

build_id() { readelf --notes "$1" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p'; }
if readelf -S "$lib" | grep -q '\.debug_info'; then
  echo "the library still carries its debug information" >&2
  exit 1
fi
debug_file="$(dirname "$lib")/$(readelf -p .gnu_debuglink "$lib" 2>/dev/null |
                                 sed -n 's/^ *\[ *0\] *//p')"
if [ ! -f "$debug_file" ] || ! readelf -S "$debug_file" | grep -q '\.debug_info'; then
  echo "no separate debug information beside the library (debug link: '$debug_file')" >&2
  exit 1
fi
if [ -z "$(build_id "$lib")" ] || [ "$(build_id "$lib")" != "$(build_id "$debug_file")" ]; then
  echo "the library and $debug_file do not share a build id" >&2
  exit 1
fi

echo "SONAME: $soname"
echo "NEEDED: $(echo $needed)"
echo "exports: $(echo "$exported" | wc -l) in TESSARYN_C_$major"
echo "debug information: $(basename "$debug_file"), build id $(build_id "$lib")"
