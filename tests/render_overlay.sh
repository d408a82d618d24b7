#!/usr/bin/env bash
# The sample draw modules' overlay on screen: the rendering sample game runs
# in a virtual X server, and the colour inside the overlay panel's corner is
# read before the loader is placed (the scene), after (the panel), after
# Destroy (the scene again) and after RestartHook (the panel again). For each
# Direct3D 9 device kind and presentation method, for a game that creates its
# device after the loader arrives, and for Direct3D 11. Skipped (exit 77)
# where nothing can render.
# Usage: render_overlay.sh <source dir> <x64 build dir> <wine64> <wineserver> <rendering prefix>
set -uo pipefail
SRC="$1" BUILD="$2" PREFIX="$5"
export WINE64="$3" WINESERVER="$4"
INSTALL_DIR=KorvantisRenderTest
# shellcheck source=render_common.sh
source "$SRC/tests/render_common.sh"
render_begin

run_case() { # name "panel r g b" game args...
  local name=$1 panel out rc
  read -ra panel <<<"$2"
  shift 2
  start_game "$name" "$@" || return
  # A game whose device comes after the loader has no scene before it.
  if [[ "$name" != late ]]; then
    wait_colour before-"$name" "${SCENE[@]}" || bad "$name: the scene was not on screen before the loader"
  fi
  out="$(win "$PLACE" place "$GAME_PID" "$LOADER")" || bad "$name: placing the loader: $out"
  wait_colour with-"$name" "${panel[@]}" || bad "$name: no overlay panel after the loader was placed"
  # The exit status goes into a failure's line: a host that died says nothing.
  out="$(win "$HOST" call "$GAME_PID" Destroy)"
  rc=$?
  grep -q '^Destroy = 1' <<<"$out" || bad "$name: Destroy (exit status $rc): $out"
  wait_colour destroyed-"$name" "${SCENE[@]}" || bad "$name: the overlay stayed after Destroy"
  out="$(win "$HOST" call "$GAME_PID" RestartHook)"
  rc=$?
  grep -q '^RestartHook = ' <<<"$out" || bad "$name: RestartHook (exit status $rc): $out"
  wait_colour restarted-"$name" "${panel[@]}" || bad "$name: no overlay after RestartHook"
  stop_game
}

# Direct3D 9: the HAL device through each presentation method, a pure device
# (no state blocks: the panel is filled, opaque), an Ex device through both
# of its Present methods; and a device made only after the loader came.
run_case hal "${PANEL[*]}" --render d3d9
run_case hal-swapchain "${PANEL[*]}" --render d3d9 --present swapchain
run_case pure "${PANEL_OPAQUE[*]}" --render d3d9 --device pure
run_case pure-swapchain "${PANEL_OPAQUE[*]}" --render d3d9 --device pure --present swapchain
run_case ex "${PANEL[*]}" --render d3d9 --device ex
run_case ex-presentex "${PANEL[*]}" --render d3d9 --device ex --present ex
run_case ex-swapchain "${PANEL[*]}" --render d3d9 --device ex --present swapchain
run_case late "${PANEL[*]}" --render d3d9 --device-after KorvantisLoader.dll
# Direct3D 11: hzhd3d11.dll's panel, copied into the back buffer (opaque).
run_case d3d11 "${PANEL_OPAQUE[*]}" --render d3d11

render_end render_overlay
echo "render_overlay: OK"
