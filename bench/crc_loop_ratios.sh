#!/bin/sh
# The CRC loop's speed ratios through the real program, by processor time: the interpreter, gcc
# shards, gcc shards with --timing on and tcc shards, each as a 5000-pass and a 10-pass build of the
# CRC program (guest/crc_loop.c), whose difference is the loop's 4,990 passes (327 million passes of
# the inner loop). The eight titles are set up once (the shards compiled by the first run), then
# run in turn, ROUNDS times (default 20), each pair of builds between two runs of a fixed busy loop.
# A pair whose busy loop took over 8 % more than the fastest one met a busy machine and is left out
# of the row's loop time. A virtual machine's speed also drifts over minutes with its neighbours'
# work, and not alike for every kind of code (the busy loop barely sees it): each ratio is taken
# within a round, where the rows ran seconds apart, from every round.
# Prints, for each row, the median of its kept pairs' differences, nanoseconds a pass, and the
# median and quartiles of the rounds' ratios to the interpreter. KEEP_PAIRS=FILE keeps the
# measurements.
# Usage: bench/crc_loop_ratios.sh BUILD_DIR   e.g. ROUNDS=30 taskset -c 0,1 bench/crc_loop_ratios.sh build-test
set -eu
build=$(cd "$1" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
. "$(dirname "$0")/crc_title.sh"
cat >"$t/busy.c" <<'EOF2'
#include <stdint.h>
#include <stdio.h>
#include <time.h>
int main(void) {
    volatile uint32_t seed = 1;
    uint32_t x = seed;
    for (uint32_t i = 0; i < 50000000u; i++) x = (x * 1103515245u + 12345u) ^ (x >> 7);
    struct timespec s;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &s);
    printf("%.4f %u\n", s.tv_sec + s.tv_nsec / 1e9, x & 1u);
    return 0;
}
EOF2
cc -O2 -o "$t/busy" "$t/busy.c"
rows="interp gcc gcc_timing tcc"
options() {
  case $1 in
  interp) ;;
  gcc) echo --tier gcc ;;
  gcc_timing) echo --tier gcc --timing on ;;
  tcc) echo --tier tcc ;;
  esac
}
for row in $rows; do
  for n in long short; do
    # shellcheck disable=SC2046
    crc_title_setup "$t/$row-$n" "$build" "bench_crc_loop_$n.exe" $(options "$row")
  done
done
i=0
while [ "$i" -lt "${ROUNDS:-20}" ]; do
  for row in $rows; do
    b1=$("$t/busy" | cut -d' ' -f1)
    long=$(crc_title_cpu "$t/$row-long")
    short=$(crc_title_cpu "$t/$row-short")
    b2=$("$t/busy" | cut -d' ' -f1)
    echo "$row $long $short $b1 $b2" >>"$t/pairs"
  done
  i=$((i + 1))
done
[ -n "${KEEP_PAIRS:-}" ] && cp "$t/pairs" "$KEEP_PAIRS"
python3 - "$t/pairs" "$rows" <<'EOF2'
import statistics, sys
pairs = [l.split() for l in open(sys.argv[1])]
fastest = min(min(float(p[3]), float(p[4])) for p in pairs)
rows = sys.argv[2].split()
passes = 4990 * 65536  # the inner loop's passes in the long build less the short one
def kept(p):
    return max(float(p[3]), float(p[4])) <= 1.08 * fastest
rounds = [pairs[k:k + len(rows)] for k in range(0, len(pairs), len(rows))]
for row in rows:
    mine = [p for p in pairs if p[0] == row]
    loops = [float(p[1]) - float(p[2]) for p in mine if kept(p)]
    s = statistics.median(loops) if loops else float("nan")
    ratios = []
    for r in rounds:
        by = {p[0]: float(p[1]) - float(p[2]) for p in r}
        ratios.append(by["interp"] / by[row])
    ratios.sort()
    q = (ratios[len(ratios) // 4], statistics.median(ratios), ratios[(3 * len(ratios)) // 4]) if ratios else (0, 0, 0)
    print("%-10s pairs %2d of %2d  loop %.4f s  %.2f ns a pass  ratio %.2f (quartiles %.2f-%.2f, %d rounds)"
          % (row, len(loops), len(mine), s, s / passes * 1e9, q[1], q[0], q[2], len(ratios)))
EOF2
