#!/usr/bin/env bash
# Builds the 32-bit guest: a Debian root file system with 32-bit Wine (and
# ctest), made into an ext4 disk image without mounting anything, then booted
# once to create the 32-bit Wine prefix inside it.
# Usage: build_image.sh <output dir>   (runs as root: mmdebstrap --mode=root)
# <output dir> appears (image.img, vmlinuz, initrd.img) only when all went well.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="$1"
mkdir -p "$(dirname "$OUT")"
WORK="$(mktemp -d "$OUT.tmp.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
say() { printf '== x86 stage: %s\n' "$*" >&2; }

packages="$(grep -v '^#' "$HERE/packages.txt" | grep . | paste -sd, -)"
# The host's own apt sources (a Debian bookworm host); without any, Debian's.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -s "$f" ]] && grep -qE '^(deb |Types:)' "$f" && sources+=("$f")
done
((${#sources[@]})) || sources=(http://deb.debian.org/debian)

say "building the guest's root file system (mmdebstrap: $packages)"
start=$SECONDS
mmdebstrap --mode=root --variant=minbase --architectures=amd64,i386 \
  --include="$packages" \
  --aptopt='APT::Install-Recommends "false"' \
  --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  --dpkgopt='path-include=/usr/share/locale/locale.alias' \
  --customize-hook="install -m 755 '$HERE/guest_init.sh' \"\$1/sbin/korv-init\"" \
  --customize-hook='rm -rf "$1"/var/cache/apt/* "$1"/var/lib/apt/lists/*' \
  bookworm "$WORK/rootfs" "${sources[@]}" >"$WORK/mmdebstrap.log" 2>&1 || {
  tail -30 "$WORK/mmdebstrap.log" >&2
  say "mmdebstrap failed"; exit 1; }
say "root file system ready in $((SECONDS - start)) s ($(du -sh "$WORK/rootfs" | cut -f1))"

for f in /usr/lib/wine/wine /usr/lib/wine/wineserver32 /usr/bin/ctest; do
  [[ -x "$WORK/rootfs$f" ]] || { say "the guest lacks $f"; exit 1; }
done
kernel="$(ls "$WORK"/rootfs/boot/vmlinuz-* | sort -V | tail -n 1)"
initrd="$(ls "$WORK"/rootfs/boot/initrd.img-* | sort -V | tail -n 1)"
cp "$kernel" "$WORK/vmlinuz"
cp "$initrd" "$WORK/initrd.img"
mke2fs -q -t ext4 -L korvguest -d "$WORK/rootfs" "$WORK/image.img" 4G
rm -rf "$WORK/rootfs"

say "first boot: creating the 32-bit Wine prefix in the image"
start=$SECONDS
"$HERE/boot.sh" "$WORK" prepare 1200 | tee "$WORK/prepare.log" | sed -u 's/^/   guest| /' >&2 || true
grep -q '^korv-guest: prefix ready' "$WORK/prepare.log" || {
  say "the guest did not create its Wine prefix (console above)"; exit 1; }
say "prefix created in $((SECONDS - start)) s"

rm -f "$WORK"/*.log
rm -rf "$OUT"
mv "$WORK" "$OUT"
