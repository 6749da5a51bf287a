// Native widescreen drawn alike by the software, OpenGL and Vulkan renderers: the real program in a visible
// window inside an Xvfb session of its own at 2x, the wide picture taken by the debug server
// (screenshot_wide_hires) and the window grabbed from the X server. ws_nw_fill draws a full-width
// rectangle, a full-screen textured backdrop, masked sprites reaching into the margins and sprites
// wholly inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "program_folder.h"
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

namespace {

constexpr auto npos = std::string::npos;

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
    bool empty() const { return rgb.empty(); }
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

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// One run of ws_nw_fill in a visible 16:9 window: the wide picture at frame 60, the screen grabbed
// right after it, the debug server's backdrop-stretch answer, and the wide picture again after the
// stretch was set to 150 %, with the GPU state and the last present record at that point.
struct WideRun {
    std::string error, log, stretch, stretch150, gpu_state, present;
    Picture wide, wide150, screen;
    Rect window;
};

const char* const kGame = "[video]\naspect_ratio = \"16:9\"\n[widescreen]\nfull_2d = true\nnw_backdrop = true\n"
                          "nw_phase_backdrop = true\n";

WideRun run_program(const char* renderer, const std::vector<std::string>& env) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    WideRun r;
    const fs::path game = p.game_config("game.toml", "SLUS-00001", kGame);
    const fs::path disc = p.boot_disc("fill.cue", "ws_nw_fill");
    const fs::path go = p.dir / "grab.now", done = p.dir / "grab.done", tree = p.dir / "tree.txt",
                   grab = p.dir / "screen.ppm", wide = p.dir / "wide.png", wide150 = p.dir / "wide150.png";
    const std::string script = std::string("\"$@\" &\ngame=$!\n") + "while [ ! -e '" + go.string() +
                               "' ]; do sleep 0.05; done\nxwininfo -root -tree > '" + tree.string() + "'\n'" +
                               X_GRAB_PROGRAM + "' '" + grab.string() + "'\ntouch '" + done.string() +
                               "'\nwait $game\n";
    testsupport::write_text(p.dir / "window.sh", script);
    const std::vector<std::string> argv =
        testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24",
                              {"sh", (p.dir / "window.sh").string(), p.exe.string(), "--no-launcher", "--windowed",
                               "--renderer", renderer, "--game", game.string(), "--disc", disc.string()});
    std::vector<std::string> vars = {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60",
                                     "PSX_INTERNAL_RESOLUTION=2x"};
    vars.insert(vars.end(), env.begin(), env.end());
    platform::ProcessOptions o = p.run_options(vars);
    o.timeout_ms = testsupport::scaled_ms(90000);
    debugclient::ProgramRun program(argv, o, 30000);
    if (program.listening()) {
        debugclient::wait_frame(program.port(), 60, 30000);
        const std::string a =
            program.request("{\"cmd\":\"screenshot_wide_hires\",\"id\":1,\"path\":\"" + wide.string() + "\"}");
        if (a.find("\"ok\":true") == npos) r.error = "screenshot_wide_hires: " + a;
        testsupport::write_text(go, "");
        for (int i = 0; i < 400 && !fs::exists(done); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r.stretch = program.request("{\"cmd\":\"ws_backdrop_stretch\",\"id\":2}");
        program.request("{\"cmd\":\"ws_backdrop_stretch\",\"id\":3,\"pct\":150}");
        debugclient::wait_frame(program.port(), 75, 30000);
        r.stretch150 = program.request("{\"cmd\":\"ws_backdrop_stretch\",\"id\":4}");
        r.gpu_state = program.request("{\"cmd\":\"gpu_state\",\"id\":6}");
        r.present = program.request("{\"cmd\":\"present_ring\",\"id\":7,\"n\":1}");
        program.request("{\"cmd\":\"screenshot_wide_hires\",\"id\":5,\"path\":\"" + wide150.string() + "\"}");
    } else {
        r.error = "the debug server never listened";
    }
    r.log = program.finish().output;
    // WS_NATIVE_KEEP=prefix keeps the pictures for a look by eye.
    if (const char* keep = std::getenv("WS_NATIVE_KEEP")) {
        std::string stem = std::string(keep) + "_" + renderer;
        for (const std::string& e : env) stem += "_" + e.substr(0, e.find('=')) + e.substr(e.find('=') + 1);
        for (const auto& [from, to] : {std::pair{grab, ".ppm"}, std::pair{wide, ".png"}, std::pair{wide150, "_150.png"}})
            if (fs::exists(from)) fs::copy_file(from, stem + to, fs::copy_options::overwrite_existing);
    }
    r.wide = load_png(wide);
    r.wide150 = load_png(wide150);
    r.screen = load_ppm(grab);
    const std::string windows = testsupport::read_text(tree);
    const size_t at = windows.find("\"Kestrivel");
    if (at != npos)
        std::sscanf(windows.c_str() + windows.find(')', at) + 1, " %dx%d+%d+%d", &r.window.w, &r.window.h,
                    &r.window.x, &r.window.y);
    if (r.error.empty() && (r.wide.empty() || r.wide150.empty() || r.screen.empty() || r.window.w <= 0))
        r.error = "no wide picture, screen grab or window";
    if (!r.error.empty()) r.error += "\n" + r.log + "\n" + windows;
    return r;
}

// Runs are costly: each configuration runs once per process.
const WideRun& software() {
    static const WideRun r = run_program("software", {});
    return r;
}
const WideRun& opengl() {
    static const WideRun r = run_program("opengl", {});
    return r;
}
const WideRun& vulkan() {
    static const WideRun r = run_program("vulkan", {});
    return r;
}

bool yellow(const uint8_t* c) { return c[0] >= 200 && c[1] >= 200 && c[2] <= 60; }
bool red(const uint8_t* c) { return c[0] >= 200 && c[1] <= 60 && c[2] <= 60; }

// Columns of row y whose pixel is yellow.
int yellow_columns(const Picture& p, int y) {
    int n = 0;
    for (int x = 0; x < p.w; x++) n += yellow(p.at(x, y));
    return n;
}

// The share of the two margins' pixels (each `margin` columns wide) of a and b whose channels lie
// within two five-bit levels.
double margin_match(const Picture& a, const Picture& b, int margin) {
    if (a.w != b.w || a.h != b.h || a.w < 2 * margin) return 0.0;
    size_t same = 0, total = 0;
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            if (x >= margin && x < a.w - margin) continue;
            bool ok = true;
            for (int c = 0; c < 3; c++) ok = ok && std::abs(a.at(x, y)[c] / 8 - b.at(x, y)[c] / 8) <= 2;
            same += ok;
            total++;
        }
    return double(same) / double(total);
}

// At 2x the wide picture is 852 x 480: 320 columns and two margins of 53.
constexpr int kMargin = 2 * 53;

// The yellow rectangle starts at the framebuffer base and spans the display: its rows cover the
// whole wide picture, margins included, and the window shows them edge to edge.
void check_full_width_fill(const WideRun& r) {
    ASSERT_EQ(r.wide.w, 852);
    ASSERT_EQ(r.wide.h, 480);
    for (int y : {2 * 20, 2 * 30, 2 * 40 - 1}) EXPECT_EQ(yellow_columns(r.wide, y), 852) << "row " << y;
    EXPECT_EQ(yellow_columns(r.wide, 2 * 40), 0) << "the row below the rectangle";
    const int band = r.window.y + r.window.h * 30 / 240;
    EXPECT_TRUE(yellow(r.screen.at(r.window.x + 2, band))) << r.log;
    EXPECT_TRUE(yellow(r.screen.at(r.window.x + r.window.w - 3, band)));
}

// The backdrop, the frame's first drawing, is widened once, by the two margins: the wide picture's
// outer columns show the texture's first and last texels (red u / 8: 0 and 31) on every renderer,
// and a renderer's own backdrop stretch, asked for at 150 %, does not widen it a second time.
void check_backdrop(const WideRun& r) {
    // Backdrop texels in both margins: blue 8 (64 to 66 in eight bits) under the rectangle band.
    EXPECT_NEAR(r.wide.at(4, 2 * 60)[2], 65, 1);
    EXPECT_NEAR(r.wide.at(847, 2 * 60)[2], 65, 1);
    for (const int y : {2 * 50, 2 * 90, 2 * 150}) {
        EXPECT_LE(r.wide.at(0, y)[0], 8) << "row " << y;
        EXPECT_GE(r.wide.at(851, y)[0], 240) << "row " << y;
        const int sy = r.window.y + y * r.window.h / 480;
        EXPECT_LE(r.screen.at(r.window.x + 3, sy)[0], 12) << "window row " << sy;
        EXPECT_GE(r.screen.at(r.window.x + r.window.w - 4, sy)[0], 236) << "window row " << sy;
    }
    EXPECT_EQ(debugclient::int_field(r.stretch, "applied"), 0) << r.stretch;
    EXPECT_NE(r.stretch150.find("\"pct\":150"), npos) << r.stretch150;
    EXPECT_GE(margin_match(r.wide, r.wide150, kMargin), 0.99);
}

// The red rectangles set the mask bit; the sprites drawn over them check it: the red stays where
// the two overlap and the sprite (dark green in its top rows, where the backdrop is bright green)
// shows beside it, in both margins.
void check_masked_sprites(const WideRun& r) {
    // Wide column of display X x is 53 + x; at 2x doubled.
    auto px = [&](int x, int y) { return r.wide.at(2 * (53 + x) + 1, 2 * y + 1); };
    auto sprite = [&](int x, int y) { return px(x, y)[1] < 80 && !red(px(x, y)); };
    EXPECT_TRUE(red(px(-25, 120))) << "masked pixel under the left sprite";
    EXPECT_TRUE(sprite(-45, 120)) << "the left sprite beside the red";
    EXPECT_TRUE(red(px(-25, 105))) << "red above the left sprite";
    EXPECT_TRUE(red(px(345, 120))) << "masked pixel under the right sprite";
    EXPECT_TRUE(sprite(325, 120)) << "the right sprite in the margin beside the red";
    EXPECT_TRUE(sprite(310, 120)) << "the right sprite in the 4:3 picture";
}

// The sprites wholly inside a margin (16x16 at X -30 and 320, Y 180) are drawn over their black
// rectangles: the texture's blue 8 fills them, in the wide picture and in the window.
void check_margin_sprites(const WideRun& r) {
    for (const int x : {-30, 320}) {
        SCOPED_TRACE(x);
        for (const int dx : {1, 8, 14})
            for (const int dy : {1, 8, 14}) EXPECT_NEAR(r.wide.at(2 * (53 + x + dx), 2 * (180 + dy))[2], 65, 2);
        const int sx = r.window.x + (53 + x + 8) * r.window.w / 426, sy = r.window.y + (180 + 8) * r.window.h / 240;
        EXPECT_NEAR(r.screen.at(sx, sy)[2], 65, 4);
    }
}

// The last present record carries the widescreen state the GPU reports: the game mode and the
// extra width of the two margins.
void check_present_record(const WideRun& r) {
    const size_t ws = r.gpu_state.find("\"ws\":{");
    ASSERT_NE(ws, npos) << r.gpu_state;
    const std::string state = r.gpu_state.substr(ws);
    const long mode = debugclient::int_field(state, "game_mode"), extra = debugclient::int_field(state, "nw_extra");
    EXPECT_GT(extra, 0) << r.gpu_state;
    const size_t at = r.present.find("\"events\":[[");
    ASSERT_NE(at, npos) << r.present;
    unsigned seq = 0, frame = 0, width = 0, source = 0, height = 0, game_mode = 0, native = 0, fallback = 0,
             nw_extra = 0;
    int since = 0;
    char kind[16] = {};
    ASSERT_EQ(std::sscanf(r.present.c_str() + at + 11, "%u,%u,\"%15[^\"]\",%u,%u,%u,%u,%u,%u,%d,%u", &seq, &frame,
                          kind, &width, &source, &height, &game_mode, &native, &fallback, &since, &nw_extra),
              11)
        << r.present;
    EXPECT_EQ(long(game_mode), mode) << r.present << "\n" << r.gpu_state;
    EXPECT_EQ(long(nw_extra), extra) << r.present << "\n" << r.gpu_state;
}

TEST(WideNative, SoftwareOpenGlAndVulkanDrawTheMarginsAlike) {
    const WideRun &sw = software(), &gl = opengl(), &vk = vulkan();
    ASSERT_TRUE(sw.error.empty()) << sw.error;
    ASSERT_TRUE(gl.error.empty()) << gl.error;
    ASSERT_TRUE(vk.error.empty()) << vk.error;
    for (const WideRun* r : {&sw, &gl, &vk}) {
        SCOPED_TRACE(r == &sw ? "software" : r == &gl ? "opengl" : "vulkan");
        {
            SCOPED_TRACE("sprites inside the margins");
            check_margin_sprites(*r);
        }
        {
            SCOPED_TRACE("full-width rectangle");
            check_full_width_fill(*r);
        }
        {
            SCOPED_TRACE("backdrop");
            check_backdrop(*r);
        }
        {
            SCOPED_TRACE("masked sprites");
            check_masked_sprites(*r);
        }
        check_present_record(*r);
    }
    // Software is the reference for the margins: within two five-bit levels almost everywhere.
    for (const WideRun* r : {&gl, &vk}) {
        EXPECT_GE(margin_match(sw.wide, r->wide, kMargin), 0.99);
        EXPECT_GE(margin_match(sw.wide150, r->wide150, kMargin), 0.99);
    }
}

// The slow stencil path and the render thread give the OpenGL picture of the default run.
TEST(WideNative, StencilModesAndTheRenderThreadDrawTheSamePicture) {
    const WideRun& base = opengl();
    ASSERT_TRUE(base.error.empty()) << base.error;
    const std::vector<std::vector<std::string>> variants = {
        {"PSX_GL_WIDE_STENCIL_FULL=1"},
        {"PSX_RENDER_THREAD=1"},
        {"PSX_GL_WIDE_STENCIL_FULL=1", "PSX_RENDER_THREAD=1"},
    };
    for (const auto& env : variants) {
        SCOPED_TRACE(env.back());
        const WideRun r = run_program("opengl", env);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.wide.rgb == base.wide.rgb, true);
        EXPECT_EQ(r.wide150.rgb == base.wide150.rgb, true);
        if (env.back() == "PSX_RENDER_THREAD=1") {
            EXPECT_NE(r.log.find("render thread on"), npos) << r.log;
        }
    }
}

}  // namespace
