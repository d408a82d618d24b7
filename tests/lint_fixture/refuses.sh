#!/usr/bin/env bash
# The callback-boundary check on sources with one fault per boundary: it must
# name each fault and exit 1.
#   refuses.sh <source dir>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(bash "$1/tools/lint/callback_boundaries.sh" "$here")"; rc=$?
echo "$out"
fail=0
[[ $rc -eq 1 ]] || { echo "FAIL: exit code $rc, expected 1"; fail=1; }
for expected in "FAIL Destroy (export, src/boundaries.cpp): not declared noexcept" \
                "FAIL GetHzhd3dModule (export, src/boundaries.cpp): its body is not one try block" \
                "FAIL InstallHook (export, src/boundaries.cpp): its try block has no catch (...)" \
                "FAIL UnInstallHook (export): no definition found in src/" \
                "FAIL WindowProc (passed to EnumWindows, src/boundaries.cpp): its body is not one try block" \
                "FAIL ThrowingProc (defined CALLBACK, src/boundaries.cpp): its body is not one try block" \
                "ok   ChildProc (defined CALLBACK, src/boundaries.cpp)" \
                "ok   RestartHook (export, src/boundaries.cpp)" \
                "ok   DllMain (entry point, src/boundaries.cpp)"; do
  grep -qxF "$expected" <<<"$out" || { echo "FAIL: missing line: $expected"; fail=1; }
done
((fail)) || echo "ok: every fault named"
exit $fail
