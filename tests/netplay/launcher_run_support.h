// Two real launchers under Xvfb, one per program folder, driven by LNG_SCRIPT: the program folders,
// the shell text that starts them, and reading what they left behind (logs, item traces, pictures).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "program_folder.h"

namespace launcher_run {

struct Launcher {
    testsupport::ProgramFolder folder{KESTRIVEL_PROGRAM};
    std::filesystem::path disc = folder.boot_disc("np.cue", "np_pads");
    std::filesystem::path game = folder.game_config("game.toml", "SLUS-00001", "players = 2\n");
    std::filesystem::path data = folder.dir / "data";

    // The shell lines that start the program in the background with the script; $pid_NAME is the
    // program's own process, so a signal sent to it reaches the program.
    // secret: the saved sign-in ("id secret") beside the program, none when empty; args go after the
    // program's own.
    std::string start(const std::string& name, const std::string& script, const std::vector<std::string>& env,
                      const std::string& secret = "", const std::vector<std::string>& args = {}) const;
    std::string out() const;
    std::string err() const;
    // The launcher's item trace of its last drawn frame.
    std::string trace() const;
    // Shell lines that append the traced items whose names contain `marker` to samples.txt (the trace
    // holds only the last frame, and a page may be gone by the end), and what they gathered.
    std::string sample(const std::string& marker) const;
    std::string samples() const;
    // A shell condition that holds once the program's output has at least `count` lines with `marker`.
    std::string logged(const std::string& marker, int count) const;
    // KEEP_SHOT=prefix keeps the picture as prefix.file for a look.
    void keep(const char* file) const;
};

// The host port, and the address when ip is not empty, that the launcher's network settings offer
// when the Host Lobby modal opens, as a player who chose them once has them (in the data folder,
// where the launcher saves them: an earlier run's file there would win over one elsewhere).
void offer_port(const Launcher& l, int port, const std::string& ip);

// Runs the shell text on its own Xvfb screen, for at most timeout_ms grown by the test time scale.
void run_x(const std::filesystem::path& dir, const std::string& body, int timeout_ms);
// The lines of an output that contain the marker, in order.
std::vector<std::string> lines_with(const std::string& output, const std::string& marker);
std::string backspaces(int n);
// A launcher run against the test lobby server at url on loopback only: the offered address, the
// host-ICE agents (no STUN) and a public-address lookup that fails; then the extra settings.
std::vector<std::string> online_loopback_env(const std::string& url, const std::vector<std::string>& extra = {});
// A UDP port nobody holds right now.
int free_udp_port();
// A LAN room of its own for a host and a guest: a UDP port nobody holds is offered to the host as
// its room's port, and both launchers' network settings make their scans ask that port alone, so
// the rooms of other programs on the machine stay out of their lists. 0 when no port is free.
int private_lan_room(const Launcher& host, const Launcher& guest);
// The enabled flag of a traced item on the last frame (-1 when absent).
int trace_enabled(const std::string& trace, const std::string& name);
// Whether any sampled frame drew the traced item enabled (or, with enabled false, disabled).
bool ever_traced(const std::string& samples, const std::string& name, bool enabled);
// The traced rectangle of an item as x, y, w, h (all -1 when absent).
std::vector<int> trace_rect(const std::string& trace, const std::string& name);

}  // namespace launcher_run
