#!/usr/bin/env bash
# `cmake --install` puts the tool, its man page and its bash completion where GNUInstallDirs says,
# and the installed completion answers.
set -euo pipefail
build=${1:?build dir}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
failed=0
for f in bin/tessaryn share/man/man1/tessaryn.1 share/bash-completion/completions/tessaryn; do
  if [ -e "$prefix/$f" ]; then echo "ok   $f"; else echo "FAIL $f not installed"; failed=1; fi
done
if [ "$failed" = 0 ]; then
  # The page is valid roff and names every command.
  page=$(groff -man -Tascii -P-cbou -ww "$prefix/share/man/man1/tessaryn.1" 2>&1)
  for c in eval json form header sql cmd chain dangerous-path file-path method scan; do
    grep -q -- "$c" <<<"$page" || { echo "FAIL man page does not name $c"; failed=1; }
  done
  answer=$(bash -c 'source "$1"; COMP_WORDS=(tessaryn dan); COMP_CWORD=1; _tessaryn; echo "${COMPREPLY[*]}"' _ \
           "$prefix/share/bash-completion/completions/tessaryn")
  [ "$answer" = "dangerous-path" ] && echo "ok   completion" || { echo "FAIL completion gave '$answer'"; failed=1; }
fi
exit $failed
