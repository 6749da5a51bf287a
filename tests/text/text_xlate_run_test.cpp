// The real program loads the translation tables of its folder at start-up under PSX_LANG, says
// what it loaded on standard error, patches VRAM uploads and answers the xlate command.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

TEST(TextXlateRun, TablesLoadAtStart) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("tour.cue", "dbg_tour");
    const fs::path game = p.game_config("game.toml", "SLUS-00001");
    fs::create_directories(p.dir / "translations");
    // Two katakana and a full-width exclamation mark, and their English text.
    std::ofstream(p.dir / "translations" / "test.toml") << "[[entry]]\nsrc_hex = \"836e83438149\"\nen = \"Hi!\"\n";
    // The guest uploads a 16 x 8 ramp (pixel n holds n) to (64, 32): the first patch lies inside
    // that upload, the second straddles its right edge.
    std::ofstream(p.dir / "translations" / "vram.toml")
        << "[[vram_patch]]\nx = 64\ny = 32\nw = 2\nh = 1\nsrc_hex = \"00000100\"\nen_hex = \"34127856\"\n"
        << "[[vram_patch]]\nx = 79\ny = 32\nw = 2\nh = 1\nsrc_hex = \"0f000000\"\nen_hex = \"11112222\"\n";
    const std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                           (p.dir / "data").string(), "--game", game.string(), "--disc",
                                           disc.string()};
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_LANG=en"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    std::string stats, vpatch;
    if (run.listening()) {
        debugclient::wait_frame(port, 30, 30000);
        for (const std::string& piece : debugclient::request(port, R"({"cmd":"xlate","id":1})", 60000)) stats += piece;
        for (const std::string& piece : debugclient::request(port, R"({"cmd":"xlate","id":2,"sub":"vpatch"})", 60000))
            vpatch += piece;
    }
    const platform::ProcessResult& result = run.finish();
    ASSERT_TRUE(run.listening()) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const std::string want = "[xlate] loaded 1 entries + 0 glyph-labels + 2 vram-patches + 0 msg-inplace from 2 file(s) in ";
    const size_t at = result.output.find(want);
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string line = result.output.substr(at, result.output.find('\n', at) - at);
    EXPECT_NE(line.find("translations (lang=en apply=on)"), std::string::npos) << line;

    // Only the patch inside the upload was applied by it; the other applies on request, since VRAM
    // shows its source.
    EXPECT_NE(stats.find("\"lang\":\"en\",\"apply\":true,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"vram_patches\":2,\"vram_applied\":1,"), std::string::npos) << stats;
    EXPECT_NE(vpatch.find("{\"applied_now\":1,\"patches\":[{\"x\":64,\"y\":32,\"w\":2,\"h\":1,\"applied\":1},"
                          "{\"x\":79,\"y\":32,\"w\":2,\"h\":1,\"applied\":1}]}"),
              std::string::npos)
        << vpatch;
}

}  // namespace
