#!/usr/bin/env python3
"""Splits a `perf record -e cpu-clock` profile of the program into the parts of a frame, by the
source file of each sample (addr2line on the program's own code, the library's name elsewhere).

Usage: bench/frame_profile_split.py PERF_DATA PROGRAM [DEBUG_PROGRAM]
DEBUG_PROGRAM: the same build with its debug sections, when PROGRAM was stripped of them.
Prints one line: each part's share of the samples, in a fixed order, the sample count and the
largest items of the rest.
"""
import collections
import re
import subprocess
import sys

# First match wins: (part, substrings of the source path or the library's name).
PARTS = [
    ("snapshots", ["/runtime/state/", "snapshot", "savestate", "rewind", "/netplay/"]),
    ("GPU rasterisation", ["/runtime/gpu/", "/render/opengl/", "/render/render_passes/", "/runtime/reference/",
                           "reference_raster", "swrast", "gallium", "libLLVM", "libGLX_mesa", "libglapi",
                           "perf-",  # llvmpipe's generated shader code
                           "/render/vulkan/", "lvp_"]),
    ("SPU", ["/runtime/spu/", "/host/audio/"]),
    ("presentation", ["/host/video/", "/render/threads/", "/host/osd/", "libSDL2", "libX11", "libxcb"]),
    ("GTE", ["/runtime/gte/", "/runtime/pgxp"]),
    ("timing and events", ["/runtime/core/cycle_clock", "/runtime/core/interrupts", "/runtime/core/video_timing",
                           "/runtime/core/idle_skip", "/runtime/timers/", "/runtime/dma/", "/runtime/cdrom/",
                           "/runtime/sio/", "/runtime/mdec/", "/runtime/core/cpu_stalls", "/runtime/core/mmio"]),
    ("CPU", ["/runtime/cpu/", "/runtime/core/", "/codegen/", "/runtime/include/psx/", "/runtime/bios/",
             "/linux-x64/"]),  # the last: the title's shards
]
ORDER = ["CPU", "timing and events", "GTE", "GPU rasterisation", "SPU", "presentation", "snapshots", "rest"]


def exec_segment_delta(program):
    # The executable segment's virtual address minus its file offset.
    out = subprocess.run(["readelf", "-lW", program], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        f = line.split()
        if f and f[0] == "LOAD" and "E" in f[6:-1]:
            return int(f[2], 16) - int(f[1], 16)
    return 0


def main():
    data, program = sys.argv[1], sys.argv[2]
    lines_from = sys.argv[3] if len(sys.argv) > 3 else program
    delta = exec_segment_delta(program)
    script = subprocess.run(["perf", "script", "-i", data, "-F", "ip,dso", "--show-mmap-events"],
                            capture_output=True, text=True).stdout
    maps = []  # (start, end, pgoff) of the program's executable mappings
    mmap = re.compile(r"PERF_RECORD_MMAP2? .*\[(0x[0-9a-f]+)\((0x[0-9a-f]+)\) @ (0x[0-9a-f]+) .*\]: r-xp (\S+)")
    samples = []
    for line in script.splitlines():
        m = mmap.search(line)
        if m:
            if m.group(4).endswith("/" + program.rsplit("/", 1)[-1]):
                start, size, pgoff = (int(m.group(i), 16) for i in (1, 2, 3))
                maps.append((start, start + size, pgoff))
            continue
        f = line.split(None, 1)
        if len(f) == 2 and re.fullmatch(r"[0-9a-f]+", f[0]):
            samples.append((int(f[0], 16), f[1].strip().strip("()")))
    own = collections.Counter()
    other = collections.Counter()
    for ip, dso in samples:
        for start, end, pgoff in maps:
            if start <= ip < end:
                own[ip - start + pgoff + delta] += 1
                break
        else:
            other[dso] += 1
    files = {}
    if own:
        addrs = sorted(own)
        out = subprocess.run(["addr2line", "-e", lines_from], input="\n".join("%x" % a for a in addrs),
                             capture_output=True, text=True).stdout.splitlines()
        files = dict(zip(addrs, out))
    totals = collections.Counter()

    def part_of(name):
        for part, keys in PARTS:
            if any(k in name for k in keys):
                return part
        return "rest"

    rest = collections.Counter()
    for addr, n in own.items():
        name = files.get(addr, "?").split(":")[0]
        part = part_of(name)
        totals[part] += n
        if part == "rest":
            rest[name.rsplit("/", 1)[-1]] += n
    for dso, n in other.items():
        part = part_of(dso)
        totals[part] += n
        if part == "rest":
            rest[dso.rsplit("/", 1)[-1]] += n
    count = sum(totals.values())
    if not count:
        print("no samples")
        return 1
    print(", ".join("%s %.1f %%" % (p, 100.0 * totals[p] / count) for p in ORDER) + "; %d samples" % count +
          "; rest: " + ", ".join("%s %.1f %%" % (k, 100.0 * n / count) for k, n in rest.most_common(4)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
