#!/bin/sh
# Builds the Debian package from an already built tree (cpack into a temporary
# directory, nothing written into the tree's own package directory) and checks
# what it carries, what it depends on, and what its maintainer scripts do to a
# temporary root directory (DPKG_ROOT), never to this machine.
set -u
build=$1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! (cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out") >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$tmp/out/vexad_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
  ls -l "$tmp/out"
  echo "FAIL: no $deb"
  exit 1
fi
echo "built $(basename "$deb")"

# --- contents: path, and for the programs owner and mode
dpkg-deb -c "$deb" >"$tmp/contents"
has() { grep -q " \./$1\$" "$tmp/contents" || fail "package lacks /$1"; }
for path in usr/sbin/vexad usr/bin/vexactl lib/systemd/system/vexad.service \
  usr/share/doc/vexad/examples/client.ini usr/share/doc/vexad/examples/netfilter.template \
  usr/share/doc/vexad/examples/GSPAD.txt usr/share/doc/vexad/examples/HSPAD.txt; do
  has "$path"
done
for page in man8/vexad.8 man1/vexactl.1 man5/client.ini.5 man5/vexa_spad.5; do
  grep -Eq " \./usr/share/man/$page(\.gz)?\$" "$tmp/contents" || fail "package lacks manual page $page"
done
for program in usr/sbin/vexad usr/bin/vexactl; do
  grep -Eq '^-rwxr-xr-x root/root .* \./'"$program"'$' "$tmp/contents" ||
    fail "/$program is not an executable owned by root: $(grep " \./$program\$" "$tmp/contents")"
done
if grep -q ' \./etc/tolv' "$tmp/contents"; then
  fail "package ships files under /etc/tolv (they would replace an operator's configuration)"
fi

# --- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vexad ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
depends=$(field Depends)
echo "Depends: $depends"
# Names of the packages depended on, one per line, without versions.
echo "$depends" | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/[[:space:]]//g' >"$tmp/depends"
for name in iptables iproute2 bash; do
  grep -qx "$name" "$tmp/depends" || fail "Depends lacks $name"
done
for prefix in 'libgrpc++' libprotobuf libnetfilter-queue liblzo2; do
  grep -q "^$prefix" "$tmp/depends" || fail "Depends names no $prefix library (computed from the binaries)"
done

# --- the unit starts the binary the package installs
execstart=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./lib/systemd/system/vexad.service |
  sed -n 's/^ExecStart=\([^ ]*\).*/\1/p')
grep -q " \.$execstart\$" "$tmp/contents" || fail "unit's ExecStart $execstart is not in the package"

# --- cmake --install under another prefix stays below it (DESTDIR keeps a
# stray absolute path inside the temporary directory too)
if DESTDIR="$tmp/dest" cmake --install "$build" --prefix /opt/vexa >"$tmp/install.log" 2>&1; then
  stray=$(cd "$tmp/dest" && find . -type f ! -path './opt/vexa/*')
  [ -z "$stray" ] || fail "cmake --install --prefix /opt/vexa wrote outside the prefix: $stray"
  grep -qx 'ExecStart=/opt/vexa/sbin/vexad -r' "$tmp/dest/opt/vexa/lib/systemd/system/vexad.service" ||
    fail "the unit installed under /opt/vexa does not start /opt/vexa/sbin/vexad"
  grep -qx 'ExecStartPre=/opt/vexa/sbin/vexad --check' "$tmp/dest/opt/vexa/lib/systemd/system/vexad.service" ||
    fail "the unit installed under /opt/vexa does not check with /opt/vexa/sbin/vexad"
else
  cat "$tmp/install.log"
  fail "cmake --install --prefix /opt/vexa"
fi

# --- maintainer scripts on a temporary root
dpkg-deb -e "$deb" "$tmp/control"
for script in postinst prerm postrm; do
  [ -x "$tmp/control/$script" ] || fail "no executable $script"
done
mode() { stat -c %a "$1" 2>/dev/null || echo missing; }
check_mode() {
  [ "$(mode "$2")" = "$1" ] || fail "${2#"$root"} has mode $(mode "$2"), expected $1"
}

# A fresh system: nothing of vexad's yet. A tight umask must not leak into the modes.
root="$tmp/root"
dpkg-deb -x "$deb" "$root"
if ! (umask 077 && DPKG_ROOT="$root" "$tmp/control/postinst" configure ""); then
  fail "postinst configure failed on a fresh root"
fi
check_mode 755 "$root/etc/tolv"
check_mode 700 "$root/etc/tolv/cert"
check_mode 750 "$root/var/log/tolv"
check_mode 644 "$root/etc/tolv/client.ini"
check_mode 644 "$root/etc/tolv/netfilter.template"
check_mode 600 "$root/etc/tolv/HSPAD.txt"
cmp -s "$root/etc/tolv/client.ini" "$root/usr/share/doc/vexad/examples/client.ini" ||
  fail "client.ini is not the sample"
[ ! -e "$root/etc/tolv/GSPAD.txt" ] || fail "the sample general policy file (public keys) was installed"

# An upgrade over an operator's configuration: nothing is replaced, and a
# sample the operator deleted (no template: divert nothing) stays deleted.
echo "; operator's settings" >"$root/etc/tolv/client.ini"
rm "$root/etc/tolv/netfilter.template"
if ! DPKG_ROOT="$root" "$tmp/control/postinst" configure 0.9.0; then
  fail "postinst configure failed on an upgrade"
fi
[ "$(cat "$root/etc/tolv/client.ini")" = "; operator's settings" ] || fail "postinst overwrote an existing client.ini"
[ ! -e "$root/etc/tolv/netfilter.template" ] || fail "an upgrade brought back a deleted netfilter.template"

# A host that had /etc/tolv before the package: its files and modes stay.
root="$tmp/existing"
dpkg-deb -x "$deb" "$root"
mkdir -p "$root/etc/tolv/cert"
chmod 750 "$root/etc/tolv"
echo "vexa_spad 0 in 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 0.0.0.0 reject 0 0 0" >"$root/etc/tolv/HSPAD.txt"
chmod 640 "$root/etc/tolv/HSPAD.txt"
DPKG_ROOT="$root" "$tmp/control/postinst" configure "" || fail "postinst configure failed over an existing /etc/tolv"
check_mode 750 "$root/etc/tolv"
check_mode 640 "$root/etc/tolv/HSPAD.txt"
grep -q reject "$root/etc/tolv/HSPAD.txt" || fail "postinst overwrote an existing HSPAD.txt"

# Removal and purge leave the configuration (keys, policies) and drop the enablement link.
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s /lib/systemd/system/vexad.service "$root/etc/systemd/system/multi-user.target.wants/vexad.service"
DPKG_ROOT="$root" "$tmp/control/prerm" remove || fail "prerm remove failed"
DPKG_ROOT="$root" "$tmp/control/postrm" remove || fail "postrm remove failed"
DPKG_ROOT="$root" "$tmp/control/postrm" purge || fail "postrm purge failed"
[ ! -L "$root/etc/systemd/system/multi-user.target.wants/vexad.service" ] || fail "purge left the enablement link"
[ -f "$root/etc/tolv/HSPAD.txt" ] || fail "purge removed the operator's policy file"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
