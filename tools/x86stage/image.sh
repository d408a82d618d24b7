#!/usr/bin/env bash
# The 32-bit guest's image: from the cache (${XDG_CACHE_HOME:-~/.cache}/korvantis),
# keyed by the guest's package list, build_image.sh and guest_init.sh; built
# when missing (build_image.sh). One build at a time, also between clones: a
# second caller waits for the first and then takes its image.
# Usage: image.sh   prints the image folder as its last line.
# Exit codes: 0 the image is ready; 3 it could not be built.
# ./run test starts this in the background while the x64 build and tests
# run, so that the downloads overlap them.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/korvantis"

say() { printf '== x86 stage: %s\n' "$*" >&2; }

key="$(cat "$HERE/packages.txt" "$HERE/build_image.sh" "$HERE/guest_init.sh" | sha256sum | cut -c1-16)"
IMG="$CACHE/x86-guest-$key"
mkdir -p "$CACHE" || { say "FAILED: cannot create the cache folder $CACHE"; exit 3; }
exec 9>"$CACHE/x86-guest.lock"
if ! flock -n 9; then
  say "waiting for the guest image build that is under way (another run or clone)"
  flock 9
fi
if [[ -f "$IMG/image.img" ]]; then
  say "guest image from the cache: $IMG"
else
  # A build that was stopped leaves its work folder; with the lock held no
  # other build is using one.
  rm -rf "$CACHE"/x86-guest-*.tmp.*
  say "building the guest image (once per package list; about 10 minutes) into $IMG"
  start=$SECONDS
  bash "$HERE/build_image.sh" "$IMG" || {
    say "FAILED: the guest image could not be built (see above); check the network and the apt sources, then run again"
    exit 3; }
  say "guest image built in $((SECONDS - start)) s"
  # Images of older package lists are of no further use.
  for old in "$CACHE"/x86-guest-*; do
    [[ "$old" != "$IMG" && -d "$old" ]] && rm -rf "$old"
  done
fi
echo "$IMG"
