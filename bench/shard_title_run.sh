#!/bin/sh
# The CRC program as a title through the real program, for the shard ratios end to end: a disc that
# boots bench_crc_loop.exe, a game.toml with the code cache on and shardc as its autocompile command.
# The first run interprets, captures and compiles at quit; the second runs the shards under
# callgrind (the count inside psx_scheduler_run). Without shardc options the interpreter row is
# measured instead (the cache off).
# Usage: bench/shard_title_run.sh BUILD_DIR [shardc options...]   e.g. build-test --tier tcc
# Prints the guest cycles, the interpreter's instruction count and callgrind's total; CPU_RUNS=n adds
# n runs' CPU seconds, KEEP_PROFILE=file keeps the profile, KEEP_DATA=dir the data folder (the shards),
# CALLGRIND_OPTIONS adds options (e.g. --dump-instr=yes), CALLGRIND=0 runs without callgrind,
# CRC_EXE another build of the program (bench_crc_loop_short.exe: 10 passes, for the loop's share
# by difference; bench_crc_loop_long.exe: 1000 passes).
set -eu
build=$(cd "$1" && pwd)
shift
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/bios" "$t/home" "$t/run" "$t/store"
chmod 700 "$t/run"
# Without its debug sections: every run hashes its own program file in the background, and the
# whole file's hash would weigh on the processor time measured below.
strip --strip-debug -o "$t/kestrivel" "$build/host/kestrivel"
cp "$build/tools/kestrivel-bios.bin" "$t/bios/openbios.bin"
"$build/tools/mkdisc" --text 'SYSTEM.CNF=BOOT = cdrom:\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n' \
  --file "SLUS_000.01=$build/bench/${CRC_EXE:-bench_crc_loop.exe}" "$t/crc.iso" >/dev/null
cache=false
[ $# -gt 0 ] && cache=true
cat >"$t/game.toml" <<EOF
[game]
name = "Demo"
id = "SLUS-00001"
exe = "GAME.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"

[runtime]
overlay_cache = $cache
overlay_autocompile_cmd = "$build/tools/shardc --game $t/game.toml $*"

[recompiler]
seeds = "seeds.txt"
EOF
run() {
  (cd "$t" && env HOME="$t/home" XDG_RUNTIME_DIR="$t/run" SDL_AUDIODRIVER=dummy KESTRIVEL_BIOS_DIR="$t/store" \
    PSX_FORCE_INTERP=1 "$@" "$t/kestrivel" --headless --no-launcher --data-dir "$t/data" --game "$t/game.toml" \
    --disc "$t/crc.iso")
}
if [ "$cache" = true ]; then
  run >"$t/first.log" 2>&1
  # On a slow or busy machine the run's own periodic capture may have compiled a part of the code
  # already: a run more compiles the rest, so that the measured run loads every shard at its start.
  if ! grep -q "compiled at quit" "$t/first.log"; then
    find "$t/data/cache" -name '*.so' | grep -q . || { cat "$t/first.log"; exit 1; }
    run >"$t/settle.log" 2>&1
  fi
fi
if [ "${CALLGRIND:-1}" = 0 ]; then
  run >"$t/second.log" 2>&1
else
  run valgrind --tool=callgrind ${CALLGRIND_OPTIONS:-} --toggle-collect='psx_scheduler_run*' --callgrind-out-file="$t/run.cg" >"$t/second.log" 2>&1
fi
grep "^tty:" "$t/second.log" | tail -2
python3 - "$t/psx_last_run_report.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
print("guest_cycles", r["guest_cycles"], "interpreted", r["interp_detail"]["interpreter"]["insns_run"],
      "native_dispatches", r["overlay_loader"]["disp_native"])
EOF
[ -f "$t/run.cg" ] && grep -m1 "^summary:" "$t/run.cg" | sed 's/summary:/callgrind instructions/'
# CPU seconds (user + system) of further runs without callgrind, for a median under load.
i=0
while [ "$i" -lt "${CPU_RUNS:-0}" ]; do
  # The child's user + system time to the microsecond (time(1) prints hundredths).
  run python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("cpu_s %.4f" % (r.ru_utime + r.ru_stime))' >"$t/cpu.log" 2>&1
  grep "^cpu_s" "$t/cpu.log"
  i=$((i + 1))
done
[ -n "${KEEP_PROFILE:-}" ] && cp "$t/run.cg" "$KEEP_PROFILE"
[ -n "${KEEP_DATA:-}" ] && cp -r "$t/data" "$KEEP_DATA"
exit 0
