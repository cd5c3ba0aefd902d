#!/usr/bin/env bash
# Makes the certificates of the HTTPS tests into OUT (a folder of the build
# tree), once: a test CA (trusted once the tests add it to their Wine
# prefix's Root store) and the leaves the server fixture can present.
#
#   make_test_certs.sh OUT
#
#   OUT/ca.crt, ca.der      the test CA (DER for the Root store helper)
#   OUT/trusted.crt/.key    DNS:localhost, signed by the test CA
#   OUT/untrusted.crt/.key  DNS:localhost, signed by a CA nobody trusts
#   OUT/otherhost.crt/.key  DNS:other.invalid, signed by the test CA
#   OUT/expired.crt/.key    DNS:localhost, signed by the test CA, expired
#   OUT/ready               written last: everything above is there
#
# A Windows test program cannot wait for a Unix process, so it waits for
# OUT/ready, or for OUT.failed (openssl's output) when something went wrong.
# The certificates are made in a scratch folder and moved into place whole,
# so a test never sees half a set, and a second caller at once loses the
# race harmlessly.
set -euo pipefail
out=${1:?usage: make_test_certs.sh OUT}
[ -f "$out/ready" ] && exit 0

openssl=/usr/bin/openssl
work="$out.tmp.$$"
log="$out.log.$$"
rm -rf "$work" "$out.failed"
mkdir -p "$work"
# On any failure openssl's output becomes OUT.failed, for the test to show.
finish() {
  local status=$?
  [ "$status" -eq 0 ] && return
  cd /
  mv -f "$log" "$out.failed" 2>/dev/null || : >"$out.failed"
  echo "make_test_certs.sh: failed with status $status" >>"$out.failed"
  rm -rf "$work"
}
trap finish EXIT
exec 3>"$log"

cd "$work"
# An RSA key: the one kind every TLS stack in the tests takes.
key() { "$openssl" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>&3; }

ca() { # NAME SUBJECT
  key "$1"
  "$openssl" req -new -x509 -key "$1.key" -out "$1.crt" -days 3650 -sha256 -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>&3
  mkdir -p "$1.db"
  : >"$1.db/index.txt"
  echo 1000 >"$1.db/serial"
  cat >"$1.cnf" <<CNF
[ca]
default_ca = this
[this]
dir = $work/$1.db
database = \$dir/index.txt
new_certs_dir = \$dir
serial = \$dir/serial
certificate = $work/$1.crt
private_key = $work/$1.key
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
CNF
}

# NAME CA HOST DATES...: a server leaf for HOST; DATES are openssl ca's
# -days N, or -startdate/-enddate for a leaf whose time is over.
leaf() {
  local name=$1 issuer=$2 host=$3
  shift 3
  key "$name"
  "$openssl" req -new -key "$name.key" -out "$name.csr" -subj "/CN=$host" 2>&3
  cat >"$name.ext" <<EXT
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:$host
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
  "$openssl" ca -batch -notext -config "$issuer.cnf" -in "$name.csr" -out "$name.crt" \
    -extfile "$name.ext" -extensions leaf "$@" >&3 2>&3
}

ca ca "/CN=Xfer test CA"
ca stranger "/CN=Xfer untrusted test CA"
"$openssl" x509 -in ca.crt -outform DER -out ca.der 2>&3
leaf trusted ca localhost -days 3650
leaf untrusted stranger localhost -days 3650
leaf otherhost ca other.invalid -days 3650
leaf expired ca localhost -startdate 20200101000000Z -enddate 20200201000000Z

# Only what the tests use; stranger's key goes with the scratch folder.
mkdir keep
cp ca.crt ca.der trusted.crt trusted.key untrusted.crt untrusted.key otherhost.crt otherhost.key \
   expired.crt expired.key keep/
date -u +%FT%TZ >keep/ready
cd /
if mv -T "$work/keep" "$out" 2>/dev/null; then :; else [ -f "$out/ready" ]; fi
rm -rf "$work" "$log"
