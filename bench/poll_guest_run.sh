#!/bin/sh
# One of our guest programs booted from a disc through the real program, headless and interpreted, as
# the end-to-end tests start it, under callgrind (the count inside psx_scheduler_run): for guests that
# wait by polling a device register (GPUSTAT, I_STAT, a root counter, the CD-ROM status), whose time
# goes to the device catch-ups around the guest.
# Usage: bench/poll_guest_run.sh BUILD_DIR GUEST.exe [PROGRAM]   PROGRAM defaults to BUILD_DIR/host/kestrivel
# Prints the guest's last TTY line, the guest cycles and callgrind's total; KEEP_PROFILE=file keeps the profile.
set -eu
build=$(cd "$1" && pwd)
guest=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
program=${3:-"$build/host/kestrivel"}
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/bios" "$t/home" "$t/run" "$t/store"
chmod 700 "$t/run"
cp "$program" "$t/kestrivel"
cp "$build/tools/kestrivel-bios.bin" "$t/bios/openbios.bin"
"$build/tools/mkdisc" --text 'SYSTEM.CNF=BOOT = cdrom:\TEST.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n' \
  --file "TEST.EXE=$guest" "$t/guest.iso" >/dev/null
(cd "$t" && env HOME="$t/home" XDG_RUNTIME_DIR="$t/run" SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy \
  KESTRIVEL_BIOS_DIR="$t/store" PSX_FORCE_INTERP=1 \
  valgrind --tool=callgrind --toggle-collect='psx_scheduler_run*' --callgrind-out-file="$t/run.cg" \
  "$t/kestrivel" --headless --no-launcher --data-dir "$t/data" --disc "$t/guest.iso") >"$t/run.log" 2>&1
grep "^tty:" "$t/run.log" | tail -1 || true
python3 -c 'import json, sys; print("guest_cycles", json.load(open(sys.argv[1]))["guest_cycles"])' \
  "$t/data/psx_last_run_report.json"
grep -m1 "^summary:" "$t/run.cg" | sed 's/summary:/callgrind instructions/'
[ -n "${KEEP_PROFILE:-}" ] && cp "$t/run.cg" "$KEEP_PROFILE"
exit 0
