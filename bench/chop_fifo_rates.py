#!/usr/bin/env python3
"""The GPU drain rates below which dma/chopping's rows lose a word of their image, against the console's flags.

Usage: bench/chop_fifo_rates.py LOG
LOG: dma/chopping's console output (psx.log). For each row whose image words can fill the GPU's
16-word FIFO (blocks or DMA windows of 16 words and more, and the unchopped row) prints the place
its image goes to in VRAM, the lowest constant rate (words a CPU cycle) at which the GPU takes
every word ("any": none lost at 0.2), and the console's "(GPU busy)" flag: a lost word leaves
the image short, so a row can be busy only below its rate. The words arrive as the runtime times them: a word every 17/16 cycles
inside a DMA window or block, the CPU window and 6 cycles between two windows, and in sync mode 1
a block 10 cycles after the GPU began the last word of the one before. A word leaves the FIFO when
the GPU begins to write it. Then the rows no single rate serves: the busy ones below the highest
rate a row that is not busy needs, and those not busy above the lowest a busy one needs.
"""
import os
import re
import sys

WORDS = 2048
DEPTH = 16


def arrivals(size, cpu):
    """Word i's arrival in sync mode 0 (size: DMA window, cpu: CPU window, 0 unchopped) as a
    function of i; sync mode 1 has its own loop in loses_word."""
    period = size * 17 / 16 + (cpu + 6 if cpu else 0)
    return lambda i: (i // size) * period + (i % size) * 17 / 16


def loses_word(mode, size, cpu, rate):
    step, begun, head, free_at, block_start = 1 / rate, [], 0, 0.0, 0.0
    at = arrivals(size, cpu) if mode == 0 else None
    for i in range(WORDS):
        if mode == 0:
            t = at(i)
        else:
            if i and i % size == 0:
                block_start = max(begun[-1], block_start) + 10
            t = block_start + (i % size) * 17 / 16
        while head < i and begun[head] <= t:
            head += 1
        if i - head >= DEPTH:
            return True
        start = max(free_at, t)
        begun.append(start)
        free_at = start + step
    return False


def needed_rate(mode, size, cpu):
    lo, hi = 0.2, 1.2
    if not loses_word(mode, size, cpu, lo):
        return 0.0
    for _ in range(20):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if loses_word(mode, size, cpu, mid) else (lo, mid)
    return hi


def rows(log):
    out, place = [], 0
    for line in open(log, errors="replace"):
        busy = "(GPU busy)" in line
        m = re.search(r"SyncMode: 1, +\d+ bytes, blockSize: +(\d+)", line)
        if m:
            out.append(("mode 1 block %d" % int(m.group(1)), 1, int(m.group(1)), 0, place, busy))
        m = re.search(r"SyncMode: 0, +\d+ bytes, no chopping", line)
        if m:
            out.append(("mode 0 unchopped", 0, WORDS, 0, place, busy))
        m = re.search(r"SyncMode: 0, +\d+ bytes, dmaWindow: +(\d+) words, cpuWindow: +(\d+) clks", line)
        if m:
            w, c = int(m.group(1)), int(m.group(2))
            out.append(("mode 0 %d/%d" % (w, c), 0, w, c, place, busy))
        if "SyncMode" in line:
            place += 1
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    log = sys.argv[1]
    if not os.path.isfile(log):
        sys.exit(f"chop_fifo_rates: {log}: no such file")
    found = rows(log)
    if not any(busy for *_, busy in found) or all(busy for *_, busy in found):
        sys.exit(f"chop_fifo_rates: {log}: no dma/chopping rows with and without \"(GPU busy)\" there")
    table = []
    for name, mode, size, cpu, place, busy in found:
        if size < 16 or (mode == 1 and WORDS % size):
            continue
        rate = needed_rate(mode, size, cpu)
        x, y = (place % 16) * 64, (place // 16) * 64 % 512
        table.append((name, rate, busy))
        shown = "%.3f" % rate if rate else "any  "
        print("%-22s VRAM %4d,%3d  rate %s  %s" % (name, x, y, shown, "(GPU busy)" if busy else ""))
    low = min((r, n) for n, r, b in table if b)
    high = max((r, n) for n, r, b in table if not b)
    print("a busy row needs a rate below %.3f (%s), a row not busy %.3f or more (%s)" % (low + high))
    if low[0] < high[0]:
        print("no single rate serves: busy below %.3f: %s; not busy from %.3f: %s" % (
            high[0], ", ".join(n for n, r, b in table if b and r < high[0]),
            low[0], ", ".join(n for n, r, b in table if not b and r > low[0])))


if __name__ == "__main__":
    main()
