#!/usr/bin/env bash
# cppcheck over the loader's sources (src/): every error, warning and
# portability finding fails.
#   cppcheck.sh <source dir>
set -uo pipefail
src="$1"
command -v cppcheck >/dev/null || { echo "FAIL: cppcheck is not installed"; exit 1; }
cd "$src" || exit 1
# windows.h and the C++ library are not parsed (missingIncludeSystem): the
# windows library file gives cppcheck the Windows API it needs. Both targets:
# the shipped 32-bit DLL and the 64-bit one.
out=""
for platform in "win32A -D_WIN32" "win64 -D_WIN32 -D_WIN64"; do
  set -- $platform
  found="$(cppcheck --quiet --enable=warning,portability --inconclusive --std=c++17 --language=c++ \
    --platform="$1" "${@:2}" --library=windows -D__MINGW32__ -I src -I include \
    --suppress=missingIncludeSystem --inline-suppr \
    --template="{file}:{line}: {severity} ({id}): {message} [$1]" src 2>&1)"
  [[ -n "$found" ]] && out+="$found"$'\n'
done
if [[ -n "$out" ]]; then
  printf '%s' "$out"
  echo "FAIL: cppcheck findings in src/"
  exit 1
fi
echo "cppcheck: src/ clean ($(find src -name '*.cpp' | wc -l) files)"
