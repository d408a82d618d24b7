#!/usr/bin/env bash
# Boots the 32-bit guest once under QEMU's software emulation and waits for it
# to power off. The guest's console goes to stdout (carriage returns removed).
# Usage: boot.sh <image dir> <mode> <seconds> [<shared folder>]
#   <image dir>  holds image.img, vmlinuz, initrd.img (build_image.sh)
#   <mode>       prepare: writes to the image; run: boots a throw-away
#                snapshot of it, so every run starts from the same disk
# Exit codes: 0 the guest powered off; 124 it was still running after
# <seconds> (QEMU was stopped); other: QEMU failed.
set -uo pipefail
IMG="$1" MODE="$2" LIMIT="$3" SHARE="${4:-}"

args=(-machine q35 -accel tcg,thread=multi
  # Exposing SMAP makes this QEMU's emulation oops the guest kernel on the
  # iret of 32-bit Wine.
  -cpu max,-smap -smp 2 -m 3072
  -display none -monitor none -serial stdio -no-reboot -nic none
  -kernel "$IMG/vmlinuz" -initrd "$IMG/initrd.img"
  -append "root=/dev/vda rw console=ttyS0 init=/sbin/korv-init panic=-1 quiet korv.mode=$MODE"
  -drive "file=$IMG/image.img,format=raw,if=virtio")
[[ "$MODE" == run ]] && args+=(-snapshot)
[[ -n "$SHARE" ]] && args+=(-virtfs "local,path=$SHARE,mount_tag=share,security_model=none")

timeout -k 10 "$LIMIT" qemu-system-x86_64 "${args[@]}" </dev/null | sed -u 's/\r$//'
exit "${PIPESTATUS[0]}"
