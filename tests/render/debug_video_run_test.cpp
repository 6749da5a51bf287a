// The video, renderer, VR, widescreen and runtime debug commands answered by the real program on a
// hidden OpenGL context under Xvfb (llvmpipe), with dynamic resolution on over a 4x run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "program_folder.h"
#include "scene_runner.h"

using namespace rendertest;

namespace {

constexpr auto npos = std::string::npos;

// The value of a numeric member, or -1 when it is missing.
long long member(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == npos ? -1 : std::stoll(reply.substr(at + key.size() + 3));
}

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != npos; at = text.find(piece, at + 1)) n++;
    return n;
}

TEST(DebugVideoRun, RendererWidescreenAndRuntimeCommandsOnOpenGl) {
    struct Exchange {
        std::string request;
        std::string want;  // a piece of the reply ("" when the checks below look at it)
    };
    const std::string bad_ir =
        R"x({"id":1,"ok":false,"error":"invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"})x";
    const std::vector<Exchange> exchanges = {
        {R"({"cmd":"video_set","id":1,"internal_resolution":0})", bad_ir},
        {R"({"cmd":"video_set","id":1,"internal_resolution":9000})", bad_ir},
        {R"({"cmd":"video_info","id":2})", R"("backend":"opengl",)"},
        {R"({"cmd":"dynres_check","id":3,"seq":"2,3,1"})", R"("mismatches":0,"restored":4,"steps":[)"},
        {R"({"cmd":"scanline","id":4,"on":1,"pct":40})", R"({"id":4,"ok":true,"scanlines":1,"strength_pct":40})"},
        {R"({"cmd":"scanline","id":5,"pct":150})", R"({"id":5,"ok":true,"scanlines":1,"strength_pct":40})"},
        {R"({"cmd":"bloom","id":6})", ""},
        {R"({"cmd":"bloom","id":7,"strength":3})", ""},
        // The trace's records come from render passes, which this build does not run: the Chrome
        // export holds the trace-event list, empty.
        {R"({"cmd":"frame_trace","id":8,"format":"chrome","max":4})",
         R"("enabled":1,"capacity":2048,"count":0,"dropped":0,"missing":0,"format":"chrome","max":4,"trace":{"traceEvents":[]})"},
        {R"({"cmd":"present_ring","id":9,"n":10000})", R"({"id":9,"ok":true,"total":)"},
        {R"({"cmd":"gl_fbo_peek","id":10,"w":300,"h":0})", R"({"id":10,"ok":true,"x":0,"y":0,"w":128,"h":1,)"},
        {R"({"cmd":"stereo_dump","id":11,"count":0,"path":"."})",
         R"({"id":11,"ok":false,"error":"count must be 1..100"})"},
        {R"({"cmd":"openxr_control","id":12,"enable":1})",
         R"x({"id":12,"ok":false,"error":"OpenXR enable refused (not compiled or rendering)"})x"},
        {R"({"cmd":"openxr_control","id":13,"recenter":1})", R"({"id":13,"ok":true,"compiled":0,"enabled":0,)"},
        {R"({"cmd":"dynres","id":14})", R"({"id":14,"ok":true,"mode":"render_thread","enabled":1,)"},
        {R"({"cmd":"dynres_force","id":15,"scale":2})", R"({"id":15,"ok":true,"level":2,"forced":1})"},
        {R"({"cmd":"dynres_force","id":16,"scale":0})", R"("forced":0})"},
        {R"({"cmd":"ws_margin","id":17,"value":-1})", R"({"id":17,"ok":true,"override":-1,)"},
        {R"({"cmd":"ws_margin","id":18,"value":-2})",
         R"x({"id":18,"ok":false,"error":"missing value (>=0 to force, -1 to clear)"})x"},
        {R"({"cmd":"ws_aspect","id":19,"num":4,"den":3})", R"({"id":19,"ok":true,"num":4,"den":3})"},
        {R"({"cmd":"ws_backdrop_margin","id":20,"m":-5})", R"({"id":20,"ok":true,"margin":-5,"mode":"whole-row"})"},
        {R"({"cmd":"ws_backdrop_margin","id":21,"m":0})", R"({"id":21,"ok":true,"margin":0,"mode":"off"})"},
        {R"({"cmd":"mod_cmd","id":22})", R"({"id":22,"ok":false,"error":"name required"})"},
        {R"({"cmd":"mod_cmd","id":23,"name":"nothing_registered"})",
         R"({"id":23,"ok":false,"error":"unknown mod command"})"},
        {R"({"cmd":"idle_skip","id":24})", ""},
        {R"({"cmd":"idle_skip","id":25,"enable":2})", ""},
        {R"({"cmd":"netplay_status","id":26})",
         R"({"id":26,"ok":true,"active":0,"host":0,"rollback":0,"architecture":"off",)"},
        {R"({"cmd":"video_set","id":27,"supersample":1500})", R"("supersample":1500,"applied_internal_resolution":)"},
        {R"({"cmd":"perf","id":28,"window_ms":60000})", R"({"id":28,"ok":true,"valid":true,"measurement":"host_api_completion","swaps":)"},
        {R"({"cmd":"frame_wall_ring","id":29,"n":0})", R"(,"stride":6,"f":[)"},
        {R"({"cmd":"display_timing","id":30})", R"({"id":30,"ok":true,")"},
        // The disc has no game.toml: its boot executable's entry marks the game start, which ends
        // dynamic resolution's boot hold.
        {R"({"cmd":"turbo_loads","id":31})", R"("game_started":1,)"},
        {R"({"cmd":"dynres","id":32})", R"({"id":32,"ok":true,"mode":"render_thread","enabled":1,)"},
    };
    std::vector<std::string> requests;
    for (const Exchange& e : exchanges) requests.push_back(e.request);
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const SceneOptions o{
        Renderer::opengl, 4,
        {"PSX_DYNRES=1", "PSX_DYNRES_MIN=native", "PSX_FRAME_TRACE=1", "PSX_HOST_REFRESH_HZ=60", "PSX_RENDER_THREAD=1"}};
    const SceneRun run = run_scene(p, "scene_prims", o, requests);
    ASSERT_TRUE(run.done) << run.error << run.log;
    ASSERT_EQ(run.replies.size(), exchanges.size());
    for (size_t i = 0; i < exchanges.size(); i++)
        EXPECT_NE(run.replies[i].find(exchanges[i].want), npos) << exchanges[i].request << "\n" << run.replies[i];

    EXPECT_EQ(run.replies[32].find(R"("hold":"boot")"), npos) << run.replies[32];
    EXPECT_NE(run.log.find("game start at the disc's boot executable entry 0x80010000"), npos) << run.log;
    const std::string& info = run.replies[2];
    EXPECT_EQ(member(info, "gl"), 1) << info;
    EXPECT_EQ(member(info, "dynamic"), 1) << info;
    EXPECT_EQ(member(info, "effective_scale"), 4) << info;
    // Three steps, each leaving VRAM as the game reads it.
    const std::string& check = run.replies[3];
    EXPECT_EQ(count_of(check, "\"same\":true"), 3u) << check;
    EXPECT_EQ(count_of(check, "\"same\":false"), 0u) << check;
    for (const char* step :
         {R"({"to":2,"ok":1,"level":2,)", R"({"to":3,"ok":1,"level":3,)", R"({"to":1,"ok":1,"level":1,)"})
        EXPECT_NE(check.find(step), npos) << step << "\n" << check;
    // A strength outside 0..2 leaves the bloom as it was.
    const std::string& bloom = run.replies[6];
    const std::string& bloom3 = run.replies[7];
    EXPECT_EQ(bloom3.substr(bloom3.find("\"strength\""), 17), bloom.substr(bloom.find("\"strength\""), 17)) << bloom3;
    // The ring keeps at most 4,096 presents however many are asked for.
    const std::string& ring = run.replies[9];
    EXPECT_LE(count_of(ring, "],["), 4095u);
    const std::string& peek = run.replies[10];
    const size_t hex = peek.find("\"hex\":\"");
    ASSERT_NE(hex, npos) << peek;
    EXPECT_EQ(peek.find('"', hex + 7) - (hex + 7), 128u * 4) << peek;
    // n 0 lists one frame stamp: its six values.
    const std::string& wall = run.replies[29];
    const size_t f = wall.find("\"f\":[");
    ASSERT_NE(f, npos) << wall;
    EXPECT_EQ(std::count(wall.begin() + long(f), wall.end(), ','), 5) << wall;
    EXPECT_GT(member(wall, "total"), 0) << wall;
    // enable 2 is neither on nor off: it only reports.
    EXPECT_EQ(run.replies[24].substr(run.replies[24].find(",\"enabled\"")),
              run.replies[25].substr(run.replies[25].find(",\"enabled\"")));
}

}  // namespace

namespace {

// The same commands in a hidden Vulkan window (lavapipe): the OpenGL-only ones say so.
TEST(DebugVideoRun, VulkanAnswersWithoutTheOpenGlPipeline) {
    const std::vector<std::string> requests = {
        R"({"cmd":"video_info","id":1})",
        R"({"cmd":"gl_fbo_peek","id":2,"w":300,"h":0})",
        R"({"cmd":"dynres_check","id":3,"seq":"2,3,1"})",
        R"({"cmd":"present_ring","id":4,"n":10000})",
        R"({"cmd":"latency","id":5})",
    };
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const SceneRun run = run_scene(p, "scene_prims", {Renderer::vulkan, 2, {"PSX_HOST_REFRESH_HZ=60"}}, requests);
    ASSERT_TRUE(run.done) << run.error << run.log;
    ASSERT_EQ(run.replies.size(), requests.size());
    EXPECT_NE(run.replies[0].find(R"("backend":"vulkan",)"), npos) << run.replies[0];
    EXPECT_EQ(member(run.replies[0], "gl"), 0) << run.replies[0];
    EXPECT_EQ(run.replies[1], R"({"id":2,"ok":false,"error":"GL pipeline inactive or rect out of range"})");
    EXPECT_EQ(run.replies[2], R"({"id":3,"ok":false,"error":"runtime scale steps are not available"})");
    EXPECT_GT(member(run.replies[3], "total"), 0) << run.replies[3].substr(0, 300);
    EXPECT_LE(count_of(run.replies[3], "],["), 4095u);
    EXPECT_NE(run.replies[4].find(R"("summary":{"backend":"vulkan",)"), npos) << run.replies[4];
}

// PSX_AA_MODE picks the OpenGL presenter's post anti-aliasing for the run; a word it does not know
// is named on standard output and leaves it off.
TEST(DebugVideoRun, AaModeSwitchReachesTheOpenGlPresenter) {
    for (const auto& [env, mode, notice] : {std::tuple<const char*, int, bool>{"PSX_AA_MODE=fxaa", 1, false},
                                            {"PSX_AA_MODE=bogus", 0, true}}) {
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const SceneRun run = run_scene(p, "scene_prims", {Renderer::opengl, 1, {env, "PSX_HOST_REFRESH_HZ=60"}},
                                       {R"({"cmd":"post_aa","id":1})"});
        ASSERT_TRUE(run.done) << run.error << run.log;
        ASSERT_EQ(run.replies.size(), 1u);
        EXPECT_EQ(member(run.replies[0], "mode"), mode) << env << "\n" << run.replies[0];
        EXPECT_EQ(run.log.find("kestrivel: PSX_AA_MODE=bogus not understood (off, fxaa, fxaa_hq)\n") != npos, notice)
            << env << "\n" << run.log;
    }
}

}  // namespace
