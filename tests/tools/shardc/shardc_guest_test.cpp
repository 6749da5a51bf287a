// The translator end to end on a guest program: its overlay kernels run interpreted while the
// runtime's overlay capture writes its capture file, shardc turns that into shards for each
// tier, and the program run again from the cache gives the same mailbox and work-area bytes as
// with native execution off, with native dispatches. Shards built in timing mode pass the shadow
// comparison with no divergence, cycles and load credits included.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codegen/overlay_capture.h"
#include "codegen/overlay_loader.h"
#include "platform/process.h"
#include "psx/checksum.h"
#include "psx/debug_hooks.h"
#include "psx/guest_runner.h"
#include "psx/memory.h"
#include "shardc_fixture.h"
#include "tests/codegen/shard_fixture.h"
#include "time_scale.h"

namespace {

namespace fs = std::filesystem;

// The body of the child processes that the other tests start; the environment chooses its role.
// SHARDC_CAPTURE_OUT makes it write a capture file, SHARDC_TEST_ROOT makes it load shards from
// that cache folder. Its results go back as printed lines, each opened by a key word that the
// parent searches for, so a changed key or line break here must be changed there too.
TEST(ShardcGuest, ChildRunsTheKernels) {
    if (!shardtest::in_child()) GTEST_SKIP() << "runs only as a child";
    // Static because the prepare callback below captures nothing, yet reads it; the text also
    // stays in place for as long as the process runs.
    static std::string s_root = std::getenv("SHARDC_TEST_ROOT") ? std::getenv("SHARDC_TEST_ROOT") : "";
    // The program's own capture: the runtime writes it as it would for a title.
    const char* capture_out = std::getenv("SHARDC_CAPTURE_OUT");
    if (capture_out) {
        // The hook answers yes from the start, and the path and the switch are set before the
        // program runs, so the capture is ready for its first kernel.
        g_debug_hooks.fntrace_is_game_started = [] { return 1; };
        ASSERT_EQ(overlay_capture_set_path(capture_out), 1);
        overlay_capture_set_enabled(1);
    }
    PsxRunOptions options;
    if (!s_root.empty())
        options.prepare = [] { overlay_loader_init(s_root.c_str(), shardtest::kGame, shardtest::kConfigHash); };
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("overlay_kernels").string(), &r, error, options)) << error;
    ASSERT_FALSE(r.failed);
    // The last two results are used below as the address and size of the work area, so the count
    // is checked before they are read.
    ASSERT_EQ(r.mailbox_count, 9u);
    std::printf("MAILBOX status=%u", r.mailbox_status);
    for (uint32_t i = 0; i < r.mailbox_count; ++i) std::printf(" %08X", r.results[i]);
    const uint32_t area = r.results[7] & 0x7FFFFFu, size = r.results[8];
    // Checked before the checksum reads host memory: an area at 0x7FFFF0 of 0x20 bytes would end
    // at 0x800010 and stops the test here.
    ASSERT_LE(area + size, 0x800000u);
    // The checksum reduces the whole work area to one line that two processes' outputs can be
    // compared by.
    std::printf("\nDATA %08X\n", crc32_compute(memory_get_ram_ptr() + area, size));
    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    std::printf("NATIVE %llu\nMSG %s\n", static_cast<unsigned long long>(native), overlay_loader_last_msg());
    // Both dumps share this buffer, so the first is printed before the second overwrites it.
    static char json[1 << 16];
    overlay_loader_dump_shadow(json, sizeof json);
    std::printf("SHADOW %s\n", json);
    overlay_loader_dump_candidates(json, sizeof json);
    std::printf("CANDIDATES %s\n", json);
    if (capture_out) {
        // The parent gives the file to shardc once this process has ended, so pending writes are
        // waited for here.
        overlay_capture_write_json();
        overlay_capture_wait_pending();
    }
}

std::string line(const std::string& output, const std::string& key) {
    // The newline in front lets a key match only at the start of a line, so the very first line of
    // the output is never found. In "x\nNATIVE 5\nMSG" the match is at 1 and the 8 characters from
    // 2 on are returned: key included, newline left out. A last line without a newline is returned
    // to its end.
    const size_t at = output.find("\n" + key);
    if (at == std::string::npos) return "";
    return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

std::string shardc_output(const std::vector<std::string>& args, int* exit_code) {
    std::vector<std::string> argv = {testsupport::build_path("tools/shardc").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // A guard against a hung translator only: a loaded machine stretches its compilers many times.
    platform::ProcessOptions opt;
    opt.timeout_ms = testsupport::scaled_ms(900000);
    // An exit code of -1 stands for a translator that did not start or ran out of time. After a
    // timeout the output so far is kept and the message is added to it.
    const platform::ProcessResult p = platform::run_process(argv, opt);
    *exit_code = p.started && !p.timed_out ? p.exit_code : -1;
    if (p.timed_out) return p.output + "\nshardc still ran after " + testsupport::scaled_seconds(900) + " s";
    return p.started ? p.output : p.error;
}

// The suite and test name of the child above, passed as text: renaming that test means changing
// this as well.
constexpr const char* kChild = "ShardcGuest.ChildRunsTheKernels";

// The kernels run interpreted, their evidence written to the capture file.
shardtest::ChildRun capture_kernels(const fs::path& captures) {
    // No cache root is passed, so the child never initialises the overlay loader and the run is a
    // purely interpreted reference.
    return shardtest::run_child(
        kChild, {"PSX_FORCE_INTERP=1", "PSX_OVERLAY_NATIVE_OFF=1", "SHARDC_CAPTURE_OUT=" + captures.string()});
}

// shardc building the capture file into the cache folder root for the tier, with more options.
std::string shardc_build(const fs::path& captures, const fs::path& root, const char* tier,
                         const std::vector<std::string>& more, int* exit_code) {
    char hash[16];
    // The child passes the same constant to overlay_loader_init, so shards are built and loaded
    // under one hash.
    std::snprintf(hash, sizeof hash, "%08X", shardtest::kConfigHash);
    std::vector<std::string> args = {"--captures", captures.string(), "--cache-dir", root.string(), "--game",
                                     shardtest::kGame, "--tier", tier, "--config-hash", hash};
    args.insert(args.end(), more.begin(), more.end());
    return shardc_output(args, exit_code);
}

// One interpreted run supplies both the capture file and the expected lines for the two tiers.
// Each tier builds into a folder of its own, so the second cannot be served by shards of the
// first.
TEST(ShardcGuest, KernelsFromTheCacheMatchTheInterpreterOnBothTiers) {
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json";
    const std::string test = kChild;
    const shardtest::ChildRun capture = capture_kernels(captures);
    ASSERT_EQ(capture.exit_code, 0) << capture.output;
    const std::string mailbox = line(capture.output, "MAILBOX"), data = line(capture.output, "DATA");
    // A missing line comes back empty, and two empty lines would compare equal further down.
    ASSERT_NE(mailbox, "");
    for (const char* tier : {"gcc", "tcc"}) {
        SCOPED_TRACE(tier);
        const fs::path root = dir / tier;
        int status = -1;
        const std::string built = shardc_build(captures, root, tier, {}, &status);
        ASSERT_EQ(status, 0) << built;
        EXPECT_NE(built.find("PSX_SHARD_PUBLISHED "), std::string::npos) << built;
        const std::string env = "SHARDC_TEST_ROOT=" + root.string();
        const shardtest::ChildRun native = shardtest::run_child(test, {"PSX_FORCE_INTERP=1", env});
        // This run differs from the one before in a single variable, with the same cache present,
        // so a mismatch in just one of them tells native code from the rest of the setup.
        const shardtest::ChildRun off = shardtest::run_child(test, {"PSX_FORCE_INTERP=1", "PSX_OVERLAY_NATIVE_OFF=1", env});
        ASSERT_EQ(native.exit_code, 0) << native.output;
        ASSERT_EQ(off.exit_code, 0) << off.output;
        EXPECT_EQ(line(native.output, "MAILBOX"), mailbox);
        EXPECT_EQ(line(off.output, "MAILBOX"), mailbox);
        EXPECT_EQ(line(native.output, "DATA"), data);
        EXPECT_EQ(line(off.output, "DATA"), data);
        EXPECT_EQ(line(off.output, "NATIVE"), "NATIVE 0");
        const std::string dispatched = line(native.output, "NATIVE");
        // "NATIVE " is seven characters, so a longer line carries a number. Without a dispatch the
        // matching results would say nothing about the shards, as the interpreter alone would
        // produce them.
        EXPECT_TRUE(dispatched.size() > 7 && dispatched != "NATIVE 0") << built << "\n" << native.output;
    }
}

TEST(ShardcGuest, TimingShardsPassTheShadowComparison) {
    testsupport::TempDir dir;
    const fs::path captures = dir / "overlay_captures.json";
    const shardtest::ChildRun capture = capture_kernels(captures);
    ASSERT_EQ(capture.exit_code, 0) << capture.output;
    for (const char* tier : {"gcc", "tcc"}) {
        SCOPED_TRACE(tier);
        const fs::path root = dir / tier;
        int status = -1;
        // Timing mode is needed because this comparison covers cycles and load credits as well as
        // results.
        const std::string built = shardc_build(captures, root, tier, {"--timing", "on"}, &status);
        ASSERT_EQ(status, 0) << built;
        // The instruction cache is a timing the shards leave out.
        const shardtest::ChildRun run = shardtest::run_child(
            kChild, {"PSX_FORCE_INTERP=1", "PSX_ICACHE=0", "PSX_OVERLAY_DIFF=1", "SHARDC_TEST_ROOT=" + root.string()});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(line(run.output, "MAILBOX"), line(capture.output, "MAILBOX"));
        const std::string shadow_line = line(run.output, "SHADOW "), candidates_line = line(run.output, "CANDIDATES ");
        ASSERT_FALSE(shadow_line.empty()) << run.output;
        // The offsets 7 and 11 are the lengths of the two keys with their space. Parsing without
        // exceptions turns malformed text into a discarded value, which the type checks below
        // report along with the line.
        const nlohmann::json shadow = nlohmann::json::parse(shadow_line.substr(7), nullptr, false);
        const nlohmann::json candidates = nlohmann::json::parse(candidates_line.substr(11), nullptr, false);
        ASSERT_TRUE(shadow.is_object()) << shadow_line;
        ASSERT_TRUE(candidates.is_array()) << candidates_line;
        EXPECT_EQ(shadow["divergences"], 0) << shadow_line;
        // Skipped comparisons would pass without comparing anything.
        EXPECT_GT(shadow["shadow_calls"].get<uint64_t>(), shadow["skipped_device"].get<uint64_t>()) << shadow_line;
        int passed = 0;
        // Counts candidates that passed at least one comparison, not the passes themselves: 4, 0,
        // 1 and 2 passes make three. One kernel compared many times therefore cannot meet the
        // bound alone.
        for (const nlohmann::json& c : candidates) passed += c["diff_passes"].get<int>() > 0;
        EXPECT_GE(passed, 3) << candidates_line;
    }
}

}  // namespace
