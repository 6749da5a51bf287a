#!/usr/bin/env python3
"""How long one SIGTERM takes to end the program, in each state a player can be in.

Usage: bench/stop_signal_timing.py BUILD_DIR [ROUNDS] [PROGRAM]
States: `launcher` (the launcher under Xvfb, no game), `missing disc` (a start past the launcher
whose disc was moved: the launcher's own setup dialog), `disc browser` (the launcher's built-in
browser, no desktop picker), `netplay page` (the launcher's netplay mode page), `lan room` (a LAN
room hosted from the launcher, announced on loopback), `running` (the device workload
`bench_state_soak_endless` in a window on SDL's dummy video driver, software presenter, rewind on),
`opengl` and `vulkan` (the same game in an OpenGL or Vulkan window under Xvfb), `menu` (the game menu
open), `paused` (held by a host pause), `saving` (a save state asked for over the debug server, the
signal a moment later), `savestate menu` and `rewind` (the game in a window under Xvfb, F7 or F8
pressed with xdotool), `message box` (the "Disc Image Warning" box over a disc that is not a
PlayStation disc) and `netplay wait` (headless, waiting for a peer that never answers). Each state
runs ROUNDS times (default 3); the time is from the signal to the end of the process, measured here.
After each end the memory cards and settings.toml in the data folder are checked: a card that is no
longer 128 KiB with its header, or a settings file that changed, prints "LOST". LOAD=n runs n busy
loops (nice 0) for the whole measurement, at most LOAD_SECONDS (default 120) seconds, and stops them
at the end; STATES="running menu" narrows the rows (underscores for spaces). PROGRAM defaults to
BUILD_DIR/host/kestrivel.

Prints per state the median and the slowest time, the exit codes, the load average, the cards the
data folder held at the signal and whether they and the settings were kept.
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


def kept_files(data):
    """The cards' and settings' fingerprint: each card's size and header, the settings' bytes."""
    out = {}
    for root, _, files in os.walk(data):
        for name in files:
            path = os.path.join(root, name)
            if name.endswith(".mcd"):
                with open(path, "rb") as f:
                    head = f.read(2)
                out[path] = (os.path.getsize(path), head)
            elif name == "settings.toml":
                with open(path, "rb") as f:
                    out[path] = f.read()
    return out


def files_kept(before, data):
    after = kept_files(data)
    if os.environ.get("SHOW_FILES"):
        print(before, after)
    def lines(text):
        return {line.replace(" ", "") for line in text.decode(errors="replace").splitlines() if line and line[0] != "#"}

    # A close may write the settings out whole: every line they held is still there.
    cards = sum(path.endswith(".mcd") for path in before)
    return cards, all(path in after and (after[path] == (131072, b"MC") if path.endswith(".mcd") else
                                  after[path].endswith(b"\n") and lines(value) <= lines(after[path]))
               for path, value in before.items())


def term(pid, p=None):
    if pid <= 0:
        sys.exit("the program is not running")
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

# Launcher states: what the run needs (settings.toml, environment), the shell steps that open the
# state in the window ($W; the trace helpers below) and the file whose appearance says it is open.
LAUNCHER_STEPS = r"""
has() { awk -v n="$1" '$1==n {f=1} END {exit !f}' "$T" 2>/dev/null; }
wait_for() { n=0; until has "$1"; do n=$((n+1)); [ $n -gt 1200 ] && return 1; sleep 0.05; done; }
click() { wait_for "$1" || return 1; sleep 0.5; set -- $(awk -v n="$1" '$1==n {x=$2+int($4/2); y=$3+int($5/2)} END {print x, y}' "$T"); xdotool mousemove --window "$W" "$1" "$2"; sleep 0.2; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1; sleep 0.3; }
"$@" &
game=$!
W=$(xdotool search --sync --name ' - Launcher$' | head -1)
xdotool windowfocus --sync $W
"""

LAUNCHER = {
    "launcher": ("", {}, "wait_for play"),
    "missing disc": ("[launcher]\nskip_launcher = true\n", {}, "wait_for setup_media_browse"),
    "disc browser": ("", {}, "click browse_media && wait_for picker_folder"),
    "netplay page": ("", {"LNG_SCRIPT": "wait:30;view:netplay_mode;wait:100000"}, "wait_for lan"),
    "lan room": ("[netplay]\nplayer_name = \"Ann\"\n", {"LNG_SCRIPT": "wait:30;view:netplay_mode;wait:100000",
                                                       "PSX_NET_LAN_BROADCAST": "127.0.0.1"},
                 "click lan && for i in 1 2 3 4 5; do has host_port && break; click host_lobby; sleep 1; done"
                 " && click host_ip_field"
                 " && xdotool key End"
                 " BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace"
                 " && xdotool type 127.0.0.1 && sleep 0.3 && click host_create"
                 " && until [ -e data/netplay_lan_lobby.txt ]; do sleep 0.05; done"),
}


def give_up(f, p, why):
    """Ends the run that did not reach its state and stops the measurement with its log."""
    os.killpg(p.pid, signal.SIGKILL)
    p.wait()
    said = ""
    for name in ("run.log", "steps.txt", "items.txt"):
        if os.path.exists(os.path.join(f.t, name)):
            with open(os.path.join(f.t, name), errors="replace") as text:
                said += "-- %s:\n%s" % (name, text.read()[-3000:])
    sys.exit("%s:\n%s" % (why, said))


def launcher_round(f, state, log):
    settings, extra, steps = LAUNCHER[state]
    env = dict(f.env, LNG_ITEM_TRACE=f.t + "/items.txt", PATH="/usr/bin:/bin", **extra)
    env.pop("PSX_DEBUG_SERVER")
    args = ["--data-dir", f.t + "/data"]
    if settings:
        with open(os.path.join(f.t, "data", "settings.toml"), "w") as out:
            out.write(settings)
    if state == "lan room":
        # A title for two players, which offers netplay.
        with open(os.path.join(f.t, "game.toml"), "w") as out:
            out.write(GAME.replace("\n\n[recompiler]", "\nplayers = 2\n\n[recompiler]"))
    if state == "missing disc":
        with open(os.path.join(f.t, "data", "disc.cfg"), "w") as out:
            out.write(f.t + "/gone.cue\n")
    else:
        args += ["--launcher", "--game", f.t + "/game.toml", "--disc", f.t + "/soak.cue"]
    with open(os.path.join(f.t, "run.sh"), "w") as script:
        script.write("T=%s/items.txt\n%s(%s) >steps.txt 2>&1 && touch open.now\nwait $game\n" % (f.t, LAUNCHER_STEPS, steps))
    p = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "sh", "run.sh", f.exe] + args, cwd=f.t,
                         env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.time() + 90
    while not os.path.exists(os.path.join(f.t, "open.now")):
        if time.time() > deadline or p.poll() is not None:
            give_up(f, p, "the %s did not open" % state)
        time.sleep(0.1)
    time.sleep(2.0)
    before = kept_files(f.t + "/data")
    took, _ = term(program_pid(f.exe))
    return took, p.wait(), files_kept(before, f.t + "/data")


def message_box_round(f, log):
    """The "Disc Image Warning" box SDL draws from a child of the program with X core fonts."""
    dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    fonts = os.path.join(f.t, "fonts")
    os.makedirs(fonts)
    os.symlink(dejavu, os.path.join(fonts, "DejaVuSans.ttf"))
    with open(os.path.join(fonts, "fonts.dir"), "w") as out:
        out.write("1\nDejaVuSans.ttf -misc-dejavu sans-medium-r-normal--0-0-0-0-p-0-iso10646-1\n")
    with open(os.path.join(f.t, "junk.iso"), "wb") as out:
        out.write(bytes(2048 * 64))
    with open(os.path.join(f.t, "run.sh"), "w") as script:
        script.write("\"$@\" &\ngame=$!\nuntil xwininfo -root -tree | grep -q '\"Disc Image Warning\"'; do sleep 0.05;"
                     " done\ntouch open.now\nwait $game\n")
    argv = [f.exe, "--no-launcher", "--windowed", "--data-dir", f.t + "/data", "--disc", f.t + "/junk.iso"]
    p = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -fp %s/,built-ins" % fonts, "sh", "run.sh"] +
                         argv, cwd=f.t, env=f.env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.time() + 90
    while not os.path.exists(os.path.join(f.t, "open.now")):
        if time.time() > deadline or p.poll() is not None:
            give_up(f, p, "the message box did not open")
        time.sleep(0.1)
    time.sleep(2.0)
    before = kept_files(f.t + "/data")
    took, _ = term(program_pid(f.exe))
    return took, p.wait(), files_kept(before, f.t + "/data")


def one_round(build, program, state):
    """One start in STATE and one SIGTERM: the seconds to the end, the exit code, whether the cards
    and settings were kept."""
    f = Folder(build, program)
    try:
        port = free_port()
        log = open(os.path.join(f.t, "run.log"), "w")
        if state in LAUNCHER:
            return launcher_round(f, state, log)
        if state == "message box":
            return message_box_round(f, log)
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
            before = kept_files(f.t + "/data")
            return term(p.pid, p) + (files_kept(before, f.t + "/data"),)
        renderer = state if state in ("opengl", "vulkan") else "software"
        argv = [f.exe, "--no-launcher", "--windowed", "--renderer", renderer, "--debug-port", str(port)] + \
            f.game_args()
        if state in KEYED or renderer != "software":
            # The key goes to the window under Xvfb once the game runs.
            key, status, marker = KEYED.get(state, ("", None, ""))
            with open(os.path.join(f.t, "run.sh"), "w") as script:
                script.write("\"$@\" &\ngame=$!\nw=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
                             "while [ ! -e open.now ]; do sleep 0.05; done\n" +
                             ("xdotool windowfocus --sync $w; xdotool key %s\n" % key if key else "") +
                             "wait $game\n")
            p = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", "run.sh"] + argv, cwd=f.t,
                                 env=f.env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            wait_frame(port, 120)
            open(os.path.join(f.t, "open.now"), "w").close()
            deadline = time.time() + 30
            while status and marker not in json.dumps(request(port, status)):
                if time.time() > deadline:
                    give_up(f, p, "%s did not open the %s" % (key, state))
                time.sleep(0.1)
            time.sleep(3.0)
            before = kept_files(f.t + "/data")
            took, _ = term(program_pid(f.exe))
            return took, p.wait(), files_kept(before, f.t + "/data")
        env = dict(f.env, SDL_VIDEODRIVER="dummy")
        p = subprocess.Popen(argv, cwd=f.t, env=env, stdout=log, stderr=subprocess.STDOUT)
        wait_frame(port, 120)
        if state == "menu":
            request(port, {"cmd": "runtime_menu", "id": 2, "op": "open"})
        elif state == "paused":
            request(port, {"cmd": "host_pause", "id": 2, "on": 1})
        time.sleep(3.0)
        before = kept_files(f.t + "/data")
        if state == "saving":
            # The request goes out and the signal follows it without waiting for the answer.
            ask = socket.create_connection(("127.0.0.1", port), timeout=5)
            ask.sendall((json.dumps({"cmd": "savestate", "id": 3, "slot": 1, "op": "save"}) + "\n").encode())
            time.sleep(0.005)
            result = term(p.pid, p)
            ask.close()
            return result + (files_kept(before, f.t + "/data"),)
        return term(p.pid, p) + (files_kept(before, f.t + "/data"),)
    finally:
        f.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    program = sys.argv[3] if len(sys.argv) > 3 else os.path.join(build, "host", "kestrivel")
    states = os.environ.get("STATES", "launcher missing_disc disc_browser netplay_page lan_room running opengl vulkan "
                            "menu paused saving savestate_menu rewind message_box netplay_wait").split()
    load = []
    try:
        for _ in range(int(os.environ.get("LOAD", "0"))):
            load.append(subprocess.Popen(["timeout", os.environ.get("LOAD_SECONDS", "120"), "sh", "-c",
                                          "while :; do :; done"]))
        for state in states:
            state = state.replace("_", " ")
            times, codes, loads, kept, cards = [], [], [], True, 0
            for _ in range(rounds):
                took, rc, (held, files) = one_round(build, program, state)
                times.append(took)
                codes.append(rc)
                kept = kept and files
                cards = max(cards, held)
                with open("/proc/loadavg") as f:
                    loads.append(float(f.read().split()[0]))
            times.sort()
            print("%-14s median %.3f s  slowest %.3f s  exit %s  load %.0f-%.0f  %d card(s), %s" %
                  (state, times[len(times) // 2], times[-1], ",".join(str(c) for c in codes), min(loads), max(loads),
                   cards, "kept" if kept else "LOST"), flush=True)
    finally:
        for p in load:
            p.terminate()
        for p in load:
            p.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
