#!/bin/bash
# A controller drives two gateways with vexactl: both get site-to-site
# advanced policies, gw2 also a server access policy for its client hostB
# (entries keyed by hostB's address). Traffic then crosses the link only as
# tunnel datagrams, both ways; and an exact copy of a captured tunnel datagram
# under the address-keyed entry, sent to gw2 again, is refused by the
# anti-replay check and counted in gw2's status line.
# Usage: controlled_gateways.sh <vexad> <vexactl> <netprobe> <make_certs.sh> <replay_packet>
set -u
VEXAD=$1
VEXACTL=$2
PROBE=$3
MAKE_CERTS=$4
REPLAY=$5
HERE=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ]; then echo "SKIP: needs root"; exit 77; fi
for tool in ip iptables unshare tcpdump openssl timeout nc; do
  command -v $tool >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done

TOPO_TAG=$$
TOPO_DIR=$(mktemp -d /tmp/vexa-ctl2gw-XXXXXX)
source "$HERE/lib_topology.sh"
CAPTURE_PID=
cleanup() {
  [ -n "$CAPTURE_PID" ] && kill "$CAPTURE_PID" 2>/dev/null
  topo_destroy
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

. "$(dirname "$0")/lib_check.sh"
ping_ok() { ip netns exec "$1" "$PROBE" "$2" 56 "${3:-2}" >/dev/null 2>&1; }
number() {  # dotted address -> host-order number, as the policy messages carry it
  local IFS=.
  set -- $1
  echo $((($1 << 24) | ($2 << 16) | ($3 << 8) | $4))
}
bytes() { printf '"%s"' "$(printf '%s' "$1" | sed 's/../\\x&/g')"; }  # hex -> text-format bytes
ctl() {  # ctl <gw name> <arguments...>
  local gw=$1
  shift
  ip netns exec "$(topo_gateway_ns "$gw")" "$VEXACTL" --ca "$TOPO_DIR/certs/ca.crt" \
    --cert "$TOPO_DIR/certs/client.crt" --key "$TOPO_DIR/certs/client.key" --timeout 30 "$@"
}
status_lines() { grep -c "Status: " "$(topo_log gw2 tolv_status.log)" 2>/dev/null || true; }
last_status() { grep "Status: " "$(topo_log gw2 tolv_status.log)" 2>/dev/null | tail -1; }

topo_create || { echo "FAIL: topology"; exit 1; }
sh "$MAKE_CERTS" "$TOPO_DIR/certs" >/dev/null || { echo "FAIL: certificates"; exit 1; }
for gw in gw1 gw2; do
  # No general policy file: the gateways forward everything until the
  # controller's policies, put in front of that default, say otherwise.
  topo_settings $gw 0
  topo_template $gw
  dir=$(topo_gateway_files $gw)
  mkdir -p "$dir/cert"
  cp "$TOPO_DIR/certs/ca.crt" "$dir/ca.crt"
  cp "$TOPO_DIR/certs/server.key" "$dir/cert/vexa_receive.key"
  cp "$TOPO_DIR/certs/server.crt" "$dir/cert/vexa_receive.crt"
  topo_start $gw "$VEXAD" || { echo "FAIL: $gw did not start"; cat "$TOPO_DIR/$gw/stdout"; exit 1; }
  wait_for 30 grep -qF "Control service listening on 127.0.0.1:1999" "$(topo_log $gw tolv.log)" ||
    { echo "FAIL: $gw control service did not start"; exit 1; }
done

AES_SHA1=$(((0x5005 << 16) | 0x1004))
SITE_MASK=$(number 255.255.0.0)
HOST_MASK=$(number 255.255.255.255)
advanced() {  # <direction> <spi> <protocol> <src> <src mask> <dst> <dst mask> <mac> <key> [<local> <remote>]
  echo "  advanced_policies {"
  echo "    direction: $1 action: $AES_SHA1 tunnel_id: $2 protocol: $3"
  echo "    source_address_state: 2 source_ip: $(number $4) source_subnet_mask: $5"
  echo "    destination_address_state: 2 destination_ip: $(number $6) destination_subnet_mask: $7"
  echo "    authentication_key: $(bytes $8) cryptography_key: $(bytes $9)"
  [ $# -gt 9 ] && echo "    source_tunnel_address_state: 1 source_tunnel_ip: $(number ${10})" \
    "destination_tunnel_address_state: 1 destination_tunnel_ip: $(number ${11})"
  echo "  }"
}
# Site to site, both ways: SPI 1001 from gw1 to gw2, SPI 1002 back. In front
# of that, gw1 sends UDP for hostB with SPI 2001, which gw2 knows only from a
# server access policy for its client hostB (user 7): UDP between site A and
# hostB, filed under hostB's address.
{
  echo "advanced_policies {"
  advanced 1 2001 17 10.1.0.0 $SITE_MASK $HB_IP $HOST_MASK $TOPO_HMAC_12 $TOPO_KEY_12 $G1_OUT $G2_OUT
  advanced 1 1001 0 10.1.0.0 $SITE_MASK 10.2.0.0 $SITE_MASK $TOPO_HMAC_12 $TOPO_KEY_12 $G1_OUT $G2_OUT
  advanced 0 1002 0 10.2.0.0 $SITE_MASK 10.1.0.0 $SITE_MASK $TOPO_HMAC_21 $TOPO_KEY_21
  echo "}"
} >"$TOPO_DIR/gw1.txt"
{
  echo "advanced_policies {"
  advanced 1 1002 0 10.2.0.0 $SITE_MASK 10.1.0.0 $SITE_MASK $TOPO_HMAC_21 $TOPO_KEY_21 $G2_OUT $G1_OUT
  advanced 0 1001 0 10.1.0.0 $SITE_MASK 10.2.0.0 $SITE_MASK $TOPO_HMAC_12 $TOPO_KEY_12
  echo "}"
  cat <<SET
client_connection_info { client_ip: $(number $HB_IP) user_id: 7 }
server_access_policies {
  server_access_policies {
    server_ip: $(number 10.1.0.0) server_subnet_mask: $SITE_MASK protocol: 17
    first_spi: 2000 action_type: $AES_SHA1 gateway_access_ip: $(number $G1_OUT)
    input_hash_key: $(bytes $TOPO_HMAC_21) input_encryption_key: $(bytes $TOPO_KEY_21)
    output_hash_key: $(bytes $TOPO_HMAC_12) output_encryption_key: $(bytes $TOPO_KEY_12)
  }
}
SET
} >"$TOPO_DIR/gw2.txt"

# udp_ok: a few datagrams from hostA reach a listener on hostB.
udp_ok() {
  local out=$TOPO_DIR/udp.out
  rm -f "$out"
  ip netns exec $NS_HB timeout 8 nc -u -l 5000 >"$out" &
  local listener=$!
  sleep 0.5
  local i
  for i in 1 2 3; do echo "datagram $i"; sleep 0.3; done | ip netns exec $NS_HA timeout 5 nc -u -w1 $HB_IP 5000
  wait_for 5 grep -q "datagram 3" "$out"
  local found=$?
  kill $listener 2>/dev/null
  wait $listener 2>/dev/null
  return $found
}

check "ping hostA -> hostB before any policy (forward-all)" ping_ok $NS_HA $HB_IP
check "gw1 takes its policy set" ctl gw1 apply "$TOPO_DIR/gw1.txt"
check "gw2 takes its policy set" ctl gw2 apply "$TOPO_DIR/gw2.txt"

ip netns exec $NS_G2 tcpdump -i $IF_G2L -n -U --immediate-mode -s 0 -w "$TOPO_DIR/link.pcap" ip >/dev/null 2>"$TOPO_DIR/link.err" &
CAPTURE_PID=$!
wait_for 10 grep -q "listening on" "$TOPO_DIR/link.err" || echo "note: tcpdump did not report listening"
check "ping hostA -> hostB under the controller's policies" ping_ok $NS_HA $HB_IP 3
check "ping hostB -> hostA under the controller's policies" ping_ok $NS_HB $HA_IP 3
check "UDP hostA -> hostB under the server access policy" udp_ok
sleep 0.5
kill -INT "$CAPTURE_PID" 2>/dev/null
wait "$CAPTURE_PID" 2>/dev/null
CAPTURE_PID=
ALL=$(tcpdump -r "$TOPO_DIR/link.pcap" -n ip 2>/dev/null | wc -l)
TUNNEL=$(tcpdump -r "$TOPO_DIR/link.pcap" -n "udp port $TUNNEL_PORT and udp[8] = 1" 2>/dev/null | wc -l)
echo "    link capture: $ALL IPv4 packets, $TUNNEL tunnel datagrams"
check "link carries only tunnel datagrams" test "$ALL" -ge 15 -a "$ALL" = "$TUNNEL"
# The first datagram with SPI 2001 (little-endian in the tunnel header).
tcpdump -r "$TOPO_DIR/link.pcap" -w "$TOPO_DIR/one.pcap" -c 1 \
  "src host $G1_OUT and dst host $G2_OUT and udp dst port $TUNNEL_PORT and udp[12:4] = 0xd1070000" 2>/dev/null

# A status line written after the traffic shows no replay yet; the copy then
# makes the counter appear.
BEFORE=$(status_lines)
check "status line after the traffic" wait_for 25 sh -c "[ \$(grep -c 'Status: ' '$(topo_log gw2 tolv_status.log)') -gt $BEFORE ]"
check "no replay counted for the genuine traffic" sh -c "! printf '%s' \"\$1\" | grep -q AntiReplay" sh "$(last_status)"
check "captured tunnel datagram sent again to gw2" ip netns exec $NS_G1 "$REPLAY" "$TOPO_DIR/one.pcap"
check "gw2 counts the copy as a replay" wait_for 25 sh -c "grep 'Status: ' '$(topo_log gw2 tolv_status.log)' | tail -1 | grep -q 'AntiReplay: 1 '"
check "traffic still passes after the replay" udp_ok

for gw in gw1 gw2; do
  topo_stop $gw
  check "$gw exits 0 on SIGINT" test $? = 0
done

if [ $FAILED != 0 ]; then
  for gw in gw1 gw2; do
    echo "--- $gw stdout"; tail -20 "$TOPO_DIR/$gw/stdout"
    echo "--- $gw common log"; tail -30 "$(topo_log $gw tolv.log)"
    echo "--- $gw status"; tail -3 "$(topo_log $gw tolv_status.log)"
  done
  echo "--- link"; tcpdump -r "$TOPO_DIR/link.pcap" -n 2>/dev/null | head -30
fi
exit $FAILED
