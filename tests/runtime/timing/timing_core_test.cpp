// Load bus timing, the stall model, time freezes, the instruction cache, the cycle scale and idle
// skip against the real clock with the scripted test devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx/checksum.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/icache.h"
#include "psx/memory.h"
#include "tests/runtime/core/machine_fixture.h"
#include "tests/support/switch_env.h"

namespace {

class TimingTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        psx_guest_cycle_scale_ram_gate_clear();
        psx_guest_cycle_scale_set_gated(0);
        psx_guest_cycle_scale_gate_open(0);
        psx_guest_cycle_scale_set(1);
        psx_icache_reset();
        psx_devices_service_to_now();
    }
    uint64_t now() { return psx_get_cycle_count(); }
    // Cycles one call charges in total.
    template <typename F>
    uint64_t cost(F&& f) {
        const uint64_t before = now();
        f();
        return now() - before;
    }
};

// ---- Load bus timing (normal profile, default switches) ----

TEST_F(TimingTest, LoadFromRamChargesSevenAfterANonLoadAndFiveAfterALoad) {
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x80001000, 8, 1u << 29); }), 1u + 7);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x80001004, 9, 1u << 29); }), 1u + 5);
    EXPECT_EQ(cpu.load_last_reg, 9);
    EXPECT_EQ(cpu.load_last_credit, 5);
}

TEST_F(TimingTest, DeviceRegionsChargeTheirBaseCost) {
    struct Case {
        uint32_t addr;
        int width;
        uint32_t base;
        uint64_t total;  // step + base + 2 (no previous load) - 2 (I/O split) + 2 after the read
    } cases[] = {
        {0x1F801814, 4, 3, 1 + 3 + 2 - 2 + 2},    // GPUSTAT
        {0x1F801800, 1, 8, 1 + 8 + 2 - 2 + 2},    // CD-ROM status byte
        {0x1F801C00, 2, 18, 1 + 18 + 2 - 2 + 2},  // SPU halfword
        {0x1F801C00, 4, 38, 1 + 38 + 2 - 2 + 2},  // SPU word
        {0x1F801070, 4, 3, 1 + 3 + 2 - 2 + 2},    // I_STAT
        {0x1F802000, 4, 2, 1 + 2 + 2 - 2 + 2},    // rest of the I/O window
        {0xBFC00000, 4, 2, 1 + 2 + 2},            // BIOS ROM: no split
    };
    for (const Case& c : cases) {
        cpu.load_last_reg = 32;
        cpu.load_last_credit = 0;
        const uint64_t total = cost([&] {
            if (c.width == 1)
                psx_cyc_load_byte(&cpu, c.addr, 8, 0);
            else if (c.width == 2)
                psx_cyc_load_half_slow(&cpu, c.addr, 8, 0);
            else
                psx_cyc_load_word_slow(&cpu, c.addr, 8, 0);
        });
        EXPECT_EQ(total, c.total) << std::hex << c.addr;
        EXPECT_EQ(uint32_t(cpu.load_last_credit), c.base) << std::hex << c.addr;
    }
}

TEST_F(TimingTest, GpuStatSplitsTheChargeAroundTheRead) {
    uint32_t after = 0;
    EXPECT_EQ(cost([&] { after = psx_cyc_load_timing(&cpu, 0x1F801814, 4, 8, 0, 1); }), 1u + 3 + 2 - 2);
    EXPECT_EQ(after, 2u);
}

TEST_F(TimingTest, ScratchpadChargesTheStepOnlyAndLeavesNoCredit) {
    cpu.load_last_credit = 9;
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F800010, 8, 0); }), 1u);
    EXPECT_EQ(cpu.load_last_credit, 0);
    EXPECT_EQ(cpu.load_last_reg, 8);
}

TEST_F(TimingTest, CreditIsConsumedBeforeTheStepIsCharged) {
    cpu.load_credit_reg = 8;
    cpu.load_credit[8] = 2;
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F800010, 9, 0); }), 0u);
    EXPECT_EQ(cpu.load_credit[8], 0) << "the rotation clears the consumed register's credit";
}

TEST_F(TimingTest, Lwc2IsTimedWithItsOwnColumn) {
    psx_host_write_word(0x80002000, 0xCAFEF00D);
    cpu.load_prev_reg = 32;
    uint32_t v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_lwc2_read(&cpu, 0x80002000); }), 4u + 2);
    EXPECT_EQ(v, 0xCAFEF00Du);
    EXPECT_EQ(cpu.load_last_reg, 32);
}

// ---- Switch variants, each in a fresh process ----

class TimingEnvTest : public TimingTest {
protected:
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TimingEnvTest, MmioWaitOffMakesTheSpuCostLikeUnmapped) {
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_MMIO_WAIT", "0");
            psx_cyc_load_word_slow(&cpu, 0x1F801C00, 8, 0);
            std::exit(cpu.load_last_credit == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TimingEnvTest, PollProofAddsToRamLoadsOnly) {
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_POLL_PROOF", "16");
            cpu.load_last_reg = 32;
            const uint64_t ram = cost([&] { psx_cyc_load_word_slow(&cpu, 0x80001000, 8, 0); });
            cpu.load_last_reg = 32;
            const uint64_t pad = cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F800000, 8, 0); });
            cpu.load_last_reg = 32;
            const uint64_t io = cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801070, 8, 0); });
            std::exit(ram == 8 + 16 && pad == 1 && io == 6 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TimingEnvTest, LoadDelayOffChargesNothingButLwc2StaysTimed) {
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_LOAD_DELAY", "0");
            const uint64_t loads = cost([&] {
                psx_cyc_load_word_slow(&cpu, 0x1F801C00, 8, 0);
                psx_cyc_load_half_slow(&cpu, 0x80001000, 8, 0);
                psx_cyc_load_byte(&cpu, 0x80001000, 8, 0);
                psx_cyc_load_word_timing_only(&cpu, 0x80001000, 8, 0);
            });
            const uint64_t lwc2 = cost([&] { psx_cyc_lwc2_read(&cpu, 0x80001000); });
            std::exit(loads == 0 && lwc2 > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Run once as is and once more by CTest with PSX_ICACHE=0.
TEST_F(TimingTest, IcacheSwitchDecidesWhetherRefillsAreCharged) {
    const char* v = std::getenv("PSX_ICACHE");
    const bool off = v && v[0] == '0';
    const uint64_t c = cost([&] {
        psx_icache_fetch_miss(&cpu, 0x80001000);
        psx_icache_fetch_miss(&cpu, 0xBFC00000);
    });
    EXPECT_EQ(c, off ? 0u : 7u + 4);
    EXPECT_EQ(psx_icache_enabled(), off ? 0 : 1);
}

// ---- Stall model ----

TEST_F(TimingTest, MultiplyLatencyFollowsTheOperandSize) {
    struct Case {
        uint32_t x;
        bool is_signed;
        uint32_t cycles;
    } cases[] = {
        {0xFFFFFFFF, true, 7},  {0, true, 7},           {0xFFFFFFFF, false, 14}, {0x7FFFFFFF, true, 14},
        {0x000FFFFF, true, 10}, {0xFFF00000, true, 10}, {0x7FF, false, 7},       {0x800, false, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.is_signed ? psx_mult_latency_s(c.x) : psx_mult_latency_u(c.x), c.cycles) << std::hex << c.x;
}

TEST_F(TimingTest, MfhiOneCycleBeforeCompletionIsFree) {
    psx_muldiv_set(&cpu, 7);
    psx_advance_cycles(6);
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u);
    psx_muldiv_set(&cpu, 14);
    cpu.load_credit_reg = 5;
    cpu.load_credit[5] = 3;
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 14u);
    EXPECT_EQ(cpu.load_credit[5], 0) << "the wait absorbs load credit";
}

TEST_F(TimingTest, GteCommandWaitsForThePreviousOne) {
    psx_devices_service_to_now();
    const uint64_t start = psx_cycle_count;
    cpu.gte_busy_until = start + 5;
    EXPECT_EQ(cost([&] { psx_gte_set(&cpu, psx_gte_cmd_latency(0x30)); }), 5u);
    EXPECT_EQ(cpu.gte_busy_until, start + 5 + 22);
    EXPECT_EQ(psx_gte_cmd_latency(0x4A0006), 7u) << "only the low six bits select the entry";
    psx_gte_read(&cpu, 12);
    EXPECT_EQ(psx_cycle_count, cpu.gte_busy_until);
    EXPECT_EQ(cpu.load_last_credit, 22);
    EXPECT_EQ(cpu.load_last_reg, 12);
}

// The two steps that wait for the GTE: before a command and before a read of its registers.
const struct {
    const char* what;
    uint32_t (*site)(CPUState*);
} kGteWaitSites[] = {
    {"stall", [](CPUState* c) { return psx_gte_stall(c); }},
    {"read", [](CPUState* c) { return psx_gte_read(c, 9); }},
};

// The wait for a command, with the cycles charged but not yet folded before it, on either side of
// the next service: the clock ends at the later of the command's end and the charged cycles, the
// batch folded, and the step answers whether the command was still running.
TEST_F(TimingTest, GteWaitEndsAtTheLaterOfTheCommandAndTheChargedCycles) {
    struct Case {
        const char* what;
        uint32_t batch_short;  // the charged cycles end this far before the next service
        int64_t busy_from;     // the command ends this far from the next service; none with `idle`
        bool idle;
    } cases[] = {
        {"a wait that ends one cycle short of the next service", 900, -1, false},
        {"a wait that ends at the next service", 900, 0, false},
        {"a wait that ends past the next service", 900, 7, false},
        {"charged cycles one short of the next service, the GTE idle", 1, 0, true},
        {"charged cycles up to the next service, the GTE idle", 0, 0, true},
        {"charged cycles past a command's end, short of the next service", 1, -30, false},
    };
    for (const auto& site : kGteWaitSites)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(site.what) + ": " + c.what);
            psx_devices_service_to_now();
            // A device's event brought the next service this close.
            const uint64_t start = psx_cycle_count, next = start + 1000;
            psx_next_service_cycle = next;
            g_psx_cyc_batch = uint32_t(next - start - c.batch_short);
            cpu.gte_busy_until = c.idle ? 0 : uint64_t(int64_t(next) + c.busy_from);
            const uint64_t folded = start + g_psx_cyc_batch;
            const uint32_t waited = site.site(&cpu);
            EXPECT_EQ(waited != 0, cpu.gte_busy_until > folded);
            EXPECT_EQ(psx_get_cycle_count(), std::max(folded, cpu.gte_busy_until));
            EXPECT_EQ(g_psx_cyc_batch, 0u);
        }
}

// A wait for the GTE right after one that found every switch quiet still takes the cycles a shard
// holds in its own accumulator first: the clock ends past them.
TEST_F(TimingTest, GteWaitTakesAShardsHeldCyclesAfterAQuietWait) {
    for (const auto& site : kGteWaitSites) {
        SCOPED_TRACE(site.what);
        psx_devices_service_to_now();
        cpu.gte_busy_until = 0;
        site.site(&cpu);
        const uint64_t start = psx_get_cycle_count();
        uint32_t held = 7;
        g_psx_cyc_local_acc = &held;
        cpu.gte_busy_until = start + 3;
        EXPECT_EQ(site.site(&cpu), 0u) << "the held cycles pass the command's end";
        g_psx_cyc_local_acc = nullptr;
        EXPECT_EQ(held, 0u);
        EXPECT_EQ(psx_cycle_count, start + 7);
    }
}

TEST_F(TimingTest, ScaledDivideCompletesHalfAsLateWithTheFractionCarried) {
    psx_guest_cycle_scale_set(2);
    psx_devices_service_to_now();
    const uint64_t start = psx_cycle_count;
    psx_muldiv_set(&cpu, 37);
    EXPECT_EQ(cpu.muldiv_busy_until, start + 18);
    EXPECT_EQ(g_psx_gcs_frac, 32768u);
}

TEST_F(TimingTest, RenderPassFreezeLeavesGuestTimeExactlyAsBefore) {
    psx_cyc_charge(3);
    const uint64_t count = psx_cycle_count, deadline = psx_next_service_cycle;
    const uint32_t batch = g_psx_cyc_batch, limit = g_psx_cyc_batch_limit;
    core_stub::timers().record = true;
    PsxCycleScopeSave save{};
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
    EXPECT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 0) << "scopes never nest";
    EXPECT_EQ(g_psx_render_pass_active, 1u);
    for (int i = 0; i < 1000; ++i) psx_cyc_charge(100);
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(psx_cycle_count, count);
    EXPECT_EQ(psx_next_service_cycle, deadline);
    EXPECT_EQ(g_psx_cyc_batch, batch);
    EXPECT_EQ(g_psx_cyc_batch_limit, limit);
    EXPECT_TRUE(core_stub::timers().advances.empty()) << "no device advanced while frozen";
    EXPECT_EQ(g_psx_render_pass_active, 0u);
}

TEST_F(TimingTest, FreezeOverrunCallsTheHandlerOnce) {
    static int calls;
    calls = 0;
    PsxCycleScopeSave save{};
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 20000, [] { ++calls; }), 1);
    for (int i = 0; i < 10; ++i) psx_advance_cycles(20000);
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(calls, 1);
}

TEST_F(TimingTest, UnchargedCallOverBudgetThawsAndKeepsItsCycles) {
    uint32_t acc = 9;
    g_psx_cyc_local_acc = &acc;
    const uint64_t count = psx_cycle_count;
    PsxCycleScopeSave save{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 1000), 1);
    psx_advance_cycles(500);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 500u);
    psx_advance_cycles(20000);
    EXPECT_EQ(g_psx_guest_time_frozen, 0u) << "the budget overrun thaws time";
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);
    EXPECT_GE(psx_cycle_count, count + 20500);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(acc, 9u);
    g_psx_cyc_local_acc = nullptr;

    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 0), 1);
    psx_advance_cycles(50000);
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 1);
    EXPECT_EQ(psx_cycle_count, save.count);
}

// ---- Instruction cache ----

TEST_F(TimingTest, RefillCostDependsOnTheWordWithinTheLine) {
    EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, 0x80001008); }), 5u);
    const uint32_t slot = (0x80001008 >> 2) & 0x3FF;
    EXPECT_EQ(g_psx_icache_tv[slot], 0x80001008u);
    EXPECT_EQ(g_psx_icache_tv[slot + 1], 0x8000100Cu);
    EXPECT_EQ(g_psx_icache_tv[slot - 1], 0x80001004u | 2);
    EXPECT_EQ(g_psx_icache_tv[slot - 2], 0x80001000u | 2);
    EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, 0x80001004); }), 6u);
    EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, 0x80001008); }), 0u) << "hit";
    EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, 0x80001000); }), 7u);
}

TEST_F(TimingTest, UncachedFetchesAlwaysCostFourAndLeaveTagsAlone) {
    std::vector<uint32_t> tags(g_psx_icache_tv, g_psx_icache_tv + 1024);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, 0xBFC00000); }), 4u);
    EXPECT_TRUE(std::equal(tags.begin(), tags.end(), g_psx_icache_tv));
}

TEST_F(TimingTest, RomThroughKseg0IsTaggedButNotHeld) {
    psx_icache_fetch_miss(&cpu, 0x9FC00100);
    const uint32_t slot = (0x9FC00100 >> 2) & 0x3FF;
    EXPECT_EQ(g_psx_icache_tv[slot], 0x9FC00100u);
    EXPECT_EQ(g_psx_icache_held[slot], 0);
    uint32_t w = 0;
    EXPECT_EQ(psx_icache_cached_word(0x9FC00100, &w), 0);
}

TEST_F(TimingTest, CachedWordOutlivesARewriteUntilTheLineRefills) {
    psx_host_write_word(0x80003000, 0x24080001);
    psx_icache_fetch_miss(&cpu, 0x80003000);
    psx_host_write_word(0x80003000, 0x24080002);
    uint32_t w = 0;
    ASSERT_EQ(psx_icache_cached_word(0x80003000, &w), 1);
    EXPECT_EQ(w, 0x24080001u);
    psx_icache_isc_store(0x804, 0x80003000, 0);  // tag test, no valid word: invalidates the line
    EXPECT_EQ(psx_icache_cached_word(0x80003000, &w), 0);
    psx_icache_fetch_miss(&cpu, 0x80003000);
    ASSERT_EQ(psx_icache_cached_word(0x80003000, &w), 1);
    EXPECT_EQ(w, 0x24080002u);
}

TEST_F(TimingTest, IsolatedStoresSetTagsByTheValueInTagTestMode) {
    struct Case {
        uint32_t control, value;
        bool valid[4];
    } cases[] = {
        {0x804, 0x5, {true, false, true, false}},
        {0x802, 0x5, {false, false, false, false}},
        {0x800, 0x5, {true, true, true, true}},  // bits 0..2 clear: ignored, the line stays filled
        {0x004, 0xF, {true, true, true, true}},  // cache disabled: ignored
    };
    for (const Case& c : cases) {
        psx_icache_reset();
        psx_icache_fetch_miss(&cpu, 0x80004000);
        psx_icache_isc_store(c.control, 0x80004000, c.value);
        const uint32_t slot = (0x80004000 >> 2) & 0x3FF;
        for (int k = 0; k < 4; ++k) {
            const uint32_t addr = 0x80004000 + 4 * k;
            EXPECT_EQ(g_psx_icache_tv[slot + k] == addr, c.valid[k]) << std::hex << c.control << " word " << k;
        }
    }
}

TEST_F(TimingTest, SnapshotSectionsAreCheckedAndLegacyOnesRederive) {
    psx_host_write_word(0x80005000, 0x11111111);
    psx_icache_fetch_miss(&cpu, 0x80005000);
    psx_host_write_word(0x80007FF0, 0x33333333);
    psx_icache_fetch_miss(&cpu, 0x80007FF8);
    std::vector<uint8_t> full(psx_icache_snapshot_bytes());
    ASSERT_EQ(full.size(), 9216u);
    psx_icache_snapshot_write(full.data());
    EXPECT_EQ(crc32_compute(full.data(), full.size()), 0x83040792u) << "tags, words and held flags of two lines";

    std::vector<uint8_t> bad = full;
    bad[8192 + 7] = 2;
    EXPECT_EQ(psx_icache_snapshot_validate(bad.data(), 9216), 0);
    EXPECT_EQ(psx_icache_snapshot_read(bad.data(), 9216), 0);
    EXPECT_EQ(psx_icache_snapshot_validate(full.data(), 9215), 0);
    EXPECT_EQ(psx_icache_snapshot_validate(nullptr, 9216), 0);

    psx_icache_reset();
    ASSERT_EQ(psx_icache_snapshot_read(full.data(), 9216), 1);
    std::vector<uint8_t> again(full.size());
    psx_icache_snapshot_write(again.data());
    EXPECT_EQ(again, full);
    uint32_t w = 0;
    ASSERT_EQ(psx_icache_cached_word(0x80005000, &w), 1);
    EXPECT_EQ(w, 0x11111111u);

    psx_icache_reset();
    psx_host_write_word(0x80005000, 0x22222222);
    ASSERT_EQ(psx_icache_snapshot_read(full.data(), 4096), 1);
    ASSERT_EQ(psx_icache_cached_word(0x80005000, &w), 1);
    EXPECT_EQ(w, 0x22222222u) << "a tags-only section re-derives the words from RAM";
}

TEST_F(TimingTest, ShadowReplayRestoresTheLiveCache) {
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_fetch_miss(&cpu, 0x80006000);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_NE(g_psx_icache_tv[(0x80006000 >> 2) & 0x3FF], 0x80006000u) << "the recorded copy is installed";
    psx_icache_shadow_replay_end();
    EXPECT_EQ(g_psx_icache_tv[(0x80006000 >> 2) & 0x3FF], 0x80006000u);
    psx_icache_shadow_abort();
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort();
}

// ---- Guest cycle scale ----

TEST_F(TimingTest, ScaleThreeCarriesTheFraction) {
    psx_guest_cycle_scale_set(3);
    EXPECT_EQ(g_psx_gcs_recip_q16, 21845u);
    psx_devices_service_to_now();
    const uint64_t start = psx_get_cycle_count();
    const uint32_t fractions[] = {21845, 43690, 65535};
    for (uint32_t f : fractions) {
        psx_cyc_charge(1);
        EXPECT_EQ(g_psx_gcs_frac, f);
        EXPECT_EQ(psx_get_cycle_count(), start);
    }
    psx_cyc_charge(1);
    EXPECT_EQ(psx_get_cycle_count(), start + 1);
}

TEST_F(TimingTest, ScaleIsClampedAndGated) {
    const uint32_t in[] = {0, 1, 64, 100}, out[] = {1, 1, 64, 64};
    for (int i = 0; i < 4; ++i) {
        psx_guest_cycle_scale_set(in[i]);
        EXPECT_EQ(psx_guest_cycle_scale_config(), out[i]);
    }
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_gated(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_gate_open(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 16384u);
}

uint32_t s_gate_value = 0;
uint32_t gate_reader(uint32_t, uint32_t) { return s_gate_value; }

TEST_F(TimingTest, RamGatesAreCheckedAndHoldTheScaleUntilAVblankMatches) {
    psx_guest_cycle_scale_set(2);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001001, 2, 0xFFFF, 1), 0) << "odd address";
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00800000, 4, 0xFFFFFFFF, 1), 0) << "outside 8 MiB";
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000, 3, 0xFF, 1), 0) << "size";
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
    psx_guest_cycle_scale_set_ram_reader(gate_reader);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000, 2, 0x1FFFF, 0x1234), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u) << "held off at once";
    s_gate_value = 0x1233;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    s_gate_value = 0xFF1234;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 2u) << "the mask is cut to the gate's size";
    psx_guest_cycle_scale_set_ram_reader(nullptr);
}

TEST_F(TimingTest, ScaleRecordRoundTrips) {
    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_gate_open(1);
    psx_cyc_charge(1);
    uint8_t rec[12];
    psx_guest_cycle_scale_snapshot(rec);
    const uint32_t words[3] = {21845, 1, 0};  // fraction, mod gate open, RAM gate open
    EXPECT_EQ(std::memcmp(rec, words, 12), 0);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    psx_guest_cycle_scale_restore(rec);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 21845u);
    uint8_t again[12];
    psx_guest_cycle_scale_snapshot(again);
    EXPECT_EQ(std::memcmp(rec, again, 12), 0);
}

// ---- Idle skip ----

class IdleSkipTest : public TimingTest {
protected:
    static constexpr uint32_t kLoopPc = 0x80010000;
    void SetUp() override {
        TimingTest::SetUp();
        g_idle_skip_enabled = 1;
        g_idle_skip_count = 0;
        g_idle_skip_cycles = 0;
        psx_idle_skip_resync_after_restore(psx_cycle_count);
        psx_write_word(0x1F801074, 0x10);  // I_MASK: root counter 0
        core_stub::timers().event_at = psx_cycle_count + 50000;
        psx_devices_service_to_now();
        cpu.gpr[8] = 100000;
    }
    void TearDown() override { g_idle_skip_enabled = 0; }
    // One loop iteration of `quantum` cycles, then the poll at the loop head. A loop that reads
    // GPUREAD moves a device; one that reads I_STAT only waits for an event.
    void iterate(uint32_t quantum, bool touch_io = false) {
        cpu.gpr[8] -= 1;
        if (touch_io) psx_read_word(0x1F801810);
        psx_advance_cycles(quantum);
        psx_idle_note_check(&cpu, kLoopPc);
    }
    void poll(uint32_t quantum, uint32_t address) {
        cpu.gpr[2] = psx_read_word(address);
        psx_advance_cycles(quantum);
        psx_idle_note_check(&cpu, kLoopPc);
    }
};

TEST_F(IdleSkipTest, SteadyCountdownIsSkippedAtTheSixthNote) {
    const uint64_t event = core_stub::timers().event_at;
    for (int note = 1; note <= 5; ++note) iterate(10);
    EXPECT_EQ(g_idle_skip_count, 0u);
    iterate(10);
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_GE(psx_cycle_count, event);
    EXPECT_LT(psx_cycle_count, event + 10);
    EXPECT_GE(cpu.gpr[8], 1u);
    EXPECT_EQ(100000 - 6 - cpu.gpr[8], (g_idle_skip_cycles) / 10) << "the counter moves as if the loop ran";
}

// The loop's registers are kept and compared as one set: a word that changes in any of them, at
// either end of the set and on each side of a 16-byte boundary, keeps the loop from passing, and a
// countdown in any of them is passed and counted as the iterations would count it.
TEST_F(IdleSkipTest, EveryRegisterCountsInTheLoopsState) {
    for (const uint32_t r : {1u, 3u, 4u, 8u, 15u, 16u, 28u, 31u}) {
        SCOPED_TRACE(r);
        const auto note = [&](uint32_t value) {
            cpu.gpr[r] = value;
            psx_advance_cycles(10);
            psx_idle_note_check(&cpu, kLoopPc);
        };
        psx_idle_skip_resync_after_restore(psx_cycle_count);
        core_stub::timers().event_at = psx_cycle_count + 50000;
        psx_devices_service_to_now();
        cpu.gpr[8] = 100000;
        const uint64_t skips = g_idle_skip_count, skipped = g_idle_skip_cycles;
        for (int i = 0; i < 20; ++i) note(i & 1 ? 0x5555u : 0x5455u);
        EXPECT_EQ(g_idle_skip_count, skips) << "a changing word is no wait";
        cpu.gpr[r] = 100000;
        uint32_t notes = 0;
        while (g_idle_skip_count == skips && notes < 20) {
            note(cpu.gpr[r] - 1);
            ++notes;
        }
        ASSERT_EQ(g_idle_skip_count, skips + 1);
        EXPECT_EQ(100000 - notes - cpu.gpr[r], (g_idle_skip_cycles - skipped) / 10);
        cpu.gpr[r] = 0;
    }
}

TEST_F(IdleSkipTest, CounterBoundsTheSkip) {
    cpu.gpr[8] = 20;
    for (int note = 1; note <= 6; ++note) iterate(10);
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(cpu.gpr[8], 1u);
}

TEST_F(IdleSkipTest, UnsteadyOrIoTouchingLoopsAreNeverSkipped) {
    for (int note = 0; note < 60; ++note) iterate(10 + (note & 1));
    EXPECT_EQ(g_idle_skip_count, 0u);
    for (int note = 0; note < 60; ++note) iterate(10, true);
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkipTest, EventWaitPollsStopJustBeforeTheEvent) {
    // I_STAT shows every source, masked or not: a DMA event ahead of the unmasked timer's bounds it.
    core_stub::dma().event_at = psx_cycle_count + 20000;
    psx_devices_service_to_now();
    const uint64_t event = core_stub::dma().event_at;
    for (int note = 1; note <= 6; ++note) poll(10, 0x1F801070);
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_LT(psx_cycle_count, event) << "the iteration that crosses the event runs";
    // The loads leave the devices an iteration behind, which the skip keeps clear of too.
    EXPECT_GE(psx_cycle_count + 20, event);
    EXPECT_EQ(cpu.gpr[8], 100000u);
}

TEST_F(IdleSkipTest, PollsMixedWithOtherIoOrStoresAreNeverSkipped) {
    for (int note = 0; note < 60; ++note) {
        psx_read_word(0x1F801070);
        poll(10, 0x1F801810);
    }
    EXPECT_EQ(g_idle_skip_count, 0u);
    for (int note = 0; note < 60; ++note) {
        psx_write_word(0x1F801070, ~1u);
        poll(10, 0x1F801070);
    }
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkipTest, DisabledSkipOnlyWatches) {
    g_idle_skip_enabled = 0;
    for (int note = 0; note < 20; ++note) iterate(10);
    EXPECT_EQ(g_idle_skip_count, 0u);
}

// Idle skip off, the default wait pass on: a loop that stores nothing and touches no device, a
// register counting down (a RAM wait's time-out count), is moved on to just before the devices'
// next event, the count moved as the iterations would have moved it.
TEST_F(IdleSkipTest, TheWaitPassMovesAQuietCountdownOnToJustBeforeTheEvent) {
    g_idle_skip_enabled = 0;
    // The loop's words, which the pass reads for the count's test: addiu t0, t0, -1; bne t0, $0.
    psx_write_word(kLoopPc, 0x2508FFFFu);
    psx_write_word(kLoopPc + 4, 0x1500FFFEu);
    psx_write_word(kLoopPc + 8, 0);
    const uint64_t event = core_stub::timers().event_at;
    const uint64_t passes = g_ram_wait_count, passed = g_ram_wait_cycles;
    int notes = 0;
    while (g_ram_wait_count == passes && notes < 20) {
        iterate(10);
        ++notes;
    }
    EXPECT_EQ(g_idle_skip_count, 0u);
    ASSERT_EQ(g_ram_wait_count, passes + 1);
    EXPECT_LT(psx_cycle_count, event) << "the iteration that crosses the event runs";
    EXPECT_GE(psx_cycle_count + 20, event);
    EXPECT_EQ(100000u - uint32_t(notes) - cpu.gpr[8], (g_ram_wait_cycles - passed) / 10)
        << "the counter moves as if the loop ran";
}

// The count's tests in the loop's words bound the pass: it stops where the next iteration's test
// would see what the last one saw, short of a bound other than zero. A count read any other way or
// counted down outside the loop's words, a bound the loop reloads, a call, or a first back-edge not
// taken (the loop goes on past it) leaves the loop to run.
TEST_F(IdleSkipTest, TheWaitPassStopsACountdownShortOfItsTestsBound) {
    g_idle_skip_enabled = 0;
    constexpr uint32_t kDec = 0x2508FFFFu;  // addiu t0, t0, -1
    const struct {
        const char* loop;
        uint32_t words[5];
        uint32_t t1;    // what the loop's slt leaves in t1
        uint32_t left;  // t0 right after the pass; 0: not passed
    } cases[] = {
        {"bne t0, t2 (19000)", {kDec, 0x150AFFFEu}, 0, 19001},
        {"slti t1, t0, 19000; beq t1, $0", {kDec, 0x29094A38u, 0x1120FFFDu}, 0, 19000},
        {"sltu t1, t2, t0; bne t1, $0", {kDec, 0x0148482Bu, 0x1520FFFDu}, 1, 19001},
        {"addu t1, t0, $0 besides bne t0, $0", {kDec, 0x01004821u, 0x1500FFFDu}, 0, 0},
        {"lw t2 then bne t0, t2", {0x8FAA0000u, kDec, 0x150AFFFDu}, 0, 0},
        {"jal inside", {kDec, 0x0C004100u, 0, 0x1500FFFCu}, 0, 0},
        {"bne t1, $0 back not taken, then bne t0, t2 back", {kDec, 0x1520FFFEu, 0, 0x150AFFFCu}, 0, 0},
        {"bne t0, $0 with t0 counted down elsewhere", {0x1500FFFFu}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loop);
        for (uint32_t i = 0; i < 5; ++i) psx_write_word(kLoopPc + 4 * i, c.words[i]);
        psx_idle_skip_resync_after_restore(psx_cycle_count);
        core_stub::timers().event_at = psx_cycle_count + 50000;
        psx_devices_service_to_now();
        cpu.gpr[8] = 20000;
        cpu.gpr[9] = c.t1;
        cpu.gpr[10] = 19000;
        const uint64_t passes = g_ram_wait_count;
        for (int notes = 0; g_ram_wait_count == passes && notes < 20; ++notes) iterate(10);
        if (c.left == 0) {
            EXPECT_EQ(g_ram_wait_count, passes);
        } else {
            ASSERT_EQ(g_ram_wait_count, passes + 1);
            EXPECT_EQ(cpu.gpr[8], c.left);
        }
    }
}

}  // namespace
