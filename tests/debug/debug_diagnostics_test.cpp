// The dirty-RAM and instruction-freeze commands over the interpreter's counters, per-PC table and
// one-record logs, and the parity and device traces with their commands and environment arming.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/freeze_watchdog.h"
#include "debug/parity_trace.h"
#include "debug/signal_text.h"
#include "psx/cpu_dispatch.h"
#include "psx/debug_hooks.h"
#include "psx/dirty_ram_logs.h"
#include "psx/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_machine.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using debugclient::int_field;
using debugclient::count_of;

// Returns the first quoted value of the key, or an empty string when the key is absent or its
// value is a bare number. The 4 covers the two quotes around the key, the colon and the opening
// quote of the value: for pc the value starts 2 + 4 = 6 characters after the match.
std::string text_field(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 4;
    return reply.substr(from, reply.find('"', from) - from);
}

// The interpreter's logs are globals that outlive a test. The records and their sequence numbers
// are cleared together, because a sequence number of 0 is what makes a log count as empty. The
// freeze trigger goes back to no address with nth 1. The freeze target is not covered, so the test
// that sets it clears it itself.
void clear_logs() {
    g_dirty_ram_insn_log = {};
    g_dirty_ram_flow_log = {};
    g_dirty_ram_block_log = {};
    g_dirty_ram_insn_log_seq = g_dirty_ram_flow_log_seq = g_dirty_ram_block_log_seq = 0;
    g_insn_freeze_addr = g_insn_freeze_count = g_insn_log_frozen = 0;
    g_insn_freeze_nth = 1;
    std::memset(g_dirty_ram_pc_table, 0, sizeof(DirtyPcEntry) * kDirtyPcTableSize);
}

// Clearing comes after the boot, so that nothing logged while booting reaches a test, and again in
// TearDown, so that hand-written records do not reach other tests.
class DirtyRam : public testing::Test {
protected:
    void SetUp() override {
        debug_boot_machine();
        clear_logs();
    }
    void TearDown() override { clear_logs(); }
    testsupport::TempDir dir;
};

TEST_F(DirtyRam, EmptyLogsAndDumpFiles) {
    // Replies to empty logs still echo the filter in use, which shows the defaults: a lower bound
    // of 0 and an upper one of 0xFFFFFFFF. Addresses are read as hex with or without the 0x
    // prefix, as the gate row shows with 80010000.
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"dirty_insn_log","id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"pc_lo":"0x00000000","pc_hi":"0xFFFFFFFF","changed_only":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"dirty_flow_log","id":2,"target_lo":"0x80010000"})",
         R"({"id":2,"ok":true,"total":0,"available":0,"target_lo":"0x80010000","target_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"dirty_block_log","id":3})",
         R"({"id":3,"ok":true,"total":0,"available":0,"target_lo":"0x00000000","target_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"insn_freeze_status","id":4})",
         R"({"id":4,"ok":true,"freeze_addr":"0x00000000","nth":1,"count":0,"frozen":0,"insn_log_seq":0})"},
        {R"({"cmd":"dirty_insn_gate","id":5,"lo":"80010000"})",
         R"({"id":5,"ok":true,"gate_lo":"0x80010000","gate_hi":"0x00000000"})"},
    };
    // The table leaves out the newline that ends a reply, so it is added here.
    for (const Case& c : cases) EXPECT_EQ(debug_run(c.request), std::string(c.reply) + "\n") << c.request;

    // An empty log still produces a file, holding an empty JSON array, so a reader can parse it
    // without a special case.
    for (const char* cmd : {"dirty_insn_dump_file", "dirty_block_dump_file"}) {
        const fs::path file = dir / (std::string(cmd) + ".json");
        const std::string reply =
            debug_run(std::string("{\"cmd\":\"") + cmd + "\",\"id\":6,\"path\":\"" + file.string() + "\"}");
        EXPECT_EQ(int_field(reply, "entries"), 0) << reply;
        EXPECT_EQ(testsupport::read_text(file), "[]\n") << cmd;
    }
    // A folder that does not exist cannot take the file.
    const std::string refused =
        debug_run("{\"cmd\":\"dirty_insn_dump_file\",\"id\":7,\"path\":\"" + (dir / "none" / "x.json").string() + "\"}");
    EXPECT_NE(refused.find("\"ok\":false,\"error\":\"open failed\""), std::string::npos) << refused;

    const std::string snap = debug_run(R"({"cmd":"insn_freeze_snapshot","id":8})");
    EXPECT_EQ(int_field(snap, "valid"), 0);
    // With no snapshot taken the reply keeps its full shape: 32 registers and 4 further words, 36
    // zero values in all.
    EXPECT_EQ(count_of(snap, "\"0x00000000\""), 4u + 32u) << snap;
    // This line and the next pin both ends of the register list, zero at the start and ra at the
    // end, with register 30 shown as fp.
    EXPECT_NE(snap.find("\"zero\":\"0x00000000\",\"at\""), std::string::npos);
    EXPECT_NE(snap.find("\"fp\":\"0x00000000\",\"ra\":\"0x00000000\"}}"), std::string::npos);
}

// The logs under test hold a single record, so each filter either lets it through or not, and
// emitted is 1 or 0.
TEST_F(DirtyRam, LogFiltersOverTheLastRecord) {
    dirty_ram_log_marker(0x80012340, 0x80020000, 57);
    // Equal values before and after make this a record without a change, which changed_only has to
    // drop.
    g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 7;
    // The target is 0xFFFFFFFF, the same as the default upper bound, so even a request without any
    // filter leaves this record out.
    g_dirty_ram_flow_log = {0, 0x80010000, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0};
    g_dirty_ram_flow_log_seq = 1;
    g_dirty_ram_block_log = {0, 0x80030000, 0x80031000, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00, 9};
    g_dirty_ram_block_log_seq = 1;
    // The bounds are half open. The record at 0x80012340 passes with pc_hi 80012344 and is dropped
    // with pc_hi 80012340, while target_lo equal to the block's target lets it through.
    struct Case {
        const char* request;
        long emitted;
    } cases[] = {
        {R"({"cmd":"dirty_insn_log","id":1})", 1},
        {R"({"cmd":"dirty_insn_log","id":1,"pc_lo":"80012340","pc_hi":"0x80012344"})", 1},
        {R"({"cmd":"dirty_insn_log","id":1,"pc_hi":"80012340"})", 0},
        {R"({"cmd":"dirty_insn_log","id":1,"changed_only":1})", 0},
        // The default upper bound is exclusive.
        {R"({"cmd":"dirty_flow_log","id":1})", 0},
        {R"({"cmd":"dirty_block_log","id":1,"target_lo":"80030000"})", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(int_field(debug_run(c.request), "emitted"), c.emitted) << c.request;

    const std::string insn = debug_run(R"({"cmd":"dirty_insn_log","id":2})");
    EXPECT_EQ(int_field(insn, "total"), 1);
    EXPECT_EQ(text_field(insn, "pc"), "0x80012340");
    EXPECT_EQ(text_field(insn, "target"), "0x80020000");
    EXPECT_EQ(int_field(insn, "transferred"), 1);

    const fs::path file = dir / "block.json";
    debug_run("{\"cmd\":\"dirty_block_dump_file\",\"id\":3,\"path\":\"" + file.string() + "\"}");
    const std::string block = testsupport::read_text(file);
    EXPECT_EQ(block.front(), '[');
    EXPECT_NE(block.find("\"t2\":\"0x00000007\",\"sp\":\"0x801FFF00\",\"frame\":9}]"), std::string::npos) << block;
    char text[1024];
    SigText freeze{text, sizeof text, 0};
    // The text goes into the caller's buffer through SigText, which carries the buffer, its size
    // and the length used so far, here 0. Compared with the file above, this form leaves out t2
    // and ends without a newline.
    debug_server_freeze_dump_dirty_block_json(freeze, 262144);
    EXPECT_STREQ(text,
                 "[{\"seq\":0,\"target\":\"0x80030000\",\"ra\":\"0x80031000\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\","
                 "\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"t0\":\"0x00000005\",\"t1\":\"0x00000006\","
                 "\"sp\":\"0x801FFF00\",\"frame\":9}]")
        << "the freeze dump carries the same newest entry";
    const fs::path insn_file = dir / "insn.json";
    debug_run("{\"cmd\":\"dirty_insn_dump_file\",\"id\":3,\"path\":\"" + insn_file.string() + "\"}");
    const std::string dumped = testsupport::read_text(insn_file);
    EXPECT_NE(dumped.find("\"pc\":\"0x80012340\""), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find("\"k0\""), std::string::npos) << dumped;
}

// Follows one trigger from arming to freeze and back. With nth 2 the second dispatch of the
// address stops the log, and what was logged before that moment has to stay in place.
TEST_F(DirtyRam, FreezeTriggerStopsTheInstructionLog) {
    EXPECT_EQ(debug_run(R"({"cmd":"insn_freeze","id":1,"addr":"0x80012000","nth":2})"),
              "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00012000\",\"nth\":2}\n");
    insn_freeze_note_dispatch(0x80013000);
    // The trigger is kept as the physical address 0x00012000, so the uncached alias 0xA0012000
    // counts as the first hit. The dispatch of 0x80013000 before it does not count.
    insn_freeze_note_dispatch(0xA0012000);
    // One hit out of two: the log is still running and takes this record, which raises its
    // sequence number to 1.
    dirty_ram_log_marker(0x100, 0x200, 56);
    EXPECT_EQ(g_insn_log_frozen, 0u);
    // The second hit, this time through the cached alias, reaches nth and freezes the log, so the
    // marker that follows must leave both the record and the sequence number alone.
    insn_freeze_note_dispatch(0x80012000);
    dirty_ram_log_marker(0x300, 0x400, 56);
    const std::string status = debug_run(R"({"cmd":"insn_freeze_status","id":2})");
    EXPECT_EQ(int_field(status, "count"), 2);
    EXPECT_EQ(int_field(status, "frozen"), 1);
    EXPECT_EQ(int_field(status, "insn_log_seq"), 1) << "the write after the freeze is dropped";
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x100u);

    // Without addr only the count is re-armed.
    EXPECT_EQ(debug_run(R"({"cmd":"insn_freeze","id":3})"),
              "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00012000\",\"nth\":1}\n");
    // Re-arming also lifts the freeze. The address is kept, but nth falls back to 1, since the
    // request did not give it.
    EXPECT_EQ(g_insn_log_frozen, 0u);
    EXPECT_EQ(g_insn_freeze_count, 0u);
    // The frozen state is set by hand to show that choosing a new target clears the freeze and
    // invalidates the old snapshot. Unlike the trigger address, the target keeps its segment bits:
    // 0x801000AC comes back unmasked.
    g_insn_log_frozen = 1;
    g_freeze_snap_valid = 1;
    EXPECT_EQ(debug_run(R"({"cmd":"insn_freeze_target","id":4,"target":"801000AC"})"),
              "{\"id\":4,\"ok\":true,\"freeze_on_target\":\"0x801000AC\"}\n");
    EXPECT_EQ(g_insn_log_frozen, 0u);
    EXPECT_EQ(g_freeze_snap_valid, 0u);
    // clear_logs does not touch this global, and a target left set would stay active in later
    // tests.
    g_insn_freeze_on_target = 0;
}

TEST_F(DirtyRam, PerPcTableWithRangeAndSkip) {
    // The rows sit at scattered indexes with empty slots between them, so the command has to
    // search the table rather than stop at the first gap.
    DirtyPcEntry* t = g_dirty_ram_pc_table;
    t[5] = {0x00010000, 3, 30, 1, 0xABCD, 1, 0x80010100};
    t[9] = {0x00010100, 0, 10, 1, 0, 0, 0};  // never dispatched
    t[70] = {0x00020000, 4, 40, 2, 0, 0, 0};
    t[900] = {0x00030000, 5, 50, 3, 0, 0, 0};
    // Bounds are reduced to physical addresses and the upper one is exclusive: 10000 to 0xA0020000
    // covers 0x00010000 and leaves out 0x00020000. The row with no hits is not counted as
    // matching, which leaves 3. A skip of 9 reports 3 skipped, the number there was to skip, so
    // matching is the sum of skipped and emitted.
    struct Case {
        const char* request;
        long matching, skipped, emitted;
    } cases[] = {
        {R"({"cmd":"dirty_ram_stats","id":1})", 3, 0, 3},
        {R"({"cmd":"dirty_ram_stats","id":1,"lo":"0x80020000"})", 2, 0, 2},
        {R"({"cmd":"dirty_ram_stats","id":1,"lo":"10000","hi":"0xA0020000"})", 1, 0, 1},
        {R"({"cmd":"dirty_ram_stats","id":1,"skip":1})", 3, 1, 2},
        {R"({"cmd":"dirty_ram_stats","id":1,"skip":9})", 3, 3, 0},
    };
    for (const Case& c : cases) {
        const std::string r = debug_run(c.request);
        EXPECT_EQ(int_field(r, "per_pc_matching"), c.matching) << c.request;
        EXPECT_EQ(int_field(r, "per_pc_skipped"), c.skipped) << c.request;
        EXPECT_EQ(int_field(r, "per_pc_emitted"), c.emitted) << c.request;
        // Counts the rows really present in the reply, so that per_pc_emitted cannot drift away
        // from what is sent.
        EXPECT_EQ(count_of(r, "{\"pc\""), static_cast<size_t>(c.emitted)) << c.request;
    }
    const std::string all = debug_run(R"({"cmd":"dirty_ram_stats","id":2})");
    EXPECT_NE(all.find("{\"pc\":\"0x00010000\",\"hits\":3,\"insns\":30,\"entries\":1,\"occ_crc\":\"0x0000ABCD\","
                       "\"occ_ok\":1,\"ext_ra\":\"0x80010100\"}"),
              std::string::npos)
        << all;
    const size_t words = dirty_ram_get_bitmap_word_count();
    for (const char* key : {"dirty_bitmap_words", "text_modified_bitmap_words", "text_diverged_bitmap_words"}) {
        const size_t at = all.find(std::string("\"") + key + "\":[");
        ASSERT_NE(at, std::string::npos) << key;
        // The search is cut at the first closing bracket after the key, so the words of one bitmap
        // are counted without those of the next. The three bitmaps must have the same number of
        // words.
        EXPECT_EQ(count_of(all.substr(at, all.find(']', at) - at), "\"0x"), words) << key;
    }
    const std::string unsupported = debug_run(R"({"cmd":"dirty_ram_unsupported","id":3})");
    EXPECT_NE(unsupported.find("\"reason\":\""), std::string::npos) << unsupported;
}

// ---- parity and device traces ----

uint32_t g_words[64];
// Stands in for guest memory. The trace finds the running thread in two steps: 0x108 holds the
// pointer 0x80001000, and the word there is the address of the current thread block. The saved PC
// is at 0x80002000 + 0x88, the offset the fixture configures. Other addresses read as 0.
uint32_t fake_read(uint32_t address) {
    switch (address) {
        case 0x108: return 0x80001000;
        case 0x80001000: return g_words[0];  // current thread block
        case 0x80002088: return g_words[1];  // watched thread's saved PC
        case 0x80002000: return g_words[2];  // watched thread's status
        case 0x80010000: return g_words[3];
        case 0x80010004: return g_words[4];
    }
    return 0;
}

// Each test starts with an empty, armed trace that follows thread block 0x80002000, freezes at a
// dispatch of 0x80040000 and watches two adjacent words. The trace is process-wide, so TearDown
// disarms it, empties it and removes the configuration.
class ParityTrace : public testing::Test {
protected:
    void SetUp() override {
        debug_boot_machine();
        std::memset(g_words, 0, sizeof g_words);
        // Makes the watched thread the current one; a test switches threads by changing this word.
        g_words[0] = 0x80002000;
        parity_trace_reset();
        device_trace_reset();
        const uint32_t watch[] = {0x80010000, 0x80010004};
        parity_trace_config(0x80002000, 0x80040000, 0x88, 0, watch, 2);
        parity_trace_arm(1);
    }
    void TearDown() override {
        parity_trace_arm(0);
        parity_trace_reset();
        parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
        device_trace_arm(0);
        device_trace_reset();
    }
    // All arguments but the function address are fixed, so two records differ only by fn and by
    // what g_words holds at the time.
    void dispatch(uint32_t fn) { parity_trace_record(kParityDispatch, fn, 0x80001234, 0x801FFF00, fn, fake_read, nullptr); }
};

TEST_F(ParityTrace, FollowsTheWatchedThreadAndFreezesAtTheTrigger) {
    g_words[1] = 0x80030000;
    g_words[3] = 5;
    dispatch(0x80020000);
    // The current thread block no longer equals the watched one, so the next dispatch is dropped
    // and the total stays at 1.
    g_words[0] = 0x80003000;  // another thread runs
    dispatch(0x80020010);
    EXPECT_EQ(parity_trace_total(), 1u);
    g_words[0] = 0x80002000;
    // A write counts when it overlaps a watched word: the byte at 0x80010002 lies within
    // 0x80010000 to 0x80010003. The four-byte write at 0x8000FFFC ends at 0x8000FFFF and touches
    // nothing watched.
    parity_trace_note_write(0x80010002, 1, 0x80050000);  // third byte of the first word
    parity_trace_note_write(0x8000FFFC, 4, 0x80050004);  // ends just before it
    // The trigger dispatch is itself recorded and only then does the trace freeze, so the total
    // becomes 2. The dispatch and the write after it are ignored.
    dispatch(0x80040000);
    EXPECT_TRUE(parity_trace_is_frozen());
    dispatch(0x80020020);
    parity_trace_note_write(0x80010000, 4, 0x80050008);
    EXPECT_EQ(parity_trace_total(), 2u);

    const std::string dump = debug_run(R"({"cmd":"parity_dump","id":1})");
    EXPECT_EQ(int_field(dump, "count"), 2) << dump;
    EXPECT_EQ(int_field(dump, "frozen"), 1);
    EXPECT_NE(dump.find("\"reps\":1,\"kind\":\"trigger\",\"cur_tcb\":\"0x80002000\",\"pc\":\"0x80040000\""),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\"epc\":\"0x80030000\""), std::string::npos);
    // The first watched word reads 5 from g_words, and the second was never set.
    EXPECT_NE(dump.find("\"w\":[\"0x00000005\",\"0x00000000\",\"0x00000000\""), std::string::npos);
    // Only the overlapping write left its PC. The word not written shows 0, and neither the near
    // miss nor the write after the freeze appears anywhere in the dump.
    EXPECT_NE(dump.find("\"wwpc\":[\"0x80050000\",\"0x00000000\""), std::string::npos) << dump;
    EXPECT_EQ(count_of(dump, "0x80050004"), 0u);
    EXPECT_EQ(count_of(dump, "0x80050008"), 0u);

    // arm 2 changes nothing; reset unfreezes and empties.
    EXPECT_EQ(debug_run(R"({"cmd":"parity_ctl","id":2,"arm":2})"),
              "{\"id\":2,\"ok\":true,\"armed\":1,\"frozen\":1,\"total\":2}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"parity_ctl","id":3,"reset":1,"arm":0})"),
              "{\"id\":3,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n");
}

// Here the store goes through the guest memory functions, so the installed hook has to pass it on
// with the PC held in g_debug_last_store_pc. The recorded word values still come from fake_read,
// which is why just the PCs are checked.
TEST_F(ParityTrace, AGuestStoreToAWatchedWordIsNoted) {
    debug_hooks_install();
    g_debug_last_store_pc = 0x80050010;
    psx_write_word(0x80010004, 9);
    g_debug_last_store_pc = 0x80050014;
    // This store begins at 0x80010004 + 4, the first byte after the second watched word.
    psx_write_word(0x80010008, 9);  // beside the watched words
    dispatch(0x80020000);
    const std::string dump = debug_run(R"({"cmd":"parity_dump","id":1})");
    EXPECT_NE(dump.find("\"wwpc\":[\"0x00000000\",\"0x80050010\""), std::string::npos) << dump;
    EXPECT_EQ(count_of(dump, "0x80050014"), 0u);
}

TEST_F(ParityTrace, TransitionsFoldEqualDispatches) {
    // The function addresses differ, yet the three still fold into one run, because state and kind
    // are the same.
    for (uint32_t fn : {0x80020000u, 0x80020100u, 0x80020200u}) dispatch(fn);
    parity_trace_record(kParityYield, 0x80020300, 0, 0, 0x80004000, fake_read, nullptr);
    // A changed watched word, so the dispatch after the yield is a record of its own.
    g_words[4] = 1;
    dispatch(0x80020400);
    const std::string folded = debug_run(R"({"cmd":"parity_dump","id":1,"transitions":1})");
    EXPECT_EQ(int_field(folded, "count"), 5);
    // Five records give three lines: the run of three dispatches, the yield, and the dispatch
    // after the change. The run carries seq 2, that of its last record.
    EXPECT_EQ(int_field(folded, "emitted"), 3) << folded;
    EXPECT_NE(folded.find("{\"seq\":2,\"frame\":0,\"cycle\":"), std::string::npos) << "a run is its last record";
    EXPECT_NE(folded.find("\"reps\":3,\"kind\":\"dispatch\""), std::string::npos);
    EXPECT_NE(folded.find("\"reps\":1,\"kind\":\"yield\""), std::string::npos);
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"parity_dump","id":1})"), "emitted"), 5);
    // Without transitions, count limits the records sent: 2 of 5.
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"parity_dump","id":1,"count":2})"), "emitted"), 2);
}

TEST_F(ParityTrace, DeviceTraceFiltersBySourceAndCycle) {
    device_trace_note(0, 0);  // ignored while disarmed
    EXPECT_EQ(debug_run(R"({"cmd":"devtrace_ctl","id":1,"arm":1})"), "{\"id\":1,\"ok\":true,\"armed\":1,\"total\":0}\n");
    // Each detail is ten times its source number, so an entry can be tied to its source. Source 11
    // has no name and is shown as a question mark.
    for (uint32_t src : {0u, 2u, 0u, 3u, 11u}) device_trace_note(src, src * 10);
    const std::string vblank = debug_run(R"({"cmd":"devtrace_dump","id":2,"src":0})");
    // count is what the ring holds, all 5 events, and emitted is what the filter lets through.
    EXPECT_EQ(int_field(vblank, "count"), 5) << vblank;
    EXPECT_EQ(int_field(vblank, "emitted"), 2);
    EXPECT_EQ(count_of(vblank, "\"src\":\"vblank\""), 2u);
    const std::string all = debug_run(R"({"cmd":"devtrace_dump","id":3})");
    EXPECT_NE(all.find("\"srcn\":2,\"src\":\"cdrom\",\"detail\":20"), std::string::npos) << all;
    EXPECT_NE(all.find("\"srcn\":11,\"src\":\"?\""), std::string::npos);
    // The lower bound lies far beyond the cycles reached here, so nothing passes.
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"devtrace_dump","id":4,"cyc_lo":"0xFFFFFFFFFFFF"})"), "emitted"), 0);
    // A reset empties the trace but leaves it armed.
    EXPECT_EQ(debug_run(R"({"cmd":"devtrace_ctl","id":5,"reset":1})"), "{\"id\":5,\"ok\":true,\"armed\":1,\"total\":0}\n");
}

// Each row sets or removes the three variables and checks both the armed flags and the lines
// printed at startup. An armed parity trace brings the device trace with it, even when
// PSX_DEVTRACE is unset.
TEST(ParityTraceEnv, ArmsFromTheEnvironment) {
    // A watch_count of 2 shows that the empty item between two commas is skipped. Without a list 6
    // default words are watched, and a list of eight is cut to 6. Where the parity trace stays off
    // the count is not used.
    struct Case {
        const char* parity;
        const char* watch;
        const char* devtrace;
        bool parity_armed, device_armed;
        long watch_count;
    } cases[] = {
        {"1", "0x80010000,,0x80010004", nullptr, true, true, 2},
        {"1", nullptr, nullptr, true, true, 6},
        {"0", nullptr, "1", false, true, 0},
        // Set but empty: no parity trace, yet it does not start with "0".
        {"", nullptr, "0", false, true, 0},
        {nullptr, nullptr, "0", false, false, 0},
        {"1", "1,2,3,4,5,6,7,8", nullptr, true, true, 6},
    };
    for (const Case& c : cases) {
        // The previous row may have left both traces armed, which would hide a row that fails to
        // arm them.
        parity_trace_arm(0);
        device_trace_arm(0);
        // A null has to remove the variable rather than set it to an empty string, since the two
        // give different results in the table.
        if (c.parity) setenv("PSX_PARITY_TRACE", c.parity, 1);
        else unsetenv("PSX_PARITY_TRACE");
        if (c.watch) setenv("PSX_PARITY_WATCH", c.watch, 1);
        else unsetenv("PSX_PARITY_WATCH");
        if (c.devtrace) setenv("PSX_DEVTRACE", c.devtrace, 1);
        else unsetenv("PSX_DEVTRACE");
        testing::internal::CaptureStdout();
        parity_traces_arm_from_env();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(parity_trace_is_armed() != 0, c.parity_armed) << out;
        EXPECT_EQ(device_trace_is_armed() != 0, c.device_armed) << out;
        const std::string armed = "kestrivel: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (" +
                                  std::to_string(c.watch_count) + " watch)\n";
        // Compares in both directions: the line must be there when the trace is armed and must be
        // absent when it is not.
        EXPECT_EQ(out.find(armed) != std::string::npos, c.parity_armed) << out;
        EXPECT_EQ(out.find("kestrivel: device-event trace ARMED\n") != std::string::npos, c.device_armed) << out;
    }
    // Environment and trace configuration belong to the whole process, so both are cleared for the
    // tests that follow.
    unsetenv("PSX_PARITY_TRACE");
    unsetenv("PSX_PARITY_WATCH");
    unsetenv("PSX_DEVTRACE");
    parity_trace_arm(0);
    device_trace_arm(0);
    parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
}

}  // namespace

namespace {

TEST(XlateCommand, StatsByDefaultAndReload) {
    const std::string stats = debug_run(R"({"cmd":"xlate","id":1})");
    // rfind with position 0 matches only at the start, so this checks the beginning of the reply
    // and leaves the values after it open.
    EXPECT_EQ(stats.rfind("{\"id\":1,\"ok\":true,\"xlate\":{\"lang\":\"", 0), 0u) << stats;
    EXPECT_NE(stats.find("\"msg_inplace_pending\":"), std::string::npos) << stats;
    // Anything the reload prints to stderr is captured and dropped, to keep it out of the test's
    // own output.
    testing::internal::CaptureStderr();
    const std::string reload = debug_run(R"({"cmd":"xlate","id":2,"sub":"reload"})");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reload.rfind("{\"id\":2,\"ok\":true,\"xlate\":{\"reloaded\":true,\"entries\":", 0), 0u) << reload;
    EXPECT_EQ(debug_run(R"({"cmd":"xlate","id":3,"sub":"todo"})"), "{\"id\":3,\"ok\":true,\"xlate\":[]}\n");
}

}  // namespace
