#!/usr/bin/env bash
# Release archives from the two built targets:
#   make_dist.sh <source root> <x86 dist dir> <x64 dist dir> <x64 build dir> <output dir>
# The dist dirs hold what the builds ship (KorvantisLoader.dll and
# korvhost.exe, each with its .debug); the x64 build dir gives the version and installs the SDK.
# Writes, under <output dir>:
#   KorvantisLoader-<v>-win32.zip, -win64.zip    loader, host tool, installation skeleton, docs
#   KorvantisLoader-<v>-symbols-win32.zip, -win64.zip   the .debug files
#   KorvantisLoader-<v>-sdk.zip                  module header, CMake package, template, samples
#   SHA256SUMS
# Each archive unpacks into a folder of its own name (KorvantisLoader-<v>-win32/...),
# which holds <that name>.sha256: the SHA-256 of every other file of the
# archive, in sha256sum's format, made after signing. korvhost check compares
# the installed loader and itself with it.
# Same sources, same bytes: entries sorted, one fixed time for every entry
# (SOURCE_DATE_EPOCH, else the last commit's time), fixed permissions.
# Authenticode signing of KorvantisLoader.dll and korvhost.exe (both machines),
# only when a certificate is given; the signature is then the only difference:
#   KORV_SIGN_PKCS12         PKCS#12 file: code-signing certificate, its key, its chain
#   KORV_SIGN_PASSWORD       the file's password (osslsigncode reads it from a
#                            file only this user can read, never the command line)
#   KORV_SIGN_TIMESTAMP_URL  RFC 3161 time-stamp server; without it, no time stamp
set -euo pipefail
if (($# != 5)); then
  echo "usage: make_dist.sh <source root> <x86 dist dir> <x64 dist dir> <x64 build dir> <output dir>" >&2
  exit 2
fi
ROOT=$1 X86_DIST=$2 X64_DIST=$3 X64_BUILD=$4 OUT=$5
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

fail() { echo "make_dist: $*" >&2; exit 1; }

VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$X64_BUILD/CMakeCache.txt")"
[[ "$VERSION" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  fail "no project version in $X64_BUILD/CMakeCache.txt; build first (./run build)"
EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || echo 315532800)}"
NAME="KorvantisLoader-$VERSION"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

# <arch dist dir> <triple> <platform>
stage_arch() {
  local dist="$1" triple="$2" plat="$3" f
  for f in KorvantisLoader.dll KorvantisLoader.dll.debug korvhost.exe korvhost.exe.debug; do
    [[ -f "$dist/$f" ]] || fail "$dist/$f is missing; build first (./run build)"
  done
  # The name carries the version the DLL reports, never another one.
  local filever
  filever="$("$triple-strings" -el "$dist/KorvantisLoader.dll" | grep -A1 -x FileVersion | tail -1)"
  [[ "$filever" == "$VERSION" ]] || fail "$dist/KorvantisLoader.dll has FileVersion $filever, the project $VERSION"

  local bin="$stage/$plat" sym="$stage/symbols-$plat"
  mkdir -p "$bin/install" "$sym"
  # Both programs are built without their debug information, kept beside them.
  cp "$dist/KorvantisLoader.dll" "$dist/korvhost.exe" "$bin/"
  cp "$dist/KorvantisLoader.dll.debug" "$dist/korvhost.exe.debug" "$sym/"
  cp -R "$ROOT/samples/install/." "$bin/install/"
  cp "$ROOT/README.md" "$ROOT/LICENSE" "$ROOT/CHANGELOG.md" "$bin/"
  cp -R "$ROOT/docs" "$bin/docs"
}

# Signs the staged copies, never the build's own files.
sign_binaries() {
  if [[ -z "${KORV_SIGN_PKCS12:-}" ]]; then
    [[ -z "${KORV_SIGN_PASSWORD:-}${KORV_SIGN_TIMESTAMP_URL:-}" ]] ||
      fail "KORV_SIGN_PASSWORD or KORV_SIGN_TIMESTAMP_URL is set but KORV_SIGN_PKCS12 is not: no certificate to sign with"
    echo "Binaries not signed (no KORV_SIGN_PKCS12)."
    return 0
  fi
  [[ -f "$KORV_SIGN_PKCS12" ]] || fail "KORV_SIGN_PKCS12=$KORV_SIGN_PKCS12 is not a file"
  command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (./run setup installs it)"
  local secret="$stage/secret" plat f log
  mkdir -m 700 "$secret"
  # printf is a shell builtin: the password never appears in a process's arguments.
  (umask 077 && printf '%s' "${KORV_SIGN_PASSWORD:-}" >"$secret/pass")
  local ts=()
  [[ -n "${KORV_SIGN_TIMESTAMP_URL:-}" ]] && ts=(-ts "$KORV_SIGN_TIMESTAMP_URL")
  for plat in win32 win64; do
    for f in KorvantisLoader.dll korvhost.exe; do
      log="$secret/sign.log"
      if ! osslsigncode sign -pkcs12 "$KORV_SIGN_PKCS12" -readpass "$secret/pass" -h sha256 \
          -n "Korvantis Loader" "${ts[@]}" -in "$stage/$plat/$f" -out "$stage/$plat/$f.signed" >"$log" 2>&1; then
        rm -f "$secret/pass"
        fail "signing $plat/$f with $KORV_SIGN_PKCS12 failed (a wrong KORV_SIGN_PASSWORD, no key in the file, or the time-stamp server unreachable?); osslsigncode said:
$(cat "$log")"
      fi
      mv "$stage/$plat/$f.signed" "$stage/$plat/$f"
    done
  done
  rm -rf "$secret"
  echo "Signed KorvantisLoader.dll and korvhost.exe (win32, win64) with $KORV_SIGN_PKCS12$(
    [[ -n "${KORV_SIGN_TIMESTAMP_URL:-}" ]] && echo ", time-stamped by $KORV_SIGN_TIMESTAMP_URL" || echo ", no time stamp")."
}

stage_arch "$X86_DIST" i686-w64-mingw32 win32
stage_arch "$X64_DIST" x86_64-w64-mingw32 win64
sign_binaries

# <staged folder> <archive folder name>: the archive's own file list, sorted,
# paths relative to the folder.
write_file_list() {
  local list="$2.sha256"
  (cd "$1" && find . -type f ! -name "$list" -print0 | LC_ALL=C sort -z | xargs -0 sha256sum |
    sed 's|  \./|  |' >"$stage/list.part")
  mv "$stage/list.part" "$1/$list"
}

cmake --install "$X64_BUILD" --component sdk --prefix "$stage/sdk" >/dev/null
cp "$ROOT/LICENSE" "$ROOT/CHANGELOG.md" "$stage/sdk/"
cp "$ROOT/sdk/README.md" "$stage/sdk/README.md"

mkdir -p "$OUT"
rm -f "$OUT/$NAME"-*.zip "$OUT/SHA256SUMS"
for p in win32 win64; do
  write_file_list "$stage/$p" "$NAME-$p"
  write_file_list "$stage/symbols-$p" "$NAME-symbols-$p"
done
write_file_list "$stage/sdk" "$NAME-sdk"
for p in win32 win64; do
  python3 "$HERE/zip_tree.py" "$stage/$p" "$OUT/$NAME-$p.zip" "$EPOCH" "$NAME-$p"
  python3 "$HERE/zip_tree.py" "$stage/symbols-$p" "$OUT/$NAME-symbols-$p.zip" "$EPOCH" "$NAME-symbols-$p"
done
python3 "$HERE/zip_tree.py" "$stage/sdk" "$OUT/$NAME-sdk.zip" "$EPOCH" "$NAME-sdk"
(cd "$OUT" && LC_ALL=C sha256sum "$NAME"-*.zip | LC_ALL=C sort -k2 > SHA256SUMS)

echo "Release $VERSION written to $OUT:"
(cd "$OUT" && ls -l "$NAME"-*.zip SHA256SUMS | awk '{printf "  %-48s %9s bytes\n", $9, $5}')
echo "Check them with: (cd $OUT && sha256sum -c SHA256SUMS)"
