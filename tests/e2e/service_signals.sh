#!/bin/sh
# The daemon as a service manager runs it: readiness over NOTIFY_SOCKET, SIGHUP
# reads the settings and policy files again, SIGTERM stops it like SIGINT
# (rules removed, "Exit from service", status 0).
# Usage: service_signals.sh <vexad> <notify_listener> <template>
set -u
VEXAD=$1
LISTENER=$2
TEMPLATE=$3

if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! command -v iptables >/dev/null \
   || ! command -v unshare >/dev/null; then
  echo "SKIP: needs root, iproute2, iptables and unshare"
  exit 77
fi

NS=vxsvc$$
TMP=$(mktemp -d /tmp/vexa-e2e-XXXXXX)
PID=
LPID=

cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill -INT "$PID" 2>/dev/null
    i=0
    while kill -0 "$PID" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.2; i=$((i + 1)); done
    kill -KILL "$PID" 2>/dev/null
  fi
  [ -n "$LPID" ] && kill "$LPID" 2>/dev/null
  ip netns del "$NS" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

. "$(dirname "$0")/lib_check.sh"
LOG=$TMP/log/tolv/tolv.log
logged() { grep -qF -- "$1" "$LOG" 2>/dev/null; }
count_logged() { grep -cF -- "$1" "$LOG" 2>/dev/null || true; }
notified() { grep -qx -- "$1" "$TMP/notify"; }
count_notified() { grep -cx -- "$1" "$TMP/notify" 2>/dev/null || true; }

ip netns add "$NS" || exit 1
ip -n "$NS" link set lo up

mkdir -p "$TMP/run" "$TMP/log/tolv"
cp -a /etc "$TMP/etc" 2>/dev/null
mkdir -p "$TMP/etc/tolv"
cp "$TEMPLATE" "$TMP/etc/tolv/netfilter.template"
printf '[TOLV]\nCPUCore = 1\n[Tolv_Common_Log]\nLevel = info\nFlushLevel = info\n' > "$TMP/etc/tolv/client.ini"

"$LISTENER" "$TMP/notify.sock" 60 > "$TMP/notify" &
LPID=$!
wait_for 5 test -S "$TMP/notify.sock" || { echo "FAIL: listener did not start"; exit 1; }

ip netns exec "$NS" unshare -m sh -c "
  mount --make-rprivate / &&
  mount --bind '$TMP/etc' /etc &&
  mount --bind '$TMP/run' /var/run &&
  mount --bind '$TMP/log' /var/log &&
  NOTIFY_SOCKET='$TMP/notify.sock' exec '$VEXAD' -r" >"$TMP/stdout" 2>&1 &
PID=$!

check "READY=1 once filtering runs" wait_for 30 notified "READY=1"
check "filtering had started when READY=1 came" logged "Packet Filtering Started "
check "rules installed" sh -c "ip netns exec $NS iptables-save | grep -q NFQUEUE"

PASSES=$(count_logged "Packet Filtering Started ")
kill -HUP "$PID"
check "RELOADING=1 on SIGHUP" wait_for 10 notified "RELOADING=1"
check "a new pass reads the files again" wait_for 20 sh -c "[ \$(grep -cF 'Packet Filtering Started ' '$LOG') -gt $PASSES ]"
check "READY=1 again after the reload" wait_for 10 sh -c "[ \$(grep -cx 'READY=1' '$TMP/notify') -ge 2 ]"
check "still running after SIGHUP" kill -0 "$PID"

kill -TERM "$PID"
i=0
while kill -0 "$PID" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.2; i=$((i + 1)); done
if kill -0 "$PID" 2>/dev/null; then
  echo "FAIL: daemon still running after SIGTERM"; FAILED=1
else
  wait "$PID"; STATUS=$?
  check "exit status 0 after SIGTERM" test "$STATUS" = 0
  PID=
fi
check "STOPPING=1 on SIGTERM" notified "STOPPING=1"
check "rules removed" sh -c "! ip netns exec $NS iptables-save | grep -q NFQUEUE"
check "\"Exit from service\" logged" logged "Exit from service"

if [ $FAILED != 0 ]; then
  echo "--- notifications"; cat "$TMP/notify"
  echo "--- stdout"; cat "$TMP/stdout"
  echo "--- common log"; cat "$LOG"
fi
exit $FAILED
