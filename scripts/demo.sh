#!/bin/sh
# Demo: builds vexad and runs "vexad -r" as the gateway between two throwaway
# client namespaces, in its own network and mount namespace (so the machine's
# /etc/tolv, /var/run and /var/log stay untouched). It pings across the
# gateway, shows the status line, stops the daemon with SIGINT and cleans up.
# Run as root.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
if [ "${VEXA_SKIP_DEPS:-0}" != 1 ]; then "$ROOT/scripts/install-deps.sh"; fi
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target vexad netprobe
VEXAD=$BUILD/common/src/vexa/engine/vexad
PROBE=$BUILD/tests/e2e/netprobe

TAG=$$
NS_A=demoa$TAG
NS_GW=demogw$TAG
NS_B=demob$TAG
TMP=$(mktemp -d /tmp/vexa-demo-XXXXXX)
PID=
cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then kill -KILL "$PID" 2>/dev/null || true; fi
  for ns in $NS_A $NS_GW $NS_B; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

echo "== network: A 10.71.1.2 <-> gateway (vexad) <-> B 10.71.2.2"
for ns in $NS_A $NS_GW $NS_B; do ip netns add "$ns"; done
ip link add va$TAG netns $NS_A type veth peer name ga$TAG netns $NS_GW
ip link add vb$TAG netns $NS_B type veth peer name gb$TAG netns $NS_GW
ip -n $NS_A addr add 10.71.1.2/24 dev va$TAG
ip -n $NS_GW addr add 10.71.1.1/24 dev ga$TAG
ip -n $NS_GW addr add 10.71.2.1/24 dev gb$TAG
ip -n $NS_B addr add 10.71.2.2/24 dev vb$TAG
for pair in "$NS_A va$TAG" "$NS_GW ga$TAG" "$NS_GW gb$TAG" "$NS_B vb$TAG"; do
  set -- $pair
  ip -n "$1" link set "$2" up
  ip -n "$1" link set lo up
done
ip -n $NS_A route add default via 10.71.1.1
ip -n $NS_B route add default via 10.71.2.1
ip netns exec $NS_GW sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'

echo "== daemon files: sample settings, policies and iptables template"
mkdir -p "$TMP/run" "$TMP/log/tolv"
cp -a /etc "$TMP/etc" 2>/dev/null || true
mkdir -p "$TMP/etc/tolv"
cp "$ROOT/examples/netfilter.template" "$TMP/etc/tolv/"
cp "$ROOT/examples/client.ini" "$TMP/etc/tolv/"
for f in HSPAD.txt GSPAD.txt; do
  if [ -f "$ROOT/examples/$f" ]; then cp "$ROOT/examples/$f" "$TMP/etc/tolv/"; fi
done

ip netns exec $NS_GW unshare -m sh -c "
  mount --make-rprivate / &&
  mount --bind '$TMP/etc' /etc &&
  mount --bind '$TMP/run' /var/run &&
  mount --bind '$TMP/log' /var/log &&
  exec '$VEXAD' -r" >"$TMP/stdout" 2>&1 &
PID=$!

i=0
until grep -q "Press 'Ctrl + C'" "$TMP/stdout" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 150 ] || ! kill -0 "$PID" 2>/dev/null; then echo "daemon did not start"; cat "$TMP/stdout"; exit 1; fi
  sleep 0.2
done
echo "== rules the daemon installed in its namespace"
ip netns exec $NS_GW iptables -S FORWARD
echo "== ping from A to B through the gateway"
ip netns exec $NS_A "$PROBE" 10.71.2.2 56 3

echo "== waiting for the status line (written every 10 s)"
i=0
until grep -q "Status: " "$TMP/log/tolv/tolv_status.log" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then echo "no status line"; break; fi
  sleep 0.2
done
grep "Status: " "$TMP/log/tolv/tolv_status.log" | tail -n 1 || true

echo "== SIGINT"
kill -INT "$PID"
i=0
while kill -0 "$PID" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.2; i=$((i + 1)); done
STATUS=0
wait "$PID" || STATUS=$?
PID=
echo "daemon exit status: $STATUS"
tail -n 3 "$TMP/stdout"
grep -E "Exit from service|Packet Filtering Started|Destroy" "$TMP/log/tolv/tolv.log" || true
echo "== rules left in the gateway namespace"
ip netns exec $NS_GW iptables -S FORWARD
