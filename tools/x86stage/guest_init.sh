#!/bin/bash
# PID 1 of the 32-bit test guest. The kernel command line says what to do:
#   korv.mode=prepare  create the 32-bit Wine prefix in the image (once, when
#                      the image is built), then power off;
#   korv.mode=run      mount the shared folder, run its guest_run.sh, leave
#                      its exit code there as guest.rc, then power off.
# Every step has a time limit: nothing may keep the guest from powering off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root USER=root LANG=C.UTF-8
PREFIX=/root/korv-wine32
WINE=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver32

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
hostname korvguest
exec </dev/null >/dev/console 2>&1

say() { echo "korv-guest: $*"; }
power_off() {
  # The waiter starts before the disk goes away: run after the trigger, its
  # path lookup reads a device that is shutting down, and the kernel floods
  # the console with I/O errors that look like a failed run.
  sleep 60 &
  local waiter=$!
  sync
  umount /mnt/share 2>/dev/null
  mount -o remount,ro / 2>/dev/null
  sync
  echo o >/proc/sysrq-trigger
  wait "$waiter"
}

mode=run
for arg in $(cat /proc/cmdline); do
  case "$arg" in korv.mode=*) mode="${arg#korv.mode=}" ;; esac
done
say "up after $(cut -d' ' -f1 /proc/uptime) s, mode $mode"

case "$mode" in
  prepare)
    rm -rf "$PREFIX"
    WINEARCH=win32 WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      timeout 900 "$WINE" wineboot --init >/dev/null 2>&1
    export WINEPREFIX="$PREFIX" WINEDEBUG=-all
    # Windows can be created without a display only with the null driver.
    timeout 120 "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    # A crashing test program must end, not wait in an automatic debugger.
    timeout 120 "$WINE" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1
    timeout 120 "$WINESERVER" -w
    if [[ -f "$PREFIX/system.reg" ]] && ! grep -q '^"Debugger"=' "$PREFIX/system.reg" &&
       grep -q '"Graphics"="null"' "$PREFIX/user.reg"; then
      touch "$PREFIX/.korv-ready"
      say "prefix ready after $(cut -d' ' -f1 /proc/uptime) s"
    else
      say "prefix creation FAILED"
    fi
    ;;
  run)
    if timeout 60 modprobe -a 9pnet_virtio 9p && mkdir -p /mnt/share &&
       timeout 60 mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 share /mnt/share; then
      # Scripts and programs are run from the guest's disk, never from the share.
      cp /mnt/share/guest_run.sh /tmp/guest_run.sh
      limit=$(cat /mnt/share/guest.limit 2>/dev/null || echo 1800)
      timeout -k 10 "$limit" bash /tmp/guest_run.sh /mnt/share
      rc=$?
      echo "$rc" >/mnt/share/guest.rc
      say "guest_run.sh exit code $rc after $(cut -d' ' -f1 /proc/uptime) s"
    else
      say "cannot mount the shared folder"
    fi
    ;;
  *) say "unknown mode $mode" ;;
esac
power_off
