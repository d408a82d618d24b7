#!/usr/bin/env bash
# The module header as module authors use it: a tiny C and a tiny C++ module
# (header_c.c, header_cxx.cpp), each built into a DLL with warnings as errors
# for both architectures and every language standard the header promises. The
# DLL must export the seven module entry points by their plain names (the
# cdecl convention: no leading underscore or @n on i686).
#   header_builds.sh <include dir>
set -u
INCLUDE=$1
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
expected=$'daz_HookD3D\ndaz_Release\ndaz_SetRenderServerMode\ngetPipGame\nhelmQZ_SetIgnoreInput\nhelmqz_RestartRdrSvrProc\nsetPipGame'
fail=0
# triple  compiler  standard  source
cases=(
  "i686 gcc c99 header_c.c"     "i686 gcc c11 header_c.c"
  "i686 g++ c++11 header_cxx.cpp" "i686 g++ c++14 header_cxx.cpp" "i686 g++ c++17 header_cxx.cpp" "i686 g++ c++20 header_cxx.cpp"
  "x86_64 gcc c99 header_c.c"   "x86_64 gcc c11 header_c.c"
  "x86_64 g++ c++11 header_cxx.cpp" "x86_64 g++ c++14 header_cxx.cpp" "x86_64 g++ c++17 header_cxx.cpp" "x86_64 g++ c++20 header_cxx.cpp"
)
for c in "${cases[@]}"; do
  read -r arch cc std src <<<"$c"
  triple=$arch-w64-mingw32
  dll="$out/$arch-$std.dll"
  if ! "$triple-$cc-win32" -std="$std" -pedantic -Wall -Wextra -Werror -I"$INCLUDE" -shared \
       -o "$dll" "$HERE/$src" 2>"$out/log"; then
    echo "FAIL: $src as $std for $arch does not build:"; cat "$out/log"; fail=1; continue
  fi
  got="$("$triple-objdump" -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[[:space:]]*\[/{print $NF} t&&/^[[:space:]]*$/{t=0}' | sort)"
  if [[ "$got" != "$expected" ]]; then
    echo "FAIL: $src as $std for $arch exports:"; echo "$got"; fail=1
  else
    echo "ok: $src as $std for $arch"
  fi
done
exit $fail
