// The trace, watch and frame-history commands run through the command table on the calling
// thread: empty rings and their shapes, arm and clear limits, the ring walk over records a test
// feeder appends, and the frame history over frames recorded from a registered CPU.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_rings.h"
#include "psx/callret_watch.h"
#include "psx/cpu_state.h"
#include "psx/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_machine.h"

namespace {

using debugclient::int_field;
using debugclient::count_of;

// Each test gets a freshly booted machine and drives the command table through debug_run, which
// returns the whole reply line. Tests that need records write the ring arrays and their counters
// directly, so a change to a record layout or a head or sequence variable has to be carried over
// here too.
class DebugTraces : public testing::Test {
protected:
    // The frame counter, the call watch window and its sequence are process globals. They go back
    // to zero here so that totals, frame numbers and "armed":false hold whichever test ran before.
    void SetUp() override {
        debug_boot_machine();
        s_frame_count = 0;
        debug_trace_startup();
        // Equal bounds make an empty window, which is the disarmed state of the call watch.
        g_callret_lo = g_callret_hi = 0;
        g_callret_seq = 0;
    }
    // Some tests register a CPUState that lives on their own stack. The pointer has to be
    // withdrawn before the next test, or the server would hold the address of a dead object.
    void TearDown() override { debug_server_set_cpu(nullptr); }
};

// ---- empty rings ----
TEST_F(DebugTraces, EmptyRingsAnswerTheirShapes) {
    // A null reply marks a request that is run for its effect alone; its answer is not compared.
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"wtrace_dump","id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"pc_lo":"0x00000000","pc_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_dump","id":1,"pc_lo":"80010000"})",
         R"({"id":1,"ok":true,"total":0,"available":0,"pc_lo":"0x80010000","pc_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_stats","id":2})",
         R"({"id":2,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":22})"},
        {R"({"cmd":"wtrace_boot_dump","id":3})", R"({"id":3,"ok":true,"total":0,"stored":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_boot_summary","id":3})",
         R"({"id":3,"ok":true,"total":0,"stored":0,"distinct":0,"overflow":false,"entries":[]})"},
        {R"({"cmd":"wtrace_boot_stats","id":4})",
         R"({"id":4,"ok":true,"total":0,"stored":0,"capacity":262144,"newest_seq":0,"ranges":1,"full":false,"env_ranges":0,"env_error":""})"},
        {R"({"cmd":"wtrace_all_dump","id":5})", R"({"id":5,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_all_stats","id":6})",
         R"({"id":6,"ok":true,"total":0,"capacity":4194304,"oldest_seq":0,"newest_seq":0})"},
        {R"({"cmd":"wtrace_trans_dump","id":7})", R"({"id":7,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_trans_stats","id":8})",
         R"({"id":8,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0,"ranges":1,"env_ranges":0,"env_error":""})"},
        {R"({"cmd":"call_focus_dump","id":9})",
         R"({"id":9,"ok":true,"total":0,"available":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"call_focus_stats","id":10})",
         R"({"id":10,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0})"},
        {R"({"cmd":"mmio_dump","id":11})", R"({"id":11,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"rtrace_dump","id":12})", R"({"id":12,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"rtrace_stats","id":13})",
         R"({"id":13,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":2})"},
        {R"({"cmd":"rtrace_ranges","id":14})",
         "{\"id\":14,\"ok\":true,\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
         "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}"},
        {R"({"cmd":"pc_probe_dump","id":15})",
         "{\"id\":15,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n],\"samples\":[\n]}"},
        {R"({"cmd":"cyc_watch_dump","id":16})",
         "{\"id\":16,\"ok\":true,\"anchor\":\"0x00000000\",\"anchor_phys\":\"0x00000000\",\"end\":\"0x00000000\","
         "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":16,\"hits\":0,\"entries\":[\n]}"},
        {R"({"cmd":"probe_trace","id":17,"count":0})", "{\"id\":17,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}"},
        {R"({"cmd":"sreg_trace_stats","id":18})", R"({"id":18,"ok":true,"total":0,"available":0,"capacity":262144})"},
        {R"({"cmd":"sreg_trace_find","id":19})", R"({"id":19,"ok":true,"found":false,"total":0,"entries":[]})"},
        {R"({"cmd":"sreg_trace_dump","id":20})",
         R"({"id":20,"ok":true,"total":0,"available":0,"oldest_seq":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"thread_trace","id":21,"kind":99})",
         R"({"id":21,"ok":true,"total":0,"available":0,"entries":[],"emitted":0,"oldest_seq":0})"},
        {R"({"cmd":"restore_trace","id":22})", R"({"id":22,"ok":true,"total":0,"available":0,"entries":[]})"},
        {R"({"cmd":"restore_trace_window","id":23,"byte_seq":3,"before":9})",
         R"({"id":23,"ok":true,"total":0,"available":0,"byte_seq":3,"entries":[],"emitted":0})"},
        {R"({"cmd":"restore_trace_window","id":24})", R"({"id":24,"ok":false,"error":"missing byte_seq"})"},
        {R"({"cmd":"evcb_walk_dump","id":25})",
         "{\"id\":25,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[\n]}"},
        {R"({"cmd":"evcb_walk_stats","id":26})",
         R"({"id":26,"ok":true,"total":0,"entry_count":0,"exit_count":0,"unwound_count":0,"pending_active":0,"ring_cap":4096,"max_entries":32})"},
        {R"({"cmd":"callret_watch","id":27})",
         R"({"id":27,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000","total":0,"entries":[]})"},
        {R"({"cmd":"history","id":28})", R"({"id":28,"ok":true,"count":0,"oldest":0,"newest":0})"},
        {R"({"cmd":"get_frame","id":29,"frame":0})", R"({"id":29,"ok":false,"error":"frame not in buffer"})"},
        {R"({"cmd":"first_failure","id":30})", R"({"id":30,"ok":true,"frame":-1,"message":"no failures found"})"},
        {R"({"cmd":"frame_fingerprint","id":31})", R"({"id":31,"ok":true,"total":0,"available":0,"entries":[]})"},
        {R"({"cmd":"frame_fingerprint","id":32,"reset_on_load":1})", R"({"id":32,"ok":true,"armed":1})"},
        {R"({"cmd":"capture_freeze","id":33,"frame":0})",
         R"({"id":33,"ok":true,"freeze_frame":0,"cur_frame":0,"frozen":0})"},
        {R"({"cmd":"ra_load_watch","id":34,"value":"0x1234"})", nullptr},
    };
    // The cases share one machine and run in table order. Requests that change state, such as
    // reset_on_load, capture_freeze and the load watch, therefore stand at the end, behind the
    // cases that expect untouched rings.
    for (const Case& c : cases) {
        const std::string reply = debug_run(c.request);
        // The table leaves out the line feed that ends each reply, so it is added for the
        // comparison.
        if (c.reply) {
            EXPECT_EQ(reply, std::string(c.reply) + "\n") << c.request;
        }
    }
    // Sent without a value, the command reports the watch that the last table case set: 0x1234
    // comes back padded to 0x00001234.
    const std::string ra = debug_run(R"({"cmd":"ra_load_watch","id":35})");
    // rfind with position 0 can match at index 0 alone, which makes it a starts-with test. The
    // middle of this reply is left open, and the next two checks pin the start and the end of the
    // register list.
    EXPECT_EQ(ra.rfind("{\"id\":35,\"ok\":true,\"watch\":\"0x00001234\",\"valid\":0,", 0), 0u) << ra;
    EXPECT_NE(ra.find("\"regs\":{\"zero\":\"0x00000000\",\"at\":"), std::string::npos) << ra;
    EXPECT_NE(ra.find("\"ra\":\"0x00000000\"}}\n"), std::string::npos) << ra;
}

// ---- arm, list and clear limits ----
TEST_F(DebugTraces, WriteRangesKeepTheirLimits) {
    // Replacing the range list with lo equal to hi is answered as ok, yet it stores no range. The
    // 22 ranges armed at startup are gone afterwards, so the count below is 0.
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_range","id":1,"lo":"0x100","hi":"0x100"})"),
              "{\"id\":1,\"ok\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000100\"}\n");
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"wtrace_stats"})"), "ranges"), 0);
    // A request that lacks one bound is refused and takes no slot, which keeps the slot numbers in
    // the loop below starting at 0.
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_add","id":2,"lo":"0x80001000"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"missing hi\"}\n");
    // Fills the list to its limit of 64. Since it was emptied above, the slot in each reply equals
    // the loop index, and slot 63 gets lo 0x1000 + 63 * 16 = 0x13F0.
    for (int i = 0; i < 64; i++) {
        char line[96];
        std::snprintf(line, sizeof line, "{\"cmd\":\"wtrace_arm\",\"id\":3,\"lo\":\"0x%X\",\"hi\":\"0xA0000000\"}",
                      0x1000 + i * 16);
        const std::string reply = debug_run(line);
        // Stops at the first wrong slot, because the checks that follow depend on a completely
        // filled list.
        ASSERT_EQ(int_field(reply, "slot"), i) << reply;
    }
    // Kept whole as a reference; the same request with the same id is sent again after the refused
    // add.
    const std::string before = debug_run(R"({"cmd":"wtrace_ranges","id":4})");
    EXPECT_EQ(int_field(before, "count"), 64);
    // The hi is masked to its physical address.
    EXPECT_NE(before.find("{\"slot\":63,\"lo\":\"0x000013F0\",\"hi\":\"0x00000000\"}]}"), std::string::npos) << before;
    // The bounds 1 and 2 are valid, so the limit alone causes this refusal. It also shows that
    // wtrace_add and wtrace_arm fill the same list.
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_add","id":5,"lo":"1","hi":"2"})"),
              "{\"id\":5,\"ok\":false,\"error\":\"max ranges reached (64)\"}\n");
    // A refused add must leave the list as it was, down to the last byte of the reply.
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_ranges","id":4})"), before);
    // Slot 64 is one past the last valid index.
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_del","id":6,"slot":64})"), "{\"id\":6,\"ok\":false,\"error\":\"invalid slot\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_disarm","id":7,"slot":0})"), "{\"id\":7,\"ok\":true}\n");
    const std::string after = debug_run(R"({"cmd":"wtrace_ranges","id":8})");
    EXPECT_EQ(int_field(after, "count"), 63);
    // Removing slot 0 moves the later ranges down: the range with lo 0x1010, formerly slot 1, is
    // now slot 0. A client has to list the ranges again after a removal, because the slot numbers
    // it holds no longer fit.
    EXPECT_NE(after.find("[{\"slot\":0,\"lo\":\"0x00001010\""), std::string::npos) << after;
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_disarm_all","id":9})"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_ranges","id":10})"), "{\"id\":10,\"ok\":true,\"count\":0,\"ranges\":[]}\n");
}

// Two read ranges are armed at startup, so new ones begin at slot 2 and six more reach the limit
// of eight. The same bounds are given six times and each gets its own slot, so duplicates are not
// merged.
TEST_F(DebugTraces, ReadRangesStopAtEight) {
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(int_field(debug_run(R"({"cmd":"rtrace_arm","lo":"1F801100","hi":"1F801110"})"), "slot"), 2 + i);
    // Taken when the list is full and compared after the refused ninth range, to show that the
    // refusal changes nothing.
    const std::string full = debug_run(R"({"cmd":"rtrace_ranges","id":1})");
    EXPECT_EQ(debug_run(R"({"cmd":"rtrace_arm","id":2,"lo":"1F801100","hi":"1F801110"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"max ranges reached\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"rtrace_ranges","id":1})"), full);
    EXPECT_EQ(int_field(full, "count"), 8);
}

// Covers how the PC list is put together from the given text and a built-in list, and what the
// limits do to it.
TEST_F(DebugTraces, PcProbeListsSixteenDistinctPcs) {
    std::string pcs;
    // to_string writes decimal digits, which the command reads as hex after the 0x. The values are
    // therefore not four bytes apart everywhere, but they are 20 distinct PCs, which is what
    // counts here. Spaces and commas alternate to cover both separators.
    for (int i = 0; i < 20; i++) pcs += "0x" + std::to_string(80010000 + i * 4) + (i % 2 ? "," : " ");
    const std::string armed = debug_run("{\"cmd\":\"pc_probe_arm\",\"id\":1,\"pcs\":\"" + pcs + "\"}");
    // Twenty PCs were given and 16 are kept. The surplus is dropped without an error, so a client
    // has to read n_pcs to learn how many are armed.
    EXPECT_EQ(armed, "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":16,\"sample_max\":32,\"qo_intro\":0}\n");
    // A PC of the built-in list given again, and zero, are listed once and skipped.
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"pc_probe_arm","qo_intro":2,"pcs":"0x80044580 0 0x80044580 0x80099999"})"),
                    "n_pcs"),
              9);
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"pc_probe_arm","qo_intro":7,"n":100})"), "n_pcs"), 9);
    // The sample limit asked for is 100 and is held at 64. Without n it is 32, as in the first
    // reply above.
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"pc_probe_arm","qo_intro":7,"n":100})"), "sample_max"), 64);
    EXPECT_EQ(debug_run(R"({"cmd":"pc_probe_arm","id":2})"),
              "{\"id\":2,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or qo_intro=1..5\"}\n");
    // The refused request above was not without effect: the nine PCs armed before it are gone and
    // the probe is off.
    const std::string dump = debug_run(R"({"cmd":"pc_probe_dump","id":3})");
    EXPECT_EQ(dump.rfind("{\"id\":3,\"ok\":true,\"armed\":0,\"n_pcs\":0,", 0), 0u) << dump;
}

// Anchor and end are compared by their physical addresses, while the reply shows both forms.
TEST_F(DebugTraces, CycleWatchRegionAndHits) {
    EXPECT_EQ(debug_run(R"({"cmd":"cyc_watch","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n");
    // The end 0xA0000000 has physical address 0, which lies below the anchor's 0x00010000, so
    // region is 0 and the watch covers the single PC. The 5000 hits asked for are held at 1024.
    EXPECT_EQ(debug_run(R"({"cmd":"cyc_watch","id":2,"pc":"80010000","end":"0xA0000000","n":5000})"),
              "{\"id\":2,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0xA0000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":1024}\n");
    for (int i = 0; i < 3; i++) debug_cyc_watch_observe(0x80010000);  // the same PC at the same cycle counts once
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"cyc_watch_dump"})"), "hits"), 1);
    EXPECT_EQ(debug_run(R"({"cmd":"cyc_watch_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
}

// Calls the parser directly, since it takes the text as an argument and needs no environment. It
// returns the number of ranges, or -1 with a text that names the offending range, counted from 1.
TEST_F(DebugTraces, BootRangeVariableIsCheckedWithItsTexts) {
    // For a refused text ranges is -1; for an accepted one the error must be empty.
    struct Case {
        const char* text;
        int ranges;
        const char* error;
    } cases[] = {
        {"1-2", 1, ""},
        {" 80010000 - 80020000 ,\t0x100-0x200", 2, ""},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 8, ""},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
        {"20-10", -1, "range 1: hi must exceed lo (physical)"},
        {"1-2,80000010-00000010", -1, "range 2: hi must exceed lo (physical)"},
        {"1-2,zz-3", -1, "range 2: expected hex lo-hi"},
        {"1-2,", -1, "range 2: expected hex lo-hi"},
        {"12", -1, "range 1: expected hex lo-hi"},
    };
    // The numbers are hex, so 9-a and f-10 are valid ranges. 80000010-00000010 is refused because
    // both ends have physical address 0x10, which leaves hi equal to lo. The comma at the end of
    // "1-2," opens a second, empty range and fails as range 2.
    for (const Case& c : cases) {
        // Left uninitialised on purpose of the check: the parser has to write the empty text
        // itself when it succeeds.
        char error[96];
        EXPECT_EQ(wtrace_parse_boot_ranges(c.text, error, sizeof error), c.ranges) << c.text;
        EXPECT_STREQ(error, c.error) << c.text;
    }
}

// ---- the ring walk over fed records ----
void feed_wtrace(uint64_t n) {
    // Appends as a ring writer does: fill the slot at the head, move the head on, then count the
    // record. Head and sequence must advance together, because the dump finds the oldest slot from
    // the one and the number of records from the other.
    for (uint64_t seq = 0; seq < n; seq++) {
        WtraceRecord& r = s_wtrace[s_wtrace_head];
        // After a wrap the slot still holds an older record, so it is cleared before the fields
        // are set.
        r = WtraceRecord{};
        r.seq = seq;
        // Sixteen addresses in turn, 0x1000 to 0x103C, so an address filter that admits one of
        // them passes every sixteenth record.
        r.addr = 0x1000 + static_cast<uint32_t>(seq % 16) * 4;
        r.pc = 0x80010000;
        // One hundred records to a frame: frame 5 holds sequence numbers 500 to 599.
        r.frame = static_cast<uint32_t>(seq / 100);
        // The modulo brings the head back to slot 0 after the last slot. After 262145 records the
        // head is 1 and slot 0 holds record 262144.
        s_wtrace_head = (s_wtrace_head + 1) % kWtraceCapacity;
        s_wtrace_seq++;
    }
}

TEST_F(DebugTraces, RingWalkOverFedRecords) {
    // One more than the capacity of 262144, the smallest count that overwrites a record. Record 0
    // is lost, so the oldest is 1.
    feed_wtrace(262145);
    const std::string stats = debug_run(R"({"cmd":"wtrace_stats"})");
    EXPECT_EQ(int_field(stats, "total"), 262145);
    EXPECT_EQ(int_field(stats, "oldest_seq"), 1);
    EXPECT_EQ(int_field(stats, "newest_seq"), 262144);
    // Oldest first starts at the head slot; newest first at the record before it.
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"wtrace_dump","count":1})"), "seq"), 1);
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"wtrace_dump","count":1,"newest":1})"), "seq"), 262144);
    // A count below 1 is raised to 1 and a count above 2048 is cut to 2048.
    struct Case {
        int count;
        size_t entries;
    } counts[] = {{0, 1}, {-5, 1}, {3, 3}, {5000, 2048}};
    for (const Case& c : counts) {
        const std::string reply = debug_run("{\"cmd\":\"wtrace_dump\",\"count\":" + std::to_string(c.count) + "}");
        EXPECT_EQ(count_of(reply, "{\"seq\":"), c.entries) << c.count;
        EXPECT_EQ(int_field(reply, "emitted"), static_cast<long>(c.entries));
    }
    // Filters: one address of sixteen, a frame window, a PC window that holds no record.
    const std::string one = debug_run(R"({"cmd":"wtrace_dump","count":2048,"addr_lo":"1004","addr_hi":"1008"})");
    // The upper address is exclusive, so 1004 to 1008 admits the one word at 0x1004. It occurs
    // 262144 / 16 = 16384 times, more than the dump limit, so 2048 entries come back. The equal
    // total on the next line shows that no other address slipped in.
    EXPECT_EQ(count_of(one, "\"addr\":\"0x00001004\""), 2048u);
    EXPECT_EQ(count_of(one, "{\"seq\":"), 2048u);
    // Both frame bounds are inclusive: frames 5 and 6 with 100 records each give 200.
    const std::string frames = debug_run(R"({"cmd":"wtrace_dump","count":2048,"frame_lo":5,"frame_hi":6})");
    EXPECT_EQ(int_field(frames, "emitted"), 200);
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"wtrace_dump","pc_lo":"80020000"})"), "emitted"), 0);
    // The PC window is given in physical addresses and still matches the records at 0x80010000,
    // because the segment bits are masked off. With every record matching, the count of 7 decides.
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"wtrace_dump","pc_lo":"00010000","pc_hi":"00010004","count":7})"),
                    "emitted"),
              7);
    // Clearing also sets the sequence back, so the total starts again from 0.
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_clear","id":4})"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"wtrace_stats"})"), "total"), 0);
}

// Both arrays are filled from slot 0 with fewer records than they can hold, so nothing wraps and
// slot i holds sequence number i.
TEST_F(DebugTraces, BootAndCallFocusCountLimits) {
    for (uint32_t i = 0; i < 5000; i++) {
        s_wtrace_boot[i] = WtraceRecord{};
        s_wtrace_boot[i].seq = i;
        // Even records go to 0x2004 and odd ones to 0x2000, 2500 each. Record 0 makes 0x2004 the
        // first address seen.
        s_wtrace_boot[i].addr = i % 2 ? 0x2000 : 0x2004;
        // Every third record writes 0 and the others 0xFF, which gives each address both repeated
        // values and changes.
        s_wtrace_boot[i].new_value = i % 3 ? 0xFF : 0;
        CallFocusRecord& c = s_call_focus[i];
        c = CallFocusRecord{};
        c.seq = i;
        // Four functions in turn, 0x80020000 to 0x80020300, with the frame equal to the record
        // index.
        c.field[kCfFunc] = 0x80020000 + (i % 4) * 0x100;
        c.field[kCfFrame] = i;
    }
    // The readers go by these counters and not by the array contents; without them the records
    // above would stay invisible.
    s_wtrace_boot_count = 5000;
    s_wtrace_boot_total = 5000;
    s_call_focus_seq = 5000;
    // The two dumps have different limits for the same request: 1024 entries here and 512 for the
    // call records below.
    EXPECT_EQ(count_of(debug_run(R"({"cmd":"wtrace_boot_dump","count":5000})"), "{\"seq\":"), 1024u);
    EXPECT_EQ(count_of(debug_run(R"({"cmd":"call_focus_dump","count":5000})"), "{\"seq\":"), 512u);
    // The two number styles are deliberate. A frame without 0x is decimal, so the window is 100 to
    // 256, while the function address is hex without a prefix. The matching records have index % 4
    // == 1, and (253 - 101) / 4 + 1 = 39.
    const std::string func = debug_run(R"({"cmd":"call_focus_dump","count":512,"func":"80020100","frame_lo":"100","frame_hi":"0x100"})");
    EXPECT_EQ(int_field(func, "emitted"), 39) << func.substr(0, 200);  // frames 101, 105, ... 253
    // seq_hi is exclusive: with 4000 the newest record shown is 3999. As 3999 % 4 is 3, its
    // function is 0x80020300.
    const std::string newest = debug_run(R"({"cmd":"call_focus_dump","count":1,"newest":1,"seq_hi":"4000"})");
    EXPECT_EQ(int_field(newest, "seq_hi"), 4000);
    EXPECT_NE(newest.find("\"entries\":[{\"seq\":3999,\"func\":\"0x80020300\""), std::string::npos) << newest;
    // Two addresses summarised into a table of one: the second overflows.
    const std::string summary = debug_run(R"({"cmd":"wtrace_boot_summary","max_addrs":1})");
    EXPECT_NE(summary.find("\"distinct\":1,\"overflow\":true"), std::string::npos) << summary;
    // The one table row belongs to 0x2004, the address of record 0, and counts its 2500 writes.
    EXPECT_NE(summary.find("\"writes\":2500,"), std::string::npos) << summary;
    // Record 0 writes 0 to this address and record 2 writes 0xFF, so the first nonzero write is
    // number 2.
    EXPECT_NE(summary.find("\"has_ff\":true,\"has_ffff\":false,\"first_nonzero_seq\":2,"), std::string::npos) << summary;
    // Transitions list changes and not writes. Records 0, 2, 4, 6 and 8 write 0, FF, FF, 0, FF;
    // the repeated FF of record 4 is left out.
    EXPECT_NE(summary.find("\"transitions\":[\"0x00000000\",\"0x000000FF\",\"0x00000000\",\"0x000000FF\""),
              std::string::npos)
        << summary;
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_boot_reset","id":1})"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"call_focus_reset","id":2})"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"wtrace_boot_stats"})"), "stored"), 0);
}

// The thread and restore rings are filled side by side with three records each, small enough to
// count every filter result by hand.
TEST_F(DebugTraces, ThreadTraceNamesAndWindows) {
    for (uint32_t i = 0; i < 3; i++) {
        ThreadTraceRecord& r = s_thread_trace[i];
        r = ThreadTraceRecord{};
        r.seq = i;
        // Kind 8 has a name in the dump, while 77 has none and is shown as "unknown".
        r.kind = i == 2 ? 77 : 8;
        r.current_tcb = 0xA000E000;
        r.target_tcb = 0xA000E0C0;
        r.frame = 10 + i;
        RestoreTraceRecord& s = s_restore_trace[i];
        s = RestoreTraceRecord{};
        s.seq = i;
        s.kind = 2;
        // The byte positions become 0, 5 and 10, which the window request below is measured
        // against.
        s.byte_seq = 5 * i;
    }
    // Each sequence doubles as the number of records held, so both have to be set before the dumps
    // see anything.
    s_thread_trace_seq = s_restore_trace_seq = 3;
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"thread_trace","kind":99})"), "emitted"), 0);
    const std::string all = debug_run(R"({"cmd":"thread_trace"})");
    EXPECT_EQ(count_of(all, "\"name\":\"switch_to\""), 2u);
    EXPECT_EQ(count_of(all, "\"name\":\"unknown\""), 1u);
    // The tcb filter also matches the target, as the current one here is 0xA000E000. The frame
    // bound is decimal and inclusive: frames 10 and 11 pass and 12 does not, whereas hex 0x11
    // would let in all three.
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"thread_trace","tcb":"0xA000E0C0","frame_hi":"11"})"), "emitted"), 2);
    // The window runs from 4 - 9 to 4 + 1. Its lower end stops at 0 instead of wrapping to a huge
    // unsigned number, so the records at 0 and 5 match and the one at 10 does not.
    const std::string window = debug_run(R"({"cmd":"restore_trace_window","byte_seq":4,"before":9,"after":1})");
    EXPECT_EQ(int_field(window, "emitted"), 2);
    EXPECT_NE(window.find("\"name\":\"rfe_escape\""), std::string::npos);
    EXPECT_EQ(count_of(debug_run(R"({"cmd":"restore_trace","count":2})"), "{\"seq\":"), 2u);
    EXPECT_EQ(debug_run(R"({"cmd":"thread_trace_clear","id":1})"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"restore_trace_clear","id":1})"), "{\"id\":1,\"ok\":true}\n");
}

// ---- frame history over frames recorded from a registered CPU ----
TEST_F(DebugTraces, FrameHistoryRecordsFramesAndSnapshotWindows) {
    // The server keeps the address of this object, so it must live until TearDown withdraws it.
    // All registers start at zero, which makes the one set below easy to find.
    CPUState cpu{};
    cpu.gpr[4] = 0x1234;
    debug_server_set_cpu(&cpu);
    // Each byte holds its own offset, so the hex of a read shows at once where it was taken from.
    for (uint32_t i = 0; i < 128; i++) psx_host_write_byte(0x80001000 + i, static_cast<uint8_t>(i));
    // The snapshot address is set before frames are recorded, because a frame can answer RAM reads
    // just for the regions saved with it.
    EXPECT_EQ(debug_run(R"({"cmd":"set_snapshot","id":1,"slot":1,"addr":"80001000"})"),
              "{\"id\":1,\"ok\":true,\"slot\":1,\"addr\":\"0x80001000\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"set_snapshot","id":2,"slot":4,"addr":"80001000"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n");
    // Recording also advances the frame counter, so these are frames 0, 1 and 2.
    for (int f = 0; f < 3; f++) debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 3u);
    EXPECT_EQ(debug_run(R"({"cmd":"history","id":3})"), "{\"id\":3,\"ok\":true,\"count\":3,\"oldest\":0,\"newest\":2}\n");
    // verify_pass is -1 for a frame that was not verified. Register 4 is the fifth value in the
    // list and carries the 0x1234 set above.
    const std::string frame = debug_run(R"({"cmd":"get_frame","id":4,"frame":2})");
    EXPECT_EQ(frame.rfind("{\"id\":4,\"ok\":true,\"frame\":2,\"verify_pass\":-1,\"diff_count\":0,", 0), 0u) << frame;
    EXPECT_NE(frame.find("\"last_func\":\"(no tracking)\",\"gpr\":[\"0x00000000\",\"0x00000000\",\"0x00000000\","
                         "\"0x00000000\",\"0x00001234\""),
              std::string::npos)
        << frame;
    // Offset 0x10 in the filled block gives the bytes 10 11 12 13.
    EXPECT_EQ(debug_run(R"({"cmd":"read_frame_ram","id":5,"frame":1,"addr":"80001010","len":4})"),
              "{\"id\":5,\"ok\":true,\"frame\":1,\"addr\":\"0x80001010\",\"len\":4,\"hex\":\"10111213\"}\n");
    // These four bytes would end at 0x80001082, past the 128 bytes from 0x80001000. A read that
    // crosses the end of a region is refused as a whole and not shortened.
    EXPECT_EQ(debug_run(R"({"cmd":"read_frame_ram","id":6,"frame":1,"addr":"8000107E","len":4})"),
              "{\"id\":6,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n");
    // Frame 3 is the next one to be recorded, so it is not held yet.
    EXPECT_EQ(debug_run(R"({"cmd":"read_frame_ram","id":7,"frame":3,"addr":"80001000"})"),
              "{\"id\":7,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
    // The end is inclusive: frames 1 and 2 come as objects, and 3 and 4, not recorded yet, as
    // null, so positions in the list still match frame numbers.
    const std::string ts = debug_run(R"({"cmd":"frame_timeseries","id":8,"start":1,"end":4})");
    EXPECT_EQ(count_of(ts, "{\"f\":"), 2u);
    EXPECT_NE(ts.find(",null,null]}"), std::string::npos) << ts;
    const std::string fp = debug_run(R"({"cmd":"frame_fingerprint","id":9,"frame_lo":2})");
    EXPECT_EQ(count_of(fp, "{\"frame\":"), 2u) << fp;
    // With a write count of 0 both hashes show the same nonzero value, so a reader cannot take a
    // zero hash as the sign of a frame without writes.
    EXPECT_NE(fp.find("\"wr\":\"0x14650fb0739d0383\",\"pc\":\"0x14650fb0739d0383\",\"wc\":0,"), std::string::npos) << fp;
    // A negative start is treated like a missing one, while a start behind the end, below, is a
    // valid request with an empty answer.
    EXPECT_EQ(debug_run(R"({"cmd":"frame_range","id":10,"start":-1,"end":3})"),
              "{\"id\":10,\"ok\":false,\"error\":\"missing start/end\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"frame_range","id":11,"start":5,"end":2})"), "{\"id\":11,\"ok\":true,\"frames\":[]}\n");
}

// ---- interrupt traces and the EvCB snapshot over guest RAM ----
TEST_F(DebugTraces, EvcbSnapshotReadsTheTableTheSizeWordDescribes) {
    // Has to come before the CPU is registered, since this is the refusal given without one.
    EXPECT_EQ(debug_run(R"({"cmd":"evcb_snapshot","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
    CPUState cpu{};
    debug_server_set_cpu(&cpu);
    // Stores a word byte by byte with the lowest byte first, the order in which the guest reads
    // it.
    auto put_word = [](uint32_t addr, uint32_t v) {
        for (int i = 0; i < 4; i++) psx_host_write_byte(addr + i, static_cast<uint8_t>(v >> (8 * i)));
    };
    // The word at 0x80000120 holds the table address and the one at 0x80000124 its size in bytes;
    // the snapshot follows both through guest RAM.
    put_word(0x80000120, 0x8000E000);
    // Forty entries of 28 bytes, more than the 32 a snapshot can hold, so the limit is reached
    // inside valid data.
    for (uint32_t i = 0; i < 40; i++) put_word(0x8000E000 + i * 28, 0xF0000000 + i);
    // The entry count is the size divided by 28, rounded down and held at 32. Size 923 gives 32
    // with a rest, 924 would give 33 and is cut to 32, and 16 is less than one entry and gives 0.
    struct Case {
        uint32_t size, entries;
    } cases[] = {{16, 0}, {28, 1}, {448, 16}, {923, 32}, {924, 32}, {5000, 32}};
    for (const Case& c : cases) {
        put_word(0x80000124, c.size);
        const std::string reply = debug_run(R"({"cmd":"evcb_snapshot","id":2})");
        EXPECT_EQ(int_field(reply, "entry_count"), static_cast<long>(c.entries)) << c.size;
        EXPECT_EQ(count_of(reply, "{\"i\":"), c.entries) << c.size;
        // The two sequence numbers are 64-bit minus one printed without a sign, so a client needs
        // a full unsigned 64-bit type to parse them.
        EXPECT_NE(reply.find("\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\""),
                  std::string::npos);
    }
    // Going back from 32 entries to 0 shows that the size is read again for each request and no
    // earlier count is kept.
    put_word(0x80000124, 16);
    EXPECT_NE(debug_run(R"({"cmd":"evcb_snapshot"})").find("\"entry_count\":0,"), std::string::npos);
}

TEST_F(DebugTraces, IrqStatsListEverySource) {
    const std::string stats = debug_run(R"({"cmd":"irq_exc_stats","id":1})");
    // Checks that each source has its own object; the counts are left open. A new source needs its
    // name added here to be covered.
    for (const char* name : {"vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1", "tmr2", "sio0", "sio1", "spu", "lightpen", "sw"})
        EXPECT_NE(stats.find(std::string("\"") + name + "\":{\"n\":"), std::string::npos) << name;
    const std::string imask = debug_run(R"({"cmd":"imask_trace","id":2})");
    EXPECT_EQ(imask.rfind("{\"id\":2,\"ok\":true,\"bit7_sets\":", 0), 0u) << imask;
}

// ---- the call watch over calls the interpreter records ----
TEST_F(DebugTraces, CallWatchKeepsTheNewest64) {
    // An empty window is answered as ok, so a client has to read "armed" to see that nothing will
    // be recorded.
    EXPECT_EQ(debug_run(R"({"cmd":"callret_watch","id":1,"lo":"0x100","hi":"0x100"})"),
              "{\"id\":1,\"ok\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000100\",\"armed\":false,\"note\":\"empty "
              "window (hi <= lo) - NOT recording\"}\n");
    CPUState cpu{};
    // A token of 0 means that the call was not recorded.
    EXPECT_EQ(callret_begin(&cpu, 0x100, 0x200), 0u) << "an empty window records nothing";
    debug_run(R"({"cmd":"callret_watch","lo":"0x80010000","hi":"0x80010010"})");
    // Six calls more than the 64 the dump lists. Register 16 is s0 in the MIPS convention and
    // carries the loop index, which identifies each record later.
    for (uint32_t i = 0; i < 70; i++) {
        cpu.gpr[16] = i;
        const uint64_t token = callret_begin(&cpu, 0x80010008, 0x80020000);
        // The return address is the call's PC plus 8, past the delay slot. The PC is set before
        // callret_end so that the call ends as returned to its caller.
        cpu.pc = 0x80010010;
        callret_end(token, &cpu, 1);
    }
    // The upper bound is exclusive, so a call at exactly 0x80010010 yields token 0 and leaves the
    // total at 70.
    EXPECT_EQ(callret_begin(&cpu, 0x80010010, 0x80020000), 0u) << "hi is outside the window";
    const std::string dump = debug_run(R"({"cmd":"callret_watch","id":2})");
    EXPECT_EQ(int_field(dump, "total"), 70);
    EXPECT_EQ(count_of(dump, "{\"cyc\":"), 64u);
    EXPECT_NE(dump.find("\"entries\":[{\"cyc\":"), std::string::npos);
    // Entries are listed oldest first. Of calls 0 to 69 the last 64 remain, so the first entry is
    // call 6, with s0 equal to 6.
    const size_t first = dump.find("\"s0_b\":");
    // 19 is the length of the key, the colon and the quoted ten-character value.
    EXPECT_EQ(dump.substr(first, 19), "\"s0_b\":\"0x00000006\"");
    // A lo without hi is refused, and the window set before stays armed and is reported with the
    // error.
    EXPECT_EQ(debug_run(R"({"cmd":"callret_watch","id":3,"lo":"0x80010000"})").rfind(
                  "{\"id\":3,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\"", 0),
              0u);
    // A lo of 0 needs no hi, because it is the older way to disarm.
    EXPECT_EQ(debug_run(R"({"cmd":"callret_watch","id":4,"lo":"0"})"),
              "{\"id\":4,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed "
              "(legacy lo=0 spelling; prefer disarm=true)\"}\n");
    // This command accepts a lo without hi, unlike callret_watch above. The hi becomes 0, so the
    // window is empty and the answer says it is not armed.
    EXPECT_EQ(debug_run(R"({"cmd":"s3_smear_watch","id":5,"lo":"0x80010000"})").rfind(
                  "{\"id\":5,\"ok\":true,\"armed\":false,\"lo\":\"0x80010000\",\"hi\":\"0x00000000\"", 0),
              0u);
}

}  // namespace
