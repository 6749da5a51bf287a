#!/bin/sh
# What shardc's units buy on a title's main region: the turning room (tests/guest room_scene, the
# bench's room scene for 300 frames) as a title, set up as crc_title.sh does, whose first run
# captures; then shardc compiles that capture into a fresh cache folder once per row: the main
# region as one unit (--unit-kb 65536, as before units), in units on one compiler, and in units on
# JOBS compilers (default: every core), and on JOBS compilers with no function cut into parts
# (--split-words 0); with SPLITS (such as "0 64 128 256") one row on JOBS compilers per split size
# instead. Before them, the title's second run: the instructions it interprets against the first
# run's, and its native dispatches. SHARDC_FLAGS (such as "--timing on") go to every row.
# Usage: bench/shard_units_run.sh BUILD_DIR [JOBS]
# Per row: wall seconds, processor seconds of shardc and its compilers, the largest resident set of
# any of them (MiB), the functions built and the objects in the main region's unit folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
. "$here/crc_title.sh"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
crc_title_setup "$t/title" "$build" ../tests/guest/room_scene.exe --tier gcc >/dev/null
captures=$(find "$t/title/data" -name overlay_captures.json | head -1)
[ -n "$captures" ] || { echo "the first run captured nothing" >&2; exit 1; }
cp "$t/title/data/psx_last_run_report.json" "$t/first.json"
crc_title_run "$t/title" >/dev/null 2>&1
python3 - "$t/first.json" "$t/title/data/psx_last_run_report.json" <<'EOF2'
import json, sys
first, second = (json.load(open(f)) for f in sys.argv[1:3])
a = first["interp_detail"]["interpreter"]["insns_run"]
b = second["interp_detail"]["interpreter"]["insns_run"]
print("interpreted: first run %d, second run %d (%.3f %% of the first); second run native dispatches %d"
      % (a, b, 100.0 * b / a, second["overlay_loader"]["disp_native"]))
EOF2
echo "row | wall_s cpu_s max_rss_mib | functions objects"
row() {
  name=$1
  shift
  cache="$t/cache-$name"
  # shellcheck disable=SC2086
  /usr/bin/time -f '%e %U %S %M' -o "$t/time" "$build/tools/shardc" --game "$t/title/game.toml" \
    --captures "$captures" --cache-dir "$cache" --tier gcc ${SHARDC_FLAGS:-} "$@" >"$t/out" 2>&1 || true
  ok=$(sed -n 's/^PSX_SHARD_RESULT ok=\([0-9]*\).*/\1/p' "$t/out")
  objects=$(find "$cache" -path '*/.units/00010000/*.o' | wc -l)
  echo "$name | $(awk '{ printf "%.2f %.2f %.0f", $1, $2 + $3, $4 / 1024 }' "$t/time") | ${ok:-none} $objects"
}
if [ -n "${SPLITS:-}" ]; then
  for n in $SPLITS; do row "split-$n-$jobs-jobs" --jobs "$jobs" --split-words "$n"; done
else
  row one-unit --unit-kb 65536 --jobs 1
  row units-1-job --jobs 1
  row "units-$jobs-jobs" --jobs "$jobs"
  row "uncut-$jobs-jobs" --jobs "$jobs" --split-words 0
fi
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
