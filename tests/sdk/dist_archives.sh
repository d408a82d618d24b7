#!/usr/bin/env bash
# The release archives (tools/dist/make_dist.sh), made twice from the built
# targets: byte for byte the same both times, the expected files in each
# archive, the loader and host tool of the right machine type in each
# architecture's archive, the version in the names equal to the DLL's
# FileVersion, the fixed time stamp in the binaries, and SHA256SUMS lines that
# verify.
#   dist_archives.sh <source root> <x86 dist dir> <x64 dist dir> <x64 build dir> <wine runner>
set -u
ROOT=$1 X86_DIST=$2 X64_DIST=$3 BUILD=$4 WINE_RUN=$5
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
for run in a b; do
  bash "$ROOT/tools/dist/make_dist.sh" "$ROOT" "$X86_DIST" "$X64_DIST" "$BUILD" "$work/$run" >"$work/$run.log" 2>&1 ||
    { echo "FAIL: make_dist.sh (run $run):"; cat "$work/$run.log"; exit 1; }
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
expect_list() { # archive, expected names (sorted)
  local got; got="$(names "$work/a/$1")"
  [[ "$got" == "$2" ]] || { echo "FAIL: $1 holds:"; echo "$got"; echo "expected:"; echo "$2"; fail=1; }
}
bin_list=$'CHANGELOG.md\nKorvantisLoader.dll\nLICENSE\nREADME.md\ninstall/ProgramData/Korvantis/Lol/loladdr.ini\ninstall/Tools/Overlay/daz_config.ini\ninstall/Tools/Overlay/hzhpip.ini\ninstall/Tools/Tool.ini\nkorvhost.exe'
# The documentation pages the README links to travel with it.
bin_list="$(printf '%s\n' "$bin_list" $(cd "$ROOT" && find docs -type f) | LC_ALL=C sort)"
expect_list "$N-win32.zip" "$bin_list"
expect_list "$N-win64.zip" "$bin_list"
sym_list=$'KorvantisLoader.dll.debug\nkorvhost.exe.debug'
expect_list "$N-symbols-win32.zip" "$sym_list"
expect_list "$N-symbols-win64.zip" "$sym_list"
sdk="$(names "$work/a/$N-sdk.zip")"
for f in include/korvantis/module_api.h LICENSE CHANGELOG.md README.md \
         lib/cmake/KorvantisModuleApi/KorvantisModuleApiConfig.cmake \
         lib/cmake/KorvantisModuleApi/KorvantisModuleApiConfigVersion.cmake \
         lib/cmake/KorvantisModuleApi/KorvantisModuleApiTargets.cmake \
         share/korvantis/template/CMakeLists.txt share/korvantis/template/draw_module.c \
         share/korvantis/cmake/toolchain-i686.cmake share/korvantis/cmake/toolchain-x86_64.cmake \
         share/korvantis/samples/draw_module.cpp share/korvantis/samples/team_module.cpp; do
  grep -qx "$f" <<<"$sdk" || { echo "FAIL: the SDK archive lacks $f"; fail=1; }
done

# Machine types, the version, and the debug links to the symbols archive.
unz="$work/unzipped"
for c in "win32 i686 pei-i386" "win64 x86_64 pei-x86-64"; do
  read -r plat arch format <<<"$c"
  mkdir -p "$unz/$plat"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$work/a/$N-$plat.zip" "$unz/$plat"
  for f in KorvantisLoader.dll korvhost.exe; do
    "$arch-w64-mingw32-objdump" -f "$unz/$plat/$f" | grep -q "file format $format" ||
      { echo "FAIL: $f in $N-$plat.zip is not $format"; fail=1; }
    # The build's fixed stamp in the PE header, not the time of the link or
    # of objcopy, or a rebuild of the same sources gives other bytes.
    stamp="$(python3 -c 'import struct, sys; b = open(sys.argv[1], "rb").read(); print(struct.unpack_from("<I", b, struct.unpack_from("<I", b, 0x3c)[0] + 8)[0])' "$unz/$plat/$f")"
    [[ "$stamp" == "$PE_STAMP" ]] || { echo "FAIL: $f in $N-$plat.zip is stamped $stamp, not $PE_STAMP"; fail=1; }
    "$arch-w64-mingw32-objdump" -h "$unz/$plat/$f" | grep -q '\.debug_' &&
      { echo "FAIL: $f in $N-$plat.zip carries its debug information"; fail=1; }
  done
  v="$("$arch-w64-mingw32-strings" -el "$unz/$plat/KorvantisLoader.dll" | grep -A1 -x FileVersion | tail -1)"
  [[ "$v" == "$VERSION" ]] || { echo "FAIL: $N-$plat.zip holds a DLL of FileVersion $v"; fail=1; }
done

# The host tool names the same version, where it can say it (korvhost --version).
out="$("$WINE_RUN" "$unz/win64/korvhost.exe" --version 2>/dev/null | tr -d '\r')"
if [[ "$out" =~ [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+ ]]; then
  [[ "$out" == *"$VERSION"* ]] || { echo "FAIL: korvhost --version says $out, the archives $VERSION"; fail=1; }
else
  echo "note: korvhost has no --version; its version is not compared"
fi
((fail == 0)) && echo "ok: $N archives"
exit $fail
