#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "debug/debug_server.h"
#include "debug/present_shot.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/look.h"
#include "host/video/session_video.h"
#include "host/video/smooth60.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "host/video/window.h"
#include "mods/runtime/host_enhancement_requests.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_present.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

TEST(WindowAspect, ClampTable) {
    struct Case {
        int num, den, req, uw, uh;
        bool bounds;
        int w, h;
    } cases[] = {
        {4, 3, 0, 1920, 1040, true, 640, 480},   {4, 3, 0, 2560, 1400, true, 960, 720},
        {16, 9, 0, 1280, 680, true, 853, 479},   {4, 3, 0, 0, 0, false, 640, 480},
        {4, 3, 500, 0, 0, false, 640, 480},      {4, 3, 500, 1920, 1040, true, 640, 480},
        {4, 3, 2000, 1280, 720, true, 960, 720},  // too tall for the screen: fit the height
    };
    for (const Case& c : cases) {
        int w = c.req, h = -1;
        clamp_window_aspect_in(&w, &h, c.num, c.den, c.bounds ? &c.uw : nullptr, c.bounds ? &c.uh : nullptr);
        EXPECT_EQ(w, c.w) << c.num << ":" << c.den << " on " << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.h) << c.num << ":" << c.den << " on " << c.uw << "x" << c.uh;
    }
}

TEST(VideoSettings, InternalResolutionParse) {
    struct Case {
        const char* text;
        bool ok;
        int code;
    } cases[] = {{"8K", true, 4320},  {"Display", true, -1}, {"AUTO", true, -2},   {"1x", true, -101},
                 {"32X", true, -132}, {"2", true, 2},        {"8640", true, 8640}, {"0", false, 0},
                 {"1", false, 0},     {"8641", false, 0},    {"12a", false, 0},    {"", false, 0}};
    for (const Case& c : cases) {
        int code = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &code), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(code, c.code) << c.text;
        }
    }
    EXPECT_FALSE(psx_ir_parse(nullptr, nullptr));
}

TEST(VideoSettings, ScaleRule) {
    int p1080 = 0, p8x = 0, p4x = 0;
    ASSERT_TRUE(psx_ir_parse("1080p", &p1080));
    ASSERT_TRUE(psx_ir_parse("8x", &p8x));
    ASSERT_TRUE(psx_ir_parse("4x", &p4x));
    struct Case {
        int code, display, max_scale, ss, match, mod_ss, want;
    } cases[] = {
        {-1, 1080, 32, 1000, 0, 0, 5}, {-1, 1080, 32, 1000, 720, 0, 3}, {p1080, 0, 32, 2000, 0, 0, 9},
        {p1080, 0, 4, 2000, 0, 0, 4},  {p8x, 0, 4, 1000, 0, 0, 4},      {p4x, 0, 32, 2000, 0, 0, 4},
        {1, 0, 32, 2500, 0, 1, 3},     {-2, 1080, 32, 1000, 0, 0, 5},   {-1, 0, 32, 1000, 0, 0, 1},
        {1, 0, 32, 2500, 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_host_enh_render_scale(c.code, 240, c.display, c.max_scale, c.ss, c.match, 1, c.mod_ss), c.want)
            << "code " << c.code << " ss " << c.ss;
}

TEST(VideoSettings, SupersampleAndFovParse) {
    struct Case {
        const char* text;
        bool ok;
        int milli;
    } cases[] = {{"1.5x", true, 1500}, {"1.2345", true, 1234}, {"4", true, 4000}, {"2X", true, 2000},
                 {"0.5", false, 0},    {"5", false, 0},        {"x", false, 0},   {"1.5xx", false, 0}};
    for (const Case& c : cases) {
        int m = 0;
        EXPECT_EQ(psx_supersample_parse(c.text, &m), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(m, c.milli) << c.text;
        }
    }
    double v = 0;
    EXPECT_TRUE(psx_projection_scale_parse("1.25 ", &v));
    EXPECT_DOUBLE_EQ(v, 1.25);
    EXPECT_FALSE(psx_projection_scale_parse("0", &v));
    EXPECT_FALSE(psx_projection_scale_parse("8.5", &v));
    EXPECT_FALSE(psx_projection_scale_parse("2x", &v));
}

TEST(VideoSettings, ApplyLiveRestartBits) {
    video_settings_session_reset();
    PsxHostVideoSettings cur{};
    psx_video_current(&cur);
    // The same settings change nothing.
    EXPECT_EQ(psx_video_apply_live(&cur), 0);
    PsxHostVideoSettings want = cur;
    want.renderer = cur.renderer == 1 ? 0 : 1;
    EXPECT_EQ(psx_video_apply_live(&want) & 1, 1);
    want = cur;
    want.internal_resolution = cur.internal_resolution == 1080 ? 720 : 1080;  // a change, whatever ran before
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_video_apply_live(&want) & 2, 2);  // no live-capable renderer: relaunch needed
    EXPECT_NE(testing::internal::GetCapturedStdout().find("needs a relaunch"), std::string::npos);
    int failed = 0;
    psx_video_resolution_applied(nullptr, nullptr, nullptr, &failed);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(psx_video_apply_live(nullptr), 0);
}

// The session's picture settings from the title and the environment reach the software renderer
// and the GPU: scale, texture filter, screen-colour model and drawing-time model, with the notices.
// Sixty-frame smoothing over a guest that holds each picture two VBlanks: A A B B shows as
// A A ½(A+B) B; a cut and a switch that is off leave the pictures alone.
TEST(Smooth60, BlendsTheFirstChangeAfterARepeatOnly) {
    EXPECT_EQ(smooth_60_mix(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFEFEFEu);
    constexpr uint32_t W = 80, H = 60;
    const auto picture = [](uint32_t base) {
        std::vector<uint32_t> p(W * H, 0xFF000000u | base);
        for (uint32_t i = 0; i < W * H / 10; ++i) p[i * 10] = 0xFF102030u;  // a tenth differs
        return p;
    };
    const std::vector<uint32_t> a = picture(0x204060), b = picture(0x406080);
    const std::vector<uint32_t> black(W * H, 0xFF000000u), white(W * H, 0xFFFFFFFFu);
    const auto present = [&](std::vector<uint32_t> img, bool allowed = true) {
        smooth_60_present(img.data(), W, H, allowed);
        return img;
    };
    g_smooth_60fps = true;
    smooth_60_reset();
    testing::internal::CaptureStdout();
    EXPECT_EQ(present(a), a);
    EXPECT_EQ(present(a), a);
    const std::vector<uint32_t> mixed = present(b);
    EXPECT_EQ(mixed[1], smooth_60_mix(a[1], b[1]));
    EXPECT_EQ(mixed[0], 0xFF102030u);  // a pixel equal in both (its channels even) keeps its value
    EXPECT_EQ(present(b), b);          // the pure picture one VBlank later
    EXPECT_EQ(present(b), b);
    EXPECT_EQ(present(a)[1], smooth_60_mix(b[1], a[1]));
    // A guest changing every VBlank is never blended.
    EXPECT_EQ(present(b), b);
    EXPECT_EQ(present(a), a);
    // A scene cut after a repeat is shown as it is.
    EXPECT_EQ(present(black), black);
    EXPECT_EQ(present(black), black);
    EXPECT_EQ(present(white), white);
    // Not allowed (24-bit, the GPU presenters) forgets the picture: no blend right after.
    EXPECT_EQ(present(white), white);
    present(white, false);
    EXPECT_EQ(present(black), black);
    EXPECT_EQ(present(black), black);
    smooth_60_present(nullptr, 0, 0, false);
    // The switch off leaves every picture alone.
    g_smooth_60fps = false;
    EXPECT_EQ(present(a), a);
    EXPECT_EQ(present(a), a);
    EXPECT_EQ(present(b), b);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string notice = "kestrivel: 60 FPS smoothing active (guest timing preserved)\n";
    EXPECT_EQ(out.find(notice), out.rfind(notice)) << out;
    // The notice is printed once per process: a repeated run of this test finds it already said.
    static bool noticed = false;
    EXPECT_EQ(out.find(notice) != std::string::npos, !noticed) << out;
    noticed = true;
    smooth_60_reset();
}

TEST(SessionVideo, TitleAndEnvironmentReachTheRenderer) {
    // The process starts with smoothing on and an 8-column trailing margin for 24-bit pictures.
    EXPECT_EQ(g_video_aa, 1);
    EXPECT_EQ(g_video_depth24_trailing_margin, 8);
    gpu_init();
    struct Case {
        const char* name;
        int title_code, title_scale;
        PsxTitleLook look;
        std::vector<std::pair<const char*, const char*>> env;
        int scale, filter, draw_timing;
        std::vector<std::string> lines;  // each in the output, in this order
    } cases[] = {
        {"native", 0, 1, {}, {}, 1, 0, 0, {}},
        {"title 2x",
         -102,
         1,
         {},
         {},
         2,
         0,
         0,
         {"kestrivel: internal resolution 2x (reference 240 lines): 2x requested\n",
          "kestrivel: supersampling 2x (antialiasing on, texture filter nearest)\n"}},
        {"title supersampling 3", 0, 3, {}, {}, 3, 0, 0, {"kestrivel: supersampling 3x"}},
        {"720 lines", 720, 1, {}, {}, 3, 0, 0, {"kestrivel: internal resolution 720p (reference 240 lines): 3x"}},
        {"custom lines", 500, 1, {}, {}, 3, 0, 0, {"kestrivel: internal resolution 500 lines (reference 240"}},
        {"8x clamped", -108, 1, {}, {}, 4, 0, 0, {"kestrivel: supersampling 8x clamped to 4x (software maximum)\n"}},
        {"environment wins",
         -102,
         1,
         {},
         {{"PSX_INTERNAL_RESOLUTION", "native"}},
         1,
         0,
         0,
         {"kestrivel: internal resolution native (reference 240 lines): 1x requested\n"}},
        {"environment not understood",
         -102,
         1,
         {},
         {{"PSX_INTERNAL_RESOLUTION", "bogus"}},
         2,
         0,
         0,
         {"kestrivel: PSX_INTERNAL_RESOLUTION=bogus not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
          "display, or lines)\n"}},
        {"look",
         0,
         1,
         {1, 0, 50, 0, 1, 0, 0, 1},
         {},
         1,
         1,
         0,
         {"kestrivel: supersampling 1x (antialiasing off, texture filter bilinear)\n",
          "kestrivel: screen-colour model crt\n"}},
        {"environment look",
         0,
         1,
         {0, 0, 50, 1, 1, 0, 0, 1},
         {{"PSX_TEXTURE_FILTER", "0"}, {"PSX_GPU_DRAW_TIMING", "1"}},
         1,
         0,
         1,
         {}},
        {"present thread alone",
         0,
         1,
         {},
         {{"PSX_PRESENT_THREAD", "1"}, {"PSX_RENDER_THREAD", "0"}},
         1,
         0,
         0,
         {"kestrivel: present thread requested without the render thread; it stays off\n"}},
    };
    for (const Case& c : cases) {
        g_title_resolution = PsxTitleResolution{};
        g_title_resolution.code = c.title_code;
        g_title_scale = c.title_scale;
        g_title_look = c.look;
        g_video_internal_res_env = 0;
        gpu_set_draw_timing(0);
        for (const auto& [name, value] : c.env) setenv(name, value, 1);
        testing::internal::CaptureStdout();
        session_video_configure();
        const std::string out = testing::internal::GetCapturedStdout();
        for (const auto& [name, value] : c.env) unsetenv(name);
        EXPECT_EQ(gr_scale(), c.scale) << c.name;
        EXPECT_EQ(g_video_scale, c.scale) << c.name;
        EXPECT_EQ(gr_texture_filter(), c.filter) << c.name;
        EXPECT_EQ(gpu_draw_timing(), c.draw_timing) << c.name;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = out.find(line, at);
            EXPECT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << out;
        }
        if (c.lines.empty()) {
            EXPECT_EQ(out, "") << c.name;
        }
    }
    g_present_thread = false;
    // Movie chroma smoothing: the title's switch, then PSX_FMV_CHROMA over it.
    for (const auto& [title, env, want] :
         {std::tuple<bool, const char*, int>{true, nullptr, 1}, {true, "0", 0}, {false, "1", 1}, {false, nullptr, 0}}) {
        g_video_fmv_chroma = title;
        if (env) setenv("PSX_FMV_CHROMA", env, 1);
        testing::internal::CaptureStdout();
        session_video_configure();
        testing::internal::GetCapturedStdout();
        unsetenv("PSX_FMV_CHROMA");
        EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), want) << title << " " << (env ? env : "unset");
    }
    // PSX_AA_MODE over the title's post anti-aliasing; a word it does not know changes nothing.
    for (const auto& [env, want, notice] : {std::tuple<const char*, int, bool>{"fxaa", 1, false},
                                            {"fxaa_hq", 2, false},
                                            {"off", 0, false},
                                            {"FXAA", 2, true},
                                            {"", 2, true}}) {
        g_video_post_aa_env = -1;
        g_title_post_look.post_aa = 2;  // the title's
        setenv("PSX_AA_MODE", env, 1);
        testing::internal::CaptureStdout();
        session_video_configure();
        const std::string out = testing::internal::GetCapturedStdout();
        unsetenv("PSX_AA_MODE");
        EXPECT_EQ(gl_renderer_post_aa(), want) << env;
        const std::string line =
            std::string("kestrivel: PSX_AA_MODE=") + env + " not understood (off, fxaa, fxaa_hq)\n";
        EXPECT_EQ(out.find(line) != std::string::npos, notice) << env << "\n" << out;
    }
    g_video_post_aa_env = -1;
    g_title_post_look.post_aa = g_video_post_aa = 0;
    gr_set_scale(1);
}

// The plugins' CRT and image requests over the title's look: -1 keeps the title's value, scanlines
// 0 turns them off whatever the title says.
TEST(HostLook, RequestsMergeOverTheTitlesLook) {
    const PsxTitleLook title{1, 1, 40, 1, 0, 0, 0, 1};
    const auto crt = [](int kind, int scanlines, int strength) {
        PsxHostEnhRequests r{};
        r.crt_requested = 1, r.crt_screen_kind = kind, r.crt_scanlines = scanlines, r.crt_scanline_strength = strength;
        return r;
    };
    const auto image = [](int smoothing, int texture, int movie, int dithering) {
        PsxHostEnhRequests r{};
        r.image_requested = 1, r.image_smoothing = smoothing, r.image_texture_filter = texture;
        r.image_fmv_filter = movie, r.image_dithering = dithering;
        return r;
    };
    struct Case {
        const char* name;
        PsxHostEnhRequests r;
        int player_dithering;
        int kind, scanlines, strength_pct, smoothing, texture, movie, dithering;
    } cases[] = {
        {"nothing requested", {}, -1, 1, 1, 40, 1, 0, 0, 1},
        {"player's dithering", {}, 2, 1, 1, 40, 1, 0, 0, 2},
        {"screen kind only", crt(3, -1, 90), -1, 3, 1, 40, 1, 0, 0, 1},
        {"scanlines off", crt(-1, 0, 90), -1, 1, 0, 40, 1, 0, 0, 1},
        {"scanlines with the request's strength", crt(-1, 1, 90), -1, 1, 1, 90, 1, 0, 0, 1},
        {"image", image(0, 2, 1, 0), -1, 1, 1, 40, 0, 2, 1, 0},
        {"image keeping the title's", image(-1, -1, -1, -1), 2, 1, 1, 40, 1, 0, 0, 2},
    };
    for (const Case& c : cases) {
        const PsxMergedLook m = host_look_merge(title, c.r, c.player_dithering, {});
        EXPECT_EQ(m.screen_kind, c.kind) << c.name;
        EXPECT_EQ(m.scanlines, c.scanlines != 0) << c.name;
        EXPECT_FLOAT_EQ(m.scanline_strength, c.strength_pct / 100.0f) << c.name;
        EXPECT_EQ(m.smoothing, c.smoothing != 0) << c.name;
        EXPECT_EQ(m.texture_filter, c.texture) << c.name;
        EXPECT_EQ(m.movie_filter, c.movie) << c.name;
        EXPECT_EQ(m.dithering, c.dithering) << c.name;
    }
}

// Enhanced audio is on when the title or a plugin asks; the post request over the title's and player's
// post effects: -1 keeps theirs, bloom 0 and shader 0 switch them off.
TEST(HostLook, AudioAndPostRequestsMergeOverTheTitlesPostEffects) {
    PsxTitleLook title{};
    const PsxTitlePostLook own{2, 0.5f, "own.pfx"};
    const auto post = [](int aa, int bloom, int strength, int shader, const char* path) {
        PsxHostEnhRequests r{};
        r.post_requested = 1, r.post_antialiasing = aa, r.post_bloom = bloom, r.post_bloom_strength = strength;
        r.post_shader = shader;
        std::snprintf(r.post_shader_path, sizeof r.post_shader_path, "%s", path);
        return r;
    };
    struct Case {
        const char* name;
        PsxHostEnhRequests r;
        int aa;
        float bloom;
        const char* shader;
    } cases[] = {
        {"nothing requested", {}, 2, 0.5f, "own.pfx"},
        {"all kept", post(-1, -1, 90, -1, "mod.pfx"), 2, 0.5f, "own.pfx"},
        {"all replaced", post(1, 1, 40, 1, "mod.pfx"), 1, 0.4f, "mod.pfx"},
        {"switched off", post(0, 0, 40, 0, "mod.pfx"), 0, 0.0f, ""},
    };
    for (const Case& c : cases) {
        const PsxMergedLook m = host_look_merge(title, c.r, -1, own);
        EXPECT_EQ(m.post_aa, c.aa) << c.name;
        EXPECT_FLOAT_EQ(m.bloom, c.bloom) << c.name;
        EXPECT_EQ(m.post_shader, c.shader) << c.name;
        EXPECT_FALSE(m.enhanced_audio) << c.name;
    }
    PsxHostEnhRequests audio{};
    audio.audio_requested = 1;
    EXPECT_TRUE(host_look_merge(title, audio, -1, own).enhanced_audio);
    title.enhanced_audio = 1;
    EXPECT_TRUE(host_look_merge(title, {}, -1, own).enhanced_audio);
}

// The session names the requested groups once; a live change prints nothing, keeps a strength
// outside 0..1 and leaves a mod's forced texture filter alone.
TEST(HostLook, SessionNoticeAndLiveChanges) {
    gpu_init();
    g_title_look = PsxTitleLook{};
    psx_host_enh_reset();
    testing::internal::CaptureStdout();
    session_host_look();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    psx_host_enh_request_crt(2, 1, 70);
    psx_host_enh_request_image(0, 1, -1);
    testing::internal::CaptureStdout();
    session_host_look();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrivel: host enhancements: CRT Filter Image Filtering\n");
    EXPECT_FALSE(g_rewind_enabled);
    psx_host_enh_request_audio();
    psx_host_enh_request_rewind(100, 4);
    psx_host_enh_request_post(1, 1, 30, 0, nullptr);
    testing::internal::CaptureStdout();
    session_host_look();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrivel: host enhancements: CRT Filter Image Filtering Enhanced Audio Rewind\n");
    EXPECT_TRUE(g_audio_spu_hq);
    EXPECT_TRUE(g_rewind_enabled);
    EXPECT_EQ(g_rewind_depth, 100);
    EXPECT_EQ(g_rewind_interval, 4);
    EXPECT_EQ(g_video_post_aa, 1);
    EXPECT_FLOAT_EQ(g_video_bloom, 0.3f);
    g_rewind_enabled = false, g_rewind_depth = 50, g_rewind_interval = 15;
    EXPECT_EQ(g_video_screen, 2);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.7f);
    EXPECT_EQ(g_video_aa, 0);
    psx_host_enh_request_crt(0, 1, 150);
    g_mod_texfilter = 1;
    gr_set_texture_filter(1);
    psx_host_enh_request_image(1, 0, -1);
    testing::internal::CaptureStdout();
    host_look_apply_live();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_video_screen, 0);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.7f) << "150 % keeps the previous strength";
    EXPECT_EQ(gr_texture_filter(), 1) << "the mod's filter stays";
    EXPECT_EQ(g_video_aa, 1);
    EXPECT_EQ(gl_renderer_post_aa(), 1) << "the post request reaches the renderer live";
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 0.3f);
    g_mod_texfilter = -1;
    psx_host_enh_reset();
    session_host_look();
}

TEST(Cadence, PanelProbeDecidesPacingAndSwapInterval) {
    struct Case {
        double hz;
        const char* line;
        double period;
        int swap;
    } cases[] = {
        {60.0, "kestrivel: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n", 1000.0 / 60.0, 1},
        {144.0, "kestrivel: host panel 144.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n",
         16.683350016683352, 1},
        {50.0, "kestrivel: host panel 50.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n",
         16.683350016683352, 0},
        {0.0, "kestrivel: host refresh unknown; keeping 59.94 Hz pacing\n", 16.683350016683352, 0},
    };
    g_video_vsync = 1;
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        refresh_host_display_cadence_probed(1, 0, c.hz, c.hz);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_NEAR(g_frame_period_ms, c.period, 1e-9) << c.hz;
        EXPECT_EQ(present_effective_swap_interval(), c.swap) << c.hz;
    }
    // Without force, a rate within 0.05 Hz of the last one is not re-applied.
    testing::internal::CaptureStdout();
    refresh_host_display_cadence_probed(0, 0, 0.01, 0.01);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// On a matching 60 Hz panel driver vsync owns the cadence, unless frame interpolation or the
// netplay vsync force paces the frames: then the swaps never wait and the plain pacer line is said.
TEST(Cadence, InterpolationAndNetplayForceOwnTheCadence) {
    struct Case {
        bool interpolation;
        int netplay_forced;
        int swap, owns;
        const char* line;
    } cases[] = {
        {false, 0, 1, 1, "kestrivel: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
        {true, 0, 0, 0, "kestrivel: present cadence: wall-clock pacer (16.6667 ms/frame)\n"},
        {false, 1, 0, 0, "kestrivel: present cadence: wall-clock pacer (16.6667 ms/frame)\n"},
    };
    g_video_vsync = 1;
    for (const Case& c : cases) {
        g_frame_interpolation = c.interpolation;
        g_netplay_vsync_forced_off = c.netplay_forced;
        testing::internal::CaptureStdout();
        refresh_host_display_cadence_probed(1, 0, 60.0, 60.0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(present_effective_swap_interval(), c.swap) << c.line;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.owns) << c.line;
        testing::internal::CaptureStdout();
        log_present_cadence();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    g_frame_interpolation = false;
    g_netplay_vsync_forced_off = 0;
}

TEST(Cadence, EnvironmentRefreshOverridesProbe) {
    // The variable is read once per process: the child must start afresh, not fork a used one.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_HOST_REFRESH_HZ", "60", 1);
            testing::internal::CaptureStdout();
            refresh_host_display_cadence_probed(1, 0, 144.0, 144.0);
            const std::string out = testing::internal::GetCapturedStdout();
            std::exit(out.find("pacing to 60.0 Hz panel") != std::string::npos ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

uint64_t g_fake_now = 0;
int g_fake_waits = 0;
uint64_t fake_now() { return g_fake_now; }
uint64_t fake_wait(uint64_t deadline, uint64_t, uint64_t max_ticks) {
    g_fake_waits++;
    const uint64_t until = std::min(deadline, g_fake_now + max_ticks);
    const uint64_t waited = until - g_fake_now;
    g_fake_now = until;
    return waited;
}

TEST(Cadence, PacerWaitsCatchesUpAndRestarts) {
    const PacerClock clock{fake_now, fake_wait, 1000};  // ticks are milliseconds
    frame_pacer_set_clock(&clock);
    struct Case {
        uint64_t deadline, now;  // deadline 0: not started
        uint64_t want_deadline;
        int want_waits;
        uint64_t want_now;
    } cases[] = {
        {0, 100, 110, 0, 100},          // first call: start without waiting
        {110, 104, 120, 1, 110},        // early: wait for the deadline, then one period on
        {120, 120 + 30, 130, 0, 150},   // 3 periods late: one period on, no wait
        {130, 130 + 110, 140, 0, 240},  // 11 late: still catching up
        {140, 140 + 120, 270, 0, 260},  // 12 late: restart from now
        {270, 270 + 130, 410, 0, 400},  // 13 late: restart from now
    };
    for (const Case& c : cases) {
        uint64_t deadline = c.deadline;
        g_fake_now = c.now;
        g_fake_waits = 0;
        frame_pacer_wait(&deadline, 10.0);
        EXPECT_EQ(deadline, c.want_deadline) << c.deadline << " at " << c.now;
        EXPECT_EQ(g_fake_waits, c.want_waits) << c.deadline << " at " << c.now;
        EXPECT_EQ(g_fake_now, c.want_now) << c.deadline << " at " << c.now;
    }
    frame_pacer_set_clock(nullptr);
}

// A clock whose sleeps wake a fixed time late, as a busy machine's do, whose precise wait spins its
// last 0.2 ms as the performance counter's does, and whose every reading moves it on a tick, so that
// a spin ends.
uint64_t g_sleep_late = 0, g_slept = 0;
uint64_t moving_now() { return g_fake_now++; }
uint64_t late_sleep(uint64_t deadline) {
    const uint64_t woke = std::max(deadline, g_fake_now) + g_sleep_late;
    g_slept += woke - g_fake_now;
    g_fake_now = woke;
    return woke;
}
uint64_t spinning_wait(uint64_t deadline, uint64_t, uint64_t) {
    const uint64_t waited = deadline > g_fake_now ? deadline - g_fake_now : 0;
    g_slept += waited - std::min<uint64_t>(waited, 200);
    g_fake_now += waited;
    return waited;
}

// The pacer on the fake clock (ticks are microseconds, sleeps `sleep_late` late), its match schedule
// started at tick 100 with nothing owed: tick 101 is released at once.
uint64_t start_match_schedule(uint64_t sleep_late = 0) {
    static PacerClock clock{moving_now, spinning_wait, 1000000};
    clock.sleep_until = late_sleep;
    g_sleep_late = sleep_late;
    frame_pacer_set_clock(&clock);
    uint64_t deadline = 0;
    g_fake_now = 1000000;
    frame_pacer_wait_match(&deadline, 16.0, 100, 0);
    return deadline;
}

uint64_t g_longest_left_ns = 0;
void note_left() { g_longest_left_ns = std::max(g_longest_left_ns, frame_pacer_match_left_ns()); }

// A match ahead of its peer on schedule: its ticks keep the period, and one in eight waits a period
// more, during which the wait tells how long is left until the release (the window's repeat needs it).
// The clock is the program's kind, with sleeps (here on time); its readings move it a microsecond
// each, so the figures hold to within a few.
TEST(Cadence, AMatchAheadOfItsPeerPaysItsSlowingAWholePeriodAtATime) {
    uint64_t deadline = start_match_schedule();
    uint64_t last = g_fake_now;
    std::vector<uint64_t> gaps, longest_left;
    for (uint32_t tick = 101; tick <= 116; ++tick) {
        g_longest_left_ns = 0;
        frame_pacer_wait_match(&deadline, 16.0, tick, 1, note_left);
        gaps.push_back(g_fake_now - last);
        longest_left.push_back(g_longest_left_ns);
        last = g_fake_now;
        EXPECT_EQ(frame_pacer_match_left_ns(), 0u) << "outside the wait";
    }
    const std::vector<uint64_t> want = {16000, 16000, 16000, 16000, 16000, 16000, 16000, 32000,
                                        16000, 16000, 16000, 16000, 16000, 16000, 16000, 32000};
    ASSERT_EQ(gaps.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(double(gaps[i]), double(want[i]), 8.0) << "tick " << 101 + i;
    // A slice into the paid wait, 31 ms are left; a plain wait has less than a period left.
    EXPECT_NEAR(double(longest_left[7]), 31000000.0, 10000.0);
    EXPECT_LT(longest_left[0], 16000000u);
    frame_pacer_set_clock(nullptr);
}

// While a correction holds a match's live play, its next live ticks fall due when the pacer would have
// released them had each run at once after the last: a period apart on schedule, a third of one while
// catching up a lag.
TEST(Cadence, AHeldMatchsLiveTicksFallDueWhenThePacerWouldHaveReleasedThem) {
    uint64_t deadline = start_match_schedule();
    const uint64_t on_time = g_fake_now;
    frame_pacer_wait_match(&deadline, 16.0, 101, 0);  // tick 102 a period later
    const uint64_t released = g_fake_now;
    EXPECT_NEAR(double(released - on_time), 16000.0, 50.0);
    // Late by 5 periods, as after a long hold: tick 103 at once, the ones after a third of a period apart.
    g_fake_now = released + 5 * 16000 + 16000;
    frame_pacer_wait_match(&deadline, 16.0, 102, 0);
    const uint64_t behind = g_fake_now;
    const struct {
        uint64_t at;
        uint32_t tick;
        bool due;
    } cases[] = {
        {behind + 100, 103, true},  {behind + 100, 99, true},     {behind + 5200, 104, false},
        {behind + 5400, 104, true}, {behind + 10500, 105, false}, {behind + 10800, 105, true},
        {behind + 100, 200, false},
    };
    for (const auto& c : cases) {
        g_fake_now = c.at;
        EXPECT_EQ(frame_pacer_match_due(c.tick), c.due) << "tick " << c.tick << " at +" << c.at - behind;
    }
    // Back on schedule: a period apart.
    deadline = 0;
    g_fake_now = 3000000;
    frame_pacer_wait_match(&deadline, 16.0, 300, 0);
    const uint64_t start = g_fake_now;
    for (const auto& c : {std::pair{15900u, false}, std::pair{16100u, true}}) {
        g_fake_now = start + c.first;
        EXPECT_EQ(frame_pacer_match_due(302), c.second) << c.first;
        EXPECT_TRUE(frame_pacer_match_due(301));
    }
    frame_pacer_set_clock(nullptr);
}

// A match's wait sleeps its millisecond slices without a spin and spins only its last 0.2 ms: the tick
// is released on time when the sleeps wake within that, and a later wake-up is not chased by spinning
// more (on a busy machine that would take the processor time the ticks need).
TEST(Cadence, AMatchWaitSpinsOnlyItsLastFifthOfAMillisecond) {
    struct Case {
        uint64_t sleep_late;  // microseconds
        uint64_t most_late;   // of a release
    } cases[] = {
        {0, 5},
        {150, 5},      // a quiet machine's timer
        {2700, 2515},  // a busy one's
    };
    for (const Case& c : cases) {
        uint64_t deadline = start_match_schedule(c.sleep_late);
        uint64_t most_late = 0, most_spun = 0;
        for (uint32_t tick = 101; tick <= 130; ++tick) {
            const uint64_t release = deadline, start = g_fake_now;
            g_slept = 0;
            frame_pacer_wait_match(&deadline, 16.0, tick, 0, [] {});
            most_late = std::max(most_late, g_fake_now - release);
            most_spun = std::max(most_spun, g_fake_now - start - g_slept);
        }
        EXPECT_LE(most_late, c.most_late) << "sleeps " << c.sleep_late << " us late";
        EXPECT_LE(most_spun, 250u) << "sleeps " << c.sleep_late << " us late";
    }
    frame_pacer_set_clock(nullptr);
}

TEST(FastForward, PreferenceRounding) {
    struct Case {
        double in, out;
    } cases[] = {{0.5, 1.0}, {7.3, 5.0}, {2.44, 2.4}, {2.45, 2.5}, {1.0, 1.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(psx_fast_forward_preference(c.in), c.out) << c.in;
}

TEST(FastForward, EnvironmentSpeed) {
    // The speed is read once per process: each value is tried in a freshly started one, not a fork
    // of a process that may have read it already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* env;
        double want;
    } cases[] = {{"12.04", 12.0}, {"20", 3.0}, {"max", -1.0}, {"0", -1.0}, {"2x", 3.0}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
                g_fast_forward_preference = 3.0;
                std::exit(manual_fast_forward_multiplier() == c.want ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.env;
    }
}

TEST(FastForward, HeldAtTwoAndAHalfPresentsOneInThree) {
    const PacerClock clock{fake_now, fake_wait, 1000};
    frame_pacer_set_clock(&clock);
    g_fast_forward_preference = 2.5;
    g_frame_period_ms = 20.0;
    s_frame_pacer = 0;
    int presented = 0;
    for (int i = 0; i < 9; i++) presented += fast_forward_frame(true) ? 0 : 1;
    EXPECT_EQ(presented, 3);
    EXPECT_STREQ(host_osd_last(), "Fast forward: 2.5x");
    EXPECT_EQ(s_frame_pacer - g_fake_now, 8u);  // paced at 20 ms / 2.5
    fast_forward_frame(false);
    EXPECT_EQ(turbo_skip, 0);
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_last(), "Fast forward: 2.5x (locked)");
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_last(), "Fast forward: off");
    frame_pacer_set_clock(nullptr);
}

TEST(PresentRing, WindowOf4096) {
    const uint64_t base = present_ring_total();
    s_frame_count = 77;
    for (int i = 0; i < 4100; i++) present_ring_commit(uint8_t(i & 3), 320, 240, 640);
    const uint64_t total = present_ring_total();
    EXPECT_EQ(total, base + 4100);
    PresentRecord r{};
    EXPECT_FALSE(present_ring_get(total - 4097, &r));
    ASSERT_TRUE(present_ring_get(total - 4096, &r));
    ASSERT_TRUE(present_ring_get(total - 1, &r));
    EXPECT_EQ(r.kind, 4099 & 3);
    EXPECT_EQ(r.frame, 77u);
    EXPECT_EQ(r.source_width, 320);
    EXPECT_FALSE(present_ring_get(total, &r));
}

TEST(SoftwarePresent, DestinationRectangles) {
    SwRect d = sw_present_dest_rect(2, 1706, true, 240);
    EXPECT_EQ(d.x, 213);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.w, 1280);
    EXPECT_EQ(d.h, 960);
    for (int s = 1; s <= 3; s++) {
        d = sw_present_dest_rect(s, 640 * s, true, 224);
        EXPECT_EQ(d.h, 448 * s);
        EXPECT_EQ(d.y, (480 * s - 448 * s) / 2);
    }
    d = sw_present_dest_rect(1, 853, false, 224);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.w, 853);
    EXPECT_EQ(d.h, 480);
}

uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

TEST(Screenshot, PngLayoutAndIndependentDecode) {
    const uint8_t px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    const std::string png = psx_png_encode_rgb(px, 2, 2);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 2u);
    EXPECT_EQ(be32(png, 20), 2u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 2);
    const size_t idat = 33;
    EXPECT_EQ(png.substr(idat + 4, 4), "IDAT");
    const size_t z = idat + 8;
    EXPECT_EQ(uint8_t(png[z]), 0x78);
    EXPECT_EQ(uint8_t(png[z + 1]), 0x01);
    EXPECT_EQ(uint8_t(png[z + 2]), 1);  // final stored block
    EXPECT_EQ(uint8_t(png[z + 3]) | uint8_t(png[z + 4]) << 8, 14);
    int w = 0, h = 0, n = 0;
    unsigned char* out =
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()), &w, &h, &n, 3);
    ASSERT_NE(out, nullptr) << stbi_failure_reason();
    EXPECT_EQ(std::memcmp(out, px, 12), 0);
    stbi_image_free(out);
}

TEST(Screenshot, LargeImageSpansManyStoredBlocks) {
    const int w = 300, h = 200;  // 180,200 filtered bytes: three stored blocks
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 7 + (i >> 9));
    const std::string png = psx_png_encode_rgb(px.data(), w, h);
    int dw = 0, dh = 0, n = 0;
    unsigned char* out =
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()), &dw, &dh, &n, 3);
    ASSERT_NE(out, nullptr) << stbi_failure_reason();
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    EXPECT_EQ(std::memcmp(out, px.data(), px.size()), 0);
    stbi_image_free(out);
}

class DummyWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("t", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        g_present_window = window_;
        g_video_scale = 1;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
    void TearDown() override {
        sw_present_shutdown();
        g_present_window = nullptr;
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    SDL_Window* window_ = nullptr;
};

TEST_F(DummyWindow, PresentShotWritesThePresentedPicture) {
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    ASSERT_TRUE(ensure_sdl_pixel_buf_capacity(320 * 240));
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) sdl_pixel_buf[y * 320 + x] = x < 160 ? 0xFFFF0000u : 0xFF0000FFu;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestrivel_host_video_shot";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "shot.png").string();
    std::filesystem::remove(path);
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    sw_present_compose(320, 240, true, 240, false);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    ASSERT_EQ(present_shot_ok(), 1);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    auto at = [&](int x, int y) { return px + (size_t(y) * w + x) * 3; };
    EXPECT_EQ(at(100, 240)[0], 255);  // left half red
    EXPECT_EQ(at(100, 240)[2], 0);
    EXPECT_EQ(at(540, 240)[2], 255);  // right half blue
    EXPECT_EQ(at(540, 240)[0], 0);
    stbi_image_free(px);

    // A path that cannot be written completes the request with false.
    ASSERT_EQ(present_shot_request((dir / "no_such_folder" / "x.png").string().c_str()), 1);
    sw_present_compose(320, 240, true, 240, false);
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);

    // Without the presenter nothing would serve a request, so none is taken.
    sw_present_shutdown();
    EXPECT_EQ(present_shot_request(path.c_str()), 0);
    std::filesystem::remove_all(dir);
}

TEST_F(DummyWindow, TextureOnlyGrows) {
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    EXPECT_EQ(sdl_texture_width, 640);
    EXPECT_EQ(sdl_texture_height, 576);
    ASSERT_EQ(ensure_sdl_present_texture(1024, 100), 0);
    EXPECT_EQ(sdl_texture_width, 1024);
    EXPECT_EQ(sdl_texture_height, 576);
}

TEST_F(DummyWindow, FullscreenRoundTripRestoresGeometry) {
    PsxWindowFullscreen st;
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &st, 1), -1);
    EXPECT_EQ(psx_window_fullscreen_set(window_, &st, 3), -1);
    EXPECT_EQ(psx_window_fullscreen_set(window_, &st, 0), 0);
    SDL_SetWindowPosition(window_, 10, 20);
    ASSERT_EQ(psx_window_fullscreen_set(window_, &st, 1), 0);
    EXPECT_EQ(st.mode, 1);
    EXPECT_EQ(st.saved_w, 640);
    EXPECT_EQ(st.saved_h, 480);
    if (psx_window_fullscreen_set(window_, &st, 2) == 0) {
        EXPECT_EQ(st.mode, 2);
    }
    ASSERT_EQ(psx_window_fullscreen_set(window_, &st, 0), 0);
    EXPECT_EQ(st.mode, 0);
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS, 0u);
}

}  // namespace
