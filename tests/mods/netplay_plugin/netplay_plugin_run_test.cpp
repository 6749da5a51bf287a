// The exported title-profile and game-netplay-hook entry points, called by a plugin shared object
// preloaded into the real program: profile registration rules and answers, and hooks on the mod_hooks
// guest's function outside a session, which run only with the offline probe; two copies over
// 127.0.0.1 whose committed profile forbids rollback, and a roster the seats do not fill.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"
#include <stb_image.h>

namespace fs = std::filesystem;

namespace {

// The plugin is not built with the sanitizers; it only has to come after their runtime.
std::vector<std::string> plugin_env(std::vector<std::string> env) {
    env.insert(env.begin(), {std::string("LD_PRELOAD=") + NP_TEST_PLUGIN, "ASAN_OPTIONS=verify_asan_link_order=0"});
    return env;
}

TEST(NetplayPluginRun, ProfilesRegisterThroughTheProgramsExports) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const platform::ProcessResult r =
        platform::run_process({p.exe.string(), "--help"}, p.run_options(plugin_env({"NP_PLUGIN_PROFILES=1"})));
    ASSERT_TRUE(r.started) << r.error;
    const std::vector<std::pair<std::string, int>> expected = {
        {"register-optin", 1},
        {"aspect-of-6", 1},
        {"register-wide", 1},
        {"title-is-wide", 1},  // the first profile that is not opt-in displaces the opt-in one
        {"aspect-of-4", 2},
        {"rollback-supported", 0},
        {"register-version-64", 0},
        {"register-version-63", 1},
        {"register-square", 1},
        {"selected-square", 1},
        {"aspect-of-0", 0},
        {"set-aspect-1-on-0", 0},
        {"register-nosaves", 1},
        {"selected-nosaves", 1},
        {"savestates-before-active", 1},
        {"savestates-active", 0},
        {"savestates-after", 1},
        {"register-players", 1},
        {"identity-differs-by-player-count", 1},
        {"identity-same-player-count", 1},
        {"register-loading", 1},
        {"identity-differs-by-loading", 1},
        {"register-eighth", 1},
        {"count", 8},
        {"register-ninth", 0},
        {"reregister-same-record", 1},
    };
    for (const auto& [check, answer] : expected)
        EXPECT_NE(r.output.find("np-plugin: " + check + " " + std::to_string(answer) + "\n"), std::string::npos)
            << check << "\n"
            << r.output;
}

// The guest address of the function after the "HOOK" marker in a guest program (mod_hooks unless named).
uint32_t hooked_address(const char* guest = "mod_hooks") {
    std::ifstream in(testsupport::guest_exe(guest), std::ios::binary);
    const std::vector<uint8_t> exe(std::istreambuf_iterator<char>(in), {});
    if (exe.size() < 0x800) return 0;
    const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | uint32_t(exe[0x1B]) << 24;
    for (size_t i = 0x800; i + 8 <= exe.size(); i += 4)
        if (exe[i] == 'H' && exe[i + 1] == 'O' && exe[i + 2] == 'O' && exe[i + 3] == 'K')
            return load + uint32_t(i - 0x800 + 4);
    return 0;
}

// Runs mod_hooks with the plugin's hooks; the guest's mailbox as hex once its count is the one given.
std::string hooked_run(const char* probe, const std::string& count, std::string* output) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("hooks.cue", "mod_hooks");
    const fs::path game = p.game_config("title.toml", "SLUS-00001");
    char address[16];
    std::snprintf(address, sizeof address, "%08X", hooked_address());
    std::vector<std::string> env = {"PSX_DEBUG_SERVER=1", "PSX_FORCE_INTERP=1",
                                    std::string("NP_PLUGIN_HOOK_ADDRESS=") + address};
    if (probe) env.push_back(std::string("PSX_GAME_FILTER_OFFLINE_PROBE=") + probe);
    platform::ProcessOptions o = p.run_options(plugin_env(env));
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--game", game.string(), "--disc",
                                 disc.string()},
                                o, 30000);
    std::string mailbox;
    if (run.listening()) {
        const int port = run.port();
        testsupport::wait_until(
            [&] {
                const std::string r =
                    debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x800F000C","len":24,"id":1})");
                const size_t at = r.find("\"hex\":\"");
                if (at == std::string::npos || r.compare(at + 7, 8, count) != 0) return false;
                mailbox = r.substr(at + 7, 48);
                return true;
            },
            20);
    }
    *output = run.finish().output;
    return mailbox;
}

TEST(NetplayPluginRun, GameHooksRunOfflineOnlyWithTheProbe) {
    ASSERT_NE(hooked_address(), 0u);
    std::string out;
    // count 5: f(3) returns the entry callback's 55 (the filter kept the function from running), three
    // marks: the entry once (registered at the cached and the physical address), the passing filter,
    // the stopping filter; the filter registered after it never runs.
    EXPECT_EQ(hooked_run("1", "05000000", &out), "050000003700000003000000" "0e0000000100000002000000") << out;
    for (const char* check : {"hook-address-0 0\n", "hook-entry 1\n", "hook-entry-physical 1\n", "hook-filter-stop 1\n"})
        EXPECT_NE(out.find(std::string("np-plugin: ") + check), std::string::npos) << check << out;
    // Without a session and without the probe exactly "1" nothing runs: f(3) = 3, no marks.
    EXPECT_EQ(hooked_run("10", "02000000", &out).substr(0, 24), "020000000300000000000000") << out;
}

int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// One player's copy of the program on the np_pads fixture disc, with the plugin preloaded.
struct Player {
    testsupport::ProgramFolder folder{KESTRIVEL_PROGRAM};
    fs::path disc = folder.boot_disc("np.cue", "np_pads");
    fs::path game = folder.game_config("game.toml", "SLUS-00001");

    platform::ProcessOptions options(std::vector<std::string> env) const {
        const fs::path home = folder.dir / "home", run = folder.dir / "run";
        fs::create_directories(home);
        fs::create_directories(run);
        chmod(run.c_str(), 0700);
        env.insert(env.begin(), {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(), "SDL_AUDIODRIVER=dummy",
                                 "PSX_DEBUG_SERVER=1"});
        platform::ProcessOptions o = folder.run_options(plugin_env(env));
        o.timeout_ms = testsupport::scaled_ms(240000);
        return o;
    }
    std::vector<std::string> argv(int slot, int bind_port, int peer_port) const {
        return {folder.exe.string(), "--headless", "--data-dir", (folder.dir / "data").string(), "--game", game.string(),
                "--disc", disc.string(), "--netplay", "--net-slot", std::to_string(slot), "--net-bind",
                "127.0.0.1:" + std::to_string(bind_port), "--net-peer", "127.0.0.1:" + std::to_string(peer_port),
                "--net-session-id", "7", "--net-delay", "2"};
    }
};

TEST(NetplayPluginRun, AProfileThatForbidsRollbackPlaysDelaySync) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> env = {"NP_PLUGIN_MATCH=norollback", "PSX_NET_MODE=rollback"};
    debugclient::ProgramRun ra(a.argv(0, pa, pb), a.options(env));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), b.options(env));
    bool reached = false;
    std::string status;
    if (ra.listening() && rb.listening()) {
        const auto tick_of = [&](debugclient::ProgramRun& r) {
            status = r.request(R"({"cmd":"netplay_status","id":9})");
            return debugclient::int_field(status, "tick");
        };
        reached = testsupport::wait_until([&] { return tick_of(ra) >= 240 && tick_of(rb) >= 240; }, 120);
    }
    const std::string out_b = rb.finish().output;
    const std::string out_a = ra.finish().output;
    ASSERT_TRUE(reached) << out_a << "\n----\n" << out_b;
    EXPECT_NE(status.find("\"rollback\":0"), std::string::npos) << status;
    for (const std::string* out : {&out_a, &out_b}) {
        EXPECT_NE(out->find("np-plugin: register-match 1\n"), std::string::npos) << *out;
        EXPECT_NE(out->find("kestrivel: mods cleared for netplay (vanilla session)\n"), std::string::npos) << *out;
        EXPECT_NE(out->find("kestrivel: title netplay profile np-test-1 (psx.debug-server)\n"), std::string::npos)
            << *out;
        EXPECT_NE(out->find("kestrivel: trusted netplay profile forces delay-sync\n"), std::string::npos) << *out;
        EXPECT_EQ(out->find("netplay mode=rollback"), std::string::npos) << *out;
    }
}

// A profile that lets the session pick its aspect fixes both machines' display to the match's
// (21:9, the only one it allows, over the players' 4:3).
TEST(NetplayPluginRun, TheProfilesSessionAspectIsBothDisplays) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> env = {"NP_PLUGIN_MATCH=wide21"};
    debugclient::ProgramRun ra(a.argv(0, pa, pb), a.options(env));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), b.options(env));
    bool reached = false;
    if (ra.listening() && rb.listening()) {
        const auto tick_of = [](debugclient::ProgramRun& r) {
            return debugclient::int_field(r.request(R"({"cmd":"netplay_status","id":9})"), "tick");
        };
        reached = testsupport::wait_until([&] { return tick_of(ra) >= 30 && tick_of(rb) >= 30; }, 120);
    }
    const std::string out_b = rb.finish().output;
    const std::string out_a = ra.finish().output;
    ASSERT_TRUE(reached) << out_a << "\n----\n" << out_b;
    for (const std::string* out : {&out_a, &out_b})
        EXPECT_NE(out->find("kestrivel: mod selected fixed display aspect 21:9\n"), std::string::npos) << *out;
}

// The RGB of the picture at a point given in hundredths of its width and height, each channel taken
// as full (255) or none (0): the software presenter widens 5-bit channels to 255, OpenGL to 248.
std::array<int, 3> rgb_at(const fs::path& png, int px, int py) {
    int w = 0, h = 0, n = 0;
    unsigned char* rgb = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!rgb) return {-1, -1, -1};
    const size_t at = (size_t(h) * size_t(py) / 100 * size_t(w) + size_t(w) * size_t(px) / 100) * 3;
    const auto level = [](unsigned char c) { return c >= 128 ? 255 : 0; };
    const std::array<int, 3> out = {level(rgb[at]), level(rgb[at + 1]), level(rgb[at + 2])};
    stbi_image_free(rgb);
    return out;
}

// Two windows on the np_view guest (four coloured quadrants) with the presenter the arguments name:
// the host's plugin publishes its player's own view, the top-left quadrant, every frame, and the
// host's window shows only that; the guest's window shows the whole shared picture.
void expect_local_view_windows(const std::vector<std::string>& presenter, const std::vector<std::string>& env) {
    const uint32_t address = hooked_address("np_view");
    ASSERT_NE(address, 0u);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", address);
    Player a, b;
    a.disc = a.folder.boot_disc("view.cue", "np_view");
    b.disc = b.folder.boot_disc("view.cue", "np_view");
    const int pa = free_udp_port(), pb = free_udp_port();
    std::vector<std::string> env_a = env;
    env_a.push_back(std::string("NP_PLUGIN_LOCAL_VIEW=") + hex);
    const auto windowed = [&](std::vector<std::string> argv) {
        argv[1] = "--no-launcher";
        argv.insert(argv.begin() + 2, presenter.begin(), presenter.end());
        return argv;
    };
    debugclient::ProgramRun ra(windowed(a.argv(0, pa, pb)), a.options(env_a));
    debugclient::ProgramRun rb(windowed(b.argv(1, pb, pa)), b.options(env));
    const fs::path shot_a = a.folder.dir / "view_a.png", shot_b = b.folder.dir / "view_b.png";
    bool reached = false;
    std::string ring_a;
    if (ra.listening() && rb.listening()) {
        const auto tick_of = [](debugclient::ProgramRun& r) {
            return debugclient::int_field(r.request(R"({"cmd":"netplay_status","id":9})"), "tick");
        };
        reached = testsupport::wait_until([&] { return tick_of(ra) >= 150 && tick_of(rb) >= 150; }, 120);
        std::string staged, done;
        debugclient::present_shot_wait(ra.port(), shot_a.string(), &staged, &done);
        debugclient::present_shot_wait(rb.port(), shot_b.string(), &staged, &done);
        ring_a = ra.request(R"({"cmd":"present_ring","id":4,"n":4})");
    }
    const std::string out_b = rb.finish().output;
    const std::string out_a = ra.finish().output;
    ASSERT_TRUE(reached) << out_a << "\n----\n" << out_b;
    EXPECT_NE(out_a.find("np-plugin: local-view-hook 1\n"), std::string::npos) << out_a;
    // The host's window: red wherever the picture is (the view is the red quadrant, scaled to 4:3).
    const std::array<int, 3> red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255}, white = {255, 255, 255};
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{20, 20}, {80, 20}, {20, 80}, {80, 80}, {50, 50}})
        EXPECT_EQ(rgb_at(shot_a, x, y), red) << x << "," << y;
    // The guest's window: the four quadrants.
    EXPECT_EQ(rgb_at(shot_b, 25, 25), red);
    EXPECT_EQ(rgb_at(shot_b, 75, 25), green);
    EXPECT_EQ(rgb_at(shot_b, 25, 75), blue);
    EXPECT_EQ(rgb_at(shot_b, 75, 75), white);
    // The ring records the shared picture (320 x 240) whichever part of it the window shows.
    EXPECT_NE(ring_a.find("\"canonical\",320,320,240"), std::string::npos) << ring_a;
}

TEST(NetplayPluginRun, APublishedLocalViewIsWhatThatPlayersWindowShows) {
    expect_local_view_windows({"--windowed", "--renderer", "software"},
                              {"SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60", "PSX_FORCE_INTERP=1"});
}

// The same on OpenGL, which presents the view straight from its copy of VRAM.
TEST(NetplayPluginRun, APublishedLocalViewOnOpenGl) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the test runs under tests/support/with_x)";
    expect_local_view_windows({"--hidden-window", "--renderer", "opengl"},
                              {"PSX_HOST_REFRESH_HZ=60", "PSX_FORCE_INTERP=1"});
}

TEST(NetplayPluginRun, ASeatCountOtherThanTheRosterIsRefused) {
    Player a;
    const int pa = free_udp_port(), pb = free_udp_port();
    platform::ProcessOptions o = a.options({"NP_PLUGIN_MATCH=roster3"});
    o.timeout_ms = testsupport::scaled_ms(60000);
    const platform::ProcessResult r = platform::run_process(a.argv(0, pa, pb), o);
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("kestrivel: roster requires 3 seated players (received 2)\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("netplay admit waiting"), std::string::npos) << r.output;
}

}  // namespace
