// After a GTE site (a transfer or a command) the runtime hands the shard the record the last refresh
// made (slot 82) only where a refresh would make the same but for the room: the site's steps charged
// the clock short of the next service, SR is as it was, its memory word was RAM or the scratchpad and
// nothing watches loads or stores. Each case runs the site's runtime steps as the shard makes them,
// between a refresh and the answer, and compares the answer with a refresh made right after it. Each
// test the answer makes has a refused case of its own.
#include <cstring>
#include <functional>

#include "codegen/overlay_loader.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/gte.h"
#include "psx/memory.h"
#include "shard_fixture.h"

namespace {

constexpr uint32_t kRam = 0x80040000u;
constexpr uint32_t kScratch = 0x1F800100u;
constexpr uint32_t kIStat = 0x1F801070u, kIMask = 0x1F801074u;

class GteRecord : public shardtest::Machine {};

// The steps of each site kind as the emitted code calls them; the address the site hands slot 82.
uint32_t lwc2(CPUState& c, uint32_t a) {
    psx_gte_stall(&c);
    gte_write_data(&c, 0, int(psx_cyc_lwc2_read(&c, a)));
    return a;
}
uint32_t swc2(CPUState& c, uint32_t a) {
    psx_gte_stall(&c);
    c.write_word(a, gte_read_data(&c, 0));
    gte_precision_store_word(a, 0);
    return a;
}
uint32_t mfc2(CPUState& c) {
    psx_gte_read(&c, 8);
    (void)gte_read_data(&c, 7);
    return 0;
}
uint32_t cfc2(CPUState& c) {
    psx_gte_read(&c, 8);
    (void)gte_read_ctrl(&c, 31);
    return 0;
}
uint32_t mtc2(CPUState& c) {
    psx_gte_stall(&c);
    gte_write_data(&c, 1, 0x00100020);
    return 0;
}
uint32_t ctc2(CPUState& c) {
    psx_gte_stall(&c);
    gte_write_ctrl(&c, 5, 0x40);
    return 0;
}
uint32_t rtps(CPUState& c) {
    gte_execute(&c, 0x0180001);
    return 0;
}

bool same(const PsxShardFast& a, const PsxShardFast& b) {
    return a.ram == b.ram && a.ram_mask == b.ram_mask && a.direct == b.direct && a.room == b.room &&
           a.poll_quiet == b.poll_quiet && a.load_timing == b.load_timing && a.dma_penalty == b.dma_penalty &&
           a.icache == b.icache && a.icache_tags == b.icache_tags && a.slice == b.slice &&
           a.store_plain == b.store_plain && a.store_pages == b.store_pages && a.exec_pages == b.exec_pages &&
           a.store_count == b.store_count && a.plain_words == b.plain_words && a.clock == b.clock &&
           a.console_bus == b.console_bus && a.store_timing == b.store_timing;
}

TEST_F(GteRecord, TheRecordIsKeptAfterAGteSiteOnlyWhereARefreshWouldMakeTheSame) {
    SHARD_CHILD();
    struct Case {
        const char* what;
        std::function<void(CPUState&)> before;   // ahead of the refresh the site follows
        std::function<void(CPUState&)> between;  // after that refresh, before the site
        std::function<uint32_t(CPUState&)> site;
        bool kept;
        bool room = true;                           // the refresh leaves room
        std::function<void(CPUState&)> after = {};  // undoes what the case changed
    };
    const auto none = [](CPUState&) {};
    const Case cases[] = {
        {"LWC2 from RAM", none, none, [](CPUState& c) { return lwc2(c, kRam); }, true},
        {"LWC2 from the scratchpad", none, none, [](CPUState& c) { return lwc2(c, kScratch); }, true},
        {"LWC2 from a device register", none, none, [](CPUState& c) { return lwc2(c, kIStat); }, false},
        {"SWC2 to RAM", none, none, [](CPUState& c) { return swc2(c, kRam + 8); }, true},
        {"SWC2 to the scratchpad", none, none, [](CPUState& c) { return swc2(c, kScratch + 8); }, true},
        {"SWC2 to a device register", none, none, [](CPUState& c) { return swc2(c, kIMask); }, false},
        {"SWC2 to RAM while store tracking is on", [](CPUState&) { g_psx_track_last_store = 1; }, none,
         [](CPUState& c) {
             const uint32_t a = swc2(c, kRam + 12);
             g_psx_track_last_store = 0;
             return a;
         },
         false},
        {"MFC2", none, none, mfc2, true},
        {"CFC2", none, none, cfc2, true},
        {"MTC2", none, none, mtc2, true},
        {"CTC2", none, none, ctc2, true},
        {"a GTE command", none, none, rtps, true},
        {"a transfer that waits out a command, short of the next service", none, [](CPUState& c) { rtps(c); }, mtc2,
         true},
        {"a transfer that waits out a command up to the next service", none,
         [](CPUState& c) { c.gte_busy_until = psx_next_service_cycle + 4; }, mtc2, false},
        {"a command with SR written before it", none, [](CPUState& c) { c.cop0[12] ^= 1u; }, rtps, false},
        // What the refresh itself found, and what may change between it and the site.
        {"a transfer after a refresh that left no room", [](CPUState&) { g_psx_guest_time_frozen = 1; },
         [](CPUState&) { g_psx_guest_time_frozen = 0; }, mtc2, false, false},
        {"a transfer after a refresh that found loads watched", [](CPUState&) { g_ram_read_watch_active = 1; }, none,
         [](CPUState& c) {
             const uint32_t a = mtc2(c);
             g_ram_read_watch_active = 0;
             return a;
         },
         false},
        {"a transfer whose cycles are charged up to the next service, not yet folded", none, none,
         [](CPUState& c) {
             const uint32_t a = mtc2(c);
             g_psx_cyc_batch = uint32_t(psx_next_service_cycle - psx_cycle_count);
             return a;
         },
         false, true, [](CPUState&) { g_psx_cyc_batch = 0; }},
        {"a transfer after a device brought its next event closer", none,
         [](CPUState&) { psx_next_service_cycle = psx_get_cycle_count() + 200; }, mtc2, false},
        {"a transfer while the clock steps each event conservatively", none,
         [](CPUState&) { g_event_step_conservative = 1; }, mtc2, false, true,
         [](CPUState&) { g_event_step_conservative = 0; }},
        {"a transfer after the clock went back", none,
         [](CPUState& c) {
             c.gte_busy_until = 0;  // no wait takes the clock past where it was
             psx_cycle_count -= 1000;
         },
         mtc2, false, true, [](CPUState&) { psx_cycle_count += 1000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_devices_service_to_now();
        c.before(cpu);
        const uint32_t room = overlay_shard_fast_refresh(&cpu)->room;
        if (c.room)
            ASSERT_GT(room, 100u);
        else
            ASSERT_EQ(room, 0u);
        const uint64_t at = psx_get_cycle_count();
        c.between(cpu);
        const uint32_t address = c.site(cpu);
        const PsxShardFast* kept = overlay_shard_gte_record(&cpu, address);
        EXPECT_EQ(kept != nullptr, c.kept);
        if (c.after) c.after(cpu);
        if (!kept) continue;
        PsxShardFast answer;
        std::memcpy(&answer, kept, sizeof answer);
        EXPECT_EQ(answer.room, room - uint32_t(psx_get_cycle_count() - at));
        EXPECT_TRUE(same(answer, *overlay_shard_fast_refresh(&cpu)));
    }
}

// Without timing the shard keeps its record after a register transfer or command whose runtime step
// answers that it waited for nothing: the clock, and with it everything a refresh reads, is as it
// was. Cycles charged but not yet folded are no wait.
TEST_F(GteRecord, ATransferOrCommandThatWaitedForNothingLeavesWhatARefreshMakes) {
    SHARD_CHILD();
    struct Case {
        const char* what;
        std::function<void(CPUState&)> between;   // after the refresh, before the site
        std::function<uint32_t(CPUState&)> site;  // its step's answer
        bool waited;
    };
    const auto none = [](CPUState&) {};
    const auto busy = [](CPUState& c) { c.gte_busy_until = psx_get_cycle_count() + 30; };
    const auto mfc2 = [](CPUState& c) {
        const uint32_t w = psx_gte_read(&c, 8);
        (void)gte_read_data(&c, 7);
        return w;
    };
    const auto mtc2 = [](CPUState& c) {
        const uint32_t w = psx_gte_stall(&c);
        gte_write_data(&c, 1, 0x00100020);
        return w;
    };
    const auto rtps = [](CPUState& c) { return gte_execute(&c, 0x0180001); };
    const Case cases[] = {
        {"a transfer to an idle GTE", none, mtc2, false},
        {"a read from an idle GTE", none, mfc2, false},
        {"a command to an idle GTE", none, rtps, false},
        {"a command with charged cycles not yet folded", [](CPUState&) { g_psx_cyc_batch = 5; }, rtps, false},
        {"a transfer while a command runs", busy, mtc2, true},
        {"a read while a command runs", busy, mfc2, true},
        {"a command while one runs", busy, rtps, true},
        {"a command once the one before it is done", [](CPUState& c) { c.gte_busy_until = psx_get_cycle_count(); },
         rtps, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_devices_service_to_now();
        cpu.gte_busy_until = 0;
        c.between(cpu);
        PsxShardFast before;
        std::memcpy(&before, overlay_shard_fast_refresh(&cpu), sizeof before);
        ASSERT_GT(before.room, 100u);
        const uint64_t at = psx_get_cycle_count();
        EXPECT_EQ(c.site(cpu) != 0, c.waited);
        EXPECT_EQ(psx_get_cycle_count() != at, c.waited);
        if (!c.waited) {
            EXPECT_TRUE(same(before, *overlay_shard_fast_refresh(&cpu)));
        }
    }
}

// A plain shard's LWC2 is one call (slot 86): where none of its charges reaches the next service the
// runtime makes the GTE's wait and the read's charge as one step, and it must leave the clock, the
// credits, the GTE and the record exactly as the two steps in turn would; elsewhere it makes them in
// turn, having touched nothing.
TEST_F(GteRecord, AnLwc2MadeInOneStepLeavesWhatItsStepsInTurnLeave) {
    SHARD_CHILD();
    struct Case {
        const char* what;
        uint32_t address;
        std::function<void(CPUState&)> between;  // after the refresh, before the site
        bool in_step;
        std::function<void(CPUState&)> after = {};
    };
    const auto none = [](CPUState&) {};
    const uint64_t far = 400;  // a wait that still leaves the refresh's room
    const Case cases[] = {
        {"from RAM to an idle GTE", kRam, none, true},
        {"from RAM through the uncached segment", kRam | 0x20000000u, none, true},
        {"while a command runs", kRam, [](CPUState& c) { c.gte_busy_until = psx_get_cycle_count() + 30; }, true},
        {"with charged cycles not yet folded", kRam, [](CPUState&) { g_psx_cyc_batch = 5; }, true},
        {"with folded cycles and a command that ends inside them", kRam,
         [](CPUState& c) {
             g_psx_cyc_batch = 9;
             c.gte_busy_until = psx_cycle_count + 4;
         },
         true},
        {"behind the write queue", kRam,
         [](CPUState&) { g_psx_console_bus.drained_at = psx_get_cycle_count() + 11; }, true},
        {"while DMA holds the bus", kRam, [](CPUState&) { g_dma_cpu_read_wait = 3; }, true,
         [](CPUState&) { g_dma_cpu_read_wait = 0; }},
        {"with a credit left on a register", kRam,
         [](CPUState& c) {
             c.load_credit_reg = 9;
             c.load_credit[9] = 2;
             c.load_last_reg = 9;
             c.load_last_credit = 2;
         },
         true},
        {"one cycle short of the next service", kRam,
         [](CPUState& c) { c.gte_busy_until = psx_next_service_cycle - (kPsxConsoleRamRead + kPsxConsoleRamTail + 1); },
         true},
        {"up to the next service", kRam,
         [](CPUState& c) { c.gte_busy_until = psx_next_service_cycle - (kPsxConsoleRamRead + kPsxConsoleRamTail); },
         false},
        {"from the scratchpad", kScratch, none, false},
        {"from a device register", kIStat, none, false},
        {"while loads are watched", kRam, [](CPUState&) { g_ram_read_watch_active = 1; }, false,
         [](CPUState&) { g_ram_read_watch_active = 0; }},
        {"under a guest cycle scale", kRam, [](CPUState&) { g_psx_gcs_recip_q16 = 0x8000u; }, false,
         [](CPUState&) { g_psx_gcs_recip_q16 = 0x10000u; }},
        {"while the clock steps each event conservatively", kRam, [](CPUState&) { g_event_step_conservative = 1; },
         false, [](CPUState&) { g_event_step_conservative = 0; }},
        {"once that switch is back off", kRam, none, true},
        {"inside a device service", kRam, [](CPUState&) { psx_in_device_service = 1; }, false,
         [](CPUState&) { psx_in_device_service = 0; }},
        {"with the guest's time frozen", kRam, [](CPUState&) { g_psx_guest_time_frozen = 1; }, false,
         [](CPUState&) { g_psx_guest_time_frozen = 0; }},
        {"with a shard's own cycle accumulator open", kRam,
         [](CPUState&) {
             static uint32_t acc = 0;
             g_psx_cyc_local_acc = &acc;
         },
         false, [](CPUState&) { g_psx_cyc_local_acc = nullptr; }},
        {"with a switch moved and set back between", kRam,
         [](CPUState&) {
             g_ls_replay_active = 1;
             g_ls_replay_active = 0;
         },
         true},
        {"while a DMA transfer runs", kRam, [](CPUState&) { g_dma_exec_depth = 1; }, false,
         [](CPUState&) { g_dma_exec_depth = 0; }},
        {"in lockstep", kRam, [](CPUState&) { g_ls_mode = 1; }, false, [](CPUState&) { g_ls_mode = 0; }},
        {"while a data shard records loads", kRam, [](CPUState&) { g_ds_recording = 1; }, false,
         [](CPUState&) { g_ds_recording = 0; }},
        {"after all of them", kRam, none, true},
    };
    struct State {
        uint64_t count, busy, drained, load_end;
        uint32_t batch, batch_limit, gte_word;
        uint8_t credits[33], credit_reg, last_reg;
        int32_t last_credit;
        bool operator==(const State&) const = default;
    };
    const auto state = [](const CPUState& c) {
        State s{psx_cycle_count, c.gte_busy_until, g_psx_console_bus.drained_at, g_psx_console_bus.load_end,
                g_psx_cyc_batch, g_psx_cyc_batch_limit, gte_mfc2(&c.gte, 2), {}, c.load_credit_reg,
                c.load_last_reg, c.load_last_credit};
        std::memcpy(s.credits, c.load_credit, sizeof s.credits);
        return s;
    };
    const auto put = [](CPUState& c, const State& s) {
        psx_cycle_count = s.count;
        c.gte_busy_until = s.busy;
        g_psx_console_bus.drained_at = s.drained;
        g_psx_console_bus.load_end = s.load_end;
        g_psx_cyc_batch = s.batch;
        g_psx_cyc_batch_limit = s.batch_limit;
        gte_mtc2(&c.gte, 2, s.gte_word);
        std::memcpy(c.load_credit, s.credits, sizeof s.credits);
        c.load_credit_reg = s.credit_reg;
        c.load_last_reg = s.last_reg;
        c.load_last_credit = s.last_credit;
    };
    psx_write_word(kRam, 0x12345678u);
    psx_write_word(kScratch, 0x0BADF00Du);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_devices_service_to_now();
        cpu.gte_busy_until = 0;
        ASSERT_GT(overlay_shard_fast_refresh(&cpu)->room, far);
        c.between(cpu);
        const State before = state(cpu);
        uint32_t word = 0;
        const int in_step = psx_cyc_lwc2_in_step(&cpu, c.address, &word);
        EXPECT_EQ(in_step != 0, c.in_step);
        if (!in_step) {
            EXPECT_TRUE(state(cpu) == before);
            if (c.after) c.after(cpu);
            continue;
        }
        EXPECT_EQ(word, 0x12345678u);
        put(cpu, before);
        psx_gte_stall(&cpu);
        gte_write_data(&cpu, 2, int(psx_cyc_lwc2_read(&cpu, c.address)));
        const State in_turn = state(cpu);
        const PsxShardFast* turn_record = overlay_shard_gte_record(&cpu, c.address);
        PsxShardFast turn_answer{};
        if (turn_record) std::memcpy(&turn_answer, turn_record, sizeof turn_answer);
        put(cpu, before);
        gte_mtc2(&cpu.gte, 2, 0);
        const PsxShardFast* one = overlay_shard_lwc2(&cpu, c.address, 2);
        EXPECT_TRUE(state(cpu) == in_turn);
        EXPECT_EQ(gte_mfc2(&cpu.gte, 2), 0x12345678u);
        ASSERT_EQ(one != nullptr, turn_record != nullptr);
        if (one) {
            EXPECT_TRUE(same(*one, turn_answer));
        }
        if (c.after) c.after(cpu);
    }
}

}  // namespace
