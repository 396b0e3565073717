#!/bin/sh
# The control service of a daemon in its own network and mount namespace:
# vexactl is served with a certificate from the daemon's CA, pushes a policy
# set, and the pushed modern policies come back from the encrypted store when
# the daemon starts again; a store cut short is refused with its message and
# the daemon starts all the same; an apply without them removes the store. The
# policy files are read, and each entry logged, on every start and restart.
# Usage: grpc_control.sh <vexad> <vexactl> <template> <make_certs.sh>
set -u
VEXAD=$1
VEXACTL=$2
TEMPLATE=$3
MAKE_CERTS=$4

if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! command -v iptables >/dev/null \
   || ! command -v unshare >/dev/null || ! command -v openssl >/dev/null; then
  echo "SKIP: needs root, iproute2, iptables, unshare and openssl"
  exit 77
fi

NS=vxctl$$
TMP=$(mktemp -d /tmp/vexa-grpc-e2e-XXXXXX)
PID=

stop_daemon() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill -INT "$PID" 2>/dev/null
    i=0
    while kill -0 "$PID" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.2; i=$((i + 1)); done
    kill -KILL "$PID" 2>/dev/null
  fi
  [ -n "$PID" ] && wait "$PID" 2>/dev/null
  PID=
}
cleanup() {
  stop_daemon
  ip netns del "$NS" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

. "$(dirname "$0")/lib_check.sh"
count() { grep -cF -- "$1" "$2" 2>/dev/null || true; }
logged() { grep -qF -- "$1" "$TMP/log/tolv/tolv.log" 2>/dev/null; }

ip netns add "$NS" || exit 1
ip -n "$NS" link set lo up

# Private /etc with the daemon's settings, CA and server certificate.
sh "$MAKE_CERTS" "$TMP/certs" >/dev/null || { echo "FAIL: certificates"; exit 1; }
sh "$MAKE_CERTS" "$TMP/other" >/dev/null || { echo "FAIL: certificates"; exit 1; }
mkdir -p "$TMP/run" "$TMP/log/tolv"
cp -a /etc "$TMP/etc" 2>/dev/null
mkdir -p "$TMP/etc/tolv/cert"
cp "$TEMPLATE" "$TMP/etc/tolv/netfilter.template"
cp "$TMP/certs/ca.crt" "$TMP/etc/tolv/ca.crt"
cp "$TMP/certs/server.key" "$TMP/etc/tolv/cert/vexa_receive.key"
cp "$TMP/certs/server.crt" "$TMP/etc/tolv/cert/vexa_receive.crt"
{
  printf '[TOLV]\nCPUCore = 1\nVexaPort = 999\nAddPolicyLogType = Full\n'
  for section in Tolv_Common_Log Tolv_Policies_Log; do
    printf '[%s]\nLevel = info\nFlushLevel = info\n' "$section"
  done
} > "$TMP/etc/tolv/client.ini"
STORE=$TMP/etc/tolv/modern_policy.ini
POLICIES_LOG=$TMP/log/tolv/tolv_policies.log
# One recognisable entry in each policy file, to see both read on every pass.
echo "vexa_spad 0 in 198.51.100.7/32 0.0.0.0/0 0 0-0 0-0 0.0.0.0 forward 0 0 0" > "$TMP/etc/tolv/HSPAD.txt"
{
  echo "vexa_spad 0 out 0.0.0.0/0 198.51.100.9/32 0 0-0 0-0 255.255.255.255 forward 0 0 0"
  echo "vexa_spad 0 in 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 0.0.0.0 forward 0 0 0"
  echo "vexa_spad 0 out 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 255.255.255.255 forward 0 0 0"
} > "$TMP/etc/tolv/GSPAD.txt"
# entries_logged <n>: each file's entry has been logged n times, once per pass.
entries_logged() {
  [ "$(count "SA:198.51.100.7" "$POLICIES_LOG") $(count "DA:198.51.100.9" "$POLICIES_LOG")" = "$1 $1" ]
}

start_daemon() {
  ip netns exec "$NS" unshare -m sh -c "
    mount --make-rprivate / &&
    mount --bind '$TMP/etc' /etc &&
    mount --bind '$TMP/run' /var/run &&
    mount --bind '$TMP/log' /var/log &&
    exec '$VEXAD' -r" >>"$TMP/stdout" 2>&1 &
  PID=$!
  wait_for 30 logged "Control service listening on 127.0.0.1:1999"
}
ctl() {  # ctl <certificate directory> <arguments...>
  dir=$1
  shift
  ip netns exec "$NS" "$VEXACTL" --ca "$TMP/certs/ca.crt" --cert "$dir/client.crt" --key "$dir/client.key" \
    --timeout 60 "$@"
}

# Tunnel policy from this gateway's own address (stored), and a transient
# firewall policy (not stored). 167838211 is 10.1.2.3, 3221225984/24 192.0.2.0/24.
cat > "$TMP/set.txt" <<'SET'
modern_policies {
  modern_policies {
    policy_id: 1 is_enable: true policy_type: 1 apply_time: 0 protocol_type: 17
    source_tunnel_type: 0 source_tunnel_value: "Me"
    destination_tunnel_type: 3 destination_tunnel_value: "3221225984/24"
    destination_port: "5000" tunnel_id: 7100
    encryption_algorithm: 4377 integrity_algorithm: 20485
    encryption_key: "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
    integrity_key: "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
  }
  modern_policies {
    policy_id: 2 is_enable: true policy_type: 3 apply_time: 3 protocol_type: 6 direction_type: 2
    source_tunnel_type: 4 destination_tunnel_type: 3 destination_tunnel_value: "167838211"
    destination_port: "23"
  }
}
SET
printf 'client_connection_info { client_ip: 167838211 }\n' > "$TMP/empty.txt"

if ! start_daemon; then
  echo "FAIL: control service did not start"; cat "$TMP/stdout"; cat "$TMP/log/tolv/tolv.log" 2>/dev/null; exit 1
fi
check "policy files read and each entry logged at start" wait_for 5 entries_logged 1
TYPE=$(ctl "$TMP/certs" driver-type)
check "driver type answered" test "$TYPE" = 3
check "client from another CA refused" sh -c "! ctl '$TMP/other' driver-type >/dev/null 2>&1"
check "policy set applied" ctl "$TMP/certs" apply "$TMP/set.txt"
check "store written" test -s "$STORE"
check "tunnel policies added" wait_for 5 grep -q "SPI:7100" "$POLICIES_LOG"
BEFORE=$(count "SPI:7100" "$POLICIES_LOG")

stop_daemon
check "daemon stopped" test -z "$PID"
if ! start_daemon; then
  echo "FAIL: control service did not start again"; FAILED=1
fi
check "stored policies loaded again" wait_for 10 sh -c "[ \$(grep -cF 'SPI:7100' '$POLICIES_LOG') -gt $BEFORE ]"
check "store accepted" sh -c "! grep -q 'Stored client policies not loaded' '$TMP/log/tolv/tolv.log'"
check "policy files read again at the next start" entries_logged 2

# A store cut short is refused with its message; the daemon starts all the same.
stop_daemon
truncate -s -16 "$STORE"
if ! start_daemon; then
  echo "FAIL: control service did not start with a truncated store"; FAILED=1
fi
check "truncated store refused with its message" \
  wait_for 10 sh -c "grep 'Stored client policies not loaded' '$TMP/log/tolv/tolv.log' | grep -q 'is incorrect'"
check "daemon serves with a truncated store" test "$(ctl "$TMP/certs" driver-type)" = 3
check "policy files read with a truncated store" entries_logged 3

check "apply without modern policies" ctl "$TMP/certs" apply "$TMP/empty.txt"
check "store removed" test ! -e "$STORE"
check "restart logged" logged "Restart: Apply Advanced-Modern Policies"
check "policy files read again on the restart" \
  wait_for 10 entries_logged 4

stop_daemon
check "\"Exit from service\" logged" logged "Exit from service"
if [ $FAILED != 0 ]; then
  echo "--- stdout"; cat "$TMP/stdout"
  echo "--- common log"; cat "$TMP/log/tolv/tolv.log"
  echo "--- policies log"; tail -40 "$POLICIES_LOG"
fi
exit $FAILED
