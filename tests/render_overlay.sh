#!/usr/bin/env bash
# The sample draw module's overlay on screen: the rendering sample game runs
# in a virtual X server, and the colour inside the overlay panel's corner is
# read before the loader is placed (the scene), after (the panel), after
# Destroy (the scene again) and after RestartHook (the panel again). Once
# with a game that has its device when the loader arrives, once with one that
# creates it afterwards. Skipped (exit 77) where nothing can render.
# Usage: render_overlay.sh <source dir> <x64 build dir> <wine64> <wineserver> <rendering prefix>
set -uo pipefail
SRC="$1"
BUILD="$2"
export WINE64="$3" WINESERVER="$4"
PREFIX="$5"
# shellcheck source=../samples/x11_session.sh
source "$SRC/samples/x11_session.sh"

if missing="$(x11_missing)"; then
  echo "SKIPPED: cannot render here, missing: $missing (./run setup installs them)"
  exit 77
fi

HOST="$SRC/dist/x64/korvhost.exe"
PLACE="$BUILD/testbin/korv_place.exe"
INSTALL='C:\KorvantisRenderTest'
LOADER="$INSTALL"'\Tools\Overlay\KorvantisLoader.dll'
GAME="$INSTALL"'\Game\samplegame.exe'
WORK="$(mktemp -d)"
GAME_PID=""
failures=0

cleanup() {
  x11_stop
  rm -rf "$WORK" "$PREFIX/drive_c/KorvantisRenderTest"
}
trap cleanup EXIT

bad() {
  echo "CHECK FAILED: $*"
  failures=$((failures + 1))
}
win() { "$WINE64" "$@" </dev/null 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

x11_start "$PREFIX" || { echo "SKIPPED: Xvfb would not start"; exit 77; }
echo "virtual X server on $DISPLAY, Wine prefix $PREFIX"
rm -rf "$PREFIX/drive_c/KorvantisRenderTest"
cp -r "$BUILD/samples/KorvantisDemo" "$PREFIX/drive_c/KorvantisRenderTest" || exit 1

# The sample configuration's panel: top-right, a quarter of the 640x360
# picture, 8 pixels from the edges; the point is in its right part, where
# neither text nor the moving bar ever go.
PANEL_X=608 PANEL_Y=53
SCENE=(24 48 96)                 # the game's background
PANEL=(232 163 10)               # amber at 0.9 over the background
TOLERANCE=30

near() { # "r g b" "R G B"
  local got want i
  read -ra got <<<"$1"
  read -ra want <<<"$2"
  ((${#got[@]} == 3)) || return 1
  for i in 0 1 2; do
    ((got[i] - want[i] <= TOLERANCE && want[i] - got[i] <= TOLERANCE)) || return 1
  done
}
# Screenshots until the panel's point shows the wanted colour (or a minute
# passes: a slow machine only makes this take longer).
wait_colour() { # name r g b  -> 0 when seen; the last shot as $WORK/<name>.png
  local name=$1 rgb i
  for ((i = 0; i < 120; i++)); do
    x11_shot "$WORK/$name.png"
    rgb="$(x11_pixel "$WORK/$name.png" $((CX + PANEL_X)) $((CY + PANEL_Y)))"
    near "$rgb" "$2 $3 $4" && { echo "  $name: ($rgb)"; return 0; }
    sleep 0.5
  done
  echo "  $name: ($rgb), wanted about ($2 $3 $4)"
  return 1
}

run_case() { # name  game args...
  local name=$1 found
  shift
  echo "== $name: samplegame.exe $*"
  rm -rf "$PREFIX/drive_c/KorvantisRenderTest/Tools/Overlay/config"
  "$WINE64" "$GAME" "$@" --seconds 300 </dev/null >"$WORK/$name-game.log" 2>&1 &
  local game_job=$!
  found="$(win "$PLACE" find samplegame.exe)" || { bad "$name: the game showed no window: $found"; kill "$game_job"; return; }
  read -r _ GAME_PID _ CX CY <<<"$found"
  echo "  game pid $GAME_PID, client area at $CX,$CY"

  if [[ "$name" == present ]]; then
    wait_colour before-"$name" "${SCENE[@]}" || bad "$name: the scene was not on screen before the loader"
  fi
  out="$(win "$PLACE" place "$GAME_PID" "$LOADER")" || bad "$name: placing the loader: $out"
  wait_colour with-"$name" "${PANEL[@]}" || bad "$name: no overlay panel after the loader was placed"
  out="$(win "$HOST" call "$GAME_PID" Destroy)"
  grep -q '^Destroy = 1' <<<"$out" || bad "$name: Destroy: $out"
  wait_colour destroyed-"$name" "${SCENE[@]}" || bad "$name: the overlay stayed after Destroy"
  out="$(win "$HOST" call "$GAME_PID" RestartHook)"
  grep -q '^RestartHook = ' <<<"$out" || bad "$name: RestartHook: $out"
  wait_colour restarted-"$name" "${PANEL[@]}" || bad "$name: no overlay after RestartHook"
  win taskkill /pid "$GAME_PID" >/dev/null
  wait "$game_job"
}

run_case present --render d3d9
run_case late --render d3d9 --device-after KorvantisLoader.dll

# The same scene through Direct3D 11 (no overlay: the sample hooks 9 only).
echo "== d3d11: samplegame.exe --render d3d11"
"$WINE64" "$GAME" --render d3d11 --seconds 300 </dev/null >/dev/null 2>&1 &
game_job=$!
if found="$(win "$PLACE" find samplegame.exe)"; then
  read -r _ GAME_PID _ CX CY <<<"$found"
  wait_colour scene-d3d11 "${SCENE[@]}" || bad "d3d11: the scene was not on screen"
  win taskkill /pid "$GAME_PID" >/dev/null
else
  bad "d3d11: the game showed no window: $found"
  kill "$game_job"
fi
wait "$game_job"

if ((failures)); then
  echo "render_overlay: $failures check(s) failed; screenshots in build/render-test-failed"
  mkdir -p "$BUILD/../render-test-failed" && cp "$WORK"/*.png "$BUILD/../render-test-failed/" 2>/dev/null
  exit 1
fi
echo "render_overlay: OK"
