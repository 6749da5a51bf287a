#!/bin/sh
# The CRC program end to end through the real program, the ways a player runs it: a plain disc
# (no game.toml), a configured title with the code cache off, the code cache on while it only
# captures (no compile command), and the title with gcc shards compiled by a first run. Each row
# runs ROUNDS times (default 7), the rows in turn within a round; prints per row the median wall
# and processor time (user + system of the whole process) and the median of the ratios to the
# plain disc taken within each round. OTHER=path adds the same rows for another build of kestrivel
# (e.g. main's), alternating with this one. CRC_EXE picks the program's build (bench_crc_loop.exe:
# 200 passes; bench_crc_loop_short.exe: 10; bench_crc_loop_long.exe: 5000).
# Usage: bench/title_speed.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
exe=${CRC_EXE:-bench_crc_loop.exe}
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
. "$(dirname "$0")/crc_title.sh"
crc_title_setup "$t/interp" "$build" "$exe"
crc_title_setup "$t/capture" "$build" "$exe"
sed -i 's/^overlay_cache = false/overlay_cache = true/; s/^overlay_autocompile_cmd = .*/overlay_autocompile_cmd = ""/' \
  "$t/capture/game.toml"
crc_title_setup "$t/shards" "$build" "$exe" --tier gcc
programs="kestrivel"
if [ -n "${OTHER:-}" ]; then
  for d in interp capture shards; do strip --strip-debug -o "$t/$d/other" "$OTHER"; done
  programs="kestrivel other"
fi
# one ROW PROGRAM: "wall cpu" of one run (the capture row starts from an empty capture each time)
one() {
  d="$t/$1"
  [ "$1" = plain ] && d="$t/interp"
  rm -f "$t/capture/overlay_captures.json"
  rm -rf "$t/capture/overlay_captures.json.d"
  game="--game $d/game.toml"
  [ "$1" = plain ] && game=""
  (cd "$d" && /usr/bin/time -f "%e %U %S" -o "$t/time.txt" env HOME="$d/home" XDG_RUNTIME_DIR="$d/run" \
    SDL_AUDIODRIVER=dummy KESTRIVEL_BIOS_DIR="$d/store" PSX_FORCE_INTERP=1 "$d/$2" --headless --no-launcher \
    --data-dir "$d/data" $game --disc "$d/crc.iso" >/dev/null 2>&1)
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$t/time.txt"
}
i=0
while [ "$i" -lt "${ROUNDS:-7}" ]; do
  for p in $programs; do
    for row in plain interp capture shards; do echo "$i $p $row $(one $row $p)"; done
  done
  i=$((i + 1))
done >"$t/runs.txt"
uptime
python3 - "$t/runs.txt" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    r, p, row, wall, cpu = line.split()
    runs[(p, row)][r] = (float(wall), float(cpu))
print("%-10s %-8s %8s %8s %12s %12s" % ("program", "row", "wall s", "cpu s", "plain/row wall", "plain/row cpu"))
for (p, row), v in sorted(runs.items()):
    plain = runs[(p, "plain")]
    rw = [plain[k][0] / v[k][0] for k in v]
    rc = [plain[k][1] / v[k][1] for k in v]
    print("%-10s %-8s %8.3f %8.3f %12.2f %12.2f" % (p, row, statistics.median(x[0] for x in v.values()),
          statistics.median(x[1] for x in v.values()), statistics.median(rw), statistics.median(rc)))
PY
