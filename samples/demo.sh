#!/usr/bin/env bash
# Places the x64 loader into a stand-in game process with a sample
# installation and prints the debugger lines it wrote.
set -euo pipefail
BUILD="$1"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WINE="$BUILD/x64/wine-run.sh"
DRIVE_C="$WINEPREFIX/drive_c"
INSTALL="$DRIVE_C/KorvantisDemo/Tools/Overlay"
rm -rf "$DRIVE_C/KorvantisDemo"
mkdir -p "$INSTALL"
cp "$ROOT/dist/x64/KorvantisLoader.dll" "$INSTALL/"
cp "$BUILD/x64/testbin/fixtures/common/Common.dll" "$DRIVE_C/KorvantisDemo/Tools/"
echo "Loader placed at C:\\KorvantisDemo\\Tools\\Overlay\\KorvantisLoader.dll"
"$WINE" "$BUILD/x64/testbin/korv_testhost.exe" loader 'C:\KorvantisDemo\Tools\Overlay\KorvantisLoader.dll' \
  call GetHzhd3dModule call RestartHook call Destroy free | tr -d '\r'
