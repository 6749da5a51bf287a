// The sprite tag in the window a player sees. ws_sprite_tag's game.toml names its HUD sprite
// routine as a sprite drawer, anchored at the screen's right edge, in 16:9 aspect mode. A first,
// headless run captures the code and compiles it; the native runs that follow show in visible
// windows on Xvfb screens of their own (software, OpenGL on llvmpipe, Vulkan on lavapipe), grabbed
// from the X server: the routine's red sprite keeps its shape beside the edge, while the green
// sprite of the same size, drawn without the routine, is stretched with the rest of the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "guest_go_run.h"
#include "guest_symbols.h"
#include "platform/process.h"
#include "platform/text.h"
#include "program_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTitle = "SLUS-00001";

// A binary PPM as x_grab writes it.
struct Screen {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

Screen load_ppm(const fs::path& path) {
    Screen s;
    const std::vector<uint8_t> bytes = testsupport::read_file(path);
    int maxval = 0, used = 0;
    if (bytes.size() < 16 ||
        std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %d %d %d%n", &s.w, &s.h, &maxval, &used) != 3)
        return Screen{};
    const size_t start = size_t(used) + 1, n = size_t(s.w) * size_t(s.h) * 3;
    if (bytes.size() < start + n) return Screen{};
    s.rgb.assign(bytes.begin() + long(start), bytes.begin() + long(start + n));
    return s;
}

// The bounds, in screen pixels, of the pixels a test accepts (x1 and y1 one past the last).
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int w() const { return x1 - x0; }
    int h() const { return y1 - y0; }
    bool empty() const { return x1 < 0; }
};

template <class Accept>
Box box_of(const Screen& s, Accept accept) {
    Box b;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            if (accept(s.at(x, y))) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1);
                b.y1 = std::max(b.y1, y + 1);
            }
    return b;
}

// The game's colours, with room for a filtered edge: the background 0x202020, red and green.
bool background(const uint8_t* c) {
    return c[0] >= 0x18 && c[0] <= 0x28 && c[1] >= 0x18 && c[1] <= 0x28 && c[2] >= 0x18 && c[2] <= 0x28;
}
bool red(const uint8_t* c) { return c[0] >= 0x80 && c[1] < 0x60 && c[2] < 0x60; }
bool green(const uint8_t* c) { return c[1] >= 0x80 && c[0] < 0x60 && c[2] < 0x60; }

struct WindowPicture {
    std::string error, log;
    Box picture, red, green;
    uint64_t native = 0;
};

// One native run in a visible window: the screen grabbed once frame 90 was shown.
WindowPicture window_run(const testsupport::ProgramFolder& p, const fs::path& game, const fs::path& disc,
                         const char* renderer) {
    WindowPicture r;
    const fs::path go = p.dir / "grab.now", done = p.dir / "grab.done", grab = p.dir / "screen.ppm";
    fs::remove(go);
    fs::remove(done);
    fs::remove(grab);
    fs::remove(p.dir / "data" / "psx_last_run_report.json");
    const std::string script = std::string("\"$@\" &\ngame=$!\nwhile [ ! -e '") + go.string() +
                               "' ]; do sleep 0.05; done\n'" + X_GRAB_PROGRAM + "' '" + grab.string() + "'\ntouch '" +
                               done.string() + "'\nwait $game\n";
    testsupport::write_text(p.dir / "window.sh", script);
    const std::vector<std::string> argv = testsupport::xvfb_run(
        p.dir.path(), "-screen 0 1280x720x24",
        {"sh", (p.dir / "window.sh").string(), p.exe.string(), "--no-launcher", "--windowed", "--renderer", renderer,
         "--data-dir", (p.dir / "data").string(), "--game", game.string(), "--disc", disc.string()});
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_POLL_PASS=0", "SDL_AUDIODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    debugclient::ProgramRun program(argv, o, 30000);
    if (program.listening()) {
        debugclient::wait_frame(program.port(), 90, 30000);
        testsupport::write_text(go, "");
        testsupport::wait_until([&] { return fs::exists(done); }, 20);
    } else {
        r.error = "the debug server never listened";
    }
    r.log = program.finish().output;
    // SPRITE_TAG_WINDOW_KEEP=prefix keeps the grab for a look by eye.
    if (const char* keep = std::getenv("SPRITE_TAG_WINDOW_KEEP"); keep && fs::exists(grab))
        fs::copy_file(grab, std::string(keep) + "_" + renderer + ".ppm", fs::copy_options::overwrite_existing);
    const Screen screen = load_ppm(grab);
    r.picture = box_of(screen, background);
    r.red = box_of(screen, red);
    r.green = box_of(screen, green);
    if (r.error.empty() && (r.picture.empty() || r.red.empty() || r.green.empty()))
        r.error = "no picture with both sprites on the screen";
    const json report =
        json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"), nullptr, false);
    if (report.is_object() && report.contains("overlay_loader"))
        r.native = report["overlay_loader"].value("disp_native", uint64_t{0});
    return r;
}

TEST(TitleHookWindowRun, TheTaggedSpriteKeepsItsShapeAtTheEdgeTheUntaggedOneStretches) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    const fs::path exe = testsupport::guest_exe("ws_sprite_tag");
    const auto symbols = guestsym::symbols_of(fs::path(exe).replace_extension(".elf"));
    ASSERT_TRUE(symbols.count("st_sprite")) << exe;
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("cd.iso", "ws_sprite_tag");
    const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                " --game " + platform::text_shell_quote((p.dir / "game.toml").string());
    // Aspect mode from the start: the 4:3 picture is drawn across the 16:9 window.
    const fs::path game =
        p.game_config("game.toml", kTitle,
                      "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command +
                          "\"\n\n[video]\naspect_ratio = \"16:9\"\n\n[widescreen]\nnative_wide = false\nfull_2d = "
                          "true\nsprite_tag_funcs = [\"" +
                          guestsym::hex(symbols.at("st_sprite")) + "\"]\nsprite_anchor_addr = \"800F1000\"\n");
    {
        testsupport::GuestGoRun first(p, game, disc);
        ASSERT_TRUE(first.listening()) << first.finish().output;
        ASSERT_TRUE(first.wait_ready()) << first.finish().output;
        ASSERT_TRUE(first.go_and_wait_done()) << first.finish().output;
        first.compile_captured(p.dir / "data" / "captures" / kTitle / "overlay_captures.json");
        ASSERT_EQ(first.finish().exit_code, 0);
    }

    for (const char* renderer : {"software", "opengl", "vulkan"}) {
        SCOPED_TRACE(renderer);
        const WindowPicture r = window_run(p, game, disc, renderer);
        ASSERT_TRUE(r.error.empty()) << r.error << "\n" << r.log;
        EXPECT_GT(r.native, 0u) << r.log;
        // The guest's 320 x 240 fill the window's 16:9 picture: a guest pixel is 4/3 as wide
        // as it is tall.
        const double unit_x = r.picture.w() / 320.0, unit_y = r.picture.h() / 240.0;
        EXPECT_NEAR(double(r.picture.w()) / r.picture.h(), 16.0 / 9.0, 0.02);
        // Untagged, the green sprite stays where the game put it, X 300 to 316, stretched.
        EXPECT_NEAR(r.green.x0, r.picture.x0 + 300 * unit_x, 2.0);
        EXPECT_NEAR(r.green.x1, r.picture.x0 + 316 * unit_x, 2.0);
        EXPECT_NEAR(r.green.h(), 8 * unit_y, 2.0);
        // Tagged, the red one is three quarters as wide about the edge at 320: X 305 to 317, a
        // 16 x 8 sprite shown twice as wide as it is tall.
        EXPECT_NEAR(r.red.x0, r.picture.x0 + 305 * unit_x, 2.0);
        EXPECT_NEAR(r.red.x1, r.picture.x0 + 317 * unit_x, 2.0);
        EXPECT_NEAR(r.red.h(), 8 * unit_y, 2.0);
        EXPECT_NEAR(double(r.red.w()) / r.red.h(), 2.0, 0.15);
        EXPECT_GT(double(r.green.w()) / r.green.h(), 2.5);
    }
}

}  // namespace
