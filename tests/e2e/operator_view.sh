#!/bin/bash
# The operator's view of two running gateways: vexad --help and --check on a
# good and a broken configuration, then, after traffic has crossed the
# tunnel, vexactl status / policies / clients as tables and as JSON, a YAML
# policy set applied (and a broken one refused whole), and the metrics file.
# Usage: operator_view.sh <vexad> <vexactl> <netprobe> <make_certs.sh>
set -u
VEXAD=$1
VEXACTL=$2
PROBE=$3
MAKE_CERTS=$4
HERE=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ]; then echo "SKIP: needs root"; exit 77; fi
for tool in ip iptables unshare openssl timeout python3; do
  command -v $tool >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done

TOPO_TAG=$$
TOPO_DIR=$(mktemp -d /tmp/vexa-opview-XXXXXX)
source "$HERE/lib_topology.sh"
trap topo_destroy EXIT
trap 'exit 1' INT TERM HUP
. "$HERE/lib_check.sh"

ping_ok() { ip netns exec "$1" "$PROBE" "$2" 56 "${3:-2}" >/dev/null 2>&1; }
ctl() {  # ctl <gw name> <arguments...>
  local gw=$1
  shift
  ip netns exec "$(topo_gateway_ns "$gw")" "$VEXACTL" --ca "$TOPO_DIR/certs/ca.crt" \
    --cert "$TOPO_DIR/certs/client.crt" --key "$TOPO_DIR/certs/client.key" --timeout 30 "$@"
}
# json <file> <python expression over j>: true when the expression holds.
json() { python3 -c "import json,sys; j=json.load(open(sys.argv[1])); sys.exit(0 if ($2) else 1)" "$1"; }
topo_create || { echo "FAIL: topology"; exit 1; }
sh "$MAKE_CERTS" "$TOPO_DIR/certs" >/dev/null || { echo "FAIL: certificates"; exit 1; }
METRICS=no
grep -q "MetricsFile" "$VEXAD" && METRICS=yes
for gw in gw1 gw2; do
  topo_settings $gw 1360
  [ $METRICS = yes ] && printf '[TOLV]\nMetricsFile = /var/run/vexad.prom\n' >>"$(topo_gateway_files $gw)/client.ini"
  topo_template $gw
  topo_policy $gw aes sha1 0
  dir=$(topo_gateway_files $gw)
  chmod 600 "$dir/GSPAD.txt"  # it holds keys
  mkdir -p "$dir/cert"
  cp "$TOPO_DIR/certs/ca.crt" "$dir/ca.crt"
  install -m 600 "$TOPO_DIR/certs/server.key" "$dir/cert/vexa_receive.key"
  cp "$TOPO_DIR/certs/server.crt" "$dir/cert/vexa_receive.crt"
done

# --- The command line: usage and the configuration check, before any start.
HELP=$TOPO_DIR/help.out
"$VEXAD" --help >"$HELP" 2>&1
HELP_RC=$?
if grep -q -- "--check" "$HELP"; then
  check "vexad --help exits 0 with the usage" sh -c "[ $HELP_RC = 0 ] && grep -q -- '--version' '$HELP'"
  "$VEXAD" --no-such-switch >/dev/null 2>"$TOPO_DIR/bad.err"
  check "an unknown switch exits 2 with the usage on stderr" sh -c "[ $? = 2 ] && grep -q -- '--help' '$TOPO_DIR/bad.err'"
  GOOD=$(topo_gateway_files gw1)
  "$VEXAD" --check --config-dir "$GOOD" >"$TOPO_DIR/check-good.out" 2>&1
  check "--check passes the gateway's configuration" test $? = 0
  BROKEN=$TOPO_DIR/broken
  mkdir -p "$BROKEN"
  cp -a "$GOOD/." "$BROKEN/"
  echo "vexa_spad 0 out 10.1.0.0/16" >>"$BROKEN/GSPAD.txt"
  LINE=$(wc -l <"$BROKEN/GSPAD.txt")
  "$VEXAD" --check --config-dir "$BROKEN" >"$TOPO_DIR/check-bad.out" 2>&1
  check "--check fails a broken policy line" test $? = 1
  check "--check names the file and line" grep -q "GSPAD.txt:$LINE: error" "$TOPO_DIR/check-bad.out"
else
  echo "note: this vexad has no --help/--check yet; that part is not tested"
fi

for gw in gw1 gw2; do
  topo_start $gw "$VEXAD" || { echo "FAIL: $gw did not start"; cat "$TOPO_DIR/$gw/stdout"; exit 1; }
  wait_for 30 grep -qF "Control service listening on 127.0.0.1:1999" "$(topo_log $gw tolv.log)" ||
    { echo "FAIL: $gw control service did not start"; exit 1; }
done

check "ping hostA -> hostB through the tunnel" ping_ok $NS_HA $HB_IP 3
check "ping hostB -> hostA through the tunnel" ping_ok $NS_HB $HA_IP 3

# --- status
OUT=$TOPO_DIR/view.out
check "status: a table with the engine state and the driver" sh -c "
  ip netns exec $NS_G1 '$VEXACTL' --ca '$TOPO_DIR/certs/ca.crt' --cert '$TOPO_DIR/certs/client.crt' \
    --key '$TOPO_DIR/certs/client.key' status >'$OUT' &&
  grep -q '^engine  *running' '$OUT' && grep -q '^driver  *NFQUEUE' '$OUT' && grep -q '^kernel queue 0 ' '$OUT'"
ctl gw1 status --json >"$OUT"
check "status --json: version, workers, counters by name, traffic" json "$OUT" \
  "j['version'] and j['workers'] == 2 and j['engine_state'] == 'running' and \
   any(c['name'] == 'AntiReplay' for c in j['event_counters']) and 'traffic' in j and \
   [q['queue_number'] for q in j['kernel_queues']] == [0] and int(j['policies']) >= 6"

# --- policies: the tunnel's association carried the pings both ways.
ctl gw1 policies >"$OUT"
check "policies: a table row for the tunnel out of site A" \
  grep -qE "^out +general +10\.1\.0\.0/16 +10\.2\.0\.0/16 +any +any +any +apply +1001 +10\.9\.8\.2:999 +sha1/aes" "$OUT"
ctl gw1 policies --json >"$OUT"
check "policies --json: SPI 1001 sent the pings, SPI 1002 received the replies" json "$OUT" \
  "[int(p['counters']['packets_out']) >= 6 and int(p['counters']['last_used']) > 0 for p in j['policies'] if p['spi'] == 1001] == [True] and \
   [int(p['counters']['packets_in']) >= 6 and p['counters']['replay_drops'] == '0' for p in j['policies'] if p['spi'] == 1002] == [True]"
check "policies --json: no key material" sh -c "! grep -qiE '_key|$TOPO_HMAC_12|$TOPO_KEY_12' '$OUT'"

# --- clients: gw2 bound hostA's address as it came out of the tunnel from gw1.
ctl gw2 clients >"$OUT"
check "clients: a table row for hostA behind gw1" grep -qE "^10\.9\.8\.1:[0-9]+ +10\.1\.2\.3 " "$OUT"
ctl gw2 clients --json >"$OUT"
check "clients --json: NAT and real address, last seen" json "$OUT" \
  "any(c['nat_address'] == '10.9.8.1' and c['real_address'] == '10.1.2.3' and int(c['last_seen']) > 0 for c in j['clients'])"

# --- a YAML policy set: hostA may no longer ping 10.2.7.5 (ICMP rejected in
# front of the tunnel); the listing shows it as written.
cat >"$TOPO_DIR/block.yaml" <<'YAML'
# ICMP from site A to hostB is refused at gw1.
advanced:
  - direction: out
    source: 10.1.0.0/16
    destination: 10.2.7.5
    protocol: icmp
    action: reject
YAML
check "YAML policy set applied" ctl gw1 apply "$TOPO_DIR/block.yaml"
ctl gw1 policies --json >"$OUT"
check "the YAML policy is listed first, as written" json "$OUT" \
  "[p for p in j['policies'] if p['direction'] == 'out' and p['table'] == 'general'][0]['destination']['text'] == '10.2.7.5' and \
   [p for p in j['policies'] if p['direction'] == 'out' and p['table'] == 'general'][0]['action'] == 'reject'"
check "ping hostA -> hostB is now refused" sh -c "! ip netns exec $NS_HA '$PROBE' $HB_IP 56 2 >/dev/null 2>&1"
BEFORE=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['policies']))" "$OUT")
printf 'advanced:\n  - direction: out\n    source: 10.1.0.0/33\n    action: reject\n' >"$TOPO_DIR/broken.yaml"
ctl gw1 apply "$TOPO_DIR/broken.yaml" 2>"$TOPO_DIR/broken.err"
check "a broken YAML set is refused with its line and column" sh -c "[ $? = 3 ] && grep -q 'broken.yaml:3:13: ' '$TOPO_DIR/broken.err'"
ctl gw1 policies --json >"$OUT"
check "nothing of the broken set reached the daemon" json "$OUT" "len(j['policies']) == $BEFORE"

# --- metrics
PROM=$TOPO_DIR/gw1/run/vexad.prom
if [ $METRICS = yes ]; then
  check "gw1 writes its metrics file" wait_for 25 test -s "$PROM"
  check "metrics: typed, with the tunnel's association" sh -c \
    "grep -q '^# TYPE ' '$PROM' && grep -q '^# HELP ' '$PROM' && grep -Eq 'spi=\"?1001' '$PROM'"
else
  echo "note: this vexad has no MetricsFile setting yet; the metrics file is not tested"
fi

for gw in gw1 gw2; do
  topo_stop $gw
  check "$gw exits 0 on SIGINT" test $? = 0
done

if [ $FAILED != 0 ]; then
  echo "--- last view"; cat "$OUT"
  for gw in gw1 gw2; do
    echo "--- $gw stdout"; tail -20 "$TOPO_DIR/$gw/stdout"
    echo "--- $gw common log"; tail -30 "$(topo_log $gw tolv.log)"
  done
  [ -f "$TOPO_DIR/check-bad.out" ] && { echo "--- check of the broken configuration"; cat "$TOPO_DIR/check-bad.out"; }
fi
exit $FAILED
