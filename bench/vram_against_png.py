#!/usr/bin/env python3
"""VRAM of a PS-X EXE's run against a picture of the console's VRAM, pixels differing per renderer.

Usage: bench/vram_against_png.py BUILD_DIR PROGRAM.EXE VRAM.PNG [RENDERER:SCALE ...]
The program boots from a disc of its own through `kestrivel`, interpreted (`software` headless,
`opengl` and `vulkan` in a hidden window under their own Xvfb), at each internal scale (default
`software:1 opengl:1 opengl:2 vulkan:1 vulkan:2`). After FRAMES guest frames (default 300) the
guest is held at a frame's end (`host_pause`, so a program that draws every frame is read whole)
and VRAM is read with `vram_peek`, at 1x whatever the scale. VRAM.PNG is 1024x512, 8 bits a channel
(RGB, RGBA or a palette); each pixel's top 5 bits a channel are compared with the VRAM word's colour
(the mask bit is not compared). PROGRAM=path runs another build of `kestrivel`.

Per row: the pixels differing, the first one (x, y, our word, the picture's) and the rectangle they
lie in.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from debug_port import free_port, request, stop_group

HERE = os.path.dirname(os.path.abspath(__file__))


def read_png(path):
    """Width, height and (r, g, b) tuples of a non-interlaced 8-bit PNG (or a 1-8 bit palette one)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("%s: not a PNG" % path)
    pos, idat, palette, head = 8, b"", None, None
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    w, h, depth, ctype, _, _, interlace = head
    channels = {2: 3, 3: 1, 6: 4}.get(ctype)
    if not channels or interlace or (ctype != 3 and depth != 8):
        raise SystemExit("%s: only 8-bit RGB, RGBA or palette pictures, not interlaced" % path)
    raw = zlib.decompress(idat)
    bpp = max(1, channels * depth // 8)
    stride = (w * channels * depth + 7) // 8
    prev, i, pixels = bytearray(stride), 0, []
    for _ in range(h):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if ctype == 3:
            per = 8 // depth
            index = [(byte >> (8 - depth * (k + 1))) & ((1 << depth) - 1) for byte in line for k in range(per)]
            pixels += [palette[index[x]] for x in range(w)]
        else:
            pixels += [tuple(line[channels * x:channels * x + 3]) for x in range(w)]
    return w, h, pixels


def peek_vram(port):
    words = [0] * (1024 * 512)
    for y in range(0, 512, 128):
        for x in range(0, 1024, 128):
            text = request(port, {"cmd": "vram_peek", "id": 9, "x": x, "y": y, "w": 128, "h": 128})["hex"]
            for k in range(128 * 128):
                words[(y + k // 128) * 1024 + x + k % 128] = int(text[4 * k:4 * k + 4], 16)
    return words


def run(build, folder, exe, renderer, scale, frames):
    for sub in ("bios", "home", "run", "store", "data"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    os.chmod(os.path.join(folder, "run"), 0o700)
    shutil.copy(os.environ.get("PROGRAM") or os.path.join(build, "host", "kestrivel"), os.path.join(folder, "kestrivel"))
    shutil.copy(os.path.join(build, "tools", "kestrivel-bios.bin"), os.path.join(folder, "bios", "openbios.bin"))
    disc = os.path.join(folder, "program.iso")
    subprocess.run([os.path.join(build, "tools", "mkdisc"), "--text",
                    "SYSTEM.CNF=BOOT = cdrom:\\PSX.EXE;1\\r\\nTCB = 4\\r\\nEVENT = 10\\r\\nSTACK = 801FFF00\\r\\n",
                    "--file", "PSX.EXE=" + exe, disc], check=True, stdout=subprocess.DEVNULL)
    port = free_port()
    env = dict(os.environ, HOME=folder + "/home", XDG_RUNTIME_DIR=folder + "/run", SDL_AUDIODRIVER="dummy",
               KESTRIVEL_BIOS_DIR=folder + "/store", PSX_FORCE_INTERP="1", PSX_DEBUG_SERVER="1",
               PSX_HOST_REFRESH_HZ="60", PSX_INTERNAL_RESOLUTION="%dx" % scale if scale > 1 else "native")
    mode = ["--headless"] if renderer == "software" else ["--hidden-window", "--renderer", renderer]
    argv = [folder + "/kestrivel"] + mode + ["--no-launcher", "--data-dir", folder + "/data", "--disc", disc,
                                             "--debug-port", str(port)]
    if renderer != "software":
        argv = [os.path.join(HERE, "..", "tests", "support", "with_x")] + argv
    log = open(os.path.join(folder, "run.log"), "w")
    p = subprocess.Popen(argv, cwd=folder, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline, frame = time.time() + 120, 0
        while time.time() < deadline and p.poll() is None and frame < frames:
            try:
                frame = request(port, {"cmd": "frame", "id": 1}, 2.0).get("frame", 0)
            except OSError:
                pass
            time.sleep(0.3)
        if frame < frames:
            return None
        request(port, {"cmd": "host_pause", "id": 2, "on": 1})
        time.sleep(1.0)
        words = peek_vram(port)
        request(port, {"cmd": "quit", "id": 5})
        p.wait(30)
        return words
    except (OSError, subprocess.TimeoutExpired, ValueError, KeyError):
        return None
    finally:
        stop_group(p)
        log.close()


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    build, exe, picture = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    rows = sys.argv[4:] or ["software:1", "opengl:1", "opengl:2", "vulkan:1", "vulkan:2"]
    w, h, pixels = read_png(picture)
    if (w, h) != (1024, 512):
        raise SystemExit("%s: %dx%d, not 1024x512" % (picture, w, h))
    want = [(r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 for r, g, b in pixels]
    frames = int(os.environ.get("FRAMES", "300"))
    t = tempfile.mkdtemp(prefix="vrampng-")
    try:
        for row in rows:
            renderer, scale = row.split(":")
            words = run(build, os.path.join(t, row.replace(":", "-")), exe, renderer, int(scale), frames)
            if words is None:
                print("%s %sx | failed" % (renderer, scale), flush=True)
                continue
            differ = [i for i in range(len(want)) if words[i] & 0x7FFF != want[i]]
            if not differ:
                print("%s %sx | 0" % (renderer, scale), flush=True)
                continue
            xs, ys = [i % 1024 for i in differ], [i // 1024 for i in differ]
            i = differ[0]
            print("%s %sx | %d | first %d,%d: %04x, %04x | x %d-%d y %d-%d" %
                  (renderer, scale, len(differ), i % 1024, i // 1024, words[i] & 0x7FFF, want[i], min(xs), max(xs),
                   min(ys), max(ys)), flush=True)
        return 0
    finally:
        if os.environ.get("KEEP"):
            print("kept", t)
        else:
            shutil.rmtree(t, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
