#!/bin/sh
# systemd-analyze verify on the service unit. The unit names the installed
# /usr/sbin/vexad, so a copy points at the freshly built binary instead, and
# MANPATH points at the source manual pages its Documentation= names.
# Any diagnostic fails; without systemd-analyze the test is skipped (77).
set -u
unit=$1
daemon=$2
mandir=$(cd "$3" && pwd)

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze not installed; skipped"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

grep -q '^ExecStart=/usr/sbin/vexad ' "$unit" || { echo "ExecStart does not run /usr/sbin/vexad"; exit 1; }
grep -q '^ExecStartPre=/usr/sbin/vexad --check$' "$unit" || { echo "no configuration check before start"; exit 1; }
sed -e "s#^ExecStart=/usr/sbin/vexad #ExecStart=$daemon #" -e "s#^ExecStartPre=/usr/sbin/vexad #ExecStartPre=$daemon #" \
  "$unit" >"$tmp/vexad.service"
for page in "$mandir"/*.[1-8]; do
  section=${page##*.}
  mkdir -p "$tmp/man/man$section"
  ln -s "$page" "$tmp/man/man$section/"
done

out=$(cd "$tmp" && MANPATH="$tmp/man" systemd-analyze verify "$tmp/vexad.service" 2>&1)
rc=$?
if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
  echo "systemd-analyze verify: exit $rc"
  echo "$out"
  exit 1
fi
echo "unit verified"
