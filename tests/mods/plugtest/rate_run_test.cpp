// In-between pictures on the real program (hidden OpenGL window on Xvfb, 60 Hz display): the test
// plugin "test.rate" asks for render-pass rate presentation and renders each game frame's
// in-between passes over fg_grid's grid (30 game frames a second). Passes, promotions and pass
// presents grow without an abort; a dump writes the frame and its planned phases with the grid
// between the frames before and after; a forced refusal falls back to a linear cross-fade and back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

// Finds the address that PLUGTEST_RATE_HOOK passes to the plugin: the place in guest memory right
// after the "RPHK" marker in the executable. Returns 0 when the file is too short to hold a header
// or has no marker.
uint32_t hook_address(const char* guest) {
    std::ifstream in(testsupport::guest_exe(guest), std::ios::binary);
    const std::vector<uint8_t> exe(std::istreambuf_iterator<char>(in), {});
    if (exe.size() < 0x800) return 0;
    // The load address is stored little-endian at 0x18 of the PS-X EXE header. The program's bytes
    // start at 0x800, so a marker at file offset 0x900 with load address 0x80010000 gives
    // 0x80010000 + 0x100 + 4 = 0x80010104.
    const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | uint32_t(exe[0x1B]) << 24;
    // The marker is looked for on word boundaries only, and the bound of 8 bytes keeps both the
    // marker and the word after it inside the file.
    for (size_t i = 0x800; i + 8 <= exe.size(); i += 4)
        if (exe[i] == 'R' && exe[i + 1] == 'P' && exe[i + 2] == 'H' && exe[i + 3] == 'K')
            return load + uint32_t(i - 0x800 + 4);
    return 0;
}

// Reads the number that follows the first "key": in a reply, or gives -1 when the key is absent.
// The quotes are part of the search, so "passes" cannot match inside a longer key; the 3 skips the
// two quotes and the colon.
long long number(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::strtoll(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

// The guest's own frame counter, read from the first mailbox word. It paces the test by game
// progress instead of by host time; -1 means that the reply held no memory.
long long game_frames(int port) {
    const std::string r = debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x800F0010","len":4})");
    const size_t at = r.find("\"hex\":\"");
    if (at == std::string::npos) return -1;
    const std::string hex = r.substr(at + 7, 8);
    unsigned long v = 0;
    // The reply lists bytes in memory order, low byte first, so the bytes are joined from the last
    // to the first: "14000000" becomes 0x14, which is 20.
    for (int i = 3; i >= 0; i--) v = v << 8 | std::strtoul(hex.substr(size_t(i) * 2, 2).c_str(), nullptr, 16);
    return static_cast<long long>(v);
}

// The first column of the middle row that shows a grid colour, or -1.
int grid_left_edge(const fs::path& png) {
    int w = 0, h = 0, n = 0;
    // Asking for 3 channels fixes the pixel stride at 3 bytes whatever format the PNG was saved
    // in.
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!px) return -1;
    int edge = -1;
    for (int x = 0; x < w && edge < 0; x++) {
        const unsigned char* c = px + 3 * (size_t(h / 2) * size_t(w) + size_t(x));
        // Strong blue marks the one colour and strong red the other, which is yellow; the dark
        // background passes neither test.
        if (c[0] > 150 || c[2] > 150) edge = x;
    }
    stbi_image_free(px);
    return edge;
}

// Gathers all replies while the program runs, then checks counters, output, one presented picture
// and the dumped pictures after it has finished.
TEST(RenderPassRateRun, PassesSupplyTheInBetweenFrames) {
    testsupport::ProgramFolder p(KESTRIVEL_PLUGTEST);
    const fs::path disc = p.boot_disc("grid.cue", "fg_grid_pass");
    const fs::path game = p.game_config("title.toml", "SLUS-00001");
    fs::create_directories(p.dir / "mods/installed/rate/1.0.0");
    // These ids tie the package to the plugin: "test.rate" is the name it registers under, and
    // "rate" and "f" are what its activation passes on. A changed id here has to change there too.
    testsupport::write_text(p.dir / "mods/installed/rate/1.0.0/manifest.toml",
                            "format_version = 13\nid = \"rate\"\nversion = \"1.0.0\"\nname = \"Rate\"\n"
                            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                            "default_enabled = true\n[[plugin]]\nfeature = \"f\"\nid = \"test.rate\"\norder = 0\n");
    char hook[16];
    std::snprintf(hook, sizeof hook, "%08X", hook_address("fg_grid_pass"));
    // A hook of 0 means that the marker was not found, and the plugin would then be hooked to an
    // address where no function starts.
    ASSERT_NE(std::string(hook), "00000000");
    const fs::path dumps = p.dir / "dumps", shot = p.dir / "present.png";
    fs::create_directories(dumps);
    // The plugin reads its hook while static objects are built, before main, so the address has to
    // be in the environment at process start. A 60 Hz display against 30 game frames a second
    // leaves room for one in-between picture per frame.
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60",
                                                std::string("PLUGTEST_RATE_HOOK=") + hook, "SDL_AUDIODRIVER=dummy"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    // Declared outside the block so that the checks can use the replies after the run has ended.
    std::string first, second, dump, refused, back, after_refuse;
    {
        debugclient::ProgramRun run({p.exe.string(), "--no-launcher", "--hidden-window", "--renderer", "opengl",
                                     "--game", game.string(), "--disc", disc.string()},
                                    o, 30000);
        ASSERT_TRUE(run.listening());
        const int port = run.port();
        testsupport::wait_until([&] { return game_frames(port) >= 20; }, 60);
        // The starting counts; the later reply is compared with these, so what happened during
        // start-up does not count as growth.
        first = debugclient::request_first(port, R"({"cmd":"render_pass_stats"})");
        dump = debugclient::request_first(port,
                                          R"({"cmd":"render_pass_dump","count":1,"path":")" + dumps.string() + R"("})");
        const long long at = game_frames(port);
        // Twenty frames on, and (a busy machine presents fewer of them) until every count has grown.
        testsupport::wait_until(
            [&] {
                if (game_frames(port) < at + 20) return false;
                // Kept outside the lambda and overwritten at each poll, so after a timeout it
                // still holds the latest counts for the failure message.
                second = debugclient::request_first(port, R"({"cmd":"render_pass_stats"})");
                for (const char* key : {"plans", "passes", "promotions", "pass_presents"})
                    if (number(second, key) <= number(first, key)) return false;
                return true;
            },
            60);
        std::string staged, done;
        // Taken before the refusal below, while render passes still supply the pictures.
        debugclient::present_shot_wait(port, shot.string(), &staged, &done);
        refused = debugclient::request_first(port, R"({"cmd":"render_pass_refuse","on":1})");
        const long long at2 = game_frames(port);
        // Ten game frames under refusal give the program time to change to the cross-fade and
        // print its line; the same wait follows the return to passes.
        testsupport::wait_until([&] { return game_frames(port) >= at2 + 10; }, 60);
        after_refuse = debugclient::request_first(port, R"({"cmd":"render_pass_stats"})");
        back = debugclient::request_first(port, R"({"cmd":"render_pass_refuse","on":0})");
        const long long at3 = game_frames(port);
        testsupport::wait_until([&] { return game_frames(port) >= at3 + 10; }, 60);
        std::printf("%s\n%s\n%s\n", first.c_str(), second.c_str(), after_refuse.c_str());
        const std::string out = run.finish().output;
        EXPECT_NE(out.find("kestrivel: frame-interpolation source = guest frame flips"), std::string::npos) << out;
        EXPECT_NE(out.find("kestrivel: frame-interpolation blend = hold (render passes supply in-between frames)"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("kestrivel: mod selected display-refresh presentation-only temporal blending"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("kestrivel: frame-interpolation blend = linear crossfade"), std::string::npos) << out;
        // The last "hold" line has to come after the last cross-fade line, which shows that passes
        // took over again once the refusal was lifted. The checks above make sure that both lines
        // exist, so neither position is npos here.
        const size_t hold = out.rfind("blend = hold"), fade = out.rfind("blend = linear crossfade");
        EXPECT_GT(hold, fade) << out;
    }
    // Checked again here because the wait above can also end by timing out.
    for (const char* key : {"plans", "passes", "promotions", "pass_presents"})
        EXPECT_GT(number(second, key), number(first, key)) << key << "\n" << first << "\n" << second;
    EXPECT_EQ(number(second, "aborted"), 0) << second;
    EXPECT_EQ(dump, R"({"id":0,"ok":true,"count":1})");
    EXPECT_NE(refused.find("\"on\":1"), std::string::npos) << refused;
    EXPECT_NE(back.find("\"on\":0"), std::string::npos) << back;
    // The present shows the grid: both of its colours, blue (0,0,192 in 8 bits) and yellow.
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    size_t blue = 0, yellow = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
        const unsigned char *c = px + 3 * i, r = c[0], g = c[1], b = c[2];
        // The limits leave a wide margin around each pure colour: blue at 192 passes 150, while an
        // even mix of blue and yellow has too little red, green and blue to count as either.
        blue += b > 150 && r < 80 && g < 80;
        yellow += r > 150 && g > 150 && b < 80;
    }
    stbi_image_free(px);
    // Each colour has to fill more than a tenth of the picture, for example more than 7680 pixels
    // at 320x240, so a few stray pixels do not pass.
    EXPECT_GT(blue, size_t(w) * size_t(h) / 10);
    EXPECT_GT(yellow, size_t(w) * size_t(h) / 10);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dumps)) files.push_back(e.path().filename().string());
    // A directory is listed in no fixed order. The numbers in the names are padded with zeros, so
    // sorting as text puts the frame itself first and the phases in rising order.
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(files[0], "g000_00_a00000.png");
    // The grid slides 10 pixels left per game frame (its columns are 40 pixels wide, so the left edge
    // repeats every 4 frames): each in-between picture lies between the frame (image 0) and the next
    // one, further on as the phase grows.
    const int first_edge = grid_left_edge(dumps / files[0]);
    ASSERT_GE(first_edge, 0);
    int previous_phase = 0, previous_shift = 0;
    for (size_t i = 1; i < files.size(); i++) {
        // The nine last characters are five digits and ".png", so a name ending in "a32768.png"
        // gives 32768, half of a game frame in units of 1/65536.
        const int phase = std::atoi(files[i].substr(files[i].size() - 9, 5).c_str());
        EXPECT_GE(phase, 1024) << files[i];
        EXPECT_LE(phase, 65535) << files[i];
        EXPECT_GE(phase, previous_phase) << files[i];
        // The remainder can be negative in C++, so 40 is added before the second one. With the
        // first edge at 3, a grid moved 5 pixels left shows its next edge at 38: 3 - 38 = -35, and
        // -35 + 40 = 5.
        const int shift = ((first_edge - grid_left_edge(dumps / files[i])) % 40 + 40) % 40;
        EXPECT_LE(shift, 10) << files[i];
        // Equal shifts are allowed because the plugin moves the camera by whole units: two close
        // phases can round to the same one. Phase 32768 gives (10 * 32768 + 32768) >> 16 = 5.
        EXPECT_GE(shift, previous_shift) << files[i];
        previous_phase = phase;
        previous_shift = shift;
    }
}

}  // namespace
