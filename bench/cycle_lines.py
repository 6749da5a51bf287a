#!/usr/bin/env python3
"""The cycle figures of four console-recorded timing programs, ours against the console's.

Usage: bench/cycle_lines.py BUILD SUITE [SECONDS] [NAME]
BUILD: a build tree (host/kestrivel, tools/mkdisc); SUITE: a folder of test programs, each NAME/PSX.EXE
beside NAME/psx.log, the console's output. Runs cpu/access-time, dma/chain-looping, gpu/bandwidth and dma/chopping
(or those whose name holds NAME) from a disc, headless and interpreted, each until it has printed every
figure its console log has (then it gets one SIGTERM) or for at most SECONDS of wall time (default
240: a loaded machine needs it), and prints per figure ours, the console's and how
far off ours is, marking those more than 2 % off, then how many are within 2 %: per figure, and for
access-time per line (all three widths within). access-time prints cycles per load as a whole and a
remainder of 100 loads that is not zero-padded ("5.3" is 5.03).
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def access_time(lines):
    out = {}
    for line in lines:
        m = re.match(r"(\w+)\s+\(0x[0-9a-f]{8}\)\s+(.*)", line)
        if not m:
            continue
        for width, v in zip(("8", "16", "32"), m.group(2).split()):
            whole, rest = v.split(".")
            out[m.group(1) + " " + width] = (int(whole) * 100 + int(rest)) / 100
    return out


def chain_looping(lines):
    out, name = {}, None
    for line in lines:
        if line.startswith("Testing "):
            name = line[len("Testing "):].rstrip(".")
        m = re.match(r"\s*Work took (\d+) ticks", line)
        if m and name:
            out[name] = int(m.group(1))
    return out


def bandwidth(lines):
    out = {}
    for line in lines:
        m = re.match(r"(.*?)\s+dT:.*\(hblanks:\s*(\d+)\)", line)
        if m:
            out[m.group(1)] = int(m.group(2))
    return out


def chopping(lines):
    out = {}
    for line in lines:
        m = re.search(r"SyncMode: (\d), +\d+ bytes, (.*?) +\.\.\. took +(\d+) CPU cycles", line)
        if not m:
            continue
        what = re.sub(r"\s+", " ", m.group(2)).replace("dmaWindow: ", "dma ").replace("cpuWindow: ", "cpu ")
        out["mode " + m.group(1) + " " + what] = int(m.group(3))
    return out


PROGRAMS = (("cpu/access-time", access_time), ("dma/chain-looping", chain_looping), ("gpu/bandwidth", bandwidth),
            ("dma/chopping", chopping))


def run(build, exe, seconds, complete):
    """The program's TTY lines, up to the first point at which `complete` holds for them (then the
    program gets one SIGTERM) or until SECONDS of wall time have passed."""
    work = tempfile.mkdtemp(prefix="cycle-lines-")
    try:
        disc = os.path.join(work, "t.cue")
        subprocess.run([os.path.join(build, "tools", "mkdisc"), "--file", "PSX.EXE=" + exe, "--text",
                        "SYSTEM.CNF=BOOT = cdrom:\\PSX.EXE;1\r\nSTACK = 801FFF00\r\n", disc],
                       check=True, capture_output=True)
        for sub in ("home", "run"):
            os.makedirs(os.path.join(work, sub), mode=0o700)
        env = dict(os.environ, PSX_FORCE_INTERP="1", SDL_AUDIODRIVER="dummy", PSX_EXIT_AFTER_MS=str(seconds * 1000),
                   HOME=os.path.join(work, "home"), XDG_RUNTIME_DIR=os.path.join(work, "run"),
                   KESTRIVEL_BIOS_DIR=os.path.join(work, "store"))
        p = subprocess.Popen([os.path.join(build, "host", "kestrivel"), "--headless", "--no-launcher", "--data-dir",
                              os.path.join(work, "data"), "--disc", disc], cwd=work, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        # Read the pipe's bytes as they come: a buffered reader can hold whole lines that select no
        # longer reports while the program prints nothing more.
        lines, pending, deadline = [], b"", time.monotonic() + seconds + 30
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([p.stdout], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    break
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    break
                *whole, pending = (pending + chunk).split(b"\n")
                lines += [line[5:].rstrip(b"\r").decode(errors="replace") for line in whole if line.startswith(b"tty: ")]
                if complete(lines):
                    break
        finally:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            p.stdout.close()
        return lines
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build, suite = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 240
    only = sys.argv[4] if len(sys.argv) > 4 else ""
    for name, parse in PROGRAMS:
        if only not in name:
            continue
        log = os.path.join(suite, name, "psx.log")
        if not os.path.isfile(log):
            sys.exit(f"cycle_lines: {log}: no console log there")
        want = parse(open(log, errors="replace").read().splitlines())
        got = parse(run(build, os.path.join(suite, name, "PSX.EXE"), seconds,
                        lambda lines: want.keys() <= parse(lines).keys()))
        print(name)
        good, rows = 0, {}
        for key, c in want.items():
            o = got.get(key)
            off = None if o is None else (o - c) / c * 100 if c else 0.0
            ok = off is not None and abs(off) <= 2.0
            good += ok
            row = key.rsplit(" ", 1)[0] if parse is access_time else key
            rows[row] = rows.get(row, True) and ok
            shown = f"{'-':>10s} {c:10g}  missing" if o is None else f"{o:10g} {c:10g} {off:+7.2f}%"
            print(f"  {key:32s} {shown}{'' if ok else '  <--'}")
        print(f"  within 2 %: {good}/{len(want)} figures" +
              (f", {sum(rows.values())}/{len(rows)} lines" if parse is access_time else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
