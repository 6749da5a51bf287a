// Loading shards: every acceptance check with its message, validation against live RAM, the
// self-modification blacklist and the reset after a RAM restore. Each case runs in a child of its
// own with a fresh loader.
#include <cstdio>
#include <string>

#include "codegen/overlay_loader.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/memory.h"
#include "shard_fixture.h"

namespace {

using shardtest::Cache;

// Adds to the shared machine a way to load one file directly, so a case can check the loader's
// result and message without going through a call that misses.
class ShardLoad : public shardtest::Machine {
protected:
    // Publishes the file through prepare and commit, as the autocompile does.
    static int publish(const std::filesystem::path& so) {
        OverlayPreparedShard* p = overlay_loader_prepare_published(so.c_str());
        // A refused prepare gets a value of its own, since commit's results in these cases are 0,
        // 1 and -1.
        if (!p) return -100;
        return overlay_loader_commit_published(p);
    }
    static std::string last() { return overlay_loader_last_msg(); }
    // The CRC is always the fixture overlay's, so the region or the tag must differ for two files
    // to coexist in one folder. A tag longer than 18 characters would be cut off along with the
    // extension.
    static std::string name(uint32_t region, const char* tag = nullptr) {
        char n[40];
        if (tag) {
            std::snprintf(n, sizeof n, "%08x_%08x_%s.so", region, shardtest::overlay_crc(), tag);
        } else {
            std::snprintf(n, sizeof n, "%08x_%08x.so", region, shardtest::overlay_crc());
        }
        return n;
    }
};

TEST_F(ShardLoad, AcceptanceTable) {
    SHARD_CHILD();
    Cache cache;
    // The folder is still empty when the loader starts, so the start-up ABI sweep finds nothing
    // and the rejection count below comes from the rows alone.
    std::filesystem::create_directories(cache.folder("gcc"));
    init_loader(cache);
    const std::string f = shardtest::overlay_manifest();
    // The P value is 0xAB in sixteen hex digits; the rows pair it with a PAIR_ID define of the
    // same value, of another value, or with none.
    const std::string pair = "P 00000000000000AB\n# kestrivel overlay provenance hosted-v1\n" + f;
    char lower_manifest[96];
    // The address needs a hex letter: in 801000A0 the upper-case and lower-case export names
    // differ, while in 80100000 they would be the same.
    std::snprintf(lower_manifest, sizeof lower_manifest, "F 801000A0 00000000\nR 801000A0 00000010\n");
    const struct {
        const char* row;
        // Goes into the file name only. It differs from row to row because publishing a path that
        // is already loaded does nothing.
        uint32_t region;
        std::string manifest;
        std::vector<std::string> defines;
        const char* sub;
        // What publish returns: 1 for a loaded shard, 0 for a rejected one, -1 for a duplicate of
        // a pair already loaded. The duplicate row therefore has to come after the row that loads
        // the pair.
        int result;
        std::string message;  // {} stands for the shard's path, {r} for its manifest's
    } rows[] = {
        {"abi 36", 0x80100001, f, {"ABI=36"}, "", 0,
         "ABI/flavor mismatch: dll=0x24 runtime=0x36 \u2014 rejecting without pathname deletion: {}"},
        {"no abi export", 0x80100002, f, {"NO_ABI"}, "", 0,
         "ABI/flavor mismatch: dll=0x0 runtime=0x36 \u2014 rejecting without pathname deletion: {}"},
        {"pair id without a P line", 0x80100003, f, {"PAIR_ID=0xAB"}, "", 0,
         "DLL/manifest pair mismatch in {} -- rejecting without deleting (publication may be in progress)"},
        {"P line without a pair id", 0x80100004, pair, {}, "", 0,
         "DLL/manifest pair mismatch in {} -- rejecting without deleting (publication may be in progress)"},
        {"P line of another value", 0x80100005, pair, {"PAIR_ID=0xAC"}, "", 0,
         "DLL/manifest pair mismatch in {} -- rejecting without deleting (publication may be in progress)"},
        {"lower-case function export", 0x80100006, lower_manifest, {"FUNC=func_801000a0"}, "", 0,
         "manifest/export mismatch in {}: missing func_801000A0 -- rejecting whole DLL"},
        {"no flush export", 0x80100007, f, {"NO_FLUSH"}, "", 0, "no ABI-v11 cycle flush export in {}"},
        {"no init export", 0x80100008, f, {"NO_INIT"}, "", 0, "no overlay_init in {}"},
        {"no manifest functions", 0x80100009, "# nothing\n", {}, "", 0,
         "no/empty manifest {r} \u2014 DLL left to interpreter"},
        {"folder and manifest segments differ", 0x8010000A, f, {}, "seg-kuseg", 0,
         "manifest {r} names segment 0x80000000, not its directory's 0x00000000 -- DLL left to interpreter"},
        {"extra exports", 0x8010000B, f, {"EXTRA_FUNC=func_80100200"}, "", 1, "loaded {} -> 1 candidates (1 no-manifest)"},
        {"a pair", 0x8010000C, pair, {"PAIR_ID=0xAB"}, "", 1, "loaded {} -> 1 candidates (1 no-manifest)"},
        {"an identical pair", 0x8010000D, pair, {"PAIR_ID=0xAB"}, "", -1,
         "validated duplicate overlay pair in {} -- reusing canonical candidate bundle"},
    };
    for (const auto& r : rows) {
        const std::filesystem::path so =
            cache.add(cache.folder("gcc", r.sub), name(r.region), r.manifest, r.defines, "gcc");
        std::filesystem::path ranges = so;
        ranges.replace_extension(".ranges");
        // The messages quote the resolved path, and canonical needs the file to exist, so this
        // comes after the add.
        const std::string canonical = std::filesystem::canonical(so).string();
        std::string expected = r.message;
        if (const size_t at = expected.find("{r}"); at != std::string::npos)
            expected.replace(at, 3, std::filesystem::canonical(ranges).string());
        if (const size_t at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, canonical);
        EXPECT_EQ(publish(so), r.result) << r.row;
        // The message holds at most 255 characters, so a long temporary path may cut off its end;
        // the expected text is cut at the same place.
        EXPECT_EQ(last(), expected.substr(0, 255)) << r.row;
    }
    // The first two rows: tag 36, which the message prints as 0x24, and the missing export, which
    // is reported as 0x0.
    EXPECT_EQ(overlay_loader_abi_rejected(), 2);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    // The later rejection with dll=0x0 has not displaced the first one's text.
    EXPECT_NE(std::string(overlay_loader_stale_cache_msg()).find("dll=0x24"), std::string::npos);

    // The same path again: nothing happens, not even a message.
    const std::filesystem::path again = cache.folder("gcc") / name(0x8010000B);
    const std::string before = last();
    // A rejection also returns 0, so only the unchanged message shows that the path was skipped.
    // It is not -100, so prepare still accepted the file.
    EXPECT_EQ(publish(again), 0);
    EXPECT_EQ(last(), before);
    // Files outside the cache, or not named like shards, are never prepared.
    testsupport::TempDir other;
    // The name is well formed here, so only the location can rule the file out; the next file is
    // in the right folder and has only its name against it.
    const std::filesystem::path outside =
        cache.add(other.path(), name(0x8010000E), f, {}, "gcc");
    EXPECT_EQ(overlay_loader_prepare_published(outside.c_str()), nullptr);
    const std::filesystem::path odd = cache.add(cache.folder("gcc"), "odd.so", f, {}, "gcc");
    EXPECT_EQ(overlay_loader_prepare_published(odd.c_str()), nullptr);
}

TEST_F(ShardLoad, StaleAtLoadValidatesOnceTheCodeArrives) {
    SHARD_CHILD();
    Cache cache;
    std::filesystem::create_directories(cache.folder("tcc"));
    init_loader(cache);
    const std::filesystem::path so = cache.add_overlay("tcc");
    // A result of 1 means the file was accepted with a candidate. The candidate counts as
    // registered only once RAM holds the bytes its manifest describes.
    ASSERT_EQ(publish(so), 1) << last();
    EXPECT_EQ(overlay_loader_registered_count(), 0);  // RAM holds zeros there yet
    EXPECT_EQ(call(1, 2), 0);

    place_overlay();
    ASSERT_EQ(call(1, 2), 1);
    // The overlay returns its first argument plus twice the second plus 7, so 1 and 2 give 12.
    EXPECT_EQ(cpu.gpr[2], 1u + 4u + 7u);
    EXPECT_EQ(cpu.pc, shardtest::kReturn);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    int dlls = 0;
    uint64_t revalidations = 0, native = 0;
    overlay_loader_get_counters(&dlls, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    EXPECT_EQ(dlls, 1);
    EXPECT_EQ(revalidations, 1u);
    EXPECT_EQ(native, 1u);

    // Unchanged pages validate without a rehash.
    uint64_t rehashes = 0;
    // The baseline is taken after the first successful call, so the hashing done to validate the
    // arriving code is not counted against the next one.
    overlay_loader_get_rehash_counts(&rehashes, nullptr);
    ASSERT_EQ(call(3, 4), 1);
    uint64_t again = 0;
    overlay_loader_get_rehash_counts(&again, nullptr);
    EXPECT_EQ(again, rehashes);
    EXPECT_GE(overlay_loader_gen_fastpath(), 1u);

    // After a RAM restore every candidate computes its CRC again, though no page was written.
    overlay_loader_resync_validation_after_restore();
    ASSERT_EQ(call(3, 4), 1);
    overlay_loader_get_rehash_counts(&again, nullptr);
    // One candidate is loaded, so the restore costs exactly one more CRC.
    EXPECT_EQ(again, rehashes + 1);

    // A changed word takes the candidate out until the code is back.
    psx_host_write_word(0x8010000C, 0x24420008);  // addiu v0,v0,8
    EXPECT_EQ(call(3, 4), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    // Nothing is published again: the candidate stays loaded while its bytes are wrong and
    // validates once they match.
    place_overlay();
    EXPECT_EQ(call(3, 4), 1);

    // A machine reset starts RAM and the page watch over: the shard waits for its code again.
    memory_init("/dev/zero");
    EXPECT_EQ(call(3, 4), 0);
    place_overlay();
    EXPECT_EQ(call(3, 4), 1);
}

TEST_F(ShardLoad, SelfModifyingStoreBlacklists) {
    SHARD_CHILD();
    Cache cache;
    // Added before the loader starts, so the call below finds the file through the lazy index and
    // no publish is needed.
    const std::filesystem::path so = cache.add_overlay("gcc", {"SELF_MOD"});
    init_loader(cache);
    place_overlay();
    // The call that makes the store still runs to its end with the right sum; the blacklist takes
    // effect from the next call.
    ASSERT_EQ(call(5, 6), 1);
    EXPECT_EQ(cpu.gpr[2], 5u + 12u + 7u);
    // The message gives physical addresses: 0x80100000 appears as 0x00100000, and the store hit
    // the word 8 bytes into the function.
    EXPECT_EQ(last(), "blacklist self-mod entry 0x00100000 (write 0x00100008)");
    EXPECT_EQ(call(5, 6), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    uint32_t addr = 0, size = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &addr, &size, nullptr,
                                nullptr);
    EXPECT_EQ(addr, 0x00100008u);
    EXPECT_EQ(size, 4u);
}

TEST_F(ShardLoad, BranchAsTheLastWordOfARangeNeverValidates) {
    SHARD_CHILD();
    Cache cache;
    std::filesystem::create_directories(cache.folder("gcc"));
    init_loader(cache);
    place_overlay();
    const std::vector<uint32_t> w = shardtest::overlay_words();
    char manifest[96];
    // The range is 12 bytes, three words, and its CRC is taken over those same words, so the hash
    // matches RAM. What rules the candidate out is the branch at offset 8: its delay slot at
    // 0x8010000C runs with it but lies outside the range.
    std::snprintf(manifest, sizeof manifest, "F 80100000 %08X\nR 80100000 0000000C\n", crc32_compute(w.data(), 12));
    ASSERT_EQ(publish(cache.add(cache.folder("gcc"), name(0x80100000), manifest)), 1) << last();
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_EQ(call(1, 1), 0);
    uint64_t outside[13], kernel[13];
    overlay_loader_get_miss_reasons(outside, kernel);
    // The refusal is counted as stale bytes even though the covered bytes are unchanged.
    EXPECT_EQ(outside[kMissStaleBytes], 1u);
}

TEST_F(ShardLoad, BiosResidentShardsAreLoadedAtStartUp) {
    SHARD_CHILD();
    Cache cache;
    const auto so = cache.add_overlay("gcc");
    // The marker shares the shard's stem and has to be there before the loader starts, because the
    // preload is part of start-up.
    std::filesystem::path marker = so;
    marker.replace_extension(".resident");
    testsupport::write_text(marker, "kestrivel bios resident shard v1\n");
    // The code is put in RAM first so that the preloaded candidate can validate during start-up,
    // without any call.
    place_overlay();
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, shardtest::overlay_crc()), 0);  // not started yet
    init_loader(cache);
    EXPECT_EQ(last(), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, shardtest::overlay_crc()), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, shardtest::overlay_crc() ^ 1), 0);
    psx_host_write_word(0x80100004u, 0);
    // The same CRC is asked for as before, but the answer follows live RAM: one zeroed word turns
    // it to 0.
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, shardtest::overlay_crc()), 0);
}

}  // namespace
