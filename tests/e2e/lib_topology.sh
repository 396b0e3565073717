# Two-gateway topology for the tunnel tests and the demo (sourced, bash):
#
#   hostA 10.1.2.3 --- 10.1.2.1 gw1 10.9.8.1 ==== 10.9.8.2 gw2 10.2.7.1 --- 10.2.7.5 hostB
#         site A 10.1.0.0/16          tunnel link            site B 10.2.0.0/16
#
# Every name carries TOPO_TAG so that several runs never collide. Each gateway
# runs vexad in its own network and mount namespace, on a private copy of /etc
# (with tolv/ inside) and private /var/run and /var/log directories under
# TOPO_DIR, so nothing on the machine itself is touched.

TOPO_TAG=${TOPO_TAG:-$$}
TOPO_DIR=${TOPO_DIR:-}
NS_HA=vxha$TOPO_TAG
NS_G1=vxg1$TOPO_TAG
NS_G2=vxg2$TOPO_TAG
NS_HB=vxhb$TOPO_TAG
HA_IP=10.1.2.3
G1_IN=10.1.2.1
G1_OUT=10.9.8.1
G2_OUT=10.9.8.2
G2_IN=10.2.7.1
HB_IP=10.2.7.5
SITE_A=10.1.0.0/16
SITE_B=10.2.0.0/16
TUNNEL_PORT=999
# Interfaces: on hostA, gw1 (inside, link), gw2 (link, inside), hostB.
IF_HA=ha$TOPO_TAG
IF_G1I=g1i$TOPO_TAG
IF_G1L=g1l$TOPO_TAG
IF_G2L=g2l$TOPO_TAG
IF_G2I=g2i$TOPO_TAG
IF_HB=hb$TOPO_TAG
declare -A TOPO_PID=()

# What the kernel of a gateway needs for the packets vexad rewrites: it
# forwards; a tunnel packet leaves with the gateway's own address as source
# although it entered from the inside (accept_local); and the reverse-path
# filter must not judge a packet by addresses vexad has just changed.
topo_gateway_host_setup() {  # <netns> <interfaces...>
  local ns=$1
  shift
  ip netns exec "$ns" sh -c '
    sysctl -qw net.ipv4.ip_forward=1
    sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0
    sysctl -qw net.ipv4.conf.all.accept_local=1 net.ipv4.conf.default.accept_local=1
    sysctl -qw net.ipv4.conf.all.send_redirects=0
    for i in "$@"; do
      sysctl -qw net.ipv4.conf.$i.rp_filter=0 net.ipv4.conf.$i.accept_local=1
    done' sh "$@"
}

topo_create() {
  [ -n "$TOPO_DIR" ] || TOPO_DIR=$(mktemp -d /tmp/vexa-topo-XXXXXX)
  local ns
  for ns in $NS_HA $NS_G1 $NS_G2 $NS_HB; do ip netns add "$ns" || return 1; done
  ip link add $IF_HA netns $NS_HA type veth peer name $IF_G1I netns $NS_G1 || return 1
  ip link add $IF_G1L netns $NS_G1 type veth peer name $IF_G2L netns $NS_G2 || return 1
  ip link add $IF_G2I netns $NS_G2 type veth peer name $IF_HB netns $NS_HB || return 1
  ip -n $NS_HA addr add $HA_IP/24 dev $IF_HA
  ip -n $NS_G1 addr add $G1_IN/24 dev $IF_G1I
  ip -n $NS_G1 addr add $G1_OUT/24 dev $IF_G1L
  ip -n $NS_G2 addr add $G2_OUT/24 dev $IF_G2L
  ip -n $NS_G2 addr add $G2_IN/24 dev $IF_G2I
  ip -n $NS_HB addr add $HB_IP/24 dev $IF_HB
  local pair
  for pair in "$NS_HA $IF_HA" "$NS_G1 $IF_G1I" "$NS_G1 $IF_G1L" "$NS_G2 $IF_G2L" "$NS_G2 $IF_G2I" "$NS_HB $IF_HB"; do
    set -- $pair
    ip -n "$1" link set lo up
    ip -n "$1" link set "$2" up || return 1
  done
  ip -n $NS_HA route add default via $G1_IN
  ip -n $NS_HB route add default via $G2_IN
  ip -n $NS_G1 route add $SITE_B via $G2_OUT
  ip -n $NS_G2 route add $SITE_A via $G1_OUT
  topo_gateway_host_setup $NS_G1 $IF_G1I $IF_G1L
  topo_gateway_host_setup $NS_G2 $IF_G2L $IF_G2I
}

# The gateway's file tree: <dir>/etc (a copy of /etc with tolv/), run, log.
topo_gateway_files() {  # <gw name>
  local dir=$TOPO_DIR/$1
  mkdir -p "$dir/run" "$dir/log/tolv"
  [ -d "$dir/etc" ] || cp -a /etc "$dir/etc" 2>/dev/null
  mkdir -p "$dir/etc/tolv"
  echo "$dir/etc/tolv"
}

topo_gateway_ns() { [ "$1" = gw1 ] && echo $NS_G1 || echo $NS_G2; }

topo_start() {  # <gw name> <vexad>
  local gw=$1 vexad=$2 dir=$TOPO_DIR/$1
  : >"$dir/log/tolv/tolv.log"
  ip netns exec "$(topo_gateway_ns "$gw")" unshare -m sh -c "
    mount --make-rprivate / &&
    mount --bind '$dir/etc' /etc &&
    mount --bind '$dir/run' /var/run &&
    mount --bind '$dir/log' /var/log &&
    exec '$vexad' -r" >>"$dir/stdout" 2>&1 &
  TOPO_PID[$gw]=$!
  local i=0
  while [ $i -lt 150 ]; do
    grep -qF "Packet Filtering Started " "$dir/log/tolv/tolv.log" 2>/dev/null && return 0
    kill -0 "${TOPO_PID[$gw]}" 2>/dev/null || return 1
    sleep 0.2
    i=$((i + 1))
  done
  return 1
}

# SIGINT, then waits; returns the daemon's exit status (137 when it had to be killed).
topo_stop() {  # <gw name>
  local gw=$1 pid=${TOPO_PID[$1]:-}
  [ -n "$pid" ] || return 0
  kill -INT "$pid" 2>/dev/null
  local i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    TOPO_PID[$gw]=
    return 137
  fi
  wait "$pid"
  local status=$?
  TOPO_PID[$gw]=
  return $status
}

topo_destroy() {
  local gw
  for gw in "${!TOPO_PID[@]}"; do topo_stop "$gw"; done
  local ns
  for ns in $NS_HA $NS_G1 $NS_G2 $NS_HB; do ip netns del "$ns" 2>/dev/null; done
  [ -n "$TOPO_DIR" ] && rm -rf "$TOPO_DIR"
}

# Settings of one gateway. <tcpmss> 0 = no clamping.
topo_settings() {  # <gw name> <tcpmss> [traffic logging true|false]
  local dir
  dir=$(topo_gateway_files "$1")
  cat >"$dir/client.ini" <<INI
[TOLV]
VexaPort = $TUNNEL_PORT
CPUCore = 2
TCPMSS = $2
CacheStatus = true
LoggingTraffics = ${3:-false}
AlloyLoggingTraffics = false
[Tolv_Common_Log]
Level = info
FlushLevel = info
[Tolv_Status_Log]
Level = info
FlushLevel = info
[Tolv_Traffics_Log]
Level = trace
FlushLevel = trace
INI
}

# The iptables template: every IPv4 packet entering a gateway is decided on by
# vexad before the routing decision, so a rewritten packet is routed by its
# new addresses (tunnel packets to the peer, opened packets to the inside).
topo_template() {  # <gw name>
  local dir
  dir=$(topo_gateway_files "$1")
  printf 'iptables -t raw -A PREROUTING -j NFQUEUE --queue-num 0\n' >"$dir/netfilter.template"
}

# General policy file of a gateway: its site's traffic to the other site is
# tunnelled (SPI 1001 from gw1 to gw2, 1002 back), the opened halves pass,
# everything else is forwarded. Keys: hex; the same on both sides unless
# <wrong key> is set on one of them.
TOPO_HMAC_12=6b1f0c2e9a774d13b85e20f4c6a9d3171e2f4a5b8c0d1e2f3a4b5c6d7e8f9012
TOPO_HMAC_21=0d7a3e95c1f24b68a0e9174d2c5b8f36e1a07c94b2d3e4f5a6b7c8d9e0f1a2b3
TOPO_KEY_12=3c9e71a04bd2f6e85a1c07d3e9b46f21a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0
TOPO_KEY_21=9f04b7e21c6d38a5e07b4f1d92c65a38b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6
topo_policy() {  # <gw name> <cipher> <digest> <compress 0|1> [extra first lines] [wrong key: yes]
  local gw=$1 cipher=$2 digest=$3 compress=$4 extra=${5:-} wrong=${6:-}
  local dir local_site remote_site out_spi in_spi out_mac out_key in_mac in_key me peer
  dir=$(topo_gateway_files "$gw")
  if [ "$gw" = gw1 ]; then
    local_site=$SITE_A remote_site=$SITE_B out_spi=1001 in_spi=1002 me=$G1_OUT peer=$G2_OUT
    out_mac=$TOPO_HMAC_12 out_key=$TOPO_KEY_12 in_mac=$TOPO_HMAC_21 in_key=$TOPO_KEY_21
  else
    local_site=$SITE_B remote_site=$SITE_A out_spi=1002 in_spi=1001 me=$G2_OUT peer=$G1_OUT
    out_mac=$TOPO_HMAC_21 out_key=$TOPO_KEY_21 in_mac=$TOPO_HMAC_12 in_key=$TOPO_KEY_12
  fi
  [ "$wrong" = yes ] && in_mac=ffff${in_mac#????}
  {
    echo "# $gw: $local_site <-> $remote_site through the tunnel to $peer"
    [ -n "$extra" ] && printf '%s\n' "$extra"
    echo "vexa_spad 0 out $local_site $remote_site 0 0-0 0-0 255.255.255.255 apply 0 0 $compress $digest $out_mac $cipher $out_key 0.0.0.0 $out_spi $me $peer"
    echo "vexa_spad 0 in $remote_site $local_site 0 0-0 0-0 0.0.0.0 apply 0 0 $compress $digest $in_mac $cipher $in_key 0.0.0.0 $in_spi"
    echo "vexa_spad 0 in $local_site $remote_site 0 0-0 0-0 0.0.0.0 forward 0 0 0"
    echo "vexa_spad 0 out $remote_site $local_site 0 0-0 0-0 255.255.255.255 forward 0 0 0"
    echo "vexa_spad 0 in 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 0.0.0.0 forward 0 0 0"
    echo "vexa_spad 0 out 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 255.255.255.255 forward 0 0 0"
  } >"$dir/GSPAD.txt"
}

topo_log() { echo "$TOPO_DIR/$1/log/tolv/$2"; }
