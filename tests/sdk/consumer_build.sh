#!/usr/bin/env bash
# A module author's build against the installed SDK: install the SDK
# component into a fresh prefix, then configure and build the draw module
# template as a separate CMake project that only knows that prefix
# (find_package(KorvantisModuleApi)), for both architectures, with the
# toolchain files the SDK ships. The x64 module is left in <fixture dir> for
# test_sdk_module, which runs it under the loader.
#   consumer_build.sh <x64 build dir> <fixture dir>
set -u
BUILD=$1 FIXTURE_DIR=$2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
prefix="$work/prefix"
if ! cmake --install "$BUILD" --component sdk --prefix "$prefix" >"$work/install.log" 2>&1; then
  echo "FAIL: cmake --install of the SDK:"; cat "$work/install.log"; exit 1
fi
for f in include/korvantis/module_api.h lib/cmake/KorvantisModuleApi/KorvantisModuleApiConfig.cmake \
         lib/cmake/KorvantisModuleApi/KorvantisModuleApiConfigVersion.cmake share/korvantis/template/CMakeLists.txt \
         share/korvantis/runtime/util/cxx_runtime.h share/korvantis/runtime/util/thread_storage.cpp \
         share/korvantis/runtime/util/thread_sync.cpp share/korvantis/runtime/util/unwinder_lock.cpp \
         share/korvantis/runtime/module_dllmain.cpp share/korvantis/runtime/korvantis/module_runtime.h; do
  [[ -f "$prefix/$f" ]] || { echo "FAIL: the SDK lacks $f"; fail=1; }
done
# Built from a copy, as an author would: nothing of the source tree is reachable.
cp -R "$prefix/share/korvantis/template" "$work/template"
expected=$'daz_HookD3D\ndaz_Release\ndaz_SetRenderServerMode\nhelmQZ_SetIgnoreInput\nhelmqz_RestartRdrSvrProc\nsetPipGame'
for c in "i686 pei-i386" "x86_64 pei-x86-64"; do
  read -r arch format <<<"$c"
  b="$work/build-$arch"
  if ! cmake -S "$work/template" -B "$b" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
         -DCMAKE_TOOLCHAIN_FILE="$prefix/share/korvantis/cmake/toolchain-$arch.cmake" >"$work/$arch.log" 2>&1 ||
     ! cmake --build "$b" >>"$work/$arch.log" 2>&1; then
    echo "FAIL: the template does not build for $arch:"; tail -30 "$work/$arch.log"; fail=1; continue
  fi
  grep -iE 'warning' "$work/$arch.log" && { echo "FAIL: warnings building the template for $arch"; fail=1; }
  dll="$b/korv_template_draw.dll"
  dump="$("$arch-w64-mingw32-objdump" -p "$dll")"
  grep -q "file format $format" <<<"$dump" || { echo "FAIL: $arch template is not $format"; fail=1; }
  got="$(awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[[:space:]]*\[/{print $NF} t&&/^[[:space:]]*$/{t=0}' <<<"$dump" | sort)"
  [[ "$got" == "$expected" ]] || { echo "FAIL: $arch template exports:"; echo "$got"; fail=1; }
  # It must load in a game's folder: only Windows' own DLLs.
  imports="$(grep -i 'DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | grep -vE '^(kernel32|msvcrt|user32|api-ms-win-.*)\.dll$')"
  [[ -z "$imports" ]] || { echo "FAIL: $arch template imports $imports"; fail=1; }
  # Korvantis::module_runtime compiled in: its thread storage replaces libgcc's.
  "$arch-w64-mingw32-nm" "$dll" | grep -q 'korv_module_runtime_dllmain' ||
    { echo "FAIL: the $arch template does not carry the SDK's runtime pieces"; fail=1; }
  echo "ok: template built for $arch against the installed SDK"
done
mkdir -p "$FIXTURE_DIR"
rm -f "$FIXTURE_DIR/korv_template_draw.dll"
[[ -f "$work/build-x86_64/korv_template_draw.dll" ]] && cp "$work/build-x86_64/korv_template_draw.dll" "$FIXTURE_DIR/"
exit $fail
