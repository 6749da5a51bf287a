// The host side of the mod interface in the real program: the presentation setters' accepted and
// refused calls, the built-in look plugins' requests at session start and live, the bezel artwork
// in an OpenGL window, the adaptive display aspect following the window, and mouse look through a
// local mouse policy (Xvfb and xdotool).
#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;

namespace {

constexpr auto npos = std::string::npos;

// A program folder with a guest on its disc, the test.host plugin in an installed package and the
// bundled packages, of which the given ones (package, feature, extra state lines) are enabled.
struct HostProgram : testsupport::ProgramFolder {
    fs::path disc, game, mods;
    struct Enabled {
        std::string package, feature, lines;
    };
    HostProgram(const std::string& guest, const std::vector<Enabled>& enabled)
        : ProgramFolder(KESTRIVEL_PLUGTEST),
          disc(boot_disc("host.cue", guest)),
          game(game_config("title.toml", "SLUS-00001")),
          mods(dir / "mods") {
        fs::create_directories(mods / "installed/host/1.0.0");
        testsupport::write_text(mods / "installed/host/1.0.0/manifest.toml",
                                "format_version = 13\nid = \"host\"\nversion = \"1.0.0\"\nname = \"Host\"\n"
                                "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                                "default_enabled = true\n[[plugin]]\nfeature = \"f\"\nid = \"test.host\"\n");
        fs::copy(BUNDLED_MODS, mods / "bundled", fs::copy_options::recursive);
        std::string state = "format_version = 2\n";
        for (const Enabled& e : enabled) state += "[[package]]\nid = \"" + e.package + "\"\nenabled = true\n";
        for (const Enabled& e : enabled)
            state += "[[feature]]\npackage_id = \"" + e.package + "\"\nid = \"" + e.feature + "\"\nenabled = true\n" +
                     e.lines;
        testsupport::write_text(mods / "state.toml", state);
    }
    std::vector<std::string> argv(const std::vector<std::string>& mode) const {
        std::vector<std::string> a = {exe.string()};
        a.insert(a.end(), mode.begin(), mode.end());
        a.insert(a.end(), {"--game", game.string(), "--disc", disc.string()});
        return a;
    }
    // Under its own Xvfb screen of the given size, for xdotool and the X grab.
    std::vector<std::string> argv_x(const std::vector<std::string>& mode, const char* screen) const {
        std::vector<std::string> a = {"xvfb-run", "-a", "-s", std::string("-screen 0 ") + screen};
        for (const std::string& s : argv(mode)) a.push_back(s);
        return a;
    }
};

const std::vector<std::string> kHeadless = {"--headless", "--no-launcher"};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(HostSetters, EachCallIsAcceptedOrRefusedWithItsOwnLine) {
    const HostProgram p("frame_bars", {});
    platform::ProcessOptions o = p.run_options({"PLUGTEST_HOST=setters", "PSX_EXIT_AFTER_MS=300"});
    o.timeout_ms = 60000;
    const platform::ProcessResult r = platform::run_process(p.argv(kHeadless), o);
    ASSERT_TRUE(r.started) << r.error;
    // Each row: the plugin's answer, after the host's own line for that call (none for some).
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"kestrivel: mod selected fixed display aspect 16:9\n", "plugtest: fixed 16:9 -> 1\n"},
        {"kestrivel: mod rejected invalid display aspect 4:4\n", "plugtest: fixed 4:4 -> 0\n"},
        {"kestrivel: mod selected adaptive display aspect (initial 16:9, fit to window, no upper aspect limit)\n",
         "plugtest: adaptive 0:0 -> 1\n"},
        {"kestrivel: mod rejected invalid adaptive display aspect 0:9\n", "plugtest: adaptive 0:9 -> 0\n"},
        {"kestrivel: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n",
         "plugtest: vblank 120 -> 1\n"},
        {"kestrivel: mod rejected invalid native VBlank rate 59 FPS\n", "plugtest: vblank 59 -> 0\n"},
        {"kestrivel: mod rejected disc speed (divisor 0, instant budget 300)\n", "plugtest: disc speed 0 300 -> 0\n"},
        {"kestrivel: mod rejected invalid auto-skip-FMV value 2\n", "plugtest: auto skip 2 -> 0\n"},
        {"kestrivel: mod rejected load acceleration (multiplier 2000, release frames 0)\n",
         "plugtest: load acceleration 2000 0 -> 0\n"},
        {"", "plugtest: vsync forced off by f\n"},
    };
    size_t at = 0;
    for (const auto& [host, answer] : rows) {
        if (!host.empty()) {
            EXPECT_EQ(count(r.output, host), 1u) << host << r.output;
            const size_t h = r.output.find(host, at);
            EXPECT_NE(h, npos) << "in order: " << host << r.output;
            if (h != npos) at = h;
        }
        const size_t a = r.output.find(answer, at);
        EXPECT_NE(a, npos) << answer << r.output;
        if (a != npos) at = a;
    }
    // A refused call says nothing but its refusal: no pacing and no load acceleration follow.
    EXPECT_EQ(r.output.find("59 FPS ("), npos) << r.output;
    EXPECT_EQ(r.output.find("turbo"), npos) << r.output;
}

}  // namespace
