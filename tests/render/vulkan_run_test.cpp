// The real program on the Vulkan renderer (lavapipe) in an Xvfb session: its bring-up report, the
// fall-back to software without a driver, and our guest scenes, whose pictures and VRAM reads must
// come out as the software renderer draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "scene_runner.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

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
    const size_t ready =
        r.output.find("kestrivel: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n");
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
    const SceneRun fallback =
        run_scene(p, "scene_fill", {Renderer::vulkan, 1, {"VK_ICD_FILENAMES=/nonexistent/icd.json"}});
    ASSERT_TRUE(sw.done) << sw.error;
    ASSERT_TRUE(fallback.done) << fallback.error;
    EXPECT_EQ(count_of(fallback.log, "kestrivel: vulkan: "), 1u) << fallback.log;
    EXPECT_EQ(picture_difference(sw.file, fallback.file, false), "");
    EXPECT_EQ(sw.readback, fallback.readback);
}

// Every scene drawn with the Khronos validation layer on reports no validation error.
TEST(VulkanStart, ScenesRunCleanUnderTheValidationLayer) {
    if (!std::filesystem::exists("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json"))
        GTEST_SKIP() << "vulkan-validationlayers is not installed";
    Program p;
    for (const char* guest : {"scene_xfer", "scene_copy", "scene_sprites", "scene_textris", "scene_prims"}) {
        SCOPED_TRACE(guest);
        const SceneRun vk = run_scene(
            p, guest,
            {Renderer::vulkan, 2, {"VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation", "VK_LOADER_DEBUG=layer"}});
        ASSERT_TRUE(vk.done) << vk.error;
        ASSERT_NE(vk.log.find("Insert instance layer \"VK_LAYER_KHRONOS_validation\""), npos) << vk.log;
        EXPECT_EQ(vk.log.find("Validation Error"), npos) << vk.log;
    }
}

// Pictures, the mailbox and the words read back are identical at 1x and 2x: colours and texture
// coordinates follow the software renderer's integer rules and lines are the console's points.
class VulkanParity : public ::testing::TestWithParam<const char*> {};

TEST_P(VulkanParity, DrawsWhatTheSoftwareRendererDraws) {
    const char* guest = GetParam();
    Program p;
    const SceneRun sw = run_scene(p, guest, {Renderer::software, 1, {}});
    ASSERT_TRUE(sw.done) << sw.error;
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const SceneRun vk =
            run_scene(p, guest, {Renderer::vulkan, scale, {}}, {"{\"cmd\":\"vk_perf\",\"id\":8,\"count\":256}"});
        ASSERT_TRUE(vk.done) << vk.error;
        ASSERT_NE(vk.log.find("pipelines ready"), npos) << vk.log;
        ASSERT_EQ(vk.replies.size(), 1u);
        EXPECT_NE(vk.replies[0].find("\"vk_perf\":[{\"f\":"), npos) << vk.replies[0];
        ASSERT_EQ(vk.file.w, sw.file.w);
        ASSERT_EQ(vk.file.h, sw.file.h);
        EXPECT_EQ(picture_difference(sw.file, vk.file, false), "") << "screenshot_file";
        EXPECT_EQ(sw.mailbox, vk.mailbox) << "the mailbox: words read back and their hash";
        EXPECT_EQ(sw.readback, vk.readback) << "the words GP0 C0h read into RAM";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, VulkanParity,
                         ::testing::Values("scene_xfer", "scene_copy", "scene_fill", "scene_depth24", "scene_prims",
                                           "scene_sprites", "scene_textris"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(6);
                         });

// The parity table at 1x: every scene's Vulkan picture against the software renderer's, the
// reference: at least 99 % of the pixels equal and none off by more than one level.
TEST(ParityTable, VulkanMatchesTheSoftwareRendererAtNativeScale) {
    Program p;
    for (const char* guest : kParityScenes) {
        SCOPED_TRACE(guest);
        const SceneRun sw = run_scene(p, guest, {Renderer::software, 1, {}});
        const SceneRun vk = run_scene(p, guest, {Renderer::vulkan, 1, {}});
        ASSERT_TRUE(sw.done) << sw.error;
        ASSERT_TRUE(vk.done) << vk.error;
        const Parity parity = picture_parity(sw.file, vk.file);
        std::printf("%s\n", parity_row("vulkan", guest, parity).c_str());
        EXPECT_TRUE(parity.good()) << parity_row("vulkan", guest, parity) << "\n"
                                   << picture_difference_within(sw.file, vk.file, 1);
    }
}

// 4x4 blocks (scale x scale) of a raised picture holding more than one colour: none in a native
// picture merely enlarged, some wherever an edge crosses a native pixel.
int mixed_blocks(const Picture& pic, int scale) {
    int n = 0;
    for (int by = 0; by + scale <= pic.h; by += scale)
        for (int bx = 0; bx + scale <= pic.w; bx += scale) {
            const uint8_t* first = &pic.rgb[(size_t(by) * pic.w + bx) * 3];
            bool mixed = false;
            for (int y = by; y < by + scale && !mixed; y++)
                for (int x = bx; x < bx + scale && !mixed; x++)
                    mixed = !std::equal(first, first + 3, &pic.rgb[(size_t(y) * pic.w + x) * 3]);
            n += mixed ? 1 : 0;
        }
    return n;
}

// screenshot_hires at a raised internal resolution gives the raised picture: its size, the
// software renderer's picture at that scale where the two draw alike (fills and sprites), and
// triangle edges that cross native pixels.
TEST(VulkanHires, ScreenshotHiresGivesTheRaisedPicture) {
    Program p;
    struct Case {
        const char* guest;
        bool edges;  // judged by its edges, not against the software picture
    };
    for (int scale : {2, 4})
        for (const Case& c : {Case{"scene_fill", false}, Case{"scene_sprites", false}, Case{"scene_prims", true}}) {
            SCOPED_TRACE(std::string(c.guest) + " at " + std::to_string(scale) + "x");
            const SceneRun vk = run_scene(p, c.guest, {Renderer::vulkan, scale, {}});
            ASSERT_TRUE(vk.done) << vk.error;
            EXPECT_EQ(vk.hires_scale, scale) << vk.hires_reply;
            ASSERT_EQ(vk.hires.w, 320 * scale) << vk.hires_reply;
            ASSERT_EQ(vk.hires.h, 240 * scale) << vk.hires_reply;
            if (c.edges) {
                EXPECT_GT(mixed_blocks(vk.hires, scale), 100);
                continue;
            }
            const SceneRun sw = run_scene(p, c.guest, {Renderer::software, scale, {}});
            ASSERT_TRUE(sw.done) << sw.error;
            const Parity parity = picture_parity(sw.hires, vk.hires);
            EXPECT_TRUE(parity.good()) << parity_row("vulkan", c.guest, parity) << "\n"
                                       << picture_difference_within(sw.hires, vk.hires, 1);
        }
}

// The first pixel inside a native-pixel rectangle of two raised pictures where a 5-bit channel
// differs, or "".
std::string difference_in(const Picture& a, const Picture& b, int scale, int x0, int y0, int x1, int y1) {
    for (int y = y0 * scale; y < y1 * scale; y++)
        for (int x = x0 * scale; x < x1 * scale; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = (size_t(y) * size_t(a.w) + size_t(x)) * 3 + size_t(c);
                if (a.rgb[i] >> 3 != b.rgb[i] >> 3)
                    return "at " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
                           ": " + std::to_string(a.rgb[i]) + " and " + std::to_string(b.rgb[i]);
            }
    return "";
}

// At a raised internal resolution a line covers the native pixels the console plots, both ends
// included, as whole blocks: around scene_prims' horizontal and vertical lines and its line of no
// length (one native pixel beyond each) the Vulkan picture is the software renderer's.
TEST(VulkanHires, RaisedLinesCoverTheirNativePixelsEndsIncluded) {
    Program p;
    struct Band {
        const char* what;
        int x0, y0, x1, y1;  // native pixels, the end excluded
    } bands[] = {{"horizontal line", 4, 129, 202, 132},
                 {"vertical line", 209, 4, 212, 182},
                 {"line of no length", 219, 49, 222, 52}};
    for (int scale : {2, 4}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const SceneRun vk = run_scene(p, "scene_prims", {Renderer::vulkan, scale, {}});
        const SceneRun sw = run_scene(p, "scene_prims", {Renderer::software, scale, {}});
        ASSERT_TRUE(vk.done) << vk.error;
        ASSERT_TRUE(sw.done) << sw.error;
        ASSERT_EQ(vk.hires.w, 320 * scale) << vk.hires_reply;
        ASSERT_EQ(sw.hires.w, 320 * scale) << sw.hires_reply;
        for (const Band& b : bands)
            EXPECT_EQ(difference_in(sw.hires, vk.hires, scale, b.x0, b.y0, b.x1, b.y1), "") << b.what;
    }
}

// At 2x and 3x each point the console plots on a line is a whole pixel of the scaled picture in
// that point's colour: the lines scene (steep, shallow and 45-degree lines drawn either way, shaded,
// dithered and additive lines, poly-lines) comes out on Vulkan sample for sample as on the software
// renderer, and reads back alike.
TEST(VulkanHires, RaisedLinesDrawTheSoftwareRenderersPicture) {
    Program p;
    for (int scale : {2, 3}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const SceneRun sw = run_scene(p, "scene_lines", {Renderer::software, scale, {}});
        const SceneRun vk = run_scene(p, "scene_lines", {Renderer::vulkan, scale, {}});
        ASSERT_TRUE(sw.done) << sw.error;
        ASSERT_TRUE(vk.done) << vk.error;
        ASSERT_EQ(sw.hires.w, 320 * scale) << sw.hires_reply;
        ASSERT_EQ(vk.hires.w, 320 * scale) << vk.hires_reply;
        EXPECT_EQ(picture_difference(sw.hires, vk.hires, true), "") << "screenshot_hires";
        EXPECT_EQ(picture_difference(sw.file, vk.file, false), "") << "screenshot_file";
        EXPECT_EQ(sw.readback, vk.readback) << "the words GP0 C0h read into RAM";
    }
}

// The GPU tests' scene scripts, drawn by a guest program through the ordering-table DMA as a game
// does, on the Vulkan and the OpenGL renderers at 1x: VRAM afterwards against the replay tool's software golden.
struct GpuScene {
    const char* name;
    const char* renderer;  // "vulkan" or "opengl"
    // Rows of this rectangle with even y are skipped by the console's 480-line interlaced drawing,
    // which this renderer does not reproduce (it draws every row).
    int field_x0, field_y0, field_x1, field_y1;
};

uint16_t vram_word(const std::vector<uint8_t>& raw, size_t i) { return uint16_t(raw[i * 2] | raw[i * 2 + 1] << 8); }

std::vector<uint8_t> hex_bytes(const std::string& reply) {
    std::vector<uint8_t> out;
    const size_t at = reply.find("\"hex\":\"");
    if (at == npos) return out;
    for (size_t i = at + 7; i + 1 < reply.size() && reply[i] != '"'; i += 2)
        out.push_back(uint8_t(std::strtoul(reply.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// The whole VRAM through vram_peek, as little-endian words.
std::vector<uint8_t> peek_vram(int port) {
    std::vector<uint8_t> raw(1024 * 512 * 2);
    for (int y = 0; y < 512; y += 128)
        for (int x = 0; x < 1024; x += 128) {
            char line[160];
            std::snprintf(line, sizeof line, "{\"cmd\":\"vram_peek\",\"id\":9,\"x\":%d,\"y\":%d,\"w\":128,\"h\":128}",
                          x, y);
            const std::vector<uint8_t> be = hex_bytes(debugclient::request_first(port, line, 30000));
            if (be.size() != 128 * 128 * 2) return {};
            for (int r = 0; r < 128; r++)
                for (int c = 0; c < 128; c++) {
                    const size_t k = size_t(r * 128 + c) * 2, i = (size_t(y + r) * 1024 + size_t(x + c)) * 2;
                    raw[i] = be[k + 1];
                    raw[i + 1] = be[k];
                }
        }
    return raw;
}

class GpuSceneVram : public ::testing::TestWithParam<GpuScene> {};

TEST_P(GpuSceneVram, VramMatchesTheSoftwareGolden) {
    const GpuScene& scene = GetParam();
    Program p;
    const std::string prefix = (p.dir / scene.name).string();
    const std::string script =
        testsupport::source_path(std::string("tests/runtime/gpu/scenes/") + scene.name + ".gpu").string();
    const auto replay = platform::run_process({GPU_REPLAY_PATH, script, prefix}, p.run_options());
    ASSERT_EQ(replay.exit_code, 0) << replay.output;
    const std::vector<uint8_t> golden = testsupport::read_file(prefix + ".raw");
    ASSERT_EQ(golden.size(), 1024u * 512u * 2u);

    const auto disc = p.boot_disc(std::string(scene.name) + ".cue", std::string("gpu_scene_") + scene.name);
    debugclient::ProgramRun child(
        {testsupport::source_path("tests/support/with_x").string(), p.exe.string(), "--hidden-window", "--renderer",
         scene.renderer, "--no-launcher", "--disc", disc.string()},
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1"}), 30000);
    const int port = child.port();
    std::vector<uint8_t> vram;
    bool finished = false;
    if (child.listening()) {
        // The program's last mailbox word is the hash of the VRAM it read back with GPUREAD.
        for (int i = 0; i < 600 && !finished; i++) {
            const std::string reply = debugclient::request_first(
                port, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x800F0000\",\"len\":16}", 30000);
            const std::vector<uint8_t> head = hex_bytes(reply);
            finished = head.size() == 16 && head[12] == 5;
            if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (finished) vram = peek_vram(port);
    }
    const platform::ProcessResult& result = child.finish();
    ASSERT_TRUE(finished) << result.output;
    ASSERT_NE(result.output.find(scene.renderer == std::string("vulkan") ? "pipelines ready" : "GL GPU pipeline ready"),
              npos)
        << result.output;
    ASSERT_EQ(vram.size(), golden.size());
    // Colours, texture coordinates and line points follow the software renderer's integer rules,
    // so every word outside the skipped field rows is the golden's.
    int differ = 0;
    std::string first;
    for (size_t i = 0; i < 1024 * 512; i++) {
        const uint16_t a = vram_word(golden, i), b = vram_word(vram, i);
        const int x = int(i % 1024), y = int(i / 1024);
        if (a == b ||
            (x >= scene.field_x0 && x < scene.field_x1 && y >= scene.field_y0 && y < scene.field_y1 && y % 2 == 0))
            continue;
        if (differ++ == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "first at %d,%d: %04x and %04x", x, y, a, b);
            first = text;
        }
    }
    EXPECT_EQ(differ, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, GpuSceneVram,
    ::testing::Values(GpuScene{"triangles", "vulkan", 0, 0, 0, 0}, GpuScene{"shapes", "vulkan", 0, 0, 0, 0},
                      GpuScene{"blend", "vulkan", 150, 140, 301, 236}, GpuScene{"triangles", "opengl", 0, 0, 0, 0},
                      GpuScene{"shapes", "opengl", 0, 0, 0, 0}, GpuScene{"blend", "opengl", 150, 140, 301, 236}),
    [](const ::testing::TestParamInfo<GpuScene>& info) {
        return std::string(info.param.name) + "_" + info.param.renderer;
    });

}  // namespace
