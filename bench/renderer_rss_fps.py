#!/usr/bin/env python3
"""Frames a second and resident memory of the software and OpenGL renderers, side by side.

Usage: bench/renderer_rss_fps.py BUILD_DIR [SECONDS]
Each scene of `guest/frame_scene.c` in its endless build (`bench_scene_NAME_endless.exe`) boots
from a disc through `kestrivel`, interpreted, for SECONDS (default 60) of wall time: `software`
headless (`--headless`), `opengl` with the hidden OpenGL context (`--headless-opengl`), each at
every scale (`PSX_INTERNAL_RESOLUTION=Nx`). Every OpenGL run, and with `window-*` renderers every
run, is under its own Xvfb (Mesa's llvmpipe); `window-software` and `window-opengl` are hidden
windows unthrottled by the debug server's `turbo`. ROUNDS (default 1) repeats the whole table, the
rows taken in turn so that a busy machine weighs on each alike.
SCENES (default "room dense mesh sprites mixed"), RENDERERS ("software opengl") and SCALES ("1 2")
narrow the rows; PROGRAM=path runs another build of `kestrivel` on this build's BIOS and scenes; other
switches in the environment pass through to the program.

Per row: frames a second from the guest frame counter over the run after its first WARMUP seconds
(default 5), the processor time a frame of every thread of the process over the same stretch (user
and system time, which a loaded machine moves far less than the frame rate), resident memory (MB) at
the warm-up's end, at the end and its peak, the growth a minute after the warm-up, and the load
average at the start. THREADS=1 adds the processor time a frame of each group of threads by name
(the digits of a name dropped: llvmpipe's rasteriser threads are one group); the main thread, which
runs the emulation, is "main", apart from the unnamed threads that share its name (the render thread).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from debug_port import free_port, game_folder, program_pid, request, resident, stop_group

HERE = os.path.dirname(os.path.abspath(__file__))


def set_up(build, t, scene):
    d = os.path.join(t, scene)
    game_folder(build, d, "bench_scene_%s_endless.exe" % scene, "scene.iso", os.environ.get("PROGRAM"))
    return d


def thread_times(pid):
    """Processor seconds (user and system) of PID's threads, by thread name without its digits; the
    main thread is "main"."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                head, tail = f.read().rsplit(")", 1)
        except OSError:
            continue
        name = "main" if tid == str(pid) else re.sub(r"[0-9]+", "", head.split("(", 1)[1]).strip(" -:") or "?"
        fields = tail.split()
        out[name] = out.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / tick
    return out


def run_row(d, renderer, scale, seconds, warmup):
    port = free_port()
    env = dict(os.environ, HOME=d + "/home", XDG_RUNTIME_DIR=d + "/run", SDL_AUDIODRIVER="dummy",
               KESTRIVEL_BIOS_DIR=d + "/store", PSX_FORCE_INTERP="1", PSX_DEBUG_SERVER="1",
               PSX_HOST_REFRESH_HZ="60", PSX_INTERNAL_RESOLUTION="%dx" % scale)
    if renderer == "software":
        mode = ["--headless"]
    elif renderer == "opengl":
        mode = ["--headless-opengl"]
    else:
        mode = ["--hidden-window", "--renderer", renderer[len("window-"):]]
    argv = [d + "/kestrivel"] + mode + ["--no-launcher", "--data-dir", d + "/data", "--game", d + "/game.toml",
                                        "--disc", d + "/scene.iso", "--debug-port", str(port)]
    if renderer != "software":
        argv = [os.path.join(HERE, "..", "tests", "support", "with_x")] + argv
    load = os.getloadavg()[0]
    log = open(os.path.join(d, "run-%s-%d.log" % (renderer, scale)), "w")
    p = subprocess.Popen(argv, cwd=d, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.time() + 60
        while time.time() < deadline and p.poll() is None:
            try:
                request(port, {"cmd": "frame", "id": 1}, 1.0)
                break
            except OSError:
                time.sleep(0.2)
        if p.poll() is not None:
            return None
        if renderer.startswith("window-"):
            request(port, {"cmd": "turbo", "id": 2, "enabled": 1})
        pid = program_pid(d + "/kestrivel", p.pid)
        start = time.time()
        time.sleep(warmup)
        f0, t0, r0 = request(port, {"cmd": "frame", "id": 3}).get("frame", 0), time.time(), resident(pid)[0]
        c0 = thread_times(pid)
        peak = r0
        while time.time() - start < seconds and p.poll() is None:
            time.sleep(0.5)
            peak = max(peak, resident(pid)[0])
        f1, t1, r1 = request(port, {"cmd": "frame", "id": 4}).get("frame", 0), time.time(), resident(pid)[0]
        c1 = thread_times(pid)
        peak = max(peak, r1)
        frames = max(f1 - f0, 1)
        per_thread = {k: (v - c0.get(k, 0.0)) * 1000.0 / frames for k, v in c1.items()}
        request(port, {"cmd": "quit", "id": 5})
        p.wait(60)
        return ((f1 - f0) / (t1 - t0), sum(per_thread.values()), per_thread, r0, r1, peak, (r1 - r0) * 60.0 / (t1 - t0),
                load)
    except (OSError, subprocess.TimeoutExpired, ValueError):
        return None
    finally:
        stop_group(p)
        log.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    warmup = float(os.environ.get("WARMUP", "5"))
    scenes = os.environ.get("SCENES", "room dense mesh sprites mixed").split()
    renderers = os.environ.get("RENDERERS", "software opengl").split()
    scales = [int(s) for s in os.environ.get("SCALES", "1 2").split()]
    rounds = int(os.environ.get("ROUNDS", "1"))
    t = tempfile.mkdtemp(prefix="rssfps-")
    try:
        dirs = {scene: set_up(build, t, scene) for scene in scenes}
        threads = os.environ.get("THREADS") == "1"
        print("round scene renderer scale | frames/s x_realtime | cpu_ms/frame | rss_mb warm end peak | growth_mb/min | "
              "load")
        for rnd in range(1, rounds + 1):
            for scene in scenes:
                for scale in scales:
                    for renderer in renderers:
                        r = run_row(dirs[scene], renderer, scale, seconds, warmup)
                        head = "%d %s %s %dx" % (rnd, scene, renderer, scale)
                        if r is None:
                            print("%s | failed (log in %s)" % (head, dirs[scene]), flush=True)
                            continue
                        fps, cpu_ms, per_thread, r0, r1, peak, slope, load = r
                        print("%s | %.1f %.2f | %.2f | %.1f %.1f %.1f | %+.1f | %.1f" %
                              (head, fps, fps / 59.94, cpu_ms, r0, r1, peak, slope, load), flush=True)
                        if threads:
                            busy = sorted(per_thread.items(), key=lambda kv: -kv[1])
                            print("    threads ms/frame: " +
                                  " ".join("%s=%.2f" % kv for kv in busy if kv[1] >= 0.01), flush=True)
        print("machine: %d cores, load %s" % (os.cpu_count(), " ".join("%.1f" % x for x in os.getloadavg())))
        return 0
    finally:
        if os.environ.get("KEEP"):
            print("kept", t)
        else:
            shutil.rmtree(t, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
