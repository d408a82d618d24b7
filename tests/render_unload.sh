#!/usr/bin/env bash
# Unloading under load: the sample game renders with Direct3D 9 as fast as it
# can, and 200 times in that one process the loader is placed, Destroy is
# called and the loader is unloaded, with no pause between (korv_place
# cycle): the game must not crash, must still render, and the overlay must
# still come and go. Prints its figures as the last line. Skipped (exit 77)
# where nothing can render.
# Usage: render_unload.sh <source dir> <x64 build dir> <wine64> <wineserver> <rendering prefix>
set -uo pipefail
SRC="$1" BUILD="$2" PREFIX="$5"
export WINE64="$3" WINESERVER="$4"
INSTALL_DIR=KorvantisRenderUnload
ROUNDS=200
# shellcheck source=render_common.sh
source "$SRC/tests/render_common.sh"
render_begin

start_game unload --render d3d9 --fast || { render_end render_overlay_unload; exit 1; }
wait_colour before-unload "${SCENE[@]}" || bad "the scene was not on screen"
cycle="$(win "$PLACE" cycle "$GAME_PID" "$LOADER" "$ROUNDS")"
cycle_rc=$?
echo "  $cycle"
crashes=0
((cycle_rc == 6)) && crashes=1
rounds="$(sed -n 's/^korv_place: \([0-9]*\) of .*/\1/p' <<<"$cycle")"
((cycle_rc == 0)) || bad "the rounds did not all complete (exit $cycle_rc)"
# Each round starts the loader (load control is reset), which loads the draw
# module and calls daz_HookD3D; Destroy then waits for the module's hook
# thread and answers 1, and the loader's unload takes the module with it, so
# the next round loads it afresh. A 0 here is a fault: it comes only when the
# hook thread or a frame outlives Destroy's waits (20 s, 5 s), or when the
# loader met a module that was being unloaded under it (a hook thread that
# outlived the previous round used to do that).
released="$(sed -n 's/.*Destroy returned 1 in \([0-9]*\) and 0 in \([0-9]*\);.*/\1 released, \2 kept/p' <<<"$cycle")"
grep -q "Destroy returned 1 in $ROUNDS and 0 in 0;" <<<"$cycle" || bad "Destroy did not release the draw module in every round"
if ((crashes == 0)); then
  game_renders unload || bad "the game stopped rendering after the rounds"
  # Released every time and nothing of the module's own holds it: it went
  # with the last loader. (It would stay had a release left a hook in, which
  # pins it; a loader placed again does not drive a draw module it finds
  # loaded, and the panel check below would fail as well.)
  out="$(win "$PLACE" loaded "$GAME_PID" hzhd3d9.dll)"
  [[ "$out" == "not loaded" ]] || bad "the draw module is still loaded after the rounds: $out"
  # The hooks still work: the panel comes with the loader and goes with Destroy.
  rm -rf "$PREFIX/drive_c/$INSTALL_DIR/Tools/Overlay/config" # load control: one start per version
  out="$(win "$PLACE" place "$GAME_PID" "$LOADER")" || bad "placing the loader after the rounds: $out"
  wait_colour with-unload "${PANEL[@]}" || bad "no overlay panel after the rounds"
  out="$(win "$HOST" call "$GAME_PID" Destroy)"
  grep -q '^Destroy = 1' <<<"$out" || bad "Destroy after the rounds: $out"
  wait_colour destroyed-unload "${SCENE[@]}" || bad "the overlay stayed after Destroy"
  stop_game
fi
# The figures last: render_end adds nothing when every check passed.
still="still renders"
((failures)) && still="see the failed checks"
echo "robustness (unload under load): ${rounds:-0} rounds of place, Destroy and unload while the game rendered as fast as it could (Destroy: ${released:-?}), crashes $crashes, the game $still"
render_end render_overlay_unload
