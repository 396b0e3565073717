#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each one
# for SECONDS (default 60), one after the other, then prints a table: target,
# executions, executions per second, crashes, timeouts + out-of-memory, and
# libFuzzer's coverage count ("cov:") at the end of the run.
#
#   scripts/fuzz.sh [SECONDS]       fuzz every target
#   scripts/fuzz.sh --regress       run every target once over its seed corpus
#   scripts/fuzz.sh --seeds         rewrite the seed corpora in tests/fuzz/corpus
#
# Environment: VEXA_FUZZ_BUILD_DIR (default build-fuzz), VEXA_FUZZ_TARGETS
# (a subset, space-separated), VEXA_FUZZ_RUNS (stop a target once it has run
# this many inputs, even before SECONDS; a campaign of 10 million executions
# or an hour each is VEXA_FUZZ_RUNS=10000000 scripts/fuzz.sh 3600).
#
# Each target grows its own working corpus in BUILD/fuzz-corpus/TARGET (seeded
# from tests/fuzz/corpus/TARGET, kept between runs). Inputs that crash, hang
# or exhaust memory are kept in BUILD/fuzz-artifacts/TARGET/; the run goes on
# after them. Exit status: 0 when no target crashed, 1 otherwise, 2 on a
# build or usage error.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VEXA_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
SEEDS=$ROOT/tests/fuzz/corpus
ALL_TARGETS="fuzz_decap_raw fuzz_decap_sealed fuzz_lzo fuzz_packet fuzz_policy_lines fuzz_log_filter
  fuzz_settings fuzz_policy_store fuzz_policies_request"
TARGETS=${VEXA_FUZZ_TARGETS:-$ALL_TARGETS}

mode=fuzz
seconds=60
case "${1:-}" in
  "") ;;
  --regress) mode=regress ;;
  --seeds) mode=seeds ;;
  *[!0-9]* | 0)
    echo "usage: $0 [SECONDS | --regress | --seeds]" >&2
    exit 2
    ;;
  *) seconds=$1 ;;
esac

case "${VEXA_FUZZ_RUNS:-1}" in
  *[!0-9]* | 0)
    echo "fuzz.sh: VEXA_FUZZ_RUNS must be a positive number of executions" >&2
    exit 2
    ;;
esac

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ not found (Debian: apt-get install clang libclang-rt-14-dev llvm)" >&2
  exit 2
fi

# Largest input per target: room for jumbo frames where packets are parsed,
# for a few 944-byte records in the store; libFuzzer's default elsewhere.
max_len() {
  case $1 in
    fuzz_decap_raw | fuzz_decap_sealed | fuzz_packet | fuzz_lzo) echo 9100 ;;
    fuzz_policy_store) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

echo "== building the fuzz targets in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVEXA_FUZZ=ON >/dev/null || exit 2
cmake --build "$BUILD" -j"$(nproc)" --target vexa_fuzzers vexa_fuzz_corpus >/dev/null || {
  echo "fuzz.sh: build failed (run: cmake --build $BUILD --target vexa_fuzzers)" >&2
  exit 2
}
BIN=$BUILD/tests/fuzz

# Scratch files of the targets (the policy store) go to a directory of our own.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexa-fuzz.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
export TMPDIR=$WORK
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "$mode" = seeds ]; then
  "$BIN/vexa_fuzz_corpus" "$SEEDS"
  echo "fuzz.sh: seed corpora written to $SEEDS"
  exit 0
fi

if [ "$mode" = regress ]; then
  failed=""
  for t in $TARGETS; do
    # Every seed once, no mutation: a crash fixed once stays fixed.
    if "$BIN/$t" -runs=0 -timeout=30 "$SEEDS/$t" >"$WORK/$t.log" 2>&1; then
      printf '%-24s ok (%s inputs)\n' "$t" "$(find "$SEEDS/$t" -type f | wc -l)"
    else
      printf '%-24s FAILED\n' "$t"
      tail -40 "$WORK/$t.log"
      failed="$failed $t"
    fi
  done
  [ -z "$failed" ] || { echo "fuzz.sh: corpus regression failed:$failed"; exit 1; }
  exit 0
fi

results=$WORK/results
: >"$results"
for t in $TARGETS; do
  corpus=$BUILD/fuzz-corpus/$t
  artifacts=$BUILD/fuzz-artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  cp -n "$SEEDS/$t"/* "$corpus"/ 2>/dev/null || true
  stamp=$WORK/$t.start
  touch "$stamp"
  echo "== $t: ${seconds}s"
  # One child process at a time; crashes, hangs and OOMs are recorded and the
  # run carries on with the next child.
  "$BIN/$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=20 -rss_limit_mb=2048 \
    -max_len="$(max_len "$t")" -max_total_time="$seconds" ${VEXA_FUZZ_RUNS:+-runs=$VEXA_FUZZ_RUNS} \
    -artifact_prefix="$artifacts/" \
    "$corpus" >"$WORK/$t.log" 2>&1 || true
  # Status lines read "#EXECS: cov: N ft: N corp: N exec/s N oom/timeout/crash: O/T/C time: Ss ...".
  status=$(grep -E '^#[0-9]+: cov: ' "$WORK/$t.log" | tail -1)
  execs=$(printf '%s\n' "$status" | sed -n 's/^#\([0-9]*\):.*/\1/p')
  cov=$(printf '%s\n' "$status" | sed -n 's/.* cov: \([0-9]*\) .*/\1/p')
  elapsed=$(printf '%s\n' "$status" | sed -n 's/.* time: \([0-9]*\)s.*/\1/p')
  crashes=$(find "$artifacts" -type f -name 'crash-*' -newer "$stamp" | wc -l)
  others=$(find "$artifacts" -type f \( -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) -newer "$stamp" | wc -l)
  if [ -z "$execs" ]; then
    # No status line: the target failed before fuzzing (start-up crash).
    tail -30 "$WORK/$t.log"
    execs=0 cov=0 elapsed=1 crashes=$((crashes > 0 ? crashes : 1))
  fi
  rate=$((execs / (elapsed > 0 ? elapsed : 1)))
  echo "$t $execs $rate $crashes $others $cov" >>"$results"
  find "$artifacts" -type f -newer "$stamp"
done

echo
printf '%-24s %12s %8s %8s %10s %6s\n' target executions exec/s crashes hang/oom cov
total_crashes=0
while read -r t execs rate crashes others cov; do
  printf '%-24s %12s %8s %8s %10s %6s\n' "$t" "$execs" "$rate" "$crashes" "$others" "$cov"
  total_crashes=$((total_crashes + crashes))
done <"$results"
echo
if [ "$total_crashes" -eq 0 ]; then
  echo "fuzz.sh: no crashes (${seconds}s per target${VEXA_FUZZ_RUNS:+ or $VEXA_FUZZ_RUNS executions})"
else
  echo "fuzz.sh: $total_crashes crashing input(s) in $BUILD/fuzz-artifacts"
  exit 1
fi
