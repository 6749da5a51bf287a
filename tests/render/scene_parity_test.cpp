// The real program on a hidden OpenGL context under Xvfb against the software renderer: the
// start-up report, and our guest scenes of uploads, copies, fills, a 24-bit display and primitives
// drawn on the GPU, whose pictures and whose VRAM reads into RAM must come out the same (tool B).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "scene_runner.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

using namespace rendertest;

namespace {

constexpr auto npos = std::string::npos;

struct Program : testsupport::ProgramFolder {
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {}
};

// Each line in order in the text.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == npos) return ::testing::AssertionFailure() << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

TEST(OpenGlStart, ReportsTheContextThePipelineAndTheScale) {
    const std::string context = "kestrivel: OpenGL context created (";
    const std::string batching = "kestrivel: GL textured batching = HLE\n";
    const std::string enabled =
        "kestrivel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n";
    auto ready = [](const char* scale) {
        return "kestrivel: GL GPU pipeline ready (internal scale " + std::string(scale) +
               ", mask-bit stencil, texture window, GPU copy/upload)\n";
    };
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> lines;
        std::string absent;
    } cases[] = {
        {"native", {}, {context, ready("1x"), batching, enabled}, "GL internal scale"},
        {"4x", {"PSX_INTERNAL_RESOLUTION=4x"}, {context, ready("4x"), batching, enabled}, "GL internal scale"},
        {"4x over a 2048 limit",
         {"PSX_INTERNAL_RESOLUTION=4x", "PSX_GL_MAX_DIM=2048"},
         {context,
          "kestrivel: GL internal scale 4x: the full-VRAM surface stops at 2x here (GPU max texture 2048, budget 2048 "
          "MiB); keeping VRAM at 1x and the displayed area at 4x (high-resolution window)\n",
          ready("4x windowed"), enabled},
         "clamped"},
        {"the same without the window",
         {"PSX_INTERNAL_RESOLUTION=4x", "PSX_GL_MAX_DIM=2048", "PSX_GL_HIRES_WINDOW=0"},
         {context,
          "kestrivel: GL internal scale 4x clamped to 2x (texture limit ; GPU max texture 2048, budget 2048 MiB)\n",
          ready("2x"), enabled},
         "high-resolution window"},
    };
    Program p;
    const auto disc = p.boot_disc("xfer.cue", "scene_xfer");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = c.env;
        env.push_back("PSX_EXIT_AFTER_MS=200");
        const auto r = platform::run_process({testsupport::source_path("tests/support/with_x").string(), p.exe.string(),
                                              "--headless-opengl", "--no-launcher", "--disc", disc.string()},
                                             p.run_options(env));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(in_order(r.output, c.lines));
        EXPECT_EQ(r.output.find(c.absent), npos) << r.output;
    }
}

// The largest channel value of the raised-resolution picture (the GPU surface at 2x): a full
// 5-bit level is 248 with accurate blending and 255 without it (PSX_ACCURATE_BLENDING).
TEST(OpenGlSettings, AccurateBlendingDecidesTheScaledValueOfAFullLevel) {
    Program p;
    for (const auto& [env, want] : {std::pair<std::string, int>{"", 248}, {"PSX_ACCURATE_BLENDING=0", 255}}) {
        SCOPED_TRACE(env);
        std::vector<std::string> vars;
        if (!env.empty()) vars.push_back(env);
        const SceneRun gl = run_scene(p, "scene_fill", {Renderer::opengl, 2, vars});
        ASSERT_TRUE(gl.done) << gl.error;
        int most = 0;
        for (uint8_t v : gl.hires.rgb) most = std::max(most, int(v));
        EXPECT_EQ(most, want);
    }
}

// Dynamic resolution forced to 2x on a 4x run steps the scale live, on the render thread when it
// runs: the raised-resolution picture comes out at 2x while the 1x picture stays the same.
TEST(OpenGlDynamicResolution, AForcedLevelStepsTheScaleLive) {
    Program p;
    const SceneRun fixed = run_scene(p, "scene_fill", {Renderer::opengl, 4, {}});
    ASSERT_TRUE(fixed.done) << fixed.error;
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> env = {"PSX_DYNRES=1", "PSX_DYNRES_MIN=native", "PSX_DYNRES_FORCE=2",
                                        threads ? "PSX_RENDER_THREAD=1" : "PSX_RENDER_THREAD=0"};
        const SceneRun dyn = run_scene(p, "scene_fill", {Renderer::opengl, 4, env});
        ASSERT_TRUE(dyn.done) << dyn.error;
        EXPECT_NE(dyn.log.find("kestrivel: dynamic resolution on: 1x..4x (240..960 lines)\n"), npos) << dyn.log;
        EXPECT_EQ(dyn.hires_scale, 2) << dyn.hires_reply;
        EXPECT_EQ(dyn.hires.w, 640);
        EXPECT_EQ(picture_difference(fixed.file, dyn.file, false), "") << "screenshot_file";
        EXPECT_EQ(fixed.readback, dyn.readback);
    }
}

// The debug server's self-test of live scale steps: stepping through scales and back on the render
// thread leaves VRAM as the game reads it unchanged.
TEST(OpenGlDynamicResolution, ScaleStepsLeaveVramUnchanged) {
    Program p;
    const SceneOptions o{
        Renderer::opengl, 4, {"PSX_DYNRES=1", "PSX_DYNRES_MIN=native", "PSX_DYNRES_TIMING=1", "PSX_RENDER_THREAD=1"}};
    const SceneRun run = run_scene(p, "scene_prims", o, {R"({"cmd":"dynres_check","id":20,"seq":"2,3,1,4"})"});
    ASSERT_TRUE(run.done) << run.error;
    ASSERT_EQ(run.replies.size(), 1u);
    const std::string& r = run.replies[0];
    EXPECT_NE(r.find("\"ok\":true"), npos) << r;
    EXPECT_NE(r.find("\"mismatches\":0,\"restored\":4,"), npos) << r;
    for (const char* level : {"\"to\":2,\"ok\":1,\"level\":2,", "\"to\":3,\"ok\":1,\"level\":3,",
                              "\"to\":1,\"ok\":1,\"level\":1,", "\"to\":4,\"ok\":1,\"level\":4,"})
        EXPECT_NE(r.find(level), npos) << level << "\n" << r;
    EXPECT_NE(run.log.find("kestrivel: dynamic resolution 4x -> 2x in "), npos) << run.log;
    EXPECT_NE(run.log.find(" ms (drain "), npos);
}

struct Scene {
    const char* guest;
    std::string batch_site;                     // a [site, count] pair's start the batch_sites reply must hold
    std::vector<std::string> coherence;         // entries the OpenGL run's ring must hold
    std::vector<std::string> absent_coherence;  // entries it must not
    // 0: the 1x pictures and the words read back are the same; else the 5-bit levels the pictures
    // may differ by.
    int levels = 0;
    // Raised-resolution pictures alike: false where the GPU draws edges at the raised resolution.
    bool hires_alike = true;
};

// The test list names a scene by its guest, not by its bytes.
void PrintTo(const Scene& s, std::ostream* os) { *os << s.guest; }

class SceneParity : public ::testing::TestWithParam<Scene> {};

TEST_P(SceneParity, OpenGlDrawsWhatTheSoftwareRendererDraws) {
    const Scene& scene = GetParam();
    Program p;
    for (int scale : {1, 4}) {
        SCOPED_TRACE(scale);
        const SceneRun sw = run_scene(p, scene.guest, {Renderer::software, scale, {}});
        const SceneRun gl = run_scene(p, scene.guest, {Renderer::opengl, scale, {"PSX_RENDER_THREAD=0"}});
        ASSERT_TRUE(sw.done) << sw.error;
        ASSERT_TRUE(gl.done) << gl.error;
        EXPECT_NE(gl.log.find("GL GPU pipeline ready (internal scale " + std::to_string(scale) + "x"), npos) << gl.log;
        EXPECT_EQ(gl.hires_scale, sw.hires_scale) << gl.hires_reply;
        EXPECT_EQ(sw.file.w, 320);
        EXPECT_FALSE(sw.readback.empty());
        for (const std::string& entry : scene.coherence) EXPECT_NE(gl.coherence.find(entry), npos) << entry;
        for (const std::string& entry : scene.absent_coherence) EXPECT_EQ(gl.coherence.find(entry), npos) << entry;
        if (!scene.batch_site.empty()) {
            EXPECT_NE(gl.batch_sites.find(scene.batch_site), npos) << gl.batch_sites;
        }
        if (scene.levels) {
            EXPECT_EQ(picture_difference_within(sw.file, gl.file, scene.levels), "") << "screenshot_file";
            continue;
        }
        EXPECT_EQ(picture_difference(sw.file, gl.file, false), "") << "screenshot_file";
        // Raised resolution keeps the 5-bit values; the low bits of the widening differ.
        if (scale == 1 || scene.hires_alike)
            EXPECT_EQ(picture_difference(sw.hires, gl.hires, true), "") << "screenshot_hires";
        else
            EXPECT_EQ(gl.hires.w, 320 * scale) << "screenshot_hires";
        EXPECT_EQ(sw.mailbox, gl.mailbox) << "the mailbox: words read back and their hash";
        EXPECT_EQ(sw.readback, gl.readback) << "the words GP0 C0h read into RAM";
    }
}

// A member's number in a render_thread reply, -1 when absent.
long long member(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == npos ? -1 : std::atoll(reply.c_str() + at + key.size() + 3);
}

// The render thread and the present thread change where the drawing happens, never what is drawn:
// the pictures and the words read back into RAM are those of the direct OpenGL run.
TEST_P(SceneParity, TheRenderAndPresentThreadsDrawTheSame) {
    const Scene& scene = GetParam();
    Program p;
    const std::vector<std::string> threads = {"PSX_RENDER_THREAD=1", "PSX_PRESENT_THREAD=1"};
    for (int scale : {1, 4}) {
        SCOPED_TRACE(scale);
        const SceneRun off = run_scene(p, scene.guest, {Renderer::opengl, scale, {"PSX_RENDER_THREAD=0"}});
        const SceneRun on = run_scene(p, scene.guest, {Renderer::opengl, scale, threads});
        ASSERT_TRUE(off.done) << off.error;
        ASSERT_TRUE(on.done) << on.error;
        EXPECT_NE(on.log.find("kestrivel: render thread on (OpenGL, 2 frame(s) in flight)\n"), npos) << on.log;
        EXPECT_NE(on.log.find("kestrivel: present thread on (3 slots)\n"), npos) << on.log;
        EXPECT_EQ(off.log.find("render thread on"), npos);
        EXPECT_EQ(picture_difference(off.file, on.file, false), "") << "screenshot_file";
        EXPECT_EQ(off.hires_reply.find("\"ok\":true") != npos, on.hires_reply.find("\"ok\":true") != npos);
        EXPECT_EQ(picture_difference(off.hires, on.hires, false), "") << "screenshot_hires";
        EXPECT_EQ(off.mailbox, on.mailbox);
        EXPECT_EQ(off.readback, on.readback) << "the words GP0 C0h read into RAM";

        // What the render_thread command shows of the run.
        const std::string& done = on.render_thread_done;
        const std::string& shots = on.render_thread_shots;
        const bool depth24 = scene.guest == std::string("scene_depth24");
        EXPECT_EQ(member(done, "active"), 1) << done;
        EXPECT_GE(member(shots, "records"), member(done, "records"));
        for (const std::string* r : {&done, &shots}) {
            EXPECT_LE(member(*r, "frames_produced") - member(*r, "frames_consumed"), 2) << *r;
            EXPECT_NE(r->find("\"present_thread\":{\"active\":1,\"slots\":3,"), npos) << *r;
        }
        // GP0 C0h reads through the backend's vram_read, which hands over; a 24-bit display keeps the
        // render thread held for as long as it lasts.
        EXPECT_NE(done.find(depth24 ? "\"reason\":\"depth24\"" : "\"reason\":\"vram_read\""), npos) << done;
        if (depth24)
            EXPECT_NE(shots.find("\"held\":1"), npos) << shots;
        else
            EXPECT_NE(shots.find("\"reason\":\"sync_cpu\""), npos) << "screenshot_file takes a hold\n" << shots;
        EXPECT_EQ(member(off.render_thread_done, "active"), 0);
    }
}

// Smooth motion asks for the render thread: on OpenGL both start and the status says so; with the
// software renderer neither starts and the log says why; an unknown method is named and ignored.
TEST(FrameGeneration, StartUpLinesSayWhetherSmoothMotionRuns) {
    Program p;
    const std::vector<std::string> on = {"PSX_RENDER_THREAD=1", "PSX_FRAME_GEN=1", "PSX_FRAME_GEN_METHOD=fast"};
    const struct {
        Renderer renderer;
        std::vector<std::string> lines;
        const char* reply;
    } cases[] = {
        {Renderer::opengl,
         {"kestrivel: render thread on (OpenGL, 2 frame(s) in flight)\n"
          "kestrivel: Smooth motion (frame generation) on (render thread, from surplus only)\n",
          "kestrivel: PSX_FRAME_GEN_METHOD=fast ignored (redraw|reprojection)\n"},
         "\"enabled\":1,"},
        {Renderer::software,
         {"kestrivel: render thread requested but not started (needs the OpenGL backend without netplay, frame "
          "interpolation or a 24-bit display)\nkestrivel: Smooth motion (frame generation) needs the render thread; "
          "off\n"},
         "\"enabled\":0,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderer == Renderer::opengl ? "opengl" : "software");
        const SceneRun r = run_scene(p, "scene_prims", {c.renderer, 1, on}, {"{\"cmd\":\"frame_gen\",\"id\":3}"});
        ASSERT_TRUE(r.done) << r.error;
        for (const std::string& line : c.lines) EXPECT_NE(r.log.find(line), npos) << line << r.log;
        ASSERT_EQ(r.replies.size(), 1u);
        EXPECT_NE(r.replies[0].find(c.reply), npos) << r.replies[0];
        EXPECT_NE(r.replies[0].find("\"reproject\":0,"), npos) << r.replies[0];
    }
}

// The render thread on by the processors' default, not asked for, says nothing where it cannot start
// (the software renderer); asked for, it says why it did not.
TEST(RenderThreadDefault, OnlyAnAskedThreadThatCannotStartIsSaid) {
    Program p;
    const struct {
        std::vector<std::string> env;
        bool said;
    } cases[] = {{{}, false}, {{"PSX_RENDER_THREAD=1"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said ? "asked" : "default");
        const SceneRun r = run_scene(p, "scene_prims", {Renderer::software, 1, c.env});
        ASSERT_TRUE(r.done) << r.error;
        EXPECT_EQ(r.log.find("render thread requested but not started") != npos, c.said) << r.log;
    }
}

// With geometry correction on, the GTE sources of precise triangles reach the render thread for the
// camera fit once smooth motion is on.
TEST(FrameGeneration, PreciseTrianglesCarryTheirGteSources) {
    Program p;
    const auto disc = p.boot_disc("depth.cue", "pgxp_depth");
    debugclient::ProgramRun run({testsupport::source_path("tests/support/with_x").string(), p.exe.string(),
                                 "--hidden-window", "--renderer", "opengl", "--no-launcher", "--disc", disc.string()},
                                p.run_options({"PSX_DEBUG_SERVER=1", "PSX_GEOMETRY_CORRECTION=1", "PSX_RENDER_THREAD=1",
                                               "PSX_FRAME_GEN=1", "SDL_AUDIODRIVER=dummy"}),
                                30000);
    std::string reply;
    if (run.listening()) {
        debugclient::wait_frame(run.port(), 90, 30000);
        reply = run.request("{\"cmd\":\"frame_gen\",\"id\":4}");
    }
    const std::string& log = run.finish().output;
    ASSERT_TRUE(run.listening()) << log;
    EXPECT_NE(reply.find("\"enabled\":1,"), npos) << reply;
    EXPECT_GT(member(reply, "src_triangles"), 0) << reply << "\n" << log;
}

// The precise-drawing settings reach the renderer that uses them: PSX_PGXP_DEPTH turns the OpenGL
// depth test on (the pgxp command's "depth_buffer"), and a renderer without it says it draws
// without them.
TEST(PreciseDrawing, TheDepthBufferSettingReachesTheRenderer) {
    Program p;
    const struct {
        Renderer renderer;
        const char* depth;
        const char* reply;
        bool notice;
    } cases[] = {{Renderer::opengl, "0", "\"depth_buffer\":0", false},
                 {Renderer::opengl, "1", "\"depth_buffer\":1", false},
                 {Renderer::software, "1", nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.renderer == Renderer::opengl ? "opengl" : "software") + " depth " + c.depth);
        const SceneRun r = run_scene(p, "scene_prims", {c.renderer, 1, {std::string("PSX_PGXP_DEPTH=") + c.depth}},
                                     {"{\"cmd\":\"pgxp\",\"id\":12}"});
        ASSERT_TRUE(r.done) << r.error;
        ASSERT_EQ(r.replies.size(), 1u);
        if (c.reply) {
            EXPECT_NE(r.replies[0].find(c.reply), npos) << r.replies[0];
        }
        EXPECT_EQ(r.log.find("need the OpenGL renderer; the software renderer draws without them") != npos, c.notice)
            << r.log;
    }
}

// Mesa's shader cache, emptied and then filled by the run before: the textured scene at 2x draws
// the software renderer's picture and reads back its words both times. The folder is the test's
// own; Mesa would otherwise take the account's, whatever $HOME says.
TEST(OpenGlShaderCache, ATexturedSceneDrawsAlikeFromAColdAndAWarmCache) {
    Program p;
    const char* env = std::getenv("KESTRIVEL_TEST_ENV");
    ASSERT_NE(env, nullptr);
    const std::filesystem::path cache = std::filesystem::path(env) / "mesa-shader-cache-textris";
    std::filesystem::remove_all(cache);
    const std::vector<std::string> vars = {"MESA_SHADER_CACHE_DIR=" + cache.string()};
    const SceneRun sw = run_scene(p, "scene_textris", {Renderer::software, 2, {}});
    ASSERT_TRUE(sw.done) << sw.error;
    for (const char* cache_state : {"cold", "warm"}) {
        SCOPED_TRACE(cache_state);
        const SceneRun gl = run_scene(p, "scene_textris", {Renderer::opengl, 2, vars});
        ASSERT_TRUE(gl.done) << gl.error;
        EXPECT_EQ(picture_difference(sw.file, gl.file, false), "") << "screenshot_file";
        EXPECT_EQ(sw.mailbox, gl.mailbox);
        EXPECT_EQ(sw.readback, gl.readback);
        EXPECT_TRUE(std::filesystem::exists(cache) && !std::filesystem::is_empty(cache))
            << "the run filled the private cache";
    }
}

// The texture filter the player set survives the guest's GPU reset: it changes the software
// picture of a textured scene, and video_info says it is on.
TEST(TextureFilter, TheSettingReachesTheSoftwarePicture) {
    Program p;
    const std::vector<std::string> info = {"{\"cmd\":\"video_info\",\"id\":12}"};
    const SceneRun nearest = run_scene(p, "scene_textris", {Renderer::software, 1, {}}, info);
    const SceneRun bilinear = run_scene(p, "scene_textris", {Renderer::software, 1, {"PSX_TEXTURE_FILTER=1"}}, info);
    ASSERT_TRUE(nearest.done) << nearest.error;
    ASSERT_TRUE(bilinear.done) << bilinear.error;
    ASSERT_EQ(bilinear.replies.size(), 1u);
    EXPECT_NE(nearest.replies[0].find("\"texture_filter\":0,"), npos) << nearest.replies[0];
    EXPECT_NE(bilinear.replies[0].find("\"texture_filter\":1,"), npos) << bilinear.replies[0];
    EXPECT_NE(bilinear.log.find("texture filter bilinear"), npos) << bilinear.log;
    EXPECT_NE(picture_difference(nearest.file, bilinear.file, false), "");
}

// At 1x a pixel's centre is a texel's centre: a texel drawn 1:1 is its own colour, so filtering leaves
// the sprites scene (every sprite 1:1) exactly as it is on every renderer; on the triangles scene the
// software and Vulkan filtered pictures agree, within one level where the two interpolate texture
// coordinates differently.
TEST(TextureFilter, TexelsDrawnOneToOneKeepTheirColourOnEveryRenderer) {
    Program p;
    const std::vector<std::string> on = {"PSX_TEXTURE_FILTER=1"};
    for (Renderer renderer : {Renderer::software, Renderer::opengl, Renderer::vulkan}) {
        SCOPED_TRACE(int(renderer));
        const SceneRun off = run_scene(p, "scene_sprites", {renderer, 1, {}});
        const SceneRun filtered = run_scene(p, "scene_sprites", {renderer, 1, on});
        for (const SceneRun* r : {&off, &filtered}) ASSERT_TRUE(r->done) << r->error;
        EXPECT_EQ(picture_difference(off.file, filtered.file, false), "");
    }
    const SceneRun sw = run_scene(p, "scene_textris", {Renderer::software, 1, on});
    const SceneRun vk = run_scene(p, "scene_textris", {Renderer::vulkan, 1, on});
    for (const SceneRun* r : {&sw, &vk}) ASSERT_TRUE(r->done) << r->error;
    const Parity agreement = picture_parity(sw.file, vk.file);
    EXPECT_GE(int64_t(agreement.exact) * 100, int64_t(agreement.pixels) * 98)
        << parity_row("vulkan", "scene_textris", agreement);
    EXPECT_LE(agreement.beyond_one, 16) << parity_row("vulkan", "scene_textris", agreement);
}

// With geometry correction and the depth buffer on, the precise depth of projected triangles reaches
// the OpenGL renderer in a real run: the pgxp command counts depth-tested triangles, and the far
// triangle, drawn last and sent word by word to GP0, stays behind the near one.
TEST(PreciseDrawing, ProjectedTrianglesAreDepthTested) {
    Program p;
    const auto disc = p.boot_disc("depth.cue", "pgxp_depth");
    debugclient::ProgramRun run(
        {testsupport::source_path("tests/support/with_x").string(), p.exe.string(), "--hidden-window", "--renderer",
         "opengl", "--no-launcher", "--disc", disc.string()},
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_GEOMETRY_CORRECTION=1", "PSX_PGXP_DEPTH=1", "SDL_AUDIODRIVER=dummy"}),
        30000);
    std::string reply, shot_reply;
    const auto shot = p.dir / "depth.png";
    if (run.listening()) {
        debugclient::wait_frame(run.port(), 60, 30000);
        reply = run.request("{\"cmd\":\"pgxp\",\"id\":12}");
        shot_reply = run.request("{\"cmd\":\"screenshot_file\",\"id\":13,\"path\":\"" + shot.string() + "\"}");
    }
    const std::string& log = run.finish().output;
    ASSERT_TRUE(run.listening()) << log;
    EXPECT_NE(reply.find("\"depth_buffer\":1"), npos) << reply;
    EXPECT_GT(member(reply, "depth_tris"), 0) << reply << "\n" << log;
    int w = 0, h = 0, n = 0, green = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << shot_reply;
    for (int i = 0; i < w * h; i++) green += px[3 * i] < 64 && px[3 * i + 1] > 150 && px[3 * i + 2] < 64;
    stbi_image_free(px);
    EXPECT_GT(green, 1000);
}

// At 2x and 3x each point the console plots on a line is a whole pixel of the scaled picture in
// that point's colour: the lines scene (steep, shallow and 45-degree lines drawn either way, shaded,
// dithered and additive lines, poly-lines) comes out on OpenGL sample for sample as on the software
// renderer, and reads back alike. The high-resolution window's tiles draw the same picture; they are
// forced here, and the scene is drawn again once the tile exists (a new tile starts as an upscale
// of the 1x surface).
TEST(OpenGlHires, RaisedLinesDrawTheSoftwareRenderersPicture) {
    Program p;
    struct Case {
        const char* name;
        int scale;
        std::vector<std::string> env;
        int redraws;
    } cases[] = {
        {"2x", 2, {}, 0},
        {"3x", 3, {}, 0},
        {"2x in window tiles", 2, {"PSX_GL_HIRES_WINDOW=1"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneRun sw = run_scene(p, "scene_lines", {Renderer::software, c.scale, {}});
        const SceneRun gl = run_scene(p, "scene_lines", {Renderer::opengl, c.scale, c.env, c.redraws});
        ASSERT_TRUE(sw.done) << sw.error;
        ASSERT_TRUE(gl.done) << gl.error;
        EXPECT_EQ(gl.log.find("high-resolution window x=") != npos, c.redraws > 0) << gl.log;
        ASSERT_EQ(sw.hires.w, 320 * c.scale) << sw.hires_reply;
        ASSERT_EQ(gl.hires.w, 320 * c.scale) << gl.hires_reply;
        EXPECT_EQ(picture_difference(sw.hires, gl.hires, true), "") << "screenshot_hires";
        EXPECT_EQ(picture_difference(sw.file, gl.file, false), "") << "screenshot_file";
        EXPECT_EQ(sw.readback, gl.readback) << "the words GP0 C0h read into RAM";
    }
}

// The high-resolution window: with VRAM kept at 1x (PSX_GL_MAX_DIM 2048 is below a 4x full surface),
// the displayed columns are drawn into a 4x tile by replaying every batch. Once the scene has been
// drawn again after the tile appeared (a new tile starts as an upscale of the 1x surface), the
// hi-res picture is the full 4x surface's, pixel for pixel: the tile draws the prims scene's lines
// from the same runs of points, and copies of drawn pixels inside the display keep the tile's
// resolution.
TEST(WindowTiles, TheTileIsTheFullSurfacePixelForPixel) {
    Program p;
    for (const char* guest : {"scene_prims", "scene_sprites", "scene_textris", "scene_drawn_copy"}) {
        SCOPED_TRACE(guest);
        SceneOptions full{Renderer::opengl, 4, {}, 2};
        SceneOptions window{Renderer::opengl, 4, {"PSX_GL_MAX_DIM=2048"}, 2};
        const SceneRun a = run_scene(p, guest, full);
        const SceneRun b = run_scene(p, guest, window, {"{\"cmd\":\"pgxp\",\"id\":12}"});
        ASSERT_TRUE(a.done) << a.error;
        ASSERT_TRUE(b.done) << b.error;
        // The precise-depth counters of the run (no precise triangles here): the clear reasons by name.
        ASSERT_EQ(b.replies.size(), 1u);
        EXPECT_NE(b.replies[0].find("\"depth_tris\":0,\"depth_clears\":0,\"seam_tris\":0,\"depth_clear_reasons\":{"
                                    "\"config\":0,\"area\":0,\"fill\":0,\"threshold\":0,\"present\":0}"),
                  npos)
            << b.replies[0];
        EXPECT_NE(b.log.find("kestrivel: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)\n"),
                  npos)
            << b.log;
        EXPECT_EQ(a.log.find("high-resolution window x="), npos);
        ASSERT_EQ(a.hires_scale, 4) << a.hires_reply;
        ASSERT_EQ(b.hires_scale, 4) << b.hires_reply;
        ASSERT_EQ(a.hires.rgb.size(), size_t(1280 * 960 * 3));
        ASSERT_EQ(b.hires.rgb.size(), a.hires.rgb.size());
        EXPECT_EQ(picture_difference(a.hires, b.hires, false), "");
    }
}

// The parity table at 1x: every scene's OpenGL picture against the software renderer's, the
// reference. Colours and texture coordinates follow the same integer rule on both, so at least
// 99 % of the pixels are equal and none is off by more than one level.
TEST(ParityTable, OpenGlMatchesTheSoftwareRendererAtNativeScale) {
    Program p;
    for (const char* guest : kParityScenes) {
        SCOPED_TRACE(guest);
        const SceneRun sw = run_scene(p, guest, {Renderer::software, 1, {}});
        const SceneRun gl = run_scene(p, guest, {Renderer::opengl, 1, {}});
        ASSERT_TRUE(sw.done) << sw.error;
        ASSERT_TRUE(gl.done) << gl.error;
        const Parity parity = picture_parity(sw.file, gl.file);
        std::printf("%s\n", parity_row("opengl", guest, parity).c_str());
        EXPECT_TRUE(parity.good()) << parity_row("opengl", guest, parity) << "\n"
                                   << picture_difference_within(sw.file, gl.file, 1);
    }
}

// Gouraud colours are interpolated at 8 bits and only then taken to 5, on every renderer: the
// quad whose red falls from 23 at its left edge to 0 at its right edge reaches level 0 on its
// right third (taken to 5 bits first, its red would never go below level 1). The first row read
// back holds the console's colour plane: 23 * 4096 + 2048 at x 100, minus 1472 per pixel.
TEST(GouraudPrecision, ColoursAreInterpolatedAtEightBitsOnEveryRenderer) {
    std::vector<int> want;
    for (int x = 0; x < 64; x++) want.push_back(((23 * 4096 + 2048 - 1472 * x) >> 12) >> 3);
    ASSERT_EQ(want.front(), 2);
    ASSERT_EQ(std::count(want.begin(), want.end(), 0), 20);
    Program p;
    const struct {
        Renderer renderer;
        std::vector<std::string> env;
    } runs[] = {{Renderer::software, {}},
                {Renderer::opengl, {"PSX_RENDER_THREAD=0"}},
                {Renderer::opengl, {"PSX_RENDER_THREAD=1"}},
                {Renderer::vulkan, {}}};
    for (const auto& r : runs) {
        SCOPED_TRACE(std::to_string(int(r.renderer)) + (r.env.empty() ? "" : " " + r.env[0]));
        const SceneRun run = run_scene(p, "scene_gouraud", {r.renderer, 1, r.env});
        ASSERT_TRUE(run.done) << run.error;
        ASSERT_GE(run.readback.size(), 128u);
        std::vector<int> red, green;
        for (size_t i = 0; i < 64; i++) {
            const int pixel = run.readback[2 * i] | run.readback[2 * i + 1] << 8;
            red.push_back(pixel & 31);
            green.push_back(pixel >> 5 & 0x3FF);
        }
        EXPECT_EQ(red, want);
        EXPECT_EQ(green, std::vector<int>(64, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneParity,
    ::testing::Values(
        // Uploads read nothing back.
        Scene{"scene_xfer", "", {"\"upload\",1020,510,16,16]", "\"upload\",0,0,320,240]"}, {"\"ensure\""}},
        // A read after a GPU copy reads the stale rectangle back once.
        Scene{"scene_copy", "", {"\"copy_src\",400,300,64,48]", "\"copy\",160,120,64,48]", "\"ensure\""}, {}},
        Scene{"scene_fill", "", {"\"fill\",992,300,112,20]", "\"ensure\""}, {}},
        // Movie frames reach only the CPU copy, which every reader then sees.
        Scene{"scene_depth24", "", {"\"upload\",0,0,480,240]"}, {"\"ensure\""}},
        // Primitives drawn on the GPU; the 16x16 rectangle is drawn in software and uploaded. At 4x
        // triangle and line edges are drawn at the raised resolution; sprites stay alike.
        Scene{"scene_prims",
              "[4970,",
              {"\"upload\",240,200,16,16]", "\"draw\",270,200,18,17]", "\"ensure\""},
              {},
              0,
              false},
        Scene{"scene_sprites", "[5140,", {"\"draw\",4,4,61,41]"}, {}, 0, true},
        // Runs of square sprites, and squares between triangles: point sprites on llvmpipe.
        Scene{"scene_squares", "", {}, {}, 0, true},
        // The gouraud triangle joins the textured batch, which the read draws.
        Scene{"scene_textris", "[1112,", {"\"draw\""}, {}, 0, false}),
    [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.guest).substr(6); });

}  // namespace
