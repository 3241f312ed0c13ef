#!/bin/sh
# Makes the development code-signing PKI into OUTDIR:
#   root.pem                  the development trust anchor
#   intermediate.pem          an intermediate CA under it
#   leaf.pem / leaf.key       a signing leaf under the intermediate, subject OU = TEAM
#   other-team.pem / .key     a leaf under the same intermediate, subject OU = OTHERTEAM
#   untrusted-root.pem        a second root that is not the anchor
#   untrusted-intermediate.pem, untrusted-leaf.pem / .key   its chain, subject OU = TEAM
# Usage: make-test-pki.sh OPENSSL OUTDIR TEAM
set -eu
OPENSSL=$1
OUT=$2
TEAM=$3
TMP="$OUT.tmp.$$"
rm -rf "$TMP"
mkdir -p "$TMP"
cd "$TMP"

cat > ext.cnf <<'CNF'
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CNF

key() { "$OPENSSL" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

root() {  # name subject
  key "$1.key"
  "$OPENSSL" req -new -x509 -key "$1.key" -out "$1.pem" -days 7300 -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash"
}

issue() {  # name subject issuer extension
  key "$1.key"
  "$OPENSSL" req -new -key "$1.key" -out "$1.csr" -subj "$2"
  "$OPENSSL" x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 7300 \
    -extfile ext.cnf -extensions "$4" -out "$1.pem" 2>/dev/null
}

root root "/O=Tolvarin Development/CN=Tolvarin Development Root CA"
issue intermediate "/O=Tolvarin Development/CN=Tolvarin Development Signing CA" root ca_ext
issue leaf "/O=Tolvarin Development/OU=$TEAM/CN=Tolvarin Development Signing" intermediate leaf_ext
issue other-team "/O=Other Maker/OU=OTHERTEAM/CN=Other Maker Signing" intermediate leaf_ext
root untrusted-root "/O=Tolvarin Development/CN=Untrusted Root CA"
issue untrusted-intermediate "/O=Tolvarin Development/CN=Untrusted Signing CA" untrusted-root ca_ext
issue untrusted-leaf "/O=Tolvarin Development/OU=$TEAM/CN=Untrusted Signing" untrusted-intermediate leaf_ext

rm -f ./*.csr ./*.srl ext.cnf
chmod 600 ./*.key
mkdir -p "$OUT"
for f in *; do mv -f "$f" "$OUT/$f"; done
cd /
rmdir "$TMP"
