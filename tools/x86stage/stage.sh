#!/usr/bin/env bash
# The 32-bit stage: runs the x86 build's ctest suite (the shipped DLL, korvhost,
# the sample game and modules, the i686 test programs) under 32-bit Wine in an
# emulated Debian guest, since this machine cannot run 32-bit code itself.
#   1. the guest image, from the cache or built once (image.sh);
#   2. the x86 build, the sources and the run script go into a shared folder;
#   3. one boot of a throw-away snapshot of the image (boot.sh) runs them
#      (guest_init.sh, guest_run.sh) and powers off;
#   4. ctest's exit code and output come back through the shared folder.
# Usage: stage.sh <source dir> <build dir>   (after the x86 build)
# KORV_X86_TESTS=<regex> runs only the tests it matches (ctest -R), for a
# quick loop while mending something the stage found. KORV_X86_SCRIPT=<file>
# runs that bash script in the guest instead of ctest (in build/x86, with the
# 32-bit Wine prefix ready): for looking into a 32-bit behaviour by hand; what
# it writes to $SHARE comes back in build/x86stage.
# Exit codes: 0 all passed; 1 a test failed in the guest; 3 the guest image
# could not be built or the build could not be staged; 4 the guest did not
# finish or power off in time.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$1"
BUILD="$2"
JOBS="${KORV_X86_JOBS:-2}"
CTEST_LIMIT="${KORV_X86_CTEST_LIMIT:-2400}"   # seconds for the guest's ctest
BOOT_LIMIT=$((CTEST_LIMIT + 600))             # the whole boot, unpacking included

say() { printf '== x86 stage: %s\n' "$*" >&2; }
stop() { say "FAILED: $2"; exit "$1"; }

# 1. The guest image (image.sh; ./run test may have started it already, and
# then this waits for that build).
IMG="$(bash "$HERE/image.sh" | tail -n 1)"
[[ -f "$IMG/image.img" ]] || stop 3 "no guest image (see above)"

# 2. What the guest runs, at the paths it has here.
SHARE="$BUILD/x86stage"
rm -rf "$SHARE"
mkdir -p "$SHARE"
[[ -f "$BUILD/x86/CTestTestfile.cmake" ]] || stop 3 "no x86 test build in $BUILD/x86 (./run build makes it)"
{
  # The sources (scripts the tests run), the shipped x86 files, and the x86
  # build's outputs without its intermediate files.
  (cd / && find "${ROOT#/}" \( -path "${ROOT#/}/.git" -o -path "${ROOT#/}/build" -o -path "${ROOT#/}/dist" -o \
      -path "${BUILD#/}" \) -prune -o -type f -print)
  (cd / && find "${ROOT#/}/dist/x86" -type f ! -name '*.debug')
  (cd / && find "${BUILD#/}/x86" \( -name CMakeFiles -o -name googletest -o -name Testing \) -prune -o \
      -type f ! -name '*.o' ! -name '*.obj' ! -name '*.a' ! -name '*.debug' ! -name 'Makefile' \
      ! -name '*.ninja' ! -name '.ninja_*' ! -name 'cmake_install.cmake' ! -name 'CMakeCache.txt' ! -name '*.log' -print)
} >"$SHARE/payload.list"
tar -cf "$SHARE/payload.tar" -C / --no-recursion -T "$SHARE/payload.list" ||
  stop 3 "cannot pack the x86 build for the guest"
cp "$HERE/guest_run.sh" "$HERE/../wine/no_auto_debugger.sh" "$SHARE/"
if [[ -n "${KORV_X86_SCRIPT:-}" ]]; then
  cp "$KORV_X86_SCRIPT" "$SHARE/script.sh" || stop 3 "cannot stage the script $KORV_X86_SCRIPT"
fi
cat >"$SHARE/stage.env" <<ENV
KORV_BUILD='$BUILD'
KORV_JOBS=$JOBS
KORV_CTEST_LIMIT=$CTEST_LIMIT
KORV_TESTS='${KORV_X86_TESTS:-}'
ENV
echo $((CTEST_LIMIT + 420)) >"$SHARE/guest.limit"
say "staged $(wc -l <"$SHARE/payload.list") files ($(du -sh "$SHARE/payload.tar" | cut -f1))"

# 3. One boot.
say "booting the guest (software emulation, 2 CPUs; up to $BOOT_LIMIT s)"
start=$SECONDS
bash "$HERE/boot.sh" "$IMG" run "$BOOT_LIMIT" "$SHARE" | tee "$SHARE/console.log"
boot_rc=${PIPESTATUS[0]}
took=$((SECONDS - start))

# 4. The verdict.
((boot_rc == 124)) && stop 4 "the guest did not power off within $BOOT_LIMIT s (console: $SHARE/console.log)"
[[ -f "$SHARE/guest.rc" ]] ||
  stop 4 "the guest powered off without a result (QEMU exit code $boot_rc; console: $SHARE/console.log)"
guest_rc="$(cat "$SHARE/guest.rc")"
summary="$(grep -E '^[0-9]+% tests passed' "$SHARE/ctest.log" 2>/dev/null | tail -n 1)"
case "$guest_rc" in
  0) say "passed in $took s: ${summary:-no ctest summary}" ;;
  124|137) stop 4 "the guest's ctest did not finish within $CTEST_LIMIT s (${summary:-no summary}; output: $SHARE/ctest.log)" ;;
  3) stop 3 "the guest could not start the run (console above: $SHARE/console.log)" ;;
  *) stop 1 "32-bit tests failed in the guest: ${summary:-no ctest summary} (output above and in $SHARE/ctest.log)" ;;
esac
