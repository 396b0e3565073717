#!/bin/bash
# Soak of the gateway pair: the two-gateway namespace topology under load for
# MINUTES (default 30). hostA sends iperf3 TCP (4 streams) and a ping stream
# through gw1 and gw2 to hostB for the whole time, while
#   (a) a controller pushes a policy set to each gateway with vexactl every 10 s
#       (stored modern policies, so every push after the first rebuilds the engine),
#   (b) each gateway's settings file is touched every 30 s,
#   (c) garbage and truncated datagrams go to both tunnel ports, a few hundred a second,
#   (d) gw1's inside addresses change once (one added a third in, removed two thirds in).
# Every 10 s it samples each daemon's resident memory, open descriptors and
# threads, and its namespace's kernel queue (waiting, queue-dropped,
# user-dropped). At the end it asserts: resident memory after warm-up grows by
# at most 5% (median of the last third against that of the first third after
# the warm-up); descriptors and threads are back to their post-warm-up values;
# nothing waits in the kernel queue once the load has stopped; ping loss at
# most 1%; both daemons still tunnel, then exit 0 on SIGINT with their rules
# removed. Prints a table and one verdict line; exit 0 only on PASS.
#
# Run as root. Builds vexad and vexactl in VEXA_BUILD_DIR (default build/).
# VEXA_SOAK_BITRATE caps each iperf3 stream (e.g. 20M; default: no cap).
# Not part of scripts/test.sh.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MINUTES=${1:-30}
case "$MINUTES" in '' | *[!0-9]* | 0) echo "usage: $0 [MINUTES]" >&2; exit 2 ;; esac
BUILD=${VEXA_BUILD_DIR:-$ROOT/build}
BITRATE=${VEXA_SOAK_BITRATE:-0}

if [ "$(id -u)" != 0 ]; then echo "soak.sh: run as root (network namespaces)" >&2; exit 2; fi
for tool in ip iptables unshare iperf3 ping tcpdump openssl python3 timeout; do
  command -v $tool >/dev/null || { echo "soak.sh: needs $tool (scripts/install-deps.sh)" >&2; exit 2; }
done

echo "== building vexad and vexactl in $BUILD"
cmake -S "$ROOT" -B "$BUILD" >/dev/null && cmake --build "$BUILD" -j"$(nproc)" --target vexad vexactl >/dev/null ||
  { echo "soak.sh: build failed" >&2; exit 2; }
VEXAD=$(find "$BUILD" -type f -name vexad -perm -u+x | head -1)
VEXACTL=$(find "$BUILD" -type f -name vexactl -perm -u+x | head -1)
[ -x "$VEXAD" ] && [ -x "$VEXACTL" ] || { echo "soak.sh: vexad or vexactl not built" >&2; exit 2; }

TOTAL=$((MINUTES * 60))
WARMUP=$((TOTAL / 6 > 30 ? TOTAL / 6 : 30))
SAMPLE_EVERY=10

TOPO_TAG=s$$
TOPO_DIR=$(mktemp -d /tmp/vexa-soak-XXXXXX)
source "$ROOT/tests/e2e/lib_topology.sh"
BACKGROUND=()
cleanup() {
  local pid
  for pid in "${BACKGROUND[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${BACKGROUND[@]}"; do wait "$pid" 2>/dev/null; done
  topo_destroy
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

REASONS=()
fail() { REASONS+=("$1"); }

# ---- the gateways ---------------------------------------------------------------------------
topo_create || { echo "soak.sh: topology could not be built"; exit 1; }
sh "$ROOT/scripts/make_certs.sh" "$TOPO_DIR/certs" >/dev/null || { echo "soak.sh: certificates"; exit 1; }
for gw in gw1 gw2; do
  topo_settings $gw 1360
  topo_template $gw
  topo_policy $gw aes sha1 1
  dir=$(topo_gateway_files $gw)
  mkdir -p "$dir/cert"
  cp "$TOPO_DIR/certs/ca.crt" "$dir/ca.crt"
  cp "$TOPO_DIR/certs/server.key" "$dir/cert/vexa_receive.key"
  cp "$TOPO_DIR/certs/server.crt" "$dir/cert/vexa_receive.crt"
  topo_start $gw "$VEXAD" || { echo "soak.sh: $gw did not start"; tail -20 "$TOPO_DIR/$gw/stdout"; exit 1; }
done
for gw in gw1 gw2; do
  for _ in $(seq 150); do
    grep -qF "Control service listening" "$(topo_log $gw tolv.log)" 2>/dev/null && break
    sleep 0.2
  done
done

ctl() {  # <gw> <arguments...>
  local gw=$1
  shift
  ip netns exec "$(topo_gateway_ns "$gw")" "$VEXACTL" --ca "$TOPO_DIR/certs/ca.crt" \
    --cert "$TOPO_DIR/certs/client.crt" --key "$TOPO_DIR/certs/client.key" --timeout 30 "$@"
}

# The controller's set: a stored tunnel between two prefixes that carry no
# traffic here, and a transient firewall rule; the load's own tunnel stays
# with the policy files.
policy_set() {  # <gw>
  local local_net remote_net me peer out
  if [ "$1" = gw1 ]; then
    local_net=10.1.99.0/24 remote_net=10.2.99.0/24 me=$G1_OUT peer=$G2_OUT out=3001
  else
    local_net=10.2.99.0/24 remote_net=10.1.99.0/24 me=$G2_OUT peer=$G1_OUT out=3003
  fi
  cat <<YAML
must_restart: false
modern:
  - id: 1
    name: soak-link
    type: tunnel
    apply: stored
    direction: 0
    source: $local_net
    destination: $remote_net
    protocol: any
    hash: sha1
    cipher: aes
    tunnel_id: $out
    tunnel_local: $me
    tunnel_remote: $peer
    hash_key: $TOPO_HMAC_12
    cipher_key: ${TOPO_KEY_12:0:32}
    virtual_ip: none
    compress: true
  - id: 2
    name: soak-block
    type: firewall
    apply: transient
    direction: 2
    source: any
    destination: 10.2.98.0/24
    protocol: tcp
    destination_ports: 23
YAML
}
for gw in gw1 gw2; do policy_set $gw >"$TOPO_DIR/$gw-set.yaml"; done
ctl gw1 apply "$TOPO_DIR/gw1-set.yaml" >/dev/null && ctl gw2 apply "$TOPO_DIR/gw2-set.yaml" >/dev/null ||
  fail "the first policy set was refused"

# ---- samples ----------------------------------------------------------------------------------
SAMPLES=$TOPO_DIR/samples  # t gw rss_kb fds threads waiting queue_dropped user_dropped
: >"$SAMPLES"
sample() {  # <seconds since start>
  local gw pid ns rss fds threads queue
  for gw in gw1 gw2; do
    pid=${TOPO_PID[$gw]:-}
    [ -n "$pid" ] && [ -d /proc/$pid ] || { echo "$1 $gw 0 0 0 0 0 0" >>"$SAMPLES"; continue; }
    rss=$(awk '/^VmRSS:/ {print $2}' /proc/$pid/status)
    threads=$(awk '/^Threads:/ {print $2}' /proc/$pid/status)
    fds=$(ls /proc/$pid/fd | wc -l)
    ns=$(topo_gateway_ns $gw)
    # queue_num portid waiting copy_mode copy_range queue_dropped user_dropped id_sequence 1
    queue=$(ip netns exec "$ns" awk '$1 == 0 {print $3, $6, $7}' /proc/net/netfilter/nfnetlink_queue 2>/dev/null)
    echo "$1 $gw ${rss:-0} $fds ${threads:-0} ${queue:-0 0 0}" >>"$SAMPLES"
  done
}

# ---- load and disturbances -------------------------------------------------------------------
START=$(date +%s)
END=$((START + TOTAL))
elapsed() { echo $(($(date +%s) - START)); }

ip netns exec $NS_HB iperf3 -s -1 >"$TOPO_DIR/iperf-server.log" 2>&1 &
BACKGROUND+=($!)
sleep 1
ip netns exec $NS_HA iperf3 -c $HB_IP -P 4 -t "$TOTAL" -b "$BITRATE" -i 60 --connect-timeout 5000 \
  >"$TOPO_DIR/iperf.log" 2>&1 &
IPERF=$!
BACKGROUND+=($IPERF)
ip netns exec $NS_HA ping -q -i 0.2 -W 2 -w "$TOTAL" $HB_IP >"$TOPO_DIR/ping.log" 2>&1 &
PING=$!
BACKGROUND+=($PING)

# (c) garbage: random bytes and cut-off tunnel headers (packet kind 1, both
# SPIs in use), a few hundred datagrams a second to each gateway's tunnel port.
garbage() {  # <netns> <target address> <seconds>
  ip netns exec "$1" python3 - "$2" "$TUNNEL_PORT" "$3" <<'PY'
import os, random, socket, struct, sys, time
target, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end = time.monotonic() + seconds
sent = 0
while time.monotonic() < end:
    for _ in range(25):
        kind = random.randrange(4)
        if kind == 0:    # random bytes of any length
            data = os.urandom(random.randrange(0, 1400))
        elif kind == 1:  # a header cut short
            data = bytes([1]) + os.urandom(random.randrange(0, 11))
        else:            # a plausible header for a known SPI, garbage body and ICV
            spi = random.choice((1001, 1002, 7))
            head = struct.pack('<BHBII', 1, random.choice((0, 300, 65535)), 0, spi, random.getrandbits(32))
            data = head + os.urandom(random.randrange(0, 1200))
        try:
            s.sendto(data, (target, port))
            sent += 1
        except OSError:
            pass
    time.sleep(0.1)
print(sent)
PY
}
garbage $NS_G1 $G2_OUT "$TOTAL" >"$TOPO_DIR/garbage-gw2.log" 2>&1 &
BACKGROUND+=($!)
garbage $NS_G2 $G1_OUT "$TOTAL" >"$TOPO_DIR/garbage-gw1.log" 2>&1 &
BACKGROUND+=($!)

PUSHES=0 PUSH_FAILURES=0 TOUCHES=0
ADDED=no
next_push=$((START + 10)) next_touch=$((START + 30)) next_sample=$START
echo "== soak: ${MINUTES} min, warm-up ${WARMUP}s, samples every ${SAMPLE_EVERY}s"
while [ "$(date +%s)" -lt "$END" ]; do
  now=$(date +%s)
  if [ "$now" -ge "$next_sample" ]; then
    sample $((now - START))
    next_sample=$((next_sample + SAMPLE_EVERY))
  fi
  if [ "$now" -ge "$next_push" ]; then  # (a)
    for gw in gw1 gw2; do
      PUSHES=$((PUSHES + 1))
      ctl $gw apply "$TOPO_DIR/$gw-set.yaml" >>"$TOPO_DIR/pushes.log" 2>&1 || PUSH_FAILURES=$((PUSH_FAILURES + 1))
    done
    next_push=$((next_push + 10))
  fi
  if [ "$now" -ge "$next_touch" ]; then  # (b)
    for gw in gw1 gw2; do touch "$(topo_gateway_files $gw)/client.ini"; done
    TOUCHES=$((TOUCHES + 1))
    next_touch=$((next_touch + 30))
  fi
  if [ "$ADDED" = no ] && [ $((now - START)) -ge $((TOTAL / 3)) ]; then  # (d)
    ip -n $NS_G1 addr add 10.1.2.77/24 dev $IF_G1I && ADDED=yes
  elif [ "$ADDED" = yes ] && [ $((now - START)) -ge $((2 * TOTAL / 3)) ]; then
    ip -n $NS_G1 addr del 10.1.2.77/24 dev $IF_G1I && ADDED=removed
  fi
  kill -0 "${TOPO_PID[gw1]}" 2>/dev/null && kill -0 "${TOPO_PID[gw2]}" 2>/dev/null || {
    fail "a daemon died during the soak"
    break
  }
  sleep 1
done

# ---- after the load ---------------------------------------------------------------------------
wait $IPERF 2>/dev/null
wait $PING 2>/dev/null
sleep 5  # nothing in flight
sample "$(elapsed)"

# Memory growth compares the median of the first third after the warm-up with
# the median of the last third: an engine rebuild frees and takes again a few
# megabytes, so a single sample swings with the moment it is taken.
THIRD=$(((TOTAL - WARMUP) / 3))
window_median() {  # <gw> <from> <to>: seconds, <to> excluded
  awk -v gw="$1" -v a="$2" -v b="$3" '$2 == gw && $1 >= a && $1 < b {print $3}' "$SAMPLES" | sort -n |
    awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : 0}'
}
RESULT=$TOPO_DIR/result
awk -v warm="$WARMUP" '
  $1 >= warm && !($2 in fd0) { fd0[$2] = $4; th0[$2] = $5 }
  $1 >= warm { if ($3 > max[$2]) max[$2] = $3; if (!($2 in mnfd) || $4 < mnfd[$2]) mnfd[$2] = $4
               if ($4 > mxfd[$2]) mxfd[$2] = $4; if (!($2 in mnth) || $5 < mnth[$2]) mnth[$2] = $5
               if ($5 > mxth[$2]) mxth[$2] = $5 }
  { fd[$2] = $4; th[$2] = $5; wait_[$2] = $6; qd[$2] = $7; ud[$2] = $8 }
  END {
    for (gw in fd0)
      printf "%s %d %d %d %d %d %d %d %d %d %d %d %d\n", gw, max[gw], fd0[gw], fd[gw], mnfd[gw], mxfd[gw],
             th0[gw], th[gw], mnth[gw], mxth[gw], wait_[gw], qd[gw], ud[gw]
  }' "$SAMPLES" | sort | while read -r gw max rest; do
  early=$(window_median "$gw" "$WARMUP" $((WARMUP + THIRD)))
  late=$(window_median "$gw" $((TOTAL - THIRD)) $((TOTAL * 2)))
  growth=$(awk -v a="$early" -v b="$late" 'BEGIN { printf "%.1f", (a > 0 ? 100.0 * (b - a) / a : 0) }')
  echo "$gw $early $late $max $growth $rest"
done >"$RESULT"

LOSS=$(sed -n 's/.* \([0-9.]*\)% packet loss.*/\1/p' "$TOPO_DIR/ping.log")
PINGS=$(sed -n 's/^\([0-9]*\) packets transmitted.*/\1/p' "$TOPO_DIR/ping.log")
RATE=$(grep -E 'SUM.*receiver' "$TOPO_DIR/iperf.log" | tail -1 | awk '{for (i = 1; i < NF; i++) if ($(i+1) ~ /bits\/sec/) print $i, $(i+1)}')
GARBAGE=$(($(cat "$TOPO_DIR/garbage-gw1.log" 2>/dev/null || echo 0) + $(cat "$TOPO_DIR/garbage-gw2.log" 2>/dev/null || echo 0)))

# Both still tunnel: a few pings, and the link carries them as tunnel datagrams both ways.
ip netns exec $NS_G2 timeout 15 tcpdump -i $IF_G2L -n -c 4 -w "$TOPO_DIR/after.pcap" \
  "udp port $TUNNEL_PORT and udp[8] = 1 and greater 100" >/dev/null 2>&1 &
DUMP=$!
sleep 1
ip netns exec $NS_HA ping -q -c 4 -i 0.3 -W 2 $HB_IP >"$TOPO_DIR/ping-after.log" 2>&1
TUNNEL_OK=$?
wait $DUMP 2>/dev/null
TO_GW2=$(tcpdump -r "$TOPO_DIR/after.pcap" -n "src host $G1_OUT" 2>/dev/null | wc -l)
TO_GW1=$(tcpdump -r "$TOPO_DIR/after.pcap" -n "src host $G2_OUT" 2>/dev/null | wc -l)

# ---- verdict ----------------------------------------------------------------------------------
while read -r gw base late max growth fd0 fd mnfd mxfd th0 th mnth mxth waiting qd ud; do
  awk -v g="$growth" 'BEGIN { exit !(g > 5.0) }' && fail "$gw resident memory grew ${growth}% after warm-up"
  [ "$fd" = "$fd0" ] || fail "$gw open descriptors went from $fd0 to $fd"
  [ "$th" = "$th0" ] || fail "$gw threads went from $th0 to $th"
  [ "$waiting" = 0 ] || fail "$gw kernel queue holds $waiting packets after the load"
done <"$RESULT"
[ -n "$LOSS" ] && awk -v l="$LOSS" 'BEGIN { exit !(l <= 1.0) }' || fail "ping loss ${LOSS:-unknown}% (at most 1%)"
[ $TUNNEL_OK = 0 ] && [ "$TO_GW2" -ge 1 ] && [ "$TO_GW1" -ge 1 ] ||
  fail "tunnel after the load: ping status $TUNNEL_OK, $TO_GW2 datagrams to gw2, $TO_GW1 to gw1"
[ "$PUSH_FAILURES" = 0 ] || fail "$PUSH_FAILURES of $PUSHES policy pushes failed"
[ -n "$RATE" ] || fail "iperf3 carried no load (see its log: $(tail -1 "$TOPO_DIR/iperf.log"))"

for gw in gw1 gw2; do
  topo_stop $gw
  status=$?
  [ $status = 0 ] || fail "$gw exited $status on SIGINT"
  ip netns exec "$(topo_gateway_ns $gw)" iptables -t raw -S PREROUTING | grep -q NFQUEUE &&
    fail "$gw left its queue rule behind"
done

KEPT=$BUILD/soak-samples.txt
{
  echo "# seconds gw rss_kb fds threads queue_waiting queue_dropped user_dropped"
  cat "$SAMPLES"
} >"$KEPT"
echo
echo "samples every ${SAMPLE_EVERY}s over ${MINUTES} min (warm-up ${WARMUP}s): $KEPT"
printf '%-4s %9s %9s %9s %7s | %11s %11s | %11s %11s | %5s %9s %9s\n' gw 'rss early' 'rss late' 'rss max' grow% \
  'fds w->end' 'fds min/max' 'thr w->end' 'thr min/max' wait 'q-drop' 'u-drop'
while read -r gw base late max growth fd0 fd mnfd mxfd th0 th mnth mxth waiting qd ud; do
  printf '%-4s %8sk %8sk %8sk %6s%% | %11s %11s | %11s %11s | %5s %9s %9s\n' "$gw" "$base" "$late" "$max" "$growth" \
    "$fd0->$fd" "$mnfd/$mxfd" "$th0->$th" "$mnth/$mxth" "$waiting" "$qd" "$ud"
done <"$RESULT"
echo "ping: ${PINGS:-?} sent, ${LOSS:-?}% lost; iperf3 4 streams: ${RATE:-?}; pushes: $PUSHES ($PUSH_FAILURES failed);" \
  "settings touched: $TOUCHES; garbage datagrams: $GARBAGE; inside address: $ADDED"
if [ ${#REASONS[@]} = 0 ]; then
  echo "soak: PASS (${MINUTES} min)"
  exit 0
fi
if [ -n "${VEXA_SOAK_VERBOSE:-}" ]; then
  for gw in gw1 gw2; do echo "--- $gw common log"; tail -20 "$(topo_log $gw tolv.log)"; done
fi
echo "soak: FAIL (${MINUTES} min): $(IFS=';'; echo "${REASONS[*]}")"
exit 1
