# The CRC program as a title through the real program, sourced by the scripts that measure it.
# crc_title_setup DIR BUILD_DIR EXE [shardc options...]: a data folder, a disc that boots EXE (a
# build of bench_crc_loop in BUILD_DIR/bench), a game.toml with the code cache on and shardc as its
# autocompile command when options are given (the interpreter with the cache off when none), and the
# first run that captures and compiles.
# crc_title_run DIR [prefix command...]: one headless run of the title.
# crc_title_cpu DIR: one run more, printing its processor time (user + system, seconds).

crc_title_setup() {
  ct_dir=$1
  ct_build=$(cd "$2" && pwd)
  ct_exe=$3
  shift 3
  mkdir -p "$ct_dir/bios" "$ct_dir/home" "$ct_dir/run" "$ct_dir/store"
  chmod 700 "$ct_dir/run"
  # Without its debug sections: every run hashes its own program file in the background, and the
  # whole file's hash would weigh on the processor time measured.
  strip --strip-debug -o "$ct_dir/kestrivel" "$ct_build/host/kestrivel"
  cp "$ct_build/tools/kestrivel-bios.bin" "$ct_dir/bios/openbios.bin"
  "$ct_build/tools/mkdisc" --text 'SYSTEM.CNF=BOOT = cdrom:\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n' \
    --file "SLUS_000.01=$ct_build/bench/$ct_exe" "$ct_dir/crc.iso" >/dev/null
  ct_cache=false
  [ $# -gt 0 ] && ct_cache=true
  cat >"$ct_dir/game.toml" <<EOT
[game]
name = "Demo"
id = "SLUS-00001"
exe = "GAME.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"

[runtime]
overlay_cache = $ct_cache
overlay_autocompile_cmd = "$ct_build/tools/shardc --game $ct_dir/game.toml $*"

[recompiler]
seeds = "seeds.txt"
EOT
  [ "$ct_cache" = true ] || return 0
  crc_title_run "$ct_dir" >"$ct_dir/first.log" 2>&1
  # A quit waits two minutes at most for its compile, which a loaded machine outlasts, and a run's
  # periodic capture may have compiled a part of the code already: runs follow, each loading what
  # is built and compiling the rest (the units built stay in the cache), until one compiled all it
  # captured at quit or interpreted too little to compile anything, so that a measured run loads
  # every shard at its start. A run that built nothing more fails it loudly: no more would.
  ct_log=$ct_dir/first.log
  ct_n=0
  ct_built=$(find "$ct_dir/data/cache" -name '*.o' -o -name '*.so' 2>/dev/null | wc -l)
  while ! grep -q "compiled at quit" "$ct_log"; do
    if ! grep -q -e "compiling the code captured in this run" -e "overlay compile cancelled at quit" "$ct_log"; then
      # Nothing left to compile at quit: done once shards exist, else none ever will.
      find "$ct_dir/data/cache" -name '*.so' | grep -q . && return 0
      echo "crc_title_setup: $ct_dir: no shard was compiled" >&2
      tail -n 20 "$ct_log" >&2
      return 1
    fi
    ct_n=$((ct_n + 1))
    ct_log=$ct_dir/settle$ct_n.log
    crc_title_run "$ct_dir" >"$ct_log" 2>&1
    ct_now=$(find "$ct_dir/data/cache" -name '*.o' -o -name '*.so' | wc -l)
    if [ "$ct_now" -le "$ct_built" ] && ! grep -q "compiled at quit" "$ct_log"; then
      echo "crc_title_setup: $ct_dir: run $ct_n built nothing more of the title's code at quit" >&2
      tail -n 20 "$ct_log" >&2
      return 1
    fi
    ct_built=$ct_now
  done
}

crc_title_run() {
  ct_run=$1
  shift
  (cd "$ct_run" && env HOME="$ct_run/home" XDG_RUNTIME_DIR="$ct_run/run" SDL_AUDIODRIVER=dummy \
    KESTRIVEL_BIOS_DIR="$ct_run/store" PSX_FORCE_INTERP=1 "$@" "$ct_run/kestrivel" --headless --no-launcher \
    --data-dir "$ct_run/data" --game "$ct_run/game.toml" --disc "$ct_run/crc.iso")
}

# The child's user + system time to the microsecond (time(1) prints hundredths); the program's own
# output is dropped.
crc_title_cpu() {
  crc_title_run "$1" python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f" % (r.ru_utime + r.ru_stime))'
}
