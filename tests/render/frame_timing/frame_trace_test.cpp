/*
 * Checks a ring of per-frame trace records: how it is switched on and sized, what it keeps when
 * full, and how it is exported. A record is opened, filled by the add, attempt, result and note
 * calls, and enters the ring at commit; then it can be read back or written as JSON, CSV or a
 * Chrome trace. The trace is state shared by the whole process, so tests that record frames go
 * through start first, which sets the environment, clock and ring anew.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/frame_trace.h"

namespace {

// Milliseconds, set by hand; tests share the value, so one that checks times sets it first.
uint64_t g_clock_ms = 0;
uint64_t fake_clock() { return g_clock_ms; }

// The capacity is passed as text because it travels through the environment, which is read only
// when configure is called.
void start(const char* cap) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    setenv("PSX_FRAME_TRACE_CAP", cap, 1);
    psx_frame_trace_configure_from_env();
    psx_frame_trace_set_clock(fake_clock);
    // Also forgets the last open time and the numbering: the export test opens at 2 ms and expects
    // exactly that, even after a test that reached 1040 ms.
    psx_frame_trace_reset();
}

// Calls the writer twice: a null buffer only measures, then a buffer with one extra byte for the
// terminator takes the text. Both calls must report the same length, which leaves the terminator
// out.
std::string render(int (*writer)(char*, int, int), int last) {
    const int need = writer(nullptr, 0, last);
    std::vector<char> buf(size_t(need) + 1);
    EXPECT_EQ(writer(buf.data(), need + 1, last), need);
    return std::string(buf.data());
}

void commit_timed(uint32_t us) {
    // In a helper this failure returns to the caller, which carries on with its loop.
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(0, us);
    psx_frame_trace_commit();
}

TEST(FrameTrace, SwitchesAndCapacityFromTheEnvironment) {
    // Sizes are rounded up to a power of two, 3000 to 4096 and 100 to 128, and hexadecimal is
    // accepted. 63 falls back to the default 2048 instead of being rounded up to 64.
    struct Case {
        const char* on;
        const char* cap;
        int enabled;
        uint32_t capacity;
    } cases[] = {{"0", "63", 0, 2048}, {"", "", 0, 2048}, {"yes", "64", 1, 64}, {"1", "3000", 1, 4096},
                 {"1", "100", 1, 128}, {"1", "0x1000", 1, 4096}, {"1", "64", 1, 64}};
    for (const Case& c : cases) {
        setenv("PSX_FRAME_TRACE", c.on, 1);
        setenv("PSX_FRAME_TRACE_CAP", c.cap, 1);
        psx_frame_trace_configure_from_env();
        EXPECT_EQ(psx_frame_trace_enabled(), c.enabled) << c.on;
        EXPECT_EQ(psx_frame_trace_capacity(), c.capacity) << c.cap;
    }
    psx_frame_trace_set_enabled(0);
    EXPECT_EQ(psx_frame_trace_open(), 0);
}

TEST(FrameTrace, RingDropsTheOldestAndKeepsOpenTimesRising) {
    start("64");
    // Five more records than fit. Numbering starts at 1, so records 1 to 5 are dropped and 6 to 69
    // remain; stage 0 holds the record's own number as its time.
    for (int i = 0; i < 64 + 5; i++) {
        g_clock_ms = i == 10 ? 5 : uint64_t(100 + i);  // a clock going back never lowers open_ms
        commit_timed(uint32_t(i + 1));
    }
    EXPECT_EQ(psx_frame_trace_committed(), 69u);
    EXPECT_EQ(psx_frame_trace_dropped(), 5u);
    std::vector<FrameTraceRecord> records(100);
    ASSERT_EQ(psx_frame_trace_read(records.data(), 100), 64);
    EXPECT_EQ(records[0].seq, 6u);
    EXPECT_EQ(records[63].seq, 69u);
    EXPECT_EQ(records[0].stages[0], 6u);
    for (int i = 1; i < 64; i++) EXPECT_GE(records[i].open_ms, records[i - 1].open_ms);
    // A short read returns the newest records, still oldest first: 68, then 69.
    ASSERT_EQ(psx_frame_trace_read(records.data(), 2), 2);
    EXPECT_EQ(records[0].seq, 68u);
    const std::string json = render(psx_frame_trace_to_json, 0);
    // The exported count is the number committed, not the 64 still held.
    EXPECT_NE(json.find("\"capacity\":64,\"count\":69,\"dropped\":5,"), std::string::npos);
    EXPECT_LT(json.find("\"seq\":6,"), json.find("\"seq\":69,"));
    EXPECT_EQ(json.find("\"seq\":5,"), std::string::npos);
}

TEST(FrameTrace, PendingRecordBlocksTheNextOpen) {
    start("64");
    ASSERT_EQ(psx_frame_trace_open(), 1);
    // The refused open leaves the pending record in place, so the commit below still succeeds and
    // the total ends at 2.
    EXPECT_EQ(psx_frame_trace_open(), 0);
    psx_frame_trace_commit();
    EXPECT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_commit();
    psx_frame_trace_add(3, 99);  // nothing open: ignored
    EXPECT_EQ(psx_frame_trace_committed(), 2u);
}

TEST(FrameTrace, TelemetryFlagsAndPairAge) {
    start("64");
    g_clock_ms = 1000;
    ASSERT_EQ(psx_frame_trace_open(), 1);  // no stage time, no shed: missing
    // Negative eye values are stored as -1, whatever their size.
    psx_frame_trace_result(1, 7, -3, nullptr);
    psx_frame_trace_commit();
    g_clock_ms = 1040;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    // With the bad stage below ignored, this shed is all that keeps the record from counting as
    // missing.
    psx_frame_trace_attempt(2, 1, 16);  // shed only: not missing
    psx_frame_trace_add(33, 50);        // no such stage
    psx_frame_trace_result(0, 7, 1, "a reason that is forty characters long..");
    psx_frame_trace_commit();
    EXPECT_EQ(psx_frame_trace_missing(), 1u);
    FrameTraceRecord r[2];
    ASSERT_EQ(psx_frame_trace_read(r, 2), 2);
    char names[96];
    EXPECT_STREQ(psx_frame_trace_flag_names(r[0].flags, names, sizeof names), "published|no_telemetry");
    EXPECT_EQ(r[0].eye_failed, -1);
    EXPECT_EQ(r[0].source, 1);
    EXPECT_STREQ(psx_frame_trace_flag_names(r[1].flags, names, sizeof names), "stale|shed|failed");
    // Pair 7 was published at 1000 ms and is named again at 1040, hence 40.
    EXPECT_EQ(r[1].pair_age_ms, 40u);
    EXPECT_STREQ(r[1].failure, "a reason that is forty ");  // the first 23 characters
    EXPECT_STREQ(psx_frame_trace_stage_name(33), "?");
    EXPECT_STREQ(psx_frame_trace_stage_name(32), "host_prep");
}

TEST(FrameTrace, ExportsEscapeAndMeasure) {
    start("64");
    EXPECT_EQ(render(psx_frame_trace_to_chrome_json, 0), "{\"traceEvents\":[]}");
    g_clock_ms = 2;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    // Stage 1 is left at zero on purpose: the JSON still lists it, and in the Chrome trace stage 2
    // follows stage 0 directly.
    psx_frame_trace_add(0, 10);
    psx_frame_trace_add(2, 5);
    psx_frame_trace_note("say \"hi\"\n");
    psx_frame_trace_commit();

    const std::string json = render(psx_frame_trace_to_json, 0);
    EXPECT_NE(json.find("\"note\":\"say \\\"hi\\\"\\n\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"stages_us\":{\"guest_sim\":10,\"pair_total\":0,\"eye_begin_l\":5,"), std::string::npos);
    EXPECT_EQ(json.substr(json.size() - 4), "}}]}");

    const std::string csv = render(psx_frame_trace_to_csv, 0);
    std::string header =
        "seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,"
        "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
        "xr_display_delta_us,xr_submit_fresh,gpu_scene_us,gpu_present_us,gpu_sample_age_frames";
    // Stage columns follow the fixed ones in index order, so a new stage widens the header.
    for (int i = 0; i < kFrameTraceStages; i++) header += std::string(",") + psx_frame_trace_stage_name(i);
    header += ",failure,note\n";
    EXPECT_EQ(csv.substr(0, header.size()), header);
    EXPECT_EQ(csv.substr(header.size(), 11), "1,2,0,0,0,0");
    EXPECT_NE(csv.find(",\"\",\"say \"hi\"\n\"\n"), std::string::npos);

    const std::string chrome = render(psx_frame_trace_to_chrome_json, 0);
    EXPECT_NE(chrome.find("{\"name\":\"guest_sim\",\"ph\":\"X\",\"ts\":2000,\"dur\":10,"), std::string::npos);
    // Chrome times are in microseconds: the open time of 2 ms gives 2000, and the first stage's 10
    // moves this one to 2010.
    EXPECT_NE(chrome.find("{\"name\":\"eye_begin_l\",\"ph\":\"X\",\"ts\":2010,\"dur\":5,"), std::string::npos);

    // A short buffer is never overrun and the result still reports the whole length.
    char small[16];
    // The filler makes a stray write visible: a size of 8 allows seven characters and a terminator
    // at index 7, so index 8 must keep its x.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(psx_frame_trace_to_json(small, 8, 0), int(json.size()));
    EXPECT_EQ(small[7], '\0');
    EXPECT_EQ(small[8], 'x');
    EXPECT_EQ(psx_frame_trace_to_json(small, -1, 0), 0);
    EXPECT_EQ(psx_frame_trace_to_json(small, 0, 0), 0);
}

}  // namespace
