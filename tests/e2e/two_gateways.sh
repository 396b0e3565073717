#!/bin/bash
# Two vexad gateways, each in its own network namespace, carry traffic between
# two sites through the encrypted tunnel: pings and TCP transfers both ways
# with matching checksums, only opaque tunnel datagrams on the link between
# the gateways, compression, every cipher and digest, path MTU discovery with
# and without MSS clamping, a wrong key, a reject policy, the forward-all
# fallback, and a clean SIGINT shutdown.
# Usage: two_gateways.sh <vexad> <netprobe>
set -u
VEXAD=$1
PROBE=$2
HERE=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ]; then echo "SKIP: needs root"; exit 77; fi
for tool in ip iptables unshare tcpdump nc sha256sum timeout; do
  command -v $tool >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done

TOPO_TAG=$$
TOPO_DIR=$(mktemp -d /tmp/vexa-2gw-XXXXXX)
source "$HERE/lib_topology.sh"
CAPTURE_PID=
cleanup() {
  [ -n "$CAPTURE_PID" ] && kill "$CAPTURE_PID" 2>/dev/null
  topo_destroy
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

. "$(dirname "$0")/lib_check.sh"
ping_ok() { ip netns exec "$1" "$PROBE" "$2" "${3:-56}" "${4:-2}" >/dev/null 2>&1; }
ping_fails() { ! ip netns exec "$1" "$PROBE" "$2" 56 1 >/dev/null 2>&1; }

# transfer <from ns> <to ns> <to address> <file>: TCP, bounded, compares checksums.
PORT=5001
transfer() {
  local from=$1 to=$2 address=$3 file=$4 out=$TOPO_DIR/received.$PORT
  rm -f "$out"
  ip netns exec "$to" timeout 60 nc -l "$PORT" >"$out" &
  local listener=$!
  wait_for 5 sh -c "ip netns exec $to ss -ltn | grep -q ':$PORT '" || { kill $listener 2>/dev/null; return 1; }
  ip netns exec "$from" timeout 60 nc -N "$address" "$PORT" <"$file"
  wait $listener
  PORT=$((PORT + 1))
  [ "$(sha256sum <"$file" | cut -d' ' -f1)" = "$(sha256sum <"$out" | cut -d' ' -f1)" ]
}

capture_start() {  # <netns> <interface> <file>
  ip netns exec "$1" tcpdump -i "$2" -n -U --immediate-mode -s 128 -w "$3" >/dev/null 2>"$3.err" &
  CAPTURE_PID=$!
  # Under load tcpdump can take a while to open the interface; packets sent
  # before it says it listens would be missed.
  wait_for 10 grep -q "listening on" "$3.err" || echo "note: tcpdump did not report listening"
}
capture_stop() {
  sleep 0.5
  kill -INT "$CAPTURE_PID" 2>/dev/null
  wait "$CAPTURE_PID" 2>/dev/null
  CAPTURE_PID=
}
captured() { tcpdump -r "$1" -n "$2" 2>/dev/null | wc -l; }

# restart <tcpmss> <cipher> <digest> <compress> [gw1 extra line] [gw2 wrong key]
# Stops running daemons (each must exit 0 and leave no rule) and starts both anew.
restart() {
  local gw
  for gw in gw1 gw2; do
    if [ -n "${TOPO_PID[$gw]:-}" ]; then
      topo_stop $gw
      local status=$?
      [ $status = 0 ] || { echo "FAIL: $gw exited with $status"; FAILED=1; }
    fi
  done
  topo_settings gw1 "$1"
  topo_settings gw2 "$1"
  topo_policy gw1 "$2" "$3" "$4" "${5:-}"
  topo_policy gw2 "$2" "$3" "$4" "" "${6:-}"
  topo_start gw1 "$VEXAD" && topo_start gw2 "$VEXAD" || {
    echo "FAIL: daemons did not start"; cat "$TOPO_DIR"/gw*/stdout; exit 1;
  }
}

topo_create || { echo "FAIL: topology"; exit 1; }
topo_template gw1
topo_template gw2
head -c 3000000 /dev/urandom >"$TOPO_DIR/random.bin"
head -c 300000 /dev/urandom >"$TOPO_DIR/small.bin"
yes "vexa gateway compressible line 0123456789 abcdefghijklmnopqrstuvwxyz" | head -c 3000000 >"$TOPO_DIR/text.txt"

echo "--- aes + sha1, no MSS clamping: path MTU discovery"
restart 0 aes sha1 0
check "ping hostA -> hostB" ping_ok $NS_HA $HB_IP
check "ping hostB -> hostA" ping_ok $NS_HB $HA_IP
capture_start $NS_G1 $IF_G1L "$TOPO_DIR/link.pcap"
check "3 MB TCP hostA -> hostB, checksum matches" transfer $NS_HA $NS_HB $HB_IP "$TOPO_DIR/random.bin"
check "3 MB TCP hostB -> hostA, checksum matches" transfer $NS_HB $NS_HA $HA_IP "$TOPO_DIR/random.bin"
check "1450-byte echo crosses (inner packet split, ICMP to the sender)" ping_ok $NS_HA $HB_IP 1450 2
capture_stop
ALL=$(captured "$TOPO_DIR/link.pcap" ip)
TUNNEL=$(captured "$TOPO_DIR/link.pcap" "ip and udp port $TUNNEL_PORT and udp[8] = 1")
echo "    link capture: $ALL IPv4 packets, $TUNNEL tunnel datagrams"
check "link carries only tunnel datagrams (UDP $TUNNEL_PORT, first byte 1)" test "$ALL" -gt 100 -a "$ALL" = "$TUNNEL"
check "hostA learnt the tunnel's inner MTU 1422" sh -c "ip -n $NS_HA route get $HB_IP | grep -q 'mtu 1422'"

echo "--- compression and TCPMSS 1300"
restart 1300 aes sha1 1
ip netns exec $NS_G2 tcpdump -i $IF_G2I -n -v -l 'tcp[tcpflags] & tcp-syn != 0' >"$TOPO_DIR/syn.txt" 2>/dev/null &
CAPTURE_PID=$!
sleep 1
read -r TX0 < <(ip netns exec $NS_G1 cat /sys/class/net/$IF_G1L/statistics/tx_bytes)
check "3 MB text hostA -> hostB with compression" transfer $NS_HA $NS_HB $HB_IP "$TOPO_DIR/text.txt"
read -r TX1 < <(ip netns exec $NS_G1 cat /sys/class/net/$IF_G1L/statistics/tx_bytes)
capture_stop
echo "    link bytes for 3000000 bytes of text: $((TX1 - TX0))"
check "fewer bytes on the link than carried inside" test $((TX1 - TX0)) -lt 3000000
check "SYN segments arrive with MSS 1300" grep -q "mss 1300" "$TOPO_DIR/syn.txt"
check "random data with compression on, checksum matches" transfer $NS_HB $NS_HA $HA_IP "$TOPO_DIR/small.bin"

for combo in "aes256 md5" "3des sha256" "lumo2fast sha1" "aes sha256"; do
  set -- $combo
  echo "--- $1 + $2"
  restart 0 "$1" "$2" 0
  check "$1/$2 ping both ways" sh -c "ip netns exec $NS_HA '$PROBE' $HB_IP 56 2 >/dev/null && ip netns exec $NS_HB '$PROBE' $HA_IP 56 2 >/dev/null"
  check "$1/$2 300 kB TCP, checksum matches" transfer $NS_HA $NS_HB $HB_IP "$TOPO_DIR/small.bin"
done

echo "--- wrong key on gw2"
restart 0 aes sha1 0 "" yes
check "nothing passes with a wrong key" ping_fails $NS_HA $HB_IP
check "integrity failures counted in gw2's status line" \
  wait_for 25 grep -q "DF2: " "$(topo_log gw2 tolv_status.log)"

echo "--- reject policy for ICMP on gw1"
restart 0 aes sha1 0 "vexa_spad 0 out $HA_IP/32 $HB_IP/32 1 0-0 0-0 255.255.255.255 reject 0 0 0"
check "rejected ICMP does not pass" ping_fails $NS_HA $HB_IP
check "TCP still passes" transfer $NS_HA $NS_HB $HB_IP "$TOPO_DIR/small.bin"

echo "--- no general policy file: forward-all"
rm -f "$TOPO_DIR/gw1/etc/tolv/GSPAD.txt" "$TOPO_DIR/gw2/etc/tolv/GSPAD.txt"
for gw in gw1 gw2; do topo_stop $gw || { echo "FAIL: $gw exit status"; FAILED=1; }; done
topo_start gw1 "$VEXAD" && topo_start gw2 "$VEXAD" || { echo "FAIL: daemons did not start"; exit 1; }
capture_start $NS_G1 $IF_G1L "$TOPO_DIR/clear.pcap"
check "ping passes" ping_ok $NS_HA $HB_IP
capture_stop
check "and crosses the link in clear" test "$(captured "$TOPO_DIR/clear.pcap" icmp)" -gt 0

echo "--- SIGINT"
for gw in gw1 gw2; do
  topo_stop $gw
  check "$gw exits 0 on SIGINT" test $? = 0
  check "$gw removed its rules" sh -c "! ip netns exec $(topo_gateway_ns $gw) iptables -t raw -S PREROUTING | grep -q NFQUEUE"
done

if [ $FAILED != 0 ]; then
  for gw in gw1 gw2; do
    echo "--- $gw stdout"; tail -20 "$TOPO_DIR/$gw/stdout"
    echo "--- $gw common log"; tail -30 "$(topo_log $gw tolv.log)"
  done
fi
exit $FAILED
