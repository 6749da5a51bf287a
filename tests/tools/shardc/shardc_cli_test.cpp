// shardc as a program: a capture file in, shards in the cache out, every line in the autocompile
// line protocol; the shard loader accepts what it publishes and runs it natively, and a shard
// published under another configuration hash gives the runtime's mismatch message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codegen/overlay_loader.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "psx/memory.h"
#include "shardc_fixture.h"
#include "tests/codegen/shard_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBase = 0x80100000u;

// A (0x80100000) adds a0, a1 and 7. B has a branch-likely word, C a COP1 word, D a branch in a
// delay slot; F (0x80100044) was entered only through KSEG1. Only A becomes native code.
std::vector<uint32_t> window_words() {
    return {
        0x00851021, 0x24420007, 0x03E00008, 0x00000000,  // A: addu v0,a0,a1; addiu v0,v0,7; jr ra; nop
        0x50000001, 0x00000000, 0x03E00008, 0x00000000,  // B: beql zero,zero,+1; nop; jr ra; nop
        0x44020000, 0x03E00008, 0x00000000, 0x00000000,  // C: mfc1 v0,$0; jr ra; nop; (never executed)
        0x10000002, 0x0804000C, 0x00000000, 0x03E00008,  // D: beq zero,zero,+2; j 0x80100030; nop; jr ra
        0x00000000, 0x03E00008, 0x00000000,              //    nop; F: jr ra; nop
    };
}

shardc::CaptureWindow capture_window() {
    shardc::CaptureWindow w = shardctest::window_of(kBase, window_words(), {kBase, kBase + 0x10, kBase + 0x20, kBase + 0x30});
    w.executed[11] = 0;
    w.foreign_seeds = {0xA0100044u};
    return w;
}

struct ShardcRun {
    int exit_code = -1;
    std::vector<std::string> lines;
    std::string output;
};

ShardcRun shardc(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {testsupport::build_path("tools/shardc").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions opt;
    opt.env = env;
    opt.timeout_ms = 120000;
    const platform::ProcessResult p = platform::run_process(argv, opt);
    ShardcRun r;
    r.exit_code = p.started && !p.timed_out ? p.exit_code : -1;
    r.output = p.started ? p.output : p.error;
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);) r.lines.push_back(l);
    return r;
}

// Every line is one the autocompile reads or a note of ours, and the last is a valid result line.
std::string protocol_violations(const ShardcRun& r) {
    std::string bad;
    static const std::regex kResult("PSX_SHARD_RESULT ok=[0-9]+ failed=[0-9]+ skipped=[0-9]+");
    for (size_t i = 0; i < r.lines.size(); ++i) {
        const std::string& l = r.lines[i];
        const bool last = i + 1 == r.lines.size();
        const bool known = l.rfind("PSX_SHARD_PUBLISHED /", 0) == 0 || l.rfind("SHARD FAIL [", 0) == 0 ||
                           l.rfind("COMPILE ERROR: ", 0) == 0 || l.rfind("shardc: ", 0) == 0;
        if (last ? !std::regex_match(l, kResult) : !known) bad += l + "\n";
    }
    return r.lines.empty() ? "no output" : bad;
}

std::vector<std::string> common_args(const fs::path& captures, const fs::path& root, const char* tier, const char* hash) {
    return {"--captures", captures.string(), "--cache-dir", root.string(), "--game", shardtest::kGame,
            "--tier", tier, "--config-hash", hash};
}

// The same under the tests' configuration hash.
std::vector<std::string> common_args(const fs::path& captures, const fs::path& root, const char* tier) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08X", shardtest::kConfigHash);
    return common_args(captures, root, tier, hash);
}

class ShardcProgram : public shardtest::Machine, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShardcProgram, PublishesWhatTheLoaderRunsNatively) {
    if (shardtest::in_child()) {
        overlay_loader_init(std::getenv("SHARDC_TEST_ROOT"), shardtest::kGame, shardtest::kConfigHash);
        uint32_t a = kBase;
        for (uint32_t w : window_words()) psx_host_write_word(a, w), a += 4;
        ASSERT_EQ(call(30, 12, kBase), 1) << overlay_loader_last_msg();
        EXPECT_EQ(cpu.gpr[2], 49u);
        EXPECT_EQ(cpu.pc, shardtest::kReturn);
        EXPECT_EQ(overlay_loader_registered_count(), 1);
        EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()), "");
        return;
    }
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json", root = dir / "cache";
    testsupport::write_text(captures, shardctest::capture_json({capture_window()}));
    const ShardcRun r = shardc(common_args(captures, root, GetParam()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(protocol_violations(r), "") << r.output;
    EXPECT_EQ(r.lines.back(), "PSX_SHARD_RESULT ok=1 failed=0 skipped=4");
    for (const char* why : {"branch-likely word", "COP1 word", "branch in a delay slot", "entered through KSEG1"})
        EXPECT_NE(r.output.find(why), std::string::npos) << why;

    // The shard lies in the tier folder under the name of its region and the window's CRC, with
    // its range manifest beside it.
    const std::string published = r.lines[r.lines.size() - 2].substr(std::string("PSX_SHARD_PUBLISHED ").size());
    const fs::path folder = fs::path(published).parent_path();
    EXPECT_EQ(folder.filename().string(), "cg19_68ad6057_gc1234abcd_f0");
    EXPECT_EQ(folder.parent_path().filename(), "linux-x64");
    EXPECT_EQ(fs::path(published).filename().string().substr(0, 9), "00100000_");
    fs::path ranges = published;
    ranges.replace_extension(".ranges");
    const std::string manifest = testsupport::read_text(ranges);
    EXPECT_NE(manifest.find("# kestrivel overlay provenance hosted-v1\nP "), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("F 80100000 "), std::string::npos) << manifest;
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(folder)) leftovers += e.path().filename().string()[0] == '.';
    EXPECT_EQ(leftovers, 0u) << "work files left in " << folder;

    shardtest::rerun_in_child({"SHARDC_TEST_ROOT=" + root.string()});
}

TEST_P(ShardcProgram, AnotherConfigurationHashIsReportedByTheLoader) {
    if (shardtest::in_child()) {
        overlay_loader_init(std::getenv("SHARDC_TEST_ROOT"), shardtest::kGame, shardtest::kConfigHash);
        EXPECT_NE(std::string(overlay_loader_stale_cache_msg()).find("*** OVERLAY CACHE HASH MISMATCH"),
                  std::string::npos)
            << overlay_loader_stale_cache_msg();
        return;
    }
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json", root = dir / "cache";
    testsupport::write_text(captures, shardctest::capture_json({capture_window()}));
    const ShardcRun r = shardc(common_args(captures, root, GetParam(), "0xDEADBEEF"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    shardtest::rerun_in_child({"SHARDC_TEST_ROOT=" + root.string()});
}

INSTANTIATE_TEST_SUITE_P(Tiers, ShardcProgram, ::testing::Values("gcc", "tcc"));

TEST(ShardcOptions, BadInputIsNamedAndFails) {
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json", root = dir / "cache";
    testsupport::write_text(captures, "[{\"schema\": \"kestrivel overlay capture v2\"}]");
    ShardcRun r = shardc(common_args(captures, root, "gcc", "1"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(protocol_violations(r), "") << r.output;
    EXPECT_NE(r.output.find("SHARD FAIL [capture] " + captures.string() + ": window 0"), std::string::npos) << r.output;
    EXPECT_EQ(r.lines.back(), "PSX_SHARD_RESULT ok=0 failed=1 skipped=0");

    // Names that would lead out of the cache root, and options the program cannot honour.
    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {{"--game", "../up"}, "may hold only letters"},
        {{"--tier", "clang"}, "neither gcc nor tcc"},
        {{"--config-hash", "xyz"}, "not a 32-bit hex number"},
        {{"--recompiler", (dir / "missing").string()}, "does not exist"},
        {{"--runtime-include", dir.path().string()}, "holds no kestrivel_shard_abi.h"},
        {{"--opt-level", "4"}, "--opt-level \"4\" is not 0 to 3"},
        {{"--tier", "tcc", "--opt-level", "1"}, "--opt-level sets gcc's -O level; tcc has none"},
        {{"--tier", "tcc", "--unit-kb", "24"}, "--unit-kb splits gcc's compiles; tcc builds a region whole"},
        {{"--unit-cpu-ms", "0"}, "--unit-cpu-ms \"0\" is not 1 to 999999"},
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> args = common_args(captures, root, "gcc", "1");
        args.insert(args.end(), b.args.begin(), b.args.end());
        r = shardc(args);
        EXPECT_EQ(r.exit_code, 2) << b.message;
        EXPECT_NE(r.output.find(b.message), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(root));

    // The capture file and the cache folder come from the autocompile's environment.
    testsupport::write_text(captures, shardctest::capture_json({capture_window()}));
    r = shardc({"--game", shardtest::kGame, "--config-hash", "1"},
               {"PSX_OVERLAY_CAPTURES=" + captures.string(), "PSX_OVERLAY_CACHE_DIR=" + root.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.lines.back(), "PSX_SHARD_RESULT ok=1 failed=0 skipped=4");
}

// The title's game.toml gives the game id and the configuration hash the loader keys its cache
// with; a bare game id takes the hash its cache folders hold; a hash that cannot be the loader's
// is refused with both named.
TEST(ShardcOptions, TheGameAndItsHashComeFromTheTitle) {
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json", root = dir / "cache", toml = dir / "game.toml";
    testsupport::write_text(captures, shardctest::capture_json({capture_window()}));
    testsupport::write_text(toml,
                            "[game]\nid = \"DEMO-1\"\nname = \"Demo\"\nexe = \"GAME.EXE\"\nload_address = \"80010000\"\n"
                            "text_size = \"1000\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
    const std::vector<std::string> base = {"--captures", captures.string(), "--cache-dir", root.string()};
    auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return shardc(args);
    };
    ShardcRun r = run({"--game", toml.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string published = r.lines[r.lines.size() - 2];
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(published, found, std::regex("/DEMO-1/gcc/linux-x64/cg19_68ad6057_gc([0-9a-f]{8})_f0/"));
        return found;
    }();
    ASSERT_EQ(m.size(), 2u) << published;
    const std::string hash = m[1].str();

    // The same hash given again passes; another is refused naming both.
    EXPECT_EQ(run({"--game", toml.string(), "--config-hash", hash}).exit_code, 0);
    r = run({"--game", toml.string(), "--config-hash", "0BADF00D"});
    EXPECT_EQ(r.exit_code, 2);
    std::string upper = hash;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(r.output.find("--config-hash 0BADF00D is not " + upper + ", the configuration hash of " + toml.string()),
              std::string::npos)
        << r.output;

    // The game id alone: the one hash its folders hold; on a cache folder with none of its shards
    // yet, the hash of a game.toml with no code-generation settings (this one's), said so; several
    // refused.
    r = run({"--game", "DEMO-1", "--tier", "tcc"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("/DEMO-1/tcc/linux-x64/cg19_68ad6057_gc" + hash + "_f0/"), std::string::npos) << r.output;
    r = run({"--game", "OTHER"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("/OTHER/gcc/linux-x64/cg19_68ad6057_gc" + hash + "_f0/"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("shardc: no shards of game OTHER in the cache folder"), std::string::npos) << r.output;
    fs::create_directories(root / "DEMO-1" / "gcc" / "linux-x64" / "cg19_68ad6057_gc0badf00d_f0");
    r = run({"--game", "DEMO-1"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.output.find("several configuration hashes (0BADF00D, " + upper + ")"), std::string::npos) << r.output;
    r = run({"--game", (dir / "missing.toml").string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.output.find("cannot read the game configuration " + (dir / "missing.toml").string()), std::string::npos)
        << r.output;
}

// The snapshots kept beside the capture file count as well: a function an earlier run executed
// stays in the rebuilt shard although the latest capture did not see it run.
TEST(ShardcOptions, ARebuildKeepsTheFunctionsOfEarlierCaptures) {
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json", root = dir / "cache";
    // Two functions: A as before, G (0x80100050) returning 5. The earlier run saw only G, the latest only A.
    std::vector<uint32_t> words = window_words();
    words.push_back(0x00000000);
    words.insert(words.end(), {0x03E00008, 0x24020005, 0x00000000});
    shardc::CaptureWindow earlier = shardctest::window_of(kBase, words, {kBase + 0x50});
    shardc::CaptureWindow latest = shardctest::window_of(kBase, words, {kBase});
    for (size_t i = 0; i < words.size(); ++i) {
        earlier.executed[i] = i == 20 || i == 21 ? 1 : 0;
        latest.executed[i] = i < 4 ? 1 : 0;
    }
    fs::create_directories(dir / "overlay_captures.json.d");
    testsupport::write_text(dir / "overlay_captures.json.d" / "0000000000000001.json", shardctest::capture_json({earlier}));
    testsupport::write_text(captures, shardctest::capture_json({latest}));
    const ShardcRun r = shardc(common_args(captures, root, "gcc"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.lines.back(), "PSX_SHARD_RESULT ok=2 failed=0 skipped=0") << r.output;
    fs::path ranges = r.lines[r.lines.size() - 2].substr(std::string("PSX_SHARD_PUBLISHED ").size());
    ranges.replace_extension(".ranges");
    const std::string manifest = testsupport::read_text(ranges);
    EXPECT_NE(manifest.find("F 80100000 "), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("F 80100050 "), std::string::npos) << manifest;

    // Built again from the same captures: the shard there is the one it would build.
    const ShardcRun again = shardc(common_args(captures, root, "gcc"));
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(again.output.find("PSX_SHARD_PUBLISHED"), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("shardc: region 0x00100000 is published already (2 function(s))"), std::string::npos)
        << again.output;
    EXPECT_EQ(protocol_violations(again), "") << again.output;
}

// A shard is named by the code it compiled, not by the data beside it: captures of the same code
// with a variable that changed between them make one shard, and a capture that finds more of that
// code rebuilds it under its name; other code at the same place gets a shard of its own.
TEST(ShardcOptions, CapturesOfTheSameCodeWithOtherDataMakeOneShard) {
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json", root = dir / "cache",
                   store = dir / "overlay_captures.json.d";
    fs::create_directories(store);
    // A, G (0x80100050) returning 5 and a variable at 0x8010005C; G runs in the third capture only.
    std::vector<uint32_t> words = window_words();
    words.insert(words.end(), {0x00000000, 0x03E00008, 0x24020005, 0x00000000, 0x00000000});
    const auto capture = [&](uint32_t variable, bool g_runs) {
        words.back() = variable;
        shardc::CaptureWindow w = shardctest::window_of(
            kBase, words, g_runs ? std::vector<uint32_t>{kBase, kBase + 0x50} : std::vector<uint32_t>{kBase});
        for (size_t i = 0; i < words.size(); ++i) w.executed[i] = i < 4 || (g_runs && (i == 20 || i == 21)) ? 1 : 0;
        return w;
    };
    // Each capture goes to the store and becomes the capture file, as the runtime commits it.
    int n = 0;
    const auto compile = [&](const shardc::CaptureWindow& w) {
        const std::string text = shardctest::capture_json({w});
        testsupport::write_text(store / (std::to_string(++n) + ".json"), text);
        testsupport::write_text(captures, text);
        return shardc(common_args(captures, root, "gcc"));
    };
    const auto shards = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root, ec))
            if (e.path().extension() == ".so") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const ShardcRun first = compile(capture(1, false));
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const std::vector<std::string> one = shards();
    ASSERT_EQ(one.size(), 1u) << first.output;

    const ShardcRun second = compile(capture(2, false));
    ASSERT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(second.output.find("PSX_SHARD_PUBLISHED"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("shardc: region 0x00100000 is published already (1 function(s))"), std::string::npos)
        << second.output;
    EXPECT_EQ(shards(), one);

    const ShardcRun third = compile(capture(3, true));
    ASSERT_EQ(third.exit_code, 0) << third.output;
    EXPECT_EQ(third.lines.back(), "PSX_SHARD_RESULT ok=2 failed=0 skipped=0") << third.output;
    EXPECT_EQ(shards(), one) << third.output;
    fs::path ranges = third.lines[third.lines.size() - 2].substr(std::string("PSX_SHARD_PUBLISHED ").size());
    EXPECT_EQ(ranges.filename().string(), one[0]) << third.output;
    ranges.replace_extension(".ranges");
    const std::string manifest = testsupport::read_text(ranges);
    EXPECT_NE(manifest.find("F 80100000 "), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("F 80100050 "), std::string::npos) << manifest;
    EXPECT_EQ(protocol_violations(third), "") << third.output;

    // Other code at the same place: A adds 8, not 7.
    fs::remove_all(store);
    fs::create_directories(store);
    words[1] = 0x24420008;
    const ShardcRun other = compile(capture(4, false));
    ASSERT_EQ(other.exit_code, 0) << other.output;
    EXPECT_NE(other.output.find("PSX_SHARD_PUBLISHED"), std::string::npos) << other.output;
    EXPECT_EQ(shards().size(), 2u) << other.output;
}

// Two overlays at the same place that share a function an earlier shard holds alone: each rebuilds
// no shard of the other's, so each keeps a shard of its own (the first takes the earlier one's name).
TEST(ShardcOptions, OverlaysSharingAnEarlierShardsCodeKeepAShardEach) {
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json", root = dir / "cache";
    // A as before at 0x80100000, then the overlay's own function at 0x80100010 returning 1 or 2.
    const auto overlay = [](uint32_t answer, bool own_runs) {
        std::vector<uint32_t> words = window_words();
        words.resize(8);
        words[4] = 0x03E00008;
        words[5] = 0x24020000 | answer;  // jr ra; addiu v0,zero,answer
        shardc::CaptureWindow w = shardctest::window_of(
            kBase, words, own_runs ? std::vector<uint32_t>{kBase, kBase + 0x10} : std::vector<uint32_t>{kBase});
        for (size_t i = 0; i < words.size(); ++i) w.executed[i] = i < 4 || (own_runs && (i == 4 || i == 5)) ? 1 : 0;
        return w;
    };
    testsupport::write_text(captures, shardctest::capture_json({overlay(1, false)}));
    const ShardcRun earlier = shardc(common_args(captures, root, "gcc"));
    ASSERT_EQ(earlier.exit_code, 0) << earlier.output;
    // The first overlay as a kept snapshot, the second as the latest capture.
    fs::create_directories(dir / "overlay_captures.json.d");
    testsupport::write_text(dir / "overlay_captures.json.d" / "1.json", shardctest::capture_json({overlay(1, true)}));
    testsupport::write_text(captures, shardctest::capture_json({overlay(2, true)}));
    const ShardcRun r = shardc(common_args(captures, root, "gcc"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::set<std::string> manifests;
    for (const std::string& l : r.lines) {
        if (l.rfind("PSX_SHARD_PUBLISHED ", 0) != 0) continue;
        fs::path ranges = l.substr(std::string("PSX_SHARD_PUBLISHED ").size());
        ranges.replace_extension(".ranges");
        manifests.insert(testsupport::read_text(ranges));
    }
    ASSERT_EQ(manifests.size(), 2u) << r.output;
    for (const std::string& m : manifests) {
        EXPECT_NE(m.find("F 80100000 "), std::string::npos) << m;
        EXPECT_NE(m.find("F 80100010 "), std::string::npos) << m;
    }
}

// The regions in the order their shards were published.
std::vector<std::string> published_regions(const ShardcRun& r) {
    std::vector<std::string> out;
    for (const std::string& l : r.lines)
        if (l.rfind("PSX_SHARD_PUBLISHED ", 0) == 0) out.push_back(fs::path(l).filename().string().substr(0, 8));
    return out;
}

// The runtime loads each shard as it is published: a region with no shard yet comes before a rebuild
// of one that runs already, and a small source before a larger one, whatever the capture order.
TEST(ShardcOptions, NewAndSmallRegionsArePublishedFirst) {
    // Big: one function of 200 steps. Small: A alone.
    std::vector<uint32_t> long_words(200, 0x24420001u);  // addiu v0,v0,1
    long_words.insert(long_words.end(), {0x03E00008u, 0x00000000u});
    const shardc::CaptureWindow big = shardctest::window_of(0x80180000u, long_words, {0x80180000u});
    const std::vector<uint32_t> words = window_words(), a(words.begin(), words.begin() + 4);
    const shardc::CaptureWindow small = shardctest::window_of(kBase, a, {kBase});
    // The small region with a second entry: the same words, another source.
    const shardc::CaptureWindow small_more = shardctest::window_of(kBase, a, {kBase, kBase + 4});
    // The capture file lists the windows in the order opposite to the one expected.
    struct Case {
        const char* name;
        std::vector<shardc::CaptureWindow> before;  // published by an earlier run
        std::vector<shardc::CaptureWindow> windows;
        std::vector<std::string> order;
    } cases[] = {
        {"both new", {}, {big, small}, {"00100000", "00180000"}},
        {"small rebuilt", {small}, {small_more, big}, {"00180000", "00100000"}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const fs::path captures = dir / "overlay_captures.json", root = dir / "cache";
        if (!c.before.empty()) {
            testsupport::write_text(captures, shardctest::capture_json(c.before));
            ASSERT_EQ(shardc(common_args(captures, root, "gcc")).exit_code, 0) << c.name;
        }
        testsupport::write_text(captures, shardctest::capture_json(c.windows));
        const ShardcRun r = shardc(common_args(captures, root, "gcc"));
        ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.output;
        EXPECT_EQ(published_regions(r), c.order) << c.name << "\n" << r.output;
        EXPECT_EQ(protocol_violations(r), "") << c.name << "\n" << r.output;
    }
}

TEST(ShardcOptions, ACompilerFailureIsReportedAndFails) {
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json", root = dir / "cache";
    testsupport::write_text(captures, shardctest::capture_json({capture_window()}));
    std::vector<std::string> args = common_args(captures, root, "gcc", "1");
    args.insert(args.end(), {"--compiler", "false"});
    const ShardcRun r = shardc(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(protocol_violations(r), "") << r.output;
    EXPECT_NE(r.output.find("COMPILE ERROR: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SHARD FAIL [compile] region 0x00100000"), std::string::npos) << r.output;
    EXPECT_EQ(r.lines.back(), "PSX_SHARD_RESULT ok=0 failed=1 skipped=4");
}

// gcc gets -O2 unless --opt-level names another level.
TEST(ShardcOptions, TheOptimizationLevelReachesGcc) {
    const struct {
        std::vector<std::string> args;
        const char* level;
    } cases[] = {{{}, "-O2"}, {{"--opt-level", "1"}, "-O1"}, {{"--opt-level", "0"}, "-O0"}};
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const fs::path captures = dir / "overlay_captures.json", root = dir / "cache", cc = dir / "cc.sh";
        testsupport::write_text(captures, shardctest::capture_json({capture_window()}));
        testsupport::write_text(cc, "#!/bin/sh\nprintf '%s\\n' \"$@\" | grep '^-O' >> " +
                                        testsupport::shell_quote((dir / "levels").string()) + "\nexec gcc \"$@\"\n");
        fs::permissions(cc, fs::perms::owner_all);
        std::vector<std::string> args = common_args(captures, root, "gcc", "1");
        args.insert(args.end(), {"--compiler", cc.string()});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ShardcRun r = shardc(args);
        EXPECT_EQ(r.exit_code, 0) << c.level << "\n" << r.output;
        EXPECT_EQ(testsupport::read_text(dir / "levels"), std::string(c.level) + "\n") << r.output;
    }
}

// A quit ends a compile: SIGTERM to the run's process group, the way the runtime ends its
// autocompile run, or to shardc alone. The compiler here is a driver that leaves a partial output
// and waits on a child of its own, as gcc waits on cc1. Both end at once, before the compile would
// have finished (ps finds neither), shardc
// removes its work files and reports the compile cancelled, not failed, and the tier folder keeps
// nothing of the compile.
TEST(ShardcOptions, AQuitDuringACompileEndsTheCompilerAndLeavesNoWorkFiles) {
    for (const bool whole_group : {true, false}) {
        SCOPED_TRACE(whole_group ? "the run's group" : "shardc alone");
        testsupport::TempDir dir;
        const fs::path captures = dir / "overlay_captures.json", root = dir / "cache", cc = dir / "slowcc",
                       pids = dir / "pids", finished = dir / "finished";
        testsupport::write_text(captures, shardctest::capture_json({capture_window()}));
        testsupport::write_text(cc, "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                                    ": > \"$out\"\nsleep 30 &\necho $$ $! > " +
                                        testsupport::shell_quote(pids.string()) + "\nwait\n: > " +
                                        testsupport::shell_quote(finished.string()) + "\n");
        fs::permissions(cc, fs::perms::owner_all);
        std::vector<std::string> argv = {testsupport::build_path("tools/shardc").string()};
        for (const std::string& a : common_args(captures, root, "gcc", "1")) argv.push_back(a);
        argv.insert(argv.end(), {"--compiler", cc.string()});
        platform::ChildSpec spec;
        spec.argv = argv;
        spec.env = platform::environment_with({}, {});
        const platform::StartedChild child = platform::start_child(spec);
        ASSERT_GT(child.pid, 0) << child.error;

        auto work_files = [&] {
            std::vector<std::string> names;
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(root, ec))
                if (e.path().filename().string().rfind(".shardc-", 0) == 0)
                    names.push_back(e.path().filename().string());
            return names;
        };
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string compiler_pids;
        while (std::chrono::steady_clock::now() < give_up) {
            std::error_code ec;
            if (fs::exists(pids, ec)) compiler_pids = testsupport::read_text(pids);
            if (compiler_pids.find(' ') != std::string::npos && compiler_pids.back() == '\n') break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(compiler_pids.find(' '), std::string::npos) << "the compiler never started";
        if (whole_group)
            platform::term_child_group(child.pid);
        else
            kill(child.pid, SIGTERM);
        std::string output;
        char buf[4096];
        for (ssize_t n; (n = read(child.output_fd, buf, sizeof buf)) > 0;) output.append(buf, size_t(n));
        close(child.output_fd);
        EXPECT_EQ(platform::wait_child(child.pid), 128 + 15) << output;
        EXPECT_NE(output.find("region 0x00100000 cancelled: compile stopped by signal 15"), std::string::npos)
            << output;
        EXPECT_NE(output.find("shardc: stopped by signal 15"), std::string::npos) << output;
        EXPECT_EQ(output.find("SHARD FAIL"), std::string::npos) << output;
        EXPECT_EQ(output.find("COMPILE ERROR"), std::string::npos) << output;
        EXPECT_EQ(work_files(), std::vector<std::string>{}) << output;
        // Neither the driver nor its child is left running (a zombie not yet reaped by init counts
        // as gone).
        std::istringstream in(compiler_pids);
        std::string driver, worker;
        in >> driver >> worker;
        const platform::ProcessResult ps =
            platform::run_process({"ps", "-o", "pid=,stat=", "-p", driver + "," + worker}, {});
        std::string alive;
        std::istringstream rows(ps.output);
        for (std::string pid, stat; rows >> pid >> stat;)
            if (stat.rfind('Z', 0) != 0) alive += pid + " ";
        EXPECT_EQ(alive, "") << "still running: " << ps.output;
        EXPECT_FALSE(fs::exists(finished)) << "shardc waited for the compiler to finish";
        platform::kill_child_group(child.pid);
    }
}

// Two functions of one region in units of their own: A as above, G (0x80100010) adds 3 to a0.
std::vector<uint32_t> two_unit_words() {
    return {0x00851021, 0x24420007, 0x03E00008, 0x00000000,   // A
            0x24820003, 0x03E00008, 0x00000000};  // G: addiu v0,a0,3; jr ra; nop
}

shardc::CaptureWindow two_unit_window() { return shardctest::window_of(kBase, two_unit_words(), {kBase, kBase + 0x10}); }

class ShardcUnits : public shardtest::Machine {};

// A region in units: a unit whose compile fails, runs out of time (a driver waiting on a child of
// its own, past the six seconds of wall time a 500 ms processor-time limit allows) or is under way when a quit stops
// shardc, leaves the shard of the other unit published (its manifest names only that unit's
// function), and neither the driver nor its child running; the next run compiles the missing unit
// alone and publishes both, which the loader runs natively.
TEST_F(ShardcUnits, AFailedOrStoppedUnitLeavesTheOthersPublishedAndTheNextRunBuildsTheRest) {
    if (shardtest::in_child()) {
        overlay_loader_init(std::getenv("SHARDC_TEST_ROOT"), shardtest::kGame, shardtest::kConfigHash);
        uint32_t a = kBase;
        for (uint32_t w : two_unit_words()) psx_host_write_word(a, w), a += 4;
        ASSERT_EQ(call(30, 12, kBase), 1) << overlay_loader_last_msg();
        EXPECT_EQ(cpu.gpr[2], 49u);
        ASSERT_EQ(call(30, 12, kBase + 0x10), 1) << overlay_loader_last_msg();
        EXPECT_EQ(cpu.gpr[2], 33u);
        EXPECT_EQ(overlay_loader_registered_count(), 2);
        return;
    }
    const struct {
        const char* name;
        const char* unit_g;  // what the compiler does with G's unit
        bool stop;
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } cases[] = {
        {"failed", "echo 'unit.c:1:1: error: refused' >&2; exit 1", false, {}, 1,
         "SHARD FAIL [compile] region 0x00100000 unit 1: 1 function(s) not built"},
        {"timed out", "sleep 30 & echo $$ $! > \"$PIDS\"; wait; exit 1", false, {"--unit-cpu-ms", "500"}, 1,
         "ran out of time\nSHARD FAIL [compile] region 0x00100000 unit 1: 1 function(s) not built"},
        {"stopped", "sleep 30 & echo $$ $! > \"$PIDS\"; wait; exit 1", true, {}, 128 + 15,
         "region 0x00100000 cancelled: compile stopped by signal 15 (1 of 2 function(s) built)"},
    };
    fs::path last_root;
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path here = dir / c.name, captures = here / "overlay_captures.json", root = here / "cache",
                       cc = here / "cc", pids = here / "pids", log = here / "compiles";
        fs::create_directories(here);
        testsupport::write_text(captures, shardctest::capture_json({two_unit_window()}));
        testsupport::write_text(cc, "#!/bin/sh\nfor a; do src=$a; done\necho \"$@\" >> " +
                                        testsupport::shell_quote(log.string()) +
                                        "\nif grep -q func_80100010 \"$src\" 2>/dev/null && [ -n \"$PIDS\" ]; then " +
                                        c.unit_g + "; fi\nexec gcc \"$@\"\n");
        fs::permissions(cc, fs::perms::owner_all);
        std::vector<std::string> argv = {testsupport::build_path("tools/shardc").string()};
        for (const std::string& a : common_args(captures, root, "gcc")) argv.push_back(a);
        argv.insert(argv.end(), {"--compiler", cc.string(), "--unit-kb", "1", "--opt-level", "1"});
        platform::ChildSpec spec;
        spec.argv = argv;
        spec.argv.insert(spec.argv.end(), c.args.begin(), c.args.end());
        spec.env = platform::environment_with({"PIDS=" + pids.string()}, {});
        const platform::StartedChild child = platform::start_child(spec);
        ASSERT_GT(child.pid, 0) << child.error;
        if (c.stop) {
            // A's object is built and G's compile is under way.
            const auto built = [&] {
                std::error_code ec;
                for (const auto& e : fs::recursive_directory_iterator(root, ec))
                    if (e.path().extension() == ".o" && e.path().filename().string()[0] != '.') return true;
                return false;
            };
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < give_up && !(built() && fs::exists(pids)))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(built() && fs::exists(pids)) << "the compiles never got under way";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            platform::term_child_group(child.pid);
        }
        std::string output;
        char buf[4096];
        for (ssize_t n; (n = read(child.output_fd, buf, sizeof buf)) > 0;) output.append(buf, size_t(n));
        close(child.output_fd);
        EXPECT_EQ(platform::wait_child(child.pid), c.exit_code) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        const size_t at = output.find("PSX_SHARD_PUBLISHED ");
        ASSERT_NE(at, std::string::npos) << output;
        fs::path ranges = output.substr(at + 20, output.find('\n', at) - at - 20);
        ranges.replace_extension(".ranges");
        std::string manifest = testsupport::read_text(ranges);
        EXPECT_NE(manifest.find("F 80100000 "), std::string::npos) << manifest;
        EXPECT_EQ(manifest.find("F 80100010 "), std::string::npos) << manifest;
        if (fs::exists(pids)) {
            std::istringstream in(testsupport::read_text(pids));
            std::string driver, child;
            in >> driver >> child;
            const platform::ProcessResult ps =
                platform::run_process({"ps", "-o", "stat=", "-p", driver + "," + child}, {});
            std::istringstream rows(ps.output);
            for (std::string stat; rows >> stat;)
                EXPECT_EQ(stat[0], 'Z') << "the compiler still runs: " << ps.output;
        }

        fs::remove(log);
        argv.push_back("--jobs");
        argv.push_back("2");
        platform::ProcessOptions quiet;
        quiet.env = {"PIDS="};
        quiet.timeout_ms = 120000;
        const platform::ProcessResult again = platform::run_process(argv, quiet);
        EXPECT_EQ(again.exit_code, 0) << again.output;
        EXPECT_NE(again.output.find("PSX_SHARD_RESULT ok=2 failed=0"), std::string::npos) << again.output;
        // G's unit, the head with the new pair id, and the link.
        std::istringstream compiles(testsupport::read_text(log));
        unsigned units = 0;
        for (std::string l; std::getline(compiles, l);) units += l.find(" -c ") != std::string::npos && l.find("head.c") == std::string::npos;
        EXPECT_EQ(units, 1u) << testsupport::read_text(log);
        manifest = testsupport::read_text(ranges);
        EXPECT_NE(manifest.find("F 80100010 "), std::string::npos) << manifest;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root, ec))
            EXPECT_NE(e.path().filename().string().rfind(".shardc-", 0), 0u) << "work file left: " << e.path();
        last_root = root;
    }
    shardtest::rerun_in_child({"SHARDC_TEST_ROOT=" + last_root.string()});
}

// Four units queued behind one compiler, each taking a second (a sleep, which uses no processor
// time) where the 250 ms processor-time limit allows three of wall time: each unit's limit counts
// from its own compiler's start, so none runs out of time.
TEST(ShardcOptions, EachUnitsTimeLimitCountsFromItsOwnCompilersStart) {
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json", root = dir / "cache", cc = dir / "cc";
    std::vector<uint32_t> words;
    std::vector<uint32_t> entries;
    for (uint32_t f = 0; f < 4; ++f) {
        entries.push_back(kBase + 12 * f);
        words.insert(words.end(), {0x24820003 + f, 0x03E00008, 0x00000000});  // addiu v0,a0,3+f; jr ra; nop
    }
    testsupport::write_text(captures, shardctest::capture_json({shardctest::window_of(kBase, words, entries)}));
    // Objects and the library are empty files: only the time each compile takes matters here.
    testsupport::write_text(cc, "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; src=$1; shift; done\n"
                                "case \"$src\" in *head.c|*.o) ;; *.c) sleep 1 ;; esac\n: > \"$out\"\n");
    fs::permissions(cc, fs::perms::owner_all);
    std::vector<std::string> args = common_args(captures, root, "gcc");
    args.insert(args.end(), {"--compiler", cc.string(), "--unit-kb", "1", "--jobs", "1", "--unit-cpu-ms", "250"});
    const ShardcRun r = shardc(args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("ran out of"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("PSX_SHARD_RESULT ok=4 failed=0"), std::string::npos) << r.output;
}

}  // namespace
