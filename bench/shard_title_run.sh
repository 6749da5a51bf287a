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
# by difference; bench_crc_loop_long.exe: 5000 passes).
set -eu
build=$(cd "$1" && pwd)
shift
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
. "$(dirname "$0")/crc_title.sh"
crc_title_setup "$t" "$build" "${CRC_EXE:-bench_crc_loop.exe}" "$@"
run() { crc_title_run "$t" "$@"; }
if [ "${CALLGRIND:-1}" = 0 ]; then
  run >"$t/second.log" 2>&1
else
  run valgrind --tool=callgrind ${CALLGRIND_OPTIONS:-} --toggle-collect='psx_scheduler_run*' --callgrind-out-file="$t/run.cg" >"$t/second.log" 2>&1
fi
grep "^tty:" "$t/second.log" | tail -2
python3 - "$t/data/psx_last_run_report.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
print("guest_cycles", r["guest_cycles"], "interpreted", r["interp_detail"]["interpreter"]["insns_run"],
      "native_dispatches", r["overlay_loader"]["disp_native"])
EOF
[ -f "$t/run.cg" ] && grep -m1 "^summary:" "$t/run.cg" | sed 's/summary:/callgrind instructions/'
# CPU seconds (user + system) of further runs without callgrind, for a median under load.
i=0
while [ "$i" -lt "${CPU_RUNS:-0}" ]; do
  echo "cpu_s $(crc_title_cpu "$t")"
  i=$((i + 1))
done
[ -n "${KEEP_PROFILE:-}" ] && cp "$t/run.cg" "$KEEP_PROFILE"
[ -n "${KEEP_DATA:-}" ] && cp -r "$t/data" "$KEEP_DATA"
exit 0
