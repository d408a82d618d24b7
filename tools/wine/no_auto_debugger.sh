# Sourced by ./run (the wine64 prefix) and the 32-bit guest's run script.
# A crashed program under Wine's automatic debugger (winedbg --auto) can stay
# frozen, holding its test's output pipe until the test's limit. Without a
# Debugger value Wine starts winedbg all the same; a debugger that cannot be
# started (Auto=1: no question asked) ends the crashed program at once, with
# its exception as exit status. wineboot may put winedbg back, so callers set
# this on every run.
# Usage: no_auto_debugger <command that runs wine...>   (for example
# `no_auto_debugger timeout 60 /usr/lib/wine/wine`). Returns 1 when the
# prefix still names another debugger afterwards.
no_auto_debugger() {
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  local none='korv-no-debugger.exe %ld %ld'
  "$@" reg add "$key" /v Debugger /d "$none" /f >/dev/null 2>&1
  "$@" reg add "$key" /v Auto /d 1 /f >/dev/null 2>&1
  local now
  now="$("$@" reg query "$key" /v Debugger 2>/dev/null | tr -d '\r')"
  [[ "$now" == *"$none"* ]]
}
