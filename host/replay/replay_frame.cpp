// The replay frame driver: once per host frame it hands player 1's live input to the replay session
// and takes back the input to apply. It also starts replays from the command line and environment,
// generates reproducible input for scripted recordings, forces fast-forward for fast playback,
// logs per-frame timings and ends scripted runs with their exit code.
#include "host/replay/replay_frame.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/crash_trace.h"
#include "host/input/pad_capture.h"
#include "host/osd/host_osd.h"
#include "host/replay/replay_host.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "psx/cycle_clock.h"
#include "psx/replay.h"
#include "psx/replay_host.h"
#include "psx/savestate.h"
#include "psx/video_timing.h"

// Each replay_frame_boundary call numbers the frame, starts any replay or recording due on it,
// passes player 1's input through the session and then acts on the state the session ends up in.
// Options are read from the command line and environment on the first call after a reset and stay
// in g_replay_frame_host until the next one. The timing log and the test generator keep separate
// state that a reset leaves alone. Recording from power-on depends on frame number 0, so a new
// session has to go through replay_frame_session_reset.
ReplayFrameHost g_replay_frame_host;

// Assigning a fresh object restores the declared defaults, so initialised is 0 and the next
// boundary reads the options again. A saved turbo latch is lost here; replay_frame_session_reset
// writes it back beforehand.
void ReplayFrameHost::reset() { *this = ReplayFrameHost(); }

namespace {

// ---- frame times ----
struct FrameTimes {
    bool read = false;
    std::string path;
    // Both vectors hold packed values: microseconds above an 8-bit session state, and guest cycles
    // above a PAL bit. A 16683 us frame in state 3 is stored as 16683 * 256 + 3 = 4270851.
    std::vector<uint64_t> times, cycles;
    std::chrono::steady_clock::time_point last;
    uint64_t last_cycle = 0;
};
FrameTimes s_times;

void frame_times_tick() {
    const auto now = std::chrono::steady_clock::now();
    // The first call just sets the starting point, so row 0 of the log is the interval between the
    // first and second calls.
    if (!s_times.read) {
        s_times.read = true;
        const char* v = std::getenv("PSX_REPLAY_FRAME_TIMES");
        if (v && *v) {
            s_times.path = v;
            s_times.times.reserve(65536);
            s_times.cycles.reserve(65536);
            // Registered after s_times was constructed, so at exit the handler runs before the
            // vectors are destroyed.
            std::atexit(replay_frame_times_write);
        }
    } else if (!s_times.path.empty()) {
        const uint64_t us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - s_times.last).count());
        s_times.times.push_back(us << 8 | uint64_t(replay_session_state() & 0xFF));
        s_times.cycles.push_back((psx_cycle_count - s_times.last_cycle) << 1 | (psx_video_timing_is_pal() ? 1u : 0u));
    }
    s_times.last = now;
    s_times.last_cycle = psx_cycle_count;
}

// ---- test input ----
struct TestInput {
    bool read = false;
    uint32_t seed = 0;
    uint32_t counter = 0;
    uint16_t word = 0xFFFF;
};
TestInput s_test;

uint32_t test_seed() {
    if (!s_test.read) {
        s_test.read = true;
        const char* v = std::getenv("PSX_REPLAY_TEST_INPUT_SEED");
        s_test.seed = v && *v ? uint32_t(std::strtoul(v, nullptr, 10)) : 0;
    }
    return s_test.seed;
}

// Draws a new word on calls 0, 8, 16 and so on, and repeats it in between. Bits are active low:
// when bit 20 of the seed is set, one of bits 4-7 and one of bits 12-15 are cleared. With 2 in
// seed bits 28-29 and 1 in bits 24-25, bits 6 and 13 go low and the word is 0xDFBF.
uint16_t replay_live_p1() {
    if (s_test.counter++ % 8 == 0) {
        s_test.seed = s_test.seed * 1664525u + 1013904223u;
        uint16_t w = 0xFFFF;
        if (s_test.seed & (1u << 20)) {
            w &= uint16_t(~(1u << (4 + ((s_test.seed >> 28) & 3))));
            w &= uint16_t(~(1u << (12 + ((s_test.seed >> 24) & 3))));
        }
        s_test.word = w;
    }
    return s_test.word;
}

bool env_is_1(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// A frame number from the environment; false (with a message, `out` untouched) when it is not a
// whole number of frames, so a typo never turns into "record from frame 0".
bool env_frame_count(const char* name, int64_t* out) {
    const char* v = env_text(name);
    // An unset or empty variable is no error: the caller's default stays in place.
    if (!v) return true;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would
    // reject a good number.
    errno = 0;
    const long long n = std::strtoll(v, &end, 10);
    if (errno != 0 || end == v || *end != '\0' || n < 0) {
        platform::log_error("replay: %s=%s is not a frame count", name, v);
        return false;
    }
    *out = n;
    return true;
}

// std::exit runs the atexit handlers, so the frame-time log is still written on a scripted exit.
[[noreturn]] void exit_with(const char* origin, int code) {
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin(origin);
    std::exit(code);
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void first_frame(ReplayFrameHost& h) {
    h.initialised = 1;
    // The command line wins over the environment. The pointer refers into g_replay_cli_path, so
    // that string must stay unchanged until the replay is started.
    h.pending_play = !g_replay_cli_path.empty() ? g_replay_cli_path.c_str() : env_text("PSX_REPLAY_FILE");
    h.record_path = env_text("PSX_REPLAY_RECORD_FILE");
    const bool at_ok = env_frame_count("PSX_REPLAY_RECORD_AT", &h.record_at);
    // The call stands before `&& at_ok` so that a bad second variable is reported even when the
    // first was bad too.
    const bool window_ok = env_frame_count("PSX_REPLAY_RECORD_FRAMES", &h.record_frames) && at_ok;
    h.exit_at_end = env_is_1("PSX_REPLAY_EXIT_AT_END") ? 1 : 0;
    if (!g_replay_cli_verdict.empty())
        replay_session_set_verdict_path(g_replay_cli_verdict.c_str());
    else if (const char* v = env_text("PSX_REPLAY_VERDICT"))
        replay_session_set_verdict_path(v);
    h.fast = g_replay_cli_fast || env_is_1("PSX_REPLAY_FAST") ? 1 : 0;
    bool boot = env_is_1("PSX_REPLAY_RECORD_BOOT");
    if (!window_ok && (h.record_path || boot)) {
        platform::log_error("replay: not recording: the recording window is not a frame count");
        h.record_path = nullptr;
        boot = false;
    }
    h.boot_recording = !h.pending_play && (g_launcher_record_replay || boot);
    // A recording requested through the launcher does not count as scripted, so it takes the
    // player's input, not the test generator's.
    g_replay_scripted_record = h.record_path != nullptr || boot;
}

void start_boot_recording(ReplayFrameHost& h) {
    const char* root = savestate_root_dir();
    if (!root || !*root) root = savestate_dir();
    if (!root || !*root) root = ".";
    const std::string folder = std::string(root) + "/replays";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const char* hint = !s_picker_game_name.empty() ? s_picker_game_name.c_str() : nullptr;
    char serial[128];
    if (!hint) {
        std::snprintf(serial, sizeof serial, "%s", g_replay_host.disc_serial());
        hint = serial;
    }
    char path[1024];
    if (!replay_session_boot_path(folder.c_str(), hint, int64_t(std::time(nullptr)), path, sizeof path)) {
        const char* message = "Replay not recorded: no free file name in the replays folder";
        platform::log_raw_stdout("replay_osd: %s\n", message);
        host_osd_push(message, 2600);
        // Without exit_at_end the game simply goes on unrecorded. Exit code 5 stands for a missing
        // recording, 4 for a replay that could not be started.
        if (h.exit_at_end) exit_with("replay_not_recorded", 5);
        return;
    }
    if (replay_session_record_power_on(path))
        h.boot_path = path;
    else if (h.exit_at_end)
        exit_with("replay_not_recorded", 5);
}

// Player 1's live input: the test generator in scripted recordings, else the override word or
// the live pad of port 1.
void live_input(const int* p1, int state, uint16_t* buttons, uint8_t sticks[4]) {
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 128;
    // The generator advances only while a recording is in state 1 or 2, so the calls made before
    // it starts do not shift the sequence.
    if (test_seed() != 0 && g_replay_scripted_record && (state == 1 || state == 2)) {
        *buttons = replay_live_p1();
        return;
    }
    if (*p1 < 0) {
        PsxNetPad pad{};
        if (pad_ext_resolve(nullptr, 0, &pad)) {
            *buttons = pad.buttons;
            sticks[0] = pad.sticks[0], sticks[1] = pad.sticks[1], sticks[2] = pad.sticks[2], sticks[3] = pad.sticks[3];
        } else {
            *buttons = 0xFFFF;
        }
        return;
    }
    *buttons = uint16_t(*p1 & 0xFFFF);
}

}  // namespace

void replay_frame_times_write() {
    if (s_times.path.empty()) return;
    std::string text = "vblank,us,state,cycles,pal\n";
    // The widest row has 20 + 20 + 3 + 20 + 1 digits, four commas and a newline, 69 characters in
    // all.
    char line[96];
    for (size_t i = 0; i < s_times.times.size(); ++i) {
        std::snprintf(line, sizeof line, "%zu,%llu,%u,%llu,%u\n", i,
                      static_cast<unsigned long long>(s_times.times[i] >> 8), unsigned(s_times.times[i] & 0xFF),
                      static_cast<unsigned long long>(s_times.cycles[i] >> 1), unsigned(s_times.cycles[i] & 1));
        text += line;
    }
    std::string error;
    if (!platform::atomic_write_file(s_times.path, text, error))
        platform::log_error("frame times not written to %s: %s", s_times.path.c_str(), error.c_str());
}

void replay_frame_boundary(int* p1) {
    ReplayFrameHost& h = g_replay_frame_host;
    // Runs before anything below can change the session, so the logged state is the one the
    // finished interval ended with.
    frame_times_tick();
    host_osd_set_rec(replay_session_rec_visible(SDL_GetTicks()));
    if (!h.initialised) first_frame(h);
    // Assigned before the increment: the first frame after a reset is 0, which the power-on checks
    // rely on.
    s_replay_vblank = int64_t(h.frame_counter);
    h.frame_counter++;

    if (h.pending_play) {
        const char* path = h.pending_play;
        // Cleared before the attempt, so a file that fails to play is not tried again on the next
        // frame.
        h.pending_play = nullptr;
        if (!replay_session_play_file(path) && h.exit_at_end) exit_with("replay_not_played", 4);
    }
    if (h.record_path && h.record_at >= 0 && s_replay_vblank == h.record_at) {
        if (!replay_session_record_to(h.record_path) && h.exit_at_end) exit_with("replay_not_recorded", 5);
    }
    if (h.boot_recording && s_replay_vblank == 0) start_boot_recording(h);
    if (replay_session_state() == 0) replay_overlay_unpin_if_idle();

    int state = replay_session_state();
    // The previous state counts too, so the session gets one more boundary after it has gone idle.
    if (state != 0 || h.previous_state != 0) {
        uint16_t buttons = 0xFFFF;
        uint8_t sticks[4];
        live_input(p1, state, &buttons, sticks);
        uint16_t out_buttons = 0xFFFF;
        uint8_t out_sticks[4] = {128, 128, 128, 128};
        if (replay_session_boundary(buttons, sticks, &out_buttons, out_sticks)) {
            g_replay_p1_buttons = out_buttons;
            std::memcpy(g_replay_p1_sticks, out_sticks, 4);
            *p1 = out_buttons;
        }
        // Only frames in state 2 count towards the limit, and a limit of 0 records without end.
        // With 600, the 600th such frame toggles recording off.
        if ((h.record_path || !h.boot_path.empty()) && replay_session_state() == 2 && h.record_frames > 0) {
            if (++h.recorded_frames >= h.record_frames) replay_session_toggle_record();
        }
    }

    // Read again because the boundary or the toggle above may have ended the session.
    state = replay_session_state();
    if (state == 0) replay_overlay_unpin_if_idle();
    if (h.fast) {
        if (state == 3 || state == 4) {
            // -1 means nothing is saved. Without this test the second fast frame would save the
            // forced 1 and the user's own setting would be lost.
            if (h.saved_turbo_latch < 0) h.saved_turbo_latch = g_manual_turbo_latched;
            g_manual_turbo_latched = 1;
        } else if (h.saved_turbo_latch >= 0) {
            g_manual_turbo_latched = h.saved_turbo_latch;
            h.saved_turbo_latch = -1;
        }
    }
    if (h.exit_at_end && state == 0 && h.previous_state != 0) {
        // The state before the end tells what ended: 1 or 2 was a recording, judged by whether its
        // file exists; otherwise the playback result decides, with 1 giving exit code 0, 2 giving
        // 3 and the rest 4.
        if (h.previous_state == 1 || h.previous_state == 2) {
            const bool made = file_exists(h.record_path ? h.record_path : h.boot_path);
            exit_with("replay_end", made ? 0 : 5);
        }
        const int result = replay_session_last_result();
        exit_with("replay_end", result == 1 ? 0 : result == 2 ? 3 : 4);
    }
    h.previous_state = uint32_t(state);
}

bool replay_frame_power_on_requested() {
    // Reads the sources directly, since the session start asks before first_frame has filled the
    // driver's fields.
    const bool play = !g_replay_cli_path.empty() || env_text("PSX_REPLAY_FILE");
    return play || g_launcher_record_replay || env_is_1("PSX_REPLAY_RECORD_BOOT");
}

void replay_frame_session_reset() {
    // Has to precede the reset, which sets the saved latch to -1.
    if (g_replay_frame_host.saved_turbo_latch >= 0) g_manual_turbo_latched = g_replay_frame_host.saved_turbo_latch;
    g_replay_frame_host.reset();
    s_replay_vblank = -1;
}
