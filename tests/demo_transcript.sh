#!/usr/bin/env bash
# Runs the README's demo and checks its transcript: the draw module's four
# calls in the order the loader must make them, with the arguments the sample
# installation gives, the export results, and the closing summary line.
# Usage: demo_transcript.sh <source dir> <build dir> [x64|x86]
set -uo pipefail
SRC="$1"
BUILD="$2"
ARCH="${3:-x64}"
# The screenshots are the rendering test's business (render_overlay).
out="$(KORV_DEMO_RENDER=0 bash "$SRC/samples/demo.sh" "$BUILD" "$ARCH" 2>&1)"
rc=$?
printf '%s\n' "$out"
failures=0
bad() {
  echo "CHECK FAILED: $*"
  failures=$((failures + 1))
}

((rc == 0)) || bad "demo.sh exit code $rc"

# Whole lines, in this order (the run's lines carry the transcript's "  | ").
expected=(
  '  | [lua.dll] loaded into samplegame.exe from C:\KorvantisDemo\Tools\Overlay\lua.dll'
  '  | [tolua++.dll] loaded into samplegame.exe from C:\KorvantisDemo\Tools\Overlay\tolua++.dll'
  '  | [pipteam.dll] loaded into samplegame.exe from C:\KorvantisDemo\Tools\Overlay\pipteam.dll'
  "  | [hzhd3d9.dll] helmQZ_SetIgnoreInput(ignore_input=0): the overlay takes the game's input"
  '  | [hzhd3d9.dll] setPipGame(pip_game=1001)'
  '  | [hzhd3d9.dll] daz_SetRenderServerMode(render_server=0)'
  '  | [hzhd3d9.dll] daz_HookD3D(config="corner=top-right;scale=0.25;opacity=0.9"): hooking Direct3D 9'"'"'s Present, PresentEx and swap-chain Present of d3d9.dll'
  '  | [hzhd3d9.dll] helmqz_RestartRdrSvrProc(): render server restarted, returning 1'
  '  RestartHook = 1'
  '  | [hzhd3d9.dll] daz_Release(): overlay released, returning 1'
  '  Destroy = 1'
)
last=0
for line in "${expected[@]}"; do
  n="$(grep -nxF -- "$line" <<<"$out" | head -n 1 | cut -d: -f1)"
  if [[ -z "$n" ]]; then
    bad "missing line: $line"
  elif ((n <= last)); then
    bad "out of order: $line"
  else
    last=$n
  fi
done
# Each of the four run-sequence calls is made exactly once.
for call in helmQZ_SetIgnoreInput setPipGame daz_SetRenderServerMode daz_HookD3D; do
  count=$(grep -c "^  | \[hzhd3d9\.dll\] $call(" <<<"$out")
  ((count == 1)) || bad "$call made $count times"
done
grep -qE '^  GetHzhd3dModule = 0x[0-9A-F]+ \(C:\\KorvantisDemo\\Tools\\Overlay\\hzhd3d9\.dll\)$' <<<"$out" ||
  bad "GetHzhd3dModule did not name the sample draw module"
# korvhost run's outcome: the start that drove the draw module, or (under the
# null graphics driver) the same with the hook failed, exit code 8, and the
# demo saying why.
if ! grep -qE '^  outcome: +the loader started and drove the draw module \(exit code 0\)$' <<<"$out"; then
  grep -qE '^  draw module hook: +failed: cannot hook ' <<<"$out" ||
    bad "korvhost run's outcome is neither exit code 0 nor a draw module that could not hook"
  grep -qE '^  outcome: +the loader started and drove the draw module, but the draw module could not hook: nothing is drawn \(exit code 8\)$' <<<"$out" ||
    bad "the hook failure is not exit code 8"
  grep -qF "korvhost run's exit code 8 is expected here" <<<"$out" || bad "the demo does not say why exit code 8 is expected"
fi
grep -qE '^demo: OK - the loader matched samplegame\.exe, Direct3D 9, [0-9]+ modules loaded, 4 draw module calls and 3 export calls made$' <<<"$out" ||
  bad "no summary line"

((failures == 0)) && echo "demo transcript: all checks passed"
((failures == 0))
