// The VSync-query shortcut on a real program run natively: a title whose game.toml names the
// program's own VSync query routine, captured and compiled by shardc on a first run, polls that
// routine from native code while it reads a disc file on the next runs. The shortcut answers the
// polls (and only those with -1), skips ahead to the next device event at the listed return site
// while the drive reads, and leaves the program's results as they are with the shortcut switched
// off, except that the load may take fewer frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "guest_go_run.h"
#include "guest_symbols.h"
#include "platform/process.h"
#include "platform/text.h"
#include "program_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTitle = "SLUS-00001";

using guestsym::hex;
using guestsym::symbols_of;

struct PollRun {
    bool done = false;
    std::vector<uint32_t> results;
    json stats;
    uint64_t native = 0;
    long shards_in_run = 0;  // shards the run's own periodic capture had compiled when the guest ended
};

TEST(VSyncPollRun, TheShortcutAnswersTheNativePollsWithTheSameResults) {
    const fs::path exe = testsupport::guest_exe("vsync_poll");
    const auto symbols = symbols_of(fs::path(exe).replace_extension(".elf"));
    ASSERT_TRUE(symbols.count("vsync_query") && symbols.count("poll_vsync_site")) << exe;
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path data = p.dir / "DATA.BIN";
    std::string bytes(32 * 2048, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13 + (i >> 11));
    testsupport::write_text(data, bytes);
    const fs::path disc = p.boot_disc("cd.iso", "vsync_poll", "SLUS_000.01", {{"DATA.BIN", data}});
    const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                " --game " + platform::text_shell_quote((p.dir / "game.toml").string());
    const fs::path game = p.game_config(
        "game.toml", kTitle,
        "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command +
            "\"\n\n[load_accel.vsync_query]\nfunc = \"" + hex(symbols.at("vsync_query")) +
            "\"\ncounter_addr = \"0x80090000\"\ngpustat_ptr_addr = \"0x80090004\"\ntimer1_ptr_addr = \"0x80090008\"\n"
            "timer1_cache_addr = \"0x8009000C\"\nevent_horizon_sites = [\"" +
            hex(symbols.at("poll_vsync_site")) + "\"]\n");

    const auto run = [&](int enable, bool compile, PollRun* out) {
        testsupport::GuestGoRun program(p, game, disc);
        ASSERT_TRUE(program.listening()) << program.finish().output;
        ASSERT_TRUE(program.wait_ready()) << program.finish().output;
        program.request(R"({"cmd":"vsync_query_hle","id":1,"enable":)" + std::to_string(enable) + "}");
        out->done = program.go_and_wait_done();
        if (!out->done) {
            ADD_FAILURE() << program.request(R"({"cmd":"get_registers","id":9})") << "\n"
                          << program.request(R"({"cmd":"cdrom_state","id":9})") << "\n"
                          << program.finish().output;
            return;
        }
        const auto count = program.mailbox(12, 1);
        if (!count.empty() && count[0] >= 1 && count[0] <= 16) out->results = program.mailbox(20, count[0] - 1);
        // Asked before the compile: the shards it brings into the running program call the shortcut
        // from then on, sooner than the quit on a slow machine.
        out->stats = program.ask(R"({"cmd":"vsync_query_hle","id":3})");
        const json status = program.ask(R"({"cmd":"autocompile_status","id":6})");
        if (status.contains("compile")) out->shards_in_run = status["compile"].value("shard_ok", 0L);
        // The polling code compiled once a capture holds it, rather than by a compile the quit may
        // cut short.
        if (compile) program.compile_captured(p.dir / "data" / "captures" / kTitle / "overlay_captures.json");
        const platform::ProcessResult& r = program.finish();
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const json report = json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
        out->native = report["overlay_loader"]["disp_native"];
    };

    // The first run interprets, captures and compiles: the interpreter never asks the shortcut.
    // (The shards its compile brings into the running program may run once before it quits, so
    // its native count is not looked at.) On a slow machine the compile the run's own periodic
    // capture starts may end before the guest's polls do: they may then be native, and the check
    // says nothing.
    PollRun capture, on, off;
    ASSERT_NO_FATAL_FAILURE(run(1, true, &capture));
    ASSERT_TRUE(capture.done);
    if (capture.shards_in_run == 0)
        EXPECT_EQ(capture.stats["calls"], 0) << capture.stats;
    else
        std::printf("the capture run had %ld shard(s) built before its guest ended\n", capture.shards_in_run);
    EXPECT_EQ(capture.stats["horizon_sites"], 1) << capture.stats;
    ASSERT_NO_FATAL_FAILURE(run(1, false, &on));
    ASSERT_NO_FATAL_FAILURE(run(0, false, &off));
    ASSERT_TRUE(on.done && off.done);
    EXPECT_GT(on.native, 0u);
    EXPECT_GT(off.native, 0u);

    ASSERT_EQ(capture.results.size(), 7u);
    EXPECT_EQ(capture.results[0], 1u);
    EXPECT_NE(capture.results[1], 0u);
    EXPECT_EQ(capture.results[2], 512u);
    EXPECT_EQ(capture.results[3], 0u);
    EXPECT_EQ(capture.results[4], 1u);
    EXPECT_EQ(capture.results[5], 1u);
    EXPECT_GT(capture.results[6], 0u);
    ASSERT_EQ(on.results.size(), off.results.size());
    // The frames a load takes depend on where in a frame the harness's go arrives: one either way.
    for (const PollRun* r : {&on, &off})
        for (size_t i = 0; i + 1 < r->results.size(); ++i)
            EXPECT_EQ(r->results[i], capture.results[i]) << "result " << i + 1 << (r == &on ? " on" : " off");
    EXPECT_LE(on.results.back(), off.results.back() + 1);

    // With the shortcut on, native polls are answered and skip ahead while the drive reads; the
    // mode-3 call falls back. Switched off, every call falls back.
    EXPECT_EQ(on.stats["enabled"], 1) << on.stats;
    EXPECT_GT(on.stats["calls"].get<long>(), 2) << on.stats;
    EXPECT_EQ(on.stats["handled"].get<long>() + on.stats["fallback_mode"].get<long>(), on.stats["calls"].get<long>())
        << on.stats;
    EXPECT_EQ(on.stats["fallback_mode"], 1) << on.stats;
    EXPECT_GT(on.stats["horizon_hits"].get<long>(), 0) << on.stats;
    EXPECT_EQ(off.stats["enabled"], 0) << off.stats;
    EXPECT_EQ(off.stats["handled"], 0) << off.stats;
    EXPECT_EQ(off.stats["fallback_mode"], off.stats["calls"]) << off.stats;
    EXPECT_GT(off.stats["calls"].get<long>(), 2) << off.stats;
    EXPECT_EQ(off.stats["horizon_hits"], 0) << off.stats;
}

}  // namespace
