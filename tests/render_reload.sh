#!/usr/bin/env bash
# Reloading under load: the sample game renders with Direct3D 9 as fast as it
# can under `korvhost run --watch-from <build output>`; the draw module's
# second build (another panel colour) is copied into that folder, and
# korvhost takes the old module out of the game and brings the new one in.
# The new panel must come on screen, the game's mapped image must be the new
# build's, and the game must go on rendering. Then fifty reloads in a row,
# alternating the two builds: no crash, and the game's handles and committed
# private memory must not grow from the first reloads to the last. Prints its
# figures as the last line. Skipped (exit 77) where nothing can render.
# Usage: render_reload.sh <source dir> <x64 build dir> <wine64> <wineserver> <rendering prefix>
set -uo pipefail
SRC="$1" BUILD="$2" PREFIX="$5"
export WINE64="$3" WINESERVER="$4"
INSTALL_DIR=KorvantisRenderReload
ROUNDS=50
# The figures' baseline is taken after this many reloads: the first ones
# warm up what stays for the life of the game (Direct3D's and Wine's caches,
# the loader's extension modules, which stay by design).
BASELINE_AFTER=5
# What the game may hold more at the end than at the baseline: a handle
# leaked per reload would add 45, a 64 KiB buffer per reload about 2.8 MiB.
HANDLE_SLACK=16
MEMORY_SLACK_KIB=1024
# A bound on each wait for a line of korvhost's, so that a reload that never
# comes fails the test and says which line it waited for instead of hanging.
LINE_LIMIT=120
# shellcheck source=render_common.sh
source "$SRC/tests/render_common.sh"

INSTALLED_BUILD="$BUILD/samples/KorvantisDemo/Tools/Overlay/hzhd3d9.dll"
REBUILT_BUILD="$BUILD/samples/rebuilt/hzhd3d9.dll"
REBUILT_VERSION=2.0 # the rebuilt module's image version (samples/CMakeLists.txt)
REBUILT_PANEL=(38 185 91) # green at 0.9 over the background
[[ -f "$REBUILT_BUILD" ]] || { echo "missing $REBUILT_BUILD (build the sample_draw9_rebuilt target)"; exit 1; }

render_begin
# The author's build output: it holds the installed build when the game starts.
OUT_DIR="$PREFIX/drive_c/$INSTALL_DIR/BuildOutput"
OUT_W="$INSTALL"'\BuildOutput'
mkdir -p "$OUT_DIR" && cp "$INSTALLED_BUILD" "$OUT_DIR/" || exit 1
RUN_JOB=""
LOG="$WORK/run.log"
crashes=0

reload_cleanup() {
  if [[ -n "$RUN_JOB" ]]; then
    [[ -n "$GAME_PID" ]] && win taskkill /pid "$GAME_PID" >/dev/null
    wait "$RUN_JOB"
  fi
  render_cleanup
}
trap reload_cleanup EXIT

log_lines() { tr -d '\r' <"$LOG" | grep -E "$1"; }
# Waits until korvhost has printed `count` lines matching the pattern; false
# (saying which line) when korvhost ended or the limit passed first.
wait_lines() { # count pattern what
  local i
  for ((i = 0; i < LINE_LIMIT * 5; i++)); do
    (($(log_lines "$2" | wc -l) >= $1)) && return 0
    kill -0 "$RUN_JOB" 2>/dev/null || { echo "  korvhost ended while waiting for $3"; return 1; }
    sleep 0.2
  done
  echo "  no $3 from korvhost within $LINE_LIMIT s"
  return 1
}
show_log() { tr -d '\r' <"$LOG" | tail -n "${1:-40}" | sed 's/^/  | /'; }
# The game's figures: "handles <n> private_kib <n> threads <n> (...)".
figures() { win "$PLACE" figures "$GAME_PID"; }
# The draw module's image in the game. Wine lists another process's modules
# by walking its loader list from outside, which can fail while the game loads
# or frees a module: an empty answer or the tool's error is asked again, and
# one that stays empty says so with the tool's exit code.
image() {
  local got rc i
  for ((i = 0; i < 3; i++)); do
    got="$(win "$PLACE" image "$GAME_PID" hzhd3d9.dll)"
    rc=$?
    [[ -n "$got" && "$got" != korv_place:* ]] && break
    sleep 0.5
  done
  [[ -n "$got" ]] || got="no answer from korv_place image (exit code $rc)"
  printf '%s\n' "$got"
  return "$rc"
}

echo "== korvhost run --watch --watch-from $OUT_W, samplegame.exe --render d3d9 --fast"
"$WINE64" "$HOST" run "$GAME" --loader "$LOADER" --watch --watch-from "$OUT_W" \
  -- --render d3d9 --fast --seconds 7200 </dev/null >"$LOG" 2>&1 &
RUN_JOB=$!
wait_lines 1 'rendering into the client area at screen position' "the game's rendering line" &&
  wait_lines 1 '^korvhost: started .* \(pid [0-9]+\)$' "the started line" || {
  show_log
  bad "the game did not start under korvhost run"
  render_end render_overlay_reload
  exit 1
}
read -r CX CY <<<"$(log_lines 'rendering into the client area' | head -n 1 | sed 's/.* \([0-9-]*\),\([0-9-]*\)$/\1 \2/')"
GAME_PID="$(log_lines '^korvhost: started ' | head -n 1 | sed 's/.*(pid \([0-9]*\))$/\1/')"
echo "  game pid $GAME_PID, client area at $CX,$CY"
wait_colour with-panel "${PANEL[@]}" || bad "no overlay panel after korvhost placed the loader"
# Copying before the watch has looked at the folder would be no change to it.
wait_lines 1 '^korvhost: watching ' "the 'korvhost: watching' line" || show_log
first_image="$(image)" || bad "the draw module is not in the game: $first_image"
echo "  loaded: $first_image"

done_codes=()
# One reload: the build into the build output, korvhost's reload to its end,
# then its panel on screen and its image in the game.
reload_round() { # round file version "r g b"
  local round=$1 panel got code
  read -ra panel <<<"$4"
  cp "$2" "$OUT_DIR/hzhd3d9.dll" || { bad "round $round: cannot copy $2"; return 1; }
  if ! wait_lines "$round" '^korvhost: reload: done \(exit code [0-9]+\)$' "reload $round's 'korvhost: reload: done' line"; then
    show_log
    kill -0 "$RUN_JOB" 2>/dev/null || crashes=1
    bad "round $round: the reload did not finish"
    return 1
  fi
  code="$(log_lines '^korvhost: reload: done' | sed -n "${round}s/.*(exit code \([0-9]*\))$/\1/p")"
  done_codes+=("$code")
  ((code == 0)) || { show_log; bad "round $round: the reload ended with exit code $code"; }
  got="$(image)"
  [[ "$got" == *" version $3" ]] || bad "round $round: the game has not the copied build's image (version $3): $got"
  wait_colour "round-$round" "${panel[@]}" || bad "round $round: the copied build's panel is not on screen"
}

# The rebuilt module: the new panel, the new image, the old one gone.
echo "== 1: the rebuilt draw module into $OUT_W"
if reload_round 1 "$REBUILT_BUILD" "$REBUILT_VERSION" "${REBUILT_PANEL[*]}"; then
  log_lines '^korvhost: reload: ' | sed 's/^/  | /'
  log_lines '^korvhost: reload: module loaded: .*\\hzhd3d9\.dll \(file written [0-9-]+ [0-9:]+ UTC\)$' >/dev/null ||
    bad "korvhost did not name the new draw module with its file time"
  [[ "$first_image" != *" version $REBUILT_VERSION" ]] || bad "the installed build already had the rebuilt one's version"
  game_renders after-first || bad "the game stopped rendering after the first reload"
fi

# Fifty in a row, alternating the builds.
echo "== 2..$ROUNDS: the installed and the rebuilt build in turn"
installed_version="$(sed -n 's/.* version \([0-9]*\.[0-9]*\)$/\1/p' <<<"$first_image")"
base="" last=""
for ((r = 2; r <= ROUNDS && failures == 0; r++)); do
  if ((r % 2)); then
    reload_round "$r" "$REBUILT_BUILD" "$REBUILT_VERSION" "${REBUILT_PANEL[*]}" || break
  else
    reload_round "$r" "$INSTALLED_BUILD" "${installed_version:-?}" "${PANEL[*]}" || break
  fi
  if ((r == BASELINE_AFTER)); then
    base="$(figures)" || bad "cannot measure the game after $r reloads: $base"
    echo "  after $r reloads: $base"
  fi
  ((r % 10 == 0)) && { game_renders "round-$r" || bad "round $r: the game stopped rendering"; }
done
if ((crashes == 0)) && kill -0 "$RUN_JOB" 2>/dev/null; then
  last="$(figures)" || bad "cannot measure the game after the reloads: $last"
  echo "  after $((r - 1)) reloads: $last"
  game_renders after-all || bad "the game stopped rendering after the reloads"
else
  crashes=1
  bad "the game or korvhost ended during the reloads"
  show_log
fi

# The figures' growth from the baseline to the end.
read -r _ h0 _ m0 _ <<<"$base"
read -r _ h1 _ m1 _ <<<"$last"
growth="not measured"
if [[ -n "$base" && -n "$last" ]]; then
  growth="handles $h0 -> $h1, committed private memory $m0 KiB -> $m1 KiB (baseline after $BASELINE_AFTER reloads)"
  ((h1 - h0 <= HANDLE_SLACK)) || bad "the game's handles grew by $((h1 - h0)) (more than $HANDLE_SLACK)"
  ((m1 - m0 <= MEMORY_SLACK_KIB)) || bad "the game's committed private memory grew by $((m1 - m0)) KiB (more than $MEMORY_SLACK_KIB)"
fi
zero=0
for c in "${done_codes[@]}"; do [[ "$c" == 0 ]] && zero=$((zero + 1)); done
still="still renders"
((failures)) && still="see the failed checks"
echo "robustness (reload under load): ${#done_codes[@]} reloads by korvhost run --watch-from while the game rendered as fast as it could (exit code 0 in $zero), crashes $crashes, $growth, the game $still"
render_end render_overlay_reload
