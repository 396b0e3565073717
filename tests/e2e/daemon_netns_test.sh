#!/bin/sh
# The daemon in its own network and mount namespace, routing between two
# client namespaces: rules installed, traffic passes (also oversized packets,
# which the workers decide like any other), an address change is noticed, a
# status line is written, and SIGINT removes the rules and ends the process
# with status 0.
# Usage: daemon_netns_test.sh <vexad> <netprobe> <template>
set -u
VEXAD=$1
PROBE=$2
TEMPLATE=$3

if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! command -v iptables >/dev/null \
   || ! command -v unshare >/dev/null; then
  echo "SKIP: needs root, iproute2, iptables and unshare"
  exit 77
fi

TAG=$$
NS_A=vxa$TAG
NS_GW=vxgw$TAG
NS_B=vxb$TAG
TMP=$(mktemp -d /tmp/vexa-e2e-XXXXXX)
PID=

cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill -INT "$PID" 2>/dev/null
    i=0
    while kill -0 "$PID" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.2; i=$((i + 1)); done
    kill -KILL "$PID" 2>/dev/null
  fi
  for ns in $NS_A $NS_GW $NS_B; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

. "$(dirname "$0")/lib_check.sh"
logged() { grep -qF -- "$1" "$TMP/log/tolv/tolv.log" 2>/dev/null; }
count_logged() { grep -cF -- "$1" "$TMP/log/tolv/tolv.log" 2>/dev/null || true; }

# --- topology: A (10.71.1.2) - gateway - B (10.71.2.2), 9000-byte MTU links
for ns in $NS_A $NS_GW $NS_B; do ip netns add "$ns" || exit 1; done
ip link add va$TAG netns $NS_A type veth peer name ga$TAG netns $NS_GW || exit 1
ip link add vb$TAG netns $NS_B type veth peer name gb$TAG netns $NS_GW || exit 1
ip -n $NS_A addr add 10.71.1.2/24 dev va$TAG
ip -n $NS_GW addr add 10.71.1.1/24 dev ga$TAG
ip -n $NS_GW addr add 10.71.2.1/24 dev gb$TAG
ip -n $NS_B addr add 10.71.2.2/24 dev vb$TAG
for pair in "$NS_A va$TAG" "$NS_GW ga$TAG" "$NS_GW gb$TAG" "$NS_B vb$TAG"; do
  set -- $pair
  ip -n "$1" link set "$2" mtu 9000 up
  ip -n "$1" link set lo up
done
ip -n $NS_A route add default via 10.71.1.1
ip -n $NS_B route add default via 10.71.2.1
ip netns exec $NS_GW sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'

# --- the daemon's files: a private copy of /etc with tolv/ inside it, and empty
# run and log directories, mounted over the real ones in its own mount namespace.
mkdir -p "$TMP/run" "$TMP/log/tolv"
cp -a /etc "$TMP/etc" 2>/dev/null
mkdir -p "$TMP/etc/tolv"
cp "$TEMPLATE" "$TMP/etc/tolv/netfilter.template"
settings() {  # settings <LoggingTraffics value>
  printf '[TOLV]\nCPUCore = 1\nVexaPort = 999\nLoggingTraffics = %s\n' "$1"
  for section in Tolv_Common_Log Tolv_Status_Log; do
    printf '[%s]\nLevel = info\nFlushLevel = info\n' "$section"
  done
}
settings false > "$TMP/etc/tolv/client.ini"

ip netns exec $NS_GW unshare -m sh -c "
  mount --make-rprivate / &&
  mount --bind '$TMP/etc' /etc &&
  mount --bind '$TMP/run' /var/run &&
  mount --bind '$TMP/log' /var/log &&
  exec '$VEXAD' -r" >"$TMP/stdout" 2>&1 &
PID=$!

if ! wait_for 30 logged "Packet Filtering Started "; then
  echo "FAIL: daemon did not start"; cat "$TMP/stdout"; cat "$TMP/log/tolv/tolv.log" 2>/dev/null; exit 1
fi
check "rules installed in the gateway namespace" wait_for 5 sh -c "ip netns exec $NS_GW iptables -S FORWARD | grep -q NFQUEUE"
check "scripts generated in the daemon's own /var/run" test -f "$TMP/run/varnekup.sh" -a -f "$TMP/run/varnekdown.sh"
check "no rule in the test's own namespace" sh -c "! iptables -S FORWARD | grep -q NFQUEUE"
check "ping A -> B across the gateway" ip netns exec $NS_A "$PROBE" 10.71.2.2 56 3
check "no control service without credentials, and filtering goes on" \
  logged "Control service is not running; packet filtering goes on without it."
check "packets reach the daemon" sh -c "ip netns exec $NS_GW iptables -L FORWARD -v -n | grep NFQUEUE | awk '{exit !(\$1 > 0)}'"
check "3000-byte packets pass unchanged" ip netns exec $NS_A "$PROBE" 10.71.2.2 3000 2 df

ip -n $NS_GW addr add 10.71.3.1/24 dev gb$TAG
check "address change detected" wait_for 5 logged " *****IP address change detected*****"
check "new address listed" wait_for 5 logged "= 10.71.3.1 "
sleep 1
check "new address listed once" test "$(count_logged '= 10.71.3.1 ')" = 1

settings true > "$TMP/etc/tolv/client.ini"
check "settings change applied live" wait_for 5 logged "Logging Traffics = Enable"

check "status line written" wait_for 15 grep -q "Status: " "$TMP/log/tolv/tolv_status.log"

# Oversized packets are decided by a worker like any other: the packet total of
# the status line moves for them (two pings, each a request and a reply).
status_lines() { grep -c "Status: " "$TMP/log/tolv/tolv_status.log" 2>/dev/null || true; }
next_total() {  # waits for a new status line and prints its packet total
  n=$(status_lines)
  wait_for 15 sh -c "[ \$(grep -c 'Status: ' '$TMP/log/tolv/tolv_status.log') -gt $n ]" || return 1
  grep "Status: " "$TMP/log/tolv/tolv_status.log" | tail -1 | sed -n 's/.* Total: *\([0-9]*\) .*/\1/p'
}
T0=$(next_total)
ip netns exec $NS_A "$PROBE" 10.71.2.2 3000 2 df >/dev/null
T1=$(next_total)
ip netns exec $NS_A "$PROBE" 10.71.2.2 56 1 >/dev/null
T2=$(next_total)
echo "    packet totals: $T0, after oversized pings $T1, after a small ping $T2"
check "oversized packets reach a worker" test -n "$T0" -a "${T1:-0}" -ge $((${T0:-0} + 4))
check "a small packet reaches a worker" test -n "$T2" -a "${T2:-0}" -ge $((${T1:-0} + 2))

kill -INT "$PID"
i=0
while kill -0 "$PID" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.2; i=$((i + 1)); done
if kill -0 "$PID" 2>/dev/null; then
  echo "FAIL: daemon still running after SIGINT"; FAILED=1
else
  wait "$PID"; STATUS=$?
  check "exit status 0" test "$STATUS" = 0
  PID=
fi
check "rules removed" sh -c "! ip netns exec $NS_GW iptables -S FORWARD | grep -q NFQUEUE"
check "\"Exit from service\" logged" logged "Exit from service"
check "farewell printed" grep -q "Bye!" "$TMP/stdout"

if [ $FAILED != 0 ]; then
  echo "--- stdout"; cat "$TMP/stdout"
  echo "--- common log"; cat "$TMP/log/tolv/tolv.log"
fi
exit $FAILED
