"""What the bench runners share: the game configuration of their workload, a free loopback port, one
debug-server request, and the pid of the program by its executable (a wrapper may stand between the
runner and the program)."""
import json
import os
import socket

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
