// What the shard loader reports without changing anything: the JSON renderings, the
// function-pointer call log, hot-native sampling and the dispatch probe.
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"
#include "psx/memory.h"
#include "shard_fixture.h"

namespace {

// In these tests call returns 1 when the shard ran natively and 0 when the code was left to the
// interpreter.
class LoaderDiagnostics : public shardtest::Machine {
protected:
    shardtest::Cache cache;
    // The order matters: the loader starts on a cache that already holds the shard, and the
    // overlay's bytes go into memory last. defines and tier pick the shard's variant, such as
    // WRONG=1 in tier tcc.
    void load_overlay(const std::vector<std::string>& defines = {}, const std::string& tier = "gcc") {
        cache.add_overlay(tier, defines);
        init_loader(cache);
        place_overlay();
    }
    static std::string candidates() {
        // Static to keep 64 KB off the stack. The result is copied into a string, so a later dump
        // does not change an earlier one.
        static char buf[65536];
        overlay_loader_dump_candidates(buf, sizeof buf);
        return buf;
    }
};

TEST_F(LoaderDiagnostics, CandidateDumpsShowLiveBytesWithoutChangingState) {
    SHARD_CHILD();
    load_overlay();
    const uint32_t crc = shardtest::overlay_crc();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", crc);
    // The native call validates the candidate, so the page_gen read next is the generation it was
    // validated at.
    ASSERT_EQ(call(1, 1), 1);
    const uint32_t gen = g_ovl.cand[0].page_gen;
    const std::string len = std::to_string(g_ovl.cand[0].range_count);
    // The call went to 0x80100000 but the entry is listed as 0x00100000, without its segment.
    // While the bytes are untouched, live equals crc and val_gen equals gen.
    EXPECT_EQ(candidates(), std::string("[{\"addr\":\"0x00100000\",\"state\":0,\"nranges\":") + len + ",\"crc\":\"" + hex +
                                "\",\"live\":\"" + hex + "\",\"match\":1,\"val_gen\":" + std::to_string(gen) +
                                ",\"gen\":" + std::to_string(gen) + ",\"dll\":0,\"diff_passes\":0}]");

    // A write to the function shows as a mismatch and a newer page generation, and the candidate
    // stays validated until a dispatch looks at it.
    psx_host_write_word(0x80100000u, 0);
    const std::string after = candidates();
    EXPECT_NE(after.find("\"state\":0"), std::string::npos) << after;
    EXPECT_NE(after.find("\"match\":0"), std::string::npos) << after;
    EXPECT_EQ(after.find(std::string("\"live\":\"") + hex), std::string::npos) << after;
    // The dump computes the live checksum afresh but stores nothing: the candidate keeps the
    // generation from before the write.
    EXPECT_EQ(g_ovl.cand[0].page_gen, gen);

    // 100 bytes cannot hold one record, so the list is closed empty instead of being cut off
    // inside it. The result 2 is the length of "[]".
    char small[100];
    EXPECT_EQ(overlay_loader_dump_candidates(small, sizeof small), 2);
    EXPECT_STREQ(small, "[]");

    char at[1024];
    overlay_loader_dump_candidates_at(0xA0100000u, at, sizeof at);  // any segment names the same entry
    // match is 0 because the overwritten word is still in memory. Counts, checksums and
    // generations are matched by form only.
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\[\{"index":0,"addr":"0x00100000","seg":"0x80000000","state":0,)"
                                                R"("nranges":\d+,"crc":"0x[0-9A-F]{8}","live":"0x[0-9A-F]{8}","match":0,)"
                                                R"("val_gen":\d+,"gen":\d+,"dll":0,"diff_passes":0,"device_touch":0\}\])")))
        << at;
    // The address must be an entry: four bytes into the function nothing is found.
    overlay_loader_dump_candidates_at(0x80100004u, at, sizeof at);
    EXPECT_STREQ(at, "[]");
}

TEST_F(LoaderDiagnostics, LazyDumpListsTheManifestEntriesOfAnAddress) {
    SHARD_CHILD();
    cache.add_overlay("gcc");
    init_loader(cache);
    char buf[4096];
    overlay_loader_dump_lazy_at(0x80100000u, buf, sizeof buf);
    const std::string s = buf;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind("{\"recovered_region\":\"0x", 0), 0u) << s;
    EXPECT_NE(s.find("\"entry\":\"0x80100000\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"file\":\"80100000_"), std::string::npos) << s;
    EXPECT_NE(s.find("\"match\":0,\"contains\":1}]}"), std::string::npos) << s;  // nothing placed yet
    // Eight bytes past the entry no manifest entry is named, and the list is empty.
    overlay_loader_dump_lazy_at(0x80100008u, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"entries\":[]}"), std::string::npos) << buf;
}

TEST_F(LoaderDiagnostics, NativeRingComesNewestFirst) {
    SHARD_CHILD();
    load_overlay();
    char buf[4096];
    overlay_loader_dump_native_ring(buf, sizeof buf);
    EXPECT_STREQ(buf, "{\"native_exec\":1,\"calls_total\":0,\"would_run\":0,\"in_progress\":\"0x00000000\",\"recent\":[]}");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(call(i, i), 1);
    overlay_loader_set_native_exec(0);
    // A call refused because native execution is off leaves calls_total at 3 and is counted in
    // would_run instead.
    EXPECT_EQ(call(1, 1), 0);
    overlay_loader_dump_native_ring(buf, sizeof buf);
    const std::string s = buf;
    EXPECT_EQ(s.rfind("{\"native_exec\":0,\"calls_total\":3,\"would_run\":1,\"in_progress\":\"0x00000000\",\"recent\":[", 0),
              0u)
        << s;
    // A number that is not found gives npos, the largest value. A missing 3 or 2 then fails the
    // comparisons below, but a missing 1 would pass them, hence the assertion on s1.
    const size_t s3 = s.find("\"seq\":3"), s2 = s.find("\"seq\":2"), s1 = s.find("\"seq\":1");
    ASSERT_NE(s1, std::string::npos) << s;
    EXPECT_LT(s3, s2);
    EXPECT_LT(s2, s1);
    EXPECT_NE(s.find("{\"addr\":\"0x80100000\",\"crc\":\"0x"), std::string::npos) << s;
    EXPECT_NE(s.find("\"returned\":1}]}"), std::string::npos) << s;
    // A small buffer holds fewer records and still closes.
    char small[300];
    overlay_loader_dump_native_ring(small, sizeof small);
    EXPECT_NE(std::string(small).find("\"seq\":3"), std::string::npos) << small;
    // Records are written newest first, so when the room runs out it is the oldest that are left
    // out.
    EXPECT_EQ(std::string(small).find("\"seq\":1"), std::string::npos) << small;
    EXPECT_EQ(std::string(small).substr(std::string(small).size() - 2), "]}");
}

TEST_F(LoaderDiagnostics, HotNativeSamplingHandsOutTheHottestEntryOnce) {
    SHARD_CHILD("PSX_RUNTIME_PERF_DIAG=1");
    load_overlay();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(call(i, 1), 1);
    uint32_t entry = 0;
    uint64_t count = 0;
    overlay_loader_take_hot_native(&entry, &count);
    EXPECT_EQ(entry, 0x00100000u);
    EXPECT_EQ(count, 5u);
    // Taking the entry also clears its count: the five calls are reported once, and the second
    // take gives 0.
    overlay_loader_take_hot_native(&entry, &count);
    EXPECT_EQ(count, 0u);
}

TEST_F(LoaderDiagnostics, HotNativeSamplingOffAnswersNothing) {
    SHARD_CHILD();
    load_overlay();
    ASSERT_EQ(call(1, 1), 1);
    // Both start at 7, so the zeros below prove that the outputs are written even with sampling
    // off.
    uint32_t entry = 7;
    uint64_t count = 7;
    overlay_loader_take_hot_native(&entry, &count);
    EXPECT_EQ(entry, 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(LoaderDiagnostics, FunctionPointerLogKeepsTheLast65536Calls) {
    SHARD_CHILD("PSX_OVERLAY_FP_LOG=1");
    load_overlay();
    ASSERT_EQ(overlay_fp_enabled(), 1);
    cpu.hi = 0x11;
    cpu.lo = 0x22;
    cpu.gpr[31] = shardtest::kReturn;
    cpu.gpr[4] = 5;
    cpu.gpr[5] = 6;
    ASSERT_EQ(overlay_loader_call_native(&cpu, 0x80100000u), 1);  // a direct native call is logged
    ASSERT_EQ(g_ovl.fp_seq, 1u);
    // Sequence numbers start at 0: the first record is in slot 0 while fp_seq, the next number, is
    // already 1.
    const OverlayFpRecord& first = g_ovl.fp[0];
    EXPECT_EQ(first.addr, 0x00100000u);
    EXPECT_EQ(first.native, 1);
    EXPECT_EQ(first.in_regs[4], 5u);
    // The registers are stored as the 32 general ones followed by hi at index 32, so a register
    // array here is longer than gpr.
    EXPECT_EQ(first.in_regs[32], 0x11u);
    EXPECT_EQ(first.out_regs[2], cpu.gpr[2]);
    EXPECT_EQ(first.out_crc, overlay_regs_crc(&cpu));
    EXPECT_NE(first.in_crc, first.out_crc);
    ASSERT_EQ(call(1, 1), 1);  // and so is a dispatch that ran natively
    EXPECT_EQ(g_ovl.fp_seq, 2u);

    uint32_t regs[34] = {};
    // The two calls above took numbers 0 and 1, so from here i equals the record's sequence
    // number. After 69999 a total of 70000 calls has been logged.
    for (int i = 2; i < 70000; ++i) {
        regs[4] = uint32_t(i);
        overlay_fp_log(0x80123450u, regs, &cpu, 0);
    }
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "fp.json").string();
    ASSERT_EQ(overlay_loader_write_fp_file(path.c_str()), 65536u);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    size_t records = 0;
    // Counts the opening of each record, to check the returned number against what is really in
    // the file.
    for (size_t at = s.find("{\"seq\":"); at != std::string::npos; at = s.find("{\"seq\":", at + 1)) ++records;
    EXPECT_EQ(records, 65536u);
    // Of 70000 records the last 65536 are kept, so the oldest in the file is 70000 - 65536 = 4464.
    EXPECT_EQ(s.rfind("[{\"seq\":4464,\"cycle\":", 0), 0u) << s.substr(0, 80);
    EXPECT_NE(s.find("\"addr\":\"0x00123450\""), std::string::npos);
    EXPECT_NE(s.find("},\n{\"seq\":4465,"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 4), "]}]\n");
    EXPECT_NE(s.find("\"native\":0,\"in_regs\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x000110EF\""),
              std::string::npos);  // seq 69999 carries a0 = 69999

    // A file that cannot be opened gives 0xFFFFFFFF, which cannot be taken for a record count, not
    // even for an empty log.
    EXPECT_EQ(overlay_loader_write_fp_file((dir.path() / "missing" / "fp.json").string().c_str()), 0xFFFFFFFFu);
}

TEST_F(LoaderDiagnostics, ShadowReportsRenderTheirExactFormats) {
    SHARD_CHILD("PSX_OVERLAY_DIFF=1");
    char buf[8192];
    // diff_mode is still 0 although PSX_OVERLAY_DIFF is set, since no loader has been started yet;
    // after load_overlay it reads 1.
    overlay_loader_dump_shadow(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"diff_mode\":0,\"shadow_calls\":0,\"divergences\":0,\"skipped_device\":0,\"interior_gated\":0,"
                 "\"in_shadow\":0,\"native_exec\":0,\"escapes\":0,\"escapes_native\":0,\"records\":[]}");
    overlay_loader_dump_shadow_detail(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"captured\":0,\"addr\":\"0x00000000\",\"regs\":[],\"hi\":{\"native\":\"0x00000000\",\"interp\":"
                 "\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");

    // This variant leaves 0x13 in v0 where the interpreter gets 0x12, so one call gives exactly
    // one divergence.
    load_overlay({"WRONG=1"}, "tcc");
    // Values that are easy to recognise: the detail report must show them unchanged on both the
    // native and the interpreted side.
    cpu.hi = 0x1234;
    cpu.lo = 0x5678;
    ASSERT_EQ(call(3, 4), 1);
    overlay_loader_dump_shadow(buf, sizeof buf);
    // The counters and the differing register are fixed; cycle counts, trace fields and memory
    // values are checked by form only.
    EXPECT_TRUE(std::regex_match(
        buf, std::regex(R"(\{"diff_mode":1,"shadow_calls":1,"divergences":1,"skipped_device":0,"interior_gated":0,)"
                        R"("in_shadow":0,"native_exec":1,"escapes":0,"escapes_native":0,"records":\[)"
                        R"(\{"seq":\d+,"addr":"0x00100000","kind":2,"index":-?\d+,"reg":2,"reg_native":"0x00000013",)"
                        R"("reg_interp":"0x00000012","hi":\d+,"lo":\d+,"ram_off":-?\d+,"ram_native":"0x[0-9A-F]{8}",)"
                        R"("ram_interp":"0x[0-9A-F]{8}","cycle_native":\d+,"cycle_interp":\d+,"trace_ops":\d+,)"
                        R"("replay_ops":\d+,"trace_kind":-?\d+,"trace_pc":"0x[0-9A-F]{8}","trace_addr":"0x[0-9A-F]{8}",)"
                        R"("trace_expected":"0x[0-9A-F]{8}","trace_actual":"0x[0-9A-F]{8}"\}\]\})")))
        << buf;
    // Of the general registers the detail lists the one that differs, v0, while hi and lo appear
    // even though they agree.
    overlay_loader_dump_shadow_detail(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"captured\":1,\"addr\":\"0x00100000\",\"regs\":[{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000013\","
                 "\"interp\":\"0x00000012\"}],\"hi\":{\"native\":\"0x00001234\",\"interp\":\"0x00001234\"},"
                 "\"lo\":{\"native\":\"0x00005678\",\"interp\":\"0x00005678\"}}");
}

TEST_F(LoaderDiagnostics, DispatchProbeReportsEachOutcome) {
    SHARD_CHILD();
    load_overlay();
    uint32_t addr = 0, found = 0;
    uint64_t hits = 0;
    int32_t index = 0, ranges = 0, matched = 0, outcome = 0, in_range = 0;
    // The variables keep the last reading, so probe has to be called again after each dispatch.
    const auto probe = [&] {
        overlay_loader_cps_probe_get(&addr, &hits, &found, &index, &ranges, &matched, &outcome, &in_range);
    };
    overlay_loader_cps_probe_set(0x80100000u);
    probe();
    EXPECT_EQ(addr, 0x00100000u);
    EXPECT_EQ(hits, 0u);
    // -2 and -1 are the values before the probed address has been dispatched. A dispatch that
    // finds no entry gives index -1 instead, as the end of the test shows.
    EXPECT_EQ(index, -2);
    EXPECT_EQ(outcome, -1);

    ASSERT_EQ(call(1, 1), 1);
    probe();
    EXPECT_EQ(hits, 1u);
    // Outcome 2 is a native run. The steps below give 4 with native execution off, 1 when the
    // bytes no longer match and 0 when there is no entry.
    EXPECT_EQ(outcome, 2);
    EXPECT_EQ(found, 0x80100000u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ranges, g_ovl.cand[0].range_count);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(in_range, 1);

    overlay_loader_set_native_exec(0);
    EXPECT_EQ(call(1, 1), 0);
    probe();
    EXPECT_EQ(outcome, 4);
    // Turned on again so that the next refusal comes from the changed bytes and not from the
    // switch.
    overlay_loader_set_native_exec(1);

    psx_host_write_word(0x80100000u, 0);
    EXPECT_EQ(call(1, 1), 0);
    probe();
    // Interpreted dispatches count as hits too: one native call, one with native execution off and
    // one with changed bytes.
    EXPECT_EQ(hits, 3u);
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(matched, 0);

    // An address inside the function with no entry of its own.
    overlay_loader_cps_probe_set(0x80100004u);
    EXPECT_EQ(call(1, 1, 0x80100004u), 0);
    probe();
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(index, -1);
    // The address still lies within the function's ranges, which tells this case from one outside
    // the overlay's code.
    EXPECT_EQ(in_range, 1);
}

}  // namespace
