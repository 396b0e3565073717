#!/bin/bash
# Throughput through a pair of vexad gateways (aes + sha1, no compression)
# against the same topology with plain kernel forwarding: iperf3 TCP, UDP with
# 1400-byte and with 64-byte datagrams, 5 s each. Prints Mbit/s (iperf3's
# receiver figure) and packets per second arriving at hostB. After each run
# through the gateways it prints the kernel queue's dropped columns of each
# gateway (packets lost before vexad saw them; both should stay 0). Run as
# root after a build; usage: e2e_throughput.sh [build dir] [seconds]
# Environment: TESTS picks runs (default "tcp udp1400 udp64");
# QUEUE_RECEIVE_BUFFER sets the gateways' QueueReceiveBuffer (bytes).
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
SECONDS_PER_RUN=${2:-5}
TESTS=${TESTS:-tcp udp1400 udp64}
QUEUE_RECEIVE_BUFFER=${QUEUE_RECEIVE_BUFFER:-}
VEXAD=$BUILD/common/src/vexa/engine/vexad
if [ "$(id -u)" != 0 ]; then echo "run as root" >&2; exit 1; fi
for tool in iperf3 ip iptables unshare; do command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
[ -x "$VEXAD" ] || { echo "no vexad at $VEXAD (build first)" >&2; exit 1; }

TOPO_TAG=b$$
TOPO_DIR=$(mktemp -d /tmp/vexa-bench-XXXXXX)
source "$ROOT/tests/e2e/lib_topology.sh"
SERVER=
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  topo_destroy
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

rx_packets() { ip netns exec $NS_HB cat /sys/class/net/$IF_HB/statistics/rx_packets; }

# "<queue dropped> <user dropped>" of queue 0 in a gateway, or "- -" without a queue.
queue_drops() {  # <netns>
  ip netns exec "$1" awk '$1 == 0 { print $6, $7; found = 1 } END { if (!found) print "- -" }' \
    /proc/net/netfilter/nfnetlink_queue 2>/dev/null || echo "- -"
}

# Growth of both dropped columns per gateway between two readings (stderr).
report_drops() {  # <label> <gw1 before> <gw2 before>
  local label=$1 gw before q0 u0 q1 u1
  for gw in gw1 gw2; do
    [ $gw = gw1 ] && before=$2 || before=$3
    read -r q0 u0 <<<"$before"
    read -r q1 u1 <<<"$(queue_drops "$(topo_gateway_ns $gw)")"
    if [ "$q0" = - ] || [ "$q1" = - ]; then
      echo "  $label $gw: no queue" >&2
    else
      echo "  $label $gw: queue dropped +$((q1 - q0)) user dropped +$((u1 - u0)) (totals $q1 $u1)" >&2
    fi
  done
}

# run <label> <iperf3 client options...>: one bounded run; prints "Mbit/s pps".
run() {
  local label=$1 before after rate drops1 drops2
  shift
  drops1=$(queue_drops $NS_G1)
  drops2=$(queue_drops $NS_G2)
  ip netns exec $NS_HB iperf3 -s -1 -p 5201 >/dev/null 2>&1 &
  SERVER=$!
  sleep 0.5
  before=$(rx_packets)
  rate=$(ip netns exec $NS_HA timeout $((SECONDS_PER_RUN + 15)) iperf3 -c $HB_IP -p 5201 -t "$SECONDS_PER_RUN" -f m "$@" 2>/dev/null |
    awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i == "Mbits/sec") r = $(i - 1) } END { print (r == "" ? "0" : r) }')
  after=$(rx_packets)
  wait "$SERVER" 2>/dev/null
  SERVER=
  report_drops "$label" "$drops1" "$drops2"
  echo "$rate $(( (after - before) / SECONDS_PER_RUN ))"
}

measure() {  # <mode>: fills R_<mode>_<test>
  local mode=$1 t
  for t in tcp udp1400 udp64; do eval "R_${mode}_$t=\"- -\""; done
  for t in $TESTS; do
    case $t in
      tcp) eval "R_${mode}_tcp=\"$(run "$mode tcp")\"" ;;
      udp1400) eval "R_${mode}_udp1400=\"$(run "$mode udp1400" -u -b 0 -l 1400)\"" ;;
      udp64) eval "R_${mode}_udp64=\"$(run "$mode udp64" -u -b 0 -l 64)\"" ;;
    esac
  done
}

topo_create || exit 1
echo "plain kernel forwarding ..."
measure plain

for gw in gw1 gw2; do
  topo_settings $gw 0
  [ -n "$QUEUE_RECEIVE_BUFFER" ] &&
    sed -i "/^\[TOLV\]/a QueueReceiveBuffer = $QUEUE_RECEIVE_BUFFER" "$TOPO_DIR/$gw/etc/tolv/client.ini"
  topo_template $gw
  topo_policy $gw aes sha1 0
done
topo_start gw1 "$VEXAD" && topo_start gw2 "$VEXAD" || { echo "daemons did not start" >&2; exit 1; }
echo "through the vexad tunnel (aes + sha1, 2 workers each) ..."
measure tunnel

printf '\n%-22s %14s %12s %14s %12s\n' "" "plain Mbit/s" "plain pps" "tunnel Mbit/s" "tunnel pps"
for t in tcp udp1400 udp64; do
  eval "set -- \$R_plain_$t \$R_tunnel_$t"
  case $t in tcp) label="TCP";; udp1400) label="UDP 1400-byte";; udp64) label="UDP 64-byte";; esac
  printf '%-22s %14s %12s %14s %12s\n' "$label" "$1" "$2" "$3" "$4"
done
for gw in gw1 gw2; do
  log=$(topo_log $gw tolv.log)
  echo "$gw: $(grep -o 'Packet queue receive buffer:.*' "$log" | tail -1);" \
    "overflow warnings in the common log: $(grep -c 'Kernel packet queue overflowed' "$log")"
done
for gw in gw1 gw2; do topo_stop $gw; done
