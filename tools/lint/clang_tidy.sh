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

# A file found clean once is not checked again while nothing it is checked
# from has changed: its text and compile command, every header of src/ and
# include/, the checks, and the tools' versions. Only clean results are kept.
# KORV_LINT_NO_CACHE=1 checks every file.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/korvantis/clang-tidy"
mkdir -p "$cache" 2>/dev/null || cache=""
common="$({
  clang-tidy --version; "$cxx" --version; printf '%s\n' "${args[@]}"; cat "$here/clang-tidy.yaml"
  (cd "$src" && find src include -name '*.h' -print0 | sort -z | xargs -0 sha256sum)
} | sha256sum | cut -c1-64)"
key_of() { # file -> its cache key
  { echo "$common"; echo "${1#"$src"/}"
    grep -F "\"file\": \"$1\"" -B3 "$db" | grep '"command":' | head -1 | sed "s#$src#SRC#g; s#$build#BUILD#g"
    cat "$1"; } | sha256sum | cut -c1-64
}
todo=()
for f in "${files[@]}"; do
  if [[ -n "$cache" && -z "${KORV_LINT_NO_CACHE:-}" && -f "$cache/$(key_of "$f")" ]]; then continue; fi
  todo+=("$f")
done

tidy_one() { # file: prints its findings; marks it clean in the cache when it has none
  local out
  out="$(clang-tidy -p "$build" --config-file="$here/clang-tidy.yaml" --quiet "${args[@]}" "$1" 2>&1 |
    grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.?$|^Suppressed [0-9]+ warnings|^Use -header-filter')"
  if grep -qE '(warning|error):' <<<"$out"; then
    echo "$out"
    return 1
  fi
  [[ -n "$cache" ]] && : >"$cache/$(key_of "$1")"
  return 0
}
export -f tidy_one key_of
export build here cache common src db
export args_joined="$(printf '%q ' "${args[@]}")"

out=""
if ((${#todo[@]})); then
  out="$(printf '%s\n' "${todo[@]}" | xargs -P "${KORV_LINT_JOBS:-2}" -I{} bash -c 'eval "args=($args_joined)"; tidy_one "$1"' _ {} 2>&1)"
fi
if grep -qE '(warning|error):' <<<"$out"; then
  echo "$out"
  echo "FAIL: clang-tidy findings in src/"
  exit 1
fi
echo "clang-tidy: ${#files[@]} files of src/ clean (${#todo[@]} checked now, $((${#files[@]} - ${#todo[@]})) unchanged since their last clean check)"
