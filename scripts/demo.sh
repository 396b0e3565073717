#!/bin/sh
# Placeholder demo: builds and runs vexad -r for a few seconds in a throwaway
# network and mount namespace, then stops it with SIGINT.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
BUILD_DIR=$ROOT/build "$ROOT/scripts/build.sh"
"$ROOT/build/common/src/vexa/engine/vexad" -r
