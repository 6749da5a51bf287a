// Loading on demand from the lazy manifest index: which file wins, files that failed, the limits
// on rewritten main text, the lazy-miss cache and the start-up ABI sweep.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"
#include "psx/code_guard.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"
#include "shard_fixture.h"

namespace {

using shardtest::Cache;

std::string overlay_name(const char* tag = nullptr) {
    char n[48];
    if (tag) {
        std::snprintf(n, sizeof n, "80100000_%08x_%s.so", shardtest::overlay_crc(), tag);
    } else {
        std::snprintf(n, sizeof n, "80100000_%08x.so", shardtest::overlay_crc());
    }
    return n;
}

class LazyLoad : public shardtest::Machine {};

// Runs the fixture overlay from the cache named by KESTRIVEL_SHARD_CACHE and reports which file
// was loaded.
TEST_F(LazyLoad, ChildCallsTheOverlay) {
    const char* root = std::getenv("KESTRIVEL_SHARD_CACHE");
    if (!shardtest::in_child() || !root) GTEST_SKIP() << "runs only as a child";
    overlay_loader_init(root, shardtest::kGame, shardtest::kConfigHash);
    place_overlay();
    ASSERT_EQ(call(2, 3), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.gpr[2], 2u + 6u + 7u);
    std::printf("LOADED[%s]\n", overlay_loader_last_msg());
}

TEST(LazyLoadBest, HigherTierThenNewerFileThenGreaterPath) {
    using std::filesystem::file_time_type;
    const auto old_time = file_time_type::clock::now() - std::chrono::hours(1);
    const struct {
        const char* name;
        bool tcc_too;          // a tcc file as well as the gcc file
        int newer;             // 0 the plain name is newer, 1 the tagged one, -1 equal times
        const char* expected;  // "tcc", or the gcc file: "plain" or "tagged"
    } cases[] = {
        {"gcc against tcc", true, 0, "plain"},
        {"the newer file", false, 0, "plain"},
        {"the newer tagged file", false, 1, "tagged"},
        {"equal times: the greater path", false, -1, "tagged"},
    };
    for (const auto& c : cases) {
        Cache cache;
        const std::string manifest = shardtest::overlay_manifest();
        const auto plain = cache.add(cache.folder("gcc"), overlay_name(), manifest);
        std::filesystem::path tagged;
        if (c.tcc_too) {
            cache.add(cache.folder("tcc"), overlay_name(), manifest, {}, "tcc");
        } else {
            tagged = cache.add(cache.folder("gcc"), overlay_name("00000001"), manifest);
            const auto now = file_time_type::clock::now();
            std::filesystem::last_write_time(plain, c.newer == 0 ? now : old_time);
            std::filesystem::last_write_time(tagged, c.newer == 1 ? now : old_time);
        }
        const shardtest::ChildRun r = shardtest::run_child(
            "LazyLoad.ChildCallsTheOverlay",
            {"KESTRIVEL_SHARD_CACHE=" + cache.root().string(), "PSX_OVERLAY_CACHE_INVENTORY=1"});
        ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.output;
        const std::string want = "LOADED[loaded " + (std::string(c.expected) == "plain" ? plain : tagged).string();
        EXPECT_NE(r.output.find(want), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find("overlay cache scan: 2 shared library file(s) indexed [arch=linux-x64]\n  ["),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("] " + plain.filename().string() + " (region=0x80100000, functions=1)\n"),
                  std::string::npos)
            << r.output;
    }
}

TEST_F(LazyLoad, ShardsOfAnotherConfigurationAreNamedWhenNoneOfThisOneExist) {
    SHARD_CHILD();
    Cache cache;
    const auto other = cache.folder("gcc").parent_path() / "cg19_68ad6057_gc00000000_f0";
    cache.add(other, overlay_name(), shardtest::overlay_manifest());
    init_loader(cache);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);
    const std::string msg = overlay_loader_stale_cache_msg();
    EXPECT_EQ(msg.rfind("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/" + cache.folder("gcc").filename().string() +
                            " but shards exist under gcc/cg19_68ad6057_gc00000000_f0. The autocompile is writing to a "
                            "DIFFERENT codegen/config hash",
                        0),
              0u)
        << msg;
}

int s_registrations = 0;
void count_spans(int kind, uint64_t, int) { s_registrations += kind == 5; }

TEST_F(LazyLoad, AFileThatFailedIsNeverTriedAgain) {
    SHARD_CHILD();
    Cache cache;
    const auto so = cache.add_overlay("gcc", {"NO_INIT"});
    g_debug_hooks.host_span_end = count_spans;
    init_loader(cache);
    place_overlay();
    EXPECT_EQ(call(1, 1), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "no overlay_init in " + so.string());
    EXPECT_EQ(s_registrations, 1);
    overlay_loader_rescan();
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(call(1, 1), 0);
    EXPECT_EQ(s_registrations, 1);
}

TEST_F(LazyLoad, RewrittenMainTextAllowsEightLoadsPerPage) {
    SHARD_CHILD("PSX_OVERLAY_MODTEXT_LOAD_LIMIT=300");
    // Nine functions in one page of the game's text that the game rewrote (its text image says
    // zeros were there); each has a shard of its own.
    static uint8_t reference[0x1000];
    dirty_ram_register_text_image(0x50000, reference, sizeof reference);
    Cache cache;
    std::vector<uint32_t> entries;
    for (uint32_t k = 0; k < 9; ++k) {
        const uint32_t entry = 0x80050000u + 0x40u * k;
        entries.push_back(entry);
        char name[40], func[32];
        std::snprintf(name, sizeof name, "%08x_%08x.so", entry, shardtest::overlay_crc());
        std::snprintf(func, sizeof func, "FUNC=func_%08X", entry);
        cache.add(cache.folder("gcc"), name, shardtest::overlay_manifest(entry), {func});
    }
    init_loader(cache);
    for (uint32_t entry : entries) {
        uint32_t a = entry;
        for (uint32_t w : shardtest::overlay_words()) {
            psx_host_write_word(a, w);
            a += 4;
        }
    }
    ASSERT_EQ(dirty_ram_is_dirty(0x80050000u), 0);
    for (size_t k = 0; k < entries.size(); ++k) EXPECT_EQ(call(1, 2, entries[k]), k < 8 ? 1 : 0) << k;
    uint64_t outside[13], kernel[13];
    overlay_loader_get_miss_reasons(outside, kernel);
    EXPECT_EQ(outside[kMissModifiedTextLoadBound], 1u);
    uint64_t loads = 0, load_us = 0;
    uint32_t bound = 0, limit = 0, threshold = 0;
    overlay_loader_get_modified_text(&loads, nullptr, nullptr, &threshold);
    overlay_loader_get_modified_text_loads(&load_us, &bound, &limit);
    EXPECT_EQ(loads, 8u);
    EXPECT_EQ(bound, 1u);
    EXPECT_EQ(limit, 8u);  // 300 is out of range
    EXPECT_EQ(threshold, 32u);
    // Clean text the game never rewrote is outside the window.
    EXPECT_EQ(call(1, 2, 0x80060000u), 0);
    overlay_loader_get_miss_reasons(outside, kernel);
    EXPECT_EQ(outside[kMissOutsideWindow], 1u);
}

TEST_F(LazyLoad, MissCacheForgetsAfterCodeWritesLoadsAndClearing) {
    SHARD_CHILD();
    Cache cache;
    cache.add_overlay("gcc");
    init_loader(cache);
    place_overlay();
    uint64_t outside[13], kernel[13];
    auto misses = [&](int reason) {
        overlay_loader_get_miss_reasons(outside, kernel);
        return outside[reason];
    };
    const uint32_t empty = 0x80100200u;  // nothing covers it
    EXPECT_EQ(call(0, 0, empty), 0);
    EXPECT_EQ(call(0, 0, empty), 0);
    EXPECT_EQ(misses(kMissNoUnit), 1u);
    EXPECT_EQ(misses(kMissCached), 1u);

    psx_write_word(0x80100004u, psx_read_word(0x80100004u));  // a store into a watched word
    EXPECT_EQ(call(0, 0, empty), 0);
    EXPECT_EQ(call(0, 0, empty), 0);
    EXPECT_EQ(misses(kMissNoUnit), 2u);
    EXPECT_EQ(misses(kMissCached), 2u);

    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(call(0, 0, empty), 0);
    EXPECT_EQ(misses(kMissNoUnit), 3u);

    ASSERT_EQ(call(1, 1), 1);  // loads the shard
    EXPECT_EQ(call(0, 0, empty), 0);
    EXPECT_EQ(call(0, 0, empty), 0);
    EXPECT_EQ(misses(kMissNoUnit), 4u);
    EXPECT_EQ(misses(kMissCached), 3u);
}

TEST_F(LazyLoad, AbiSweepMarksFoldersWhoseShardsAllAnswerTheTag) {
    SHARD_CHILD();
    Cache cache;
    cache.add_overlay("gcc");
    const auto stale = cache.add(cache.folder("tcc"), overlay_name(), shardtest::overlay_manifest(), {"ABI=36"}, "tcc");
    init_loader(cache);
    EXPECT_TRUE(std::filesystem::exists(cache.folder("gcc") / ".abi_00000036.ok"));
    EXPECT_FALSE(std::filesystem::exists(cache.folder("tcc") / ".abi_00000036.ok"));
    EXPECT_TRUE(std::filesystem::exists(stale));  // never deleted
    EXPECT_EQ(overlay_loader_abi_rejected(), 1);
    EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()),
              "ABI/flavor mismatch: runtime=0x36 dll=0x24; ABI tag 0x36 only; without pathname deletion: " +
                  stale.string());
    // A rescan sweeps the unmarked folder again but not the marked one: a stale shard that arrives
    // there later is refused only when it is loaded (it is newer, so it is tried first).
    cache.add(cache.folder("gcc"), overlay_name("00000002"), shardtest::overlay_manifest(), {"ABI=36"});
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_abi_rejected(), 2);
    place_overlay();
    EXPECT_EQ(call(1, 1), 1);
    EXPECT_EQ(overlay_loader_abi_rejected(), 3);
    EXPECT_NE(std::string(overlay_loader_stale_cache_msg()).find(stale.string()), std::string::npos);
}

TEST_F(LazyLoad, TheBootExecutablesShardIsQueuedForWarmingAndALoadTakesItOver) {
    SHARD_CHILD("PSX_FORCE_INTERP=1");
    Cache cache;
    char name[40];
    std::snprintf(name, sizeof name, "00010000_%08x.so", shardtest::overlay_crc());
    cache.add(cache.folder("gcc"), name, shardtest::overlay_manifest(0x80010000u), {"FUNC=func_80010000"});
    init_loader(cache);
    EXPECT_EQ(g_overlay_image_warm_pending.load(), 1);  // the thread waits five seconds before it maps it
    uint32_t a = 0x80010000u;
    for (uint32_t w : shardtest::overlay_words()) {
        psx_host_write_word(a, w);
        a += 4;
    }
    EXPECT_EQ(call(1, 2, 0x80010000u), 1);
    EXPECT_EQ(g_ovl.warm[0].state.load(), 3);  // the queued preload was cancelled
}

// Past its start time the thread maps the shard and holds it; the first region load takes the file
// over and lets the warm handle go.
TEST_F(LazyLoad, AWarmedBootShardIsReleasedByItsRegionLoad) {
    SHARD_CHILD("PSX_FORCE_INTERP=1");
    Cache cache;
    char name[40];
    std::snprintf(name, sizeof name, "00010000_%08x.so", shardtest::overlay_crc());
    cache.add(cache.folder("gcc"), name, shardtest::overlay_manifest(0x80010000u), {"FUNC=func_80010000"});
    init_loader(cache);
    EXPECT_EQ(g_overlay_image_warm_loaded.load(), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_overlay_image_warm_pending.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(g_overlay_image_warm_loaded.load(), 1);
    ASSERT_EQ(g_ovl.warm[0].state.load(), 2);
    EXPECT_NE(g_ovl.warm[0].module.load(), nullptr);
    EXPECT_EQ(overlay_loader_registered_count(), 0);  // mapped, not registered
    uint32_t a = 0x80010000u;
    for (uint32_t w : shardtest::overlay_words()) {
        psx_host_write_word(a, w);
        a += 4;
    }
    EXPECT_EQ(call(1, 2, 0x80010000u), 1);
    EXPECT_EQ(cpu.gpr[2], 1u + 4u + 7u);
    EXPECT_EQ(g_ovl.warm[0].state.load(), 0);
    EXPECT_EQ(g_ovl.warm[0].module.load(), nullptr);
    EXPECT_GT(g_ovl.native_dispatches, 0u);  // it ran natively
}

}  // namespace
