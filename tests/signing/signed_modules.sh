#!/usr/bin/env bash
# Signed fixture modules for korvhost check's signature report, made at test
# time with a throw-away authority (make_test_cert.sh):
#   signed_modules.sh <fixtures dir>
# writes <fixtures dir>/signed/:
#   ca.pem             the authority
#   draw.dll           draw/draw.dll, signed
#   plain.dll          plain/plain.dll, signed
#   team_changed.dll   team/team.dll, signed, then one byte of its code changed
#   plain_damaged.dll  plain/plain.dll, signed, then one byte of the signature's
#                      own signature value changed
#   expired.dll, no_code_signing.dll, no_chain.dll
#                      plain/plain.dll, signed with make_test_cert.sh's
#                      certificate of that name (no time stamp)
set -euo pipefail
FIX=$1
out="$FIX/signed"
rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bash "$(dirname "$0")/make_test_cert.sh" "$work/cert"
cp "$work/cert/ca.pem" "$out/ca.pem"
sign() { # in, out[, certificate]
  osslsigncode sign -pkcs12 "$work/cert/${3:-signer}.p12" -readpass "$work/cert/pass" -h sha256 -n "Korvantis test fixture" \
    -in "$1" -out "$2" >"$work/sign.log" 2>&1 || { cat "$work/sign.log"; exit 1; }
}
sign "$FIX/draw/draw.dll" "$out/draw.dll"
sign "$FIX/plain/plain.dll" "$out/plain.dll"
sign "$FIX/team/team.dll" "$work/team.dll"
sign "$FIX/plain/plain.dll" "$work/plain.dll"
for cert in expired no_code_signing no_chain; do
  sign "$FIX/plain/plain.dll" "$out/$cert.dll" "$cert"
done
# <file> <out> code|signature: flips one byte of the first section, or the
# last byte of the signature value (at the end of the certificate table).
flip() {
  python3 - "$@" <<'PY'
import struct, sys
src, dst, where = sys.argv[1:]
b = bytearray(open(src, "rb").read())
pe = struct.unpack_from("<I", b, 0x3C)[0]
optional = pe + 24
table = optional + struct.unpack_from("<H", b, pe + 20)[0]
if where == "code":
    at = struct.unpack_from("<I", b, table + 20)[0] + 16
else:
    dirs = optional + (96 if struct.unpack_from("<H", b, optional)[0] == 0x10B else 112)
    offset, size = struct.unpack_from("<II", b, dirs + 32)
    end = offset + size
    while b[end - 1] == 0:  # the table is padded to 8 bytes
        end -= 1
    at = end - 1
b[at] ^= 0x01
open(dst, "wb").write(b)
PY
}
flip "$work/team.dll" "$out/team_changed.dll" code
flip "$work/plain.dll" "$out/plain_damaged.dll" signature
for f in draw.dll plain.dll; do
  osslsigncode verify -CAfile "$out/ca.pem" -in "$out/$f" >/dev/null 2>&1 || { echo "$f does not verify"; exit 1; }
done
for f in team_changed.dll plain_damaged.dll; do
  osslsigncode verify -CAfile "$out/ca.pem" -in "$out/$f" >/dev/null 2>&1 && { echo "$f still verifies"; exit 1; }
done
echo "signed fixtures in $out"
