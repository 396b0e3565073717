#!/bin/sh
# Builds the release tree (tests and benchmarks off) into build-package/ (or
# $BUILD_DIR) and makes the Debian package there. Progress goes to standard
# error; standard output is only the .deb's path.
# Extra arguments go to cmake.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-package}
JOBS=${JOBS:-$(nproc)}

cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target vexad vexactl >&2
(cd "$BUILD_DIR" && cpack -G DEB) >&2

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD_DIR/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb="$BUILD_DIR/vexad_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  echo "package.sh: cpack did not make $deb" >&2
  exit 1
fi
echo "$deb"
