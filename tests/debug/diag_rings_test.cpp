// The always-on diagnostics recorders and their commands: segment misses and the dispatch publish
// ring, the interpreter report, the execution event ring, host timing and present cadence.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug/host_timing.h"
#include "debug/interp_report.h"
#include "debug/launch_timing.h"
#include "debug/present_shot.h"
#include "debug/segment_miss.h"
#include "debug/video_telemetry.h"
#include "psx/bios_module.h"
#include "psx/debug_hooks.h"
#include "test_support.h"
#include "tests/debug/debug_machine.h"

using nlohmann::json;

namespace {

// Replies are parsed strictly: json::parse throws on text that is not JSON, so a malformed reply
// fails the calling test at once.
json run(const std::string& line) { return json::parse(debug_run(line)); }

// ---- segment misses and the publish ring ----

// Code exists only in KUSEG at the probed addresses.
int kuseg_has_code(uint32_t addr) { return addr < 0x80000000u && (addr & 0x1FFFFFFFu) >= 0x10000u ? 1 : 0; }
// A probe that finds code at whatever address it is asked about, which drives
// psx_segment_miss_note down its "not a miss" path.
int code_everywhere(uint32_t) { return 1; }

// The miss recorder is reached through free functions and keeps its counts between calls, so the
// fixture resets it on both sides of a test. Without that, the absolute totals and sequence
// numbers expected below would depend on which tests ran earlier.
class SegmentMisses : public testing::Test {
protected:
    void SetUp() override {
        debug_boot_machine();
        psx_segment_miss_reset();
    }
    void TearDown() override { psx_segment_miss_reset(); }
};

// Takes the recorder through three fill levels: empty, three records, and 5,000 records, which is
// more than both the ring and the unique table can hold.
TEST_F(SegmentMisses, CommandCountsTailsAndWraps) {
    json r = run(R"({"cmd":"segment_misses","id":1})");
    EXPECT_EQ(r["total"], 0);
    EXPECT_EQ(r["unique"], 0);
    EXPECT_TRUE(r["summary"].empty());

    // Sequence numbers start at 0 after the reset, and the third record has pc 0x80020000 + 4 * 2
    // = 0x80020008. The tail of 10 asked for next is cut to the three records that exist.
    for (uint32_t i = 0; i < 3; ++i) psx_segment_miss_record(0x80020000u + 4 * i, 0x20000u + 4 * i, 1, 2, 3);
    r = run(R"({"cmd":"segment_misses","id":2,"tail":10})");
    EXPECT_EQ(r["tail"], 3);
    ASSERT_EQ(r["entries"].size(), 3u);
    EXPECT_EQ(r["entries"][0]["seq"], 0);
    EXPECT_EQ(r["entries"][2]["pc"], "0x80020008");
    EXPECT_EQ(r["entries"][2]["kind"], "game");

    // Continues at i = 3 so that i equals the sequence number and the total ends at 5,000. The
    // ring keeps 4,096 records, so the oldest one left is 5000 - 4096 = 904, and the three records
    // from above are gone.
    for (uint32_t i = 3; i < 5000; ++i) psx_segment_miss_record(0x80020000u + 4 * i, 0, 0, 0, 0);
    SegmentMissRecord oldest{};
    // Records are fetched by sequence number, not by slot, so 904 still names the same record
    // after the ring has wrapped.
    psx_segment_miss_get(&oldest, 904);
    EXPECT_EQ(oldest.sequence, 904u);
    r = run(R"({"cmd":"segment_misses","id":3,"tail":5000})");
    EXPECT_EQ(r["total"], 5000);
    EXPECT_EQ(r["tail"], 4096);
    ASSERT_EQ(r["entries"].size(), 4096u);
    EXPECT_EQ(r["entries"][0]["seq"], 904);
    EXPECT_EQ(r["entries"][4095]["seq"], 4999);
    // The unique table holds 1,024 addresses; the rest are in the ring only.
    EXPECT_EQ(r["unique"], 1024);

    // The dispatch statistics must agree with the segment_misses command. The total keeps counting
    // past both capacities, while the unique count stops at the size of its table.
    const json stats = run(R"({"cmd":"dispatch_stats","id":4})");
    EXPECT_EQ(stats["segment_miss_total"], 5000);
    EXPECT_EQ(stats["segment_miss_unique"], 1024);
}

TEST_F(SegmentMisses, AliasHomeUniqueCountAndSummaryOrder) {
    // 0x80031000 lies above KUSEG, so the probe denies code there. Its KUSEG alias 0x00031000
    // passes the probe, so the call returns that address as the home and counts a miss. Five
    // repeats raise the total to 5 but leave one unique address.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(psx_segment_miss_note(0x80031000u, kuseg_has_code, 0, 0, 0), 0x00031000u);
    EXPECT_EQ(psx_segment_miss_total(), 5u);
    EXPECT_EQ(psx_segment_miss_unique(), 1);
    // Code at the address itself is no miss; without a probe nothing is known.
    EXPECT_EQ(psx_segment_miss_note(0x80031000u, code_everywhere, 0, 0, 0), 0u);
    EXPECT_EQ(psx_segment_miss_note(0x80031000u, nullptr, 0, 0, 0), 0u);
    // psx_segment_miss_home returns 0 when no other alias holds the code. The total checked next
    // is still 5, so neither this lookup nor the two notes that returned 0 recorded anything.
    EXPECT_EQ(psx_segment_miss_home(0x00031000u, kuseg_has_code), 0u);  // its only home is itself
    EXPECT_EQ(psx_segment_miss_total(), 5u);

    // Equal counts: lower address first; the five-time miss leads.
    psx_segment_miss_record(0x80050000u, 0x50000u, 0, 0, 0);
    // Recorded after 0x80050000 although its address is lower, so a summary listed in insertion
    // order would fail the checks below. The last argument sets the kind: 1 reads back as "bios",
    // while the plain record call gives "game".
    psx_segment_miss_record_kind(0x80040000u, 0x40000u, 0, 0, 0, 1);
    const json r = run(R"({"cmd":"segment_misses","id":5})");
    ASSERT_EQ(r["summary"].size(), 3u);
    EXPECT_EQ(r["summary"][0], json::parse(R"({"pc":"0x80031000","home":"0x00031000","count":5,"kind":"game"})"));
    EXPECT_EQ(r["summary"][1]["pc"], "0x80040000");
    EXPECT_EQ(r["summary"][1]["kind"], "bios");
    EXPECT_EQ(r["summary"][2]["pc"], "0x80050000");
}

TEST_F(SegmentMisses, BiosModuleTableCarriesTheRecorder) {
    debug_hooks_install();
    PsxBiosModuleHostTable table{};
    psx_bios_module_fill_callbacks(&table);
    ASSERT_NE(table.slots[13], nullptr);
    using Record = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    // The slot holds an untyped entry, so the cast has to match the recorder's real parameter
    // list; a call through a different function type is undefined behaviour. The sixth argument is
    // the kind, and the 1 passed here comes back as "bios".
    reinterpret_cast<Record>(table.slots[13])(0xA0001230u, 0x80001230u, 0, 0, 0, 1);
    SegmentMissRecord r{};
    psx_segment_miss_get(&r, 0);
    EXPECT_EQ(psx_segment_miss_total(), 1u);
    EXPECT_EQ(r.pc, 0xA0001230u);
    EXPECT_STREQ(psx_segment_miss_kind_name(r.kind), "bios");
}

TEST(PublishRing, HoldsTheNewest1024AndFindsByPhysicalAddress) {
    // This ring is not reset between tests, so each position below is counted from the sequence
    // number found at the start.
    const uint64_t base = psx_publish_seq();
    psx_publish_note(kPublishRfe, 0x80001000u, 7);
    // One rfe record and 1,023 exits make exactly 1,024, which leaves the first record as the
    // oldest one still readable. The exits use a different address so that they cannot answer the
    // lookup for 0x00001000 below.
    for (int i = 0; i < 1023; ++i) psx_publish_note(kPublishInterpExit, 0x80002000u, 0);
    PublishRecord r{};
    ASSERT_TRUE(psx_publish_get(base, &r));  // 1,024 behind
    EXPECT_EQ(r.pc, 0x80001000u);
    EXPECT_EQ(r.extra, 7u);
    EXPECT_EQ(r.dispatchable, 1u);
    EXPECT_STREQ(psx_publish_site_name(r.site), "rfe");
    // The record was published with pc 0x80001000 and is found by its physical address,
    // 0x00001000, with the segment bits removed.
    ASSERT_TRUE(psx_publish_last_for(0x00001000u, &r));
    EXPECT_EQ(r.sequence, base);
    // One more record pushes the first out. Both the fetch by sequence and the lookup by address
    // must then fail instead of returning the record that took its slot.
    psx_publish_note(kPublishPreciseExit, 0, 0);
    EXPECT_FALSE(psx_publish_get(base, &r));  // 1,025 behind
    // psx_publish_seq() is the number the next record will get, so nothing can be read there yet.
    EXPECT_FALSE(psx_publish_get(psx_publish_seq(), &r));
    EXPECT_FALSE(psx_publish_last_for(0x00001000u, &r));
    EXPECT_STREQ(psx_publish_site_name(11), "unknown");
}

// ---- the interpreter report ----

class InterpReport : public testing::Test {
protected:
    // The bounds split physical memory into kernel below 0x10000, text from 0x10000 up to 0x98000,
    // and overlay above. in_.table points into table_'s storage, so tests may overwrite elements
    // but must not resize the vector afterwards.
    void SetUp() override {
        table_.assign(64, DirtyPcEntry{});
        in_ = PsxInterpReportInput{};
        in_.kernel_end = 0x10000;
        in_.text_lo = 0x10000;
        in_.text_hi = 0x98000;
        in_.table = table_.data();
        in_.table_size = uint32_t(table_.size());
    }
    // Fails the test on a result of zero or less. Otherwise the result is the length of the text,
    // which is used to cut the JSON out of the buffer.
    json report() {
        std::vector<char> buf(65536);
        const int n = psx_interp_report_json(buf.data(), int(buf.size()), &in_);
        EXPECT_GT(n, 0);
        return json::parse(std::string(buf.data(), size_t(n)));
    }
    std::vector<DirtyPcEntry> table_;
    PsxInterpReportInput in_;
};

TEST_F(InterpReport, PlacesHottestOrderAndLimit) {
    struct Case {
        uint32_t pc;
        const char* text;
        const char* place;
    };
    // The place follows from the physical address: 0xF000 is below the kernel end, 0x50000 is
    // inside the text range, and 0xA0000 is past 0x98000.
    const Case places[] = {
        {0x8000F000u, "0x8000F000", "kernel"}, {0x80050000u, "0x80050000", "text"}, {0x800A0000u, "0x800A0000", "overlay"}};
    // Hits rise with the index (1000, 1010, 1020), so the hottest list shows these three in
    // reverse, which is why the checks read hot[2 - i].
    for (size_t i = 0; i < 3; ++i) table_[i] = DirtyPcEntry{places[i].pc, 1000 + 10 * i, 5, 2, 0, 0, 0};
    // 40 more records; two with 500 hits come lower pc first; only 32 are listed.
    for (uint32_t i = 0; i < 40; ++i) table_[3 + i] = DirtyPcEntry{0x80060000u + 4 * (40 - i), 100 + i, 1, 1, 0, 0, 0};
    // The two equal entries sit in the table with the higher pc first, so only a real tie-break on
    // the address gives the expected order.
    table_[50] = DirtyPcEntry{0x80070008u, 500, 1, 1, 0, 0, 0};
    table_[51] = DirtyPcEntry{0x80070004u, 500, 1, 1, 0, 0, 0};
    table_[52] = DirtyPcEntry{0x80070010u, 0, 1, 1, 0, 0, 0};  // never hit: not listed
    const json r = report();
    const json& hot = r["per_address"]["hottest"];
    ASSERT_EQ(hot.size(), 32u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(hot[2 - i]["pc"], places[i].text);
        EXPECT_EQ(hot[2 - i]["place"], places[i].place);
    }
    EXPECT_EQ(hot[3]["pc"], "0x80070004");
    EXPECT_EQ(hot[4]["pc"], "0x80070008");
    // Three places and two 500-hit entries take indexes 0 to 4, which leaves 27 of the 32 rows.
    // The 40 entries have 100 to 139 hits, so the last row shows 139 - 26 = 113.
    EXPECT_EQ(hot[31]["hits"], 139 - 26);  // the 27 best of the 40 fill the rest
    // 3 + 40 + 2 = 45. The entry with zero hits and the table's blank entries are not counted.
    EXPECT_EQ(r["per_address"]["addresses"], 45);
    EXPECT_EQ(r["per_address"]["by_place"]["kernel"]["hits"], 1000);
}

// Checks how totals are split at game entry: until the preload is closed everything counts as
// preload, and afterwards the report shows the current counters minus those saved at entry.
TEST_F(InterpReport, SinceEntryAndPreload) {
    const uint64_t now[5] = {10, 20, 30, 40, 50};
    std::memcpy(in_.counters, now, sizeof now);
    in_.misses[3] = 9;
    json r = report();  // before game entry
    EXPECT_EQ(r["per_address"]["preload"]["game_started"], 0);
    EXPECT_EQ(r["interpreter_after_game_entry"]["insns_run"], 0);
    EXPECT_EQ(r["per_address"]["preload"]["interpreter"], r["interpreter"]);
    EXPECT_EQ(r["loader_miss_preload"]["above_kernel"]["outside_window"], 9);
    EXPECT_EQ(r["loader_miss_after_game_entry"]["above_kernel"]["outside_window"], 0);

    table_[0] = DirtyPcEntry{0x80050000u, 7, 3, 2, 0x1234, 1, 0x80010000u};
    const uint64_t at_start[5] = {4, 25, 30, 1, 0};
    // The entry counters have to be stored before the close, because closing freezes them.
    psx_interp_preload_counters(&in_.preload, at_start, in_.misses);
    // Closing moves the table's hits into the preload totals by place, here 7 for text at frame
    // 77. The entry keeps its pc, but its dispatch count starts again from zero.
    psx_interp_preload_close(table_.data(), uint32_t(table_.size()), 0x10000, 0x10000, 0x98000, 77, &in_.preload);
    EXPECT_EQ(table_[0].pc, 0x80050000u);
    EXPECT_EQ(table_[0].dispatches, 0u);
    // Once closed the counters keep their first values.
    psx_interp_preload_counters(&in_.preload, now, nullptr);
    EXPECT_EQ(in_.preload.counters[0], 4u);
    r = report();
    EXPECT_EQ(r["per_address"]["preload"]["game_started"], 1);
    EXPECT_EQ(r["per_address"]["preload"]["frame"], 77);
    EXPECT_EQ(r["per_address"]["preload"]["by_place"]["text"]["hits"], 7);
    // Each value is the counter now minus the counter at entry: 10 - 4 = 6 blocks and 50 - 0 = 50
    // handoffs. Instructions would be 20 - 25, which is held at 0 so that the unsigned subtraction
    // cannot wrap to a huge number.
    EXPECT_EQ(r["interpreter_after_game_entry"]["blocks_run"], 6);
    EXPECT_EQ(r["interpreter_after_game_entry"]["insns_run"], 0);  // counters went below the start
    EXPECT_EQ(r["interpreter_after_game_entry"]["native_handoffs"], 50);
}

TEST_F(InterpReport, LayoutAndSmallBuffer) {
    std::vector<char> buf(65536);
    const int n = psx_interp_report_json(buf.data(), int(buf.size()), &in_);
    const std::string text(buf.data(), size_t(n));
    // The exact whitespace is part of the contract: members are indented by four spaces and the
    // closing brace by two, so the text fits as a nested object inside a larger indented document.
    EXPECT_EQ(text.rfind("{\n    \"text_guard\":", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 4), "\n  }");
    char small[100];
    // A buffer that is too small gives -1 and an empty string, never a cut-off piece of JSON. A
    // null input gives -1 as well.
    EXPECT_EQ(psx_interp_report_json(small, sizeof small, &in_), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(psx_interp_report_json(small, sizeof small, nullptr), -1);
    EXPECT_STREQ(psx_interp_miss_reason_name(12), "static_text");
    EXPECT_STREQ(psx_interp_miss_reason_name(13), "unknown");
}

// ---- the event ring ----

class EventRing : public testing::Test {
protected:
    // Clearing restarts sequence numbers at 0, which the absolute numbers in these tests depend
    // on.
    void SetUp() override {
        debug_boot_machine();
        event_ring_clear();
    }
    void TearDown() override { event_ring_clear(); }
    testsupport::TempDir dir_;
};

TEST_F(EventRing, TailClampsAndListsOldestFirst) {
    json r = run(R"({"cmd":"event_ring_tail","id":1})");
    EXPECT_EQ(r["ring"], json::parse(R"({"total":0,"events":[]})"));
    for (uint32_t i = 0; i < 10; ++i) event_ring_record_aux(EV_DMA_KICK, i, 0x100 + i);
    // Kind 11 has no name of its own and is listed as "NONE". It is the eleventh event, so its
    // sequence number is 10.
    event_ring_record(11, 0);
    r = run(R"({"cmd":"event_ring_tail","id":2,"n":64})");
    const json& ev = r["ring"]["events"];
    ASSERT_EQ(ev.size(), 11u);
    EXPECT_EQ(ev[0]["seq"], 0);
    EXPECT_EQ(ev[0]["kind"], "DMA_KICK");
    EXPECT_EQ(ev[0]["mode"], "STATIC");
    EXPECT_EQ(ev[9]["aux"], "0x00000109");
    EXPECT_EQ(ev[10]["kind"], "NONE");

    struct Case {
        int n;
        size_t listed;
    };
    for (int i = 0; i < 5000; ++i) event_ring_record(EV_ENQ, 0x1C);
    // The count asked for is clamped to 1 through 4,000. In each case the list ends at the newest
    // event: 11 earlier events plus 5,000 make 5,011, so the last sequence number is 5010.
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{5000, 4000}}) {
        r = run(R"({"cmd":"event_ring_tail","id":3,"n":)" + std::to_string(c.n) + "}");
        EXPECT_EQ(r["ring"]["events"].size(), c.listed) << c.n;
        EXPECT_EQ(r["ring"]["events"].back()["seq"], 5010) << c.n;
    }
    EXPECT_EQ(run(R"({"cmd":"event_ring_clear","id":4})")["cleared"], true);
    EXPECT_EQ(event_ring_total(), 0u);
}

TEST_F(EventRing, DumpWritesTheNewest65536) {
    // 70,000 events overflow the 65,536 the ring holds, so the dump starts at 70000 - 65536 =
    // 4464. Unlike the tail command, the dump is not limited to 4,000 events.
    for (uint32_t i = 0; i < 70000; ++i) event_ring_record(EV_IRQ_GATE, i & 3);
    const std::string path = (dir_ / "ring.json").string();
    json r = run(R"({"cmd":"event_ring_dump","id":5,"path":")" + path + "\"}");
    EXPECT_EQ(r["entries"], 65536);
    EXPECT_EQ(r["file"], path);
    const json dumped = json::parse(testsupport::read_text(path));
    ASSERT_EQ(dumped.size(), 65536u);
    EXPECT_EQ(dumped[0]["seq"], 4464);
    EXPECT_EQ(dumped[65535]["seq"], 69999);

    // A refusal names the rule, not a failed open.
    r = run(R"({"cmd":"event_ring_dump","id":6,"path":")" + (dir_ / "missing" / "ring.json").string() + "\"}");
    EXPECT_EQ(r["error"], "path refused (its folder " + (dir_ / "missing").string() + " does not exist)");
}

// ---- host timing ----

TEST(HostSpans, ShortSpansDropAndLongOnesSaturate) {
    // Spans are stored for the whole process and other tests add to them, so the checks use
    // offsets from this total.
    const uint64_t before = host_span_total();
    // Spans under 50 µs are dropped without using a sequence number: 49 leaves the total
    // unchanged, and 50 is the shortest that is kept.
    host_span_record(kHostSpanProviderPoll, 1000, 49, 0);
    EXPECT_EQ(host_span_total(), before);
    host_span_record(kHostSpanProviderPoll, 1000, 50, 3);
    // From a thread that never stamps frames, whichever thread of this process stamped them before.
    std::thread([] { host_span_record(16, 2000, 0x1'0000'0000ull, 4); }).join();
    ASSERT_EQ(host_span_total(), before + 2);
    HostSpanRecord r{};
    ASSERT_EQ(host_span_get(before, &r), 1);
    EXPECT_EQ(r.duration_us, 50u);
    EXPECT_EQ(r.arg, 3);
    ASSERT_EQ(host_span_get(before + 1, &r), 1);
    // The duration of 0x100000000 needs 33 bits, so it is stored as the 32-bit maximum instead of
    // wrapping to 0.
    EXPECT_EQ(r.duration_us, 0xFFFFFFFFu);
    EXPECT_STREQ(host_span_kind_name(r.kind), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");
    EXPECT_EQ(host_span_get(before + 2, &r), 0);

    // "from" older than the oldest held starts at the oldest held.
    const json ring = run(R"({"cmd":"host_span_ring","id":1,"from":0,"n":65536})");
    EXPECT_EQ(ring["total"], before + 2);
    ASSERT_FALSE(ring["events"].empty());
    EXPECT_EQ(ring["events"][0][0], ring["oldest"]);
    // Events are compact arrays without field names, so the order of the elements matters. The
    // fifth element is copied from the reply itself and is therefore not checked; the last two are
    // on_main, 0 for the helper thread, and the argument 4.
    EXPECT_EQ(ring["events"].back(), json::parse(R"([)" + std::to_string(before + 1) +
                                                 R"(,"disc_read",2000,4294967295,)" +
                                                 std::to_string(ring["events"].back()[4].get<int>()) +
                                                 R"(,0,4])"));
}

TEST(HostSpans, FrameStampsCarryTheProcessCounters) {
    const uint64_t before = host_frame_stamp_total();
    // A read so that the process has read something.
    (void)testsupport::read_text("/proc/self/status");
    // The thread that stamps a frame is the one later spans treat as the main thread, which the
    // on_main checks below rely on.
    host_frame_stamp(42, 7, 0);
    int frame = 0, value = 0, value2 = -1;
    uint64_t t = 0;
    uint32_t faults = 0, kib = 0;
    ASSERT_EQ(host_frame_stamp_get(before, &frame, &t, &value, &value2, &faults, &kib), 1);
    EXPECT_EQ(frame, 42);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(value2, 0);
    EXPECT_GT(faults, 0u);
    EXPECT_GT(kib, 0u);
    // Spans recorded after a stamp carry its frame and, on the stamping thread, on_main.
    host_span_record(3, 0, 60, 0);
    HostSpanRecord r{};
    ASSERT_EQ(host_span_get(host_span_total() - 1, &r), 1);
    EXPECT_EQ(r.frame, 42u);
    EXPECT_EQ(r.on_main, 1);
    // The same span recorded from a thread that did not stamp the frame must have on_main at 0.
    // Joining first makes sure the record exists before it is read.
    std::thread([] { host_span_record(3, 0, 60, 0); }).join();
    ASSERT_EQ(host_span_get(host_span_total() - 1, &r), 1);
    EXPECT_EQ(r.on_main, 0);
}

TEST(LaunchTimings, NestingWrapAndLabels) {
    using namespace KestrivelV4;
    // A ring of its own keeps scope ids and sequence numbers starting at 1, whatever the
    // process-wide ring already holds.
    HostLaunchTimingRing ring;
    {
        HostLaunchTimingScope outer(kLaunchCommit, "pkg", "feature", ring);
        {
            // The temporary string dies at the end of this declaration, so the scope has to copy
            // the label when it is constructed. Of the 70 characters, 63 are kept and the
            // truncation flag is set.
            HostLaunchTimingScope inner(kLaunchDiscHash, std::string(70, 'x').c_str(), nullptr, ring);
            inner.set_ok();
        }
        // This scope opens while the outer one is still open on the main thread. Nesting is
        // tracked per thread, so it gets parent 0. The join completes it before the outer scope
        // closes, which fixes the record order as inner, other, outer.
        std::thread([&] { HostLaunchTimingScope other(kLaunchResolve, nullptr, nullptr, ring); }).join();
    }
    HostLaunchTimingRecord rec[4];
    uint64_t total = 0, overwritten = 0;
    ASSERT_EQ(host_launch_timing_snapshot(rec, 4, &total, &overwritten, ring), 3);
    EXPECT_EQ(rec[0].stage, kLaunchDiscHash);  // the nested scope completes first
    EXPECT_EQ(rec[0].parent_id, 1u);
    EXPECT_EQ(rec[0].ok, 1);
    EXPECT_EQ(std::strlen(rec[0].label), 63u);
    EXPECT_EQ(rec[0].labels_truncated, 1);
    EXPECT_EQ(rec[1].stage, kLaunchResolve);
    EXPECT_EQ(rec[1].parent_id, 0u);  // another thread
    EXPECT_EQ(rec[2].scope_id, 1u);
    EXPECT_EQ(rec[2].parent_id, 0u);
    EXPECT_EQ(rec[2].labels_truncated, 0);
    EXPECT_GE(rec[2].duration_us, rec[0].duration_us);

    // Each pass opens and closes one scope. With the three above that makes 257 records for 256
    // slots, so record 1 is overwritten and the snapshot starts at sequence 2.
    for (int i = 0; i < 254; ++i) HostLaunchTimingScope s(kLaunchSaveState, nullptr, nullptr, ring);
    std::vector<HostLaunchTimingRecord> all(256);
    ASSERT_EQ(host_launch_timing_snapshot(all.data(), 256, &total, &overwritten, ring), 256);
    EXPECT_EQ(total, 257u);
    EXPECT_EQ(overwritten, 1u);
    EXPECT_EQ(all[0].seq, 2u);
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
}

TEST(LaunchTimings, CommandReportsTheProcessRing) {
    using namespace KestrivelV4;
    debug_boot_machine();
    {
        // The quote in the label checks that the command escapes it; unescaped, it would break the
        // JSON reply. The process-wide ring may hold earlier scopes, so the request asks for just
        // the newest one.
        HostLaunchTimingScope s(kLaunchOverlayJoin, "a\"b", "f", host_launch_timing_ring());
        s.set_ok();
    }
    const json r = run(R"({"cmd":"host_launch_timings","id":2,"count":1})");
    EXPECT_EQ(r["clock"], "steady_us");
    EXPECT_EQ(r["capacity"], 256);
    ASSERT_EQ(r["entries"].size(), 1u);
    EXPECT_EQ(r["entries"][0]["stage"], "overlay_join");
    EXPECT_EQ(r["entries"][0]["package"], "a\"b");
    EXPECT_EQ(r["entries"][0]["ok"], 1);
    EXPECT_EQ(run(R"({"cmd":"host_profile","id":3})"),
              json::parse(R"({"id":3,"ok":true,"supported":0,"seq":0,"image_base":"0x0","samples":0,)"
                          R"("unbinned":0,"top":[],"modules":[]})"));
}

// ---- present cadence ----

class Cadence : public testing::Test {
protected:
    // Starts a fresh measurement: the reset takes effect at the next present, which records nothing.
    void SetUp() override {
        VideoCadenceStats s{};
        psx_video_telemetry_cadence(0, 1, &s);
        psx_video_telemetry_present_at(1, t_);
    }
    // Moves the simulated clock forward and reports a present at that moment, so no test has to
    // wait in real time. A status of 0 stands for a failed present.
    void present_after(uint64_t gap_us, int status = 1) {
        t_ += gap_us;
        psx_video_telemetry_present_at(status, t_);
    }
    // Simulated time in microseconds. Each test gets a new fixture and so starts again from this
    // value, possibly earlier than the last present of the previous test; the reset in SetUp keeps
    // that step back from being measured as an interval.
    uint64_t t_ = 1'000'000'000;
};

TEST_F(Cadence, PercentilesOfTenIntervals) {
    VideoCadenceStats s{};
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.swaps, 0u);
    // Intervals 1000..10000 µs in a shuffled order; the sorted index picks the value.
    for (uint64_t v : {7000, 1000, 10000, 3000, 9000, 2000, 5000, 8000, 4000, 6000}) present_after(v);
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 10u);
    EXPECT_EQ(s.p50_us, 6000u);  // index 5
    // With ten samples both p95 and p99 land on index 8, so the longest interval shows up only in
    // max_us.
    EXPECT_EQ(s.p95_us, 9000u);  // index 8
    EXPECT_EQ(s.p99_us, 9000u);
    EXPECT_EQ(s.max_us, 10000u);
    EXPECT_EQ(s.mean_us, 5500u);
    // The limit is 1.5 x 6000 = 9000 and the comparison is strict, so the 9000 interval, exactly
    // on the limit, is no hitch.
    EXPECT_EQ(s.hitches, 1u);  // only 10000 is above 1.5 x 6000
    // The ten intervals add up to 55,000 µs, or 0.055 s, which gives about 181.8 presents per
    // second.
    EXPECT_NEAR(s.fps, 10.0 / 0.055, 0.01);
    char json_text[512];
    ASSERT_GT(psx_video_telemetry_cadence_json(0, 0, json_text, sizeof json_text), 0);
    // The function writes the members without the surrounding braces, so they are added here
    // before parsing.
    const json j = json::parse(std::string("{") + json_text + "}");
    EXPECT_EQ(j["measurement"], "host_api_completion");
    EXPECT_EQ(j["p50_us"], 6000);
}

TEST_F(Cadence, FailedPresentsWindowsAndReset) {
    VideoTelemetrySnapshot before{}, after{};
    // The snapshot's error and present counts are not cleared by a cadence reset, so the test
    // compares the difference between two snapshots.
    psx_video_telemetry_snapshot(&before);
    present_after(16000);
    present_after(5000, 0);  // failed: counted, not measured
    present_after(11000);    // spans the failed one
    psx_video_telemetry_snapshot(&after);
    EXPECT_EQ(after.errors, before.errors + 1);
    EXPECT_EQ(after.presents, before.presents + 2);
    VideoCadenceStats s{};
    psx_video_telemetry_cadence(0, 0, &s);
    ASSERT_EQ(s.swaps, 2u);
    // The failed present does not move the start of the interval: 5000 + 11000 = 16000 is measured
    // from the last successful one. Both samples are therefore 16000.
    EXPECT_EQ(s.max_us, 16000u);
    EXPECT_EQ(s.p50_us, 16000u);

    present_after(1'200'000);
    // The window is given in milliseconds and intervals in microseconds: 1,200,000 µs does not fit
    // into 1,000 ms. The result is still valid, with no swaps in it.
    psx_video_telemetry_cadence(1000, 0, &s);  // the newest interval alone exceeds the window
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.swaps, 0u);

    psx_video_telemetry_cadence(0, 1, &s);
    // A reset shows at once in the next query, even before another present arrives.
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.swaps, 0u);
    present_after(16000);  // the first present after a reset records nothing
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 0u);
    present_after(17000);
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 1u);
}

TEST(VideoTelemetry, ComposeSnapshotAndShots) {
    psx_video_telemetry_compose(kPresenterVulkan, 2, 0, 0, 1280, 720, 0, 0);
    VideoTelemetrySnapshot s{};
    psx_video_telemetry_snapshot(&s);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.kind, kPresenterVulkan);
    EXPECT_EQ(s.out_w, 1280);
    // The Vulkan refusal needs a live Vulkan renderer: the run under Xvfb shows it.
    present_shot_set_headless(0);
    // A path of 512 characters is refused with 0, while the short name after it is accepted with
    // 1.
    EXPECT_EQ(psx_video_telemetry_capture(std::string(512, 'a').c_str()), 0);
    EXPECT_EQ(psx_video_telemetry_capture("shot.png"), 1);
    char drain[512];
    // Takes the accepted request out again so that it does not stay pending for whatever runs next
    // in this process.
    EXPECT_EQ(present_shot_take(drain, sizeof drain), 1);
    // The headless flag outlives the test, so it is set back on before leaving.
    present_shot_set_headless(1);
}

}  // namespace
