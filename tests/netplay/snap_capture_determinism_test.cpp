// Rollback snapshots describe the machine and leave it alone: a capture right after the tick digest does
// not change that digest, a load followed by the same run gives the same digests at every interrupt
// check as the run after the capture did, and a capture in the middle of a run changes nothing after
// it. Checked at many points of the state_soak workload.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/snap_ring.h"
#include "psx/bios.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/savestate.h"
#include "tests/runtime/state/soak_machine.h"

namespace {

constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;

struct Point {
    uint64_t cycles;
    NetplayCoreDigestParts parts;
};

Point point_of(const CPUState* cpu) {
    CPUState copy = *cpu;
    copy.pc = 0;
    Point p{psx_get_cycle_count(), {}};
    netplay_core_digest_parts(&copy, &p.parts);
    return p;
}

// The resume address a snapshot at this check may carry, or 0 when it may not be taken here.
uint32_t resume_pc(const CPUState* cpu, uint32_t hint) {
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    return pc && psx_irq_resume_context_snapshot_safe_at(pc) && psx_is_dispatchable(pc) ? pc : 0;
}

bool capture(ZizSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t pc) {
    CPUState copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(ring, tick, &copy, kBios, kEntry) != 0;
}

std::string parts_text(const NetplayCoreDigestParts& a, const NetplayCoreDigestParts& b) {
    char text[200];
    std::snprintf(text, sizeof text, "cpu %08x/%08x clk %08x/%08x tim %08x/%08x ram %08x/%08x dirty %08x/%08x", a.cpu,
                  b.cpu, a.clk, b.clk, a.tim, b.tim, a.ram, b.ram, a.dirty, b.dirty);
    return text;
}

TEST(SnapCapture, ACaptureRightAfterTheTickDigestLeavesItUnchanged) {
    ZizSnapRing* ring = ziz_snap_ring_create(4);
    ASSERT_NE(ring, nullptr);
    int polls = 0, checked = 0;
    std::vector<std::string> changed;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t hint) {
        if (++polls % 7919 != 0 || checked >= 200) return;
        const uint32_t pc = resume_pc(cpu, hint);
        if (!pc) return;
        CPUState copy = *cpu;
        copy.pc = 0;
        NetplayCoreDigestParts tick{};
        np_tick_digest_parts(&copy, &tick);
        if (!capture(ring, uint32_t(checked), cpu, pc)) return;
        ++checked;
        const Point after = point_of(cpu);
        if (after.parts.core != tick.core)
            changed.push_back("poll " + std::to_string(polls) + ": " + parts_text(tick, after.parts));
    });
    ziz_snap_ring_destroy(ring);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_GE(checked, 100);
    EXPECT_TRUE(changed.empty()) << changed.size() << " captures changed the digest, first " << changed[0];
}

// A run's interrupt checks after the capture: the cycle of each, and at every check that first passes
// another kSampleCycles, the tick digest (which flushes time, at the same checks in both runs).
constexpr uint64_t kSampleCycles = 4000;
struct Trace {
    std::vector<uint64_t> cycles;
    std::vector<Point> samples;
    uint64_t next_sample = 0;
};

void note_check(Trace& t, const CPUState* cpu, uint64_t captured_at) {
    const uint64_t now = psx_get_cycle_count();
    if (now <= captured_at) return;  // a resumed run passes the capture point's check again
    t.cycles.push_back(now);
    if (now < t.next_sample) return;
    t.next_sample = now + kSampleCycles;
    CPUState copy = *cpu;
    copy.pc = 0;
    Point p{now, {}};
    np_tick_digest_parts(&copy, &p.parts);
    t.samples.push_back(p);
}

std::string compare(const Trace& a, const Trace& b, size_t want) {
    if (a.cycles.size() < want || b.cycles.size() < want) return "too few checks";
    for (size_t i = 0; i < want; ++i)
        if (a.cycles[i] != b.cycles[i])
            return "check " + std::to_string(i) + " at cycle " + std::to_string(a.cycles[i]) + "/" +
                   std::to_string(b.cycles[i]);
    for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i)
        if (a.samples[i].cycles != b.samples[i].cycles || a.samples[i].parts.core != b.samples[i].parts.core)
            return "sample at cycle " + std::to_string(a.samples[i].cycles) + ": " +
                   parts_text(a.samples[i].parts, b.samples[i].parts);
    return a.samples.size() >= 3 ? "ok" : "too few samples";
}

TEST(SnapCapture, ALoadRunsOnExactlyAsTheCapturedMachineDidAndExtraCapturesChangeNothing) {
    struct Case {
        int at;     // the interrupt check of the capture
        int extra;  // checks after it at which a second capture is taken (0: none)
    };
    const Case cases[] = {{3000, 0}, {20011, 1}, {61000, 7}, {150001, 500}, {400000, 2999}, {900007, 5000}};
    constexpr size_t kRun = 8000;  // checks compared after the capture and after the load
    ZizSnapRing* ring = ziz_snap_ring_create(4);
    ASSERT_NE(ring, nullptr);
    enum Phase { kWaiting, kLive, kLoaded, kFinished };
    Phase phase = kWaiting;
    size_t k = 0;
    int polls = 0, ran = 0;
    uint64_t captured_at = 0;
    Trace live, loaded;
    std::vector<std::string> results;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t hint) {
        ++polls;
        if (phase == kFinished) return;
        if (phase == kWaiting) {
            const uint32_t pc = polls >= cases[k].at ? resume_pc(cpu, hint) : 0;
            if (!pc || !capture(ring, uint32_t(2 * k), cpu, pc)) return;
            captured_at = psx_get_cycle_count();
            live = loaded = Trace{};
            phase = kLive;
            ran = 0;
            return;
        }
        note_check(phase == kLive ? live : loaded, cpu, captured_at);
        ++ran;
        if (phase == kLive && ran == cases[k].extra) {
            const uint32_t pc = resume_pc(cpu, hint);
            if (pc) capture(ring, uint32_t(2 * k + 1), cpu, pc);
        }
        if (ran < int(kRun) + 4) return;
        if (phase == kLoaded) {
            results.push_back(compare(live, loaded, kRun));
            phase = ++k < std::size(cases) ? kWaiting : kFinished;
            return;
        }
        phase = kLoaded;
        ran = 0;
        if (!netplay_snap_ring_load(ring, uint32_t(2 * k), cpu, kBios, kEntry)) {
            results.push_back("load refused");
            phase = kFinished;
            return;
        }
        psx_cycles_resync_after_restore();
        interrupts_resync_after_restore();
        cdrom_resync_deadlines_after_restore();
        psx_scheduler_resume_at(cpu->pc);
    });
    ziz_snap_ring_destroy(ring);
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], "ok") << "capture at check " << cases[i].at << ", second capture " << cases[i].extra
                                    << " checks later";
}

}  // namespace
