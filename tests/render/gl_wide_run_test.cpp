// The real program on a hidden OpenGL context under Xvfb with native widescreen engaged by the
// title's game.toml: the widescreen layer configures the renderer's wide surface, which the debug
// server reads whole (wide_full) and as the displayed band (screenshot_wide_hires); with the render
// thread on, the wide presents are recorded and run there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stb_image.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;

namespace {

constexpr auto npos = std::string::npos;

// The [video] and [widescreen] tables of the title's game.toml.
const char* const kWideTables = "[video]\naspect_ratio = \"16:9\"\n[widescreen]\nfull_2d = true\n";

// The program on a guest disc with the title's game.toml, started under Xvfb with the given
// renderer arguments and environment, answering on a debug port.
class ProgramRun {
public:
    ProgramRun(const char* guest, const std::vector<std::string>& renderer_args, const std::vector<std::string>& env) {
        const fs::path game = p_.game_config("game.toml", "SLUS-00001", kWideTables);
        const fs::path disc = p_.boot_disc("ws.cue", guest);
        std::vector<std::string> argv = {testsupport::source_path("tests/support/with_x").string(), p_.exe.string()};
        argv.insert(argv.end(), renderer_args.begin(), renderer_args.end());
        argv.insert(argv.end(), {"--data-dir", (p_.dir.path() / "data").string(), "--game", game.string(), "--disc",
                                 disc.string()});
        std::vector<std::string> vars = {"PSX_DEBUG_SERVER=1"};
        vars.insert(vars.end(), env.begin(), env.end());
        run_.emplace(argv, p_.run_options(vars), 30000);
    }
    bool listening() const { return run_->listening(); }
    fs::path dir() const { return p_.dir.path(); }
    void wait_frame(long frame) { debugclient::wait_frame(run_->port(), frame, 30000); }
    // Waits for `frames` more frames from now: a change made by a request shows from there on.
    void wait_frames_more(long frames) {
        const long now = debugclient::int_field(request("{\"cmd\":\"frame\",\"id\":9}"), "frame");
        wait_frame(now + frames);
    }
    std::string request(const std::string& line) { return run_->request(line); }
    // Quits the program and waits for it; what it printed.
    const std::string& finish() { return run_->finish().output; }

private:
    testsupport::ProgramFolder p_{KESTRIVEL_PROGRAM};
    std::optional<debugclient::ProgramRun> run_;
};

const std::vector<std::string> kHeadless = {"--headless-opengl"};

TEST(WideRun, TheWidescreenLayerConfiguresTheGlWideSurface) {
    ProgramRun run("ws_cull", kHeadless, {"PSX_INTERNAL_RESOLUTION=2x"});
    std::string full, band;
    if (run.listening()) {
        run.wait_frame(30);
        const fs::path a = run.dir() / "wide_full.png", b = run.dir() / "wide_band.png";
        full = run.request("{\"cmd\":\"wide_full\",\"id\":1,\"path\":\"" + a.string() + "\"}");
        band = run.request("{\"cmd\":\"screenshot_wide_hires\",\"id\":2,\"path\":\"" + b.string() + "\"}");
    }
    const std::string output = run.finish();
    // 320 columns and two margins of 53 at 2x.
    EXPECT_NE(full.find("\"ok\":true"), npos) << full << "\n" << output;
    EXPECT_NE(full.find("\"width\":852,\"height\":1024}"), npos) << full;
    EXPECT_NE(band.find("\"ok\":true"), npos) << band;
    EXPECT_NE(band.find("\"height\":480,\"scale\":2}"), npos) << band;
}

// Each present publishes the finished frame's backdrop-gate diagnostics (in a hidden window,
// which presents): the primitives drawn and the wide target they were drawn into.
TEST(WideRun, PresentPublishesTheBackdropGate) {
    ProgramRun run("ws_nw_2d", {"--no-launcher", "--hidden-window", "--renderer", "opengl"},
                   {"PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy"});
    std::string stretch;
    if (run.listening()) {
        run.wait_frame(40);
        stretch = run.request("{\"cmd\":\"ws_backdrop_stretch\",\"id\":3}");
    }
    const std::string output = run.finish();
    // Two quads and a rectangle a frame, the quads as two triangles each.
    EXPECT_GE(debugclient::int_field(stretch, "prims"), 5) << stretch << "\n" << output;
    EXPECT_LE(debugclient::int_field(stretch, "prims"), 50) << "one frame's primitives: " << stretch;
    EXPECT_NE(stretch.find("\"wide_cur\":1,\"base\":0,"), npos) << stretch;
    EXPECT_NE(stretch.find("\"wide_w\":426,\"off\":53,"), npos) << stretch;
}

// The performance records of a widescreen run (in a hidden window, which presents) count its
// frames as widescreen ones, with the primitives their frames drew.
TEST(WideRun, FramePerfCountsTheWideFrames) {
    ProgramRun run("ws_nw_2d", {"--no-launcher", "--hidden-window", "--renderer", "opengl"},
                   {"PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy", "PSX_FRAME_TRACE=1"});
    std::string perf;
    if (run.listening()) {
        run.wait_frame(40);
        perf = run.request("{\"cmd\":\"frame_perf\",\"id\":1}");
    }
    const std::string output = run.finish();
    const long samples = debugclient::int_field(perf, "samples"), wide = debugclient::int_field(perf, "wide_frames");
    EXPECT_GT(wide, 20) << perf << "\n" << output;
    EXPECT_EQ(wide + debugclient::int_field(perf, "frames_4_3"), samples) << perf;
    const size_t section = perf.find("\"wide_16_9\":{\"n\":" + std::to_string(wide) + ",");
    ASSERT_NE(section, npos) << perf;
    // Two quads and a rectangle a frame.
    EXPECT_GE(debugclient::int_field(perf.substr(section), "prims_avg"), 3) << perf;
    // Their drawing into the wide surface is timed in mirror sections (timer queries; on llvmpipe
    // CPU times, so only their presence counts).
    const size_t passes = perf.find("\"mirror_passes_avg\":", section);
    ASSERT_NE(passes, npos) << perf;
    EXPECT_GT(std::atof(perf.c_str() + passes + 20), 0.0) << perf;
    const size_t scene = perf.find("\"scene_gpu_ms_max\":", section);
    ASSERT_NE(scene, npos) << perf;
    EXPECT_GT(std::atof(perf.c_str() + scene + 19), 0.0) << perf;
}

// The wide picture's pixel (RGB) at column x, row y of a PNG written by wide_full; 0xDEAD when
// the file cannot be read.
uint32_t png_pixel(const fs::path& path, int x, int y) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.string().c_str(), &w, &h, &n, 3);
    if (!px) return 0xDEAD;
    uint32_t v = 0xDEAD;
    if (x < w && y < h) {
        const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
        v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    stbi_image_free(px);
    return v;
}

// A textured triangle with a vertex far left of the guest's 11-bit range: too big to draw until
// native-wide projection correction is switched on; then it is drawn from its precise projection
// and reaches into the left margin of the wide picture.
TEST(WideRun, ProjectionCorrectionDrawsTheTriangleIntoTheMargin) {
    ProgramRun run("ws_nw_proj", kHeadless, {"PSX_GEOMETRY_CORRECTION=1"});
    const fs::path off = run.dir() / "off.png", on = run.dir() / "on.png";
    std::string shot_off, shot_on, nw, nw_after;
    if (run.listening()) {
        run.wait_frame(30);
        shot_off = run.request("{\"cmd\":\"wide_full\",\"id\":1,\"path\":\"" + off.string() + "\"}");
        nw = run.request("{\"cmd\":\"ws_nw\",\"id\":2,\"projection_correction\":1}");
        run.wait_frames_more(15);
        shot_on = run.request("{\"cmd\":\"wide_full\",\"id\":3,\"path\":\"" + on.string() + "\"}");
        nw_after = run.request("{\"cmd\":\"ws_nw\",\"id\":4}");
    }
    const std::string output = run.finish();
    ASSERT_NE(shot_off.find("\"ok\":true"), npos) << shot_off << "\n" << output;
    ASSERT_NE(shot_on.find("\"ok\":true"), npos) << shot_on;
    EXPECT_NE(nw.find("\"projection_correction\":1"), npos) << nw;
    // Display X -30 (wide column 23): under the edge from (-1173, 54) to (226, 186) between rows
    // 54 and 161; display X 200 (column 253) inside the triangle.
    EXPECT_EQ(png_pixel(off, 23, 100), 0u) << "the oversized triangle is not drawn";
    EXPECT_EQ(png_pixel(off, 253, 100), 0u);
    EXPECT_EQ(png_pixel(on, 23, 100), 0xF800F8u) << "the triangle in the left margin";
    EXPECT_EQ(png_pixel(on, 253, 100), 0xF800F8u);
    // Drawn whole from the projection: no vertex went through the per-vertex widening.
    EXPECT_NE(nw_after.find("\"projection_vertices\":0,"), npos) << nw_after;
    EXPECT_EQ(png_pixel(on, 23, 170), 0u) << "below the triangle's edge";
}

// With the render thread on, every frame's wide present is recorded: presents grow across frames
// while nothing takes the GL context back for them.
TEST(WideRun, TheRenderThreadRunsTheWidePresents) {
    ProgramRun run(
        "ws_cull", {"--no-launcher", "--hidden-window", "--renderer", "opengl"},
        {"PSX_INTERNAL_RESOLUTION=2x", "PSX_RENDER_THREAD=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy"});
    std::string first, second, ring;
    if (run.listening()) {
        run.wait_frame(30);
        first = run.request("{\"cmd\":\"render_thread\",\"id\":1}");
        run.wait_frame(60);
        second = run.request("{\"cmd\":\"render_thread\",\"id\":2}");
        ring = run.request("{\"cmd\":\"gl_present_ring\",\"id\":3,\"n\":4}");
    }
    const std::string output = run.finish();
    EXPECT_NE(output.find("kestrivel: render thread on (OpenGL"), npos) << output;
    EXPECT_NE(second.find("\"active\":1,"), npos) << second;
    EXPECT_GT(debugclient::int_field(second, "presents"), debugclient::int_field(first, "presents")) << first << "\n"
                                                                                                     << second;
    EXPECT_EQ(debugclient::int_field(second, "acquires"), 0) << second;
    EXPECT_NE(ring.find("\"wide\""), npos) << ring;
}

// Pixels of the left 100 columns of a wide_full PNG that are not dark; -1 when it cannot be read.
int lit_left_margin(const fs::path& path) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.string().c_str(), &w, &h, &n, 3);
    if (!px) return -1;
    int lit = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < 100 && x < w; x++) {
            const unsigned char* c = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
            lit += c[0] + c[1] + c[2] > 60;
        }
    stbi_image_free(px);
    return lit;
}

// Native widescreen over a scene of 2D textured triangles within the display, with the backdrop
// stretch in extent mode: stretched about the centre, they reach into the left margin of the wide
// picture; with the stretch off the margin keeps none of them.
TEST(WideRun, BackdropsStretchIntoTheMargins) {
    auto margin_pixels = [](bool stretch) {
        ProgramRun run("scene_textris", kHeadless, {"PSX_INTERNAL_RESOLUTION=2x"});
        const fs::path shot = run.dir() / "wide.png";
        std::string reply;
        if (run.listening()) {
            run.wait_frame(10);
            run.request(std::string("{\"cmd\":\"ws_backdrop_stretch\",\"id\":1,\"mode\":0,\"on\":") +
                        (stretch ? "1" : "0") + "}");
            // The scene draws again on request, once it has finished its first picture: it clears
            // the request when it gets there, so ask until its redraw count moves.
            long frame = 10;
            for (int i = 0; i < 20; i++) {
                run.request("{\"cmd\":\"write_ram\",\"id\":2,\"addr\":\"0x801F0000\",\"val\":\"0x1\"}");
                run.wait_frame(frame += 10);
                const std::string done =
                    run.request("{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"0x801F0004\",\"len\":4}");
                const size_t at = done.find("\"hex\":\"");
                if (at != npos && done.compare(at + 7, 8, "00000000") != 0) break;
            }
            run.wait_frame(frame + 20);
            reply = run.request("{\"cmd\":\"wide_full\",\"id\":3,\"path\":\"" + shot.string() + "\"}");
        }
        const std::string output = run.finish();
        EXPECT_NE(reply.find("\"width\":852,"), npos) << reply << "\n" << output;
        return lit_left_margin(shot);
    };
    const int stretched = margin_pixels(true), plain = margin_pixels(false);
    EXPECT_GT(stretched, 500);
    EXPECT_EQ(plain, 0);
}

// A flat-shaded scene projected by the GTE, headless and in a hidden window: both wide pictures
// hold the magenta triangle that lies wholly right of the 4:3 picture (wide columns 383..421).
TEST(WideRun, WideScreenshotsHoldFlatTrianglesInTheMargin) {
    for (const std::vector<std::string>& args : {kHeadless, std::vector<std::string>{"--no-launcher", "--hidden-window",
                                                                                   "--renderer", "opengl"}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        ProgramRun run("ws_margin", args, {"SDL_AUDIODRIVER=dummy", "PSX_INTERNAL_RESOLUTION=2x"});
        const fs::path band = run.dir() / "band.png", full = run.dir() / "full.png";
        std::string a, b;
        if (run.listening()) {
            run.wait_frame(60);
            a = run.request("{\"cmd\":\"screenshot_wide_hires\",\"id\":1,\"path\":\"" + band.string() + "\"}");
            b = run.request("{\"cmd\":\"wide_full\",\"id\":2,\"path\":\"" + full.string() + "\"}");
        }
        const std::string output = run.finish();
        const int scale = int(debugclient::int_field(a, "scale"));
        ASSERT_NE(a.find("\"width\":" + std::to_string(426 * scale) + ","), npos) << a << "\n" << output;
        ASSERT_NE(b.find("\"width\":" + std::to_string(426 * scale) + ","), npos) << b;
        // The middle of the margin triangle, and the middle of the green one in the 4:3 part.
        EXPECT_EQ(png_pixel(band, 400 * scale, 120 * scale), 0xF800F8u);
        EXPECT_EQ(png_pixel(full, 400 * scale, 120 * scale), 0xF800F8u);
        EXPECT_EQ(png_pixel(band, 213 * scale, 100 * scale), 0x00C000u);
    }
}

}  // namespace
