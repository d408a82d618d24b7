#!/usr/bin/env bash
# Static checks of both shipped DLLs: machine type, the five exports with their
# ordinals, imports limited to Windows' own DLLs, a FileVersion resource, and
# the hardening: ASLR and DEP (64-bit ASLR on x64) and stack canaries; the
# page-sized file alignment.
set -u
fail=0
check() { # dir triple format [extra DllCharacteristics]
  local dll="$1/KorvantisLoader.dll" objdump="$2-objdump" format="$3"
  if [[ ! -f "$dll" ]]; then echo "FAIL: $dll missing"; fail=1; return; fi
  local dump; dump="$($objdump -p "$dll")"
  grep -q "file format $format" <<<"$dump" || { echo "FAIL: $dll is not $format"; fail=1; }
  # Name-table indexes count from the ordinal base, which must be 1.
  grep -qE '^Ordinal Base[[:space:]]+1$' <<<"$dump" || { echo "FAIL: $dll ordinal base is not 1"; fail=1; }
  local expected=$'[   0] Destroy\n[   1] GetHzhd3dModule\n[   2] InstallHook\n[   3] RestartHook\n[   4] UnInstallHook'
  local got; got="$(awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[[:space:]]*\[/{sub(/^[[:space:]]*/,""); print} t&&/^[[:space:]]*$/{t=0}' <<<"$dump")"
  if [[ "$got" != "$expected" ]]; then echo "FAIL: $dll exports:"; echo "$got"; fail=1; fi
  grep -q "Name.*KorvantisLoader.dll" <<<"$dump" || { echo "FAIL: $dll export table name"; fail=1; }
  local imports; imports="$(grep -i 'DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | sort -u)"
  local allowed='^(kernel32|user32|shell32|shlwapi|version|advapi32|msvcrt|ntdll|gdi32|ole32|api-ms-win-.*)\.dll$'
  while read -r imp; do
    [[ -z "$imp" ]] && continue
    [[ "$imp" =~ $allowed ]] || { echo "FAIL: $dll imports $imp"; fail=1; }
  done <<<"$imports"
  # The version resource holds the FileVersion text as UTF-16.
  local version; version="$($2-strings -el "$dll" | grep -A1 -x FileVersion | tail -1)"
  [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "FAIL: $dll has no FileVersion ($version)"; fail=1; }
  # The flags named under DllCharacteristics, one per line.
  local chars; chars="$(awk '/^DllCharacteristics/{f=1;next} f&&/^[[:space:]]+[A-Z_]+[[:space:]]*$/{print $1;next} f{exit}' <<<"$dump")"
  for c in DYNAMIC_BASE NX_COMPAT ${4:-}; do
    grep -qx "$c" <<<"$chars" || { echo "FAIL: $dll DllCharacteristics lack $c"; fail=1; }
  done
  # Sections lie at page boundaries in the file as in memory: the system maps
  # the file's pages instead of reading each section in.
  grep -qE '^FileAlignment[[:space:]]+0*1000$' <<<"$dump" || { echo "FAIL: $dll file alignment is not 0x1000"; fail=1; }
  grep -qE '^SectionAlignment[[:space:]]+0*1000$' <<<"$dump" || { echo "FAIL: $dll section alignment is not 0x1000"; fail=1; }
  # The symbols and debug information live in the .debug file beside the DLL,
  # which the DLL names through its debug link.
  $2-objdump -h "$dll" | grep -q '\.debug_' && { echo "FAIL: $dll carries its debug information"; fail=1; }
  $2-objdump -h "$dll" | grep -q '\.gnu_debuglink' || { echo "FAIL: $dll has no debug link"; fail=1; }
  # Functions with local arrays check their canary: the failure handler is linked in.
  $2-nm "$dll.debug" 2>/dev/null | grep -q '__stack_chk_fail$' || { echo "FAIL: $dll has no stack protector"; fail=1; }
  # The canary is seeded without a cryptographic provider (libssp's set-up
  # loads one inside the game's LoadLibrary call).
  grep -q 'CryptAcquireContext' <<<"$dump" && { echo "FAIL: $dll seeds its canary through CryptAcquireContext"; fail=1; }
  grep -q 'SystemFunction036' <<<"$dump" || { echo "FAIL: $dll does not seed its canary with RtlGenRandom"; fail=1; }
  echo "checked $dll: $format, FileVersion $version, exports 1-5, imports: $(tr '\n' ' ' <<<"$imports")," \
    "characteristics: $(tr '\n' ' ' <<<"$chars")"
}
check "$1" i686-w64-mingw32 pei-i386
check "$2" x86_64-w64-mingw32 pei-x86-64 HIGH_ENTROPY_VA
exit $fail
