#!/bin/bash
# Jumbo frames inside, an ordinary link between the gateways: the inside links
# run at MTU 9000, the link between the gateways at 1500. A 3000-byte ping
# between the sites must cross encrypted (split before encapsulation, never
# fragmented in clear), also when connection tracking on the gateways
# reassembles fragments before the queue sees them; with DF set the sender
# learns the tunnel's inner MTU.
# Usage: jumbo_inside.sh <vexad>
set -u
VEXAD=$1
HERE=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ]; then echo "SKIP: needs root"; exit 77; fi
for tool in ip iptables unshare tcpdump ping timeout; do
  command -v $tool >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done

TOPO_TAG=$$
TOPO_DIR=$(mktemp -d /tmp/vexa-jumbo-XXXXXX)
source "$HERE/lib_topology.sh"
CAPTURE_PID=
cleanup() {
  [ -n "$CAPTURE_PID" ] && kill "$CAPTURE_PID" 2>/dev/null
  topo_destroy
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

. "$HERE/lib_check.sh"

# Second addresses, so the DF run starts with no path MTU learnt by the first;
# a third one that hostA reaches through a 1400-byte route, so it fragments.
HA_DF=10.1.2.4
HB_DF=10.2.7.6
HB_FRAG=10.2.7.7
INNER_MTU=1422  # aes + sha1 in a 1500-byte frame

capture_start() {  # <netns> <interface> <file>
  ip netns exec "$1" tcpdump -i "$2" -n -U --immediate-mode -s 128 -w "$3" >/dev/null 2>"$3.err" &
  CAPTURE_PID=$!
  wait_for 10 grep -q "listening on" "$3.err" || echo "note: tcpdump did not report listening"
}
capture_stop() {
  sleep 0.5
  kill -INT "$CAPTURE_PID" 2>/dev/null
  wait "$CAPTURE_PID" 2>/dev/null
  CAPTURE_PID=
}
captured() { tcpdump -r "$1" -n "$2" 2>/dev/null | wc -l; }

# pings <ns> <source> <destination> <DF: do|dont> <count>: the number of replies.
pings() {
  ip netns exec "$1" timeout 20 ping -n -I "$2" -M "$4" -s 3000 -c "$5" -i 0.3 -W 2 "$3" >>"$TOPO_DIR/pings.txt" 2>&1
  grep -c "^3008 bytes from $3" "$TOPO_DIR/pings.txt"
}

topo_create || { echo "FAIL: topology"; exit 1; }
ip -n $NS_HA addr add $HA_DF/24 dev $IF_HA
ip -n $NS_HB addr add $HB_DF/24 dev $IF_HB
ip -n $NS_HB addr add $HB_FRAG/24 dev $IF_HB
for pair in "$NS_HA $IF_HA" "$NS_G1 $IF_G1I" "$NS_G2 $IF_G2I" "$NS_HB $IF_HB"; do
  set -- $pair
  ip -n "$1" link set "$2" mtu 9000 || { echo "FAIL: mtu 9000 on $2"; exit 1; }
done
# Connection tracking on both gateways: its defragmentation hands the queue
# whole packets beyond 1500 bytes whenever a sender fragments.
for ns in $NS_G1 $NS_G2; do
  ip netns exec "$ns" iptables -A INPUT -m conntrack --ctstate ESTABLISHED -j ACCEPT 2>/dev/null ||
    echo "note: no conntrack match in $ns; reassembly not exercised"
done
for gw in gw1 gw2; do
  topo_template $gw
  topo_settings $gw 0
  topo_policy $gw aes sha1 0
done
topo_start gw1 "$VEXAD" && topo_start gw2 "$VEXAD" || {
  echo "FAIL: daemons did not start"; cat "$TOPO_DIR"/gw*/stdout; exit 1;
}
# Routes between the gateways are learnt first, outside the capture.
wait_for 15 sh -c "ip netns exec $NS_HA ping -n -q -c 1 -W 1 $HB_IP >/dev/null 2>&1" ||
  echo "note: no small echo before the capture"

echo "--- 3000-byte echo, DF off"
capture_start $NS_G1 $IF_G1L "$TOPO_DIR/link.pcap"
REPLIES=$(pings $NS_HA $HA_IP $HB_IP dont 5)
check "3000-byte pings without DF get their replies ($REPLIES/5)" test "$REPLIES" = 5
check "and the sender is not told about a DF it did not set" sh -c "! grep -q 'Frag needed' '$TOPO_DIR/pings.txt'"
# hostA fragments these itself; connection tracking on gw1 reassembles them.
ip -n $NS_HA route add $HB_FRAG/32 via $G1_IN mtu lock 1400
FRAGGED=$(pings $NS_HA $HA_IP $HB_FRAG dont 5)
check "3000-byte pings sent as fragments get their replies ($FRAGGED/5)" test "$FRAGGED" = 5
capture_stop
ALL=$(captured "$TOPO_DIR/link.pcap" ip)
CLEAR=$(captured "$TOPO_DIR/link.pcap" "ip and not (udp port $TUNNEL_PORT and udp[8] = 1)")
FRAGMENTS=$(captured "$TOPO_DIR/link.pcap" "ip and ip[6:2] & 0x3fff != 0")
BIG=$(captured "$TOPO_DIR/link.pcap" "ip and greater 1515")
echo "    link capture: $ALL IPv4 packets, $CLEAR not tunnel datagrams, $FRAGMENTS fragments, $BIG beyond 1500 bytes"
check "the link carries tunnel datagrams" test "$ALL" -ge 30
check "no inner packet or fragment crosses in clear" test "$CLEAR" = 0
check "tunnel datagrams cross whole" test "$FRAGMENTS" = 0
check "nothing on the link exceeds its MTU" test "$BIG" = 0

echo "--- 3000-byte echo, DF set"
ip netns exec $NS_HA ping -n -I $HA_DF -M do -s 3000 -c 3 -i 0.3 -W 2 $HB_DF >"$TOPO_DIR/df.txt" 2>&1
check "the sender learns the inner MTU $INNER_MTU" \
  sh -c "ip -n $NS_HA route get $HB_DF from $HA_DF | grep -q 'mtu $INNER_MTU' || grep -q 'mtu[ =]*$INNER_MTU' '$TOPO_DIR/df.txt'"
check "a DF echo that fits the learnt MTU gets its reply" \
  sh -c "ip netns exec $NS_HA ping -n -q -I $HA_DF -M do -s $((INNER_MTU - 28)) -c 2 -W 2 $HB_DF >/dev/null"

echo "--- status"
for gw in gw1 gw2; do
  check "$gw counted no unreadable packet" sh -c "! grep -q 'Unreadable' '$(topo_log $gw tolv_status.log)'"
  topo_stop $gw
  check "$gw exits 0 on SIGINT" test $? = 0
done

if [ $FAILED != 0 ]; then
  echo "--- link packets that are not tunnel datagrams"
  tcpdump -r "$TOPO_DIR/link.pcap" -n -v "ip and not (udp port $TUNNEL_PORT and udp[8] = 1)" 2>/dev/null | head -20
  cat "$TOPO_DIR/pings.txt" "$TOPO_DIR/df.txt"
  for gw in gw1 gw2; do
    echo "--- $gw stdout"; tail -20 "$TOPO_DIR/$gw/stdout"
    echo "--- $gw common log"; tail -30 "$(topo_log $gw tolv.log)"
  done
fi
exit $FAILED
