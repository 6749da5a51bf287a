// Frame interpolation in the real program, in a hidden OpenGL window under Xvfb: fg_grid slides its
// grid 10 pixels a game frame and flips every 2 VBlanks (30 game frames a second). A burst of
// consecutive presents, taken from the window as shown, is judged by its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

struct Picture {
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
};

// A burst of `count` consecutive presents of fg_grid with blending on at the host rate.
std::vector<Picture> blended_burst(int host_hz, int count, std::string* log) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("grid.cue", "fg_grid");
    platform::ProcessOptions o = p.run_options(
        {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_RENDER_THREAD=1", "PSX_FRAME_INTERPOLATION=1",
         "PSX_HOST_REFRESH_HZ=" + std::to_string(host_hz), "PSX_PRESENT_SHOT_BURST=" + std::to_string(count)});
    o.timeout_ms = testsupport::scaled_ms(90000);
    const fs::path prefix = p.dir.path() / "burst.png";
    std::vector<Picture> pics(static_cast<size_t>(count));
    {
        debugclient::ProgramRun run(
            {p.exe.string(), "--no-launcher", "--disc", disc.string(), "--hidden-window", "--renderer", "opengl"}, o,
            30000);
        if (!run.listening()) {
            *log = run.finish().output;
            return {};
        }
        debugclient::wait_frame(run.port(), 120, 60000);
        std::string staged, done;
        debugclient::present_shot_wait(run.port(), prefix.string(), &staged, &done, 60000);
        *log = run.finish().output;
    }
    for (const auto& entry : fs::directory_iterator(p.dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("burst.png_", 0) != 0) continue;
        const int i = std::atoi(name.c_str() + 10);
        if (i < 0 || i >= count) continue;
        int n = 0;
        Picture& pic = pics[size_t(i)];
        unsigned char* px = stbi_load(entry.path().c_str(), &pic.w, &pic.h, &n, 3);
        if (!px) continue;
        pic.rgb.assign(px, px + size_t(pic.w) * size_t(pic.h) * 3);
        stbi_image_free(px);
        // KEEP_SHOT=<folder> keeps the pictures for a look by eye.
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(entry.path(), fs::path(keep) / (std::to_string(host_hz) + "_" + name),
                          fs::copy_options::overwrite_existing);
    }
    return pics;
}

// The grid's middle row of cells, as RGB triples.
std::vector<int> grid_row(const Picture& pic) {
    const int y = int((120 - 88 + 25 * 2 + 12) * double(pic.h) / 240.0);
    const auto* from = &pic.rgb[size_t(y) * size_t(pic.w) * 3];
    return std::vector<int>(from, from + size_t(pic.w) * 3);
}

// A picture of one game frame alone: nearly every pixel of the row is one of the grid's two cell
// colours or the background (a blend of two frames mixes them where a cell edge slid by).
bool one_frame(const std::vector<int>& row) {
    static const int kColours[3][3] = {{0x20, 0x20, 0xC0}, {0xE0, 0xE0, 0x20}, {0x10, 0x10, 0x10}};
    size_t near = 0;
    for (size_t i = 0; i + 2 < row.size(); i += 3)
        for (const auto& c : kColours)
            if (std::abs(row[i] - c[0]) + std::abs(row[i + 1] - c[1]) + std::abs(row[i + 2] - c[2]) <= 24) {
                near++;
                break;
            }
    return near * 3 >= row.size() * 95 / 100;
}

// The weight of b in x as a blend of a and b (least squares), and the mean distance per channel
// of x from that blend.
void blend_of(const std::vector<int>& x, const std::vector<int>& a, const std::vector<int>& b, double* weight,
              double* residual) {
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < x.size(); i++) {
        num += double(x[i] - a[i]) * double(b[i] - a[i]);
        den += double(b[i] - a[i]) * double(b[i] - a[i]);
    }
    *weight = den > 0.0 ? num / den : 0.0;
    double off = 0.0;
    for (size_t i = 0; i < x.size(); i++) off += std::abs(double(x[i]) - (a[i] + *weight * (b[i] - a[i])));
    *residual = off / double(x.size());
}

// What one burst shows: consecutive pictures that repeat, steps between pictures, the pairs of
// frames shown alone with blends of just those two between them, and the pairs whose weights rose
// by less than a present's share from one present to the next.
struct BurstJudgement {
    int repeats = 0, steps = 0, judged = 0, alone = 0, crowded = 0;
};

BurstJudgement judge(const std::vector<std::vector<int>>& rows) {
    BurstJudgement j;
    for (size_t i = 1; i < rows.size(); i++) {
        j.steps++;
        if (rows[i] == rows[i - 1]) j.repeats++;
    }
    std::vector<size_t> alone;
    std::string shown;  // A: a frame alone, =: the picture before again, b: a blend
    for (size_t i = 0; i < rows.size(); i++) {
        if (one_frame(rows[i])) alone.push_back(i);
        shown += one_frame(rows[i]) ? 'A' : i > 0 && rows[i] == rows[i - 1] ? '=' : 'b';
    }
    std::printf("burst: %s\n", shown.c_str());
    j.alone = int(alone.size());
    for (size_t k = 0; k + 1 < alone.size(); k++) {
        const size_t from = alone[k], to = alone[k + 1];
        std::vector<double> weights;
        bool between = to > from + 1 && rows[from] != rows[to];
        for (size_t i = from + 1; i < to && between; i++) {
            double w = 0.0, off = 0.0;
            blend_of(rows[i], rows[from], rows[to], &w, &off);
            // More than two levels off: the pictures between lie across more than one game frame.
            between = off <= 2.0;
            weights.push_back(w);
        }
        if (!between) continue;
        j.judged++;
        std::string line;
        for (double w : weights) line += " " + std::to_string(w).substr(0, 5);
        std::printf("pictures %zu to %zu: weights%s\n", from, to, line.c_str());
        bool crowded = false;
        for (size_t i = 0; i < weights.size(); i++) {
            EXPECT_GT(weights[i], 0.02) << line;
            EXPECT_LT(weights[i], 0.98) << line;
            if (i > 0) {
                // However late a present comes, it never shows an earlier phase than the one before.
                EXPECT_GT(weights[i], weights[i - 1] - 0.01) << line;
                crowded = crowded || weights[i] < weights[i - 1] + 0.05;
            }
        }
        if (crowded) j.crowded++;
    }
    return j;
}

// Every present lies between the two game frames around it, by its phase: the pictures between two
// consecutive game frames shown alone are blends of exactly those two, at weights inside the pair
// that never go back, in every burst. A loaded machine may show a present late, at a later weight,
// show two late presents at the frame's end (a repeat), or leave out a VBlank's presents, so what
// depends on each present meeting its time is asked of one burst out of at most eight: a pair
// judged whose weights grow by at least 0.05 a present, and a picture that repeats the one before
// in fewer than one step in six. A single cross-fade followed by copies of the new frame repeats a
// picture in one step in four at 120 Hz and every other step at 60 Hz, in every burst; no blend at
// all leaves no pair to judge. (At 120 Hz the presents need not meet a game frame's own time: when
// every picture of a burst is a blend, none alone, only the repeats can be judged.)
TEST(InterpolationRun, EveryPresentMovesOnByItsPhase) {
    for (int host_hz : {60, 120}) {
        SCOPED_TRACE(std::to_string(host_hz) + " Hz");
        bool clean = false;
        std::string seen;
        for (int attempt = 1; attempt <= 8 && !clean; attempt++) {
            std::string log;
            const std::vector<Picture> pics = blended_burst(host_hz, 16, &log);
            ASSERT_FALSE(pics.empty()) << log;
            std::vector<std::vector<int>> rows;
            for (size_t i = 0; i < pics.size(); i++) {
                ASSERT_FALSE(pics[i].rgb.empty()) << "burst picture " << i << "\n" << log;
                rows.push_back(grid_row(pics[i]));
            }
            const BurstJudgement j = judge(rows);
            const bool paced = (j.judged > 0 && j.crowded == 0) || (host_hz > 60 && j.steps > 0 && j.alone == 0);
            clean = paced && 6 * j.repeats < j.steps;
            seen += " " + std::to_string(j.repeats) + "/" + std::to_string(j.steps) + " repeats, " +
                    std::to_string(j.judged) + " judged (" + std::to_string(j.crowded) + " crowded);";
        }
        EXPECT_TRUE(clean) << "no burst with few repeats and a pair of frames shown alone with blends of just them "
                              "between, at weights a present apart:"
                           << seen;
    }
}

}  // namespace
