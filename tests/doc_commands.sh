#!/usr/bin/env bash
# The documentation's commands, run as written: every block of README.md and
# docs/*.md marked `<!-- runnable: <where> -->` (docs/development.md, "Commands
# in the documentation") runs in the place it names, and must exit 0.
#   install  the loader folder of an installation laid out as the README says,
#            from the win64 release archive, with the sample modules added
#   dist     the folder of the release archives and SHA256SUMS
# and the links between the pages, as the release archive carries them.
#   doc_commands.sh <source root> <x86 dist dir> <x64 dist dir> <x64 build dir> <wine runner>
set -u
ROOT=$1 X86_DIST=$2 X64_DIST=$3 BUILD=$4 WINE_RUN=$5
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0

# The release, as a user downloads it.
dist="$work/dist"
bash "$ROOT/tools/dist/make_dist.sh" "$ROOT" "$X86_DIST" "$X64_DIST" "$BUILD" "$dist" >"$work/dist.log" 2>&1 ||
  { echo "FAIL: make_dist.sh:"; cat "$work/dist.log"; exit 1; }
zip="$(ls "$dist"/KorvantisLoader-*-win64.zip | grep -v symbols)"
unpacked="$work/unpacked"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$unpacked"
# An archive may unpack into a folder of its own.
release="$unpacked"
entries=("$unpacked"/*)
((${#entries[@]} == 1)) && [[ -d "${entries[0]}" ]] && release="${entries[0]}"

# The pages as the release carries them: every relative link finds its file
# and heading there.
[[ -f "$release/docs/host-tool.md" ]] || { echo "FAIL: the win64 archive carries no docs/"; fail=1; }
(cd "$release" && python3 "$ROOT/tests/doc_commands.py" --links README.md docs/*.md) || fail=1

# The installation, as the README's "Install it beside a game" lays it out:
# install/Tools of the archive, the loader, korvhost and the archive's file
# list in its loader folder,
# and the user's modules, here the build's sample modules.
[[ -d "$release/install/Tools/Overlay" ]] ||
  { echo "FAIL: the win64 archive has no install/Tools/Overlay, which the README's installation starts from"; exit 1; }
tools="$work/inst/Tools"
mkdir -p "$work/inst"
cp -R "$release/install/Tools" "$tools"
cp "$release/KorvantisLoader.dll" "$release/korvhost.exe" "$release/$(basename "$release").sha256" "$tools/Overlay/"
samples="$BUILD/samples/KorvantisDemo/Tools"
[[ -f "$samples/Overlay/hzhd3d9.dll" ]] || { echo "FAIL: no sample modules in $samples; build first"; exit 1; }
cp "$samples"/*.dll "$tools/"
(cd "$samples/Overlay" && find . -name '*.dll' ! -name KorvantisLoader.dll) | while read -r f; do
  mkdir -p "$tools/Overlay/$(dirname "$f")" && cp "$samples/Overlay/$f" "$tools/Overlay/$f"
done

# Each block in a fresh bash, `korvhost` being the installation's korvhost.exe
# under Wine, without the carriage returns.
cat >"$work/prelude.sh" <<EOF
set -eo pipefail
korvhost() { "$WINE_RUN" "$tools/Overlay/korvhost.exe" "\$@" 2>&1 | tr -d '\r'; }
korvhost.exe() { korvhost "\$@"; }
EOF

blocks="$work/blocks"
mkdir -p "$blocks"
list="$(cd "$ROOT" && python3 "$ROOT/tests/doc_commands.py" "$blocks" install,dist README.md docs/*.md)" || exit 1
[[ -n "$list" ]] || { echo "FAIL: README.md and docs/ have no runnable block: the marker went missing"; exit 1; }

while read -r name where at; do
  case "$where" in
    install) dir="$tools/Overlay" ;;
    dist) dir="$dist" ;;
  esac
  echo "== $at ($where)"
  sed 's/^/  $ /' "$blocks/$name.sh"
  out="$(cd "$dir" && bash -c "source '$work/prelude.sh'; source '$blocks/$name.sh'" 2>&1)"
  rc=$?
  printf '%s\n' "$out" | sed 's/^/  /'
  ((rc == 0)) || { echo "FAIL: the block at $at exited $rc"; fail=1; }
done <<<"$list"

# korvhost --help sends the reader to the host tool's page, which the
# release carries.
help="$("$WINE_RUN" "$tools/Overlay/korvhost.exe" --help 2>&1 | tr -d '\r')"
page="$(grep -o 'docs/[a-z-]*\.md' <<<"$help" | head -n 1)"
[[ "$page" == docs/host-tool.md && -f "$release/$page" ]] ||
  { echo "FAIL: korvhost --help names no page of the release (${page:-none}) for its details"; fail=1; }

((fail == 0)) && echo "ok: every runnable block of README.md and docs/ ran"
exit $fail
