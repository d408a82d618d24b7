#!/usr/bin/env bash
# The release archives (tools/dist/make_dist.sh), made twice from the built
# targets: byte for byte the same both times, the expected files in each
# archive under a folder of the archive's name, the loader and host tool of the
# right machine type in each architecture's archive, the version in the names
# equal to the DLL's FileVersion, the fixed time stamp in the binaries, and
# SHA256SUMS lines that verify, and each archive's own file list naming and
# verifying every other file in it. korvhost check, on an installation made
# from the win64 archive, compares the loader and itself with that list: a
# changed byte is a finding naming the file, signed or not. Then signed with a
# throw-away certificate: each binary verifies against its authority, fails
# with one byte changed, and differs from the unsigned one only by its
# signature.
#   dist_archives.sh <source root> <x86 dist dir> <x64 dist dir> <x64 build dir> <wine runner>
set -u
ROOT=$1 X86_DIST=$2 X64_DIST=$3 BUILD=$4 WINE_RUN=$5
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
# Unsigned, whatever the caller's environment says.
dist() { # output dir, then extra environment
  local out=$1; shift
  env -u KORV_SIGN_PKCS12 -u KORV_SIGN_PASSWORD -u KORV_SIGN_TIMESTAMP_URL "$@" \
    bash "$ROOT/tools/dist/make_dist.sh" "$ROOT" "$X86_DIST" "$X64_DIST" "$BUILD" "$out"
}
for run in a b; do
  dist "$work/$run" >"$work/$run.log" 2>&1 || { echo "FAIL: make_dist.sh (run $run):"; cat "$work/$run.log"; exit 1; }
done
VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
N="KorvantisLoader-$VERSION"
PE_STAMP="$(sed -n 's/^KORV_PE_TIMESTAMP:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"

got="$(cd "$work/a" && ls | sort)"
want="$(printf '%s\n' "$N-sdk.zip" "$N-symbols-win32.zip" "$N-symbols-win64.zip" "$N-win32.zip" "$N-win64.zip" SHA256SUMS | sort)"
[[ "$got" == "$want" ]] || { echo "FAIL: release files:"; echo "$got"; fail=1; }

# Reproducible: a second run gives the same bytes.
for f in $want; do
  cmp -s "$work/a/$f" "$work/b/$f" || { echo "FAIL: $f differs between two runs"; fail=1; }
done

(cd "$work/a" && sha256sum --quiet -c SHA256SUMS) || { echo "FAIL: SHA256SUMS does not verify"; fail=1; }
[[ "$(wc -l <"$work/a/SHA256SUMS")" -eq 5 ]] || { echo "FAIL: SHA256SUMS should name the five archives"; fail=1; }

names() { python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$1"; }
expect_list() { # archive, expected names (sorted) under the archive's own folder
  local got want
  got="$(names "$work/a/$1")"
  want="$(sed "s|^|${1%.zip}/|" <<<"$2")"
  [[ "$got" == "$want" ]] || { echo "FAIL: $1 holds:"; echo "$got"; echo "expected:"; echo "$2"; fail=1; }
}
bin_list=$'CHANGELOG.md\nKorvantisLoader.dll\nLICENSE\nREADME.md\ninstall/ProgramData/Korvantis/Lol/loladdr.ini\ninstall/Tools/Overlay/daz_config.ini\ninstall/Tools/Overlay/hzhpip.ini\ninstall/Tools/Tool.ini\nkorvhost.exe'
# The documentation pages the README links to travel with it.
bin_list="$(printf '%s\n' "$bin_list" $(cd "$ROOT" && find docs -type f) | LC_ALL=C sort)"
with_list() { printf '%s\n' "$1" "$2.sha256" | LC_ALL=C sort; } # names, archive folder
expect_list "$N-win32.zip" "$(with_list "$bin_list" "$N-win32")"
expect_list "$N-win64.zip" "$(with_list "$bin_list" "$N-win64")"
sym_list=$'KorvantisLoader.dll.debug\nkorvhost.exe.debug'
expect_list "$N-symbols-win32.zip" "$(with_list "$sym_list" "$N-symbols-win32")"
expect_list "$N-symbols-win64.zip" "$(with_list "$sym_list" "$N-symbols-win64")"
sdk="$(names "$work/a/$N-sdk.zip" | sed -n "s|^$N-sdk/||p")"
for f in "$N-sdk.sha256" include/korvantis/module_api.h LICENSE CHANGELOG.md README.md \
         lib/cmake/KorvantisModuleApi/KorvantisModuleApiConfig.cmake \
         lib/cmake/KorvantisModuleApi/KorvantisModuleApiConfigVersion.cmake \
         lib/cmake/KorvantisModuleApi/KorvantisModuleApiTargets.cmake \
         share/korvantis/template/CMakeLists.txt share/korvantis/template/draw_module.c \
         share/korvantis/cmake/toolchain-i686.cmake share/korvantis/cmake/toolchain-x86_64.cmake \
         share/korvantis/samples/draw_module.cpp share/korvantis/samples/team_module.cpp; do
  grep -qx "$f" <<<"$sdk" || { echo "FAIL: the SDK archive lacks $f"; fail=1; }
done

# Each archive's own list: every other file of it, each line verifying.
# <unpacked archive folder>
own_list() {
  local dir=$1 list listed present
  list="$(basename "$1").sha256"
  [[ -f "$dir/$list" ]] || { echo "FAIL: $(basename "$dir") has no $list"; return 1; }
  (cd "$dir" && sha256sum --quiet --strict -c "$list") || { echo "FAIL: $(basename "$dir")/$list does not verify"; return 1; }
  listed="$(sed 's/^[0-9a-f]\{64\}  //' "$dir/$list" | LC_ALL=C sort)"
  present="$(cd "$dir" && find . -type f ! -name "$list" | sed 's|^\./||' | LC_ALL=C sort)"
  [[ "$listed" == "$present" ]] || { echo "FAIL: $list names other files than $(basename "$dir") holds"; return 1; }
}
unz="$work/unzipped"
for a in "$N-win32" "$N-win64" "$N-symbols-win32" "$N-symbols-win64" "$N-sdk"; do
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$work/a/$a.zip" "$unz"
  own_list "$unz/$a" || fail=1
done

# Machine types, the version, and the debug links to the symbols archive.
for c in "win32 i686 pei-i386" "win64 x86_64 pei-x86-64"; do
  read -r plat arch format <<<"$c"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$work/a/$N-$plat.zip" "$unz"
  [[ -d "$unz/$N-$plat" ]] || { echo "FAIL: $N-$plat.zip does not unpack into $N-$plat/"; fail=1; }
  for f in KorvantisLoader.dll korvhost.exe; do
    "$arch-w64-mingw32-objdump" -f "$unz/$N-$plat/$f" | grep -q "file format $format" ||
      { echo "FAIL: $f in $N-$plat.zip is not $format"; fail=1; }
    # The build's fixed stamp in the PE header, not the time of the link or
    # of objcopy, or a rebuild of the same sources gives other bytes.
    stamp="$(python3 -c 'import struct, sys; b = open(sys.argv[1], "rb").read(); print(struct.unpack_from("<I", b, struct.unpack_from("<I", b, 0x3c)[0] + 8)[0])' "$unz/$N-$plat/$f")"
    [[ "$stamp" == "$PE_STAMP" ]] || { echo "FAIL: $f in $N-$plat.zip is stamped $stamp, not $PE_STAMP"; fail=1; }
    "$arch-w64-mingw32-objdump" -h "$unz/$N-$plat/$f" | grep -q '\.debug_' &&
      { echo "FAIL: $f in $N-$plat.zip carries its debug information"; fail=1; }
  done
  v="$("$arch-w64-mingw32-strings" -el "$unz/$N-$plat/KorvantisLoader.dll" | grep -A1 -x FileVersion | tail -1)"
  [[ "$v" == "$VERSION" ]] || { echo "FAIL: $N-$plat.zip holds a DLL of FileVersion $v"; fail=1; }
done

# The host tool names the same version, where it can say it (korvhost --version).
out="$("$WINE_RUN" "$unz/$N-win64/korvhost.exe" --version 2>/dev/null | tr -d '\r')"
if [[ "$out" =~ [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+ ]]; then
  [[ "$out" == *"$VERSION"* ]] || { echo "FAIL: korvhost --version says $out, the archives $VERSION"; fail=1; }
else
  echo "note: korvhost has no --version; its version is not compared"
fi
# Signed with a throw-away authority's code-signing certificate.
cert="$work/cert"
bash "$ROOT/tests/signing/make_test_cert.sh" "$cert" || { echo "FAIL: making the test certificate"; exit 1; }
pass="$(cat "$cert/pass")"
if ! dist "$work/s" KORV_SIGN_PKCS12="$cert/signer.p12" KORV_SIGN_PASSWORD="$pass" >"$work/s.log" 2>&1; then
  echo "FAIL: make_dist.sh with a certificate:"; cat "$work/s.log"; exit 1
fi
grep -qF -- "$pass" "$work/s.log" && { echo "FAIL: make_dist.sh printed the password"; fail=1; }
grep -q "Signed KorvantisLoader.dll and korvhost.exe (win32, win64)" "$work/s.log" ||
  { echo "FAIL: make_dist.sh does not say what it signed:"; cat "$work/s.log"; fail=1; }
(cd "$work/s" && sha256sum --quiet -c SHA256SUMS) || { echo "FAIL: SHA256SUMS of the signed release does not verify"; fail=1; }
# Signing touches the two binaries of each machine, and nothing else.
for f in "$N-sdk.zip" "$N-symbols-win32.zip" "$N-symbols-win64.zip"; do
  cmp -s "$work/a/$f" "$work/s/$f" || { echo "FAIL: $f differs when signed"; fail=1; }
done
signed="$work/signed"
for plat in win32 win64; do
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$work/s/$N-$plat.zip" "$signed"
  [[ "$(names "$work/s/$N-$plat.zip")" == "$(names "$work/a/$N-$plat.zip")" ]] ||
    { echo "FAIL: the signed $N-$plat.zip holds other files"; fail=1; }
  own_list "$signed/$N-$plat" || fail=1
  (cd "$unz/$N-$plat" && find . -type f ! -name KorvantisLoader.dll ! -name korvhost.exe ! -name "$N-$plat.sha256") |
    while read -r f; do
      cmp -s "$unz/$N-$plat/$f" "$signed/$N-$plat/$f" || { echo "FAIL: $plat/$f differs when signed"; exit 1; }
  done || fail=1
  for f in KorvantisLoader.dll korvhost.exe; do
    s="$signed/$N-$plat/$f"
    osslsigncode verify -CAfile "$cert/ca.pem" -in "$s" >"$work/verify.log" 2>&1 ||
      { echo "FAIL: osslsigncode verify of the signed $plat/$f:"; cat "$work/verify.log"; fail=1; }
    grep -q "Korvantis Test Signer" "$work/verify.log" || { echo "FAIL: $plat/$f is not signed by the test signer"; fail=1; }
    python3 "$ROOT/tests/signing/signed_copy.py" "$unz/$N-$plat/$f" "$s" || fail=1
    [[ $f != KorvantisLoader.dll ]] ||
      [[ "$(strings -el "$s" | grep -A1 -x FileVersion | tail -1)" == "$VERSION" ]] ||
      { echo "FAIL: the signed $plat/$f does not read back FileVersion $VERSION"; fail=1; }
    # One byte changed in the first section's code after signing.
    python3 - "$s" "$work/changed.bin" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", b, 0x3C)[0]
table = pe + 24 + struct.unpack_from("<H", b, pe + 20)[0]
b[struct.unpack_from("<I", b, table + 20)[0] + 16] ^= 0x01
open(sys.argv[2], "wb").write(b)
PY
    osslsigncode verify -CAfile "$cert/ca.pem" -in "$work/changed.bin" >"$work/verify.log" 2>&1 &&
      { echo "FAIL: osslsigncode accepts the signed $plat/$f with one byte changed"; fail=1; }
    grep -qi "mismatch" "$work/verify.log" ||
      { echo "FAIL: the changed $plat/$f fails for another reason than its digest:"; cat "$work/verify.log"; fail=1; }
  done
  # Unsigned, the same files fail the check.
  osslsigncode verify -CAfile "$cert/ca.pem" -in "$unz/$N-$plat/KorvantisLoader.dll" >/dev/null 2>&1 &&
    { echo "FAIL: osslsigncode accepts the unsigned $plat/KorvantisLoader.dll"; fail=1; }
done

# korvhost check on an installation laid out as the README says (install/Tools,
# the loader, korvhost and the archive's list in its loader folder, the
# build's sample modules as the user's, and no other finding): each of
# the two binaries matches its list, or one changed byte (in the DOS stub, so
# that the changed korvhost still runs) is a finding naming the file and both
# hashes. Without the list nothing is compared, and nothing is found.
# <release: a|s> <file changed, or -> <list kept: yes|no>
check_release() {
  local rel=$1 changed=$2 keep=$3 from inst out f want got
  from="$work/$rel-unz/$N-win64"
  [[ -d "$from" ]] || python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$work/$rel/$N-win64.zip" "$work/$rel-unz"
  inst="$work/inst"
  rm -rf "$inst" && mkdir -p "$inst" && cp -R "$from/install/Tools" "$inst/Tools"
  cp "$from/KorvantisLoader.dll" "$from/korvhost.exe" "$inst/Tools/Overlay/"
  [[ $keep == yes ]] && cp "$from/$N-win64.sha256" "$inst/Tools/Overlay/"
  cp "$samples"/*.dll "$inst/Tools/"
  (cd "$samples/Overlay" && find . -name '*.dll' ! -name KorvantisLoader.dll) | while read -r f; do
    mkdir -p "$inst/Tools/Overlay/$(dirname "$f")" && cp "$samples/Overlay/$f" "$inst/Tools/Overlay/$f"
  done
  [[ $changed == - ]] || python3 - "$inst/Tools/Overlay/$changed" <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
b[0x50] ^= 0x01
open(sys.argv[1], "wb").write(b)
PY
  out="$(cd "$inst/Tools/Overlay" && "$WINE_RUN" "$inst/Tools/Overlay/korvhost.exe" check . --exe samplegame.exe \
    --modules d3d9.dll --title "Korvantis Sample Game" 2>&1; echo "exit code $?")"
  out="$(tr -d '\r' <<<"$out")"
  local what="check ($rel, changed: $changed, list: $keep)" rc=0
  [[ $changed == - ]] || rc=1
  [[ "$(tail -n 1 <<<"$out")" == "exit code $rc" ]] || { echo "FAIL: $what does not exit $rc:"; echo "$out"; fail=1; }
  for f in KorvantisLoader.dll korvhost.exe; do
    if [[ $keep == no ]]; then
      grep -q "^  $f release hash: not compared: no $N-win64.sha256 in " <<<"$out" ||
        { echo "FAIL: $what does not say $f was not compared:"; echo "$out"; fail=1; }
    elif [[ $f == "$changed" ]]; then
      want="$(sed -n "s/^\([0-9a-f]\{64\}\)  $f\$/\1/p" "$from/$N-win64.sha256")"
      got="$(sha256sum "$inst/Tools/Overlay/$f" | cut -d' ' -f1)"
      grep "^warning: " <<<"$out" | grep -F "\\Overlay\\$f: is not the file of release $VERSION: expected SHA-256 $want (" |
        grep -qF "), found $got; it was changed or damaged after the release was made; fix: reinstall $f from $N-win64.zip" ||
        { echo "FAIL: $what names no changed $f (expected $want, found $got):"; echo "$out"; fail=1; }
    else
      grep "^  $f release hash: matches " <<<"$out" | grep -qF "\\Overlay\\$N-win64.sha256" ||
        { echo "FAIL: $what does not say $f matches:"; echo "$out"; fail=1; }
    fi
  done
  if [[ $changed == - || $keep == no ]]; then
    grep -q "is not the file of release" <<<"$out" && { echo "FAIL: $what finds a changed file:"; echo "$out"; fail=1; }
  fi
  return 0
}
samples="$BUILD/samples/KorvantisDemo/Tools"
[[ -f "$samples/Overlay/hzhd3d9.dll" ]] || { echo "FAIL: no sample modules in $samples; build first"; exit 1; }
check_release a - yes
check_release a KorvantisLoader.dll yes
check_release s korvhost.exe yes
check_release a - no

# Signing that cannot happen stops the release, writing nothing.
bad_cases=(
  "a wrong password|KORV_SIGN_PKCS12=$cert/signer.p12 KORV_SIGN_PASSWORD=wrong|signing win32/KorvantisLoader.dll with"
  "a password without a certificate|KORV_SIGN_PASSWORD=$pass|KORV_SIGN_PKCS12 is not"
  "a certificate file that is not there|KORV_SIGN_PKCS12=$cert/absent.p12|is not a file"
)
for c in "${bad_cases[@]}"; do
  IFS='|' read -r what vars message <<<"$c"
  read -ra vars <<<"$vars"
  if dist "$work/bad" "${vars[@]}" >"$work/bad.log" 2>&1; then
    echo "FAIL: make_dist.sh succeeds with $what"; fail=1
  fi
  grep -qF "$message" "$work/bad.log" || { echo "FAIL: with $what, make_dist.sh says:"; cat "$work/bad.log"; fail=1; }
  [[ -n "$(ls -A "$work/bad" 2>/dev/null)" ]] && { echo "FAIL: with $what, make_dist.sh wrote files"; fail=1; }
  grep -qF -- "$pass" "$work/bad.log" && { echo "FAIL: with $what, make_dist.sh printed the password"; fail=1; }
done
((fail == 0)) && echo "ok: $N archives"
exit $fail
