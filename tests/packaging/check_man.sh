#!/bin/sh
# Renders one manual page with every groff warning on; any diagnostic fails.
set -u
page=$1
out=$(groff -t -man -ww -z "$page" 2>&1)
rc=$?
if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
  echo "$page: groff exit $rc"
  echo "$out"
  exit 1
fi
# man-db's own check (preprocessors chosen from the page) when it is there.
if command -v man >/dev/null 2>&1; then
  out=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$out" ]; then
    echo "$page: man --warnings:"
    echo "$out"
    exit 1
  fi
fi
echo "$page: no warnings"
