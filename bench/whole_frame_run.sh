#!/bin/sh
# Whole frames, unthrottled: the three scenes of guest/frame_scene.c (a GTE mesh, sprites, sound over
# sprites) as a title through the real program, headless with the software renderer and with a hidden
# OpenGL context, each interpreted and with shards (shardc --tier gcc, set up as crc_title.sh does);
# RENDERERS=window-software or window-opengl runs in a hidden window under Xvfb instead, unthrottled.
# Per row: VBlanks a host second over FRAMES VBlanks after the first 60 (the program's own [BENCH]
# window, which counts the program's frames, one a VBlank), the multiple of the console's 59.94, the
# scene's own frames a host second over the same window (its mailbox's frame count, sampled through
# the debug server: a scene frame that runs past its VBlank shows for two, as the interpreted scenes'
# do, so compare codes by this figure), the VBlank waits passed a frame, the share of guest
# cycles they passed and the guest cycles run a frame, and the split of a PROFILE_S-second perf profile taken
# right after the window (bench/frame_profile_split.py).
# Each row runs under the default timing and again under the reference timing profile
# (PSX_REFERENCE_PROFILE), which draws with the software renderer only. The shards are those the
# setup's runs built: the measured runs compile nothing (PSX_OVERLAY_AUTOCOMPILE_OFF=1).
# SHARDC_FLAGS adds shardc options to the shards' compile: "--timing on --unit-kb 24 --opt-level 1" gives
# the timing shards, which charge every cycle as the interpreter does.
# Usage: bench/whole_frame_run.sh BUILD_DIR [FRAMES]   (FRAMES defaults to 600; PROFILE_S to 3; SCENES,
# RENDERERS, CODES and PROFILES narrow the rows: "mesh sprites sound", "software opengl", "interp
# shards", "default reference"; SCENES=mixed runs the fourth scene, sprites with untextured triangles
# between them, SCENES="room dense" the rooms paced through the kernel's interrupt chain (432 and 6,000
# triangles a frame); a scene may also name another guest program of tests/guest; switches such as
# PSX_IDLE_SKIP=1 pass through to the program)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
frames=${2:-600}
profile_s=${PROFILE_S:-3}
. "$here/crc_title.sh"
t=$(mktemp -d)
pid=""
sampler=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$sampler" ] && kill "$sampler" 2>/dev/null; rm -rf "$t"' EXIT
end=$((60 + frames))

# debug_request PORT JSON: one request to the program's debug server, retried while it starts.
debug_request() {
  python3 - "$1" "$2" <<'EOT'
import socket, sys, time
for _ in range(300):
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), 2) as s:
            s.sendall(sys.argv[2].encode() + b"\n")
            print(s.recv(4096).decode().strip())
            sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
EOT
}

# frame_samples.py PORT FILE BENCH_DIR: lines "VBLANKS SCENE_FRAMES" (the program's frame counter, which counts
# VBlanks, and the scene's own frame count, result[0] of its mailbox) every tenth of a second while
# the debug server answers, until it has not for ten seconds (a minute before its first answer).
cat >"$t/frame_samples.py" <<'EOT'
import sys, time
port, path = int(sys.argv[1]), sys.argv[2]
sys.path.insert(0, sys.argv[3])
from debug_port import request
def ask(req):
    return request(port, req, timeout=2)
misses, answered = 0, False
with open(path, "w") as out:
    while misses < (100 if answered else 600):
        try:
            frame = ask({"cmd": "frame", "id": 1})["frame"]
            word = bytes.fromhex(ask({"cmd": "read_ram", "id": 2, "addr": "0x800F0010", "len": 4})["hex"])
            out.write("%d %d\n" % (frame, int.from_bytes(word, "little")))
            out.flush()
            misses, answered = 0, True
        except (OSError, ValueError, KeyError, IndexError):
            misses += 1
        time.sleep(0.1)
EOT

# scene_run DIR RENDERER PROFILE: prints "fps x_realtime scene_fps | waits | split". A window-*
# renderer is a hidden window under Xvfb, unthrottled by the debug server's turbo (fast forward at
# max: one frame in four shown).
scene_run() {
  sr_dir=$1
  sr_window=""
  sr_profile=0
  [ "$3" = reference ] && sr_profile=octoshock-2.2.2
  # Every row's debug server on a free port: the scene's frames are read from its mailbox.
  sr_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  case $2 in
  opengl) set -- --headless-opengl --debug-port "$sr_port" ;;
  window-*)
    sr_window=$sr_port
    set -- "$here/../tests/support/with_x" "$sr_dir/kestrivel" --hidden-window --renderer "${2#window-}" \
      --debug-port "$sr_window" ;;
  *) set -- --headless --debug-port "$sr_port" ;;
  esac
  [ -n "$sr_window" ] || set -- "$sr_dir/kestrivel" "$@"
  # A measured row runs the shards the setup built: no compile shares the processor with its window,
  # and every row of a title (and every round of it) runs the same native code.
  (cd "$sr_dir" && exec env HOME="$sr_dir/home" XDG_RUNTIME_DIR="$sr_dir/run" SDL_AUDIODRIVER=dummy \
    KESTRIVEL_BIOS_DIR="$sr_dir/store" PSX_FORCE_INTERP=1 PSX_OVERLAY_AUTOCOMPILE_OFF=1 \
    PSX_REFERENCE_PROFILE="$sr_profile" PSX_RUNTIME_PERF_DIAG=1 PSX_BENCH_WINDOW="60:$end" \
    PSX_EXIT_AFTER_MS=600000 PSX_DEBUG_SERVER=1 PSX_HOST_REFRESH_HZ=60 "$@" --no-launcher \
    --data-dir "$sr_dir/data" --game "$sr_dir/game.toml" --disc "$sr_dir/crc.iso") >"$sr_dir/bench.log" 2>&1 &
  pid=$!
  python3 "$t/frame_samples.py" "$sr_port" "$sr_dir/frames.txt" "$here" &
  sampler=$!
  if [ -n "$sr_window" ]; then
    debug_request "$sr_window" '{"cmd":"turbo","id":1,"enabled":1}' >/dev/null || true
    # The program itself, under xvfb-run: the one started from this run's folder.
    pid=$(pgrep -f "^$sr_dir/kestrivel" | head -1)
  fi
  while ! grep -q '^\[BENCH\]' "$sr_dir/bench.log" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run ended before its window:" >&2
      tail -5 "$sr_dir/bench.log" >&2
      pid=""
      return 1
    fi
    sleep 0.2
  done
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  sampler=""
  perf record -q -e cpu-clock -F 1000 -o "$sr_dir/perf.data" -p "$pid" -- sleep "$profile_s" >/dev/null 2>&1 || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  line=$(grep -m1 '^\[BENCH\]' "$sr_dir/bench.log")
  # The scene's frames a VBlank between the samples nearest the window's ends, inside it.
  ratio=$(awk -v lo=60 -v hi="$end" '$1 >= lo && $1 <= hi { if (f0 == "") { f0 = $1; r0 = $2 } f1 = $1; r1 = $2 }
    END { if (f1 > f0) printf "%.4f", (r1 - r0) / (f1 - f0); else print "-" }' "$sr_dir/frames.txt" 2>/dev/null || echo -)
  fps=$(echo "$line" | sed 's/.* frames=\([0-9]*\) wall_ms=\([0-9.]*\).*/\1 \2/' |
    awk -v ratio="$ratio" '{ vps = $1 * 1000 / $2; printf "%.1f %.2f ", vps, vps / 59.94;
      if (ratio == "-") printf "-"; else printf "%.1f", vps * ratio }')
  # Waits passed a frame, the share of guest cycles they passed, and the guest cycles run a frame.
  waits=$(echo "$line" | sed 's/.* frames=\([0-9]*\) .* guest_cycles=+\([0-9]*\) waits_passed=+\([0-9]*\) wait_cycles_passed=+\([0-9]*\).*/\1 \2 \3 \4/' |
    awk '{ if ($2 > 0) printf "%.1f %.1f%% %.0f", $3 / $1, 100 * $4 / $2, ($2 - $4) / $1 }')
  split=$(python3 "$here/frame_profile_split.py" "$sr_dir/perf.data" "$sr_dir/kestrivel" "$build/host/kestrivel" 2>/dev/null || echo "no profile")
  echo "$fps | $waits | $split"
}

echo "scene renderer code profile | VBlanks/s x_realtime scene_frames/s | waits_passed/frame cycles_passed cycles_run/frame | profile split"
for scene in ${SCENES:-mesh sprites sound}; do
  exe=bench_scene_$scene.exe
  # Any other of our guest programs by its name (np_pads: the pad-reading netplay fixture).
  [ -f "$build/bench/$exe" ] || exe=../tests/guest/$scene.exe
  for code in ${CODES:-interp shards}; do
    d="$t/$scene-$code"
    if [ "$code" = shards ]; then
      # The title's first runs capture, and compile as the scene ends.
      # shellcheck disable=SC2086
      if ! crc_title_setup "$d" "$build" "$exe" --tier gcc ${SHARDC_FLAGS:-} >/dev/null 2>&1 ||
        ! find "$d/data/cache" -name '*.so' 2>/dev/null | grep -q .; then
        echo "$scene - shards - | no shards built"
        continue
      fi
    else
      crc_title_setup "$d" "$build" "$exe"
    fi
    for renderer in ${RENDERERS:-software opengl}; do
      for profile in ${PROFILES:-default reference}; do
        case $profile:$renderer in
        reference:software | reference:window-software | default:*) ;;
        *) continue ;;
        esac
        echo "$scene $renderer $code $profile | $(scene_run "$d" "$renderer" "$profile" || echo failed)"
      done
    done
  done
done
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
