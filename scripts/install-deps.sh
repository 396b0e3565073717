#!/bin/sh
# Installs every Debian package the build, the tests, the benchmarks and the
# demo need. Idempotent; run as root.
set -eu
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root" >&2
  exit 1
fi
PKGS="build-essential cmake pkg-config git
  libspdlog-dev libfmt-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libboost-filesystem-dev libboost-system-dev
  libsimpleini-dev liblzo2-dev libnetfilter-queue-dev libnfnetlink-dev
  iptables iproute2 iputils-ping procps psmisc kmod
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev openssl
  tcpdump iperf3 netcat-openbsd
  libsystemd-dev dpkg-dev fakeroot groff-base groff man-db
  libmnl-dev libyaml-cpp-dev python3
  clang libclang-rt-14-dev llvm"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
fi
