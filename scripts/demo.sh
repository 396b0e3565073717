#!/bin/bash
# Demo: two vexad gateways carry traffic between two sites through the
# encrypted tunnel. Installs the packages, builds, creates the topology below
# in network namespaces, starts one daemon per gateway on the example
# configuration (examples/two-gateways/), pings and copies a file across the
# tunnel, shows captured tunnel datagrams, the gateways' status lines and
# counters, stops both daemons with SIGINT and removes everything. Run as root.
#
#   hostA 10.1.2.3 --- gw1 (10.1.2.1 | 10.9.8.1) ==== gw2 (10.9.8.2 | 10.2.7.1) --- hostB 10.2.7.5
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
EXAMPLE=$ROOT/examples/two-gateways
if [ "$(id -u)" != 0 ]; then echo "demo.sh: run as root" >&2; exit 1; fi
if [ "${VEXA_SKIP_DEPS:-0}" != 1 ]; then "$ROOT/scripts/install-deps.sh"; fi
echo "== building vexad"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target vexad netprobe >/dev/null
VEXAD=$BUILD/common/src/vexa/engine/vexad
PROBE=$BUILD/tests/e2e/netprobe

TOPO_TAG=d$$
TOPO_DIR=$(mktemp -d /tmp/vexa-demo-XXXXXX)
source "$ROOT/tests/e2e/lib_topology.sh"
CAPTURE=
cleanup() {
  set +e
  [ -n "$CAPTURE" ] && kill "$CAPTURE" 2>/dev/null
  topo_destroy
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

echo "== topology: hostA $HA_IP - gw1 $G1_IN|$G1_OUT == gw2 $G2_OUT|$G2_IN - hostB $HB_IP"
topo_create
for gw in gw1 gw2; do
  tolv=$(topo_gateway_files $gw)
  cp "$EXAMPLE/client.ini" "$EXAMPLE/netfilter.template" "$tolv/"
  cp "$EXAMPLE/GSPAD-$gw.txt" "$tolv/GSPAD.txt"
done
echo "== starting vexad -r on gw1 and gw2 (each in its own network and mount namespace)"
topo_start gw1 "$VEXAD"
topo_start gw2 "$VEXAD"
echo "   gw1 rules: $(ip netns exec $NS_G1 iptables -t raw -S PREROUTING | grep NFQUEUE)"

echo "== capturing the link between the gateways"
ip netns exec $NS_G1 tcpdump -i $IF_G1L -n -l -x -c 6 "udp port $TUNNEL_PORT" >"$TOPO_DIR/capture.txt" 2>/dev/null &
CAPTURE=$!
sleep 1

echo "== ping hostA -> hostB across the tunnel"
ip netns exec $NS_HA "$PROBE" $HB_IP 56 3
echo "== ping hostB -> hostA"
ip netns exec $NS_HB "$PROBE" $HA_IP 56 3

echo "== TCP transfer of 2 MB hostA -> hostB"
head -c 2000000 /dev/urandom >"$TOPO_DIR/file.bin"
ip netns exec $NS_HB timeout 60 nc -l 5001 >"$TOPO_DIR/received.bin" &
LISTENER=$!
for _ in $(seq 50); do ip netns exec $NS_HB ss -ltn | grep -q ':5001 ' && break; sleep 0.1; done
START=$(date +%s.%N)
ip netns exec $NS_HA timeout 60 nc -N $HB_IP 5001 <"$TOPO_DIR/file.bin"
wait $LISTENER
END=$(date +%s.%N)
echo "   sent     $(sha256sum <"$TOPO_DIR/file.bin" | cut -c1-16)..."
echo "   received $(sha256sum <"$TOPO_DIR/received.bin" | cut -c1-16)...  ($(awk "BEGIN{printf \"%.2f\", $END-$START}") s)"

sleep 1
kill "$CAPTURE" 2>/dev/null || true
wait "$CAPTURE" 2>/dev/null || true
CAPTURE=
echo "== tunnel datagrams on the link (outer IPv4/UDP headers, then the opaque tunnel packet:"
echo "   type 01, uncompressed length, SPI and sequence little-endian, then ciphertext)"
sed -n '1,40p' "$TOPO_DIR/capture.txt" | cut -c1-80 | head -24

echo "== waiting for the status lines (every 10 s)"
for _ in $(seq 60); do
  grep -q "Status: " "$(topo_log gw1 tolv_status.log)" 2>/dev/null &&
    grep -q "Status: " "$(topo_log gw2 tolv_status.log)" 2>/dev/null && break
  sleep 0.25
done
for gw in gw1 gw2; do
  echo "-- $gw"
  grep "Status: " "$(topo_log $gw tolv_status.log)" | tail -1 | sed 's/^\[[^]]*\]: //' | tr -s ' ' | fold -w 100
done

echo "== SIGINT to both daemons"
for gw in gw1 gw2; do
  set +e
  topo_stop $gw
  status=$?
  set -e
  echo "   $gw exited with status $status; rules left: $(ip netns exec "$(topo_gateway_ns $gw)" iptables -t raw -S PREROUTING | grep -c NFQUEUE || true)"
done
echo "== done; removing the namespaces"
