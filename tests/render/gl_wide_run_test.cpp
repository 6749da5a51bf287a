// The real program on a hidden OpenGL context under Xvfb with native widescreen engaged by the
// title's game.toml: the widescreen layer configures the renderer's wide surface, which the debug
// server reads whole (wide_full) and as the displayed band (screenshot_wide_hires); with the render
// thread on, the wide presents are recorded and run there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "scene_runner.h"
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

// One run of the title's game.toml on the given disc with the debug server on; tool talks to it
// once it listens, and the run is then asked to quit. The program's output is returned.
std::string run_title(const testsupport::ProgramFolder& p, const fs::path& disc, const std::vector<std::string>& mode,
                      const std::vector<std::string>& env, const std::function<void(int port)>& tool) {
    const fs::path game = p.dir.path() / "game.toml";
    testsupport::write_text(game, kToml);
    const int port = debugclient::free_port();
    std::vector<std::string> argv = {testsupport::source_path("tests/support/with_x").string(), p.exe.string()};
    argv.insert(argv.end(), mode.begin(), mode.end());
    argv.insert(argv.end(), {"--data-dir", (p.dir.path() / "data").string(), "--game", game.string(), "--disc",
                             disc.string(), "--debug-port", std::to_string(port)});
    std::vector<std::string> all = {"PSX_DEBUG_SERVER=1", "PSX_INTERNAL_RESOLUTION=2x"};
    all.insert(all.end(), env.begin(), env.end());
    platform::ProcessResult result;
    std::thread run([&] { result = platform::run_process(argv, p.run_options(all)); });
    if (debugclient::wait_listening(port, 30000)) {
        tool(port);
        debugclient::request_first(port, "{\"cmd\":\"quit\",\"id\":99}");
    }
    run.join();
    return result.output;
}

long long member(const std::string& r, const std::string& key) {
    const size_t at = r.find("\"" + key + "\":");
    return at == npos ? -1LL : std::atoll(r.c_str() + at + key.size() + 3);
}

TEST(WideRun, TheWidescreenLayerConfiguresTheGlWideSurface) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    std::string full, band;
    const std::string output = run_title(p, p.boot_disc("ws.cue", "ws_cull"), {"--headless-opengl"}, {}, [&](int port) {
        debugclient::wait_frame(port, 30, 30000);
        const fs::path a = p.dir.path() / "wide_full.png", b = p.dir.path() / "wide_band.png";
        full = debugclient::request_first(port, "{\"cmd\":\"wide_full\",\"id\":1,\"path\":\"" + a.string() + "\"}");
        band = debugclient::request_first(
            port, "{\"cmd\":\"screenshot_wide_hires\",\"id\":2,\"path\":\"" + b.string() + "\"}");
    });
    // 320 columns and two margins of 53 at 2x.
    EXPECT_NE(full.find("\"ok\":true"), npos) << full << "\n" << output;
    EXPECT_NE(full.find("\"width\":852,\"height\":1024}"), npos) << full;
    EXPECT_NE(band.find("\"ok\":true"), npos) << band;
    EXPECT_NE(band.find("\"height\":480,\"scale\":2}"), npos) << band;
}

// With the render thread on, every frame's wide present is recorded: presents grow across frames
// while nothing takes the GL context back for them.
TEST(WideRun, TheRenderThreadRunsTheWidePresents) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    std::string first, second, ring;
    const std::string output =
        run_title(p, p.boot_disc("ws.cue", "ws_cull"), {"--no-launcher", "--hidden-window", "--renderer", "opengl"},
                  {"PSX_RENDER_THREAD=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy"}, [&](int port) {
                      debugclient::wait_frame(port, 30, 30000);
                      first = debugclient::request_first(port, "{\"cmd\":\"render_thread\",\"id\":1}");
                      debugclient::wait_frame(port, 60, 30000);
                      second = debugclient::request_first(port, "{\"cmd\":\"render_thread\",\"id\":2}");
                      ring = debugclient::request_first(port, "{\"cmd\":\"gl_present_ring\",\"id\":3,\"n\":4}");
                  });
    EXPECT_NE(output.find("kestrivel: render thread on (OpenGL"), npos) << output;
    EXPECT_NE(second.find("\"active\":1,"), npos) << second;
    EXPECT_GT(member(second, "presents"), member(first, "presents")) << first << "\n" << second;
    EXPECT_EQ(member(second, "acquires"), 0) << second;
    EXPECT_NE(ring.find("\"wide\""), npos) << ring;
}

// Native widescreen over a scene of 2D textured triangles within the display, with the backdrop
// stretch in extent mode: stretched about the centre, they reach into the left margin of the wide
// picture; with the stretch off the margin keeps none of them.
TEST(WideRun, BackdropsStretchIntoTheMargins) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("textris.cue", "scene_textris");
    auto margin_pixels = [&](bool stretch) {
        const fs::path shot = p.dir.path() / (stretch ? "stretched.png" : "plain.png");
        std::string reply;
        const std::string output = run_title(p, disc, {"--headless-opengl"}, {}, [&](int port) {
            debugclient::wait_frame(port, 10, 30000);
            debugclient::request_first(port,
                                       std::string("{\"cmd\":\"ws_backdrop_stretch\",\"id\":1,\"mode\":0,\"on\":") +
                                           (stretch ? "1" : "0") + "}");
            // The scene draws again on request; let frames pass after that.
            debugclient::request_first(port,
                                       "{\"cmd\":\"write_ram\",\"id\":2,\"addr\":\"0x801F0000\",\"val\":\"0x1\"}");
            debugclient::wait_frame(port, 40, 30000);
            reply =
                debugclient::request_first(port, "{\"cmd\":\"wide_full\",\"id\":3,\"path\":\"" + shot.string() + "\"}");
        });
        EXPECT_NE(reply.find("\"width\":852,"), npos) << reply << "\n" << output;
        const rendertest::Picture pic = rendertest::load_picture(shot);
        int lit = 0;
        for (int y = 0; y < pic.h; y++)
            for (int x = 0; x < 100 && x < pic.w; x++) {
                const uint8_t* c = &pic.rgb[(size_t(y) * size_t(pic.w) + size_t(x)) * 3];
                lit += c[0] + c[1] + c[2] > 60;
            }
        return lit;
    };
    const int stretched = margin_pixels(true), plain = margin_pixels(false);
    EXPECT_GT(stretched, 500);
    EXPECT_EQ(plain, 0);
}

}  // namespace
