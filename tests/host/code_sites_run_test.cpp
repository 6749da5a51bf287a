// The title's guest-code tables reach the CPU side at start-up: what is cut is named, what is kept
// is counted where a player (or a tool over the debug port) can see it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/game_config.h"
#include "host/code_sites_push.h"
#include "platform/process.h"
#include "program_folder.h"
#include "psx/draw_distance.h"
#include "psx/mod_immediate.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;

namespace {

// Eight upper-case digits, zero-padded and without a 0x prefix: 0x8001F becomes "0008001F". The
// tables built below write their addresses in this form.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// count clamp sites at 0x80020000 + 4i, each on ADDIU $2,$2,... reading $2.
std::string clamp_table(int count) {
    // 0x24420010 is ADDIU $2,$2,0x10. With count = 300 the addresses run from 80020000 to
    // 800204AC, all different, so a shortened list comes from the limit and not from merged
    // duplicates.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "[[draw_distance.clamp]]\naddress = \"" + hex(0x80020000u + 4u * uint32_t(i)) +
                "\"\nexpected = \"24420010\"\nreg = 2\nmax = 4000\n";
    return text;
}

// Runs the real program on a generated game.toml and checks it from two sides: the debug port for
// the horizon count while it runs, and the collected output for the clamp notice.
TEST(CodeSitesRun, ClampCutIsNamedAndHorizonSitesAreCounted) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const std::string extra =
        "[load_accel.vsync_query]\nfunc = \"80011000\"\ncounter_addr = \"80090000\"\ngpustat_ptr_addr = "
        "\"80090004\"\ntimer1_ptr_addr = \"80090008\"\ntimer1_cache_addr = \"8009000C\"\n"
        "event_horizon_sites = [\"80012000\", \"80012010\", \"80012020\", \"80012000\"]\n" +
        clamp_table(300) +
        "[[mod_immediate.sites]]\naddress = \"80030000\"\nexpected = \"24420010\"\ngroup = 1\nvalues = [-1, 4660]\n";
    const fs::path game = p.game_config("game.toml", "SLUS-00001", extra);
    const fs::path disc = p.boot_disc("bars.iso", "frame_bars");
    // PSX_DEBUG_SERVER=1 gives the test a port to query, so the request below has to be made
    // before finish() collects the output.
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--data-dir", (p.dir / "data").string(), "--game",
                                 game.string(), "--disc", disc.string()},
                                p.run_options({"PSX_DEBUG_SERVER=1"}));
    // A request needs a listening program, so the test stops here otherwise and shows what the
    // program printed.
    ASSERT_TRUE(run.listening()) << run.finish().output;
    const std::string reply = run.request(R"({"cmd":"vsync_query_hle","id":1})");
    EXPECT_EQ(debugclient::int_field(reply, "horizon_sites"), 3) << reply;  // the repeated site counts once
    EXPECT_EQ(debugclient::int_field(reply, "extra_horizon_sites"), 0) << reply;
    const std::string out = run.finish().output;
    EXPECT_EQ(debugclient::count_of(out, "kestrivel: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n"),
              1u)
        << out;
    // The single immediate site is far under its limit, so that table must not produce a notice.
    EXPECT_EQ(out.find("[[mod_immediate.sites]] lists"), std::string::npos) << out;
}

// A title's game.toml of 5,000 immediate sites (past the 256 KiB of other TOML files) starts the
// program, which keeps the first 4,096 and says so; its misspelt tables and keys are named with
// the nearest known name.
TEST(CodeSitesRun, FiveThousandImmediateSitesLoadAndMisspeltNamesAreNamed) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    // Each wrong name is one letter away from a known one: func for funcs, event_horizon_site for
    // event_horizon_sites, clamps for clamp. func itself is also written in
    // [load_accel.vsync_query], but the notice expected below concerns [data_shards] alone.
    std::string extra =
        "[data_shards]\nfunc = [\"80011000\"]\n[load_accel.vsync_query]\nfunc = \"80011000\"\n"
        "counter_addr = \"80090000\"\ngpustat_ptr_addr = \"80090004\"\ntimer1_ptr_addr = \"80090008\"\n"
        "timer1_cache_addr = \"8009000C\"\nevent_horizon_site = [\"80012000\"]\n"
        "[[draw_distance.clamps]]\naddress = \"80020000\"\nexpected = \"24420010\"\nreg = 2\nmax = 4000\n";
    for (uint32_t i = 0; i < 5000; ++i)
        extra += "[[mod_immediate.sites]]\naddress = \"" + hex(0x80030000u + 4u * i) +
                 "\"\nexpected = \"24420010\"\ngroup = 1\nvalues = [-1, 4660]\n";
    const fs::path game = p.game_config("game.toml", "SLUS-00001", extra);
    // Guards the premise of the test. An entry takes 97 bytes, so 5,000 of them make about
    // 485,000, well over the 262,144 compared here.
    ASSERT_GT(fs::file_size(game), 256u * 1024u);
    const fs::path disc = p.boot_disc("bars.iso", "frame_bars");
    // No debug port is needed: the program ends by itself after 300 ms, and exit code 0 shows that
    // neither the cut nor the unknown names stop a start.
    const platform::ProcessResult r =
        platform::run_process({p.exe.string(), "--headless", "--data-dir", (p.dir / "data").string(), "--game",
                               game.string(), "--disc", disc.string()},
                              p.run_options({"PSX_EXIT_AFTER_MS=300"}));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(debugclient::count_of(r.output, "kestrivel: [[mod_immediate.sites]] lists 5000 sites; keeping the "
                                              "first 4096\n"),
              1u)
        << r.output;
    for (const std::string notice :
         {"unknown key func in [data_shards]; the nearest known name is funcs",
          "unknown key event_horizon_site in [load_accel.vsync_query]; the nearest known name is event_horizon_sites",
          "unknown table [[draw_distance.clamps]]; the nearest known name is [[draw_distance.clamp]]"})
        EXPECT_NE(r.output.find("kestrivel: " + game.string() + ": " + notice + "; it is ignored\n"),
                  std::string::npos)
            << notice << "\n"
            << r.output.substr(0, 4000);
}

// The push itself names the cut.
TEST(CodeSitesPush, TablesReachTheirOwnersAndTheCutIsNamed) {
    // The config is filled in memory, so this test covers the push without the TOML reader or a
    // child process.
    KestrivelV4::GameConfig c;
    // Groups repeat every 64 sites, so group 7 holds sites 7, 71, 135 and so on. Sites 1, 2 and 7,
    // patched below, lie well inside the 4,096 kept.
    for (uint32_t i = 0; i < 5000; ++i)
        c.mod_immediate_sites.push_back({0x80020000u + 4 * i, 0x24420010u, i % 64, {int16_t(i), 2}});
    // Fifteen values, all 1, make selector 15 valid for this site, while the other sites of group
    // 7 have two.
    c.mod_immediate_sites[7].values.assign(15, 1);
    for (uint32_t i = 0; i < 3; ++i) c.draw_distance_clamps.push_back({0xA0040000u - 4 * i, 0x24420010u, 2, 100});
    testing::internal::CaptureStderr();
    push_code_site_tables(c);
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole captured text is compared, so the three clamps must pass without a line of their
    // own.
    EXPECT_EQ(err, "kestrivel: [[mod_immediate.sites]] lists 5000 sites; keeping the first 4096\n");
    EXPECT_EQ(psx_mod_immediate_site_count(), 4096);
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 3);
    // The third clamp was given as 0xA003FFF8. It is found by its physical address 0x0003FFF8, so
    // the segment bits do not matter, nor does the descending order of the list.
    EXPECT_NE(psx_draw_distance_clamp_find(0x0003FFF8u, 0x24420010u), nullptr);
    // The values came along: selector 2 gives each site's second value.
    psx_mod_immediate_begin_session(0);
    // Both selectors are set between begin and end of one activation, and the patches are asked
    // for after it closes.
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(7, 15), 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 2), 1);
    psx_mod_immediate_end_activation();
    // Only the low 16 bits change: 0x0010 becomes 0x0001, the fifteenth value, and the opcode and
    // registers stay.
    EXPECT_EQ(psx_mod_immediate_patch(0x80020000u + 4 * 7, 0x24420010u), 0x24420001u);
    EXPECT_EQ(psx_mod_immediate_patch(0x80020000u + 4 * 1, 0x24420010u), 0x24420002u);
    EXPECT_EQ(psx_mod_immediate_patch(0x80020000u + 4 * 2, 0x24420010u), 0x24420010u);  // group 2 not selected
    // The site module is reached through free functions, not a local object, so its state would
    // otherwise outlive this test in the same process.
    psx_mod_immediate_reset();
}

}  // namespace
