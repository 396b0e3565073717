#!/bin/sh
# Creates a throwaway certificate authority and a server and a client
# certificate signed by it, for tests and the demo. Not for production use.
# Usage: make_certs.sh <directory> [days]
# Writes ca.crt ca.key server.crt server.key client.crt client.key; the server
# certificate names localhost and 127.0.0.1.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 <directory> [days]" >&2
  exit 2
fi
DIR=$1
DAYS=${2:-30}
command -v openssl >/dev/null || { echo "$0: openssl not found" >&2; exit 1; }
mkdir -p "$DIR"
cd "$DIR"
umask 077

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$DAYS" -subj "/CN=vexa test CA" \
  -keyout ca.key -out ca.crt 2>/dev/null

sign() {  # sign <name> <subject> <extensions>
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days "$DAYS" -sha256 \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
sign server "/CN=localhost" "subjectAltName=DNS:localhost,IP:127.0.0.1
extendedKeyUsage=serverAuth"
sign client "/CN=vexa controller" "extendedKeyUsage=clientAuth"
rm -f ca.srl
chmod 644 ca.crt server.crt client.crt
echo "certificates written to $DIR"
