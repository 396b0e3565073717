#!/bin/sh
# Installs dependencies, builds, and runs every test: the unit tests, the
# end-to-end tests in network namespaces, the fuzz targets over their seed
# corpora (when clang is installed), then the unit tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the address virtualisation
# and control service race tests under ThreadSanitizer. Run as root: the end-to-end
# tests build network namespaces. Every phase runs; the exit status is
# non-zero if any of them failed.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"

failed=""
run_phase() {
  name=$1
  shift
  echo "== $name"
  if ! "$@"; then
    failed="$failed $name"
  fi
}

BUILD_DIR=$ROOT/build "$ROOT/scripts/build.sh"
run_phase unit sh -c "cd '$ROOT/build' && ctest --output-on-failure --timeout 600 -j2 -LE e2e"
run_phase e2e sh -c "cd '$ROOT/build' && ctest --output-on-failure --timeout 900 -L e2e"

# Every fuzz target once over its seed corpus (clang and libFuzzer, a build of
# its own): an input that once crashed a parser keeps it fixed.
if command -v clang++ >/dev/null 2>&1; then
  run_phase fuzz-corpus "$ROOT/scripts/fuzz.sh" --regress
else
  echo "== fuzz corpus regression skipped: clang++ not installed"
fi

if [ "${VEXA_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== sanitizer build (ASan+UBSan)"
  BUILD_DIR=$ROOT/build-asan BUILD_TYPE=Debug "$ROOT/scripts/build.sh" \
    -DVEXA_SANITIZE=ON -DVEXA_BUILD_BENCH=OFF
  run_phase sanitizers sh -c "cd '$ROOT/build-asan' && ctest --output-on-failure --timeout 900 -j2 -LE 'e2e|nosan'"

  # Address virtualisation is read by every worker at once, and the control
  # service changes the engine while passes restart: those tests run under
  # ThreadSanitizer too.
  echo "== thread sanitizer build (address virtualisation, control service races)"
  cmake -S "$ROOT" -B "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DVEXA_TSAN=ON -DVEXA_BUILD_BENCH=OFF >/dev/null
  cmake --build "$ROOT/build-tsan" -j"$(nproc)" --target nav_test grpc_race_tests
  run_phase thread-sanitizer sh -c "cd '$ROOT/build-tsan' && ctest --output-on-failure --timeout 900 -L 'nav|race'"
fi

if [ -n "$failed" ]; then
  echo "test.sh: failed phases:$failed"
  exit 1
fi
echo "test.sh: all phases passed"
