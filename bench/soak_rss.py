#!/usr/bin/env python3
"""A long run with rewind on and a save every few seconds, for memory that grows over time.

Usage: bench/soak_rss.py BUILD_DIR MINUTES [window] [PROGRAM]
The endless device workload (`bench_state_soak_endless`: GPU, timers, SPU, CD-ROM, MDEC, GTE, a card
write every fourth step, pads) boots from a disc through `kestrivel` with a game configuration,
interpreted, rewind on (a snapshot every 4 frames, depth 50). Headless it runs unthrottled, so a
minute of wall time holds many minutes of play; `window` runs it in a window on SDL's dummy video
driver with the software presenter, unthrottled by the debug server's `turbo`, and opens the rewind
view (F8), steps back and loads a point every REWIND_EVERY seconds (default 15). Every SAVE_EVERY
seconds (default 3) a state is saved into one of four slots, and every LOAD_EVERY seconds (default
20) the newest is loaded. PROGRAM defaults to BUILD_DIR/host/kestrivel.

Prints one line a minute, taken once the rewind history is full again after a load: resident
memory (MB), threads, descriptors, the guest frame, the minutes of play so far (frames / 3,600) and
the rewind snapshots held; at the end the growth from the end of the first minute to
the last line and its slope per minute of wall time and per minute of play. SOAK_WRAP runs the
program under a tool (`SOAK_WRAP="heaptrack -o /tmp/soak"`).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from debug_port import free_port, game_folder, program_pid, request, resident


def status(pid):
    rss, threads = resident(pid)
    return rss, threads, len(os.listdir("/proc/%d/fd" % pid))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2])
    window = len(sys.argv) > 3 and sys.argv[3] == "window"
    program = sys.argv[4] if len(sys.argv) > 4 else os.path.join(build, "host", "kestrivel")
    save_every = float(os.environ.get("SAVE_EVERY", "3"))
    load_every = float(os.environ.get("LOAD_EVERY", "20"))
    rewind_every = float(os.environ.get("REWIND_EVERY", "15"))
    t = tempfile.mkdtemp(prefix="soak-")
    try:
        disc = game_folder(build, t, "bench_state_soak_endless.exe", "soak.cue", program)
        port = free_port()
        env = dict(os.environ, HOME=t + "/home", XDG_RUNTIME_DIR=t + "/run", SDL_AUDIODRIVER="dummy",
                   SDL_VIDEODRIVER="dummy", KESTRIVEL_BIOS_DIR=t + "/store", PSX_FORCE_INTERP="1",
                   PSX_DEBUG_SERVER="1", PSX_REWIND="1", PSX_REWIND_INTERVAL="4", PSX_REWIND_DEPTH="50",
                   PSX_HOST_REFRESH_HZ="60")
        mode = ["--windowed", "--renderer", "software"] if window else ["--headless"]
        argv = [t + "/kestrivel"] + mode + ["--no-launcher", "--data-dir", t + "/data", "--game", t + "/game.toml",
                                            "--disc", disc, "--debug-port", str(port)]
        wrap = os.environ.get("SOAK_WRAP", "").split()
        log = open(os.path.join(t, "run.log"), "w")
        p = subprocess.Popen(wrap + argv, cwd=t, env=env, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                request(port, {"cmd": "frame", "id": 1}, 1.0)
                break
            except OSError:
                time.sleep(0.2)
        if window:
            request(port, {"cmd": "turbo", "id": 2, "enabled": 1})
        start = time.time()
        next_save, next_load, next_rewind, next_line = start + save_every, start + load_every, start + rewind_every, start
        rows, saves, loads, rewinds, slot = [], 0, 0, 0, 0
        while p.poll() is None:
            now = time.time()
            if now >= next_line:
                minute = int(round((now - start) / 60.0))
                # A load empties the rewind history (50 snapshots of about 4 MB): each line waits,
                # up to 30 s, for it to be full again, so the lines compare like with like.
                wait_until = time.time() + 30
                snaps = 0
                while time.time() < wait_until:
                    snaps = request(port, {"cmd": "rewind_status", "id": 8}).get("snaps", 0)
                    if snaps >= 50:
                        break
                    time.sleep(0.2)
                rss, threads, fds = status(program_pid(t + "/kestrivel", p.pid))
                frame = request(port, {"cmd": "frame", "id": 3}).get("frame", 0)
                rows.append((minute, rss, frame))
                print("minute %3d rss_mb %8.1f threads %3d fds %3d frame %9d play_min %7.1f snaps %2d saves %5d "
                      "loads %4d rewinds %4d" % (minute, rss, threads, fds, frame, frame / 3600.0, snaps, saves, loads,
                                                 rewinds), flush=True)
                if now - start >= minutes * 60.0:
                    break
                next_line += 60.0
            if now >= next_save:
                slot = (slot + 1) % 4
                if request(port, {"cmd": "savestate", "id": 4, "slot": slot, "op": "save"}).get("ok"):
                    saves += 1
                next_save += save_every
            if load_every > 0 and now >= next_load and saves:
                time.sleep(0.5)
                if request(port, {"cmd": "savestate", "id": 5, "slot": slot, "op": "load"}).get("ok"):
                    loads += 1
                next_load += load_every
            if window and rewind_every > 0 and now >= next_rewind:
                for key in ("F8", "Left", "Left", "Return"):
                    request(port, {"cmd": "host_key", "id": 6, "name": key})
                    time.sleep(0.3)
                rewinds += 1
                next_rewind += rewind_every
            time.sleep(0.05)
        if p.poll() is None:
            request(port, {"cmd": "quit", "id": 7})
            try:
                p.wait(60)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        else:
            print("the program ended early (%d); its log: %s" % (p.returncode, os.path.join(t, "run.log")))
            shutil.copy(os.path.join(t, "run.log"), os.path.join(tempfile.gettempdir(), "soak-last-run.log"))
        log.close()
        after = [r for r in rows if r[0] >= 1]
        if len(after) >= 2:
            (m0, r0, f0), (m1, r1, f1) = after[0], after[-1]
            play = (f1 - f0) / 3600.0
            print("growth after the first minute: %.1f MB over %d minutes (%.2f MB a minute; %.3f MB a minute of "
                  "play over %.0f minutes of play); peak %.1f MB" %
                  (r1 - r0, m1 - m0, (r1 - r0) / max(1, m1 - m0), (r1 - r0) / play if play else 0.0, play,
                   max(r[1] for r in after)))
        return 0
    finally:
        shutil.rmtree(t, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
