// One SIGTERM ends the real program within a second, exit status 0, through its orderly shutdown,
// whatever holds the game at that moment: nothing (the game plays), a host pause, the game menu
// (F1), the save-state menu (F7), the rewind view (F8), the netplay admit wait (a silent peer, a
// relay that cannot be reached) and a message box ("Disc Image Not Found"). Each case fails when
// the loop it opens does not poll the stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;
using debugclient::request_first;
using testsupport::on_path;

namespace {

using Clock = std::chrono::steady_clock;

// The largest guest cycle scale: a busy guest's frame holds 64 times the work.
constexpr const char* kSlowScale = "64";

// The running copy of the program at `exe`: the one whose parent is not a copy itself (a message
// box is drawn by a fork of the program).
int program_pid(const fs::path& exe) {
    std::set<int> copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            fs::read_symlink(entry.path() / "exe", ec) == exe)
            copies.insert(std::stoi(name));
    }
    for (const int pid : copies) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        int parent = 0;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0) parent = std::atoi(line.c_str() + 5);
        if (!copies.count(parent)) return pid;
    }
    return 0;
}

// Whether the process has ended (gone, or a zombie waiting for its parent).
bool ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

// Sends SIGTERM and measures how long the process takes to end (capped a little above 5 s, both
// times the time scale).
long term_and_time_ms(int pid) {
    const auto sent = Clock::now();
    kill(pid, SIGTERM);
    while (!ended(pid) && Clock::now() - sent < testsupport::scaled(std::chrono::milliseconds(5200)))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
}

// What every case expects of an orderly end by SIGTERM.
void expect_orderly_end(const platform::ProcessResult& r, long ms, const fs::path& report) {
    EXPECT_LE(ms, testsupport::scaled_ms(1000) + testsupport::exit_leak_check_ms()) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("kestrivel: SIGTERM received, exiting\n"), std::string::npos) << r.output;
    const std::string text = testsupport::read_text(report);
    EXPECT_NE(text.find("  \"reason\": \"atexit\",\n  \"exit_origin\": \"signal_sigterm\",\n"), std::string::npos)
        << text.substr(0, 200);
}

// The card card_loop rewrites is whole: a formatted card's size and header, and each of its
// sectors 0x40..0x7F filled with one byte (a torn write would leave two).
bool whole_card(const std::string& card) {
    if (card.size() != 131072 || card.compare(0, 2, "MC") != 0) return false;
    for (size_t sector = 0x40; sector < 0x80; ++sector) {
        const std::string got = card.substr(sector * 128, 128);
        if (got.find_first_not_of(got[0]) != std::string::npos) return false;
    }
    return true;
}

struct HoldCase {
    const char* name;
    const char* keys;         // xdotool's arguments that open the loop
    const char* status_cmd;   // the debug request whose reply says the loop is open
    const char* open_marker;  // what that reply holds then
};

// The card_loop guest in a 640x480 software window under Xvfb, rewriting its card; the case's keys
// open a loop that holds it, then one SIGTERM.
TEST(StopSignalRun, OneSignalEndsTheRunFromEveryMenuThatHoldsTheGame) {
    if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not available";
    const HoldCase cases[] = {
        {"game menu", "F1", R"({"cmd":"runtime_menu","id":1,"op":"status"})", "\"open\":true"},
        {"save-state menu", "F7", R"({"cmd":"overlay_status","id":1})", "\"save_menu_open\":true"},
        {"rewind view", "F8", R"({"cmd":"rewind_status","id":1})", "\"open\":true"},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("loop.cue", "card_loop"), game = p.game_config("game.toml", "SLUS-00001");
        const fs::path data = p.dir / "data";
        fs::create_directories(data);
        testsupport::write_text(data / "settings.toml", "[video]\nrewind = true\n");
        const fs::path d = p.dir.path();
        testsupport::write_text(d / "run.sh",
                                "\"$@\" &\ngame=$!\n"
                                "w=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
                                "while [ ! -e \"" +
                                    d.string() +
                                    "/open.now\" ]; do sleep 0.05; done\n"
                                    "xdotool windowfocus --sync $w; xdotool key " +
                                    c.keys +
                                    "\n"
                                    "wait $game\n");
        std::vector<std::string> argv =
            testsupport::xvfb_run(d, "-screen 0 1280x1024x24", {"sh", (d / "run.sh").string()});
        for (const std::string& a :
             {p.exe.string(), std::string("--no-launcher"), std::string("--windowed"), std::string("--renderer"),
              std::string("software"), std::string("--data-dir"), data.string(), std::string("--game"), game.string(),
              std::string("--disc"), disc.string()})
            argv.push_back(a);
        platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60"});
        o.timeout_ms = testsupport::scaled_ms(120000);
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening());
        const int port = run.port();
        // The rewind view opens once a snapshot exists (one every 15 frames).
        debugclient::wait_frame(port, 20, 60000);
        testsupport::write_text(d / "open.now", "");
        std::string status;
        const bool open = testsupport::wait_until(
            [&] {
                status = request_first(port, c.status_cmd);
                return status.find(c.open_marker) != std::string::npos;
            },
            30);
        ASSERT_TRUE(open) << status;
        // Held: the frame counter stands still.
        const long held = debugclient::int_field(request_first(port, R"({"cmd":"frame","id":2})"), "frame");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(debugclient::int_field(request_first(port, R"({"cmd":"frame","id":3})"), "frame"), held);
        const int pid = program_pid(p.exe);
        ASSERT_GT(pid, 0);
        const long ms = term_and_time_ms(pid);
        const platform::ProcessResult& r = run.wait();
        expect_orderly_end(r, ms, data / "psx_last_run_report.json");
        // The card the guest kept rewriting is whole, and no temporary file of it is left.
        EXPECT_TRUE(whole_card(testsupport::read_text(data / "card1.mcd")));
        for (const auto& e : fs::directory_iterator(data)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
}

// A port no other test process holds.
int free_udp_port() { return debugclient::free_port(); }

// One player's headless copy of the program on the np_pads disc.
struct Player {
    testsupport::ProgramFolder folder{KESTRIVEL_PROGRAM};
    fs::path disc = folder.boot_disc("np.cue", "np_pads");
    fs::path game = folder.game_config("game.toml", "SLUS-00001");
    std::vector<std::string> argv(int slot, int bind_port, int peer_port) const {
        return {folder.exe.string(),
                "--headless",
                "--data-dir",
                (folder.dir / "data").string(),
                "--game",
                game.string(),
                "--disc",
                disc.string(),
                "--netplay",
                "--net-slot",
                std::to_string(slot),
                "--net-bind",
                "127.0.0.1:" + std::to_string(bind_port),
                "--net-peer",
                "127.0.0.1:" + std::to_string(peer_port),
                "--net-session-id",
                "7",
                "--net-delay",
                "4"};
    }
    platform::ProcessOptions options(std::vector<std::string> env) const {
        env.insert(env.begin(), "PSX_DEBUG_SERVER=1");
        platform::ProcessOptions o = folder.run_options(env);
        o.timeout_ms = testsupport::scaled_ms(180000);
        return o;
    }
};

long frame_of(int port) { return debugclient::int_field(request_first(port, R"({"cmd":"frame","id":1})"), "frame"); }

// The same game playing and held by a host pause, in a window on SDL's dummy driver with rewind
// on: one SIGTERM ends it in order and the card it kept rewriting stays whole.
TEST(StopSignalRun, OneSignalEndsAPlayingOrPausedGameAndKeepsItsCard) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("loop.cue", "card_loop"), game = p.game_config("game.toml", "SLUS-00001");
        const fs::path data = p.dir / "data";
        const std::vector<std::string> argv = {p.exe.string(), "--no-launcher", "--windowed", "--renderer",
                                               "software",     "--data-dir",    data.string(), "--game",
                                               game.string(),  "--disc",        disc.string()};
        platform::ProcessOptions o = p.run_options(
            {"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_VIDEODRIVER=dummy", "PSX_REWIND=1"});
        o.timeout_ms = testsupport::scaled_ms(120000);
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening());
        const int port = run.port();
        debugclient::wait_frame(port, 60, 60000);
        if (paused) {
            EXPECT_NE(request_first(port, R"({"cmd":"host_pause","id":1,"on":1})").find("\"depth\":1"),
                      std::string::npos);
            // Held: the frame counter stops, once the frame under way when the pause came ends.
            long before = -1, after = frame_of(port);
            testsupport::wait_until(
                [&] {
                    before = after;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    after = frame_of(port);
                    return after == before;
                },
                20);
            EXPECT_EQ(after, before);
        }
        const int pid = p.pid();
        ASSERT_GT(pid, 0);
        const long ms = term_and_time_ms(pid);
        const platform::ProcessResult& r = run.wait();
        expect_orderly_end(r, ms, data / "psx_last_run_report.json");
        EXPECT_TRUE(whole_card(testsupport::read_text(data / "card1.mcd")));
        for (const auto& e : fs::directory_iterator(data)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
}

// Heavy frames (each guest instruction charged a small part of its cycles, so a frame holds many
// times the work): a game rewriting its card, and one reading its disc
// through a long load. One SIGTERM at a moment drawn at random, mostly inside a frame, ends the run
// in order within the second.
TEST(StopSignalRun, OneSignalAtARandomMomentEndsAHeavyRun) {
    const struct {
        const char* name;
        const char* guest;
    } cases[] = {{"rewriting its card", "card_loop"}, {"reading its disc", "cdrom_read_loads"}};
    std::mt19937 random(unsigned(std::random_device{}()));
    for (const auto& c : cases) {
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("slow.cue", c.guest), data = p.dir / "data";
        const std::vector<std::string> argv = {p.exe.string(), "--no-launcher", "--windowed", "--renderer", "software",
                                               "--data-dir",   data.string(),   "--disc",     disc.string()};
        platform::ProcessOptions o =
            p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_VIDEODRIVER=dummy",
                           std::string("PSX_GUEST_CYCLE_SCALE=") + kSlowScale});
        o.timeout_ms = testsupport::scaled_ms(120000);
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening());
        const int port = run.port();
        debugclient::wait_frame(port, 2, 60000);
        const long before = frame_of(port);
        const int after_ms = std::uniform_int_distribution<int>(1500, 3000)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        const long frames = frame_of(port) - before;
        SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(after_ms) + " ms after frame " +
                     std::to_string(before) + ", " + std::to_string(frames) + " frame(s) since");
        const int pid = p.pid();
        ASSERT_GT(pid, 0);
        const long ms = term_and_time_ms(pid);
        const platform::ProcessResult& r = run.wait();
        expect_orderly_end(r, ms, data / "psx_last_run_report.json");
    }
}

// The fg_grid guest drawn by OpenGL in a hidden window under Xvfb, on its render thread: heavy guest frames (the emulation thread inside a frame), or a picture raised to
// 8x (the render thread inside one). One SIGTERM at a moment drawn at random ends the run in order
// within the second: no thread keeps the other waiting on the ring or the driver.
TEST(StopSignalRun, OneSignalAtARandomMomentEndsARunOnTheRenderThread) {
    if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    const struct {
        const char* name;
        const char* env;
    } cases[] = {{"heavy guest frames", "PSX_GUEST_CYCLE_SCALE=64"}, {"a picture at 8x", "PSX_INTERNAL_RESOLUTION=8x"}};
    std::mt19937 random(unsigned(std::random_device{}()));
    for (const auto& c : cases) {
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("grid.cue", "fg_grid"), data = p.dir / "data";
        std::vector<std::string> argv = testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24", {});
        for (const std::string& a : {p.exe.string(), std::string("--no-launcher"), std::string("--hidden-window"),
                                     std::string("--renderer"), std::string("opengl"), std::string("--data-dir"),
                                     data.string(), std::string("--disc"), disc.string()})
            argv.push_back(a);
        platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "PSX_RENDER_THREAD=1", c.env});
        o.timeout_ms = testsupport::scaled_ms(120000);
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening());
        const int port = run.port();
        debugclient::wait_frame(port, 2, 60000);
        const std::string thread = request_first(port, R"({"cmd":"render_thread","id":1})");
        const long before = frame_of(port);
        const int after_ms = std::uniform_int_distribution<int>(500, 2500)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        const long frames = frame_of(port) - before;
        SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(after_ms) + " ms after frame " +
                     std::to_string(before) + ", " + std::to_string(frames) + " frame(s) since");
        const int pid = program_pid(p.exe);
        ASSERT_GT(pid, 0);
        const long ms = term_and_time_ms(pid);
        const platform::ProcessResult& r = run.wait();
        EXPECT_NE(thread.find("\"active\":1,"), std::string::npos) << thread;
        expect_orderly_end(r, ms, data / "psx_last_run_report.json");
    }
}

// Alone, and with a TURN relay that cannot be reached, a player waits for its peer: SIGTERM ends
// the wait. With a peer that stopped answering (SIGSTOP) for seconds, the wait ends too and the peer,
// once it runs again, hears that the player left rather than waiting out its own limit.
TEST(StopSignalRun, OneSignalEndsTheNetplayAdmitWait) {
    const int dead = free_udp_port();
    const std::vector<std::vector<std::string>> alone = {
        {},
        {"PSX_NET_TRANSPORT=ice", "PSX_NET_STUN_HOST=127.0.0.1", "PSX_NET_STUN_PORT=" + std::to_string(dead),
         "PSX_NET_TURN_HOST=127.0.0.1", "PSX_NET_TURN_PORT=" + std::to_string(dead), "PSX_NET_TURN_USER=u",
         "PSX_NET_TURN_PASS=p"},
    };
    for (const std::vector<std::string>& env : alone) {
        SCOPED_TRACE(env.empty() ? "alone" : "unreachable relay");
        Player a;
        const int pa = free_udp_port(), pb = free_udp_port();
        debugclient::ProgramRun run(a.argv(0, pa, pb), a.options(env));
        ASSERT_TRUE(run.listening());
        // Past the two seconds of standing frames after which the freeze watchdog would write a
        // dump, which an exit then waited on: a wait for the peer is no freeze.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(frame_of(run.port()), frame_of(run.port()));
        const int pid = a.folder.pid();
        ASSERT_GT(pid, 0);
        const long ms = term_and_time_ms(pid);
        const platform::ProcessResult& r = run.wait();
        expect_orderly_end(r, ms, a.folder.dir / "data" / "psx_last_run_report.json");
        for (const auto& e : fs::directory_iterator(a.folder.dir / "data"))
            EXPECT_EQ(e.path().filename().string().rfind("psx_freeze_dump_", 0), std::string::npos) << e.path();
    }

    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    // Neither side gives up on a silent peer by itself within the test.
    const std::vector<std::string> patient = {"PSX_NET_LIVENESS_MS=60000", "PSX_NET_ADMIT_STALL_MS=60000"};
    debugclient::ProgramRun ra(a.argv(0, pa, pb), a.options(patient));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), b.options(patient));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    ASSERT_TRUE(testsupport::wait_until([&] { return frame_of(ra.port()) > 120 && frame_of(rb.port()) > 120; }, 60));
    const int pid_b = b.folder.pid();
    ASSERT_GT(pid_b, 0);
    kill(pid_b, SIGSTOP);
    // A stands in its admit wait: its frame counter stops.
    long last = -1, now = frame_of(ra.port());
    testsupport::wait_until(
        [&] {
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            now = frame_of(ra.port());
            return now == last;
        },
        20);
    EXPECT_EQ(now, last);
    // Stopped long enough for its socket to fill with everything A would resend at full rate: the
    // goodbye must still find room.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const long ms = term_and_time_ms(a.folder.pid());
    kill(pid_b, SIGCONT);
    const auto resumed = Clock::now();
    const platform::ProcessResult& r = ra.wait();
    expect_orderly_end(r, ms, a.folder.dir / "data" / "psx_last_run_report.json");
    const platform::ProcessResult& rb_end = rb.wait();
    const long told_ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - resumed).count());
    EXPECT_EQ(rb_end.exit_code, 0) << rb_end.output;
    EXPECT_NE(rb_end.output.find("the other player left"), std::string::npos) << rb_end.output;
    EXPECT_LT(told_ms, testsupport::scaled_ms(10000)) << rb_end.output;
}

// "Disc Image Warning" (a disc image that is not a PlayStation disc) as the player sees it: SDL
// draws its box from a child of the program with X core fonts, which the X server gets from a
// folder of DejaVu Sans. SIGTERM closes the box and
// ends the program; a box left on the screen after the program ended fails.
TEST(StopSignalRun, OneSignalClosesAMessageBoxAndEndsTheProgram) {
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!on_path("xvfb-run") || !on_path("xwininfo") || !fs::exists(dejavu))
        GTEST_SKIP() << "xvfb-run, xwininfo or DejaVu Sans is not available";
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path d = p.dir.path(), data = p.dir / "data", fonts = p.dir / "fonts";
    fs::create_directories(data);
    fs::create_directories(fonts);
    fs::create_symlink(dejavu, fonts / "DejaVuSans.ttf");
    testsupport::write_text(fonts / "fonts.dir",
                            "1\nDejaVuSans.ttf -misc-dejavu sans-medium-r-normal--0-0-0-0-p-0-iso10646-1\n");
    testsupport::write_text(d / "junk.iso", std::string(2048 * 64, '\0'));
    const std::string box = "xwininfo -root -tree | grep -c '\"Disc Image Warning\"'";
    testsupport::write_text(d / "run.sh",
                            "\"$@\" &\ngame=$!\n"
                            "n=0; until [ \"$(" +
                                box +
                                ")\" -gt 0 ] || [ $n -ge 400 ]; do sleep 0.05; "
                                "n=$((n+1)); done\n"
                                "" +
                                box + " > \"" + d.string() +
                                "/box.count\"\n"
                                "touch \"" +
                                d.string() +
                                "/box.now\"\n"
                                "wait $game\nrc=$?\n"
                                "sleep 0.3; " +
                                box + " > \"" + d.string() +
                                "/after.count\"\n"
                                "exit $rc\n");
    std::vector<std::string> argv = testsupport::xvfb_run(
        d, "-screen 0 1280x1024x24 -fp " + fonts.string() + "/,built-ins", {"sh", (d / "run.sh").string()});
    for (const std::string& a :
         {p.exe.string(), std::string("--no-launcher"), std::string("--windowed"), std::string("--data-dir"),
          data.string(), std::string("--disc"), (d / "junk.iso").string()})
        argv.push_back(a);
    platform::ProcessOptions o = p.run_options();
    o.timeout_ms = testsupport::scaled_ms(60000);
    long ms = -1;
    std::thread signaller([&] {
        if (!testsupport::wait_until([&] { return fs::exists(d / "box.now"); }, 40)) return;
        ms = term_and_time_ms(program_pid(p.exe));
    });
    const platform::ProcessResult r = platform::run_process(argv, o);
    signaller.join();
    ASSERT_EQ(testsupport::read_text(d / "box.count"), "1\n") << r.output;
    ASSERT_GE(ms, 0) << r.output;
    expect_orderly_end(r, ms, data / "psx_last_run_report.json");
    EXPECT_EQ(testsupport::read_text(d / "after.count"), "0\n") << "the box is still on the screen";
}

}  // namespace
