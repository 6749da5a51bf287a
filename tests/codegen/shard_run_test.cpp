// A guest program that copies an overlay function into RAM and calls it gives the same results
// with native shards (built with gcc or with tcc) as with native execution off.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codegen/overlay_loader.h"
#include "psx/guest_runner.h"
#include "shard_fixture.h"

namespace {

// Runs the guest program with the loader on the cache named by KESTRIVEL_SHARD_CACHE and prints
// the mailbox and the native dispatches.
TEST(ShardRun, ChildRunsTheGuest) {
    const char* root = std::getenv("KESTRIVEL_SHARD_CACHE");
    // Both conditions are needed: run directly by the suite, without a cache to load from, this
    // test is skipped instead of failing.
    if (!shardtest::in_child() || !root) GTEST_SKIP() << "runs only as a child";
    // Static storage lets the captureless lambda below name the string, and keeps the pointer from
    // c_str() valid until the process ends.
    static std::string s_root = root;
    PsxRunOptions options;
    options.prepare = [] { overlay_loader_init(s_root.c_str(), shardtest::kGame, shardtest::kConfigHash); };
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("overlay_call").string(), &r, error, options)) << error;
    ASSERT_FALSE(r.failed);
    std::printf("MAILBOX status=%u count=%u", r.mailbox_status, r.mailbox_count);
    for (uint32_t i = 0; i < r.mailbox_count; ++i) std::printf(" %u", r.results[i]);
    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    // Each key starts its own output line, because the parent test cuts the values out with
    // line().
    std::printf("\nNATIVE %llu\nMSG %s\n", static_cast<unsigned long long>(native), overlay_loader_last_msg());
}

// Returns the text from the first occurrence of key up to the newline, or to the end of the output
// when no newline follows. A missing key gives an empty string, which fails an equality check
// instead of throwing.
std::string line(const std::string& output, const std::string& key) {
    const size_t at = output.find(key);
    if (at == std::string::npos) return "";
    return output.substr(at, output.find('\n', at) - at);
}

TEST(ShardRun, GuestResultsMatchTheInterpreterWithGccAndTccShards) {
    std::string expected = "MAILBOX status=1 count=16";
    // The overlay function returns a0 + 2 * a1 + 7, here with a0 = i * 5 and a1 = i + 100: 207 for
    // i = 0, 214 for i = 1, 312 for i = 15.
    for (uint32_t i = 0; i < 16; ++i) expected += " " + std::to_string(i * 5 + 2 * (i + 100) + 7);
    for (const char* tier : {"gcc", "tcc"}) {
        // A fresh cache for each tier, so the shard built by gcc cannot serve the tcc pass.
        shardtest::Cache cache;
        const auto so = cache.add_overlay(tier);
        ASSERT_TRUE(std::filesystem::exists(so)) << tier;
        const std::string env = "KESTRIVEL_SHARD_CACHE=" + cache.root().string();
        const shardtest::ChildRun native = shardtest::run_child("ShardRun.ChildRunsTheGuest", {env, "PSX_FORCE_INTERP=1"});
        const shardtest::ChildRun off =
            shardtest::run_child("ShardRun.ChildRunsTheGuest", {env, "PSX_FORCE_INTERP=1", "PSX_OVERLAY_NATIVE_OFF=1"});
        // A skipped child also exits with 0, so it is the MAILBOX comparison below that proves the
        // guest ran.
        ASSERT_EQ(native.exit_code, 0) << tier << "\n" << native.output;
        ASSERT_EQ(off.exit_code, 0) << tier << "\n" << off.output;
        EXPECT_EQ(line(native.output, "MAILBOX"), expected) << tier;
        EXPECT_EQ(line(off.output, "MAILBOX"), expected) << tier;
        // One native dispatch for each of the 16 results: a silent fall back to the interpreter
        // would give the same mailbox but a lower count.
        EXPECT_EQ(line(native.output, "NATIVE"), "NATIVE 16") << tier << "\n" << native.output;
        EXPECT_EQ(line(off.output, "NATIVE"), "NATIVE 0") << tier;
        EXPECT_NE(line(native.output, "MSG").find("loaded " + so.string()), std::string::npos) << native.output;
    }
}

}  // namespace
