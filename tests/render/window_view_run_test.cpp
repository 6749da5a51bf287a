// What the player sees: the real program in a visible window (software, OpenGL on llvmpipe, Vulkan
// on lavapipe) inside an Xvfb session of its own, the screen grabbed from the X server and set
// against the program's own screenshot of the same frame.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "program_folder.h"
#include "scene_runner.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using rendertest::Picture;

namespace {

constexpr uint32_t kMailbox = 0x800F0000u;
constexpr uint32_t kSceneDone = 0x5CE4E0D5u;

const char* renderer_name(int r) { return r == 0 ? "software" : r == 1 ? "opengl" : "vulkan"; }

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct WindowRun {
    bool ok = false;
    std::string error, log;
    Picture screen;  // the X server's whole screen
    Picture shot;    // the program's screenshot_file of the same moment
    Rect window;     // the game window on the screen
    std::vector<std::string> replies;
};

Picture load_png(const fs::path& path) {
    Picture p;
    int n = 0;
    if (unsigned char* px = stbi_load(path.c_str(), &p.w, &p.h, &n, 3)) {
        p.rgb.assign(px, px + size_t(p.w) * size_t(p.h) * 3);
        stbi_image_free(px);
    }
    return p;
}

// A binary PPM as x_grab writes it.
Picture load_ppm(const fs::path& path) {
    Picture p;
    const std::vector<uint8_t> bytes = testsupport::read_file(path);
    int maxval = 0, used = 0;
    if (bytes.size() < 16 || std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %d %d %d%n", &p.w, &p.h,
                                         &maxval, &used) != 3)
        return Picture{};
    const size_t start = size_t(used) + 1, n = size_t(p.w) * size_t(p.h) * 3;
    if (bytes.size() < start + n) return Picture{};
    p.rgb.assign(bytes.begin() + long(start), bytes.begin() + long(start + n));
    return p;
}

uint32_t word_at(const std::string& reply, size_t offset) {
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos || reply.size() < at + 7 + offset * 2 + 8) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | uint32_t(std::stoul(reply.substr(at + 7 + offset * 2 + size_t(i) * 2, 2), nullptr, 16));
    return v;
}

// Runs a guest program in a visible window on a screen of the given size, waits for a scene to finish
// (other programs for 90 frames) and a few frames more, then grabs the screen and takes
// screenshot_file.
WindowRun window_run(const testsupport::ProgramFolder& p, const std::string& guest, int renderer,
                     const std::string& screen, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::vector<std::string>& requests = {}) {
    const bool scene = guest.rfind("scene_", 0) == 0;
    WindowRun r;
    const fs::path disc = p.boot_disc(guest + ".cue", guest);
    const fs::path go = p.dir / "grab.now", done = p.dir / "grab.done", tree = p.dir / "tree.txt",
                   grab = p.dir / "screen.ppm", shot = p.dir / "shot.png";
    fs::remove(go);
    fs::remove(done);
    const std::string script = std::string("\"$@\" &\ngame=$!\n") + "while [ ! -e '" + go.string() +
                               "' ]; do sleep 0.05; done\nxwininfo -root -tree > '" + tree.string() + "'\n'" +
                               X_GRAB_PROGRAM + "' '" + grab.string() + "'\ntouch '" + done.string() +
                               "'\nwait $game\n";
    testsupport::write_text(p.dir / "window.sh", script);
    std::vector<std::string> argv = testsupport::xvfb_run(
        p.dir.path(), "-screen 0 " + screen + "x24",
        {"sh", (p.dir / "window.sh").string(), p.exe.string(), "--no-launcher", "--renderer", renderer_name(renderer)});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--disc", disc.string()});
    std::vector<std::string> vars = {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"};
    vars.insert(vars.end(), env.begin(), env.end());
    platform::ProcessOptions o = p.run_options(vars);
    o.timeout_ms = testsupport::scaled_ms(90000);
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    if (run.listening()) {
        bool finished = !scene;
        if (!scene) debugclient::wait_frame(port, 90, 30000);
        for (int i = 0; i < 600 && !finished; i++) {
            const std::string m =
                run.request("{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x" + [] {
                    char t[16];
                    std::snprintf(t, sizeof t, "%08X", kMailbox);
                    return std::string(t);
                }() + "\",\"len\":32}");
            finished = word_at(m, 0) == 0x58424D4Bu && word_at(m, 24) == kSceneDone;
            if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!finished) r.error = "the scene never finished";
        // A few presents of the finished picture.
        const long frame = debugclient::int_field(run.request("{\"cmd\":\"frame\",\"id\":4}"), "frame");
        debugclient::wait_frame(port, frame + 20, 20000);
        testsupport::write_text(go, "");
        for (int i = 0; i < 400 && !fs::exists(done); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string a = run.request("{\"cmd\":\"screenshot_file\",\"id\":5,\"path\":\"" + shot.string() + "\"}");
        if (a.find("\"ok\":true") == std::string::npos && r.error.empty()) r.error = "screenshot_file: " + a;
        for (const std::string& q : requests) r.replies.push_back(run.request(q));
    } else {
        r.error = "the debug server never listened";
    }
    r.log = run.finish().output;
    // WINDOW_VIEW_KEEP=prefix keeps the grab and the screenshot for a look by eye.
    if (const char* keep = std::getenv("WINDOW_VIEW_KEEP")) {
        const std::string stem = std::string(keep) + "_" + guest + "_" + renderer_name(renderer) + "_" + screen;
        fs::copy_file(grab, stem + ".ppm", fs::copy_options::overwrite_existing);
        fs::copy_file(shot, stem + ".png", fs::copy_options::overwrite_existing);
    }
    r.screen = load_ppm(grab);
    r.shot = load_png(shot);
    const std::string windows = testsupport::read_text(tree);
    const size_t at = windows.find("\"Kestrivel");
    if (at != std::string::npos)
        std::sscanf(windows.c_str() + windows.find(')', at) + 1, " %dx%d+%d+%d", &r.window.w, &r.window.h,
                    &r.window.x, &r.window.y);
    if (r.error.empty() && (r.screen.rgb.empty() || r.shot.rgb.empty() || r.window.w <= 0))
        r.error = "no screen grab, screenshot or window";
    r.ok = r.error.empty();
    if (!r.ok) r.error += "\n" + r.log + "\n" + windows;
    return r;
}

// The screenshot's colour channel c at picture position (u, v) in pixels, sampled bilinearly with
// clamped edges.
double bilinear(const Picture& p, double u, double v, int c) {
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, p.w - 1);
        y = std::clamp(y, 0, p.h - 1);
        return double(p.rgb[(size_t(y) * size_t(p.w) + size_t(x)) * 3 + size_t(c)]);
    };
    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
    const double fx = u - x0, fy = v - y0;
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// The share of the screen rectangle's pixels that show the screenshot scaled into it, each channel
// within 8 of it: sampled at the nearest pixel, or bilinearly where the presenter smooths.
double match_share(const Picture& screen, const Rect& at, const Picture& shot, bool smooth) {
    if (at.w <= 0 || at.h <= 0 || shot.w <= 0 || shot.h <= 0) return 0.0;
    size_t same = 0, total = 0;
    for (int y = 0; y < at.h; y++)
        for (int x = 0; x < at.w; x++) {
            const int sx = at.x + x, sy = at.y + y;
            if (sx < 0 || sy < 0 || sx >= screen.w || sy >= screen.h) {
                total++;
                continue;
            }
            const int px = int(int64_t(x) * shot.w / at.w), py = int(int64_t(y) * shot.h / at.h);
            const double u = (x + 0.5) * shot.w / at.w - 0.5, v = (y + 0.5) * shot.h / at.h - 0.5;
            const uint8_t* a = &screen.rgb[(size_t(sy) * size_t(screen.w) + size_t(sx)) * 3];
            const uint8_t* b = &shot.rgb[(size_t(py) * size_t(shot.w) + size_t(px)) * 3];
            bool ok = true;
            for (int c = 0; c < 3; c++)
                ok = ok && std::abs(a[c] - (smooth ? bilinear(shot, u, v, c) : double(b[c]))) <= 8.0;
            same += ok;
            total++;
        }
    return double(same) / double(total);
}

// The 4:3 picture fitted into a window, as every presenter places it.
Rect fit_4_3(const Rect& w) {
    Rect r = w;
    if (w.h * 4 > w.w * 3) {
        r.h = w.w * 3 / 4;
        r.y = w.y + (w.h - r.h) / 2;
    } else {
        r.w = w.h * 4 / 3;
        r.x = w.x + (w.w - r.w) / 2;
    }
    return r;
}

// The smallest rectangle holding every pixel of the screen that is not black.
Rect lit_box(const Picture& screen) {
    int x0 = screen.w, y0 = screen.h, x1 = -1, y1 = -1;
    for (int y = 0; y < screen.h; y++)
        for (int x = 0; x < screen.w; x++) {
            const uint8_t* a = &screen.rgb[(size_t(y) * size_t(screen.w) + size_t(x)) * 3];
            if (a[0] <= 8 && a[1] <= 8 && a[2] <= 8) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    return x1 < 0 ? Rect{} : Rect{x0, y0, x1 + 1 - x0, y1 + 1 - y0};
}

// Each window shows its own screenshot: the VRAM picture smoothed (the default look), a 24-bit movie
// picture unfiltered (the default movie filter) on every presenter. The software and Vulkan windows
// sample edge to edge; the OpenGL presenter insets its samples by half a texel, which shifts them by
// up to a texel, so it only has to come out no closer than they do.
TEST(WindowView, EachWindowShowsItsOwnScreenshot) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    for (const char* guest : {"scene_prims", "scene_depth24"}) {
        const bool smooth = guest == std::string("scene_prims");
        double share[3] = {};
        for (int renderer : {0, 1, 2}) {
            SCOPED_TRACE(std::string(guest) + " on " + renderer_name(renderer));
            const WindowRun r = window_run(p, guest, renderer, "1280x720", {"--windowed"}, {});
            ASSERT_TRUE(r.ok) << r.error;
            share[renderer] = match_share(r.screen, fit_4_3(r.window), r.shot, smooth);
        }
        SCOPED_TRACE(guest);
        EXPECT_GE(share[0], 0.95);
        EXPECT_GE(share[2], 0.95);
        EXPECT_GE(share[2], share[1]);
        EXPECT_GE(share[0], share[1]);
    }
}

// In fullscreen on a 1280x1024 screen every presenter fills (0,32)-(1280,992) with the 4:3 picture
// and leaves black bars above and below (OpenGL's half-texel inset set aside, as above).
TEST(WindowView, FullscreenPlacesThePictureAlikeOnEveryPresenter) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    for (int renderer : {0, 1, 2}) {
        SCOPED_TRACE(renderer_name(renderer));
        const WindowRun r = window_run(p, "scene_prims", renderer, "1280x1024", {"--fullscreen"}, {});
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.screen.w, 1280);
        ASSERT_EQ(r.screen.h, 1024);
        if (renderer != 1) {
            EXPECT_GE(match_share(r.screen, Rect{0, 32, 1280, 960}, r.shot, true), 0.95);
        }
        const Rect lit = lit_box(r.screen);
        EXPECT_EQ(lit.x, 0);
        EXPECT_EQ(lit.y, 32);
        EXPECT_EQ(lit.w, 1280);
        EXPECT_EQ(lit.h, 960);
    }
}

const uint8_t* pixel(const Picture& p, int x, int y) { return &p.rgb[(size_t(y) * size_t(p.w) + size_t(x)) * 3]; }

// The widths of the runs of light and dark pixels along a row, starting with whether the first is light.
std::vector<int> runs_along(const Picture& p, int y, bool* first_light) {
    std::vector<int> runs;
    bool light = pixel(p, 0, y)[1] > 128;
    *first_light = light;
    int n = 0;
    for (int x = 0; x < p.w; x++) {
        const bool l = pixel(p, x, y)[1] > 128;
        if (l != light) {
            runs.push_back(n);
            n = 0;
            light = l;
        }
        n++;
    }
    runs.push_back(n);
    return runs;
}

// A 320x240 picture fills a 640x480 screen at exactly 2x. Unfiltered, every presenter shows each VRAM
// column as two window columns starting at the left edge, level 31 as 255, and, with scanlines at
// full strength, every second row of the white half black (the edge of a line) and the others white.
TEST(WindowView, ThePresentersAgreeOnLevelsColumnsAndScanlines) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path game = p.game_config("game.toml", "SLUS-00001", "[video]\nantialiasing = false\n");
    for (int renderer : {0, 1, 2}) {
        for (bool scanlines : {false, true}) {
            SCOPED_TRACE(std::string(renderer_name(renderer)) + (scanlines ? " with scanlines" : ""));
            std::vector<std::string> env;
            if (scanlines) env = {"PSX_SCANLINES=1", "PSX_SCANLINE_STRENGTH=1"};
            const WindowRun r =
                window_run(p, "scene_bars", renderer, "640x480", {"--fullscreen", "--game", game.string()}, env);
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.screen.w, 640);
            ASSERT_EQ(r.screen.h, 480);
            if (!scanlines) {
                for (int x : {0, 321, 639}) {
                    const uint8_t* white = pixel(r.screen, x, 360);
                    EXPECT_EQ(int(white[0]) << 16 | int(white[1]) << 8 | white[2], 0xFFFFFF) << x;
                }
                bool first_light = false;
                const std::vector<int> runs = runs_along(r.screen, 60, &first_light);
                EXPECT_TRUE(first_light);
                EXPECT_EQ(runs, std::vector<int>(320, 2));
                continue;
            }
            int bright = 255, dark = 0;
            for (int y = 240; y < 480; y++) {
                const int g = pixel(r.screen, 320, y)[1];
                if (y % 2 == 0)
                    bright = std::min(bright, g);
                else
                    dark = std::max(dark, g);
            }
            EXPECT_GE(bright, 250);
            EXPECT_LE(dark, 8);
        }
    }
}

// Pixels partly covered by a triangle of pgxp_depth (flat 0xC0 green and red on black): some channel
// lies well between nothing and the full level. One sample per window pixel shows none.
int blended_edge_pixels(const Picture& p) {
    int n = 0;
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            const uint8_t* m = pixel(p, x, y);
            n += std::any_of(m, m + 3, [](uint8_t c) { return c > 24 && c < 176; });
        }
    return n;
}

// At 4x on a 640x480 screen the picture is twice the window's size each way: every presenter
// averages it down, unfiltered presentation included, so the triangles' edges show blended pixels.
TEST(WindowView, ARaisedResolutionIsFilteredDownOnEveryPresenter) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path game = p.game_config("game.toml", "SLUS-00001", "[video]\nantialiasing = false\n");
    for (int renderer : {0, 1, 2}) {
        SCOPED_TRACE(renderer_name(renderer));
        const WindowRun r = window_run(p, "pgxp_depth", renderer, "640x480", {"--fullscreen", "--game", game.string()},
                                       {"PSX_INTERNAL_RESOLUTION=4x"});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_GE(blended_edge_pixels(r.screen), 200) << r.log;
    }
}

// The pixels of a rectangle of the picture that are magenta (the margin triangle of ws_margin).
int magenta_in(const Picture& pic, const Rect& at) {
    int n = 0;
    for (int y = std::max(at.y, 0); y < std::min(at.y + at.h, pic.h); y++)
        for (int x = std::max(at.x, 0); x < std::min(at.x + at.w, pic.w); x++) {
            const uint8_t* a = &pic.rgb[(size_t(y) * size_t(pic.w) + size_t(x)) * 3];
            n += a[0] > 150 && a[1] < 80 && a[2] > 150;
        }
    return n;
}

// With a 16:9 aspect and native widescreen, the triangle that lies wholly right of the 4:3 picture
// shows in the right margin of every presenter's window, and OpenGL's wide screenshots hold it.
TEST(WindowView, WidescreenShowsTheMarginGeometryOnEveryPresenter) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path game = p.game_config("game.toml", "SLUS-00001",
                                        "[video]\naspect_ratio = \"16:9\"\n[widescreen]\nfull_2d = true\n");
    const fs::path band = p.dir / "wide_band.png", full = p.dir / "wide_full.png";
    for (int renderer : {0, 1, 2}) {
        SCOPED_TRACE(renderer_name(renderer));
        std::vector<std::string> requests;
        if (renderer == 1)
            requests = {"{\"cmd\":\"screenshot_wide_hires\",\"id\":7,\"path\":\"" + band.string() + "\"}",
                        "{\"cmd\":\"wide_full\",\"id\":8,\"path\":\"" + full.string() + "\"}"};
        const WindowRun r = window_run(p, "ws_margin", renderer, "1280x720", {"--windowed", "--game", game.string()},
                                       {}, requests);
        ASSERT_TRUE(r.ok) << r.error;
        // The window is 16:9; its right tenth lies in the margin.
        EXPECT_NEAR(double(r.window.w) / r.window.h, 16.0 / 9.0, 0.02) << r.window.w << "x" << r.window.h;
        const Rect right{r.window.x + r.window.w * 9 / 10, r.window.y, r.window.w / 10, r.window.h};
        EXPECT_GT(magenta_in(r.screen, right), 100) << r.log;
        if (renderer != 1) continue;
        ASSERT_EQ(r.replies.size(), 2u);
        EXPECT_NE(r.replies[0].find("\"ok\":true"), std::string::npos) << r.replies[0];
        EXPECT_NE(r.replies[1].find("\"ok\":true"), std::string::npos) << r.replies[1];
        if (const char* keep = std::getenv("WINDOW_VIEW_KEEP")) {
            fs::copy_file(band, std::string(keep) + "_band.png", fs::copy_options::overwrite_existing);
            fs::copy_file(full, std::string(keep) + "_full.png", fs::copy_options::overwrite_existing);
        }
        const Picture wide = load_png(band);
        EXPECT_GT(magenta_in(wide, Rect{wide.w * 9 / 10, 0, wide.w / 10, wide.h}), 50) << r.replies[0];
        const Picture whole = load_png(full);
        EXPECT_GT(magenta_in(whole, Rect{0, 0, whole.w, whole.h}), 50) << r.replies[1];
    }
}

// The window's own pixels on the screen.
Picture window_pixels(const WindowRun& r) {
    Picture out;
    out.w = r.window.w, out.h = r.window.h;
    for (int y = r.window.y; y < r.window.y + r.window.h; y++)
        for (int x = r.window.x; x < r.window.x + r.window.w; x++) {
            const bool in = x >= 0 && y >= 0 && x < r.screen.w && y < r.screen.h;
            for (int c = 0; c < 3; c++) out.rgb.push_back(in ? pixel(r.screen, x, y)[c] : 0);
        }
    return out;
}

// OpenGL draws on its render thread by default where the program may use 4 processors or more,
// and the window shows the very picture it shows with the thread off: turned off for the run, or
// by default where only two processors are allowed.
TEST(WindowView, TheRenderThreadByDefaultShowsTheSameWindowAsWithoutIt) {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    if (CPU_COUNT(&own) < 4) GTEST_SKIP() << "fewer than 4 processors allowed";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; cpu++)
        if (CPU_ISSET(cpu, &own)) CPU_SET(cpu, &two), n++;
    const struct {
        const char* name;
        std::vector<std::string> env;
        bool two_processors;
        bool on;
    } cases[] = {
        {"by default", {}, false, true},
        {"turned off", {"PSX_RENDER_THREAD=0"}, false, false},
        {"two processors", {}, true, false},
    };
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    Picture first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The program inherits the test's processors.
        if (c.two_processors) {
            ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        }
        const WindowRun r = window_run(p, "scene_prims", 1, "1280x720", {"--windowed"}, c.env,
                                       {"{\"cmd\":\"render_thread\",\"id\":6}"});
        sched_setaffinity(0, sizeof own, &own);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.replies.size(), 1u);
        EXPECT_NE(r.replies[0].find(c.on ? "\"active\":1," : "\"active\":0,"), std::string::npos) << r.replies[0];
        EXPECT_EQ(r.log.find("render thread on (OpenGL") != std::string::npos, c.on) << r.log;
        const Picture seen = window_pixels(r);
        ASSERT_GT(seen.w, 0);
        if (first.rgb.empty()) {
            first = seen;
            continue;
        }
        ASSERT_EQ(seen.w, first.w);
        ASSERT_EQ(seen.h, first.h);
        size_t differ = 0;
        for (size_t i = 0; i < seen.rgb.size(); i++) differ += seen.rgb[i] != first.rgb[i];
        EXPECT_EQ(differ, 0u) << seen.w << "x" << seen.h;
    }
}

}  // namespace
