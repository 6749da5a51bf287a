// The function-entry trace: the arm list and its environment reading, what fntrace_record keeps
// (armed entries, the freeze at the first 64 bytes, the stack-domain ring, the parity dispatch,
// the game-start marker) and the fntrace and fn commands over it.
#include "debug/function_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/game_start.h"
#include "debug/parity_trace.h"
#include "debug/trace_rings.h"
#include "psx/cpu_state.h"
#include "psx/dirty_ram_logs.h"
#include "psx/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_machine.h"

namespace {

using debugclient::int_field;
using debugclient::count_of;

class FunctionTrace : public testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        unsetenv("PSX_FNTRACE_ALL");
        debug_boot_machine();
        debug_trace_startup();
        fntrace_arm_clear();
        fntrace_clear();
        g_insn_log_frozen = 0;
        cpu.read_word = psx_read_word;
        cpu.gpr[29] = 0x801FFF00;
        cpu.gpr[31] = 0x80012345;
    }
    void TearDown() override {
        fntrace_arm_clear();
        fntrace_clear();
        g_insn_log_frozen = 0;
        fntrace_set_game_range(0);
    }
    void enter(uint32_t fn) { fntrace_record(&cpu, fn); }
};

TEST_F(FunctionTrace, ArmCommandsKeepAtMost32DistinctTargets) {
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"fntrace_arm","id":1,"target":"80010000"})",
         R"({"id":1,"ok":true,"target":"0x80010000","armed":1})"},
        {R"({"cmd":"fntrace_arm","id":2,"target":"0x80010000"})",
         R"({"id":2,"ok":true,"target":"0x80010000","armed":1})"},
        {R"({"cmd":"fntrace_arm","id":3,"target":"FFFFFFFF"})",
         R"({"id":3,"ok":true,"target":"0xFFFFFFFF","armed":1})"},
        {R"({"cmd":"fntrace_armed","id":4})", R"({"id":4,"ok":true,"count":1,"targets":["0x80010000"]})"},
        {R"({"cmd":"fntrace_arm","id":5})", R"({"id":5,"ok":false,"error":"missing target"})"},
        {R"({"cmd":"fntrace_arm","id":6,"target":"0"})", R"({"id":6,"ok":true})"},
        {R"({"cmd":"fntrace_armed","id":7})", R"({"id":7,"ok":true,"count":0,"targets":[]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_run(c.request), std::string(c.reply) + "\n") << c.request;
    EXPECT_EQ(fntrace_record_all(), 0) << "target 0 clears record-all too";

    for (uint32_t i = 0; i < 33; i++) fntrace_arm(0x80020000 + 4 * i);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    EXPECT_EQ(fntrace_arm_get(31), 0x8002007Cu);
    EXPECT_EQ(fntrace_arm_get(32), 0u);
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"fntrace_arm","id":8,"target":"80030000"})"), "armed"), 32);
    EXPECT_EQ(debug_run(R"({"cmd":"fntrace_arm_clear","id":9})"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(fntrace_arm_count(), 0u);
}

TEST_F(FunctionTrace, ArmsFromTheEnvironment) {
    struct Case {
        const char* value;
        std::vector<uint32_t> targets;
        int all;
    } cases[] = {
        {"0x80010000, all;junk 0x80010100", {0x80010000, 0x80010100}, 1},
        {"ALL", {}, 1},
        {"allx 16 020", {16}, 0},  // a word that only starts with "all" is skipped; octal 020 is 16 again
        {"0x80010000 0 0x80010200", {0x80010200}, 0},
        {"-1\t12abc", {}, 1},
    };
    for (const Case& c : cases) {
        fntrace_arm_clear();
        setenv("KESTRIVEL_TEST_FNTRACE_ARM", c.value, 1);
        fntrace_arm_from_env("KESTRIVEL_TEST_FNTRACE_ARM");
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < fntrace_arm_count(); i++) got.push_back(fntrace_arm_get(i));
        EXPECT_EQ(got, c.targets) << c.value;
        EXPECT_EQ(fntrace_record_all(), c.all) << c.value;
    }
    unsetenv("KESTRIVEL_TEST_FNTRACE_ARM");
}

TEST_F(FunctionTrace, RecordsArmedEntriesUntilTheLowEntryFreezes) {
    fntrace_arm(0x80010000);
    fntrace_arm(0x80000020);
    cpu.gpr[4] = 0xA0;
    cpu.gpr[19] = 0x53;
    enter(0x80010000);
    enter(0x80010004);  // not armed
    enter(0x80000040);  // physical 0x40: no freeze
    EXPECT_EQ(g_insn_log_frozen, 0u);
    EXPECT_EQ(g_fntrace_seq, 1u);
    enter(0x80000020);  // the first 64 bytes: frozen, still recorded
    EXPECT_EQ(g_insn_log_frozen, 1u);
    enter(0x80010000);
    EXPECT_EQ(g_fntrace_seq, 2u);
    const FntraceRecord& r = g_fntrace_ring[0];
    EXPECT_EQ(r.target, 0x80010000u);
    EXPECT_EQ(r.ra, 0x80012345u);
    EXPECT_EQ(r.a0, 0xA0u);
    EXPECT_EQ(r.s3, 0x53u);
    EXPECT_EQ(r.sp, 0x801FFF00u);

    // Newest first without a window; oldest first with one.
    const std::string newest = debug_run(R"({"cmd":"fntrace_dump","id":1})");
    EXPECT_NE(newest.find("\"total\":2,\"available\":2,\"seq_lo\":0,\"seq_hi\":0,\"target_lo\":\"0x00000000\","
                          "\"target_hi\":\"0xFFFFFFFF\",\"armed\":2,\"entries\":[{\"seq\":1,\"target\":\"0x80000020\""),
              std::string::npos)
        << newest;
    EXPECT_NE(newest.find("{\"seq\":0,\"target\":\"0x80010000\",\"ra\":\"0x80012345\",\"a0\":\"0x000000A0\""),
              std::string::npos);
    struct Case {
        const char* request;
        long emitted;
    } cases[] = {
        {R"({"cmd":"fntrace_dump","id":2,"seq_hi":0})", 2},
        {R"({"cmd":"fntrace_dump","id":2,"seq_lo":5})", 0},
        {R"({"cmd":"fntrace_dump","id":2,"seq_lo":1})", 1},
        {R"({"cmd":"fntrace_dump","id":2,"target_lo":"80010000"})", 1},
        {R"({"cmd":"fntrace_dump","id":2,"count":1})", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(int_field(debug_run(c.request), "emitted"), c.emitted) << c.request;
    EXPECT_EQ(debug_run(R"({"cmd":"fntrace_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"fntrace_dump","id":4})"), "total"), 0);
}

TEST_F(FunctionTrace, RecordAllAndTheDispatchTail) {
    fntrace_arm(0xFFFFFFFF);
    const uint64_t tail = g_disp_tail_seq;
    for (uint32_t fn : {0x80010000u, 0x80010100u, 0x80010200u}) enter(fn);
    EXPECT_EQ(g_fntrace_seq, 3u);
    EXPECT_EQ(g_disp_tail_seq, tail + 3);
    EXPECT_EQ(g_disp_tail[(tail + 2) % kDispTailCapacity].target, 0x80010200u);
}

TEST_F(FunctionTrace, StackDomainRingNotesOnlyLargeMoves) {
    enter(0x80010000);  // settles the previous stack pointer
    const uint64_t before = g_spdom_seq;
    cpu.gpr[29] = 0x801F0004;  // same 64 KiB domain
    enter(0x80010000);
    EXPECT_EQ(g_spdom_seq, before);
    cpu.gpr[29] = 0x800E0000;
    enter(0x80010100);
    ASSERT_EQ(g_spdom_seq, before + 1);
    const SpdomRecord& r = g_spdom_ring[before % kSpdomCapacity];
    EXPECT_EQ(r.prev_sp, 0x801FFF00u);
    EXPECT_EQ(r.new_sp, 0x800E0000u);
    EXPECT_EQ(r.target, 0x80010100u);
    EXPECT_EQ(r.seq, before);
}

TEST_F(FunctionTrace, EntryStartsTheGameOnceAndFeedsTheParityTrace) {
    static int hook_calls = 0;
    hook_calls = 0;
    g_fntrace_game_entry_hook = [] { ++hook_calls; };
    fntrace_set_game_range(0x80010000);
    parity_trace_reset();
    parity_trace_config(0, 0x80020000, 0x88, 0, nullptr, 0);
    parity_trace_arm(1);
    enter(0x80030000);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    enter(0x00010000);
    enter(0x80010000);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(hook_calls, 1);
    enter(0x80020000);  // the parity trigger
    EXPECT_EQ(parity_trace_total(), 4u);
    EXPECT_TRUE(parity_trace_is_frozen());
    const std::string dump = debug_run(R"({"cmd":"parity_dump","id":1})");
    EXPECT_EQ(count_of(dump, "\"kind\":\"dispatch\""), 3u) << dump;
    EXPECT_NE(dump.find("\"kind\":\"trigger\",\"cur_tcb\":\"0x00000000\",\"pc\":\"0x80020000\",\"ra\":\"0x80012345\""),
              std::string::npos)
        << dump;
    parity_trace_arm(0);
    parity_trace_reset();
    parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
    g_fntrace_game_entry_hook = nullptr;
}

TEST_F(FunctionTrace, FnRingsAndTheirFilter) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t lo, hi;
    } cases[] = {
        {"0x80010000-0x80020000", true, 0x80010000, 0x80020000},
        {"0x80010000:0x80020000", true, 0x80010000, 0x80020000},
        {"16;32", true, 16, 32},
        {"0x80020000,0x80010000", false, 0, 0},
        {"0x80010000", false, 0, 0},
        {"0x80010000 0x80020000", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t lo = 0, hi = 0;
        EXPECT_EQ(fn_filter_parse(c.text, &lo, &hi), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(lo, c.lo) << c.text;
            EXPECT_EQ(hi, c.hi) << c.text;
        }
    }
    EXPECT_EQ(debug_run(R"({"cmd":"fn_filter","id":1,"lo":"80010000"})"),
              "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}\n");
    const std::string stats = debug_run(R"({"cmd":"fn_stats","id":2})");
    EXPECT_EQ(stats,
              "{\"id\":2,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
              "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
              "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":1,\"direct_seen\":0,"
              "\"direct_no_cpu\":0,\"direct_filtered\":0}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"fn_disable","id":3})"), "{\"id\":3,\"ok\":true,\"active\":0}\n");
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
    EXPECT_EQ(debug_run(R"({"cmd":"fn_entry_dump","id":4})"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"fn_exit_dump","id":5})"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"fn_entry_tail","id":6})"), "{\"id\":6,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");

    // A recorded entry as a recorder would leave it.
    s_fn_entry[0] = {0, 7, 0x80010000, 0x80012345, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 11};
    s_fn_entry_seq = 1;
    const std::string tail = debug_run(R"({"cmd":"fn_entry_tail","id":7})");
    EXPECT_NE(tail.find("{\"seq\":0,\"func\":\"0x80010000\",\"ra\":\"0x80012345\""), std::string::npos) << tail;
    EXPECT_NE(tail.find("\"s3\":\"0x00000009\",\"frame\":11}"), std::string::npos) << tail;
    EXPECT_NE(debug_run(R"({"cmd":"fn_entry_dump","id":8})").find("\"depth\":2,\"frame\":11,\"exit_seq\":7}"),
              std::string::npos);
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"fn_entry_dump","id":9,"addr_lo":"80010004"})"), "emitted"), 0);
    EXPECT_EQ(debug_run(R"({"cmd":"fn_clear","id":10})"), "{\"id\":10,\"ok\":true}\n");
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"fn_stats","id":11})"), "entry_total"), 0);
}

}  // namespace
