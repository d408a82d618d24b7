# Sourced by the rendering tests (render_*.sh): the virtual X server, a copy
# of the sample installation in the rendering prefix, the game under test,
# and checks of pixel colours in screenshots.
# Needs: SRC BUILD WINE64 WINESERVER PREFIX set, and INSTALL_DIR (a folder
# name under C:\) before render_begin.
# shellcheck source=../samples/x11_session.sh
source "$SRC/samples/x11_session.sh"

HOST="$SRC/dist/x64/korvhost.exe"
PLACE="$BUILD/testbin/korv_place.exe"
INSTALL='C:\'"$INSTALL_DIR"
LOADER="$INSTALL"'\Tools\Overlay\KorvantisLoader.dll'
GAME="$INSTALL"'\Game\samplegame.exe'
WORK="$(mktemp -d)"
GAME_PID="" GAME_JOB="" CX="" CY=""
failures=0

# The sample configuration's panel: top-right, a quarter of the 640x360
# picture, 8 pixels from the edges; the point is in its right part, where
# neither text nor the moving bar ever go.
PANEL_X=608 PANEL_Y=53
SCENE=(24 48 96)        # the game's background
PANEL=(232 163 10)      # amber at 0.9 over the background
PANEL_OPAQUE=(255 176 0) # drawn by copies or fills, which do not blend
TOLERANCE=30

render_cleanup() {
  x11_stop
  rm -rf "$WORK" "$PREFIX/drive_c/$INSTALL_DIR"
}

bad() {
  echo "CHECK FAILED: $*"
  failures=$((failures + 1))
}
win() { "$WINE64" "$@" </dev/null 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# Starts the X server and copies the installation; exits 77 where nothing can render.
render_begin() {
  if missing="$(x11_missing)"; then
    echo "SKIPPED: cannot render here, missing: $missing (./run setup installs them)"
    exit 77
  fi
  trap render_cleanup EXIT
  x11_start "$PREFIX" || { echo "SKIPPED: Xvfb would not start"; exit 77; }
  echo "virtual X server on $DISPLAY, Wine prefix $PREFIX"
  rm -rf "$PREFIX/drive_c/$INSTALL_DIR"
  cp -r "$BUILD/samples/KorvantisDemo" "$PREFIX/drive_c/$INSTALL_DIR" || exit 1
}

near() { # "r g b" "R G B"
  local got want i
  read -ra got <<<"$1"
  read -ra want <<<"$2"
  ((${#got[@]} == 3)) || return 1
  for i in 0 1 2; do
    ((got[i] - want[i] <= TOLERANCE && want[i] - got[i] <= TOLERANCE)) || return 1
  done
}

# Screenshots until the point (in the game's picture) shows the wanted colour
# (or a minute passes: a slow machine only makes this take longer).
wait_colour_at() { # name x y r g b  -> 0 when seen; the last shot as $WORK/<name>.png
  local name=$1 x=$2 y=$3 rgb i
  for ((i = 0; i < 120; i++)); do
    x11_shot "$WORK/$name.png"
    rgb="$(x11_pixel "$WORK/$name.png" $((CX + x)) $((CY + y)))"
    near "$rgb" "$4 $5 $6" && { echo "  $name: ($rgb)"; return 0; }
    sleep 0.5
  done
  echo "  $name: ($rgb), wanted about ($4 $5 $6)"
  return 1
}
wait_colour() { wait_colour_at "$1" "$PANEL_X" "$PANEL_Y" "${@:2}"; }

# Whether the game's picture changes (its squares move): two shots of the
# lower half, taken a second apart, differ.
game_renders() { # name
  local a b
  x11_shot "$WORK/$1-a.png"
  sleep 1
  x11_shot "$WORK/$1-b.png"
  a="$(convert "$WORK/$1-a.png" -crop "640x180+$CX+$((CY + 180))" +repage rgb:- | md5sum)"
  b="$(convert "$WORK/$1-b.png" -crop "640x180+$CX+$((CY + 180))" +repage rgb:- | md5sum)"
  [[ "$a" != "$b" ]]
}

# Starts the game with its arguments and finds its window; false when none showed.
start_game() { # name args...
  local name=$1 found
  shift
  echo "== $name: samplegame.exe $*"
  rm -rf "$PREFIX/drive_c/$INSTALL_DIR/Tools/Overlay/config"
  "$WINE64" "$GAME" "$@" --seconds 7200 </dev/null >"$WORK/$name-game.log" 2>&1 &
  GAME_JOB=$!
  if ! found="$(win "$PLACE" find samplegame.exe)"; then
    bad "$name: the game showed no window: $found"
    kill "$GAME_JOB"
    wait "$GAME_JOB"
    return 1
  fi
  read -r _ GAME_PID _ CX CY <<<"$found"
  echo "  game pid $GAME_PID, client area at $CX,$CY"
}

stop_game() {
  win taskkill /pid "$GAME_PID" >/dev/null
  wait "$GAME_JOB"
}

render_end() { # test name
  if ((failures)); then
    echo "$1: $failures check(s) failed; screenshots and the games' output in build/render-test-failed"
    mkdir -p "$BUILD/../render-test-failed" && cp "$WORK"/*.png "$WORK"/*-game.log "$BUILD/../render-test-failed/" 2>/dev/null
    exit 1
  fi
}
