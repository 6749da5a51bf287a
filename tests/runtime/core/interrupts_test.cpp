// Poll point and exception delivery, driven like a busy guest with a fake handler backend.
#include "psx/cpu_state.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "netplay/netplay_session.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/exceptions.h"
#include "psx/memory.h"
#include "psx/video_timing.h"
#include "runtime/core/quiet_poll.h"
#include "tests/runtime/core/machine_fixture.h"

namespace {

constexpr uint32_t kResumePc = 0x80010000;
constexpr uint32_t kSR = 12, kCause = 13, kEpc = 14;

// What the fake guest handler does and what it saw.
struct HandlerScript {
    uint32_t ack = 0;         // I_STAT bits it acknowledges
    bool clobber = false;     // overwrite every register before returning
    bool nest = false;        // re-enable interrupts and poll inside the handler
    bool rfe = true;          // leave through RFE to EPC
    bool load_state = false;  // first run: a state load inside the handler moves the PC
    std::vector<uint32_t> dispatched;
    uint32_t switch_to = 0;  // make this TCB current inside the handler
    int runs = 0;
    int max_depth = 0;
    uint32_t pc = 0, k0 = 0, cause = 0, sr = 0, epc = 0, target = 0;
    uint64_t raises_at_run = 0;
};
HandlerScript g_h;

void guest_rfe(CPUState* cpu) {
    cpu->pc = cpu->cop0[kEpc];
    const uint32_t sr = cpu->cop0[kSR];
    cpu->cop0[kSR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    psx_rfe_escape_check(cpu);
}

void handler_backend(CPUState* cpu, uint32_t pc) {
    g_h.dispatched.push_back(pc);
    if (g_h.load_state && g_h.dispatched.size() == 1) {
        cpu->pc = 0x80000D00;
        psx_restore_state_escape();
    }
    g_h.runs++;
    if (psx_exception_nest_depth() > g_h.max_depth) g_h.max_depth = psx_exception_nest_depth();
    if (psx_exception_nest_depth() == 1) {
        g_h.pc = pc;
        g_h.k0 = cpu->gpr[26];
        g_h.cause = cpu->cop0[kCause];
        g_h.sr = cpu->cop0[kSR];
        g_h.epc = cpu->cop0[kEpc];
        g_h.target = cpu->cop0[6];
        g_h.raises_at_run = g_vblank_raise_count;
    }
    if (g_h.nest) {
        cpu->cop0[kSR] |= 1;
        psx_check_interrupts_at(cpu, 0x80000D00);
    }
    if (g_h.ack) psx_write_word(0x1F801070, ~g_h.ack);
    if (g_h.switch_to) psx_write_word(0x80001000, g_h.switch_to);
    if (g_h.clobber) {
        for (int r = 1; r < 32; r++) cpu->gpr[r] = 0xDEAD0000u + r;
        cpu->hi = cpu->lo = 0xDEADBEEF;
        cpu->gpr[26] = 0xABCD;
    }
    if (g_h.rfe) guest_rfe(cpu);
}

class InterruptsTest : public MachineTest {
protected:
    // Vector stub: lui k0, 0x8000; addiu k0, k0, 0x0C80. SR: IEc + IM2.
    void SetUp() override { reboot(); }
    // A fresh machine and handler script for the next table row.
    void reboot() {
        boot_machine(cpu);
        core_stub::set_dispatch(handler_backend);
        psx_write_word(0x80000080, 0x3C1A8000);
        psx_write_word(0x80000084, 0x275A0C80);
        cpu.cop0[kSR] = 0x401;
        g_h = HandlerScript{};
    }
    void poll() { psx_check_interrupts_at(&cpu, kResumePc); }
    // A busy guest: charge a block, poll, until the cycle count passes `until`.
    void run_until(uint64_t until) {
        while (psx_get_cycle_count() < until) {
            psx_cyc_charge(64);
            poll();
        }
    }
    uint64_t cooldown_left() {
        uint64_t left = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
        return left;
    }
};

TEST_F(InterruptsTest, CauseShowsPendingButIEcOffDelaysDelivery) {
    psx_write_word(0x1F801074, 1);
    cpu.cop0[kSR] = 0x400;
    psx_irq_raise(0, 0);
    poll();
    EXPECT_EQ(g_h.runs, 0);
    EXPECT_EQ(cpu.cop0[kCause] & 0x400u, 0x400u);
    cpu.cop0[kSR] = 0x001;  // IM2 off: still held
    poll();
    EXPECT_EQ(g_h.runs, 0);
    psx_write_word(0x1F801070, 0);
    EXPECT_EQ(cpu.cop0[kCause] & 0x400u, 0u);
}

TEST_F(InterruptsTest, VBlankHandlerRunsOncePerFrameAfterEachEdge) {
    psx_write_word(0x1F801074, 1);
    g_h.ack = 1;
    std::vector<uint64_t> raised_at_runs;
    for (int frame = 1; frame <= 3; frame++) {
        run_until(frame * 564480ull + 200);
        EXPECT_EQ(g_h.runs, frame);
        EXPECT_EQ(g_h.raises_at_run, static_cast<uint64_t>(frame));
    }
    EXPECT_EQ(g_vblank_deliver_count, 3u);
    EXPECT_EQ(g_h.pc, 0x80000C80u);
    EXPECT_EQ(g_h.k0, 0x80000C80u);
    EXPECT_EQ(g_h.cause & 0x7Cu, 0u);  // ExcCode 0: interrupt
    EXPECT_EQ(g_h.sr & 0x3Fu, 0x04u);  // IEc pushed down one level
    EXPECT_EQ(g_h.epc, kResumePc);
    EXPECT_EQ(cpu.cop0[kSR], 0x401u);  // RFE popped it back
    EXPECT_EQ(psx_get_in_exception(), 0u);
}

TEST_F(InterruptsTest, NoResumePcGivesTheSentinel) {
    psx_write_word(0x80000048, 0x12345678);
    psx_write_word(0x1F801074, 1);
    psx_irq_raise(0, 0);
    g_h.ack = 1;
    psx_check_interrupts(&cpu);
    ASSERT_EQ(g_h.runs, 1);
    EXPECT_EQ(g_h.epc, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(psx_read_word(0x80000048), 0u);
}

TEST_F(InterruptsTest, CooldownAfterTheHandler) {
    struct Case {
        const char* what;
        uint32_t lines;  // raised and unmasked
        uint32_t ack;
        uint64_t cooldown;
    };
    const Case cases[] = {
        {"acknowledges nothing", 0x001, 0x000, 8192},
        {"acknowledges a non-SIO line", 0x001, 0x001, 128},
        {"SIO acknowledged", 0x080, 0x080, 0},
        {"SIO still pending", 0x081, 0x001, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reboot();
        g_h.ack = c.ack;
        psx_write_word(0x1F801074, c.lines);
        for (uint32_t l = 0; l < 11; l++) {
            if (c.lines & (1u << l)) psx_irq_raise(l, 0);
        }
        poll();
        ASSERT_EQ(g_h.runs, 1);
        EXPECT_EQ(cooldown_left(), c.cooldown);
        if (c.cooldown) {
            poll();  // held off
            EXPECT_EQ(g_h.runs, 1);
        }
    }
}

TEST_F(InterruptsTest, NestingNeverExceedsTwo) {
    psx_write_word(0x1F801074, 0x7FF);
    psx_irq_raise(0, 0);
    psx_irq_raise(4, 0);
    g_h.nest = true;
    poll();
    EXPECT_EQ(g_h.runs, 2);
    EXPECT_EQ(g_h.max_depth, 2);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
    EXPECT_EQ(g_nestgate_depth, 1u);
}

TEST_F(InterruptsTest, DelaySlotEntry) {
    struct Case {
        int taken;
        uint32_t word;
        uint32_t bits;  // BD, BT, CE
    };
    for (const Case c :
         {Case{1, 0x00000000, 0xC0000000}, Case{0, 0x00000000, 0x80000000}, Case{0, 0x48000000, 0xA0000000}}) {
        SCOPED_TRACE(c.taken);
        reboot();
        g_h.ack = 1;
        psx_write_word(0x1F801074, 1);
        psx_irq_raise(0, 0);
        EXPECT_EQ(psx_check_interrupts_delay_slot(&cpu, 0x80010104, 0x80010200, c.taken, c.word), 1);
        EXPECT_EQ(g_h.epc, 0x80010100u);
        EXPECT_EQ(g_h.cause & 0xF0000000u, c.bits);
        EXPECT_EQ(g_h.target, 0x80010200u);
        EXPECT_EQ(cpu.pc, 0x80010100u);
    }
}

// A state saved while the check was armed in a delay slot: after its load and the resync, the next
// check takes the interrupt with the slot's CAUSE bits and branch target, and only that check.
TEST_F(InterruptsTest, ALoadedDelaySlotEntryLastsForTheNextCheck) {
    uint8_t wire[64];
    interrupts_timing_wire_write(wire);
    const uint32_t slot[3] = {0x80010104u, 0x80010200u, 0xC0000000u};  // PC, target, BD and BT
    std::memcpy(wire + 40, slot, sizeof slot);
    ASSERT_EQ(interrupts_timing_wire_read(wire, sizeof wire), 1);
    interrupts_resync_after_restore();
    g_h.ack = 1;
    psx_write_word(0x1F801074, 1);
    psx_irq_raise(0, 0);
    poll();
    ASSERT_EQ(g_h.runs, 1);
    EXPECT_EQ(g_h.cause & 0xF0000000u, 0xC0000000u);
    EXPECT_EQ(g_h.target, 0x80010200u);
    run_until(psx_get_cycle_count() + 20000);  // past the cooldown after the first
    psx_irq_raise(0, 0);
    poll();
    ASSERT_EQ(g_h.runs, 2);
    EXPECT_EQ(g_h.cause & 0xF0000000u, 0u);
}

TEST_F(InterruptsTest, SameThreadRfeToEpcRestoresAllButK0) {
    // A current guest thread: pointer at 0x108 to a word naming the TCB.
    psx_write_word(0x80000108, 0x80001000);
    psx_write_word(0x80001000, 0x80002000);
    for (int r = 1; r < 32; r++) cpu.gpr[r] = 0x1111u * r;
    cpu.hi = 0x5A5A;
    cpu.lo = 0xA5A5;
    CPUState before = cpu;
    psx_write_word(0x1F801074, 1);
    psx_irq_raise(0, 0);
    g_h.ack = 1;
    g_h.clobber = true;
    poll();
    ASSERT_EQ(g_h.runs, 1);
    for (int r = 1; r < 32; r++) {
        if (r != 26) {
            EXPECT_EQ(cpu.gpr[r], before.gpr[r]) << "r" << r;
        }
    }
    EXPECT_EQ(cpu.gpr[26], 0xABCDu);
    EXPECT_EQ(cpu.hi, 0x5A5Au);
    EXPECT_EQ(cpu.lo, 0xA5A5u);
}

TEST_F(InterruptsTest, HandlerWithoutRfeStillLeavesSrPopped) {
    psx_write_word(0x1F801074, 1);
    psx_irq_raise(0, 0);
    g_h.ack = 1;
    g_h.rfe = false;
    poll();
    ASSERT_EQ(g_h.runs, 1);
    EXPECT_EQ(cpu.cop0[kSR], 0x401u);
    EXPECT_EQ(psx_get_in_exception(), 0u);
}

TEST_F(InterruptsTest, SoftwareInterruptOnlyWithoutPendingHardware) {
    cpu.cop0[kSR] = 0x101;  // IEc + IM0, IM2 off
    cpu.cop0[kCause] = 0x100;
    poll();
    EXPECT_EQ(g_h.runs, 1);
    reboot();
    cpu.cop0[kSR] = 0x101;
    cpu.cop0[kCause] = 0x100;
    psx_write_word(0x1F801074, 1);
    psx_irq_raise(0, 0);
    poll();  // hardware pending without IM2 takes the fast exit
    EXPECT_EQ(g_h.runs, 0);
}

TEST_F(InterruptsTest, DispatchEntryChecksOncePerCycleAndPc) {
    cpu.cop0[kSR] = 0x401;
    psx_write_word(0x1F801074, 1);
    psx_irq_raise(4, 0);  // masked out: full check sees VBlank only after the edge
    psx_write_word(0x1F801074, 0x11);
    g_h.rfe = true;
    g_h.ack = 0x10;
    psx_check_interrupts_dispatch_entry(&cpu, kResumePc);
    EXPECT_EQ(g_h.runs, 1);
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0xA0010000), 1);
    psx_irq_raise(4, 0);
    psx_check_interrupts_dispatch_entry(&cpu, 0x00010000);  // same PC, same cycle: nothing
    EXPECT_EQ(g_h.runs, 1);
}

TEST_F(InterruptsTest, MaintenancePollsRunOnEvery16384thFastExit) {
    const uint32_t start = psx_interrupt_fast_maintenance();
    const uint64_t debug_before = core_stub::polls().debug;
    for (uint32_t i = 0; i < 16384; i++) poll();  // nothing pending: fast exits
    EXPECT_EQ(psx_interrupt_fast_maintenance() - start, 16384u);
    EXPECT_EQ(core_stub::polls().debug - debug_before, 1u);
    EXPECT_EQ(core_stub::polls().savestate, 1u);
    EXPECT_EQ(core_stub::polls().rewind, 1u);
}

// Under netplay the block-boundary poll takes its quiet form only where the full check would do
// nothing more: each row is polled quietly on one machine and fully on another, and where the
// quiet poll answers 1 both leave the same records behind.
TEST_F(InterruptsTest, UnderNetplayTheQuietPollStandsInOnlyForANoOpCheck) {
    struct Row {
        const char* what;
        uint32_t i_mask, sr, pc;
        int present_pending, quiet;
    } rows[] = {
        {"nothing pending", 0, 0x401, kResumePc, 0, 1},
        {"VBlank pending, interrupts off in SR", 1, 0x400, kResumePc, 0, 1},
        {"presentation waiting for the poll point", 0, 0x401, kResumePc, 1, 0},
        {"title PC that ends the check early", 1, 0x400, 0x8006CD54u, 0, 0},
    };
    struct Records {
        uint32_t last_pc, maintenance, flushes;
        uint64_t entry, fast_sr, fast_none;
    };
    auto records = [] {
        Records r{psx_last_irq_check_pc(), psx_interrupt_fast_maintenance(), core_stub::gpu().present_flushes, 0, 0, 0};
        psx_interrupt_check_path_diag(&r.entry, &r.fast_sr, &r.fast_none, nullptr, nullptr, nullptr);
        return r;
    };
    for (const Row& row : rows) {
        Records after[2];
        int answer = -1;
        for (int full = 0; full < 2; ++full) {
            reboot();
            core_stub::netplay_active() = 1;
            g_netplay_match_live = 1;
            psx_write_word(0x1F801074, row.i_mask);
            psx_irq_raise(0, 0);
            cpu.cop0[kSR] = row.sr;
            core_stub::gpu().present_pending = row.present_pending;
            psx_cyc_charge(64);
            if (full) {
                psx_check_interrupts_at(&cpu, row.pc);
            } else {
                // The plain form calls nothing, so it leaves every match's poll to the quiet one.
                const Records before = records();
                EXPECT_EQ(psx_check_interrupts_quiet_plain(&cpu, row.pc, true), -1) << row.what;
                EXPECT_EQ(records().entry, before.entry) << row.what;
                answer = psx_check_interrupts_quiet(&cpu, row.pc, true);
            }
            after[full] = records();
            core_stub::netplay_active() = 0;
            g_netplay_match_live = 0;
        }
        EXPECT_EQ(answer, row.quiet) << row.what;
        EXPECT_EQ(g_h.runs, 0) << row.what;
        if (answer != 1) continue;
        EXPECT_EQ(after[0].last_pc, after[1].last_pc) << row.what;
        EXPECT_EQ(after[0].maintenance, after[1].maintenance) << row.what;
        EXPECT_EQ(after[0].entry, after[1].entry) << row.what;
        EXPECT_EQ(after[0].fast_sr, after[1].fast_sr) << row.what;
        EXPECT_EQ(after[0].fast_none, after[1].fast_none) << row.what;
        EXPECT_EQ(after[0].flushes, after[1].flushes) << row.what;
    }
}

// The poll's plain form answers as the quiet poll does, with the same records and clock, wherever
// it answers at all: after a store (no RAM wait to note), with an interrupt masked in SR, with one to
// deliver, on the maintenance turn. Each row runs on two machines, plain and full.
TEST_F(InterruptsTest, ThePlainQuietPollAnswersAsTheFullCheckDoes) {
    struct Row {
        const char* what;
        uint32_t i_mask, sr;
        bool store, turn;
        int plain;
    } rows[] = {
        {"nothing pending, a store since the last poll", 0, 0x401, true, false, 1},
        {"VBlank pending, interrupts off in SR", 1, 0x400, false, false, 1},
        {"VBlank pending and taken", 1, 0x401, false, false, 0},
        {"the maintenance turn", 0, 0x401, true, true, 0},
    };
    struct Records {
        uint32_t last_pc, maintenance;
        uint64_t entry, fast_sr, fast_none, cycle;
        int runs;
    };
    auto records = [] {
        Records r{psx_last_irq_check_pc(), psx_interrupt_fast_maintenance(), 0, 0, 0, psx_get_cycle_count(), g_h.runs};
        psx_interrupt_check_path_diag(&r.entry, &r.fast_sr, &r.fast_none, nullptr, nullptr, nullptr);
        return r;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Records after[2];
        int answer = -2;
        for (int full = 0; full < 2; ++full) {
            reboot();
            psx_write_word(0x1F801074, row.i_mask);
            psx_irq_raise(0, 0);
            cpu.cop0[kSR] = row.sr;
            // One full check first, which reads the skip's switch and notes the waits so far.
            psx_cyc_charge(16);
            psx_check_interrupts_at(&cpu, kResumePc);
            // Through the turn, or one poll.
            const uint32_t polls = row.turn ? 0x4000u - (psx_interrupt_fast_maintenance() & 0x3FFFu) : 1u;
            for (uint32_t i = 0; i < polls; ++i) {
                if (row.store) ++g_guest_store_count;
                psx_cyc_charge(16);
                const int a = full ? 0 : psx_check_interrupts_quiet_plain(&cpu, kResumePc, true);
                ASSERT_GE(a, 0);
                if (a == 0) psx_check_interrupts_at(&cpu, kResumePc);
                if (!full) answer = a;
            }
            after[full] = records();
        }
        EXPECT_EQ(answer, row.plain);
        EXPECT_EQ(after[0].last_pc, after[1].last_pc);
        EXPECT_EQ(after[0].maintenance, after[1].maintenance);
        EXPECT_EQ(after[0].entry, after[1].entry);
        EXPECT_EQ(after[0].fast_sr, after[1].fast_sr);
        EXPECT_EQ(after[0].fast_none, after[1].fast_none);
        EXPECT_EQ(after[0].cycle, after[1].cycle);
        EXPECT_EQ(after[0].runs, after[1].runs);
    }
}

// What a poll leaves behind for a wait's detector: the check's records, the detector's passes and
// the clock, after each poll.
struct WaitRecords {
    uint32_t last_pc, maintenance;
    int checked;
    uint64_t entry, fast_none, passes, passed_cycles, cycle;
};

WaitRecords wait_records(uint32_t pc, uint64_t passes, uint64_t passed_cycles) {
    WaitRecords r{};
    r.last_pc = psx_last_irq_check_pc();
    r.maintenance = psx_interrupt_fast_maintenance();
    r.checked = psx_interrupts_checked_at_current_cycle(pc);
    r.passes = passes;
    r.passed_cycles = passed_cycles;
    r.cycle = psx_get_cycle_count();
    psx_interrupt_check_path_diag(&r.entry, nullptr, &r.fast_none, nullptr, nullptr, nullptr);
    return r;
}

void expect_same_records(const std::vector<WaitRecords>& got, const std::vector<WaitRecords>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].last_pc, want[i].last_pc);
        EXPECT_EQ(got[i].maintenance, want[i].maintenance);
        EXPECT_EQ(got[i].checked, want[i].checked);
        EXPECT_EQ(got[i].entry, want[i].entry);
        EXPECT_EQ(got[i].fast_none, want[i].fast_none);
        EXPECT_EQ(got[i].passes, want[i].passes);
        EXPECT_EQ(got[i].passed_cycles, want[i].passed_cycles);
        EXPECT_EQ(got[i].cycle, want[i].cycle);
    }
}

// A loop over blocks that store nothing and touch no device is a RAM wait for the idle detector,
// which notes every block boundary. Where the note only moves its tracking (the boundary is not
// where the loop closes) and no delayed load waits, the quiet poll makes it; elsewhere it leaves
// the boundary to the full check. Each row polls the same boundaries both ways, on two machines,
// and both leave the same records, notes and passes behind; so does a third that asks the poll's
// plain form first, which refuses where the poll would call out and then must have changed nothing.
TEST_F(InterruptsTest, TheQuietPollMakesAnIdleNoteThatOnlyTracks) {
    constexpr int kPasses = 40;
    struct Row {
        const char* what;
        std::vector<uint32_t> pcs;
        bool loads_settled;
        int min_quiet, max_quiet;  // quiet answers after the first four passes (of 40)
        bool passed;
    } rows[] = {
        {"three blocks, closing at the first", {0x80010000u, 0x80010040u, 0x80010080u}, true, 72, 72, true},
        // Only a device event between two of its passes leaves its note at its PC to the tracking.
        {"one block: it closes at every boundary", {0x80010000u}, true, 0, kPasses / 8, true},
        {"a delayed load waits at each boundary", {0x80010000u, 0x80010040u, 0x80010080u}, false, 0, 0, true},
        // More poll points than the tracking counts: each note starts it over at a later block, so
        // the loop never closes where it was snapshotted and every note stays quiet.
        {"nine blocks",
         {0x80010000u, 0x80010040u, 0x80010080u, 0x800100C0u, 0x80010100u, 0x80010140u, 0x80010180u, 0x800101C0u,
          0x80010200u},
         true,
         36 * 9,
         36 * 9,
         false},
    };
    auto records = [](uint32_t pc) { return wait_records(pc, g_ram_wait_count, g_ram_wait_cycles); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<WaitRecords> seen[3];
        int quiet_answers = 0;
        for (int way = 0; way < 3; ++way) {
            const bool full = way == 1, plain = way == 2;
            reboot();
            // The detectors' tracking outlives a boot: both machines start with none.
            psx_idle_skip_resync_after_restore(psx_get_cycle_count());
            g_ram_wait_count = g_ram_wait_cycles = 0;
            for (int pass = 0; pass < kPasses; ++pass) {
                for (uint32_t pc : row.pcs) {
                    psx_cyc_charge(16);
                    int answer = plain ? psx_check_interrupts_quiet_plain(&cpu, pc, row.loads_settled) : -1;
                    if (answer < 0) answer = full ? 0 : psx_check_interrupts_quiet(&cpu, pc, row.loads_settled);
                    if (answer == 1 && pass >= 4 && way == 0) ++quiet_answers;
                    if (answer == 0) psx_check_interrupts_at(&cpu, pc);
                    seen[way].push_back(records(pc));
                }
            }
        }
        EXPECT_GE(quiet_answers, row.min_quiet);
        EXPECT_LE(quiet_answers, row.max_quiet);
        for (int way : {0, 2}) {
            SCOPED_TRACE(way == 0 ? "quiet" : "plain first");
            expect_same_records(seen[way], seen[1]);
        }
        EXPECT_EQ(seen[1].back().passes > 0, row.passed);
    }
}

// A loop polling I_STAT is a device wait: each back edge's note compares the iteration with the
// last, and a compare may pass the wait, which the full check follows with what a pass brings (the
// polls the passed checks would have made, an interrupt it reached). The quiet poll makes the notes
// that only start the tracking and leaves the rest to the full check. Each row polls the same
// boundaries both ways, on two machines, and both leave the same records, passes and cycles behind
// after every poll.
TEST_F(InterruptsTest, TheQuietPollLeavesADeviceWaitsRecordsAsTheFullCheckDoes) {
    constexpr int kPasses = 24;
    struct Row {
        const char* what;
        std::vector<uint32_t> charges;  // the iterations' lengths, in turn
        bool loads_settled;
        int min_quiet;  // quiet answers (of 24): a first note of the loop where no delayed load waits
        bool passed;
    } rows[] = {
        {"alike iterations", {16}, true, 1, true},
        {"iterations of two lengths never repeat", {16, 24}, true, 1, false},
        {"a delayed load waits at the back edge", {16}, false, 0, true},
    };
    auto records = [] { return wait_records(kResumePc, g_idle_skip_count, g_idle_skip_cycles); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<WaitRecords> seen[2];
        int quiet_answers = 0;
        for (int full = 0; full < 2; ++full) {
            reboot();
            psx_idle_skip_resync_after_restore(psx_get_cycle_count());
            g_idle_skip_count = g_idle_skip_cycles = 0;
            for (int pass = 0; pass < kPasses; ++pass) {
                (void)psx_read_word(0x1F801070);
                psx_cyc_charge(row.charges[pass % row.charges.size()]);
                const int answer = full ? 0 : psx_check_interrupts_quiet(&cpu, kResumePc, row.loads_settled);
                if (answer == 1) ++quiet_answers;
                if (answer == 0) psx_check_interrupts_at(&cpu, kResumePc);
                seen[full].push_back(records());
            }
        }
        EXPECT_GE(quiet_answers, row.min_quiet);
        expect_same_records(seen[0], seen[1]);
        EXPECT_EQ(seen[1].back().passes > 0, row.passed);
    }
}

TEST_F(InterruptsTest, StateLoadInsideTheHandlerContinuesAtTheRestoredPc) {
    psx_write_word(0x1F801074, 1);
    psx_irq_raise(0, 0);
    g_h.ack = 1;
    g_h.load_state = true;
    const uint64_t seq = g_irqctx_seq;
    poll();
    EXPECT_EQ(g_h.dispatched, (std::vector<uint32_t>{0x80000C80, 0x80000D00}));
    EXPECT_EQ(g_irqctx_ring[seq % kIrqCtxRingSize].restore_escapes, 1u);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
    psx_restore_state_escape();  // outside a handler: returns at once
}

TEST_F(InterruptsTest, ThreadSwitchInsideTheHandler) {
    struct Case {
        const char* what;
        int32_t dispatch_depth;
        bool deferred;
    };
    const Case cases[] = {{"interrupted code ran nested: deferred", 2, true},
                          {"interrupted code at top level: immediate", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reboot();
        core_stub::sched().hle_enabled = 1;
        psx_write_word(0x80000108, 0x80001000);  // process control block: current TCB A
        psx_write_word(0x80001000, 0x80002000);
        psx_write_word(0x80003000, 0x4000);  // TCB B in use
        for (int r = 1; r < 32; r++) cpu.gpr[r] = 0x100u + r;
        const CPUState before = cpu;
        psx_write_word(0x1F801074, 1);
        psx_irq_raise(0, 0);
        g_h.ack = 1;
        g_h.clobber = true;
        g_h.switch_to = 0x80003000;
        g_psx_dispatch_depth = c.dispatch_depth;
        if (sigsetjmp(g_scheduler_jmpbuf, 0) == 0) {
            poll();
            EXPECT_TRUE(c.deferred);
            EXPECT_EQ(psx_defer_switch_pending(), 1u);
            EXPECT_EQ(psx_read_word(0x80001000), 0x80002000u);  // the interrupted thread stays current
            EXPECT_EQ(cpu.pc, kResumePc);
            EXPECT_EQ(cpu.gpr[26], before.gpr[26]);
            EXPECT_EQ(cpu.cop0[kSR], 0x401u);
            // Its next poll point completes the switch through the scheduler.
            g_psx_dispatch_depth = 1;
            if (sigsetjmp(g_scheduler_jmpbuf, 0) == 0) {
                psx_cyc_charge(64);
                poll();
                ADD_FAILURE() << "the deferred switch did not complete";
            } else {
                EXPECT_EQ(psx_defer_switch_pending(), 0u);
                EXPECT_EQ(core_stub::sched().saved,
                          (std::vector<std::pair<uint32_t, uint32_t>>{{0x80002000, kResumePc}}));
                EXPECT_EQ(psx_read_word(0x80001000), 0x80003000u);
                EXPECT_EQ(g_sched_escape.reason, 1u);
                EXPECT_EQ(g_sched_escape.tcb, 0x80003000u);
            }
        } else {
            EXPECT_FALSE(c.deferred);
            EXPECT_EQ(g_sched_escape.reason, 1u);
            EXPECT_EQ(g_sched_escape.tcb, 0x80003000u);
            EXPECT_EQ(psx_get_in_exception(), 0u);
        }
        g_psx_dispatch_depth = 0;
    }
}

}  // namespace
