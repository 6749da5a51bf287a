// A call from shard code into native code (the call service's short way): the callee it keeps for
// an entry is given up when a candidate is registered there again, when the candidate is taken out
// by its own store, when a comparison finds it touching a device and when a code write moves the
// generation it was checked at, when a comparison's native run escapes to the scheduler and when a
// restore or a boot rewrites RAM, by the call service and by the shard's own way of the call alike;
// a bad entry there is one miss of the one call; the function-entry trace the debug server reads
// holds every call the shard's way made. Each case runs in a child of its own with a fresh loader,
// under a stand-in for the bundled kernel whose call loop hands the entry to the loader, as the
// kernel's does.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"
#include "debug/debug_internal.h"
#include "debug/function_trace.h"
#include "psx/bios.h"
#include "psx/code_guard.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/memory.h"
#include "shard_fixture.h"

namespace {

int s_whole_calls = 0;

uint32_t whole_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    ++s_whole_calls;
    cpu->gpr[31] = return_pc;
    overlay_loader_dispatch(cpu, pc);
    return return_pc;
}

void no_dispatch(CPUState*, uint32_t) {}

// The fetch-timing service (slot 21) the shard calls at every instruction; while a comparison runs
// the shard natively, it unwinds to the case as the scheduler's escape to its loop does.
void* s_fetch_service = nullptr;
sigjmp_buf s_escape;
void fetch_escaping_in_comparison(CPUState* cpu, uint32_t pc) {
    if (psx_overlay_shadow_diff_active()) siglongjmp(s_escape, 1);
    reinterpret_cast<void (*)(CPUState*, uint32_t)>(s_fetch_service)(cpu, pc);
}

const PsxBiosImage kKernelImage = {0, 0, 0, 0, 0, 524288, 0, 0, "", "bundled kernel stand-in", 1};
const PsxBiosBackend kKernel = {&kKernelImage, no_dispatch, whole_call, nullptr, 0, nullptr, 0, nullptr};

class NearCall : public shardtest::Machine {
public:  // the cases' changes call in
    shardtest::Cache cache;
    void SetUp() override {
        shardtest::Machine::SetUp();
        psx_bios_register(&kKernel);
        psx_bios_active = psx_bios_bundled();
        s_whole_calls = 0;
    }
    void TearDown() override { psx_bios_active = nullptr; }
    void load_overlay(const std::vector<std::string>& defines = {}) {
        cache.add_overlay("gcc", defines);
        init_loader(cache);
        place_overlay();
    }
    // Publishes another build of the fixture function at its entry, as the autocompile does.
    int publish_again(const std::vector<std::string>& defines) {
        char name[40];  // a file name is a region and a CRC: another region names the other file
        std::snprintf(name, sizeof name, "80100001_%08x.so", shardtest::overlay_crc());
        const std::filesystem::path so =
            cache.add(cache.folder("gcc"), name, shardtest::overlay_manifest(), defines, "gcc");
        OverlayPreparedShard* p = overlay_loader_prepare_published(so.c_str());
        return p ? overlay_loader_commit_published(p) : -100;
    }
    // A call from shard code to the fixture function with a0, a1; the whole calls it took.
    int near(uint32_t a0, uint32_t a1) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[29] = 0x801FFF00u;
        const int before = s_whole_calls;
        overlay_dispatch_call_probed(&cpu, 0x80100000u, shardtest::kReturn);
        return s_whole_calls - before;
    }
    // The same call the way a shard's call_near makes it: slot 79, the callee it hands back, slot 80.
    int near_direct(uint32_t a0, uint32_t a1) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.pc = 0;
        const int before = s_whole_calls;
        PsxNearFrame fr{};
        if (const OverlayNative callee = overlay_near_enter(&cpu, 0x80100000u, shardtest::kReturn, &fr)) {
            callee(&cpu);
            overlay_near_leave(&cpu, &fr);
        }
        return s_whole_calls - before;
    }
    static uint64_t misses(int reason) {
        uint64_t outside[13], kernel[13];
        overlay_loader_get_miss_reasons(outside, kernel);
        return outside[reason];
    }
};

struct KeptCase {
    const char* what;
    std::vector<std::string> defines;  // the first build's
    std::function<void(NearCall&)> change;
    uint32_t first_v0;  // the first call's (1 + 2 * 1 + 7 is the fixture's answer)
    int whole_calls;    // the second call's
    uint32_t v0;        // what the second call leaves in v0 (3 + 2 * 4 + 7 is the fixture's answer)
};

// Each case calls once (the shard's short way runs the callee and keeps it), changes one thing,
// then calls again.
std::vector<KeptCase> kept_cases() {
    return {
        {"another build registered at the entry",
         {},
         [](NearCall& t) { ASSERT_EQ(t.publish_again({"WRONG=100"}), 1); },
         10,
         1,  // the whole way, which settles the new build's verdicts and runs it
         3 + 8 + 7 + 100},
        {"the candidate taken out by its own store",
         {"SELF_MOD_FROM=4"},
         [](NearCall& t) { ASSERT_EQ(t.near(5, 6), 0); },  // runs the kept callee, which stores into itself
         10,
         1,
         0xDEAD},
        {"a comparison that finds it touching a device",
         {"WRONG=1"},
         [](NearCall& t) {
             overlay_loader_set_diff_mode(1);
             ASSERT_EQ(t.near(5, 6), 1);  // the comparison runs on the whole call's way
             ASSERT_EQ(overlay_loader_set_diff_mode(0), 0);
         },
         11,
         1,
         0xDEAD},
        {"a write to its code", {}, [](NearCall&) { psx_host_write_word(0x8010000Cu, 0x24420008u); }, 10, 1, 0xDEAD},
        {"a comparison whose native run escapes to the scheduler",
         {},
         [](NearCall& t) {
             void** slots = overlay_loader_callbacks();
             s_fetch_service = slots[21];
             slots[21] = reinterpret_cast<void*>(fetch_escaping_in_comparison);
             overlay_loader_set_diff_mode(1);
             if (sigsetjmp(s_escape, 0) == 0) {
                 t.near(5, 6);
                 ADD_FAILURE() << "the comparison's native run went on";
             } else {
                 // What the scheduler's loop resets after an escape, as far as this machine has it.
                 overlay_loader_shadow_scheduler_escape_fixup();
                 g_psx_call_bail = 0;
                 g_psx_dispatch_depth = 0;
                 g_dirty_interp_active = 0;
                 g_exec_phase = 0;
             }
             slots[21] = s_fetch_service;
             ASSERT_EQ(overlay_loader_set_diff_mode(0), 0);
         },
         10,
         1,  // the escape marks it as touching a device: the whole way, which interprets it
         0xDEAD},
        {"a restore that rewrites its code",
         {},
         [](NearCall&) {
             // A restore copies RAM in behind the store watch, then tells the watch.
             const uint32_t word = 0x24420008u;
             std::memcpy(g_psx_ram + 0x10000Cu, &word, sizeof word);
             overlay_watch_invalidate_after_ram_restore();
         },
         10,
         1,
         0xDEAD},
        {"a boot that starts RAM over with other code there",
         {},
         [](NearCall&) {
             const uint32_t word = 0x24420008u;
             std::memcpy(g_psx_ram + 0x10000Cu, &word, sizeof word);
             dirty_ram_reset_for_boot();
         },
         10,
         1,
         0xDEAD},
    };
}

TEST_F(NearCall, ChildRunsOneKeptCase) {
    const char* which = std::getenv("KESTRIVEL_NEAR_CASE");
    const char* way = std::getenv("KESTRIVEL_NEAR_WAY");
    if (!shardtest::in_child() || !which || !way) GTEST_SKIP() << "runs only as a child";
    const KeptCase c = kept_cases()[std::atoi(which)];
    const auto call = [&](uint32_t a0, uint32_t a1) { return *way == 's' ? near_direct(a0, a1) : near(a0, a1); };
    load_overlay(c.defines);
    // The first call takes the whole way, whose admission settles the candidate's verdicts; the
    // next two run the kept callee, so that what the call kept from the last one is taken too.
    ASSERT_EQ(call(1, 1), 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(call(1, 1), 0);
        EXPECT_EQ(cpu.pc, 0u);  // back at the return address: the caller goes on
        EXPECT_EQ(cpu.gpr[2], c.first_v0);
    }
    ASSERT_NO_FATAL_FAILURE(c.change(*this));
    cpu.gpr[2] = 0xDEAD;  // the stand-in interprets nothing
    EXPECT_EQ(call(3, 4), c.whole_calls);
    EXPECT_EQ(cpu.gpr[2], c.v0);
}

TEST(NearCallKept, TheKeptCalleeIsGivenUpWhenItsEntryChanges) {
    const std::vector<KeptCase> cases = kept_cases();
    for (const char* way : {"service", "shard"})
        for (size_t i = 0; i < cases.size(); ++i) {
            const shardtest::ChildRun r = shardtest::run_child(
                "NearCall.ChildRunsOneKeptCase",
                {"KESTRIVEL_NEAR_CASE=" + std::to_string(i), std::string("KESTRIVEL_NEAR_WAY=") + way});
            EXPECT_EQ(r.exit_code, 0) << way << ": " << cases[i].what << "\n" << r.output;
            EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos)
                << way << ": " << cases[i].what << "\n" << r.output;
        }
}

// Every call the shard's way makes reaches the function-entry trace as it is made: the debug server's
// dispatch tail and the armed ring read afterwards hold each call, its arguments and the cycle it
// entered at, the repeated calls of a kept callee as the first.
TEST_F(NearCall, TheDebugServerReadsEveryDirectCallInTheEntryTrace) {
    SHARD_CHILD();
    load_overlay({"TRACE_ENTRY"});
    g_debug_hooks.fntrace_record = fntrace_record;
    fntrace_arm(0xFFFFFFFFu);
    ASSERT_EQ(near_direct(1, 1), 1);  // the whole way: the admission settles the candidate's verdicts
    fntrace_clear();
    const uint64_t tail0 = g_disp_tail_seq;
    std::vector<uint64_t> cycles;
    for (uint32_t i = 0; i < 4; ++i) {
        overlay_cpu_charge(10 + i);  // the caller's own cycles between calls
        cycles.push_back(psx_cycle_count + g_psx_cyc_batch);
        ASSERT_EQ(near_direct(0x100 + i, 2), 0);
    }
    const auto reply = [](const char* request) {
        debug_server_dispatch(request);
        size_t len = 0;
        const char* text = debug_server_reply_text(&len);
        return std::string(text, len);
    };
    const std::string ring = reply(R"({"cmd":"fntrace_dump","id":1,"seq_hi":0})");
    EXPECT_NE(ring.find("\"total\":4,"), std::string::npos) << ring;
    const std::string tail = reply(R"({"cmd":"disp_ring","id":2,"count":4})");
    EXPECT_NE(tail.find("\"total\":" + std::to_string(tail0 + 4) + ","), std::string::npos) << tail;
    for (uint32_t i = 0; i < 4; ++i) {
        char a0[48], entry[96];
        std::snprintf(a0, sizeof a0, "\"seq\":%u,\"target\":\"0x80100000\"", i);
        EXPECT_NE(ring.find(a0), std::string::npos) << ring;
        std::snprintf(a0, sizeof a0, "\"a0\":\"0x%08X\"", 0x100 + i);
        EXPECT_NE(ring.find(a0), std::string::npos) << ring;
        std::snprintf(entry, sizeof entry, "\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x80100000\"",
                      static_cast<unsigned long long>(tail0 + i), static_cast<unsigned long long>(cycles[i]));
        EXPECT_NE(tail.find(entry), std::string::npos) << tail;
    }
    fntrace_arm_clear();
}

// The shard reports a bad entry: the whole call runs it again, counts the miss and interprets it;
// the short way before it counts nothing, so the call is one miss and one probe decision.
TEST_F(NearCall, ABadEntryIsOneMissOfTheCall) {
    SHARD_CHILD();
    load_overlay({"BAD_ENTRY"});
    ASSERT_EQ(near(1, 1), 1);  // the whole way: the admission settles the candidate's verdicts
    overlay_loader_cps_probe_set(0x80100000u);
    const uint64_t before = misses(kMissBadEntry);
    EXPECT_EQ(near(1, 1), 1);
    EXPECT_EQ(misses(kMissBadEntry) - before, 1u);
    uint64_t hits = 0, native = 9;
    int32_t outcome = 0;
    overlay_loader_cps_probe_get(nullptr, &hits, nullptr, nullptr, nullptr, nullptr, &outcome, nullptr);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(outcome, 4);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(native, 0u);
}

// A direct call hands the record the caller last refreshed to its callee's entry (slot 81) and back
// to the caller (slot 80's answer) only while a refresh would make the same but for the room: the
// clock took cycles short of the next service. Cycles that reach a service, a service moved closer
// or SR written since make both sides refresh.
TEST_F(NearCall, TheRecordIsCarriedAcrossTheCallOnlyWhileOnlyTheClockMovedShortOfAService) {
    SHARD_CHILD();
    load_overlay();
    ASSERT_EQ(near(1, 1), 1);  // the whole way: the admission settles the candidate's verdicts
    struct Case {
        const char* what;
        std::function<void(CPUState&)> between;  // after the caller's refresh, before the call
        bool carried;
    };
    const Case cases[] = {
        {"cycles short of the room", [](CPUState&) { overlay_cpu_charge(40); }, true},
        {"cycles that reach the next service",
         [](CPUState&) { overlay_cpu_charge(uint32_t(psx_next_service_cycle - psx_cycle_count)); }, false},
        {"SR written", [](CPUState& c) { c.cop0[12] ^= 0x100u; }, false},
        {"a service moved closer", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 8; }, false},
    };
    const auto slot81 = static_cast<const PsxShardFast**>(overlay_loader_callbacks()[81]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PsxShardFast* f = overlay_shard_fast_refresh(&cpu);
        const uint32_t room = f->room;
        ASSERT_GT(room, 100u);
        const uint64_t at = psx_cycle_count;
        c.between(cpu);
        const uint32_t passed = uint32_t(psx_cycle_count - at);
        PsxNearFrame fr{};
        cpu.gpr[4] = cpu.gpr[5] = 1;
        const OverlayNative callee = overlay_near_enter(&cpu, 0x80100000u, shardtest::kReturn, &fr);
        ASSERT_NE(callee, nullptr);
        EXPECT_EQ(*slot81, c.carried ? f : nullptr);
        if (c.carried) {
            EXPECT_EQ(f->room, room - passed);
        }
        callee(&cpu);
        EXPECT_EQ(overlay_near_leave(&cpu, &fr), c.carried ? f : nullptr);
        EXPECT_EQ(*slot81, nullptr);
        EXPECT_EQ(cpu.gpr[2], 10u);
    }
}

}  // namespace
