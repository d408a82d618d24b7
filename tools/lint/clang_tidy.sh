#!/usr/bin/env bash
# clang-tidy over the loader's sources (src/), with the checks of
# clang-tidy.yaml, as the x64 build compiles them.
#   clang_tidy.sh <source dir> <x64 build dir>
# clang parses for the MinGW target with the cross compiler's C++ and Windows
# headers.
set -uo pipefail
src="$1" build="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
db="$build/compile_commands.json"
command -v clang-tidy >/dev/null || { echo "FAIL: clang-tidy is not installed"; exit 1; }
[[ -f "$db" ]] || { echo "FAIL: $db missing (configure the x64 build first)"; exit 1; }

# The sources of src/ in the compile database, and the compiler it names.
mapfile -t files < <(grep -o '"file": *"[^"]*"' "$db" | sed 's/.*"file": *"//; s/"$//' | grep "^$src/src/" | sort -u)
((${#files[@]})) || { echo "FAIL: no sources of $src/src in $db"; exit 1; }
cxx="$(grep -o '"command": *"[^ "]*' "$db" | head -1 | sed 's/.*"command": *"//')"
triple="$(basename "$cxx" | sed -E 's/-g\+\+.*$//')"

# The cross compiler's include folders, minus GCC's own (clang keeps its own
# built-in headers; GCC's intrinsics headers are GCC's).
args=(--extra-arg-before=--target="$triple" --extra-arg=-nostdlibinc --extra-arg=-nostdinc++)
while read -r dir; do
  dir="$(realpath -m "$dir")"
  case "$dir" in */include|*/include-fixed) [[ "$dir" == */lib/gcc/* ]] && continue ;; esac
  args+=(--extra-arg=-isystem"$dir")
done < <("$cxx" -E -x c++ - -v </dev/null 2>&1 | sed -n '/<\.\.\.> search starts here/,/End of search list/p' | sed '1d;$d;s/^ *//')
# GCC's printf format archetype is unknown to clang; the format is still checked by GCC.
args+=(--extra-arg=-Wno-ignored-attributes)

out="$(printf '%s\n' "${files[@]}" | xargs -P "${KORV_LINT_JOBS:-2}" -n 4 \
  clang-tidy -p "$build" --config-file="$here/clang-tidy.yaml" --quiet "${args[@]}" 2>&1 |
  grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.?$|^Suppressed [0-9]+ warnings|^Use -header-filter')"
if grep -qE '(warning|error):' <<<"$out"; then
  echo "$out"
  echo "FAIL: clang-tidy findings in src/"
  exit 1
fi
echo "clang-tidy: ${#files[@]} files of src/ clean"
