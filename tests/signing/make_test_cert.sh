#!/usr/bin/env bash
# A throw-away certificate authority and code-signing certificates it
# issued, made with openssl for one test run:
#   make_test_cert.sh <folder>
# writes into <folder>: ca.pem (the authority, to verify against), pass (the
# password of every .p12 file, mode 600) and, each holding a certificate, its
# key and, unless said otherwise, the authority:
#   signer.p12    a valid code-signing certificate (osslsigncode, ./run dist)
#   expired.p12   the same kind of certificate, expired before today
#   no_code_signing.p12  valid, but for server authentication, not code signing
#   no_chain.p12  signer.p12's certificate without the authority: a signature
#                 made with it carries no way to the root
# Every certificate's common name is "Korvantis Test Signer".
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 7 -sha256 \
  -subj "/CN=Korvantis Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
printf '%s' "test-$RANDOM$RANDOM" >pass
ext() { # extended key usage
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=$1" >"$2"
}
ext codeSigning code.ext
ext serverAuth server.ext
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Korvantis Test Signer" 2>/dev/null
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 7 -sha256 \
  -extfile code.ext -out signer.pem 2>/dev/null
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 7 -sha256 \
  -extfile server.ext -out no_code_signing.pem 2>/dev/null
# openssl x509 cannot date a certificate in the past; openssl ca can.
mkdir -p ca.db
: >ca.db/index.txt
echo 04 >ca.db/serial
cat >ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca.db/index.txt
new_certs_dir = ca.db
serial = ca.db/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
CNF
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in signer.csr -out expired.pem -notext \
  -startdate "$(date -u -d '-10 days' +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d '-3 days' +%Y%m%d%H%M%SZ)" \
  -extfile code.ext 2>/dev/null
p12() { # certificate, output, then extra options
  local cert=$1 out=$2
  shift 2
  openssl pkcs12 -export -inkey signer.key -in "$cert" "$@" -out "$out" -passout file:pass
}
p12 signer.pem signer.p12 -certfile ca.pem
p12 expired.pem expired.p12 -certfile ca.pem
p12 no_code_signing.pem no_code_signing.p12 -certfile ca.pem
p12 signer.pem no_chain.p12
rm -rf signer.csr signer.key ca.key ./*.ext ca.cnf ca.db expired.pem no_code_signing.pem
