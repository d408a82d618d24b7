#!/usr/bin/env bash
# The sample draw module among other hookers and failures, on screen:
#  - another program's hook on top of ours (tests/fixtures/second_hooker.cpp,
#    a magenta square in the top-left corner): Destroy leaves its hook
#    running and ours as a pass-through (Destroy = 0, no panel),
#    RestartHook brings the panel back without overwriting it, and after the
#    loader is unloaded the game still renders with its hook;
#  - a test-only build of hzhd3d9.dll whose unhook fails: Destroy = 0, no
#    panel, the module stays loaded after the loader goes, the game renders.
# Skipped (exit 77) where nothing can render.
# Usage: render_chain.sh <source dir> <x64 build dir> <wine64> <wineserver> <rendering prefix>
set -uo pipefail
SRC="$1" BUILD="$2" PREFIX="$5"
export WINE64="$3" WINESERVER="$4"
INSTALL_DIR=KorvantisRenderChain
# shellcheck source=render_common.sh
source "$SRC/tests/render_common.sh"
render_begin
cp "$BUILD/testbin/second_hooker.dll" "$PREFIX/drive_c/$INSTALL_DIR/" || exit 1
MAGENTA=(255 0 255)
HOOKER_X=8 HOOKER_Y=8

call() { # export -> "<export> = <result>" or the failure
  win "$HOST" call "$GAME_PID" "$1"
}
module_loaded() { [[ "$(win "$PLACE" loaded "$GAME_PID" "$1")" == loaded ]]; }

echo "== another hook on top of ours"
if start_game chain --render d3d9 --load "$INSTALL"'\second_hooker.dll'; then
  out="$(win "$PLACE" place "$GAME_PID" "$LOADER")" || bad "chain: placing the loader: $out"
  wait_colour with-chain "${PANEL[@]}" || bad "chain: no overlay panel after the loader was placed"
  wait_colour_at hooker-chain $HOOKER_X $HOOKER_Y "${MAGENTA[@]}" || bad "chain: the second hook did not go in"
  out="$(call Destroy)"
  [[ "$out" == "Destroy = 0" ]] || bad "chain: Destroy with a hook on top of ours: $out (wanted 0: not released)"
  wait_colour destroyed-chain "${SCENE[@]}" || bad "chain: the panel stayed after Destroy"
  wait_colour_at hooker-destroyed $HOOKER_X $HOOKER_Y "${MAGENTA[@]}" || bad "chain: Destroy cut the other hook out"
  out="$(call RestartHook)"
  grep -q '^RestartHook = ' <<<"$out" || bad "chain: RestartHook: $out"
  wait_colour restarted-chain "${PANEL[@]}" || bad "chain: no panel after RestartHook"
  wait_colour_at hooker-restarted $HOOKER_X $HOOKER_Y "${MAGENTA[@]}" ||
    bad "chain: RestartHook overwrote the other hook"
  out="$(call Destroy)"
  [[ "$out" == "Destroy = 0" ]] || bad "chain: second Destroy: $out"
  out="$(win "$PLACE" unload "$GAME_PID" "$LOADER")" || bad "chain: unloading the loader: $out"
  module_loaded hzhd3d9.dll || bad "chain: hzhd3d9.dll was unloaded while a hook chains to it"
  wait_colour unloaded-chain "${SCENE[@]}" || bad "chain: the panel came back after the unload"
  wait_colour_at hooker-unloaded $HOOKER_X $HOOKER_Y "${MAGENTA[@]}" || bad "chain: the other hook stopped"
  game_renders chain || bad "chain: the game stopped rendering after the loader was unloaded"
  stop_game
fi

echo "== the unhook fails (test-only build of hzhd3d9.dll)"
cp "$BUILD/testbin/restore_fails/hzhd3d9.dll" "$PREFIX/drive_c/$INSTALL_DIR/Tools/Overlay/hzhd3d9.dll" || exit 1
if start_game restore-fails --render d3d9; then
  out="$(win "$PLACE" place "$GAME_PID" "$LOADER")" || bad "restore-fails: placing the loader: $out"
  wait_colour with-fails "${PANEL[@]}" || bad "restore-fails: no overlay panel after the loader was placed"
  out="$(call Destroy)"
  [[ "$out" == "Destroy = 0" ]] || bad "restore-fails: Destroy whose unhook failed: $out (wanted 0)"
  wait_colour destroyed-fails "${SCENE[@]}" || bad "restore-fails: the panel stayed after Destroy"
  out="$(win "$PLACE" unload "$GAME_PID" "$LOADER")" || bad "restore-fails: unloading the loader: $out"
  module_loaded hzhd3d9.dll || bad "restore-fails: hzhd3d9.dll was unloaded with its hook still in"
  game_renders restore-fails || bad "restore-fails: the game stopped rendering"
  wait_colour unloaded-fails "${SCENE[@]}" || bad "restore-fails: the panel came back after the unload"
  stop_game
fi

render_end render_overlay_chain
echo "render_overlay_chain: OK"
