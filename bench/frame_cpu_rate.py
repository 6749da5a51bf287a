#!/usr/bin/env python3
"""Frames per processor second of one title run headless, for a machine so loaded that wall-clock
frame rates mostly measure the wait for a processor.

Usage: bench/frame_cpu_rate.py DIR PROFILE SECONDS WARMUP [PERF_DATA]
DIR: a title folder as crc_title_setup (crc_title.sh) makes it; PROFILE: the value given to
PSX_REFERENCE_PROFILE (0 for the default timing, octoshock-2.2.2 for the reference profile). The
program runs interpreted for SECONDS; after WARMUP seconds each of its periodic "runtime cadence"
lines (frames a second since the line before) adds its frames, and the process's user and system
time over the same stretch its processor time. PERF_DATA: a 30-second cpu-clock profile taken once
the warm-up is over. Prints one line: frames, processor seconds, frames per processor second and
that as a multiple of the console's 59.94.
"""
import os
import re
import subprocess
import sys
import time


def main():
    d, profile, seconds, warmup = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    perf_out = sys.argv[5] if len(sys.argv) > 5 else None
    log_path = os.path.join(d, "rate-%s.log" % profile)
    env = dict(os.environ, HOME=d + "/home", XDG_RUNTIME_DIR=d + "/run", SDL_AUDIODRIVER="dummy",
               KESTRIVEL_BIOS_DIR=d + "/store", PSX_FORCE_INTERP="1", PSX_REFERENCE_PROFILE=profile,
               PSX_RUNTIME_PERF_DIAG="1")
    with open(log_path, "w") as log:
        p = subprocess.Popen([d + "/kestrivel", "--headless", "--no-launcher", "--data-dir", d + "/data", "--game",
                              d + "/game.toml", "--disc", d + "/crc.iso"], cwd=d, env=env, stdout=log,
                             stderr=subprocess.STDOUT)
    tick = os.sysconf("SC_CLK_TCK")

    def cpu_seconds():
        fields = open("/proc/%d/stat" % p.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick

    start = time.time()
    seen, last_t, last_c, frames, cpu, perf = 0, None, None, 0.0, 0.0, None
    while time.time() - start < seconds and p.poll() is None:
        time.sleep(0.2)
        with open(log_path, errors="replace") as f:
            lines = [line for line in f if "runtime cadence" in line]
        if len(lines) <= seen:
            continue
        now, c = time.time(), cpu_seconds()
        hz = float(re.search(r"guest=([0-9.]+) Hz", lines[-1]).group(1))
        if last_t is not None and now - start > warmup:
            frames += hz * (now - last_t)
            cpu += c - last_c
            if perf is None and perf_out:
                perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "500", "-o", perf_out, "-p",
                                         str(p.pid), "--", "sleep", "30"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        last_t, last_c, seen = now, c, len(lines)
    if perf:
        perf.wait()
    ended = p.poll()
    if ended is None:
        p.terminate()
        p.wait()
    if not cpu:
        print("%s %s: no frames measured (the program ended with %s; see %s)" % (d, profile, ended, log_path))
        return 1
    print("%s %s frames=%.1f cpu_s=%.2f frames_per_cpu_s=%.2f x_realtime=%.3f" %
          (os.path.basename(d), profile, frames, cpu, frames / cpu, frames / cpu / 59.94))
    return 0


if __name__ == "__main__":
    sys.exit(main())
