#!/bin/sh
# The input delay a rollback player feels, from outside: two copies of the program over 127.0.0.1, both
# windowed (SDL's dummy video driver, the software presenter, paced at 60 Hz), on a disc booting the
# np_pads pad program (every VBlank it writes both pads' words into a RAM ring, one word per frame),
# over the built-in link simulator. The host's own pad word is set through its debug server and the
# host's RAM ring read until the word is there: the frames between are the delay its player feels.
# The other side's pad keeps changing meanwhile, so corrections run as in play.
# Usage: bench/netplay_input_delay.sh BUILD_DIR [LATENCY_MS JITTER_MS LOSS_PCT] [NET_DELAY]
#   defaults: loopback (0 0 0) and --net-delay 2; PROGRAM=path runs another build of the program;
#   SETTLE_FRAMES=N (90 by default, at most 450) lets the game play N frames before the first press: the
#   automatic delay first decides about 5 s into the match; SIDE=guest presses on the guest instead (its own
#   pad word set, its RAM ring read, the host's pad moving); KEEP_LOGS=DIR copies both programs' output there.
# Prints the delay asked for, the ones the match ran at (rollback's floor, automatic delay) and, over about a dozen presses, the frames
# from the pad word set to the pressing side's own game RAM holding it (median, min, max, and each press in turn).
set -eu
build=$(cd "$1" && pwd)
latency=${2:-0}
jitter=${3:-0}
loss=${4:-0}
delay=${5:-2}
program=${PROGRAM:-"$build/host/kestrivel"}
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
. "$(dirname "$0")/netplay_pair.sh"
np_disc_and_title
pa=$(port)
pb=$(port)
da=$(tcp_port)
db=$(tcp_port)
run() {  # slot bind peer debug_port
  np_folder "$1"
  (cd "$d" && exec env HOME="$d/home" XDG_RUNTIME_DIR="$d/run" SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy \
    KESTRIVEL_BIOS_DIR="$d/store" PSX_FORCE_INTERP=1 PSX_HOST_REFRESH_HZ=60 PSX_NET_MODE=rollback \
    QNET_SIM_LATENCY_MS="$latency" QNET_SIM_JITTER_MS="$jitter" QNET_SIM_LOSS_PCT="$loss" \
    PSX_DEBUG_SERVER=1 PSX_EXIT_AFTER_MS=90000 \
    "$d/kestrivel" --no-launcher --windowed --renderer software --data-dir "$d/data" --game "$t/game.toml" --disc "$t/np.iso" \
    --debug-port "$4" --netplay --net-slot "$1" --net-bind "127.0.0.1:$2" --net-peer "127.0.0.1:$3" --net-session-id 7 \
    --net-delay "$delay") >"$d/out.log" 2>&1
}
run 0 "$pa" "$pb" "$da" &
a=$!
run 1 "$pb" "$pa" "$db" &
b=$!
python3 - "$da" "$db" "$delay" "$t/p0/out.log" "${SETTLE_FRAMES:-90}" "${SIDE:-host}" <<'EOF' || true
import json, random, re, socket, statistics, sys, threading, time
host, guest, asked, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
settle = min(max(int(sys.argv[5]), 1), 450)
# The pressing side's own seat is its half of the ring word: the host's the low, the guest's the high.
shift = 0
if sys.argv[6] == "guest":
    host, guest, shift = guest, host, 16
RING, FRAMES = 0x80180000, 600

def ask(port, req, timeout=3.0):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall((json.dumps(req) + "\n").encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data.decode(errors="replace").splitlines()[0])
    except (OSError, ValueError, IndexError):
        return {}

def ring():
    r = ask(host, {"cmd": "read_ram", "id": 2, "addr": "0x%08X" % RING, "len": FRAMES * 4})
    b = bytes.fromhex(r.get("hex", ""))
    return [int.from_bytes(b[i:i + 4], "little") for i in range(0, len(b) - 3, 4)]

def written(words):
    n = 0
    while n < len(words) and words[n]:
        n += 1
    return n

def set_pad(port, word):
    ask(port, {"cmd": "set_input", "id": 7, "port": 1, "buttons": "0x%04X" % word})

deadline = time.time() + 60
while time.time() < deadline and written(ring()) < settle:
    time.sleep(0.1)
if written(ring()) < settle:
    sys.exit("the host's game never played %d frames (see the programs' output)" % settle)
stop = False
def move_guest():
    r = random.Random(29)
    while not stop:
        set_pad(guest, 0xFFFF & ~(r.getrandbits(16) & 0xF0F8))
        time.sleep(0.05 + r.random() * 0.2)
mover = threading.Thread(target=move_guest)
mover.start()
delays = []
bits = [0x0010, 0x0020, 0x0040, 0x0080, 0x1000, 0x2000, 0x4000, 0x8000]
for i in range(16):
    word = 0xFFFF & ~bits[i % len(bits)]
    before = written(ring())
    set_pad(host, word)
    after = written(ring())
    if after + 30 >= FRAMES:
        break
    found = None
    t0 = time.time()
    while found is None and time.time() - t0 < 5:
        words = ring()
        for k in range(before, written(words)):
            # Only the pressing side's own half: the other half is the other player's pad, whose
            # random words can match a press before it was set.
            if (words[k] >> shift) & 0xFFFF == word:
                found = k
                break
        time.sleep(0.005)
    if found is not None:
        delays.append(found - after)
    set_pad(host, 0xFFFF)
    time.sleep(0.25 + (i % 3) * 0.05)
stop = True
mover.join()
text = open(log, errors="replace").read()
running = [m.group(1) for m in re.finditer(r"(?:rb session delay floor|auto delay|adaptive delay bump) \d+ \S+ (\d+)", text)]
for port in (host, guest):
    ask(port, {"cmd": "quit", "id": 99})
if not delays:
    sys.exit("no press reached the %s's RAM" % sys.argv[6])
print("delay asked %s, run at %s" % (asked, " -> ".join(running) if running else asked))
print("frames from the pad word set to the %s's own RAM: median %g, min %d, max %d (%d presses)"
      % (sys.argv[6], statistics.median(delays), min(delays), max(delays), len(delays)))
print("each press, in turn: %s" % " ".join(str(d) for d in delays))
EOF
wait $a $b || true
if [ -n "${KEEP_LOGS:-}" ]; then
  mkdir -p "$KEEP_LOGS"
  cp "$t/p0/out.log" "$KEEP_LOGS/host.log"
  cp "$t/p1/out.log" "$KEEP_LOGS/guest.log"
fi
