#!/usr/bin/env bash
# A throw-away certificate authority and a code-signing certificate it
# issued, made with openssl for one test run:
#   make_test_cert.sh <folder>
# writes into <folder>: ca.pem (the authority, to verify against), signer.p12
# (certificate, key and chain, for osslsigncode and ./run dist) and pass (its
# password, mode 600). The signer's common name is "Korvantis Test Signer".
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 7 -sha256 \
  -subj "/CN=Korvantis Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Korvantis Test Signer" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 7 -sha256 \
  -extfile signer.ext -out signer.pem 2>/dev/null
printf '%s' "test-$RANDOM$RANDOM" >pass
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 -passout file:pass
rm -f signer.csr signer.ext ca.key
