#!/usr/bin/env bash
# Attach-time benchmark. Called by `./run bench` with the build folder as $1,
# WINEPREFIX exported and the wineserver running.
#
# 1. For each configuration, one start in a fresh process under Wine's relay
#    trace (WINEDEBUG=+relay, which logs every call into a Windows DLL with
#    its return address): the calls that return into the loader's image are
#    its own. Counts its configuration reads and writes, file-system probes,
#    file opens, module loads and module lookups -> build/bench/counts.csv.
#    Skipped with KORV_BENCH_NORELAY=1.
# 2. The timed runs, in one process: prints the tables, writes
#    build/bench/attach.csv and build/bench/units.csv (and attach.txt, the
#    printed report). KORV_BENCH_QUICK=1 makes fewer runs, and
#    KORV_BENCH_ONLY=<id>,<id>,... measures only those configurations (for a
#    quick look); KORV_BENCH_RUNS=1 prints every set's figures to stderr.
# 3. The fixed cost of the refused, no-match and realistic starts, step by step,
#    with the loader built with marks between its steps -> phases.txt.
set -euo pipefail
BUILD="$1"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WINE="$BUILD/x64/wine-run.sh"
EXE="$BUILD/x64/bench/korv_bench.exe"
OUT="$BUILD/bench"
WORK='C:\korvbench'
WORK_UNIX="$WINEPREFIX/drive_c/korvbench"

winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
LOADER="$(winpath "$ROOT/dist/x64/KorvantisLoader.dll")"
MODULES="$(winpath "$BUILD/x64/bench/modules")"

[[ -f "$EXE" ]] || { echo "korv_bench.exe was not built" >&2; exit 1; }
mkdir -p "$OUT"
rm -rf "$WORK_UNIX" "$OUT/counts.csv" "$OUT/calls.txt"

# Reads a relay trace on stdin; prints one CSV line of counts. The calls
# that count come after the "KORV-BENCH start" marker and return into the
# loader's image, which the "KORV-BENCH range <lo> <hi>" marker names.
count_calls() { # [file for the names of the counted calls]
  awk -v dump="${1:-}" '
    function pad(h) { h = tolower(h); while (length(h) < 16) h = "0" h; return h }
    /KORV-BENCH start/ { on = 1; next }
    on && /KORV-BENCH range/ {
      match($0, /KORV-BENCH range [0-9a-f]+ [0-9a-f]+/); split(substr($0, RSTART, RLENGTH), w, " ")
      lo = pad(w[3]); hi = pad(w[4]); on = 0; next
    }
    on && /:Call / && match($0, /ret=[0-9a-fA-F]+$/) {
      r = substr($0, RSTART + 4, RLENGTH - 4)
      if (!match($0, /:Call [A-Za-z0-9_.+-]+\.[A-Za-z0-9_]+\(/)) next
      n++; ret[n] = pad(r); fn[n] = substr($0, RSTART + 6, RLENGTH - 7)
    }
    END {
      for (i = 1; i <= n; i++) {
        if (ret[i] < lo || ret[i] >= hi) continue
        f = fn[i]; sub(/^.*\./, "", f)
        if (f ~ /^GetPrivateProfile/) reads++
        else if (f ~ /^WritePrivateProfile/) writes++
        else if (f ~ /^(PathFileExists|PathIsDirectory|GetFileAttributes|FindFirstFile|SHCreateDirectory|CreateDirectory)/) probes++
        else if (f ~ /^(CreateFile|_w?fs?open|fopen)/) opens++
        else if (f ~ /^LoadLibrary/) loads++
        else if (f ~ /^GetModuleHandle/) looks++
        if (dump != "") print fn[i] > dump
      }
      printf "%d,%d,%d,%d,%d,%d\n", reads, writes, probes, opens, loads, looks
    }
  '
}

if [[ "${KORV_BENCH_NORELAY:-0}" != 1 ]]; then
  echo "== counting the loader's calls (one start per configuration under the relay trace)" >&2
  tmp="$(mktemp -d)"
  : >"$OUT/counts.csv"
  for id in $("$WINE" "$EXE" list | tr -d '\r'); do
    [[ -n "${KORV_BENCH_ONLY:-}" && ",$KORV_BENCH_ONLY," != *",$id,"* ]] && continue
    dump=""; [[ "$id" == realistic ]] && dump="$tmp/calls"
    counts="$({ WINEDEBUG=+relay "$WINE" "$EXE" count "$LOADER" "$MODULES" "$WORK" "$id" 2>&1 >/dev/null || true; } \
      | count_calls "$dump")"
    echo "$id,$counts" >>"$OUT/counts.csv"
    printf '  %-20s %s\n' "$id" "$counts" >&2
  done
  if [[ -s "$tmp/calls" ]]; then
    {
      echo "Calls the loader makes in one start of the realistic installation (relay trace, by name)"
      sort "$tmp/calls" | uniq -c | sort -rn | awk '{ printf "  %6d  %s\n", $1, $2 }'
    } >"$OUT/calls.txt"
  fi
  rm -rf "$tmp"
fi

echo "== timing (median of runs after warm-up; this takes a few minutes)" >&2
rm -rf "$WORK_UNIX"
COUNTS=""; [[ -f "$OUT/counts.csv" ]] && COUNTS="$(winpath "$OUT/counts.csv")"
# A run that stops says where (korv_bench names the configuration and round
# on stderr); say so here too rather than end with a bare exit code.
rc=0
"$WINE" "$EXE" run "$LOADER" "$MODULES" "$WORK" "$(winpath "$OUT")" "$COUNTS" \
  | tr -d '\r' | tee "$OUT/attach.txt" || rc=$?
if ((rc != 0)); then
  echo "== the timed runs stopped with exit code $rc (where: the korv_bench line above); no report was written" >&2
  rm -rf "$WORK_UNIX"
  exit "$rc"
fi
if [[ -f "$OUT/calls.txt" ]]; then
  { echo; cat "$OUT/calls.txt"; } | tee -a "$OUT/attach.txt"
fi
echo "== the fixed cost step by step (the loader built with marks, bench/probe_entry.cpp)" >&2
rm -rf "$WORK_UNIX"
PROBE="$(winpath "$BUILD/x64/bench/probe/KorvantisLoader.dll")"
{ echo; echo "Fixed cost of a start, step by step"; "$WINE" "$EXE" phases "$PROBE" "$MODULES" "$WORK" 15 | tr -d '\r'; } \
  | tee "$OUT/phases.txt" | tee -a "$OUT/attach.txt"
# 4. korvhost check of the sample installation, whole commands under wine64:
#    the median of five, beside korvhost --version (Wine's own start).
echo "== korvhost check of the sample installation" >&2
median_ms() { # command...: the median wall time of five runs, in ms
  local t=() i s e
  for i in 1 2 3 4 5; do
    s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
    t+=($(((e - s) / 1000000)))
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n 3p
}
SAMPLE="$BUILD/x64/samples/KorvantisDemo/Tools/Overlay"
if [[ -f "$SAMPLE/daz_config.ini" ]]; then
  KORVHOST="$ROOT/dist/x64/korvhost.exe"
  version_ms="$(median_ms "$WINE" "$KORVHOST" --version)"
  check_ms="$(cd "$SAMPLE" && median_ms "$WINE" "$KORVHOST" check . --exe samplegame.exe --modules d3d9.dll)"
  { echo; echo "korvhost check of the sample installation (median of 5 whole commands under wine64)";
    echo "  korvhost --version (Wine's start of a program): $version_ms ms";
    echo "  korvhost check . --exe samplegame.exe --modules d3d9.dll: $check_ms ms"; } | tee -a "$OUT/attach.txt"
fi
echo
echo "Written: $OUT/attach.csv, $OUT/units.csv, $OUT/attach.txt, $OUT/phases.txt"
rm -rf "$WORK_UNIX"
