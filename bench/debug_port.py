"""What the bench runners share: the game configuration of their workload, a private game folder
booting a guest from a disc, a free loopback port, one debug-server request, the pid of the program
by its executable (a wrapper may stand between the runner and the program), its resident
memory, and the end of a program still running in its own process group."""
import json
import os
import shutil
import socket
import subprocess

GAME = """[game]
name = "Soak"
id = "SLUS-00001"
exe = "GAME.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"

[recompiler]
seeds = "seeds.txt"
"""


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, obj, timeout=30.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall((json.dumps(obj) + "\n").encode())
        data = b""
        while b"\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    line = data.split(b"\n", 1)[0]
    return json.loads(line) if line else {}


def program_pid(exe, fallback=0):
    for e in os.listdir("/proc"):
        if e.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % e) == exe:
                    return int(e)
            except OSError:
                pass
    return fallback


def game_folder(build, folder, guest, disc, program=None):
    """Fills FOLDER for one private run: bios, home, run (0700), store and data, the program (default
    BUILD/host/kestrivel) copied in as `kestrivel`, the build's BIOS, game.toml and the disc DISC in
    FOLDER booting GUEST, an executable of BUILD/bench. Returns the disc's path."""
    for sub in ("bios", "home", "run", "store", "data"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    os.chmod(os.path.join(folder, "run"), 0o700)
    shutil.copy(program or os.path.join(build, "host", "kestrivel"), os.path.join(folder, "kestrivel"))
    shutil.copy(os.path.join(build, "tools", "kestrivel-bios.bin"), os.path.join(folder, "bios", "openbios.bin"))
    exe = os.path.join(build, "bench", guest)
    if not os.path.exists(exe):
        raise SystemExit("no %s (build the bench folder)" % exe)
    path = os.path.join(folder, disc)
    subprocess.run([os.path.join(build, "tools", "mkdisc"), "--text",
                    "SYSTEM.CNF=BOOT = cdrom:\\SLUS_000.01;1\\r\\nTCB = 4\\r\\nEVENT = 10\\r\\nSTACK = 801FFF00\\r\\n",
                    "--file", "SLUS_000.01=" + exe, path], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "game.toml"), "w") as f:
        f.write(GAME)
    return path


def resident(pid):
    """Resident memory (MB) and threads of PID, from /proc/PID/status; 0.0 and 0 once it is gone."""
    rss = threads = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
    except OSError:
        pass
    return rss / 1024.0, threads


def stop_group(p):
    """Ends the process group p leads if it still runs: SIGTERM, then SIGKILL after 10 s."""
    if p.poll() is not None:
        return
    os.killpg(p.pid, 15)
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        p.wait()
