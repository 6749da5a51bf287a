// Data shards on a real program run natively: a title whose game.toml lists a pure guest function
// and one that reads an I/O register under [data_shards] funcs, captured and compiled by shardc on
// a first run. With data shards switched on, the pure function's first call is recorded into a
// shard file and the others are replayed, the I/O one is never recorded, and the results equal a
// run with data shards off; a later run replays from the file from the first call.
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

struct ShardRun {
    std::vector<uint32_t> results;
    json stats;
    uint64_t native = 0;
};

// The shard files below the folder.
std::vector<fs::path> shard_files(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".dss") out.push_back(it->path());
    return out;
}

TEST(DataShardRun, APureFunctionIsRecordedOnceAndReplayedWithTheSameResults) {
    const fs::path exe = testsupport::guest_exe("data_shard");
    const auto symbols = symbols_of(fs::path(exe).replace_extension(".elf"));
    ASSERT_TRUE(symbols.count("ds_mix") && symbols.count("ds_peek")) << exe;
    const uint32_t mix = symbols.at("ds_mix"), peek = symbols.at("ds_peek");
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("cd.iso", "data_shard");
    const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                " --game " + platform::text_shell_quote((p.dir / "game.toml").string());
    const fs::path game = p.game_config("game.toml", kTitle,
                                        "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command +
                                            "\"\n\n[data_shards]\nfuncs = [\"" + hex(mix) + "\", \"" + hex(peek) +
                                            "\"]\n");

    const auto run = [&](int enable, bool compile, ShardRun* out) {
        testsupport::GuestGoRun program(p, game, disc);
        ASSERT_TRUE(program.listening()) << program.finish().output;
        ASSERT_TRUE(program.wait_ready()) << program.finish().output;
        if (enable) {
            const json on = program.ask(R"({"cmd":"data_shards","id":1,"enable":1})");
            EXPECT_EQ(on.value("enabled", -1), 1) << on;
        }
        if (!program.go_and_wait_done()) {
            ADD_FAILURE() << program.request(R"({"cmd":"get_registers","id":9})") << "\n" << program.finish().output;
            return;
        }
        out->results = program.mailbox(20, 4);
        if (compile) program.compile_captured(p.dir / "data" / "captures" / kTitle / "overlay_captures.json");
        out->stats = program.ask(R"({"cmd":"data_shards","id":3})");
        const platform::ProcessResult& r = program.finish();
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const json report = json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
        out->native = report["overlay_loader"]["disp_native"];
    };

    ShardRun capture, first, off, second;
    ASSERT_NO_FATAL_FAILURE(run(0, true, &capture));
    ASSERT_EQ(capture.results.size(), 4u);
    EXPECT_EQ(capture.stats["enters"], 0) << capture.stats;
    EXPECT_TRUE(shard_files(p.dir.path()).empty());

    // Switched on: ds_mix's first call is recorded, the nine others replayed; every ds_peek call
    // is recorded and poisoned by its I/O read.
    ASSERT_NO_FATAL_FAILURE(run(1, false, &first));
    EXPECT_GT(first.native, 0u);
    EXPECT_EQ(first.results, capture.results);
    EXPECT_EQ(first.stats["enabled"], 1) << first.stats;
    EXPECT_EQ(first.stats["enters"], 20) << first.stats;
    EXPECT_EQ(first.stats["captures_ok"], 1) << first.stats;
    EXPECT_EQ(first.stats["replays"], 9) << first.stats;
    EXPECT_EQ(first.stats["poison_mmio"], 10) << first.stats;
    EXPECT_EQ(first.stats["last_poison_key"], hex(peek)) << first.stats;
    EXPECT_GT(first.stats["bytes_replayed"].get<long>(), 0) << first.stats;
    const std::vector<fs::path> files = shard_files(p.dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path().filename(), "datashards");
    EXPECT_EQ(files[0].parent_path().parent_path().filename(), kTitle);
    EXPECT_EQ(files[0].filename().string().substr(0, 9), hex(mix).substr(2) + "_");
    EXPECT_EQ(testsupport::read_text(files[0]).substr(0, 4), "PDS1");

    // Off: the same results, nothing asked.
    ASSERT_NO_FATAL_FAILURE(run(0, false, &off));
    EXPECT_EQ(off.results, capture.results);
    EXPECT_EQ(off.stats["enabled"], 0) << off.stats;
    EXPECT_EQ(off.stats["enters"], 0) << off.stats;

    // A later run finds the file: every call of ds_mix is replayed.
    ASSERT_NO_FATAL_FAILURE(run(1, false, &second));
    EXPECT_EQ(second.results, capture.results);
    EXPECT_EQ(second.stats["captures_ok"], 0) << second.stats;
    EXPECT_EQ(second.stats["replays"], 10) << second.stats;
    EXPECT_EQ(second.stats["shards"], 1) << second.stats;
    EXPECT_EQ(shard_files(p.dir.path()).size(), 1u);
}

}  // namespace
