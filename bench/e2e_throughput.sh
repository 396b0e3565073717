#!/bin/bash
# Throughput through a pair of gateways, three ways on one topology in one
# invocation: plain kernel forwarding; a do-nothing NFQUEUE program
# (nfq_baseline: queue 0, one thread, accept with the full payload) in both
# gateways behind the same iptables rule vexad installs; and vexad (aes + sha1,
# no compression, 2 workers). Tests: iperf3 TCP (one stream), UDP with
# 1400-byte IP packets (1372 bytes of data: the largest that enters the tunnel
# without fragments, so every mode carries the same packets) and with 64-byte
# datagrams. Per test and mode it prints Mbit/s (iperf3's
# receiver figure), packets per second arriving at hostB, the ratio vexad /
# baseline, CPU time per packet of each gateway process (utime + stime from
# /proc over the packets its queue handed to it), TCP retransmits of the sender
# and the growth of the kernel queue's dropped columns (queue dropped / user
# dropped) per gateway. Then vexad's resident size 5 s after it started and
# after the last run, and the crypto cost of a packet from crypto_bench.
# Run as root after a build (targets vexad, nfq_baseline, crypto_bench);
# usage: e2e_throughput.sh [build dir] [seconds per run]
# Environment: TESTS picks runs (default "tcp udp1400 udp64"); MODES picks
# modes (default "plain baseline vexad"); QUEUE_RECEIVE_BUFFER sets the
# gateways' QueueReceiveBuffer (bytes).
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
SECONDS_PER_RUN=${2:-5}
TESTS=${TESTS:-tcp udp1400 udp64}
MODES=${MODES:-plain baseline vexad}
QUEUE_RECEIVE_BUFFER=${QUEUE_RECEIVE_BUFFER:-}
VEXAD=$BUILD/common/src/vexa/engine/vexad
BASELINE=$BUILD/bench/nfq_baseline
CRYPTO_BENCH=$BUILD/bench/crypto/crypto_bench
if [ "$(id -u)" != 0 ]; then echo "run as root" >&2; exit 1; fi
for tool in iperf3 ip iptables unshare; do command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
[ -x "$VEXAD" ] || { echo "no vexad at $VEXAD (build first)" >&2; exit 1; }
[ -x "$BASELINE" ] || { echo "no nfq_baseline at $BASELINE (build first)" >&2; exit 1; }

TOPO_TAG=b$$
TOPO_DIR=$(mktemp -d /tmp/vexa-bench-XXXXXX)
source "$ROOT/tests/e2e/lib_topology.sh"
SERVER=
RESULTS=$TOPO_DIR/results
mkdir -p "$RESULTS"
declare -A GW_PID=()
RULE="-t raw -A PREROUTING -j NFQUEUE --queue-num 0"
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  local gw
  for gw in "${!GW_PID[@]}"; do [ -n "${GW_PID[$gw]}" ] && kill "${GW_PID[$gw]}" 2>/dev/null; done
  topo_destroy
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

rx_packets() { ip netns exec $NS_HB cat /sys/class/net/$IF_HB/statistics/rx_packets; }
ns_of() { topo_gateway_ns "$1"; }

# "<queue dropped> <user dropped> <id sequence>" of queue 0 in a gateway, "- - -" without one.
queue_stats() {  # <netns>
  ip netns exec "$1" awk '$1 == 0 { print $6, $7, $8; found = 1 } END { if (!found) print "- - -" }' \
    /proc/net/netfilter/nfnetlink_queue 2>/dev/null || echo "- - -"
}
# utime + stime of a process in clock ticks, "-" without one.
cpu_ticks() {  # <pid>
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] || { echo -; return; }
  sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}
retransmits() { ip netns exec $NS_HA awk '/^Tcp:/ { if (h) { for (i = 1; i <= NF; i++) if (n[i] == "RetransSegs") print $i } else { for (i = 1; i <= NF; i++) n[i] = $i; h = 1 } }' /proc/net/snmp; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo -; }
TICK=$(getconf CLK_TCK)

# run <mode> <test> <iperf3 client options...>: one bounded run; writes
# "Mbit/s pps retransmits gw1-us/pkt gw2-us/pkt gw1-qdrop gw1-udrop gw2-qdrop gw2-udrop" to RESULTS/<mode>_<test>.
run() {
  local mode=$1 test=$2 before after rate r0 r1 gw
  shift 2
  declare -A s0 t0
  for gw in gw1 gw2; do s0[$gw]=$(queue_stats "$(ns_of $gw)"); t0[$gw]=$(cpu_ticks "${GW_PID[$gw]:-}"); done
  ip netns exec $NS_HB iperf3 -s -1 -p 5201 >/dev/null 2>&1 &
  SERVER=$!
  sleep 0.5
  before=$(rx_packets)
  r0=$(retransmits)
  rate=$(ip netns exec $NS_HA timeout $((SECONDS_PER_RUN + 15)) iperf3 -c $HB_IP -p 5201 -t "$SECONDS_PER_RUN" -f m "$@" 2>/dev/null |
    awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i == "Mbits/sec") r = $(i - 1) } END { print (r == "" ? "0" : r) }')
  after=$(rx_packets)
  r1=$(retransmits)
  wait "$SERVER" 2>/dev/null
  SERVER=
  local line="$rate $(( (after - before) / SECONDS_PER_RUN )) $((r1 - r0))" cpu="" drops="" q0 u0 i0 q1 u1 i1 t1
  for gw in gw1 gw2; do
    read -r q0 u0 i0 <<<"${s0[$gw]}"
    read -r q1 u1 i1 <<<"$(queue_stats "$(ns_of $gw)")"
    t1=$(cpu_ticks "${GW_PID[$gw]:-}")
    if [ "$q0" = - ] || [ "$q1" = - ]; then
      cpu="$cpu -" drops="$drops - -"
    else
      drops="$drops $((q1 - q0)) $((u1 - u0))"
      # Packets the process was handed: ids given out, less those the socket refused.
      local handed=$(( (i1 - i0) - (u1 - u0) ))
      if [ "${t0[$gw]}" = - ] || [ "$t1" = - ] || [ $handed -le 0 ]; then cpu="$cpu -"
      else cpu="$cpu $(awk -v t=$((t1 - t0[$gw])) -v k="$TICK" -v p=$handed 'BEGIN { printf "%.2f", t / k * 1e6 / p }')"; fi
    fi
  done
  echo "$line$cpu$drops" >"$RESULTS/${mode}_$test"
  if [ -n "${DEBUG_QUEUE:-}" ]; then for gw in gw1 gw2; do echo "$mode $test $gw: $(ip netns exec "$(ns_of $gw)" cat /proc/net/netfilter/nfnetlink_queue)"; done >&2; fi
}

measure() {  # <mode>
  local t
  for t in $TESTS; do
    case $t in
      tcp) run "$1" tcp ;;
      udp1400) run "$1" udp1400 -u -b 0 -l 1372 ;;
      udp64) run "$1" udp64 -u -b 0 -l 64 ;;
    esac
  done
}

topo_create || exit 1
for gw in gw1 gw2; do
  topo_settings $gw 0
  [ -n "$QUEUE_RECEIVE_BUFFER" ] &&
    sed -i "/^\[TOLV\]/a QueueReceiveBuffer = $QUEUE_RECEIVE_BUFFER" "$TOPO_DIR/$gw/etc/tolv/client.ini"
  topo_template $gw
  topo_policy $gw aes sha1 0
done

case " $MODES " in *" plain "*)
  echo "plain kernel forwarding ..."
  measure plain ;;
esac

case " $MODES " in *" baseline "*)
  echo "do-nothing queue program in both gateways ..."
  for gw in gw1 gw2; do
    ip netns exec "$(ns_of $gw)" iptables $RULE || exit 1
    ip netns exec "$(ns_of $gw)" "$BASELINE" >"$TOPO_DIR/$gw/baseline.out" 2>&1 &
    GW_PID[$gw]=$!
  done
  sleep 0.5
  measure baseline
  for gw in gw1 gw2; do
    kill -INT "${GW_PID[$gw]}" 2>/dev/null
    wait "${GW_PID[$gw]}" 2>/dev/null
    GW_PID[$gw]=
    ip netns exec "$(ns_of $gw)" iptables ${RULE/-A/-D}
  done ;;
esac

case " $MODES " in *" vexad "*)
  topo_start gw1 "$VEXAD" && topo_start gw2 "$VEXAD" || { echo "daemons did not start" >&2; exit 1; }
  for gw in gw1 gw2; do GW_PID[$gw]=${TOPO_PID[$gw]}; done
  STARTED=$(date +%s)
  ( sleep 5; for gw in gw1 gw2; do echo "$gw $(rss_kb "${GW_PID[$gw]}")"; done >"$RESULTS/rss5" ) &
  SAMPLER=$!
  echo "through the vexad tunnel (aes + sha1, 2 workers each) ..."
  measure vexad
  wait "$SAMPLER"
  RUN_SECONDS=$(( $(date +%s) - STARTED ))
  for gw in gw1 gw2; do echo "$gw $(rss_kb "${GW_PID[$gw]}")"; done >"$RESULTS/rss_end" ;;
esac

field() { [ -f "$RESULTS/$1" ] && awk -v i="$2" '{ print $i }' "$RESULTS/$1" || echo -; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }

printf '\n%-14s %-9s %9s %9s %7s %7s %9s %9s %8s %15s %15s\n' test mode Mbit/s pps "x Mbit" "x pps" "gw1 us/p" "gw2 us/p" retrans "gw1 qdrop/udrop" "gw2 qdrop/udrop"
for t in $TESTS; do
  case $t in tcp) label="TCP 1 stream";; udp1400) label="UDP 1400 B";; udp64) label="UDP 64 B";; esac
  for mode in $MODES; do
    f=${mode}_$t
    [ -f "$RESULTS/$f" ] || continue
    rm=-; rp=-
    if [ "$mode" = vexad ]; then
      rm=$(ratio "$(field $f 1)" "$(field baseline_$t 1)")
      rp=$(ratio "$(field $f 2)" "$(field baseline_$t 2)")
    fi
    printf '%-14s %-9s %9s %9s %7s %7s %9s %9s %8s %15s %15s\n' "$label" "$mode" "$(field $f 1)" "$(field $f 2)" \
      "$rm" "$rp" "$(field $f 4)" "$(field $f 5)" "$(field $f 3)" "$(field $f 6)/$(field $f 7)" "$(field $f 8)/$(field $f 9)"
  done
done
echo "(x Mbit, x pps: vexad / baseline; us/p: gateway CPU microseconds per packet the queue handed to it)"

if [ -f "$RESULTS/rss5" ]; then
  for gw in gw1 gw2; do
    a=$(awk -v g=$gw '$1 == g { print $2 }' "$RESULTS/rss5")
    b=$(awk -v g=$gw '$1 == g { print $2 }' "$RESULTS/rss_end")
    echo "vexad $gw resident size: $a kB after 5 s, $b kB after ${RUN_SECONDS} s (x$(ratio "$b" "$a"))"
  done
  for gw in gw1 gw2; do
    log=$(topo_log $gw tolv.log)
    echo "$gw: $(grep -o 'Packet queue receive buffer:.*' "$log" | tail -1);" \
      "overflow warnings in the common log: $(grep -c 'Kernel packet queue overflowed' "$log")"
  done
  for gw in gw1 gw2; do topo_stop $gw; GW_PID[$gw]=; done
fi

if [ -x "$CRYPTO_BENCH" ]; then
  # Real time per call in ns, our library's figure (first column group).
  "$CRYPTO_BENCH" --benchmark_filter='^(AES128_CBC_Encrypt|HMAC_SHA1)/(64|1400)$' --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 && $1 ~ /^"/ { gsub(/"/, "", $1); split($1, n, "/"); t[n[2]] += $3 }
      END { for (s in t) printf "crypto cost of a %s-byte packet (AES-128-CBC + HMAC-SHA1): %.2f us\n", s, t[s] / 1000 }'
fi
