# Sourced by the two-program netplay benches: the np_pads disc (NP_EXE=path boots another guest
# program) and its title in "$t", free loopback ports, and one program's folder (its own HOME,
# runtime folder, BIOS store and copy of the program).
np_disc_and_title() {
  "$build/tools/mkdisc" --text 'SYSTEM.CNF=BOOT = cdrom:\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n' \
    --file "SLUS_000.01=${NP_EXE:-$build/tests/guest/np_pads.exe}" "$t/np.iso" >/dev/null
  # A title of its own, as the end-to-end tests give it: save states (and so snapshots) need one.
  printf '[game]\nname = "Demo"\nid = "SLUS-00001"\nexe = "GAME.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\ntext_size = "1000"\nstack_base = "801FFFF0"\n[recompiler]\nseeds = "seeds.txt"\n' >"$t/game.toml"
}
port() { python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
tcp_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# np_folder SLOT: makes "$t/pSLOT" and sets d to it.
np_folder() {
  d="$t/p$1"
  mkdir -p "$d/bios" "$d/home" "$d/run" "$d/store"
  chmod 700 "$d/run"
  cp "$program" "$d/kestrivel"
  cp "$build/tools/kestrivel-bios.bin" "$d/bios/openbios.bin"
}
