#!/usr/bin/env bash
# The overlay on screen, for ./run demo: the sample game renders with
# Direct3D 9 in a virtual X server, and screenshots show it
#   1. before the loader is placed (the game on its own),
#   2. with the loader placed by `korvhost run --watch-from <build output>`
#      (the draw module's panel in the top-right corner),
#   3. after `korvhost call <pid> Destroy` (the panel gone),
#   4. a Direct3D 11 game under korvhost run, with hzhd3d11.dll's panel,
#   5. the game of 2 and 3 after its author rebuilt the draw module: the new
#      build (a green panel) copied into the build output, korvhost copies it
#      into the installation while the old one is out of the game and places
#      the loader again,
# written as PNG files under <build>/demo/. Where no X server can be started it
# says so and does nothing else (exit 0).
# Usage: samples/render_demo.sh <build dir>
set -uo pipefail

BUILD="${1:?usage: render_demo.sh <build dir>}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINE64="${WINE64:-/usr/lib/wine/wine64}" WINESERVER="${WINESERVER:-/usr/lib/wine/wineserver}"
# shellcheck source=x11_session.sh
source "$ROOT/samples/x11_session.sh"

PREFIX="$BUILD/wineprefix-x11"
OUT="$BUILD/demo"
HOST="$ROOT/dist/x64/korvhost.exe"
GAME_W='C:\KorvantisDemo\Game\samplegame.exe'
LOADER_W='C:\KorvantisDemo\Tools\Overlay\KorvantisLoader.dll'
WORK="$(mktemp -d)"
RUN_PID=""
# The author's build output that korvhost watches: it holds the installed
# build of hzhd3d9.dll until the rebuilt one is copied in.
BUILDOUT_W='C:\KorvantisDemo\BuildOutput'
BUILDOUT="$PREFIX/drive_c/KorvantisDemo/BuildOutput"

say() { printf '%s\n' "$*"; }
cleanup() {
  [[ -n "$RUN_PID" ]] && kill "$RUN_PID" 2>/dev/null && wait "$RUN_PID" 2>/dev/null
  x11_stop
  rm -rf "$WORK"
}
fail() {
  say "render demo: FAILED - $*"
  exit 1
}
win() { "$WINE64" "$@" </dev/null 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
near() { # "r g b" "R G B": every channel within 30
  local got want i
  read -ra got <<<"$1"
  read -ra want <<<"$2"
  ((${#got[@]} == 3)) || return 1
  for i in 0 1 2; do ((got[i] - want[i] <= 30 && want[i] - got[i] <= 30)) || return 1; done
}
# Screenshots into <file> until the pixel at x,y is about the colour (at most a minute).
shot_when() { # file x y "r g b"
  local i
  for ((i = 0; i < 120; i++)); do
    x11_shot "$1" && near "$(x11_pixel "$1" "$2" "$3")" "$4" && return 0
    sleep 0.5
  done
  return 1
}

printf '\n== the overlay on screen (Direct3D 9 and 11 in a virtual X server)\n'
if missing="$(x11_missing)"; then
  say "  no screenshots: cannot render here, missing: $missing (./run setup installs them)"
  exit 0
fi
trap cleanup EXIT
x11_start "$PREFIX" || { say "  no screenshots: the virtual X server (Xvfb) would not start"; exit 0; }
say "  virtual X server $DISPLAY; Wine prefix with the X11 driver: $PREFIX"
rm -rf "$PREFIX/drive_c/KorvantisDemo" "$OUT"
mkdir -p "$OUT"
cp -r "$BUILD/x64/samples/KorvantisDemo" "$PREFIX/drive_c/" || fail "cannot copy the sample installation"
mkdir -p "$BUILDOUT" && cp "$BUILD/x64/samples/KorvantisDemo/Tools/Overlay/hzhd3d9.dll" "$BUILDOUT/" ||
  fail "cannot make the build output folder $BUILDOUT"

SCENE="24 48 96"   # the game's background
PANEL="232 163 10" # the panel: amber at opacity 0.9 over the background
PANEL_OPAQUE="255 176 0"
REBUILT_PANEL="38 185 91" # the rebuilt module's panel: green at opacity 0.9
# The render window sits at 40,40; a point of its background, clear of the
# moving rectangles and of the panel, whatever the frame's size.
BG_X=360 BG_Y=140

# 1. The game alone.
say "  1. samplegame.exe --render d3d9, without the loader"
"$WINE64" "$GAME_W" --render d3d9 --seconds 120 </dev/null >/dev/null 2>&1 &
RUN_PID=$!
shot_when "$WORK/before.png" $BG_X $BG_Y "$SCENE" || fail "the sample game did not render"
win taskkill /im samplegame.exe >/dev/null
wait "$RUN_PID"
RUN_PID=""

# Under korvhost run, which places the loader once the window is up: finds
# the client area (CX, CY) and the game's process (GAME_PID).
run_under_host() { # renderer [korvhost run options]
  "$WINE64" "$HOST" run "$GAME_W" --loader "$LOADER_W" "${@:2}" -- --render "$1" --seconds 300 </dev/null >"$WORK/run.log" 2>&1 &
  RUN_PID=$!
  local origin="" i
  for ((i = 0; i < 600; i++)); do
    origin="$(tr -d '\r' <"$WORK/run.log" | sed -n 's/.*rendering into the client area at screen position \([0-9-]*\),\([0-9-]*\)$/\1 \2/p')"
    [[ -z "$origin" ]] && kill -0 "$RUN_PID" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$origin" ]] || { tr -d '\r' <"$WORK/run.log" | sed 's/^/  | /'; fail "the sample game did not start rendering"; }
  read -r CX CY <<<"$origin"
  PX=$((CX + 608)) PY=$((CY + 53)) # inside the top-right panel, clear of its text
  GAME_PID="$(tr -d '\r' <"$WORK/run.log" | sed -n 's/^korvhost: started .* (pid \([0-9]*\))$/\1/p' | head -n 1)"
}
end_run() {
  win taskkill /pid "$GAME_PID" >/dev/null
  wait "$RUN_PID"
  RUN_PID=""
}

# 2. Under korvhost run, which places the loader once the window is up.
say "  2. korvhost run $GAME_W --loader $LOADER_W --watch-from $BUILDOUT_W -- --render d3d9"
run_under_host d3d9 --watch-from "$BUILDOUT_W"
sleep 2 # a few frames of the panel: its frame count and bar have moved
shot_when "$WORK/with.png" $PX $PY "$PANEL" || {
  tr -d '\r' <"$WORK/run.log" | sed 's/^/  | /'
  fail "no overlay panel on screen after the loader was placed"
}
tr -d '\r' <"$WORK/run.log" | grep -E '^(korvhost: loader placed|\[hzhd3d9\.dll\] (daz_HookD3D|IDirect3DDevice9::Present \(HAL))' | sed 's/^/  | /'

# 3. Destroy: the draw module takes its hook out.
say "  3. korvhost call $GAME_PID Destroy"
win "$HOST" call "$GAME_PID" Destroy | sed 's/^/  /'
shot_when "$WORK/destroyed.png" $PX $PY "$SCENE" || fail "the overlay panel stayed after Destroy"

# 5. The author's rebuild: korvhost sees it settle in the build output, takes
#    the old module out of the game, copies the new one in and places the
#    loader again (its lines say which file, written when).
say "  5. the rebuilt hzhd3d9.dll copied into $BUILDOUT_W while the game runs"
reloads() { tr -d '\r' <"$WORK/run.log" | grep -c '^korvhost: reload: done'; }
cp "$BUILD/x64/samples/rebuilt/hzhd3d9.dll" "$BUILDOUT/hzhd3d9.dll" || fail "cannot copy the rebuilt draw module"
for ((i = 0; i < 1200; i++)); do
  (($(reloads) > 0)) && break
  kill -0 "$RUN_PID" 2>/dev/null || break
  sleep 0.1
done
# korvhost's reload lines and the new start's summary (the game's own lines
# left out).
tr -d '\r' <"$WORK/run.log" | sed -n '/^korvhost: reload: /,$p' | grep -E '^(korvhost: reload: |== summary$|  [a-z])' |
  sed 's/^/  | /'
(($(reloads) > 0)) || fail "korvhost did not print 'korvhost: reload: done' for the rebuilt module within two minutes"
shot_when "$WORK/reloaded.png" $PX $PY "$REBUILT_PANEL" || fail "the rebuilt module's panel did not come on screen"
end_run

# 4. A Direct3D 11 game: the loader picks hzhd3d11.dll, whose panel is
#    copied into the back buffer (opaque: a copy does not blend).
say "  4. korvhost run $GAME_W --loader $LOADER_W -- --render d3d11"
run_under_host d3d11
sleep 2
shot_when "$WORK/d3d11.png" $PX $PY "$PANEL_OPAQUE" || {
  tr -d '\r' <"$WORK/run.log" | sed 's/^/  | /'
  fail "no overlay panel on screen in the Direct3D 11 game"
}
tr -d '\r' <"$WORK/run.log" | grep -E '^\[hzhd3d11\.dll\] (daz_HookD3D|IDXGISwapChain::Present)' | sed 's/^/  | /'
end_run

# The game's client area of each shot.
n=1
for shot in before with destroyed d3d11 reloaded; do
  name="$n-$(case $shot in before) echo before-loader ;; with) echo with-overlay ;; destroyed) echo after-destroy ;;
    d3d11) echo d3d11-with-overlay ;; reloaded) echo d3d9-after-reload ;; esac).png"
  convert "$WORK/$shot.png" -crop "640x360+$CX+$CY" +repage "$OUT/$name" || fail "cannot write $OUT/$name"
  n=$((n + 1))
done
say "  screenshots (the game's 640x360 picture):"
for f in "$OUT"/*.png; do say "    $f"; done
say "render demo: OK - the Direct3D 9 scene without, with and again without the overlay panel, the Direct3D 11 scene with it, and the Direct3D 9 game with its rebuilt draw module reloaded"
