#!/usr/bin/env python3
"""Whether forced smooth motion (frame generation) keeps up: one in-between frame a game flip.

Usage: bench/frame_gen_run.py BUILD_DIR [SECONDS] [REFRESH_HZ] [RUNS]
The grid of `tests/guest` `fg_grid` (a camera moving 10 view units a game frame, a flip every 2
VBlanks: 30 game frames a second) in a hidden OpenGL window under Xvfb (llvmpipe), render thread
and frame generation on with PSX_FRAME_GEN_FORCE=1 (FORCE=2 draws late in-between frames too), on
a REFRESH_HZ display (default 60). After the guest's 120th frame the program's status is read,
SECONDS (default 10) later again. METHOD=reprojection picks the other method; RUNS (default 3)
repeats the run. PROGRAM defaults to BUILD_DIR/host/kestrivel (a build without the late-frame count
prints 0 dropped). LOOPS=n starts n busy loops beside each run, from before its start to its end, as
a load of n on the machine (ended by their process ids).

Prints per run the load average, the game flips and flips a second, the in-between frames shown
and those dropped late (their sum is the flips that planned one), the sequences cut short by the
next flip, the real presents left out as stale, and the render thread's backlog: the time the
emulation thread waited for it, the frames it made past its limit while the render thread drew
in-between frames (a build without the count prints 0), and the render thread's last costs: a real frame's processor time
(smoothed), an in-between frame's processor and rasteriser time, reprojection's part from the
warps on, and a swap (smoothed).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from debug_port import free_port, program_pid, request

HERE = os.path.dirname(os.path.abspath(__file__))


def one_run(build, program, seconds, refresh, method, force, loops):
    t = tempfile.mkdtemp(prefix="frame-gen-")
    proc = None
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(loops)]
    try:
        for d in ("bios", "home", "run", "store", "data"):
            os.makedirs(os.path.join(t, d))
        os.chmod(os.path.join(t, "run"), 0o700)
        exe = os.path.join(t, "kestrivel")
        shutil.copy(program, exe)
        shutil.copy(os.path.join(build, "tools", "kestrivel-bios.bin"), os.path.join(t, "bios", "openbios.bin"))
        disc = os.path.join(t, "grid.cue")
        subprocess.run([os.path.join(build, "tools", "mkdisc"), "--text",
                        "SYSTEM.CNF=BOOT = cdrom:\\TEST.EXE;1\\r\\nTCB = 4\\r\\nEVENT = 10\\r\\nSTACK = 801FFF00\\r\\n",
                        "--file", "TEST.EXE=" + os.path.join(build, "tests", "guest", "fg_grid.exe"), disc],
                       check=True, stdout=subprocess.DEVNULL)
        port = free_port()
        env = dict(os.environ, HOME=t + "/home", XDG_RUNTIME_DIR=t + "/run", SDL_AUDIODRIVER="dummy",
                   KESTRIVEL_BIOS_DIR=t + "/store", PSX_FORCE_INTERP="1", PSX_DEBUG_SERVER="1",
                   PSX_RENDER_THREAD="1", PSX_FRAME_GEN="1", PSX_FRAME_GEN_FORCE=force,
                   PSX_FRAME_GEN_METHOD=method, PSX_HOST_REFRESH_HZ=str(refresh), PSX_GEOMETRY_CORRECTION="1")
        log = open(os.path.join(t, "run.log"), "w")
        proc = subprocess.Popen([os.path.join(HERE, "..", "tests", "support", "with_x"), exe, "--no-launcher",
                                 "--data-dir", t + "/data", "--disc", disc, "--hidden-window", "--renderer", "opengl",
                                 "--debug-port", str(port)], cwd=t, env=env, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + 120
        while time.time() < deadline:
            try:
                if request(port, {"cmd": "frame", "id": 1}, 5).get("frame", 0) >= 120:
                    break
            except OSError:
                pass
            time.sleep(0.2)
        else:
            raise RuntimeError("the program never reached frame 120; see " + t + "/run.log")
        load0 = os.getloadavg()[0]
        a = request(port, {"cmd": "frame_gen", "id": 2})
        ra = request(port, {"cmd": "render_thread", "id": 3})
        time.sleep(seconds)
        b = request(port, {"cmd": "frame_gen", "id": 2})
        rb = request(port, {"cmd": "render_thread", "id": 3})
        load1 = os.getloadavg()[0]
        request(port, {"cmd": "quit", "id": 4})
        proc.wait(30)
        proc = None

        def d(key, x=a, y=b):
            return y.get(key, 0) - x.get(key, 0)

        flips = d("flips")
        rp = b.get("rp_ms", [0, 0, 0])
        return ("load %5.1f-%5.1f  flips %4d (%5.1f/s)  in-between %4d  dropped late %4d  cut short %3d  "
                "stale %3d  emu waited %7.1f ms  let past %3d  ms: real %.1f, in-between %.1f/%.1f, warp %.1f, "
                "swap %.1f" %
                (load0, load1, flips, flips / seconds, d("generated"), d("dropped_late"), d("flushed"),
                 d("presents_stale", ra, rb), d("backpressure_ms", ra, rb), d("aside_frames", ra, rb),
                 b.get("real_cpu_ms", 0),
                 b.get("gen_cpu_ms", 0), b.get("gen_gpu_ms", 0), rp[2], b.get("swap_ms", 0)))
    finally:
        for p in busy:
            p.kill()
            p.wait()
        if proc is not None:
            pid = program_pid(os.path.join(t, "kestrivel"))
            if pid:
                os.kill(pid, 15)
            proc.wait(30)
        shutil.rmtree(t, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    refresh = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    program = os.environ.get("PROGRAM", os.path.join(build, "host", "kestrivel"))
    method = os.environ.get("METHOD", "redraw")
    force = os.environ.get("FORCE", "1")
    loops = int(os.environ.get("LOOPS", "0"))
    print("%s at %d Hz, force %s, %g s a run, %d busy loops" % (method, refresh, force, seconds, loops))
    for _ in range(runs):
        print(one_run(build, program, seconds, refresh, method, force, loops), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
