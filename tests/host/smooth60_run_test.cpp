// Sixty-frame smoothing in the real program: a software window over a guest that holds each picture
// two VBlanks presents the two pictures and their mix, and says once that smoothing is active; the
// VRAM screenshot shows only the guest's own pictures.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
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

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The grey level at the picture's centre of a present shot, or -1.
int centre_grey(const fs::path& shot) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    if (!px) return -1;
    const unsigned char* c = px + (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 3;
    const int grey = (c[0] == c[1] && c[1] == c[2]) ? c[0] : -1;
    stbi_image_free(px);
    return grey;
}

TEST(Smooth60Run, SoftwareWindowShowsTheMixOfAChange) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("pairs.cue", "frame_pairs");
    const std::vector<std::string> argv = {p.exe.string(), "--no-launcher", "--hidden-window", "--renderer",
                                           "software",     "--disc",        disc.string()};
    platform::ProcessOptions o = p.run_options(
        {"PSX_DEBUG_SERVER=1", "PSX_SMOOTH_60FPS=1", "SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    std::set<int> greys;
    std::vector<int> vram_greys;
    std::string vram_replies;
    {
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening());
        debugclient::wait_frame(run.port(), 30, 20000);
        // Shots land on presents of any phase of the A A mix B pattern; 40 miss the mix with a
        // chance of about 1e-5.
        for (int i = 0; i < 40 && greys.size() < 3; ++i) {
            const fs::path shot = p.dir / ("shot" + std::to_string(i) + ".png");
            std::string staged, done;
            debugclient::present_shot_wait(run.port(), shot.string(), &staged, &done);
            greys.insert(centre_grey(shot));
        }
        // The VRAM picture is the guest's own: never a mix.
        for (int i = 0; i < 12; ++i) {
            const fs::path shot = p.dir / ("vram" + std::to_string(i) + ".png");
            const std::string reply =
                run.request("{\"cmd\":\"screenshot_file\",\"id\":5,\"path\":\"" + shot.string() + "\"}");
            vram_greys.push_back(centre_grey(shot));
            if (vram_greys.back() < 0) vram_replies += reply + "\n";
        }
        const platform::ProcessResult r = run.finish();
        EXPECT_EQ(count_of(r.output, "kestrivel: 60 FPS smoothing active (guest timing preserved)\n"), 1u)
            << r.output;
    }
    ASSERT_EQ(greys.size(), 3u);
    const int low = *greys.begin(), mid = *std::next(greys.begin()), high = *greys.rbegin();
    EXPECT_GE(low, 0);
    EXPECT_EQ(mid, (low >> 1) + (high >> 1)) << low << " " << mid << " " << high;
    for (const int grey : vram_greys) EXPECT_TRUE(grey == low || grey == high) << grey << "\n" << vram_replies;
}

}  // namespace
