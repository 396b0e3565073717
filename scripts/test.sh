#!/bin/sh
# Installs dependencies, builds, and runs every test (unit and end-to-end),
# then the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer.
# Run as root: the end-to-end tests build network namespaces.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"

echo "== build"
BUILD_DIR=$ROOT/build "$ROOT/scripts/build.sh"
echo "== tests"
(cd "$ROOT/build" && ctest --output-on-failure --timeout 600 -j2 -LE e2e)
(cd "$ROOT/build" && ctest --output-on-failure --timeout 900 -L e2e)

if [ "${VEXA_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== sanitizers (ASan+UBSan), unit tests"
  BUILD_DIR=$ROOT/build-asan BUILD_TYPE=Debug "$ROOT/scripts/build.sh" -DVEXA_SANITIZE=ON -DVEXA_BUILD_BENCH=OFF
  (cd "$ROOT/build-asan" && ctest --output-on-failure --timeout 900 -j2 -LE "e2e|nosan")
fi
