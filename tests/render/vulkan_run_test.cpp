// The real program on the Vulkan renderer (lavapipe) in an Xvfb session: its bring-up report, the
// fall-back to software without a driver, and our guest scenes, whose pictures and VRAM reads must
// come out as the software renderer draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "scene_runner.h"
#include "test_support.h"

using namespace rendertest;

namespace {

constexpr auto npos = std::string::npos;

struct Program : testsupport::ProgramFolder {
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {}
};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != npos; at = text.find(what, at + what.size())) n++;
    return n;
}

platform::ProcessResult run_windowed(const Program& p, std::vector<std::string> env) {
    const auto disc = p.boot_disc("fill.cue", "scene_fill");
    env.push_back("PSX_EXIT_AFTER_MS=1500");
    return platform::run_process({testsupport::source_path("tests/support/with_x").string(), p.exe.string(),
                                  "--no-launcher", "--windowed", "--renderer", "vulkan", "--disc", disc.string()},
                                 p.run_options(env));
}

TEST(VulkanStart, ReportsTheDeviceAndEverythingReady) {
    Program p;
    const auto r = run_windowed(p, {});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const size_t device = r.output.find("kestrivel: vulkan: device = llvmpipe (LLVM ");
    const size_t ready = r.output.find("kestrivel: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n");
    ASSERT_NE(device, npos) << r.output;
    ASSERT_NE(ready, npos) << r.output;
    EXPECT_LT(device, ready);
    EXPECT_EQ(count_of(r.output, "kestrivel: vulkan: "), 2u) << r.output;
}

// With no driver the run says why in one line and goes on in software: the scene still finishes
// and its picture is the software renderer's.
TEST(VulkanStart, WithoutADriverTheRunContinuesInSoftware) {
    Program p;
    const auto r = run_windowed(p, {"VK_ICD_FILENAMES=/nonexistent/icd.json"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count_of(r.output, "kestrivel: vulkan: "), 1u) << r.output;
    EXPECT_EQ(r.output.find("pipelines ready"), npos) << r.output;
    EXPECT_NE(r.output.find("drawing in software"), npos) << r.output;

    const SceneRun sw = run_scene(p, "scene_fill", {Renderer::software, 1, {}});
    const SceneRun fallback = run_scene(p, "scene_fill", {Renderer::vulkan, 1, {"VK_ICD_FILENAMES=/nonexistent/icd.json"}});
    ASSERT_TRUE(sw.done) << sw.error;
    ASSERT_TRUE(fallback.done) << fallback.error;
    EXPECT_EQ(count_of(fallback.log, "kestrivel: vulkan: "), 1u) << fallback.log;
    EXPECT_EQ(picture_difference(sw.file, fallback.file, false), "");
    EXPECT_EQ(sw.readback, fallback.readback);
}

struct Scene {
    const char* guest;
    // 0: pictures and words read back are identical (uploads, copies, fills, sprites). Otherwise
    // the 5-bit levels a pixel may differ by: the GPU interpolates colours and texture
    // coordinates across triangles and lines differently from the PS1's rasteriser.
    int levels;
    // Pixels (of the 320 x 240 picture) allowed to differ beyond those levels: the edge pixels
    // where the GPU's coverage rule and the PS1's differ (63 for the primitives scene, 50 for the
    // textured triangles on lavapipe).
    int edge_pixels;
};

// Pixels whose 5-bit channels differ by more than levels.
int pixels_beyond(const Picture& a, const Picture& b, int levels) {
    int n = 0;
    for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3) {
        bool off = false;
        for (int c = 0; c < 3; c++) off = off || std::abs(int(a.rgb[i + c] >> 3) - int(b.rgb[i + c] >> 3)) > levels;
        n += off ? 1 : 0;
    }
    return n;
}

class VulkanParity : public ::testing::TestWithParam<Scene> {};

TEST_P(VulkanParity, DrawsWhatTheSoftwareRendererDraws) {
    const Scene& scene = GetParam();
    Program p;
    const SceneRun sw = run_scene(p, scene.guest, {Renderer::software, 1, {}});
    const SceneRun vk = run_scene(p, scene.guest, {Renderer::vulkan, 1, {}});
    ASSERT_TRUE(sw.done) << sw.error;
    ASSERT_TRUE(vk.done) << vk.error;
    ASSERT_NE(vk.log.find("pipelines ready"), npos) << vk.log;
    EXPECT_NE(vk.vk_perf.find("\"vk_perf\":[{\"f\":"), npos) << vk.vk_perf;
    ASSERT_EQ(vk.file.w, sw.file.w);
    ASSERT_EQ(vk.file.h, sw.file.h);
    if (scene.levels == 0 && scene.edge_pixels == 0) {
        EXPECT_EQ(picture_difference(sw.file, vk.file, false), "") << "screenshot_file";
        EXPECT_EQ(sw.mailbox, vk.mailbox) << "the mailbox: words read back and their hash";
        EXPECT_EQ(sw.readback, vk.readback) << "the words GP0 C0h read into RAM";
        return;
    }
    EXPECT_LE(pixels_beyond(sw.file, vk.file, scene.levels), scene.edge_pixels)
        << picture_difference_within(sw.file, vk.file, scene.levels);
}

INSTANTIATE_TEST_SUITE_P(Scenes, VulkanParity,
                         ::testing::Values(Scene{"scene_xfer", 0, 0}, Scene{"scene_copy", 0, 0},
                                           Scene{"scene_fill", 0, 0}, Scene{"scene_depth24", 0, 0},
                                           Scene{"scene_prims", 1, 100}, Scene{"scene_sprites", 0, 0},
                                           Scene{"scene_textris", 3, 100}),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             return std::string(info.param.guest).substr(6);
                         });

}  // namespace
