// Every built-in enhancement package changes what its page promises, in the window the player sees:
// the showcase guest (tests/guest/mods_showcase.c) runs without packages and with each, on each
// renderer where the package draws, and the screen grabbed from the X server, the recorded sound or
// the debug server's answer differs where the package promises a change. docs/mods.md has the
// table of which renderer shows what.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/png.h"
#include "showcase_window.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;
using showcase::Folder;
using showcase::Options;
using showcase::Rect;
using showcase::Seen;

namespace {

using Package = Folder::Package;

Seen run_with(const std::vector<Package>& packages, const std::string& renderer, const Options& o = {}) {
    Folder f;
    f.enable(packages);
    Seen r = showcase::window_run(f, renderer, o);
    return r;
}

const Package kCrt{"psx.enhancement.crt-filter", "crt-filter",
                   "screen_model = \"crt\"\nscanlines = \"on\"\nscanline_strength = \"100\"\n", ""};
const Package kSharp{"psx.enhancement.image-filtering", "image-filtering", "smoothing = \"sharp\"\n", ""};
const Package kFourTimes{"psx.enhancement.internal-resolution", "internal-resolution", "resolution = \"4x\"\n", ""};
const Package kPgxp{"psx.enhancement.pgxp", "pgxp", "", ""};
const Package kPost{"psx.enhancement.post-processing", "post-processing",
                    "bloom = \"on\"\nbloom_strength = \"200\"\nantialiasing = \"fxaa\"\n", ""};

// Regions of the showcase picture (guest pixels).
Rect red_bar(const Seen& r) { return r.guest(8, 8, 64, 80); }
Rect bar_edges(const Seen& r) { return r.guest(70, 20, 20, 60); }
Rect flat_triangle(const Seen& r) { return r.guest(100, 104, 120, 66); }
Rect gte_triangle(const Seen& r) { return r.guest(234, 140, 84, 34); }
Rect ram_box(const Seen& r) { return r.guest(244, 108, 56, 24); }
Rect read_bar(const Seen& r) { return r.guest(0, 178, 320, 4); }
Rect above_the_square(const Seen& r) { return r.guest(0, 0, 320, 196); }

const auto mixed = [](uint8_t r, uint8_t g, uint8_t) { return r > 40 && g > 40 && r < 215; };
const auto bar_blue = [](uint8_t r, uint8_t g, uint8_t b) { return r < 60 && g > 150 && b > 200; };

// The checks every renderer shares: the screen's colours and scanlines, sharp filtering, and an
// internal resolution that draws the edges again (with precise geometry, the GTE's triangle too).
void picture_packages(const std::string& renderer) {
    const Seen stock = run_with({}, renderer);
    ASSERT_TRUE(stock.ok) << stock.error;
    showcase::keep(stock, "stock_" + renderer);
    double plain[3];
    showcase::mean(stock.screen, red_bar(stock), plain);
    EXPECT_LT(plain[1], 4.0);
    EXPECT_LT(showcase::row_contrast(stock.screen, red_bar(stock)), 8.0);
    EXPECT_GT(showcase::count(stock.screen, bar_edges(stock), mixed), 20) << "the stock picture is smoothed";
    EXPECT_EQ(stock.ram_mib, 2u);
    EXPECT_GE(stock.read_vblanks, 40u) << "64 sectors at single speed take most of a second";

    {
        SCOPED_TRACE("CRT Filter");
        const Seen r = run_with({kCrt}, renderer);
        ASSERT_TRUE(r.ok) << r.error;
        showcase::keep(r, "crt_" + renderer);
        double tv[3];
        showcase::mean(r.screen, red_bar(r), tv);
        // The television's red is not the plain expansion's, and its rows alternate.
        EXPECT_GT(tv[1], 8.0) << tv[0] << "," << tv[1] << "," << tv[2];
        EXPECT_GT(showcase::row_contrast(r.screen, red_bar(r)), 120.0) << r.log;
    }
    {
        SCOPED_TRACE("Image Filtering");
        const Seen r = run_with({kSharp}, renderer);
        ASSERT_TRUE(r.ok) << r.error;
        showcase::keep(r, "sharp_" + renderer);
        EXPECT_EQ(showcase::count(r.screen, bar_edges(r), mixed), 0) << r.log;
    }
    const Seen four = run_with({kFourTimes}, renderer);
    {
        SCOPED_TRACE("Internal Resolution");
        ASSERT_TRUE(four.ok) << four.error;
        showcase::keep(four, "ires_" + renderer);
        EXPECT_GT(showcase::differing(stock.screen, four.screen, flat_triangle(four), 24), 60) << four.log;
    }
    {
        SCOPED_TRACE("PGXP");
        const Seen r = run_with({kFourTimes, kPgxp}, renderer);
        ASSERT_TRUE(r.ok) << r.error;
        showcase::keep(r, "pgxp_" + renderer);
        EXPECT_NE(r.log.find("(PGXP mod)"), std::string::npos) << r.log;
        EXPECT_GT(showcase::differing(four.screen, r.screen, gte_triangle(r), 24), 30)
            << "the GTE's triangle sits at its fractional positions";
    }
}

// The player resizes the window: the picture is laid out for the new size at once.
void laid_out_again_after_a_resize(const std::string& renderer) {
    Options o;
    o.before_grab = "xdotool search --name '^Kestrivel($| [^ a-z]+ )' windowsize 1000 500\nsleep 1.5";
    const Seen wide = run_with({}, renderer, o);
    ASSERT_TRUE(wide.ok) << wide.error;
    showcase::keep(wide, "resized_" + renderer);
    EXPECT_EQ(wide.window.w, 1000);
    double red[3];
    showcase::mean(wide.screen, red_bar(wide), red);
    EXPECT_GT(red[0], 200.0) << "the picture is fitted into the resized window, not left in its corner";
}

TEST(BuiltinWindow, SoftwareWindowShowsThePicturePackages) {
    picture_packages("software");
    laid_out_again_after_a_resize("software");
    // Post effects and HD textures need OpenGL: the run says so and the picture stays as it was.
    const Seen r = run_with({kPost}, "software");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.log.find("post effects (bloom, antialiasing_mode, post_shader) need the OpenGL renderer; the software "
                         "renderer shows the picture without them"),
              std::string::npos)
        << r.log;
}

TEST(BuiltinWindow, OpenGlWindowShowsThePicturePackages) {
    picture_packages("opengl");
    const Seen stock = run_with({}, "opengl");
    ASSERT_TRUE(stock.ok) << stock.error;
    {
        SCOPED_TRACE("Post Processing");
        const Seen r = run_with({kPost}, "opengl");
        ASSERT_TRUE(r.ok) << r.error;
        showcase::keep(r, "bloom_opengl");
        // Anti-aliasing softens every slanted edge (the moving square's rows left out).
        EXPECT_GT(showcase::differing(stock.screen, r.screen, above_the_square(r), 8), 200) << r.log;
    }
    {
        SCOPED_TRACE("Bezel");
        Folder f;
        // Magenta artwork: the window opens 16:9 and shows it beside the 4:3 picture.
        std::vector<uint8_t> rgb(size_t(64) * 36 * 3);
        for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 255, rgb[i + 1] = 0, rgb[i + 2] = 255;
        testsupport::write_text(f.dir / "bezel.png", psx_png_encode_rgb(rgb.data(), 64, 36));
        f.enable({{"psx.enhancement.bezel", "bezel", "", "artwork = \"" + (f.dir / "bezel.png").string() + "\"\n"}});
        Options o;
        // The player widens the window afterwards: the picture is laid out again, the artwork beside it.
        o.before_grab = "xdotool search --name '^Kestrivel($| [^ a-z]+ )' windowsize 1100 480\nsleep 1.5";
        const Seen r = showcase::window_run(f, "opengl", o);
        ASSERT_TRUE(r.ok) << r.error;
        showcase::keep(r, "bezel_opengl");
        EXPECT_EQ(r.window.w, 1100);
        EXPECT_EQ(r.picture.w, 640);
        const auto magenta = [](uint8_t red, uint8_t g, uint8_t b) { return red > 200 && g < 40 && b > 200; };
        const Rect left{r.window.x, r.window.y, r.picture.x - r.window.x, r.window.h};
        EXPECT_GT(showcase::count(r.screen, left, magenta), left.w * left.h * 9 / 10) << r.log;
        // The picture itself fills its 4:3 place.
        double red[3];
        showcase::mean(r.screen, red_bar(r), red);
        EXPECT_GT(red[0], 200.0);
    }
}

TEST(BuiltinWindow, VulkanWindowShowsThePicturePackages) {
    picture_packages("vulkan");
    const Seen r = run_with({kPost}, "vulkan");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.log.find("post effects (bloom, antialiasing_mode, post_shader) need the OpenGL renderer; the vulkan "
                         "renderer shows the picture without them"),
              std::string::npos)
        << r.log;
    laid_out_again_after_a_resize("vulkan");
}

// HD textures: dumping writes the sprite's texture while the game runs; a replacement under its
// name is drawn in the OpenGL window; the Vulkan renderer says at start that it draws the game's own.
TEST(BuiltinWindow, HdTexturesAreDumpedAndReplacedOnOpenGl) {
    Folder f;
    const fs::path pack = f.dir / "pack";
    fs::create_directories(pack / "replacements");
    // The sprite's texture is 15-bit: a pack dumps those only when its config.yaml asks for them.
    testsupport::write_text(pack / "config.yaml", "DumpC16Textures: true\n");
    const auto hd = [&](bool dump, bool replacements) {
        return Package{"psx.enhancement.hd-textures", "hd-textures",
                       std::string("dump = \"") + (dump ? "true" : "false") + "\"\nreplacements = \"" +
                           (replacements ? "true" : "false") + "\"\n",
                       "pack = \"" + pack.string() + "\"\n"};
    };
    f.enable({hd(true, false)});
    Options o;
    o.wait_request = R"({"cmd":"hd_textures","id":8})";
    o.wait_field = "dumped_textures";
    const Seen dumped = showcase::window_run(f, "opengl", o);
    ASSERT_TRUE(dumped.ok) << dumped.error;
    // The 64x64 15-bit sprite texture, under its pack name.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(pack / "dumps")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << dumped.log;
    const std::string name = files[0].filename().string();
    EXPECT_NE(name.find("64x64"), std::string::npos) << name;

    // An orange picture twice the size stands in for it.
    std::vector<uint8_t> orange(size_t(128) * 128 * 3);
    for (size_t i = 0; i < orange.size(); i += 3) orange[i] = 255, orange[i + 1] = 128, orange[i + 2] = 0;
    testsupport::write_text(pack / "replacements" / name, psx_png_encode_rgb(orange.data(), 128, 128));
    const auto is_orange = [](uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g > 90 && g < 170 && b < 60; };
    f.enable({hd(false, true)});
    const Seen gl = showcase::window_run(f, "opengl");
    ASSERT_TRUE(gl.ok) << gl.error;
    showcase::keep(gl, "hd_opengl");
    const Rect sprite = gl.guest(20, 108, 56, 56);
    EXPECT_GT(showcase::count(gl.screen, sprite, is_orange), sprite.w * sprite.h * 9 / 10) << gl.log;

    const Seen vk = showcase::window_run(f, "vulkan");
    ASSERT_TRUE(vk.ok) << vk.error;
    EXPECT_NE(vk.log.find("kestrivel: HD texture replacements need the OpenGL renderer; the vulkan renderer draws the "
                          "game's own textures (dumping works on every renderer)\n"),
              std::string::npos)
        << vk.log;
    EXPECT_EQ(showcase::count(vk.screen, vk.guest(20, 108, 56, 56), is_orange), 0);
}

// The machine's packages show in the showcase's own measurements: 8 MiB of RAM turn the box green,
// instant disc reads shorten the read bar; fast loading runs the read under turbo (the debug
// server's load transitions), and the debug-server package opens the port without the switch.
TEST(BuiltinWindow, MachinePackagesShowInThePicture) {
    {
        const Seen r = run_with({{"psx.enhancement.8mb-ram", "8mb-ram", "", ""},
                                 {"psx.enhancement.cd-speed", "cd-speed", "instant = \"true\"\n", ""}},
                                "opengl");
        ASSERT_TRUE(r.ok) << r.error;
        showcase::keep(r, "machine_opengl");
        EXPECT_EQ(r.ram_mib, 8u);
        double box[3];
        showcase::mean(r.screen, ram_box(r), box);
        EXPECT_GT(box[1], 150.0);
        EXPECT_LT(box[0], 60.0);
        EXPECT_LT(r.read_vblanks, 20u) << r.log;
        EXPECT_LT(showcase::count(r.screen, read_bar(r), bar_blue), r.picture.w / 8 * read_bar(r).h);
    }
    {
        Options o;
        o.debug_switch = false;
        o.requests = {R"({"cmd":"load_transitions","id":9})"};
        const Seen r = run_with({{"psx.enhancement.fast-loading", "fast-loading", "", ""},
                                 {"psx.feature.debug-server", "debug-server", "", ""}},
                                "opengl", o);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.replies.size(), 1u);
        EXPECT_NE(r.replies[0].find("\"turbo\":1"), std::string::npos) << r.replies[0] << r.log;
    }
}

// Enhanced Audio: the recorded tone is the high-quality mix's once it proved itself. The standard
// mix's Gaussian interpolation softens the square's edges; the high-quality mix keeps them, so the
// tone's sample-to-sample changes carry clearly more of its energy (measured on steady stretches of
// a quarter second, after the host's resampling).
TEST(BuiltinWindow, EnhancedAudioIsHeard) {
    const auto edge_energy = [](const std::vector<int16_t>& sound) {
        double most = 0.0;
        const size_t frames = sound.size() / 2, span = 11025;
        for (size_t from = 0; from + span <= frames; from += span) {
            double energy = 0.0, change = 0.0;
            for (size_t i = from; i < from + span; i++) {
                const double x = sound[2 * i];
                energy += x * x;
                if (i > from) change += (x - sound[2 * (i - 1)]) * (x - sound[2 * (i - 1)]);
            }
            if (std::sqrt(energy / double(span)) < 3000.0) continue;  // silence, or a gap of the output
            most = std::max(most, change / energy);
        }
        return most;
    };
    Options o;
    o.record_sound = true;
    const Seen stock = run_with({}, "opengl", o);
    ASSERT_TRUE(stock.ok) << stock.error;
    o.wait_enhanced_audio = true;
    const Seen r = run_with({{"psx.enhancement.enhanced-audio", "enhanced-audio", "", ""}}, "opengl", o);
    ASSERT_TRUE(r.ok) << r.error;
    showcase::keep(stock, "audio_stock");
    showcase::keep(r, "audio_enhanced");
    EXPECT_NE(r.log.find("kestrivel: Enhanced Audio in use: the high-quality mix matched the standard mix\n"),
              std::string::npos)
        << r.log;
    const double plain = edge_energy(stock.sound), enhanced = edge_energy(r.sound);
    EXPECT_GT(plain, 0.1) << "the stock run plays the tone";
    EXPECT_GT(enhanced, plain * 1.3) << plain << " " << enhanced;
}

// Rewind: holding its key shows the rewind panel under the picture. Without the game's
// configuration it says that it stays off.
TEST(BuiltinWindow, RewindShowsItsPanelWhileTheKeyIsHeld) {
    Options o;
    o.before_grab =
        "xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\nxdotool keydown F8\nsleep 1.5";
    o.after_grab = "xdotool keyup F8";
    o.requests = {R"({"cmd":"rewind_status","id":9})"};
    // Rewind keeps save states of the title: it needs the game's configuration.
    Folder f;
    o.args = {"--game", f.game_config("game.toml", "SLUS-00001").string()};
    f.enable({{"psx.feature.rewind", "rewind", "buffer = \"100\"\ninterval = \"1\"\n", ""}});
    const Seen r = showcase::window_run(f, "opengl", o);
    ASSERT_TRUE(r.ok) << r.error;
    showcase::keep(r, "rewind_opengl");
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_NE(r.replies[0].find("\"enabled\":true"), std::string::npos) << r.replies[0] << r.log;
    // The showcase leaves its bottom rows black; the panel (dark grey, with thumbnails) slides up into them.
    const Rect bottom = r.guest(0, 214, 320, 26);
    EXPECT_GT(showcase::count(r.screen, bottom, [](uint8_t a, uint8_t b, uint8_t c) { return a + b + c > 40; }),
              bottom.w * bottom.h / 2)
        << r.log;

    const Seen unconfigured = run_with({{"psx.feature.rewind", "rewind", "", ""}}, "opengl", Options{});
    ASSERT_TRUE(unconfigured.ok) << unconfigured.error;
    EXPECT_NE(unconfigured.log.find(
                  "kestrivel: rewind needs the game's configuration (its entry address); it stays off for this disc\n"),
              std::string::npos)
        << unconfigured.log;
}

}  // namespace
