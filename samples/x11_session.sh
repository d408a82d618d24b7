# Sourced by the rendering demo and the rendering tests: a virtual X server,
# a Wine prefix of its own that draws through Wine's X11 driver (the tests'
# prefix keeps the null driver), screenshots and pixel reads.
#   x11_missing                 prints what is missing to render here; false when nothing is
#   x11_start <prefix>          Xvfb on a free display, the prefix (created once), its wineserver
#   x11_stop                    ends both
#   x11_shot <file.png>         the whole screen as PNG
#   x11_pixel <file.png> <x> <y>   "r g b" of one pixel
# Needs WINE64 and WINESERVER (the wine64 loader and wineserver binaries).

X11_XVFB_PID=""
X11_PREFIX=""

x11_missing() {
  local tool missing=()
  for tool in Xvfb xwd convert; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  [[ -e /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so ]] || missing+=("Mesa's software rasteriser (libgl1-mesa-dri)")
  ((${#missing[@]})) || return 1
  printf '%s\n' "${missing[*]}"
}

x11_start() {
  X11_PREFIX="$1"
  local fifo num=""
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  # -displayfd: the server takes the first free display and writes its number
  # once it accepts connections, so parallel runs never share one.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
  X11_XVFB_PID=$!
  read -r -t 30 num <"$fifo" || true
  rm -f "$fifo"
  if [[ -z "$num" ]]; then
    echo "Xvfb did not start" >&2
    x11_stop
    return 1
  fi
  export DISPLAY=":$num"
  export WINEPREFIX="$X11_PREFIX" KORV_WINEPREFIX="$X11_PREFIX" WINEDEBUG=-all
  # Mesa's software rasteriser spreads every frame over a thread per core: a
  # game rendering without pause (--fast) then takes every core from korvhost,
  # the screenshots and whatever else runs. Rasterised in the game's own
  # rendering thread, it still renders without pause, on one core.
  export LP_NUM_THREADS=0
  if [[ ! -f "$X11_PREFIX/.korv-x11-ready" ]]; then
    echo "creating the Wine prefix for rendering (once): $X11_PREFIX" >&2
    mkdir -p "$X11_PREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" "$WINE64" wineboot --init </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    touch "$X11_PREFIX/.korv-x11-ready"
  fi
  # Wine's service processes live as long as the server and hold on to the
  # display they started with: one server per X session, started with no
  # pipe of the caller's open.
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  "$WINE64" wineboot </dev/null >/dev/null 2>&1 || true
}

x11_stop() {
  if [[ -n "$X11_PREFIX" ]]; then
    WINEPREFIX="$X11_PREFIX" "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    WINEPREFIX="$X11_PREFIX" "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  fi
  if [[ -n "$X11_XVFB_PID" ]]; then
    kill "$X11_XVFB_PID" 2>/dev/null
    wait "$X11_XVFB_PID" 2>/dev/null
  fi
  X11_XVFB_PID=""
}

x11_shot() {
  xwd -root -silent -display "$DISPLAY" | convert xwd:- "png:$1"
}

x11_pixel() {
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 rgb:- | od -An -tu1 | awk '{print $1, $2, $3}'
}
