#!/usr/bin/env bash
# Golden-output tests of the command-line tool: each cases/NAME.args holds the arguments (one per
# line; a line "<stdin FILE" feeds FILE to standard input), cases/NAME.out the expected standard
# output and standard error, cases/NAME.code the expected exit status.
# With --update, the expected files are rewritten from the current tool.
set -uo pipefail
tool=${1:?tool}
cases=${2:?cases dir}
update=${3:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
export NO_COLOR=1
failed=0
for args_file in "$cases"/*.args; do
  name=$(basename "$args_file" .args)
  args=()
  stdin=/dev/null
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      "<stdin "*) stdin="$root/${line#<stdin }" ;;
      *) args+=("$(printf '%b' "${line//@ROOT@/$root}")") ;;
    esac
  done < "$args_file"
  actual=$(cd "$root" && "$tool" "${args[@]}" < "$stdin" 2>&1)
  code=$?
  if [ "$update" = "--update" ]; then
    printf '%s\n' "$actual" > "$cases/$name.out"
    echo "$code" > "$cases/$name.code"
    continue
  fi
  expected=$(cat "$cases/$name.out")
  expected_code=$(cat "$cases/$name.code")
  if [ "$actual" != "$expected" ] || [ "$code" != "$expected_code" ]; then
    echo "FAIL $name (exit $code, expected $expected_code)"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | head -20
    failed=1
  else
    echo "ok   $name"
  fi
done
exit $failed
