// The real program on a hidden OpenGL context under Xvfb with native widescreen engaged by the
// title's game.toml: the widescreen layer configures the renderer's wide surface, which the debug
// server reads whole (wide_full) and as the displayed band (screenshot_wide_hires).
#include <gtest/gtest.h>
#include <stb_image.h>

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

const char* const kToml =
    "[game]\nname = \"WsWide\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\n"
    "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\n"
    "stack_base = \"801FFFF0\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
    "[video]\naspect_ratio = \"16:9\"\n[widescreen]\nfull_2d = true\n";

// The program on a guest disc with the title's game.toml, started under Xvfb with the given
// renderer arguments and environment, answering on a debug port.
class ProgramRun {
public:
    ProgramRun(const char* guest, const std::vector<std::string>& renderer_args, const std::vector<std::string>& env) {
        const fs::path game = p_.dir.path() / "game.toml";
        testsupport::write_text(game, kToml);
        const fs::path disc = p_.boot_disc("ws.cue", guest);
        port_ = debugclient::free_port();
        std::vector<std::string> argv = {testsupport::source_path("tests/support/with_x").string(), p_.exe.string()};
        argv.insert(argv.end(), renderer_args.begin(), renderer_args.end());
        for (const std::string& a :
             {std::string("--data-dir"), (p_.dir.path() / "data").string(), std::string("--game"), game.string(),
              std::string("--disc"), disc.string(), std::string("--debug-port"), std::to_string(port_)})
            argv.push_back(a);
        std::vector<std::string> vars = {"PSX_DEBUG_SERVER=1"};
        vars.insert(vars.end(), env.begin(), env.end());
        thread_ = std::thread([this, argv, vars] { result_ = platform::run_process(argv, p_.run_options(vars)); });
        listening_ = debugclient::wait_listening(port_, 30000);
    }
    ~ProgramRun() { finish(); }
    bool listening() const { return listening_; }
    fs::path dir() const { return p_.dir.path(); }
    void wait_frame(long frame) { debugclient::wait_frame(port_, frame, 30000); }
    std::string request(const std::string& line) { return debugclient::request_first(port_, line); }
    // Quits the program and waits for it; what it printed.
    const std::string& finish() {
        if (thread_.joinable()) {
            if (listening_) request("{\"cmd\":\"quit\",\"id\":99}");
            thread_.join();
        }
        return result_.output;
    }

private:
    testsupport::ProgramFolder p_{KESTRIVEL_PROGRAM};
    int port_ = 0;
    bool listening_ = false;
    std::thread thread_;
    platform::ProcessResult result_;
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
        run.wait_frame(45);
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

}  // namespace
