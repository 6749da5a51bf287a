// The real program presenting through OpenGL in a hidden window under Xvfb: a tool takes present
// shots over the debug port (read back from the GL drawable) and reads the present ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frame_bars_picture.h"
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

struct Program : testsupport::ProgramFolder {
    fs::path disc;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) { disc = boot_disc("bars.cue", "frame_bars"); }
};

// One hidden-window run: a present shot after 20 frames and the replies to the given requests.
struct ShotRun {
    platform::ProcessResult result;
    std::string done;
    std::vector<std::string> replies;
    std::vector<unsigned char> rgb;
    long long shot_ms = -1;  // from the request to the shot's completion
};

ShotRun shot_run(const Program& p, const fs::path& shot, std::vector<std::string> env,
                 const std::vector<std::string>& requests, const std::vector<std::string>& args = {}) {
    ShotRun r;
    std::vector<std::string> argv = {p.exe.string(),    "--no-launcher", "--disc", p.disc.string(),
                                     "--hidden-window", "--renderer",    "opengl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The caller's values win over these defaults. No host refresh rate is set: Xvfb reports none, and
    // a shot of an unchanged picture must still be taken.
    for (const std::string e : {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"}) {
        const std::string key = e.substr(0, e.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(key, 0) == 0; }))
            env.push_back(e);
    }
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(90000);
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    if (run.listening()) {
        debugclient::wait_frame(port, 20, 30000);
        std::string staged;
        const auto asked = std::chrono::steady_clock::now();
        debugclient::present_shot_wait(port, shot.string(), &staged, &r.done);
        r.shot_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                        .count();
        for (const std::string& q : requests) r.replies.push_back(debugclient::request_first(port, q));
    }
    r.result = run.finish();
    int w = 0, h = 0, n = 0;
    if (unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3)) {
        if (w == 640 && h == 480) r.rgb.assign(px, px + size_t(w) * size_t(h) * 3);
        stbi_image_free(px);
    }
    return r;
}

TEST(GlWindowRun, PresentShotsComeFromTheGlDrawable) {
    Program p;
    const ShotRun r = shot_run(p, p.dir.path() / "gl_present.png", {"PSX_GL_PRESENT_PROBE=1"},
                               {"{\"cmd\":\"gl_present_ring\",\"id\":7,\"n\":4}", "{\"cmd\":\"latency\",\"id\":8}"});
    ASSERT_EQ(r.replies.size(), 2u) << r.result.output;
    EXPECT_NE(r.replies[1].find("\"summary\":{\"backend\":\"opengl\","), std::string::npos) << r.replies[1];
    EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
    EXPECT_NE(r.result.output.find("OpenGL window presentation enabled"), std::string::npos) << r.result.output;
    EXPECT_EQ(r.done, "{\"id\":6,\"ok\":true,\"seq\":1,\"wrote\":1}") << r.result.output;
    // The bars never change, so the presenter skips them; a requested shot is presented anyway.
    EXPECT_LT(r.shot_ms, testsupport::scaled_ms(2000)) << r.result.output;

    // The last presents drew the 320x240 display area into the whole 640x480 window.
    const std::string& ring = r.replies[0];
    EXPECT_EQ(ring.rfind("{\"id\":7,\"ok\":true,\"total\":", 0), 0u) << ring;
    EXPECT_NE(ring.find(",\"now_ms\":"), std::string::npos) << ring;
    const size_t vram = ring.find("\"vram\",");
    ASSERT_NE(vram, std::string::npos) << ring;
    EXPECT_NE(ring.find(",[0,0,320,240],[0,0,640,480],[", vram), std::string::npos) << ring;

    ASSERT_EQ(r.rgb.size(), size_t(640 * 480 * 3)) << r.result.output;
    expect_frame_bars(r.rgb.data(), 640, 480, 248, 8);
}

// A member's number in a reply, -1 when absent.
long long member(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + key.size() + 3);
}

// With the render thread and the present thread on, presents are recorded, drawn on the render
// thread into a present slot and shown by the present thread; the shot still reads the picture.
TEST(GlWindowRun, TheRenderAndPresentThreadsPresentTheSamePicture) {
    Program p;
    const fs::path shot = p.dir.path() / "gl_present_threads.png";
    const std::vector<std::string> argv = {p.exe.string(),    "--no-launcher", "--disc", p.disc.string(),
                                           "--hidden-window", "--renderer",    "opengl"};
    platform::ProcessOptions o =
        // The present thread paces to a known host refresh rate.
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy", "PSX_RENDER_THREAD=1",
                       "PSX_PRESENT_THREAD=1"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    std::string done, first, second;
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    const bool listening = run.listening();
    if (listening) {
        debugclient::wait_frame(port, 20, 30000);
        first = debugclient::request_first(port, "{\"cmd\":\"render_thread\",\"id\":3}");
        debugclient::wait_frame(port, 40, 30000);
        second = debugclient::request_first(port, "{\"cmd\":\"render_thread\",\"id\":4}");
        std::string staged;
        debugclient::present_shot_wait(port, shot.string(), &staged, &done);
    }
    const platform::ProcessResult& result = run.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("kestrivel: render thread on (OpenGL, 2 frame(s) in flight)\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("kestrivel: present thread on (3 slots)\n"), std::string::npos) << result.output;
    EXPECT_EQ(done, "{\"id\":6,\"ok\":true,\"seq\":1,\"wrote\":1}") << result.output;

    for (const std::string* r : {&first, &second}) {
        EXPECT_EQ(member(*r, "active"), 1) << *r;
        EXPECT_LE(member(*r, "frames_produced") - member(*r, "frames_consumed"), 2) << *r;
        EXPECT_NE(r->find("\"present_thread\":{\"active\":1,\"slots\":3,"), std::string::npos) << *r;
    }
    // Every frame records its present: records, bytes and presents grow, and the present thread shows them.
    EXPECT_GT(member(second, "records"), member(first, "records")) << first << "\n" << second;
    EXPECT_GT(member(second, "bytes"), member(first, "bytes"));
    EXPECT_GT(member(second, "presents"), member(first, "presents"));
    EXPECT_GT(member(second, "submits"), 0) << second;

    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    expect_frame_bars(px, w, h, 248, 8);
    stbi_image_free(px);
}

// A user preset named by PSX_POST_SHADER runs over the picture before the swap: an inverting pass
// turns every pixel of the shot into 255 minus the same pixel without it.
TEST(GlWindowRun, UserPresetRunsOverThePresentedPicture) {
    Program p;
    testsupport::write_text(p.dir.path() / "invert.glsl",
                            "void main() { o = vec4(vec3(1.0) - texture(u_tex, v_uv).rgb, 1.0); }\n");
    const fs::path preset = p.dir.path() / "invert.pfx";
    testsupport::write_text(preset, "pfx 1\n# o = 1 - source\npass invert\nshader invert.glsl\ninput u_tex source\n");
    const ShotRun plain = shot_run(p, p.dir.path() / "plain.png", {}, {});
    const ShotRun inverted = shot_run(p, p.dir.path() / "inverted.png", {"PSX_POST_SHADER=" + preset.string()},
                                      {"{\"cmd\":\"post_shader\",\"id\":8}"});
    ASSERT_EQ(plain.rgb.size(), size_t(640 * 480 * 3)) << plain.result.output;
    ASSERT_EQ(inverted.rgb.size(), plain.rgb.size()) << inverted.result.output;
    EXPECT_NE(inverted.result.output.find("kestrivel: post shader '" + preset.string() + "' (1 passes)"),
              std::string::npos)
        << inverted.result.output;
    ASSERT_EQ(inverted.replies.size(), 1u);
    EXPECT_NE(inverted.replies[0].find("\"loaded\":1,"), std::string::npos) << inverted.replies[0];
    EXPECT_NE(inverted.replies[0].find("\"status\":\"parsed: 1 passes\""), std::string::npos) << inverted.replies[0];
    expect_frame_bars(plain.rgb.data(), 640, 480, 248, 8);
    size_t differing = 0;
    for (size_t i = 0; i < plain.rgb.size(); i++)
        if (inverted.rgb[i] != 255 - plain.rgb[i] && differing++ < 5)
            ADD_FAILURE() << "pixel " << (i / 3) % 640 << "," << (i / 3) / 640 << " channel " << i % 3 << ": "
                          << int(inverted.rgb[i]) << " after the effect, " << int(plain.rgb[i]) << " without";
    EXPECT_EQ(differing, 0u);
}

// The title's [video] bloom, antialiasing_mode and post_shader reach the post effects of the
// OpenGL window (the hidden OpenGL validation mode presents nothing, so it runs no effect): the preset inverts the shot, FXAA counts its passes, bloom reports its strength.
TEST(GlWindowRun, TitleVideoSettingsSelectThePostEffects) {
    Program p;
    testsupport::write_text(p.dir.path() / "invert.glsl",
                            "void main() { o = vec4(vec3(1.0) - texture(u_tex, v_uv).rgb, 1.0); }\n");
    testsupport::write_text(p.dir.path() / "invert.pfx", "pfx 1\npass invert\nshader invert.glsl\ninput u_tex source\n");
    const fs::path game = p.dir.path() / "game.toml";
    testsupport::write_text(game,
                            "[game]\nname = \"Bars\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\n"
                            "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\n"
                            "stack_base = \"801FFFF0\"\n[recompiler]\nseeds = \"seeds.txt\"\n[video]\n"
                            "post_shader = \"" + (p.dir.path() / "invert.pfx").string() + "\"\n"
                            "bloom = 0.5\nantialiasing_mode = \"fxaa\"\n");
    const ShotRun r = shot_run(p, p.dir.path() / "title.png", {},
                               {"{\"cmd\":\"post_shader\",\"id\":8}", "{\"cmd\":\"bloom\",\"id\":9}",
                                "{\"cmd\":\"post_aa\",\"id\":10}"},
                               {"--game", game.string()});
    EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
    ASSERT_EQ(r.replies.size(), 3u) << r.result.output;
    const std::string &shader = r.replies[0], &bloom = r.replies[1], &aa = r.replies[2];
    EXPECT_NE(shader.find("\"loaded\":1,"), std::string::npos) << shader;
    EXPECT_NE(bloom.find("\"strength\":0.500,"), std::string::npos) << bloom;
    EXPECT_GT(member(bloom, "passes"), 0) << bloom;
    EXPECT_NE(aa.find("\"mode\":1,"), std::string::npos) << aa;
    EXPECT_GT(member(aa, "passes"), 0) << aa;
    ASSERT_EQ(r.rgb.size(), size_t(640 * 480 * 3)) << r.result.output;
    std::vector<unsigned char> restored(r.rgb.size());
    for (size_t i = 0; i < r.rgb.size(); i++) restored[i] = static_cast<unsigned char>(255 - r.rgb[i]);
    expect_frame_bars(restored.data(), 640, 480, 248, 8);
}

// With frame interpolation on and a 120 Hz host, every VBlank's picture is taken in and shown
// blended; gl_interp reports the state. The bars are drawn once: one game frame, captured once, and
// every later VBlank shows it again.
TEST(GlWindowRun, FrameInterpolationBlendsAtTheHostRate) {
    Program p;
    const ShotRun r = shot_run(p, p.dir.path() / "blend.png", {"PSX_FRAME_INTERPOLATION=1", "PSX_HOST_REFRESH_HZ=120"},
                               {"{\"cmd\":\"gl_interp\",\"id\":8}"});
    EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
    EXPECT_NE(r.result.output.find("kestrivel: GL temporal frame blending enabled: 120.0 presents/s from "),
              std::string::npos)
        << r.result.output;
    ASSERT_EQ(r.replies.size(), 1u) << r.result.output;
    const std::string& s = r.replies[0];
    EXPECT_NE(s.find("\"enabled\":1,\"suspended\":0,\"history\":1,\"host_hz\":120.000,\"target_hz\":120.000,"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"source\":\"flip\""), std::string::npos) << s;  // the default: the game's own flips
    EXPECT_GE(member(s, "captures"), 1) << s;
    EXPECT_GT(member(s, "duplicates"), 10 * member(s, "captures")) << s;
    EXPECT_GT(member(s, "swaps"), 0) << s;  // a present planned for a time already past is dropped
    ASSERT_EQ(r.rgb.size(), size_t(640 * 480 * 3)) << r.result.output;
    expect_frame_bars(r.rgb.data(), 640, 480, 248, 8);
}

// The CSV rows of a dynamic-resolution trace: header first, then decisions of six fields (the
// frame-interval controller) or nine (the render-thread controller, after its own header).
struct TraceRows {
    std::string header;
    int fi = 0, rt = 0, other = 0;
    bool rt_header = false;
};

TraceRows read_trace(const fs::path& path) {
    TraceRows t;
    const std::string text = testsupport::read_text(path);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (t.header.empty()) {
            t.header = line;
            continue;
        }
        if (line.rfind("# render thread: ", 0) == 0) {
            t.rt_header = true;
            continue;
        }
        const long commas = std::count(line.begin(), line.end(), ',');
        if (line.find("step ") != std::string::npos) continue;
        if (commas == 5) t.fi++;
        else if (commas == 8) t.rt++;
        else t.other++;
    }
    return t;
}

// PSX_DYNRES_TRACE writes one row per controller decision, for the controller in use; the frame
// trace keeps GPU-timed records unless PSX_GL_PERF begins with "0".
TEST(GlWindowRun, DynamicResolutionTraceAndFramePerf) {
    const struct {
        const char* name;
        std::vector<std::string> env;
        bool render_thread, gpu_records;
    } cases[] = {
        {"frame-interval controller", {"PSX_FRAME_TRACE=1"}, false, true},
        {"render-thread controller", {"PSX_RENDER_THREAD=1"}, true, false},
        {"timing switched off", {"PSX_FRAME_TRACE=1", "PSX_GL_PERF=0"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        const fs::path trace = p.dir.path() / "dynres.csv";
        const fs::path game = p.game_config("game.toml", "SLUS-00001");
        std::vector<std::string> env = c.env;
        env.push_back(c.render_thread ? "PSX_RENDER_THREAD=1" : "PSX_RENDER_THREAD=0");
        env.insert(env.end(), {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60", "PSX_DYNRES=1",
                               "PSX_DYNRES_MIN=native", "PSX_INTERNAL_RESOLUTION=2x", "PSX_DYNRES_TRACE=" + trace.string()});
        platform::ProcessOptions o = p.run_options(env);
        o.timeout_ms = testsupport::scaled_ms(300000);
        debugclient::ProgramRun run({p.exe.string(), "--no-launcher", "--game", game.string(), "--disc", p.disc.string(),
                                     "--hidden-window", "--renderer", "opengl"},
                                    o, 30000);
        std::string perf;
        if (run.listening()) {
            // The frame-interval controller holds for 5 s after the game starts; a slow build (the
            // sanitizers) reaches its first decision in fewer frames, so the trace says when.
            testsupport::wait_until(
                [&] {
                    if (!fs::exists(trace)) return false;
                    const TraceRows r = read_trace(trace);
                    return c.render_thread ? r.rt > 0 : r.fi > 0;
                },
                180);
            debugclient::wait_frame(run.port(), c.render_thread ? 150 : 480, 90000);
            perf = run.request("{\"cmd\":\"frame_perf\",\"id\":1}");
        }
        const std::string log = run.finish().output;
        ASSERT_TRUE(run.listening()) << log;
        const TraceRows t = read_trace(trace);
        EXPECT_EQ(t.header, "t_s,level,load,late,vblank_hz,decision") << log;
        EXPECT_EQ(t.other, 0);
        if (c.render_thread) {
            EXPECT_TRUE(t.rt_header);
            EXPECT_GT(t.rt, 0);
        } else {
            EXPECT_GT(t.fi, 0) << testsupport::read_text(trace);
        }
        if (c.gpu_records) {
            EXPECT_GT(debugclient::int_field(perf, "samples"), 0) << perf;
            const size_t at = perf.find("\"scene_gpu_ms_max\":");
            ASSERT_NE(at, std::string::npos) << perf;
            EXPECT_GT(std::atof(perf.c_str() + at + 19), 0.0) << perf;
        } else if (c.env.size() == 2) {
            EXPECT_NE(perf.find("no frame_perf samples (GL timer queries unavailable, or no GL frames yet)"),
                      std::string::npos)
                << perf;
        }
    }
}

// Every presenter keeps thumbnails of what it showed: after 30 frames of the bars in a hidden
// window, the present image ring holds pictures, and the newest, read through the debug server,
// is the window's 640x480 picture at 160x120 with its four bars and yellow band (Vulkan's read
// back from its own swapchain image).
TEST(GlWindowRun, ThePresentImageRingHoldsWhatEachPresenterShowed) {
    Program p;
    for (const char* renderer : {"software", "opengl", "vulkan"}) {
        SCOPED_TRACE(renderer);
        platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"});
        o.timeout_ms = testsupport::scaled_ms(90000);
        debugclient::ProgramRun run(
            {p.exe.string(), "--no-launcher", "--disc", p.disc.string(), "--hidden-window", "--renderer", renderer}, o,
            30000);
        const fs::path thumb = p.dir.path() / (std::string(renderer) + "_thumb.png");
        std::string stats, got;
        if (run.listening()) {
            debugclient::wait_frame(run.port(), 30, 30000);
            stats = run.request("{\"cmd\":\"present_image_ring_stats\",\"id\":1}");
            const long long newest = debugclient::int_field(stats, "newest_sequence");
            got = run.request("{\"cmd\":\"present_image_ring_get\",\"id\":2,\"sequence\":" + std::to_string(newest) +
                              ",\"path\":\"" + thumb.string() + "\"}");
        }
        const platform::ProcessResult result = run.finish();
        ASSERT_TRUE(run.listening()) << result.output;
        EXPECT_GT(debugclient::int_field(stats, "count"), 0) << stats;
        EXPECT_NE(got.find("\"width\":160,\"height\":120"), std::string::npos) << got << "\n" << stats;
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(thumb.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << got;
        ASSERT_EQ(w, 160);
        ASSERT_EQ(h, 120);
        // The bars' probes, a quarter of the window's; 5-bit channels widened by a shift.
        const struct {
            int x, y, r, g, b;
        } probes[] = {{10, 25, 1, 0, 0}, {50, 25, 0, 1, 0}, {90, 25, 0, 0, 1}, {130, 25, 1, 1, 1}, {80, 110, 1, 1, 0}};
        for (const auto& q : probes) {
            const unsigned char* at = px + (size_t(q.y) * 160 + size_t(q.x)) * 3;
            EXPECT_LE(std::abs(int(at[0]) - q.r * 248), 16) << q.x << "," << q.y;
            EXPECT_LE(std::abs(int(at[1]) - q.g * 252), 16) << q.x << "," << q.y;
            EXPECT_LE(std::abs(int(at[2]) - q.b * 248), 16) << q.x << "," << q.y;
        }
        stbi_image_free(px);
    }
}

// A 24-bit picture is handed to the window whole: each present keeps one thumbnail, so over 40
// frames the ring's sequence advances no faster than its newest frame (twice as fast when the
// host and the window's read-back both kept it).
TEST(GlWindowRun, APictureHandedOverWholeIsKeptOncePerPresent) {
    Program p;
    const fs::path disc = p.boot_disc("d24.cue", "scene_depth24");
    for (const char* renderer : {"software", "opengl", "vulkan"}) {
        SCOPED_TRACE(renderer);
        platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"});
        o.timeout_ms = testsupport::scaled_ms(90000);
        debugclient::ProgramRun run(
            {p.exe.string(), "--no-launcher", "--disc", disc.string(), "--hidden-window", "--renderer", renderer}, o,
            30000);
        std::string first, last;
        if (run.listening()) {
            debugclient::wait_frame(run.port(), 30, 30000);
            first = run.request("{\"cmd\":\"present_image_ring_stats\",\"id\":1}");
            debugclient::wait_frame(run.port(), 70, 30000);
            last = run.request("{\"cmd\":\"present_image_ring_stats\",\"id\":2}");
        }
        const platform::ProcessResult result = run.finish();
        ASSERT_TRUE(run.listening()) << result.output;
        const long frames = debugclient::int_field(last, "newest") - debugclient::int_field(first, "newest");
        const long kept =
            debugclient::int_field(last, "newest_sequence") - debugclient::int_field(first, "newest_sequence");
        EXPECT_GE(frames, 30) << first << "\n" << last;
        EXPECT_GT(kept, 0) << first << "\n" << last;
        EXPECT_LE(kept, frames + 1) << first << "\n" << last;
    }
}

}  // namespace
