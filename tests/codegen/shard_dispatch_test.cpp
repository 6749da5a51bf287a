// Native dispatch: the reasons for running interpreted, tier holds with their witness, bad
// entries, interrupt polls from shard code and cycle charging.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"
#include "debug/function_trace.h"
#include "mods/function_hooks.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/overlay_hooks.h"
#include "shard_fixture.h"

namespace {

using shardtest::Cache;

class NativeDispatch : public shardtest::Machine {
protected:
    Cache cache;
    void load_overlay(const std::vector<std::string>& defines = {}) {
        cache.add_overlay("gcc", defines);
        init_loader(cache);
        place_overlay();
    }
    static uint64_t misses(int reason) {
        uint64_t outside[13], kernel[13];
        overlay_loader_get_miss_reasons(outside, kernel);
        return outside[reason];
    }
};

TEST_F(NativeDispatch, SegmentsWithoutShardsStayInterpreted) {
    SHARD_CHILD();
    load_overlay();
    EXPECT_EQ(call(1, 1, 0xC0100000u), 0);  // KSEG2
    EXPECT_EQ(call(1, 1, 0x20100000u), 0);
    EXPECT_EQ(misses(kMissOutsideWindow), 2u);
    EXPECT_EQ(call(1, 1, 0xA0100000u), 0);  // no KSEG1 shard
    EXPECT_EQ(call(1, 1, 0x80100000u), 1);
    EXPECT_EQ(overlay_loader_segment_alias_interp(), 3u);
    EXPECT_EQ(overlay_loader_segment_native(), 0u);
    // Direct calls from interpreted code ask only about addresses a shard or manifest names.
    EXPECT_EQ(overlay_loader_call_native(&cpu, 0x80100200u), 0);
    EXPECT_EQ(misses(kMissNoUnit), 1u);  // the KSEG1 address only
    cpu.gpr[31] = shardtest::kReturn;
    EXPECT_EQ(overlay_loader_call_native(&cpu, 0x80100000u), 1);
}

TEST_F(NativeDispatch, ReplayHoldRefusesNativeCodeAndItsWitnessShowsNoChange) {
    SHARD_CHILD("PSX_TIER_WITNESS_ID=run:1.a-b_c");
    load_overlay();
    ASSERT_EQ(call(1, 1), 1);
    ASSERT_EQ(overlay_loader_tier_hold(0), 1);
    EXPECT_EQ(overlay_loader_tier_hold(2), 0);
    EXPECT_EQ(call(1, 1), 0);
    EXPECT_EQ(misses(kMissNativeOff), 1u);
    overlay_loader_set_native_exec(1);  // refused while held
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    overlay_loader_set_native_exec(0);  // changes nothing, counts nothing
    EXPECT_EQ(overlay_loader_load_frozen(), 1);
    overlay_loader_rescan();  // a blocked admission

    char json[2048];
    ASSERT_GT(overlay_loader_tier_witness_json(json, sizeof json), 0);
    const std::string w = json;
    for (const char* part : {"{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"\",\"tree\":\"\",\"measurement\":\"run:1.a-b_c\"",
                             "\"holders\":{\"replay\":1,\"netplay\":0}", "\"native_exec\":0", "\"load_frozen\":1",
                             "\"intervals\":1", "\"admission_checks\":1", "\"blocked_admissions\":1",
                             "\"dispatch_checks\":1", "\"blocked_dispatches\":1", "\"blocked_flag_changes\":1",
                             "\"violations\":0", "\"overflow\":0}"})
        EXPECT_NE(w.find(part), std::string::npos) << part << "\n" << w;
    EXPECT_EQ(overlay_loader_tier_witness_json(json, 40), 0);
    EXPECT_EQ(json[0], '\0');

    // Holds nest across holders: native execution returns after the last one ends.
    ASSERT_EQ(overlay_loader_tier_hold(1), 1);
    overlay_loader_tier_release(0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    overlay_loader_tier_release(0);  // holds nothing: no change
    overlay_loader_tier_release(1);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    OverlayTierWitness witness;
    overlay_loader_tier_witness(&witness);
    EXPECT_EQ(witness.violations, 0u);
    EXPECT_EQ(witness.end.candidates, 1u);
    EXPECT_EQ(witness.end.dlls, 1u);
    EXPECT_EQ(call(1, 1), 1);
}

TEST_F(NativeDispatch, BadEntryRunsInterpretedWithTheNativeCountsUnchanged) {
    SHARD_CHILD();
    load_overlay({"BAD_ENTRY"});
    EXPECT_EQ(call(1, 1), 0);
    EXPECT_EQ(misses(kMissBadEntry), 1u);
    uint64_t native = 9, count = 0;
    uint32_t pc = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    overlay_loader_bad_entry_stats(nullptr, &pc, &count);
    EXPECT_EQ(native, 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(pc, 0x80100000u);
    EXPECT_EQ(g_native_bad_entry, 0u);
}

// The mod runtime's dispatch hook sees each call once: a native call announced by the dispatch is
// not seen again when the shard reports its entry to the function-entry trace, while a direct call
// into native code (which the dispatch never saw) and an interpreted one are seen once each.
TEST_F(NativeDispatch, TheModDispatchHookSeesEachCallOnce) {
    SHARD_CHILD();
    load_overlay({"TRACE_ENTRY"});
    g_debug_hooks.fntrace_record = fntrace_record;
    static std::vector<uint32_t> s_seen;
    g_mod_runtime_hooks.on_dispatch = [](uint32_t address) { s_seen.push_back(address); };
    ASSERT_EQ(call(1, 1), 1);
    EXPECT_EQ(s_seen, std::vector<uint32_t>({0x80100000u}));
    s_seen.clear();
    cpu.gpr[31] = shardtest::kReturn;
    ASSERT_EQ(overlay_loader_call_native(&cpu, 0x80100000u), 1);
    EXPECT_EQ(s_seen, std::vector<uint32_t>({0x80100000u}));
    s_seen.clear();
    EXPECT_EQ(call(1, 1, 0xA0100000u), 0);  // no KSEG1 shard: interpreted
    EXPECT_EQ(s_seen, std::vector<uint32_t>({0xA0100000u}));
    s_seen.clear();
    ASSERT_EQ(call(1, 1), 1);
    EXPECT_EQ(s_seen, std::vector<uint32_t>({0x80100000u}));
    g_mod_runtime_hooks.on_dispatch = nullptr;
}

// A direct call from interpreted code ends the caller's block at the callee's entry, where the
// interpreter polls: an interrupt it would deliver is taken there, at the native callee's first
// instruction (EPC), before the callee runs.
TEST_F(NativeDispatch, ADirectCallFromInterpretedCodeTakesAnInterruptDueAtTheCalleesEntry) {
    SHARD_CHILD();
    load_overlay();
    const struct {
        const char* what;
        uint32_t i_stat, sr;
        bool delivered;
    } cases[] = {
        {"nothing pending", 0, 0x401, false},
        {"an interrupt masked by SR", 1, 0x400, false},
        {"an interrupt it would deliver", 1, 0x401, true},
    };
    for (const auto& c : cases) {
        psx_next_service_cycle = psx_cycle_count + 1000000;
        interrupts_set_i_stat_mask(c.i_stat, 1);
        cpu.cop0[12] = c.sr;
        cpu.cop0[14] = 0;
        cpu.gpr[2] = 0xDEADu;
        cpu.gpr[4] = 1;
        cpu.gpr[5] = 1;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = shardtest::kReturn;
        cpu.pc = 0;
        EXPECT_EQ(overlay_loader_call_native(&cpu, 0x80100000u), 1) << c.what;
        // The handler returns to the entry, and the callee runs natively from there.
        EXPECT_EQ(cpu.cop0[14], c.delivered ? 0x80100000u : 0u) << c.what;
        EXPECT_EQ(cpu.gpr[2], 10u) << c.what;
        EXPECT_EQ(cpu.pc, shardtest::kReturn) << c.what;
    }
    interrupts_set_i_stat_mask(0, 0);
    cpu.cop0[12] = 0;
}

// Calls a shard that polls interrupts eight times and reports what the polls met.
TEST_F(NativeDispatch, ChildPollsEightTimes) {
    if (!shardtest::in_child() || !std::getenv("KESTRIVEL_SHARD_POLLS")) GTEST_SKIP() << "runs only as a child";
    load_overlay({"POLLS=8"});
    ASSERT_EQ(call(1, 1), 1);
    uint64_t suppressed = 0, none = 0;
    overlay_loader_get_ci_skip_diag(nullptr, &suppressed, &none, nullptr, nullptr, nullptr);
    std::printf("POLLS suppressed=%llu through=%llu\n", static_cast<unsigned long long>(suppressed),
                static_cast<unsigned long long>(none));
}

TEST(NativeDispatchPolls, RateLimitLetsEveryNthPollThrough) {
    const struct {
        const char* limit;
        const char* counts;
    } cases[] = {
        {"PSX_OVERLAY_IRQ_RATELIMIT=4", "POLLS suppressed=6 through=2"},
        {"PSX_OVERLAY_IRQ_RATELIMIT=0", "POLLS suppressed=0 through=8"},
        {"PSX_OVERLAY_IRQ_SUPPRESS=1", "POLLS suppressed=8 through=0"},
        {"PSX_OVERLAY_IRQ_NO_CDROM=0", "POLLS suppressed=0 through=8"},
    };
    for (const auto& c : cases) {
        const shardtest::ChildRun r =
            shardtest::run_child("NativeDispatch.ChildPollsEightTimes", {c.limit, "KESTRIVEL_SHARD_POLLS=1"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(c.counts), std::string::npos) << c.limit << "\n" << r.output;
    }
}

TEST_F(NativeDispatch, EscapesToTheSchedulerFlushTheRunningShardAndEndItsNesting) {
    static int flushed;
    flushed = 0;
    g_overlay_flush_pending_cycles = [] { ++flushed; };
    overlay_loader_set_native_nesting(5, 0x00100000u);
    overlay_loader_shadow_scheduler_escape_fixup();
    EXPECT_EQ(flushed, 1);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    int32_t depth = -1;
    uint32_t in_progress = 1;
    overlay_loader_native_nesting(&depth, &in_progress);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(in_progress, 0u);
    overlay_loader_set_native_nesting(65, 0);  // beyond the stack: the depth is kept
    overlay_loader_native_nesting(&depth, nullptr);
    EXPECT_EQ(depth, 0);
}

TEST(ServiceTable, SlotsHoldTheServicesInTheirOrder) {
    void** t = overlay_loader_callbacks();
    const struct {
        int slot;
        const void* holds;
    } cases[] = {
        {0, reinterpret_cast<void*>(overlay_dispatch_call_probed)},
        {1, reinterpret_cast<void*>(overlay_ci_wrapper)},
        {2, reinterpret_cast<void*>(overlay_ci_at_wrapper)},
        {3, reinterpret_cast<void*>(overlay_cpu_charge)},
        {7, reinterpret_cast<void*>(overlay_shard_fast_refresh)},
        {9, &g_psx_call_bail},
        {16, reinterpret_cast<void*>(psx_native_bad_entry)},
        {43, &pgxp_hooks_table},
        {46, &g_debug_last_store_pc},
        {59, reinterpret_cast<void*>(overlay_shard_polls_skipped)},
        {76, reinterpret_cast<void*>(overlay_shard_wait_note)},
    };
    for (const auto& c : cases) EXPECT_EQ(t[c.slot], c.holds) << c.slot;
    for (int i = 0; i < kOverlayServiceSlots; ++i) EXPECT_NE(t[i], nullptr) << i;
    EXPECT_EQ(pgxp_hooks_table.load, psx_pgxp_load);
    EXPECT_EQ(pgxp_hooks_table.store, psx_pgxp_store);
    EXPECT_EQ(pgxp_hooks_table.alu, psx_pgxp_alu);
    EXPECT_EQ(pgxp_hooks_table.muldiv, psx_pgxp_muldiv);
    EXPECT_EQ(pgxp_hooks_table.cop2, psx_pgxp_cop2);
}

uint64_t s_cycle_at_store = 0;
void note_store(uint32_t phys, uint32_t, uint32_t) {
    if (phys == 0x00100400u) s_cycle_at_store = psx_get_cycle_count();
}

TEST_F(NativeDispatch, AStoreFromARunningShardFollowsTheCyclesItCounted) {
    SHARD_CHILD();
    load_overlay({"STORE_AFTER_STEP"});
    g_debug_hooks.parity_trace_note_write = note_store;
    g_debug_store_watch = kDebugStoreWatchParity;
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(call(1, 3), 1);
    // The first instruction's fetch misses the instruction cache (7 cycles) and takes 1 cycle.
    EXPECT_EQ(s_cycle_at_store - before, 8u);
    EXPECT_EQ(psx_read_word(0x80100400u), 6u);
}

TEST_F(NativeDispatch, TheNativeBlockListKeepsItsEntriesInterpreted) {
    SHARD_CHILD("PSX_NATIVE_BLOCK=0x80100000, 0 0x80100000\t0x10");
    load_overlay();
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "PSX_NATIVE_BLOCK seeded 2 native-block entries from '0x80100000, 0 0x80100000\t0x10'");
    uint32_t list[4] = {};
    ASSERT_EQ(overlay_loader_native_block_list(list, 4), 2u);
    EXPECT_EQ(list[0], 0x00100000u);
    EXPECT_EQ(list[1], 0x10u);
    EXPECT_EQ(call(1, 1), 0);
    EXPECT_EQ(misses(kMissNativeOff), 1u);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    overlay_loader_native_block_clear();
    EXPECT_EQ(call(1, 1), 1);
}

// What a shard may do on its own: the room is the distance to the next device service, and a
// back-edge poll is left out (and counted where poll_allowed would count it) only when it would
// deliver nothing. With a service due the record gives no room, and says the poll is quiet where
// nothing is to deliver before that service, for a wait loop's note.
TEST_F(NativeDispatch, TheFastRecordGivesRoomOnlyWhereNothingIsOwed) {
    const struct {
        const char* what;
        uint32_t scale;
        uint64_t next;
        uint32_t i_stat, sr;
        uint32_t room, quiet;
        bool counted_none;
        bool sampler;  // a cycle sampler's next sample is one of the services: it changes nothing
    } cases[] = {
        {"nothing pending", 0x10000, 1000, 0, 0x401, 1000, 1, true, false},
        {"a service due now", 0x10000, 0, 0, 0x401, 0, 1, true, false},
        {"a service due now and an interrupt it would deliver", 0x10000, 0, 1, 0x401, 0, 0, false, false},
        {"a scaled clock", 0x8000, 1000, 0, 0x401, 0, 0, false, false},
        {"a service due now on a scaled clock", 0x8000, 0, 0, 0x401, 0, 0, false, false},
        {"an interrupt it would deliver", 0x10000, 1000, 1, 0x401, 1000, 0, false, false},
        {"an interrupt masked by SR", 0x10000, 1000, 1, 0x400, 1000, 1, false, false},
        {"a cycle sampler", 0x10000, 1000, 0, 0x401, 1000, 1, true, true},
    };
    for (const auto& c : cases) {
        psx_cycle_sample_period = c.sampler ? 4096 : 0;
        psx_cycle_sample_hook = c.sampler ? +[](uint64_t, uint32_t, uint64_t) {} : nullptr;
        g_psx_gcs_recip_q16 = c.scale;
        g_psx_cyc_batch = 0;
        psx_next_service_cycle = psx_cycle_count + c.next;
        interrupts_set_i_stat_mask(c.i_stat, 1);
        cpu.cop0[12] = c.sr;
        const PsxShardFast* f = overlay_shard_fast_refresh(&cpu);
        EXPECT_EQ(f->room, c.room) << c.what;
        EXPECT_EQ(f->poll_quiet, c.quiet) << c.what;
        EXPECT_EQ(f->ram, g_psx_ram) << c.what;
        EXPECT_EQ(f->direct, 1u) << c.what;
        uint64_t none_before = 0, none_after = 0;
        overlay_loader_get_ci_skip_diag(nullptr, nullptr, &none_before, nullptr, nullptr, nullptr);
        overlay_shard_polls_skipped(3);
        overlay_loader_get_ci_skip_diag(nullptr, nullptr, &none_after, nullptr, nullptr, nullptr);
        EXPECT_EQ(none_after - none_before, c.counted_none ? 3u : 0u) << c.what;
    }
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    g_psx_gcs_recip_q16 = 0x10000;
    interrupts_set_i_stat_mask(0, 0);
}

// A load the record lets a shard read from ram[] itself does nothing more than read its bytes, and a
// store it lets the shard write does nothing more than write them: each switch under which the bus
// does more takes that answer away, and only that one, and both come back once it is off.
TEST_F(NativeDispatch, TheFastRecordsDirectLoadsAndPlainStoresFollowEachSwitch) {
    const struct {
        const char* what;
        void (*set)(int on);
        uint32_t direct, store_plain;
    } cases[] = {
        {"lockstep", [](int on) { g_ls_mode = on ? 1u : 0u; }, 0, 0},
        {"a data shard recording", [](int on) { g_ds_recording = on ? 1u : 0u; }, 0, 0},
        {"a DMA transfer", [](int on) { g_dma_exec_depth = on; }, 0, 0},
        {"a lockstep replay", [](int on) { g_ls_replay_active = on ? 1u : 0u; }, 0, 1},
        {"a RAM read watch", [](int on) { g_ram_read_watch_active = on; }, 0, 1},
        {"a render pass", [](int on) { g_psx_render_pass_active = on ? 1u : 0u; }, 1, 0},
        {"the last store tracked", [](int on) { g_psx_track_last_store = on ? 1u : 0u; }, 1, 0},
        {"a debug store watch", [](int on) { g_debug_store_watch = on ? 1u : 0u; }, 1, 0},
        {"a host store", [](int on) { g_host_store_depth = on; }, 1, 0},
        {"a host store depth below zero", [](int on) { g_host_store_depth = on ? -1 : 0; }, 1, 1},
    };
    g_psx_cyc_batch = 0;
    psx_next_service_cycle = psx_cycle_count + 1000;
    for (const auto& c : cases) {
        c.set(1);
        const PsxShardFast on = *overlay_shard_fast_refresh(&cpu);
        c.set(0);
        const PsxShardFast* off = overlay_shard_fast_refresh(&cpu);
        EXPECT_EQ(on.direct, c.direct) << c.what;
        EXPECT_EQ(on.store_plain, c.store_plain) << c.what;
        EXPECT_EQ(off->direct, 1u) << c.what;
        EXPECT_EQ(off->store_plain, 1u) << c.what;
        // The tables a plain store reads are the runtime's own whatever the switches.
        EXPECT_EQ(on.store_count, off->store_count) << c.what;
        EXPECT_EQ(on.plain_words, off->plain_words) << c.what;
        EXPECT_NE(off->store_pages, nullptr) << c.what;
        EXPECT_NE(off->exec_pages, nullptr) << c.what;
        EXPECT_NE(off->console_bus, nullptr) << c.what;
    }
}

// The overlay's own poll holds: a poll suppressed without a rate limit only counts itself, which a
// back-edge may do on its own; with a rate limit some poll goes through, so every back-edge polls.
TEST_F(NativeDispatch, TheFastRecordsQuietPollFollowsTheOverlaysHolds) {
    const struct {
        const char* what;
        int suppress;
        uint32_t rate_limit;
        uint32_t quiet;
        bool counted_suppressed;
    } cases[] = {
        {"no hold", 0, 0, 1, false},
        {"polls suppressed", 1, 0, 1, true},
        {"polls suppressed with a rate limit", 1, 4, 0, false},
    };
    g_psx_cyc_batch = 0;
    psx_next_service_cycle = psx_cycle_count + 1000;
    interrupts_set_i_stat_mask(0, 0);
    cpu.cop0[12] = 0x401;
    for (const auto& c : cases) {
        overlay_loader_set_irq_suppress(c.suppress, c.rate_limit);
        const PsxShardFast* f = overlay_shard_fast_refresh(&cpu);
        EXPECT_EQ(f->poll_quiet, c.quiet) << c.what;
        uint64_t before = 0, after = 0;
        overlay_loader_get_irq_suppress(nullptr, nullptr, &before);
        overlay_shard_polls_skipped(3);
        overlay_loader_get_irq_suppress(nullptr, nullptr, &after);
        EXPECT_EQ(after - before, c.counted_suppressed ? 3u : 0u) << c.what;
    }
    overlay_loader_set_irq_suppress(0, 0);
    cpu.cop0[12] = 0;
}

// The wait note a native loop that stores nothing makes at its head, 10 cycles apart: with nothing
// pending it is the interpreter's poll there, whose pass moves the loop on once its iterations repeat;
// an interrupt that came to be delivered goes to the interrupt check as the back-edge's poll does; one
// SR holds back goes to neither, and the loop goes without the note for a while.
TEST_F(NativeDispatch, TheWaitNoteIsTheInterpretersPollAtTheLoopsHead) {
    constexpr uint32_t kHead = 0x80010100u;
    const struct {
        const char* what;
        uint32_t i_stat, sr;
        bool passes, checks;
        uint32_t rest;  // the answer of the last note
    } cases[] = {
        {"nothing pending", 0, 0x401, true, false, 0},
        {"an interrupt masked by SR", 1, 0x400, false, false, 64},
        // Last: the delivery leaves the CPU in the handler.
        {"an interrupt it would deliver", 1, 0x401, false, true, 0},
    };
    for (const auto& c : cases) {
        g_psx_gcs_recip_q16 = 0x10000;
        g_psx_cyc_batch = 0;
        psx_next_service_cycle = psx_cycle_count + 1000000;
        interrupts_set_i_stat_mask(c.i_stat, 1);
        cpu.cop0[12] = c.sr;
        const uint64_t waits = g_ram_wait_count;
        uint64_t entered_before = 0, entered = 0;
        overlay_loader_get_ci_skip_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &entered_before);
        uint32_t rest = 0;
        for (int i = 0; i < 8 && g_ram_wait_count == waits && entered == entered_before; ++i) {
            overlay_cpu_charge(10);
            cpu.pc = kHead;
            rest = overlay_shard_wait_note(&cpu, kHead);
            overlay_loader_get_ci_skip_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &entered);
        }
        EXPECT_EQ(g_ram_wait_count != waits, c.passes) << c.what;
        EXPECT_EQ(entered != entered_before, c.checks) << c.what;
        EXPECT_EQ(rest, c.rest) << c.what;
    }
    interrupts_set_i_stat_mask(0, 0);
    cpu.cop0[12] = 0;
}

// A deadline only the cycle sampler set leaves the shard its room up to the next device event: the
// samples it runs past are taken at its next charge, weighted by their count.
TEST_F(NativeDispatch, TheRoomRunsPastTheSamplerToTheNextDeviceEvent) {
    psx_cycle_sample_period = 64;
    psx_cycle_sample_hook = +[](uint64_t, uint32_t, uint64_t) {};
    g_psx_cyc_batch = 0;
    psx_devices_service_to_now();
    const uint64_t now = psx_cycle_count;
    ASSERT_LE(psx_next_service_cycle, now + 64);
    ASSERT_GT(psx_cycles_eventless_until(), now + 64);
    const PsxShardFast* f = overlay_shard_fast_refresh(&cpu);
    EXPECT_EQ(f->room, std::min<uint64_t>(psx_cycles_eventless_until() - now, 0x40000000u));
    psx_next_service_cycle = now + 10;  // as a register write that moved an event: nothing is proven
    EXPECT_EQ(overlay_shard_fast_refresh(&cpu)->room, 10u);
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
}

TEST_F(NativeDispatch, CyclesChargedByShardsFollowTheClockScale) {
    const struct {
        uint32_t scale, batch, charge;
        uint64_t added;
        uint32_t fraction;
    } cases[] = {
        {0x10000, 0, 100, 100, 0},
        {0x8000, 0, 100, 50, 0},
        {0x8000, 0, 1, 0, 0x8000},
        {0x18000, 0, 3, 4, 0x8000},
        {0x10000, 5, 10, 15, 0},
    };
    for (const auto& c : cases) {
        psx_next_service_cycle = ~0ull;
        g_psx_gcs_recip_q16 = c.scale;
        g_psx_gcs_frac = 0;
        g_psx_cyc_batch = c.batch;
        const uint64_t before = psx_cycle_count;
        overlay_cpu_charge(c.charge);
        EXPECT_EQ(psx_cycle_count - before, c.added) << c.scale << " " << c.charge;
        EXPECT_EQ(g_psx_gcs_frac, c.fraction) << c.scale << " " << c.charge;
        EXPECT_EQ(g_psx_cyc_batch, c.batch && c.added ? 0u : c.batch);
    }
    g_psx_gcs_recip_q16 = 0x10000;
}

}  // namespace
