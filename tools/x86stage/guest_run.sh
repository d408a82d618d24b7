#!/bin/bash
# Runs inside the 32-bit guest (started by guest_init.sh, with a time limit):
# unpacks the x86 build from the shared folder onto the guest's own disk, at
# the paths it has on the host, and runs its ctest suite under 32-bit Wine,
# minus the tests labelled x64_only. ctest's output goes to the console and to
# ctest.log in the shared folder; the demo's transcript to demo.log there.
# Usage: guest_run.sh <shared folder>   Exit code: ctest's, or 3 when the
# build could not be unpacked or Wine could not start.
set -uo pipefail
SHARE="$1"
# KORV_BUILD (the host's build folder), KORV_JOBS, KORV_CTEST_LIMIT, KORV_TESTS
. "$SHARE/stage.env"
PREFIX=/root/korv-wine32
WINE=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver32
say() { echo "korv-guest: $*"; }

# Programs run from the share read as zeros: everything is copied first.
timeout 600 tar -xf "$SHARE/payload.tar" -C / || { say "cannot unpack the x86 build"; exit 3; }
say "x86 build unpacked after $(cut -d' ' -f1 /proc/uptime) s"

# The prefix made when the image was built, where the build expects its own.
[[ -f "$PREFIX/.korv-ready" ]] || { say "the image has no prepared Wine prefix"; exit 3; }
rm -rf "$KORV_BUILD/wineprefix"
mkdir -p "$KORV_BUILD"
ln -s "$PREFIX" "$KORV_BUILD/wineprefix"
export WINEPREFIX="$KORV_BUILD/wineprefix" WINEDEBUG=-all
say "$(uname -m) kernel $(uname -r), $(timeout 30 "$WINE" --version) (32-bit, WINEARCH=win32 prefix)"

# One server for the whole run, started with no pipe of ctest's open (as ./run
# does on the host).
timeout 60 "$WINESERVER" -p >/dev/null 2>&1
timeout 300 "$WINE" wineboot >/dev/null 2>&1 || { say "wineboot failed"; exit 3; }
# A crashed program must end at once, not wait in winedbg holding its test's
# output (no_auto_debugger.sh, staged beside this script).
. "$SHARE/no_auto_debugger.sh"
if ! no_auto_debugger timeout 60 "$WINE"; then
  say "the prefix still names an automatic debugger; a crash would hang: stopping"; exit 3
fi
say "Wine ready after $(cut -d' ' -f1 /proc/uptime) s"

cd "$KORV_BUILD/x86" || exit 3
if [[ -f "$SHARE/script.sh" ]]; then
  say "running the staged script instead of the tests"
  SHARE="$SHARE" timeout -k 10 "$KORV_CTEST_LIMIT" bash "$SHARE/script.sh" 2>&1 | tee "$SHARE/ctest.log"
  rc=${PIPESTATUS[0]}
  timeout 60 "$WINESERVER" -k >/dev/null 2>&1
  exit "$rc"
fi
# The session's desktop process, started by a window kept open with no pipe
# of ctest's (one started by a test would hold ctest's output pipe).
"$WINE" "$KORV_BUILD/x86/testbin/korv_testhost.exe" window "Korvantis test session" sleep 2147483647 \
  </dev/null >/dev/null 2>&1 &
for try in $(seq 150); do pgrep -f 'explorer\.exe /desktop' >/dev/null && break; sleep 0.2; done
select=(-LE x64_only)
[[ -n "$KORV_TESTS" ]] && select+=(-R "$KORV_TESTS")
say "i686 tests: $(ctest -N "${select[@]}" | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd' ' -)"
timeout -k 10 "$KORV_CTEST_LIMIT" ctest "${select[@]}" --output-on-failure -j "$KORV_JOBS" 2>&1 | tee "$SHARE/ctest.log"
rc=${PIPESTATUS[0]}

# The demo's transcript from the 32-bit build (ctest keeps every test's output).
awk '/^[0-9]+\/[0-9]+ Test: demo_transcript$/ {t = 1; next}
     t == 1 && /^Output:$/ {t = 2; next}
     t == 2 {t = 3; next}
     t == 3 && /^<end of output>$/ {exit}
     t == 3 {print}' Testing/Temporary/LastTest.log >"$SHARE/demo.log"
echo "== demo transcript of the x86 build"
cat "$SHARE/demo.log"
timeout 60 "$WINESERVER" -k >/dev/null 2>&1
exit "$rc"
