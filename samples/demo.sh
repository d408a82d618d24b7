#!/usr/bin/env bash
# The loader at work in a game process, end to end:
#   1. lays the sample installation out in the Wine prefix (C:\KorvantisDemo);
#   2. asks `korvhost check` what the loader will do with it;
#   3. runs the sample game under `korvhost run`, which places the loader once
#      the game's window is up and prints the game's debugger output;
#   4. calls GetHzhd3dModule, RestartHook and Destroy in the game through
#      `korvhost call`, reloads its modules with `korvhost reload` (what a
#      module author does after a rebuild), then closes the game's window;
#   5. prints korvhost run's summary, and exits non-zero when the loader did
#      not do its work (under the null graphics driver the draw module finds
#      no device to hook: korvhost run's exit code 8 is expected, and said).
# Usage: samples/demo.sh <build dir> [x64|x86]   (./run demo sets WINEPREFIX and
# starts the wineserver; the x86 build runs in the 32-bit guest, tools/x86stage)
set -uo pipefail

BUILD="${1:?usage: demo.sh <build dir> [x64|x86]}"
ARCH="${2:-x64}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the build (./run demo sets it)}"
WINE="$BUILD/$ARCH/wine-run.sh"
HOST="$ROOT/dist/$ARCH/korvhost.exe"
SAMPLES="$BUILD/$ARCH/samples"
DRIVE_C="$WINEPREFIX/drive_c"
DATA_LOL="$DRIVE_C/ProgramData/Korvantis/Lol"

OVERLAY_W='C:\KorvantisDemo\Tools\Overlay'
GAME_W='C:\KorvantisDemo\Game\samplegame.exe'
LOADER_W='C:\KorvantisDemo\Tools\Overlay\KorvantisLoader.dll'
TITLE='Korvantis Sample Game'

WORK="$(mktemp -d)"
RUN_LOG="$WORK/run.log"
RUN_PID=""
PLACED_LOLADDR=""
SHOWN=0   # lines of the run log already printed

cleanup() {
  if [[ -n "$RUN_PID" ]] && kill -0 "$RUN_PID" 2>/dev/null; then
    kill "$RUN_PID" 2>/dev/null
    wait "$RUN_PID" 2>/dev/null
  fi
  [[ -n "$PLACED_LOLADDR" ]] && rm -f "$PLACED_LOLADDR"
  rm -rf "$WORK"
}
trap cleanup EXIT

say() { printf '%s\n' "$*"; }
section() { printf '\n== %s\n' "$*"; }
fail() {
  say ""
  say "demo: FAILED - $*"
  exit 1
}
# korvhost under Wine, its output without carriage returns.
host() { "$WINE" "$HOST" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
# The line of the first summary block after the lines already shown: a
# reload's own summary is shown (and passed) with the reload, so this is the
# run's closing one.
summary_line() { awk -v from="$SHOWN" 'NR > from && /^== summary$/ {print NR; exit}' "$RUN_LOG"; }
# Prints the lines the running game has added to the run log since last time,
# up to korvhost's summary block, which the summary section shows.
show_run() {
  local total
  total=$(summary_line)
  if [[ -n "$total" ]]; then total=$((total - 1)); else total=$(wc -l <"$RUN_LOG"); fi
  if ((total > SHOWN)); then
    sed -n "$((SHOWN + 1)),${total}p" "$RUN_LOG" | sed 's/^/  | /'
    SHOWN=$total
  fi
}
run_alive() { kill -0 "$RUN_PID" 2>/dev/null; }

for f in "$WINE" "$HOST" "$SAMPLES/KorvantisDemo/Game/samplegame.exe" "$SAMPLES/KorvantisDemo/Tools/Overlay/KorvantisLoader.dll"; do
  [[ -e "$f" ]] || fail "missing $f (./run demo builds everything first)"
done

say "Korvantis Loader demo: the loader placed into a running sample game"

# 1. The installation.
section "sample installation in the Wine prefix"
rm -rf "$DRIVE_C/KorvantisDemo"
cp -r "$SAMPLES/KorvantisDemo" "$DRIVE_C/" || fail "cannot copy the sample installation into $DRIVE_C"
(cd "$DRIVE_C" && find KorvantisDemo -type f | sort | sed 's|^|  C:\\|; s|/|\\|g')
# The League of Legends version data lives in the machine's data folder. The
# sample game does not need it; it is placed only where none exists and taken
# away again afterwards.
if [[ ! -e "$DATA_LOL/loladdr.ini" ]]; then
  mkdir -p "$DATA_LOL" && cp "$SAMPLES/ProgramData/Korvantis/Lol/loladdr.ini" "$DATA_LOL/" &&
    PLACED_LOLADDR="$DATA_LOL/loladdr.ini" && say '  C:\ProgramData\Korvantis\Lol\loladdr.ini'
fi

# 2. What the loader should do with it.
section "korvhost check $OVERLAY_W --exe samplegame.exe --modules d3d9.dll --title \"$TITLE\""
CHECK_OUT="$(host check "$OVERLAY_W" --exe samplegame.exe --modules d3d9.dll --title "$TITLE")"
CHECK_RC=$?
say "$CHECK_OUT" | sed 's/^/  /'
((CHECK_RC == 0)) || say "  (korvhost check exit code $CHECK_RC)"

# 3. The game under the debugger, with the loader placed into it.
section "korvhost run $GAME_W --loader $LOADER_W -- --d3d 9"
"$WINE" "$HOST" run "$GAME_W" --loader "$LOADER_W" -- --d3d 9 --seconds 120 >"$RUN_LOG" 2>&1 &
RUN_PID=$!
for ((i = 0; i < 600; i++)); do
  grep -qE '^korvhost: (loader placed|summary|placing the loader|LoadLibraryW failed|cannot )' "$RUN_LOG" && break
  run_alive || break
  sleep 0.1
done
show_run
GAME_PID="$(sed -n 's/^korvhost: started .* (pid \([0-9]*\))$/\1/p' "$RUN_LOG" | head -n 1)"
if ! grep -q '^korvhost: loader placed' "$RUN_LOG"; then
  run_alive && kill "$RUN_PID" 2>/dev/null
  wait "$RUN_PID" 2>/dev/null
  show_run
  fail "korvhost could not place the loader into the sample game"
fi

# 4. The host's three handles on the draw module.
declare -A RESULT
for export in GetHzhd3dModule RestartHook Destroy; do
  section "korvhost call $GAME_PID $export"
  out="$(host call "$GAME_PID" "$export")"
  rc=$?
  show_run
  say "$out" | sed 's/^/  /'
  ((rc == 0)) || fail "korvhost call $export failed (exit code $rc)"
  RESULT[$export]="$(sed -n "s/^$export = \([^ ]*\).*/\1/p" <<<"$out")"
done

# The author's loop: korvhost run's session takes the released modules out
# of the game and starts the loader again; the summary names each module
# with its file time. Under the null graphics driver the new start, like the
# first, ends with exit code 8 (said below).
section "korvhost reload samplegame.exe"
show_run
RELOAD_OUT="$(host reload samplegame.exe)"
RELOAD_RC=$?
# korvhost reload prints the session's lines, the game's among them: here
# only korvhost's own and the new start's summary. The run log holds the same
# lines, up to the reload's end: not shown twice.
grep -E '^(korvhost: reload: |== summary$|  [a-z])' <<<"$RELOAD_OUT" | sed 's/^/  /'
done_at="$(grep -n '^korvhost: reload: done' "$RUN_LOG" | tail -n 1 | cut -d: -f1)"
[[ -n "$done_at" ]] && SHOWN=$done_at
say "  (korvhost reload exit code $RELOAD_RC)"
reload_failed() {
  # Everything it said: the lines above are only korvhost's own.
  say "  korvhost reload's whole output:"
  say "$RELOAD_OUT" | sed 's/^/  | /'
  fail "$1"
}
grep -qE '^korvhost: reload: module loaded: .*\\hzhd3d9\.dll \(file written [0-9-]+ [0-9:]+ UTC\)$' <<<"$RELOAD_OUT" ||
  reload_failed "korvhost reload did not name the draw module it loaded"
((RELOAD_RC == 0 || RELOAD_RC == 8)) || reload_failed "korvhost reload ended with exit code $RELOAD_RC"

section "closing the game's window (taskkill /pid $GAME_PID)"
"$WINE" taskkill /pid "$GAME_PID" >/dev/null 2>&1
for ((i = 0; i < 300; i++)); do
  run_alive || break
  sleep 0.1
done
if run_alive; then
  kill "$RUN_PID" 2>/dev/null
  show_run
  fail "the sample game did not end after its window was closed"
fi
wait "$RUN_PID"
RUN_RC=$?
RUN_PID=""
show_run

# 5. What happened: korvhost run's own summary of the loader's work, and the
#    export calls made here.
section "summary"
FINAL="$(summary_line)"
FINAL="${FINAL:-$(($(wc -l <"$RUN_LOG") + 1))}"
sed -n "$((FINAL + 1)),\$p" "$RUN_LOG"
EXPORT_CALLS="GetHzhd3dModule = ${RESULT[GetHzhd3dModule]:-?}, RestartHook = ${RESULT[RestartHook]:-?}, Destroy = ${RESULT[Destroy]:-?}"
say "  export calls:        3 - $EXPORT_CALLS"
row() { sed -n "$FINAL,\$ s/^  $1: *//p" "$RUN_LOG" | head -n 1; }
MATCHED="$(row 'game matched')"
GEN="$(row 'Direct3D generation')"
MODULES="$(row 'modules loaded')"
DRAW_CALLS="$(row 'draw module calls')"

[[ -n "$MATCHED" ]] || fail "korvhost run printed no summary"
[[ "$DRAW_CALLS" == "4 - helmQZ_SetIgnoreInput, setPipGame, daz_SetRenderServerMode, daz_HookD3D" ]] ||
  fail "the draw module did not get its four calls (korvhost run says: ${DRAW_CALLS:-nothing})"
[[ -n "${RESULT[GetHzhd3dModule]:-}" && "${RESULT[GetHzhd3dModule]}" != "0x0" ]] || fail "GetHzhd3dModule returned no draw module"
[[ "${RESULT[Destroy]:-}" == "1" ]] || fail "Destroy did not release the draw module (result ${RESULT[Destroy]:-none})"
HOOK="$(row 'draw module hook')"
if ((RUN_RC == 8)) && [[ -n "$HOOK" ]]; then
  # Wine's null graphics driver (the demo's prefix has no display) gives the
  # draw module no Direct3D device to hook: the loader did all of its part,
  # and korvhost says that nothing is drawn with its own exit code.
  say ""
  say "  korvhost run's exit code 8 is expected here: the draw module could not hook ($HOOK)."
  say "  This Wine prefix runs the null graphics driver, which creates no Direct3D device, so nothing"
  say "  can be drawn; on a desktop with a graphics driver the same start ends with exit code 0."
elif ((RUN_RC != 0)); then
  fail "korvhost run ended with exit code $RUN_RC"
fi

say ""
say "demo: OK - the loader matched ${MATCHED%%,*}, Direct3D ${GEN%% *}, ${MODULES%% *} modules loaded, ${DRAW_CALLS%% *} draw module calls and 3 export calls made"

# The overlay on screen, where a virtual X server can be started.
[[ "${KORV_DEMO_RENDER:-1}" == 0 ]] || bash "$ROOT/samples/render_demo.sh" "$BUILD" || exit 1
