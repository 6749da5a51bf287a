#!/usr/bin/env python3
"""How long one SIGTERM takes to end the program, in each state a player can be in.

Usage: bench/stop_signal_timing.py BUILD_DIR [ROUNDS] [PROGRAM]
States: `launcher` (the launcher under Xvfb, no game), `running` (the device workload
`bench_state_soak_endless` in a window on SDL's dummy video driver, software presenter, rewind on),
`menu` (the same with the game menu open), `paused` (the same held by a host pause), `savestate
menu` and `rewind` (the same game in a window under Xvfb, F7 or F8 pressed with xdotool), `netplay
wait` (headless, waiting for a peer that never answers). Each state runs ROUNDS times (default 3); the
time is from the signal to the end of the process, measured here. LOAD=n runs n busy loops (nice
0) for the whole measurement, at most LOAD_SECONDS (default 120) seconds, and stops them at the
end; STATES="running menu" narrows the rows. PROGRAM defaults to BUILD_DIR/host/kestrivel.

Prints per state the median and the slowest time, the exit codes and the load average.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from debug_port import GAME, free_port, program_pid, request


def ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Folder:
    def __init__(self, build, program):
        self.t = tempfile.mkdtemp(prefix="stop-signal-")
        for d in ("bios", "home", "run", "store", "data"):
            os.makedirs(os.path.join(self.t, d))
        os.chmod(os.path.join(self.t, "run"), 0o700)
        self.exe = os.path.join(self.t, "kestrivel")
        shutil.copy(program, self.exe)
        assets = os.path.join(os.path.dirname(program), "assets")
        if os.path.isdir(assets):
            os.symlink(assets, os.path.join(self.t, "assets"))
        shutil.copy(os.path.join(build, "tools", "kestrivel-bios.bin"), os.path.join(self.t, "bios", "openbios.bin"))
        subprocess.run([os.path.join(build, "tools", "mkdisc"), "--text",
                        "SYSTEM.CNF=BOOT = cdrom:\\SLUS_000.01;1\\r\\nTCB = 4\\r\\nEVENT = 10\\r\\nSTACK = 801FFF00\\r\\n",
                        "--file", "SLUS_000.01=" + os.path.join(build, "bench", "bench_state_soak_endless.exe"),
                        os.path.join(self.t, "soak.cue")], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.t, "game.toml"), "w") as f:
            f.write(GAME)
        self.env = dict(os.environ, HOME=self.t + "/home", XDG_RUNTIME_DIR=self.t + "/run", SDL_AUDIODRIVER="dummy",
                        KESTRIVEL_BIOS_DIR=self.t + "/store", PSX_FORCE_INTERP="1", PSX_DEBUG_SERVER="1",
                        PSX_HOST_REFRESH_HZ="60", PSX_REWIND="1")

    def game_args(self):
        return ["--data-dir", self.t + "/data", "--game", self.t + "/game.toml", "--disc", self.t + "/soak.cue"]

    def close(self):
        shutil.rmtree(self.t, ignore_errors=True)


def wait_frame(port, frame, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if request(port, {"cmd": "frame", "id": 1}, 2.0).get("frame", 0) >= frame:
                return True
        except (OSError, ValueError):
            pass
        time.sleep(0.2)
    return False


def term(pid, p=None):
    sent = time.time()
    os.kill(pid, signal.SIGTERM)
    while not ended(pid) and time.time() - sent < 30:
        time.sleep(0.002)
    took = time.time() - sent
    rc = p.wait() if p else 0
    return took, rc


# States opened by a key in a window: the key, the debug request that tells and what its answer holds.
KEYED = {
    "savestate menu": ("F7", {"cmd": "overlay_status", "id": 2}, '"save_menu_open": true'),
    "rewind": ("F8", {"cmd": "rewind_status", "id": 2}, '"open": true'),
}


def one_round(build, program, state):
    f = Folder(build, program)
    try:
        port = free_port()
        log = open(os.path.join(f.t, "run.log"), "w")
        if state == "launcher":
            env = dict(f.env)
            env.pop("PSX_DEBUG_SERVER")
            p = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x720x24", f.exe, "--data-dir", f.t + "/data"],
                                 cwd=f.t, env=env, stdout=log, stderr=subprocess.STDOUT)
            deadline = time.time() + 60
            while time.time() < deadline:
                with open(os.path.join(f.t, "run.log"), errors="replace") as text:
                    if "[launcher]" in text.read():
                        break
                time.sleep(0.2)
            time.sleep(2.0)
            took, _ = term(program_pid(f.exe))
            return took, p.wait()
        if state == "netplay wait":
            a, b = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
            argv = [f.exe, "--headless"] + f.game_args() + [
                "--debug-port", str(port), "--netplay", "--net-slot", "0", "--net-bind", "127.0.0.1:%d" % a,
                "--net-peer", "127.0.0.1:%d" % b, "--net-session-id", "7", "--net-delay", "4"]
            env = dict(f.env)
            env.pop("PSX_REWIND")
            p = subprocess.Popen(argv, cwd=f.t, env=env, stdout=log, stderr=subprocess.STDOUT)
            wait_frame(port, 0, 60)
            time.sleep(3.0)
            return term(p.pid, p)
        argv = [f.exe, "--no-launcher", "--windowed", "--renderer", "software", "--debug-port", str(port)] + \
            f.game_args()
        if state in KEYED:
            # The key goes to the window under Xvfb once the game runs.
            key, status, marker = KEYED[state]
            with open(os.path.join(f.t, "run.sh"), "w") as script:
                script.write("\"$@\" &\ngame=$!\nw=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
                             "while [ ! -e open.now ]; do sleep 0.05; done\n"
                             "xdotool windowfocus --sync $w; xdotool key %s\nwait $game\n" % key)
            p = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", "run.sh"] + argv, cwd=f.t,
                                 env=f.env, stdout=log, stderr=subprocess.STDOUT)
            wait_frame(port, 120)
            open(os.path.join(f.t, "open.now"), "w").close()
            deadline = time.time() + 30
            while marker not in json.dumps(request(port, status)):
                if time.time() > deadline:
                    sys.exit("%s did not open the %s" % (key, state))
                time.sleep(0.1)
            time.sleep(3.0)
            took, _ = term(program_pid(f.exe))
            return took, p.wait()
        env = dict(f.env, SDL_VIDEODRIVER="dummy")
        p = subprocess.Popen(argv, cwd=f.t, env=env, stdout=log, stderr=subprocess.STDOUT)
        wait_frame(port, 120)
        if state == "menu":
            request(port, {"cmd": "runtime_menu", "id": 2, "op": "open"})
        elif state == "paused":
            request(port, {"cmd": "host_pause", "id": 2, "on": 1})
        time.sleep(3.0)
        return term(p.pid, p)
    finally:
        f.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    program = sys.argv[3] if len(sys.argv) > 3 else os.path.join(build, "host", "kestrivel")
    states = os.environ.get("STATES", "launcher running menu paused savestate_menu rewind netplay_wait").split()
    load = []
    try:
        for _ in range(int(os.environ.get("LOAD", "0"))):
            load.append(subprocess.Popen(["timeout", os.environ.get("LOAD_SECONDS", "120"), "sh", "-c",
                                          "while :; do :; done"]))
        for state in states:
            state = state.replace("_", " ")
            times, codes, loads = [], [], []
            for _ in range(rounds):
                took, rc = one_round(build, program, state)
                times.append(took)
                codes.append(rc)
                with open("/proc/loadavg") as f:
                    loads.append(float(f.read().split()[0]))
            times.sort()
            print("%-13s median %.3f s  slowest %.3f s  exit %s  load %.0f-%.0f" %
                  (state, times[len(times) // 2], times[-1], ",".join(str(c) for c in codes), min(loads), max(loads)),
                  flush=True)
    finally:
        for p in load:
            p.terminate()
        for p in load:
            p.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
