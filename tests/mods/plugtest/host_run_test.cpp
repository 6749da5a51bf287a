// The host side of the mod interface in the real program: the presentation setters' accepted and
// refused calls, the built-in look plugins' requests at session start and live, the bezel artwork
// in an OpenGL window, the adaptive display aspect following the window, and mouse look through a
// local mouse policy (Xvfb and xdotool).
#include <gtest/gtest.h>
#include <stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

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
    HostProgram(const std::string& guest, const std::vector<Enabled>& enabled, const std::string& game_lines = "")
        : ProgramFolder(KESTRIVEL_PLUGTEST),
          disc(boot_disc("host.cue", guest)),
          game(game_config("title.toml", "SLUS-00001", game_lines)),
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
        return testsupport::xvfb_run(dir.path(), std::string("-screen 0 ") + screen, argv(mode));
    }
};

const std::vector<std::string> kHeadless = {"--headless", "--no-launcher"};
const std::vector<std::string> kWindow = {"--no-launcher", "--windowed", "--renderer", "software"};

// The program in a visible window on an Xvfb screen of its own, with a shell beside it that runs
// the test's commands (xdotool, the X grab) on that display.
class XRun {
public:
    XRun(const HostProgram& p, const std::vector<std::string>& mode, const char* screen, std::vector<std::string> env)
        : dir_(p.dir / "x") {
        fs::create_directories(dir_);
        const std::string d = dir_.string();
        testsupport::write_text(dir_ / "run.sh",
                                "\"$@\" &\ngame=$!\nn=0\n"
                                "while kill -0 $game 2>/dev/null; do\n"
                                "  if [ -e '" +
                                    d +
                                    "/cmd.'$n ]; then\n"
                                    "    sh '" +
                                    d + "/cmd.'$n > '" + d +
                                    "/out.'$n 2>&1\n"
                                    "    touch '" +
                                    d +
                                    "/done.'$n; n=$((n+1))\n"
                                    "  else sleep 0.05; fi\n"
                                    "done\nwait $game\n");
        std::vector<std::string> argv = {"sh", (dir_ / "run.sh").string()};
        for (const std::string& a : p.argv(mode)) argv.push_back(a);
        argv = testsupport::xvfb_run(dir_, std::string("-screen 0 ") + screen + "x24", argv);
        env.insert(env.end(), {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"});
        platform::ProcessOptions o = p.run_options(env);
        o.timeout_ms = testsupport::scaled_ms(120000);
        run_.emplace(argv, o, 30000);
    }
    bool listening() const { return run_->listening(); }
    std::string request(const std::string& line) { return run_->request(line); }
    long frame() { return debugclient::int_field(request(R"({"cmd":"frame","id":1})"), "frame"); }
    void wait_frames(long n) { debugclient::wait_frame(run_->port(), frame() + n, 20000); }
    // Runs a shell command on the program's display; what it printed.
    std::string x(const std::string& command) {
        const std::string n = std::to_string(next_++);
        testsupport::write_text(dir_ / ("cmd." + n + ".tmp"), command + "\n");
        fs::rename(dir_ / ("cmd." + n + ".tmp"), dir_ / ("cmd." + n));
        for (int i = 0; i < 400 && !fs::exists(dir_ / ("done." + n)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return testsupport::read_text(dir_ / ("out." + n));
    }
    const std::string& finish() { return run_->finish().output; }

private:
    fs::path dir_;
    int next_ = 0;
    std::optional<debugclient::ProgramRun> run_;
};

// Result word i of the guest's mailbox.
uint32_t mailbox_word(XRun& run, int i) {
    char line[128];
    std::snprintf(line, sizeof line, R"({"cmd":"read_ram","addr":"0x%08X","len":4,"id":2})", 0x800F0010u + 4u * i);
    const std::string r = run.request(line);
    const size_t at = r.find("\"hex\":\"");
    if (at == npos || r.size() < at + 15) return 0xDEADBEEFu;
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | uint32_t(std::stoul(r.substr(at + 7 + size_t(b) * 2, 2), nullptr, 16));
    return v;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(HostSetters, EachCallIsAcceptedOrRefusedWithItsOwnLine) {
    const HostProgram p("frame_bars", {});
    platform::ProcessOptions o = p.run_options({"PLUGTEST_HOST=setters", "PSX_EXIT_AFTER_MS=300"});
    o.timeout_ms = testsupport::scaled_ms(60000);
    const platform::ProcessResult r = platform::run_process(p.argv(kHeadless), o);
    ASSERT_TRUE(r.started) << r.error;
    // Each row: the plugin's answer, after the host's own line for that call (none for some).
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"kestrivel: mod selected fixed display aspect 16:9\n", "plugtest: fixed 16:9 -> 1\n"},
        {"kestrivel: mod rejected invalid display aspect 4:4\n", "plugtest: fixed 4:4 -> 0\n"},
        {"kestrivel: mod selected adaptive display aspect (initial 16:9, fit to window, no upper aspect limit)\n",
         "plugtest: adaptive 0:0 -> 1\n"},
        {"kestrivel: mod rejected invalid adaptive display aspect 0:9\n", "plugtest: adaptive 0:9 -> 0\n"},
        // 120 FPS switches vsync off; the package's manifest does not declare vsync "off": one notice.
        {"kestrivel: mod host/f forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
         "the launcher can show that only from now on, not before the first session\n",
         ""},
        {"kestrivel: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n",
         "plugtest: vblank 120 -> 1\n"},
        {"kestrivel: mod rejected invalid native VBlank rate 59 FPS\n", "plugtest: vblank 59 -> 0\n"},
        {"kestrivel: mod rejected disc speed (divisor 0, instant budget 300)\n", "plugtest: disc speed 0 300 -> 0\n"},
        {"kestrivel: mod rejected invalid auto-skip-FMV value 2\n", "plugtest: auto skip 2 -> 0\n"},
        {"kestrivel: mod rejected load acceleration (multiplier 2000, release frames 0)\n",
         "plugtest: load acceleration 2000 0 -> 0\n"},
        {"", "plugtest: vsync forced off by host/f\n"},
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

// A little-endian word of guest RAM over the debug port (0xDEADBEEF when unreadable).
uint32_t ram_word(int port, uint32_t addr) {
    char line[128];
    std::snprintf(line, sizeof line, R"({"cmd":"read_ram","addr":"0x%08X","len":4,"id":3})", addr);
    const std::string r = debugclient::request_first(port, line);
    const size_t at = r.find("\"hex\":\"");
    if (at == npos || r.size() < at + 15) return 0xDEADBEEFu;
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | uint32_t(std::stoul(r.substr(at + 7 + size_t(b) * 2, 2), nullptr, 16));
    return v;
}

// The movie auto-skip over a game that reads its movie's length from a table: with the skip on,
// the movie's entry becomes 3 from the first decoded frame and the game ends its 120-frame movie
// after 3 frames; without it the movie plays to its end. A title without a table gets START held
// on port 1 while the skip acts instead.
TEST(HostMovieSkip, TheTitlesTableEndsTheMovieEarly) {
    const std::string table = "[video]\nfmv_skip_total_table = 0x80180000\nfmv_skip_movie_id = 0x80180100\n"
                              "fmv_skip_no_xa = true\n";
    const struct {
        const char* name;
        const char* scenario;
        std::string game_lines;
        uint32_t shown, entry;
        bool start;
    } cases[] = {
        {"table", "movie-skip", table, 3, 3, false},
        {"skip off", "none", table, 120, 120, false},
        {"no table", "movie-skip", "[video]\nfmv_skip_no_xa = true\n", 120, 120, true},
    };
    for (const auto& c : cases) {
        const HostProgram p("mdec_movie_table", {}, c.game_lines);
        platform::ProcessOptions o = p.run_options({std::string("PLUGTEST_HOST=") + c.scenario, "PSX_DEBUG_SERVER=1",
                                                    "PSX_EXIT_AFTER_MS=60000"});
        o.timeout_ms = testsupport::scaled_ms(120000);
        debugclient::ProgramRun run(p.argv(kHeadless), o, 30000);
        ASSERT_TRUE(run.listening()) << c.name;
        uint32_t shown = 0;
        testsupport::wait_until(
            [&] {
                shown = ram_word(run.port(), 0x800F0018u);
                return shown != 0 && shown != 0xDEADBEEFu;
            },
            60);
        const uint32_t entry = ram_word(run.port(), 0x80180004u) & 0xFFFFu;
        const uint32_t starts = ram_word(run.port(), 0x800F001Cu);
        const std::string config = run.request(R"({"cmd":"fmv_state","id":4})");
        const std::string out = run.finish().output;
        EXPECT_EQ(shown, c.shown) << c.name << out;
        EXPECT_EQ(entry, c.entry) << c.name;
        const bool on = std::string(c.scenario) == "movie-skip";
        EXPECT_EQ(out.find("kestrivel: mod enabled automatic FMV skipping\n") != npos, on) << c.name << out;
        EXPECT_NE(config.find(on ? R"("auto_skip_fmv":1,)" : R"("auto_skip_fmv":0,)"), npos) << c.name << config;
        if (c.start) {
            // Every movie frame but the first, where the skip learns of the decoder's work.
            EXPECT_EQ(starts, c.shown - 1) << c.name;
        } else {
            EXPECT_EQ(starts, 0u) << c.name;
            EXPECT_NE(config.find(R"("fmv_skip_total_table":"0x80180000","fmv_skip_movie_id":"0x80180100")"), npos)
                << c.name << config;
        }
    }
}

// Mouse look: a left press in the window captures the mouse and the policy's stick follows the
// motion into the guest's pad answers; the release ends it and the stick centres again. A second
// installation (with a 24-byte record) is refused.
TEST(HostMouseLook, ALeftHoldSteersTheRightStick) {
    const HostProgram p("mouse_look", {});
    std::vector<std::string> mode = kWindow;
    mode.insert(mode.end(), {"--set", "controller.p1_mode=analog"});
    XRun run(p, mode, "1280x960", {"PLUGTEST_HOST=mouse"});
    uint32_t id = 0, idle = 0, looking = 0, released = 0;
    std::string xlog;
    if (run.listening()) {
        run.wait_frames(60);
        xlog += run.x(
            "w=$(xdotool search --sync --name Kestrivel | head -1); xdotool windowfocus --sync $w; "
            "xdotool mousemove --window $w 300 300; echo $w");
        run.wait_frames(10);
        id = mailbox_word(run, 1) & 0xFF;
        idle = mailbox_word(run, 2);
        // On a busy machine a frame can come later than the quarter second after which the policy
        // takes the mouse's input as stale and ends the capture: the hold is tried again then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                xlog += run.x("xdotool mouseup 1");
                run.wait_frames(10);
            }
            xlog += run.x("xdotool mousedown 1");
            run.wait_frames(10);
            for (int i = 0; i < 4; ++i) {
                xlog += run.x("xdotool mousemove_relative -- 15 -10");
                run.wait_frames(3);
            }
            run.wait_frames(5);
            looking = mailbox_word(run, 2);
            if ((looking & 0xFFFF) != 0x8080u || testsupport::kSanitizerBuild) break;
        }
        xlog += run.x("xdotool mouseup 1");
        testsupport::wait_until(
            [&] {
                released = mailbox_word(run, 2);
                return (released & 0xFFFF) == 0x8080u;
            },
            20);
    }
    const std::string& out = run.finish();
    EXPECT_EQ(id, 0x73u) << "an analog pad answers: " << out << xlog;
    EXPECT_EQ(idle & 0xFFFF, 0x8080u) << std::hex << idle;
    EXPECT_EQ(released & 0xFFFF, 0x8080u) << "the release ends the look: " << std::hex << released;
    // A sanitizer build's frames take longer than the quarter second after which the policy takes
    // mouse input as stale and ends the capture: the look itself is checked in the normal build.
    if (!testsupport::kSanitizerBuild) {
        EXPECT_GT(looking & 0xFF, 0x80u) << "right X follows the motion: " << std::hex << looking << "\n" << out << xlog;
        EXPECT_LT((looking >> 8) & 0xFF, 0x80u) << "right Y: " << std::hex << looking;
        EXPECT_EQ(looking >> 16, idle >> 16) << "the left stick is not touched";
        const size_t begin = out.find("plugtest: mouse event 1\n"),
                     motion = out.find("plugtest: mouse event 2\n", begin),
                     end = out.find("plugtest: mouse event 0\n", motion);
        EXPECT_NE(begin, npos) << out;
        EXPECT_NE(motion, npos) << out;
        EXPECT_NE(end, npos) << out;
    }
    EXPECT_NE(out.find("plugtest: install -> 1\n"), npos) << out;
    EXPECT_NE(out.find("kestrivel: local mouse policy rejected (null/invalid, struct_size 24 expected 32, or one is "
                       "already registered)\nplugtest: second install -> 0\n"),
              npos)
        << out;
}

// The RGB pixel at (x, y) of a PNG or PPM file, 0xDEAD when it cannot be read.
uint32_t pixel(const fs::path& path, int x, int y) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.string().c_str(), &w, &h, &n, 3);
    if (!px) return 0xDEAD;
    uint32_t v = 0xDEAD;
    if (x >= 0 && y >= 0 && x < w && y < h) {
        const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
        v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    stbi_image_free(px);
    return v;
}

std::string shot(XRun& run, const fs::path& path, const char* cmd = "screenshot_file") {
    return run.request(std::string(R"({"cmd":")") + cmd + R"(","id":3,"path":")" + path.string() + "\"}");
}

const HostProgram::Enabled kCrtRaw{"psx.enhancement.crt-filter", "crt-filter",
                                   "[feature.values]\nscreen_model = \"raw\"\nscanlines = \"off\"\n"};
const HostProgram::Enabled kImage{"psx.enhancement.image-filtering", "image-filtering", ""};

// The CRT filter and image filtering plugins name their groups once at session start; the screen
// model changed while the game runs recolours the next picture (composite) without a restart and
// without a second notice.
TEST(HostLook, TheScreenModelChangesLive) {
    const HostProgram p("frame_bars", {kCrtRaw, kImage});
    const fs::path trigger = p.dir / "go", before = p.dir / "before.png", after = p.dir / "after.png";
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "PLUGTEST_HOST=live", "PLUGTEST_HOST_TRIGGER=" + trigger.string(),
                       "PLUGTEST_HOST_OPTION=psx.enhancement.crt-filter crt-filter screen_model composite"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(p.argv(kHeadless), o, 30000);
    std::string a, b;
    if (run.listening()) {
        debugclient::wait_frame(run.port(), 30, 20000);
        a = run.request(R"({"cmd":"screenshot_file","id":1,"path":")" + before.string() + "\"}");
        testsupport::write_text(trigger, "");
        const long f = debugclient::int_field(run.request(R"({"cmd":"frame","id":2})"), "frame");
        debugclient::wait_frame(run.port(), f + 10, 20000);
        b = run.request(R"({"cmd":"screenshot_file","id":3,"path":")" + after.string() + "\"}");
    }
    const std::string out = run.finish().output;
    EXPECT_EQ(count(out, "kestrivel: host enhancements: CRT Filter Image Filtering\n"), 1u) << out;
    EXPECT_NE(out.find("plugtest: set option live -> 1\n"), npos) << out;
    EXPECT_EQ(out.find("request kept"), npos) << out;
    EXPECT_EQ(pixel(before, 40, 100), 0xFF0000u) << std::hex << pixel(before, 40, 100) << a;
    EXPECT_EQ(pixel(after, 40, 100), 0xED2E1Du) << std::hex << pixel(after, 40, 100) << b;
}

// Another renderer cannot show the artwork, and says so.
TEST(HostLook, TheBezelNeedsTheOpenGLRenderer) {
    HostProgram probe("frame_bars", {});
    const fs::path art = probe.dir / "bezel.png";
    const std::vector<unsigned char> black(4 * 4 * 3, 0);
    ASSERT_TRUE(stbi_write_png(art.string().c_str(), 4, 4, 3, black.data(), 4 * 3));
    const HostProgram p("frame_bars", {{"psx.enhancement.bezel", "bezel",
                                        "[feature.resources]\nartwork = \"" + art.string() + "\"\n"}});
    platform::ProcessOptions o = p.run_options({"PLUGTEST_HOST=live", "PSX_EXIT_AFTER_MS=300"});
    o.timeout_ms = testsupport::scaled_ms(60000);
    const platform::ProcessResult r = platform::run_process(p.argv(kHeadless), o);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_NE(r.output.find("bezel artwork needs the OpenGL renderer; the software renderer shows the picture "
                            "without it"),
              npos)
        << r.output;
}

// A bezel artwork PNG chosen for the bezel package frames the 4:3 picture in an OpenGL window wider
// than 4:3; the X server's screen shows it beside the picture.
TEST(HostLook, TheBezelFramesThePictureInTheWindow) {
    HostProgram probe("frame_bars", {});
    const fs::path art = probe.dir / "bezel.png";
    {
        std::vector<unsigned char> magenta(64 * 36 * 3);
        for (size_t i = 0; i < magenta.size(); i += 3) magenta[i] = 255, magenta[i + 1] = 0, magenta[i + 2] = 255;
        ASSERT_TRUE(stbi_write_png(art.string().c_str(), 64, 36, 3, magenta.data(), 64 * 3));
    }
    const HostProgram p("frame_bars", {{"psx.enhancement.bezel", "bezel",
                                        "[feature.resources]\nartwork = \"" + art.string() + "\"\n"}});
    XRun run(p, {"--no-launcher", "--windowed", "--renderer", "opengl"}, "1280x720", {"PLUGTEST_HOST=live"});
    const fs::path grab = p.dir / "screen.ppm";
    std::string geometry;
    if (run.listening()) {
        run.wait_frames(30);
        run.x(
            "w=$(xdotool search --sync --name Kestrivel | head -1); xdotool windowmove $w 0 0; "
            "xdotool windowsize $w 1200 600");
        run.wait_frames(30);
        geometry = run.x("xdotool getwindowgeometry $(xdotool search --name Kestrivel | head -1)");
        run.x(std::string("'") + X_GRAB_PROGRAM + "' '" + grab.string() + "'");
    }
    const std::string& out = run.finish();
    EXPECT_NE(out.find("kestrivel: mod selected bezel artwork " + art.string() + "\n"), npos) << out;
    EXPECT_EQ(out.find("bezel artwork not shown"), npos) << out;
    EXPECT_EQ(out.find("request kept"), npos) << out;
    // The 4:3 picture is 800 wide in the middle of 1200: the bars at either side show the artwork.
    EXPECT_EQ(pixel(grab, 100, 300), 0xFF00FFu) << std::hex << pixel(grab, 100, 300) << "\n" << geometry << out;
    EXPECT_EQ(pixel(grab, 1100, 300), 0xFF00FFu) << std::hex << pixel(grab, 1100, 300);
    // The red bar, as the 15-bit picture shows it (31 is 255, as in the screenshots).
    EXPECT_EQ(pixel(grab, 300, 300), 0xFF0000u) << "the red bar: " << std::hex << pixel(grab, 300, 300);
    if (const char* keep = std::getenv("HOST_RUN_KEEP"))
        fs::copy_file(grab, keep, fs::copy_options::overwrite_existing);
}

// With the adaptive view the display aspect follows the window: up to 16:9 with that maximum, the
// window's own shape without one, never narrower than 4:3. (The guest's 2D picture is presented
// boxed at 4:3 inside that aspect, so the aspect is read from the program, not from the screen.)
TEST(HostAspect, TheAdaptiveViewFollowsTheWindow) {
    for (const auto& [scenario, size, want] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"adaptive", "2560 1080", "16:9"},
                                                                        {"adaptive-any", "1920 1080", "16:9"},
                                                                        {"adaptive-any", "2560 1080", "64:27"},
                                                                        {"adaptive-any", "600 800", "4:3"}}) {
        const HostProgram p("frame_bars", {});
        XRun run(p, kWindow, "2600x1200", {"PLUGTEST_HOST=" + scenario});
        std::string geometry;
        if (run.listening()) {
            run.wait_frames(20);
            run.x(
                "w=$(xdotool search --sync --name Kestrivel | head -1); xdotool windowmove $w 0 0; "
                "xdotool windowsize $w " +
                size);
            run.wait_frames(20);
            geometry = run.x("xdotool getwindowgeometry $(xdotool search --name Kestrivel | head -1)");
        }
        const std::string& out = run.finish();
        const std::string line = "plugtest: aspect " + want + "\n";
        const size_t chosen = out.find("plugtest: adaptive -> 1\n");
        EXPECT_NE(chosen, npos) << out;
        // The last aspect the plugin saw is the one the window gave.
        EXPECT_NE(out.rfind(line), npos) << scenario << " " << size << "\n" << geometry << out;
        EXPECT_EQ(out.find("plugtest: aspect ", out.rfind(line) + 1), npos) << scenario << " " << size << "\n" << out;
    }
}

// The internal-resolution plugin's option changed while the game runs rescales the OpenGL picture
// at once: screenshot_hires doubles its size, with no restart.
TEST(HostResolution, AChangedResolutionRescalesLive) {
    const HostProgram p("frame_bars", {{"psx.enhancement.internal-resolution", "internal-resolution",
                                        "[feature.values]\nresolution = \"1x\"\n"}});
    const fs::path trigger = p.dir / "go";
    XRun run(p, {"--no-launcher", "--hidden-window", "--renderer", "opengl"}, "1280x720",
             {"PLUGTEST_HOST=live", "PLUGTEST_HOST_TRIGGER=" + trigger.string(),
              "PLUGTEST_HOST_OPTION=psx.enhancement.internal-resolution internal-resolution resolution 2x"});
    std::string a, b;
    if (run.listening()) {
        run.wait_frames(30);
        a = shot(run, p.dir / "a.png", "screenshot_hires");
        testsupport::write_text(trigger, "");
        run.wait_frames(20);
        b = shot(run, p.dir / "b.png", "screenshot_hires");
    }
    const std::string& out = run.finish();
    EXPECT_NE(out.find("kestrivel: host enhancements: Internal Resolution 1x (Native)\n"), npos) << out;
    EXPECT_NE(out.find("kestrivel: internal scale 2x (live)\n"), npos) << out;
    EXPECT_EQ(debugclient::int_field(a, "width") * 2, debugclient::int_field(b, "width")) << a << "\n" << b;
    EXPECT_EQ(debugclient::int_field(a, "height") * 2, debugclient::int_field(b, "height")) << a << "\n" << b;
    EXPECT_EQ(out.find("needs a relaunch"), npos) << out;
}

}  // namespace
