#!/usr/bin/env bash
# Every attack request of examples/requests is flagged by `tessaryn scan`; no ordinary one is.
set -uo pipefail
tool=${1:?tool}
dir=${2:?examples dir}
export NO_COLOR=1
failed=0
for f in "$dir"/*.http; do
  name=$(basename "$f")
  "$tool" scan "$f" > /tmp/tessaryn_scan_$$.out 2>&1
  code=$?
  case "$name" in
    attack_*) want=1 ;;
    *) want=0 ;;
  esac
  if [ "$code" != "$want" ]; then
    echo "FAIL $name: exit $code, expected $want"
    cat /tmp/tessaryn_scan_$$.out
    failed=1
  else
    echo "ok   $name (exit $code)"
  fi
done
rm -f /tmp/tessaryn_scan_$$.out
exit $failed
