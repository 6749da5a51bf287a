// Widescreen in the real program: the ws_cull guest runs one block of cull-site instructions from
// a copy at the addresses game.toml lists and from one elsewhere, headless at 16:9, and the debug
// server reads its results, changes the margin and the native-wide switch, and reads gpu_state.
#include <gtest/gtest.h>

#include <chrono>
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

// What one copy of the site block answered.
struct Copy {
    // The pair 370 and 374 brackets the margin: with 53 pixels added the bound 320 becomes 373, so
    // the first passes and the second does not. A block without widening answers 0 to both.
    int slti_370, slti_374, bltz_minus_40, angle, stored_x;
};
struct Results {
    // Word 0 of the guest's result block. It rises as the guest repeats its block, so settle() can
    // tell fresh results from ones computed before a setting changed.
    uint32_t passes = 0;
    Copy listed{}, unlisted{};
};

// The results without widening: 370 and 374 are not below 320, -40 is negative, the angle is 0x200
// = 512 and the X of 100 is stored as it is.
constexpr Copy kGame{0, 0, 1, 512, 100};

// The [video] and [widescreen] tables of the title's game.toml.
std::string ws_tables(bool full_2d) {
    // full_2d has to come before the first subtable header, because a TOML key belongs to the
    // table opened last. The expected word 24090200 loads 0x200, the 512 that the angle site
    // widens.
    return std::string("[video]\naspect_ratio = \"16:9\"\n[widescreen]\n") + (full_2d ? "full_2d = true\n" : "") +
           "[widescreen.cull]\nslti_sites = [\"80080000\"]\nbltz_sites = [\"80080010\"]\n"
           "[[widescreen.cull.angle]]\naddress = \"80080030\"\nexpected = \"24090200\"\n"
           "[widescreen.backdrop]\nx_sites = [\"80080040\"]\n";
}

// Decodes one 32-bit word of a read_ram reply. The hex digits run in address order and the guest
// is little-endian, so bytes are taken from the last to the first: "5c020000" gives 0x25C = 604.
int32_t word_at(const std::string& reply, size_t index) {
    const size_t at = reply.find("\"hex\":\"");
    // The 7 skips the opening "hex":" and a word takes 8 digits. A reply that is too short gives
    // -99999, which none of the expected results equals, so an error reply cannot pass as a
    // result.
    if (at == std::string::npos || reply.size() < at + 7 + 8 * (index + 1)) return -99999;
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | uint32_t(std::stoul(reply.substr(at + 7 + 8 * index + 2 * size_t(i), 2), nullptr, 16));
    return int32_t(v);
}

class WsRun {
public:
    // Takes env by value because the debug server switch is added to it. The config and disc are
    // created first, since the command line names both paths.
    WsRun(bool full_2d, std::vector<std::string> env = {}) {
        const fs::path game = p_.game_config("game.toml", "SLUS-00001", ws_tables(full_2d));
        const fs::path disc = p_.boot_disc("ws.cue", "ws_cull");
        env.push_back("PSX_DEBUG_SERVER=1");
        run_.emplace(std::vector<std::string>{p_.exe.string(), "--headless", "--data-dir", (p_.dir / "data").string(),
                                              "--game", game.string(), "--disc", disc.string()},
                     p_.run_options(env));
    }
    bool listening() const { return run_->listening(); }
    std::string output() const { return run_->output(); }
    std::string request(const std::string& line) { return run_->request(line); }

    Results read() {
        // 44 bytes are 11 words: the pass counter, then five results per copy. Copy c starts at
        // word 1 + 5c, so the listed copy is words 1 to 5 and the unlisted one words 6 to 10.
        const std::string r = request("{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0x800F0010\",\"len\":44}");
        Results out;
        out.passes = uint32_t(word_at(r, 0));
        Copy* copies[2] = {&out.listed, &out.unlisted};
        for (size_t c = 0; c < 2; c++)
            *copies[c] = {word_at(r, 1 + 5 * c), word_at(r, 2 + 5 * c), word_at(r, 3 + 5 * c), word_at(r, 4 + 5 * c),
                          word_at(r, 5 + 5 * c)};
        return out;
    }
    // Results of passes that began after the frame this call is made in.
    Results settle() {
        // Call this after each change of a setting. Three more frames go by before the pass
        // counter is sampled, which keeps results from around the change out of the answer.
        const long frame = debugclient::int_field(request("{\"cmd\":\"frame\",\"id\":2}"), "frame");
        debugclient::wait_frame(run_->port(), frame + 3, 20000);
        const uint32_t before = read().passes;
        Results r;
        // One further pass is not enough, since it may already have been running when the counter
        // was sampled. With 10 sampled, the wait ends at 12, whose pass began later.
        testsupport::wait_until(
            [&] {
                r = read();
                return r.passes > before + 1;
            },
            60);
        return r;
    }
    // Waits until the game has started and widescreen is engaged.
    bool engaged(int mode) {
        // Callers pass 2 for native-wide and 1 for aspect mode. The state is polled because the
        // server can answer before the game has started.
        return testsupport::wait_until(
            [&] { return debugclient::int_field(request("{\"cmd\":\"gpu_state\",\"id\":3}"), "mode") == mode; }, 60);
    }

private:
    // Declared before run_, so it is constructed first and destroyed last: the folder object
    // outlives the run that uses its files.
    testsupport::ProgramFolder p_{KESTRIVEL_PROGRAM};
    std::optional<debugclient::ProgramRun> run_;
};

::testing::AssertionResult same(const Copy& got, const Copy& want) {
    if (got.slti_370 == want.slti_370 && got.slti_374 == want.slti_374 && got.bltz_minus_40 == want.bltz_minus_40 &&
        got.angle == want.angle && got.stored_x == want.stored_x)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "slti(370) " << got.slti_370 << ", slti(374) " << got.slti_374
                                         << ", bltz(-40) " << got.bltz_minus_40 << ", angle " << got.angle
                                         << ", stored x " << got.stored_x;
}

std::string ws_object(const std::string& gpu_state) {
    // Cuts off everything before the ws object, so that a search cannot match a field of the same
    // name earlier in the reply. Without the object the result is empty and the searches fail.
    const size_t at = gpu_state.find("\"ws\":{");
    return at == std::string::npos ? "" : gpu_state.substr(at);
}

TEST(WidescreenRun, NativeWideWidensTheListedSitesOnly) {
    WsRun run(true);
    ASSERT_TRUE(run.listening()) << run.output();
    ASSERT_TRUE(run.engaged(2)) << run.output();
    Results r = run.settle();
    EXPECT_GT(r.passes, 0u);
    // A margin of 53 moves 320 to 373 and lets -40 through. The stored X is scaled about the
    // centre 160: 160 - 60 * 426 / 320 is about 80.
    EXPECT_TRUE(same(r.listed, Copy{1, 0, 0, 604, 80}));
    EXPECT_TRUE(same(r.unlisted, kGame));

    const std::string ws = ws_object(run.request("{\"cmd\":\"gpu_state\",\"id\":4}"));
    EXPECT_NE(ws.find("\"configured\":0,\"active\":0,"), std::string::npos) << ws;
    EXPECT_NE(ws.find("\"x_margin\":53,\"activation_margin\":53,\"squash\":[1,1],\"mode\":2,\"nw_extra\":106,"),
              std::string::npos)
        << ws;

    // A margin of 0 gives the game's results everywhere; -1 returns to the computed margin.
    EXPECT_EQ(run.request("{\"cmd\":\"ws_margin\",\"id\":5,\"value\":0}"),
              "{\"id\":5,\"ok\":true,\"override\":0,\"x_margin\":0,\"activation_margin\":0,\"active\":0}");
    r = run.settle();
    // The comparisons and the angle fall back to the game's results, while the stored X stays at
    // 80 because it follows the native-wide picture width.
    EXPECT_TRUE(same(r.listed, Copy{0, 0, 1, 512, 80})) << "the backdrop X does not follow the cull margin";
    EXPECT_EQ(run.request("{\"cmd\":\"ws_margin\",\"id\":6,\"value\":-1}"),
              "{\"id\":6,\"ok\":true,\"override\":-1,\"x_margin\":53,\"activation_margin\":53,\"active\":0}");
    EXPECT_EQ(run.request("{\"cmd\":\"ws_margin\",\"id\":7}"),
              "{\"id\":7,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}");

    // Aspect mode squashes 3:4: slti still widens, the stored X moves toward the centre.
    const std::string off = run.request("{\"cmd\":\"ws_nw\",\"id\":8,\"on\":0}");
    // rfind with position 0 is a prefix test, which leaves the fields after nw_extra open.
    EXPECT_EQ(off.rfind("{\"id\":8,\"ok\":true,\"native_wide\":0,\"mode\":1,\"nw_extra\":0,", 0), 0u) << off;
    r = run.settle();
    // 16:9 squashes by 3/4, so the X of 100 lands at 160 - 60 * 3 / 4 = 115.
    EXPECT_TRUE(same(r.listed, Copy{1, 0, 0, 604, 115}));
    EXPECT_TRUE(same(r.unlisted, kGame));
    const std::string aspect = ws_object(run.request("{\"cmd\":\"gpu_state\",\"id\":9}"));
    EXPECT_NE(aspect.find("\"configured\":1,\"active\":1,"), std::string::npos) << aspect;
    EXPECT_NE(aspect.find("\"squash\":[3,4],\"mode\":1,\"nw_extra\":0,"), std::string::npos) << aspect;

    // The projection correction switch restarts its vertex count.
    const std::string corr = run.request("{\"cmd\":\"ws_nw\",\"id\":10,\"projection_correction\":1}");
    EXPECT_NE(corr.find("\"projection_correction\":1,\"projection_vertices\":0,\"nclip_rescues\":0,"),
              std::string::npos)
        << corr;
}

TEST(WidescreenRun, WithoutFull2dAspectModeKeepsTheGamesResults) {
    {
        WsRun run(false);
        ASSERT_TRUE(run.listening()) << run.output();
        ASSERT_TRUE(run.engaged(2)) << run.output();
        // Native-wide widens from the configured offset even on frames presented 4:3.
        Results r = run.settle();
        // Without full_2d the tests and the angle still widen in native-wide mode, but the
        // backdrop X keeps the game's 100.
        EXPECT_TRUE(same(r.listed, Copy{1, 0, 0, 604, 100}));
        run.request("{\"cmd\":\"ws_nw\",\"id\":1,\"on\":0}");
        ASSERT_TRUE(run.engaged(1));
        r = run.settle();
        EXPECT_TRUE(same(r.listed, kGame));
        const std::string ws = ws_object(run.request("{\"cmd\":\"gpu_state\",\"id\":2}"));
        EXPECT_NE(ws.find("\"configured\":1,\"active\":0,\"game_mode\":0,\"present_native_43\":1,\"x_margin\":0,"),
                  std::string::npos)
            << ws;
    }
    WsRun forced(false, {"PSX_WS_FORCE_2D=1"});
    ASSERT_TRUE(forced.listening()) << forced.output();
    ASSERT_TRUE(forced.engaged(2)) << forced.output();
    // The environment switch gives the result that full_2d = true gives, X of 80 included, though
    // the config lacks that key.
    EXPECT_TRUE(same(forced.settle().listed, Copy{1, 0, 0, 604, 80}));
}

TEST(WidescreenRun, GpuStateFollowsTheVerticalSplit) {
    WsRun run(true);
    ASSERT_TRUE(run.listening()) << run.output();
    ASSERT_TRUE(run.engaged(2)) << run.output();
    run.settle();
    const std::string split = run.request("{\"cmd\":\"gpu_state\",\"id\":1}");
    EXPECT_NE(split.find("\"vertical_split\":{\"active\":1,\"left_age\":0,\"right_age\":0}"), std::string::npos)
        << split;
    // Drawing over the whole screen only: both ages grow until the split is no longer seen.
    run.request("{\"cmd\":\"write_ram\",\"id\":2,\"addr\":\"0x800F0050\",\"val\":\"1\"}");
    // Read straight after the write that changes the drawing, as the starting point for the frame
    // count checked at the end.
    const long frame = debugclient::int_field(run.request("{\"cmd\":\"frame\",\"id\":3}"), "frame");
    std::string state;
    testsupport::wait_until(
        [&] {
            state = run.request("{\"cmd\":\"gpu_state\",\"id\":4}");
            // The split stops being active once an age passes 8. An age grows by one a frame, so
            // more than 8 frames must have gone by, which the frame command confirms.
            return debugclient::int_field(state, "left_age") > 8;
        },
        60);
    EXPECT_GT(debugclient::int_field(run.request("{\"cmd\":\"frame\",\"id\":5}"), "frame"), frame + 8);
    EXPECT_NE(state.find("\"vertical_split\":{\"active\":0,"), std::string::npos) << state;
}

}  // namespace
