// The frame-interpolation source a mod picks, on the real program (hidden OpenGL window on Xvfb, a
// 60 Hz display): the test plugin "test.interp_source" asks for blending at the display's rate over
// fg_grid, whose grid slides 10 pixels a game frame and flips every 2 VBlanks. A burst of
// consecutive presents, taken from the window as shown, is judged by its pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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

constexpr int kShots = 16;

// Whether the grid's middle row of cells shows one game frame alone: nearly every pixel is one of
// the grid's two cell colours or the background (a blend of two frames mixes them where a cell
// edge slid by). -1 when the picture could not be read.
int one_frame(const fs::path& png) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!px) return -1;
    static const int kColours[3][3] = {{0x20, 0x20, 0xC0}, {0xE0, 0xE0, 0x20}, {0x10, 0x10, 0x10}};
    const int y = int((120 - 88 + 25 * 2 + 12) * double(h) / 240.0);
    int near = 0;
    for (int x = 0; x < w; x++) {
        const unsigned char* c = px + 3 * (size_t(y) * size_t(w) + size_t(x));
        for (const auto& k : kColours)
            if (std::abs(c[0] - k[0]) + std::abs(c[1] - k[1]) + std::abs(c[2] - k[2]) <= 24) {
                near++;
                break;
            }
    }
    stbi_image_free(px);
    return near * 100 >= w * 95 ? 1 : 0;
}

struct SourceRun {
    std::string log, interp;
    int alone = 0, read = 0;
};

SourceRun run_with_source(int source) {
    testsupport::ProgramFolder p(KESTRIVEL_PLUGTEST);
    const fs::path disc = p.boot_disc("grid.cue", "fg_grid");
    const fs::path game = p.game_config("title.toml", "SLUS-00001");
    fs::create_directories(p.dir / "mods/installed/interp/1.0.0");
    testsupport::write_text(p.dir / "mods/installed/interp/1.0.0/manifest.toml",
                            "format_version = 13\nid = \"interp\"\nversion = \"1.0.0\"\nname = \"Interp\"\n"
                            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                            "default_enabled = true\n[[plugin]]\nfeature = \"f\"\nid = \"test.interp_source\"\n"
                            "order = 0\n");
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "PSX_RENDER_THREAD=1", "SDL_AUDIODRIVER=dummy",
                       "PSX_PRESENT_SHOT_BURST=" + std::to_string(kShots),
                       "PLUGTEST_INTERP_SOURCE=" + std::to_string(source)});
    o.timeout_ms = testsupport::scaled_ms(90000);
    const fs::path prefix = p.dir.path() / "burst.png";
    SourceRun r;
    {
        debugclient::ProgramRun run({p.exe.string(), "--no-launcher", "--game", game.string(), "--disc",
                                     disc.string(), "--hidden-window", "--renderer", "opengl"},
                                    o, 30000);
        if (!run.listening()) {
            r.log = run.finish().output;
            return r;
        }
        debugclient::wait_frame(run.port(), 120, 60000);
        std::string staged, done;
        debugclient::present_shot_wait(run.port(), prefix.string(), &staged, &done, 60000);
        r.interp = run.request(R"({"cmd":"gl_interp","id":5})");
        r.log = run.finish().output;
    }
    for (const auto& entry : fs::directory_iterator(p.dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("burst.png_", 0) != 0) continue;
        const int alone = one_frame(entry.path());
        if (alone < 0) continue;
        r.read++;
        r.alone += alone;
        // KEEP_SHOT=<folder> keeps the pictures for a look by eye.
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(entry.path(), fs::path(keep) / (std::to_string(source) + "_" + name),
                          fs::copy_options::overwrite_existing);
    }
    return r;
}

// A 30 frames/s game on a 60 Hz display: blended over every VBlank, each VBlank's one present comes
// at the end of its fade and shows a game frame alone; following the game's flips, the present of
// a flip's first VBlank lies half-way between two game frames, a blend.
TEST(InterpolationSourceRun, EveryVBlankShowsFramesAloneWhereFlipsBlend) {
    struct Case {
        int source;
        const char* line;
        const char* answer;
    } cases[] = {{0, "kestrivel: frame-interpolation source = every guest VBlank\n", "\"source\":\"vblank\""},
                 {1, "kestrivel: frame-interpolation source = guest frame flips\n", "\"source\":\"flip\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source));
        const SourceRun r = run_with_source(c.source);
        EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log;
        EXPECT_NE(r.interp.find(c.answer), std::string::npos) << r.interp;
        ASSERT_EQ(r.read, kShots) << r.log;
        // A loaded machine may show a present late, part-way into its fade: a few pictures are
        // allowed to lie the other way.
        if (c.source == 0) EXPECT_GE(r.alone, kShots - 2) << r.alone << " of " << kShots << " alone";
        else EXPECT_LE(r.alone, kShots - 4) << r.alone << " of " << kShots << " alone";
    }
}

}  // namespace
