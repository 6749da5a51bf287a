#!/bin/sh
# Rollback corrections between two copies of the program over 127.0.0.1: both windowed (SDL's dummy
# video driver, the software presenter, paced at 60 Hz), on a disc booting the np_pads pad program
# (it polls both pads every VBlank, as a game's frame loop does), both pads scripted so that the
# predictions of the other side are corrected again and again, over the built-in link simulator.
# Usage: bench/netplay_resim_run.sh BUILD_DIR [SECONDS] [LATENCY_MS JITTER_MS LOSS_PCT]
#   defaults: 60 s at 60 +/- 30 ms and 5 % loss; PROGRAM=path runs another build of the program;
#   AUTO_DELAY=1 lets the automatic delay run, NET_DELAY=N starts at N (2 by default).
# Prints the ticks played (the highest tick either side's lines name, and the last digest line of
# either side, every 32 ticks, which older runs read) against real time and,
# over both sides' episodes (PSX_NETPLAY_TIMING lines): the number of corrections, the replayed
# ticks per correction (median), the cost of a replayed tick (median and mean in ms, and how many fit
# into one 16.7 ms frame), the time a correction holds live play (median and 90th percentile) and the
# longest gap between the window's pictures in each second a correction falls in (PSX_FPS_TELEMETRY),
# the freezes at the end of prediction on each side and the live ticks whose pads were read during
# them, the realigns each side applied: how far each went back (the highest tick named in the 80 lines
# before it was queued, less the tick it loads), those past 20 ticks listed; and the share of the wall
# time each program's emulation thread ran and was runnable but waiting for a processor, and its turns
# on a processor (how many, how long, how long it waited before each).
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-60}
latency=${3:-60}
jitter=${4:-30}
loss=${5:-5}
program=${PROGRAM:-"$build/host/kestrivel"}
t=$(mktemp -d)
[ -n "${KEEP_LOGS:-}" ] && trap 'cp "$t/p0/out.log" "$KEEP_LOGS.0"; cp "$t/p1/out.log" "$KEEP_LOGS.1"; rm -rf "$t"' EXIT || trap 'rm -rf "$t"' EXIT
. "$(dirname "$0")/netplay_pair.sh"
np_disc_and_title
pa=$(port)
pb=$(port)
run() {  # slot bind peer seed
  np_folder "$1"
  (cd "$d" && exec env HOME="$d/home" XDG_RUNTIME_DIR="$d/run" SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy \
    KESTRIVEL_BIOS_DIR="$d/store" PSX_FORCE_INTERP=1 PSX_HOST_REFRESH_HZ=60 PSX_NET_MODE=rollback \
    QNET_SIM_LATENCY_MS="$latency" QNET_SIM_JITTER_MS="$jitter" QNET_SIM_LOSS_PCT="$loss" \
    ZIZ_RB_AUTO_DELAY=${AUTO_DELAY:-0} PSX_NET_TEST_INPUT_SEED="$4" PSX_NETPLAY_TIMING=1 PSX_FPS_TELEMETRY=1 PSX_EXIT_AFTER_MS=$((seconds * 1000)) \
    "$d/kestrivel" --no-launcher --windowed --renderer software --data-dir "$d/data" --game "$t/game.toml" --disc "$t/np.iso" \
    --netplay --net-slot "$1" --net-bind "127.0.0.1:$2" --net-peer "127.0.0.1:$3" --net-session-id 7 \
    --net-delay "${NET_DELAY:-2}") >"$d/out.log" 2>&1
}
# A program's emulation thread (its first: it also presents) read while it runs: the time it ran and
# the time it was runnable but waiting for a processor (/proc/PID/schedstat), the first and last reading.
sample() {  # background-pid file
  k=""
  while [ -z "$k" ] && kill -0 "$1" 2>/dev/null; do k=$(pgrep -x -P "$1" kestrivel || true); sleep 0.2; done
  [ -n "$k" ] || return 0
  while s=$(cat "/proc/$k/schedstat" 2>/dev/null); do
    line="$(date +%s%N) $s"
    [ -f "$2" ] || echo "$line" >"$2"
    echo "$line" >"$2.last"
    sleep 0.5
  done
}
run 0 "$pa" "$pb" 11 &
a=$!
run 1 "$pb" "$pa" 29 &
b=$!
sample $a "$t/sched0" &
sample $b "$t/sched1" &
wait $a $b || true
wait
python3 - "$t/p0/out.log" "$t/p1/out.log" "$seconds" "$t/sched0" "$t/sched1" <<'EOF'
import re, statistics, sys
holds, frames, costs, cpus, ticks, digest = [], [], [], [], 0, 0
gaps, quiet_gaps = [], []
realigns, deep = 0, []
freezes, freeze_reads = [], 0
for path in sys.argv[1:3]:
    corrected = False
    freezes.append(0)
    recent, queued, side_deep = [], {}, []
    for line in open(path, errors="replace"):
        m = re.search(r"rb realign queued tick=(\d+) ", line)
        if m:
            back = [int(v) for l in recent for v in re.findall(r"\bsim=(\d+)", l)]
            queued[int(m.group(1))] = max(back + [0]) - int(m.group(1))
        m = re.search(r"rb realign applied tick=(\d+)", line)
        if m:
            realigns += 1
            if queued.get(int(m.group(1)), 0) > 20:
                side_deep.append(queued[int(m.group(1))])
        if "pcap FREEZE enter" in line:
            freezes[-1] += 1
        m = re.search(r"rb timing freeze end sim=\d+ live_reads=(\d+)", line)
        if m:
            freeze_reads += int(m.group(1))
        recent = (recent + [line])[-80:]
        # Each second's telemetry line closes the second: its longest picture gap is one of a correction
        # when an episode began or ended in it.
        if "rb replay " in line or "rb timing episode" in line:
            corrected = True
        m = re.search(r"\[FPS\] .*present_gap_p95=\d+ ms max=(\d+) ms", line)
        if m:
            (gaps if corrected else quiet_gaps).append(int(m.group(1)))
            corrected = False
        m = re.search(r"rb timing episode hold_ms=([\d.]+) replayed=(\d+) replay_ms_per_frame=([\d.]+) "
                      r"cpu_ms_per_frame=([\d.]+)", line)
        if m:
            holds.append(float(m.group(1)))
            frames.append(int(m.group(2)))
            costs += [float(m.group(3))] * int(m.group(2))
            cpus += [float(m.group(4))] * int(m.group(2))
        # A tick the live loop admits, plays, replays or realigns to is named "sim=": the highest one is
        # the tick reached, where the digest line every 32 ticks rounds down by up to 31.
        ticks = max([ticks] + [int(v) for v in re.findall(r"\bsim=(\d+)", line)])
        m = re.search(r"rb live dig local sim=(\d+)", line)
        if m:
            digest = max(digest, int(m.group(1)))
    deep.append(", ".join(str(d) for d in side_deep) or "none")
if not holds:
    sys.exit("no corrections were timed (see the programs' output)")
q = lambda v, p: sorted(v)[min(len(v) - 1, int(len(v) * p))]
print("corrections %d (both sides, %d ticks played, %.1f %% of the %d in real time; digest line %d)"
      % (len(holds), ticks, ticks * 100.0 / (60 * int(sys.argv[3])), 60 * int(sys.argv[3]), digest))
print("replayed ticks per correction: median %d, max %d" % (statistics.median(frames), max(frames)))
if costs:
    med, mean = statistics.median(costs), statistics.mean(costs)
    print("replayed tick, wall: median %.2f ms, mean %.2f ms -> %.1f replayed ticks in one 16.7 ms frame" % (med, mean, 16.7 / med))
    cmed = statistics.median(cpus)
    print("replayed tick, emulation thread's processor time: median %.2f ms -> %.1f in 16.7 ms" % (cmed, 16.7 / cmed))
print("hold per correction: median %.0f ms, p90 %.0f ms, max %.0f ms" % (statistics.median(holds), q(holds, 0.9), max(holds)))
print("freezes at the end of prediction %d / %d (side 0 / side 1); live ticks read while frozen %d"
      % (freezes[0], freezes[1], freeze_reads))
print("realigns applied %d (both sides); deeper than 20 ticks: %s (side 0; side 1)" % (realigns, "; ".join(deep)))
shares = []
for path in sys.argv[4:6]:
    try:
        first, last = [[int(v) for v in open(p).read().split()[:4]] for p in (path, path + ".last")]
    except (OSError, ValueError):
        continue
    wall, ran, waited, turns = (last[i] - first[i] for i in range(4))
    if wall > 0 and turns > 0:
        shares.append("%.0f %% / %.0f %%, %.0f turns a second of %.2f ms, %.2f ms waited before each"
                      % (ran * 100.0 / wall, waited * 100.0 / wall, turns * 1e9 / wall, ran / turns / 1e6,
                         waited / turns / 1e6))
if shares:
    print("emulation thread, of the run's wall time: ran / runnable but waiting for a processor: %s (side 0; side 1)"
          % "; ".join(shares))
if gaps:
    print("longest picture gap in a second with a correction: median %d ms, p90 %d ms, max %d ms (%d seconds; other seconds: median %d ms)"
          % (statistics.median(gaps), q(gaps, 0.9), max(gaps), len(gaps), statistics.median(quiet_gaps) if quiet_gaps else 0))
EOF
