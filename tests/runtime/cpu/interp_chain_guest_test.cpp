// The interpreter follows a loop's taken branch in place, polling without leaving; a step boundary
// callback sends every block end back through the dispatcher instead. Our interrupt programs (a
// root counter target and VBlank, each raised by a device event while the guest spins in a loop)
// must see every delivery on the same cycle, at the same EPC, either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx/boot_state.h"
#include "psx/code_guard.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/exceptions.h"
#include "psx/guest_runner.h"
#include "psx/guest_scheduler.h"
#include "psx/icache.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"
#include "psx/state_hooks.h"
#include "test_support.h"

namespace {
struct Delivery {
    uint64_t cycle;
    uint32_t epc, site;
    bool operator==(const Delivery&) const = default;
};

struct Outcome {
    uint64_t cycles = 0;
    std::vector<uint32_t> results;
    std::vector<Delivery> deliveries;
    uint64_t passes = 0;  // waits the pass passed
};

uint64_t s_boundaries = 0;

Outcome run(const char* program, bool through_dispatcher, const PsxRunOptions& options = PsxRunOptions()) {
    Outcome out;
    s_boundaries = 0;
    g_psx_cpu_step_boundary_callback =
        through_dispatcher ? [](CPUState*, uint32_t, uint64_t) { ++s_boundaries; } : PsxStepBoundaryCallback{};
    PsxRunResult r;
    std::string error;
    const uint64_t seq = g_irqctx_seq;
    const uint64_t passes = g_idle_skip_count;
    const bool ran = psx_run_exe(testsupport::guest_exe(program).string(), &r, error, options);
    g_psx_cpu_step_boundary_callback = nullptr;
    EXPECT_TRUE(ran) << program << ": " << error;
    EXPECT_FALSE(r.failed) << program;
    out.cycles = r.cycles;
    out.passes = g_idle_skip_count - passes;
    out.results.assign(r.results, r.results + r.mailbox_count);
    for (uint64_t s = seq; s < g_irqctx_seq; ++s) {
        const IrqCtxRecord& rec = g_irqctx_ring[s % kIrqCtxRingSize];
        out.deliveries.push_back({rec.entry_cycle, rec.epc, rec.resume_site});
    }
    return out;
}

// Runs program in place and stepped through the dispatcher: both end on the same cycle with the same
// results and take every interrupt on the same cycle at the same EPC. The in-place run's outcome.
Outcome same_as_step_by_step(const char* program, size_t results) {
    const Outcome in_place = run(program, false);
    const Outcome dispatched = run(program, true);
    EXPECT_GT(s_boundaries, 0u) << program;
    EXPECT_EQ(in_place.results.size(), results) << program;
    EXPECT_EQ(in_place.cycles, dispatched.cycles) << program;
    EXPECT_EQ(in_place.results, dispatched.results) << program;
    EXPECT_EQ(in_place.deliveries, dispatched.deliveries) << program;
    return in_place;
}

TEST(InterpChain, InterruptsInALoopLandOnTheSameCycleThroughBothPaths) {
    for (const char* program : {"timer_irq", "cpu_irq"}) {
        const Outcome in_place = run(program, false);
        const Outcome dispatched = run(program, true);
        EXPECT_GT(s_boundaries, 0u) << program;
        ASSERT_FALSE(in_place.deliveries.empty()) << program;
        EXPECT_EQ(in_place.cycles, dispatched.cycles) << program;
        EXPECT_EQ(in_place.results, dispatched.results) << program;
        ASSERT_EQ(in_place.deliveries.size(), dispatched.deliveries.size()) << program;
        for (size_t i = 0; i < in_place.deliveries.size(); ++i) {
            EXPECT_EQ(in_place.deliveries[i].cycle, dispatched.deliveries[i].cycle) << program << " delivery " << i;
            EXPECT_EQ(in_place.deliveries[i].epc, dispatched.deliveries[i].epc) << program << " delivery " << i;
            EXPECT_EQ(in_place.deliveries[i].site, dispatched.deliveries[i].site) << program << " delivery " << i;
        }
    }
}

// A handler that goes on elsewhere than where the program was interrupted (irq_redirect: VBlank
// in a spin loop, a software interrupt an MTC0 raises) makes that place an entry of the program's,
// which the capture records through the alias it was entered by: whether the loop was followed in
// place or went through the dispatcher at each block end.
TEST(DispatcherCapture, AHandlerThatGoesOnElsewhereMakesThatPlaceAnEntry) {
    const auto entered = [](uint32_t pc) {
        const uint32_t wi = (pc & 0x7FFFFF) >> 2;
        return (g_dirty_ram_dispatch_seg_bitmap[1][wi >> 5] >> (wi & 31)) & 1;
    };
    for (const bool through_dispatcher : {false, true}) {
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
        const Outcome o = run("irq_redirect", through_dispatcher);
        ASSERT_EQ(o.results.size(), 4u);
        EXPECT_EQ(o.results[2], 1u) << "VBlank went on at its landing";
        EXPECT_EQ(o.results[3], 1u) << "the software interrupt went on at its landing";
        EXPECT_TRUE(entered(o.results[0])) << "VBlank's landing, through the dispatcher " << through_dispatcher;
        EXPECT_TRUE(entered(o.results[1]))
            << "the software interrupt's landing, through the dispatcher " << through_dispatcher;
    }
}

// A one-block loop's passes made in one go (a load right before the closing branch read or
// overwritten by its slot, loads committed inside the block, loads written at once, one stopped
// right after by a load off main RAM, every kind of branch, values read again a few steps after they
// are written) end on the same cycle with the same registers as the same loops stepped through the
// dispatcher.
TEST(InterpChain, OneBlockLoopsRunInOneGoAsStepByStep) { same_as_step_by_step("cpu_loops", 14); }

// Loops whose straight runs store (cpu_stores.S: RAM and scratchpad, the loop's own page and
// code, the cache isolated, I/O, a one-block loop's passes whose last store leaves them or whose
// store on one pass in the middle goes into the loop's own page or I/O) end on the same cycle with
// the same results in place as stepped through the dispatcher. With the cache off a rewritten
// instruction runs at once (the increments of 1 and 3 alternate), and the isolated stores leave
// RAM as it was.
TEST(InterpChain, StoresInALoopLandAsStepByStep) {
    const Outcome in_place = same_as_step_by_step("cpu_stores", 16);
    ASSERT_EQ(in_place.results.size(), 16u);
    EXPECT_EQ(in_place.results[4], 15001u * 3 + 15000u);
    EXPECT_EQ(in_place.results[5], 0xA5A5A5A5u + 0x5A5A5A5Au);
}

// Loops whose straight runs mix GTE work with loads, stores and ALU steps (gte_runs.S: commands read
// back at once, moves of values the pass worked out, a run longer than a block, a loop headed by a
// command), under a root counter's interrupt every 488 cycles, end on the same cycle with the same
// results and every interrupt taken on the same cycle at the same EPC in place as stepped through
// the dispatcher.
TEST(InterpChain, GteRunsLandAsStepByStep) {
    const Outcome in_place = same_as_step_by_step("gte_runs", 9);
    ASSERT_EQ(in_place.results.size(), 9u);
    EXPECT_GT(in_place.results[8], 1000u);
}

// Loops whose GTE blocks run on remembered charges (gte_busy_runs.S: a block entered with the GTE
// busy for a different part of an RTPS every 16 passes, its MFC2 waiting for it; commands back to
// back and moves between loads and a store; an LWC2 that waits for the GTE and reads the scratchpad
// now and then, and a read of root counter 0's count right after RTPT, each leaving the block with
// the GTE busy; a block ending in a command the next pass waits for; a one-block loop through a
// command), under a root counter's interrupt every 488 cycles, end on the same cycle with the same
// results, the counts read among them, and every interrupt taken on the same cycle at the same EPC
// in place as stepped through the dispatcher.
TEST(InterpChain, GteBlocksOnRememberedChargesLandAsStepByStep) {
    const Outcome in_place = same_as_step_by_step("gte_busy_runs", 7);
    ASSERT_EQ(in_place.results.size(), 7u);
    EXPECT_GT(in_place.results[6], 1000u);
}

// Loops whose straight runs store into the write queue (queue_runs.S: a burst that fills it, loads
// of words just stored, a store that goes to the scratchpad on every other pass, stores through
// KSEG1 and into I_MASK, its read-back while the queue drains, a second block entered with the queue
// at one of two depths), under a root counter's interrupt every 488 cycles, end on the same cycle
// with the same results and every interrupt taken on the same cycle at the same EPC in place as
// stepped through the dispatcher.
TEST(InterpChain, QueuedStoreRunsLandAsStepByStep) {
    const Outcome in_place = same_as_step_by_step("queue_runs", 7);
    ASSERT_EQ(in_place.results.size(), 7u);
    EXPECT_GT(in_place.results[6], 1000u);
}

// The state hook, which a passed wait's poll calls at once (and the periodic polls now and then, which
// the dispatcher makes more often): at the first pass's poll in poll_waits' last wait the loop's test
// becomes `ori t0, zero, 1`, a host store as a debugger's would be, so the next pass leaves. The
// cycle it did so at.
uint64_t s_patched_at = 0;
uint64_t s_passes_seen = 0;
void patch_the_wait(CPUState*, uint32_t) {
    const uint64_t passes = g_idle_skip_count + g_ram_wait_count;
    const bool passed = passes != s_passes_seen;
    s_passes_seen = passes;
    uint32_t phase = 0, site = 0;
    if (!passed || s_patched_at || !psx_peek_word(0x800E0000u, &phase) || phase != 1 ||
        !psx_peek_word(0x800E0004u, &site))
        return;
    s_patched_at = psx_get_cycle_count();
    psx_host_write_word(site, 0x34080001u);
}

// Waits on I_STAT (poll_waits.S: lw; nop; and; beqz) that the wait pass passes at their back edges:
// VBlank's line while root counter 2's interrupt falls due inside each wait and is taken at a back
// edge, then with interrupts off the counter's own line, then a wait whose test the poll after its
// first pass rewrites. In place each back edge's full poll is made without leaving the run; the run
// passes the same waits, takes every interrupt on the same cycle at the same EPC, runs the rewritten
// test at once and ends each wait on the same count as stepped through the dispatcher.
TEST(InterpChain, WaitLoopsPassAndSeeTheirEventsAsStepByStep) {
    PsxRunOptions options;
    options.prepare = [] {
        s_patched_at = 0;
        s_passes_seen = g_idle_skip_count + g_ram_wait_count;
        g_state_hooks.savestate_poll = patch_the_wait;
    };
    const Outcome in_place = run("poll_waits", false, options);
    const uint64_t in_place_patched_at = s_patched_at;
    const Outcome dispatched = run("poll_waits", true, options);
    g_state_hooks = psx_state_hooks_defaults();
    ASSERT_EQ(in_place.results.size(), 14u);
    EXPECT_GT(in_place.results[7], 4u) << "interrupts taken inside the first waits";
    EXPECT_EQ(in_place.deliveries.size(), in_place.results[13]);
    EXPECT_NE(in_place_patched_at, 0u);
    EXPECT_EQ(in_place_patched_at, s_patched_at);
    EXPECT_GT(in_place.passes, 0u);
    EXPECT_EQ(in_place.passes, dispatched.passes);
    EXPECT_EQ(in_place.cycles, dispatched.cycles);
    EXPECT_EQ(in_place.results, dispatched.results);
    EXPECT_EQ(in_place.deliveries, dispatched.deliveries);
}

// code_changes.c: what each version of its function returned over its calls (the argument plus
// 0x100, plus 0x200, itself after the DMA, itself with only a cache line of it invalidated) and the
// word the DMA left.
constexpr uint32_t kCalls = 20000;
constexpr uint32_t calls_sum(uint32_t added) { return kCalls * (kCalls - 1) / 2 + kCalls * added; }
void expect_code_changes_results(const std::vector<uint32_t>& results, const char* what) {
    ASSERT_EQ(results.size(), 5u) << what;
    EXPECT_EQ(results[0], calls_sum(0x100)) << what;
    EXPECT_EQ(results[1], calls_sum(0x200)) << what << ": a CPU store over the first word";
    EXPECT_EQ(results[2], calls_sum(0)) << what << ": a DMA over the first word";
    const uint32_t w = results[3];
    EXPECT_TRUE((w >> 26) == 0 && ((w >> 11) & 31) == 0 && (w & 0x3F) == 0)
        << what << std::hex << ": the table entry " << w << " is no shift into $zero";
    EXPECT_EQ(results[4], calls_sum(0)) << what << ": the cache lines invalidated";
}

// A function changed under the interpreter once it runs without a look at its words, by a CPU store
// and by a DMA, its cache lines invalidated after each, runs as its new words each time; and with
// only its second line invalidated now and then, the line is refilled where the dispatcher refills
// it: every version ends on the cycles it takes stepped through the dispatcher.
TEST(InterpChain, ChangedCodeRunsAsItsNewWords) {
    const Outcome in_place = run("code_changes", false);
    const Outcome dispatched = run("code_changes", true);
    EXPECT_GT(s_boundaries, 0u);
    expect_code_changes_results(in_place.results, "in place");
    EXPECT_EQ(in_place.results, dispatched.results);
    EXPECT_EQ(in_place.cycles, dispatched.cycles);
}

// A state taken while the first version of the function runs and loaded once the second has run
// long enough to be past its checks: the run goes on with the words the state brought back and ends
// with the results of a run without the load.
struct StateBack {
    std::vector<uint8_t> taken;
    int polls[3] = {};
    bool loaded = false;
};
StateBack s_back;
void take_or_load(CPUState* cpu, uint32_t) {
    constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;
    uint32_t phase = 0;
    psx_peek_word(0x800E0000u, &phase);
    if (phase != 1 && phase != 2) return;
    if (++s_back.polls[phase] != 50) return;
    if (phase == 1 && s_back.taken.empty()) {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        if (boot_state_save_buffer_raw(cpu, kBios, kEntry, &bytes, &size) == 1)
            s_back.taken.assign(bytes, bytes + size);
        std::free(bytes);
    } else if (phase == 2 && !s_back.taken.empty() && !s_back.loaded) {
        s_back.loaded = true;
        if (boot_state_load_buffer(s_back.taken.data(), s_back.taken.size(), kBios, kEntry, cpu) != 1) return;
        boot_state_resync_after_load();
        s_back.polls[1] = s_back.polls[2] = 1000;
        psx_scheduler_resume_at(cpu->pc);
    }
}
TEST(InterpChain, ALoadedStateRunsTheCodeItBroughtBack) {
    s_back = StateBack{};
    PsxRunOptions options;
    options.prepare = [] {
        g_state_hooks.savestate_poll = take_or_load;
        g_psx_savestate_pending = 1;
    };
    const Outcome loaded = run("code_changes", false, options);
    g_psx_savestate_pending = 0;
    g_state_hooks = psx_state_hooks_defaults();
    EXPECT_FALSE(s_back.taken.empty());
    EXPECT_TRUE(s_back.loaded);
    expect_code_changes_results(loaded.results, "loaded");
}

// A state request that comes in while a loop chains in place (the cycle sampler raises it from the
// clock's periodic work, as a frontend's request comes between two polls) is seen at the poll of the
// next block boundary or two, not at the next full check a device event or the sampler brings: in
// place as stepped through the dispatcher, each request is answered within a few cycles.
struct StateRequests {
    std::vector<uint64_t> made, seen;
};
StateRequests s_requests;
TEST(InterpChain, AStateRequestMadeInsideAChainIsSeenAtTheNextPoll) {
    PsxRunOptions options;
    options.prepare = [] {
        s_requests = StateRequests{};
        psx_cycle_sample_period = 7919;
        psx_cycle_sample_hook = [](uint64_t, uint32_t, uint64_t) {
            s_requests.made.push_back(psx_get_cycle_count());
            g_psx_savestate_pending = 1;
        };
        g_state_hooks.savestate_poll = [](CPUState*, uint32_t) {
            s_requests.seen.push_back(psx_get_cycle_count());
            g_psx_savestate_pending = 0;
        };
    };
    for (const char* program : {"cpu_loops", "timer_irq", "gte_runs"}) {
        for (const bool through_dispatcher : {false, true}) {
            run(program, through_dispatcher, options);
            psx_cycle_sample_period = 0;
            psx_cycle_sample_hook = nullptr;
            g_psx_savestate_pending = 0;
            g_state_hooks = psx_state_hooks_defaults();
            const StateRequests& r = s_requests;
            ASSERT_GT(r.made.size(), 2u) << program;
            // Each request but the last, which the program's end may cut off, by the first poll after it.
            for (size_t i = 0; i + 1 < r.made.size(); ++i) {
                const auto seen = std::lower_bound(r.seen.begin(), r.seen.end(), r.made[i]);
                ASSERT_NE(seen, r.seen.end()) << program << ", request " << i;
                EXPECT_LE(*seen - r.made[i], 256u)
                    << program << ", through the dispatcher " << through_dispatcher << ", request " << i;
            }
        }
    }
}

// A switch that keeps the interpreter's straight runs off, turned on by a host hook at a poll while a
// loop runs in them (the state hook at the 500th poll, which falls in each program's first loop of
// loads and ALU steps; its request then withdrawn, so that the chain goes back to its quiet way): the
// run leaves the straight way at once, the switch first seeing the instruction the poll resumed at.
struct Sightings {
    int polls = 0;
    uint32_t resumed_at = 0;
    std::vector<uint32_t> first;
    uint64_t count = 0;
};
Sightings s_seen;
void sighted(uint32_t pc) {
    if (s_seen.first.size() < 8) s_seen.first.push_back(pc);
    ++s_seen.count;
}
TEST(InterpChain, ASwitchTurnedOnInsideARunIsHonouredAtTheNextInstruction) {
    struct Flip {
        const char* name;
        void (*on)();
        void (*off)();
    } flips[] = {
        {"the instruction histogram",
         [] {
             g_input_instruction_histogram_callback = sighted;
             g_input_instruction_histogram_active = 1;
         },
         [] {
             g_input_instruction_histogram_active = 0;
             g_input_instruction_histogram_callback = nullptr;
         }},
        {"the step boundary callback",
         [] { g_psx_cpu_step_boundary_callback = [](CPUState*, uint32_t pc, uint64_t) { sighted(pc); }; },
         [] { g_psx_cpu_step_boundary_callback = nullptr; }},
    };
    static const Flip* s_flip = nullptr;
    for (const char* program : {"cpu_loops", "gte_runs", "timer_irq"}) {
        for (const Flip& f : flips) {
            s_flip = &f;
            s_seen = Sightings{};
            PsxRunOptions options;
            options.prepare = [] {
                g_psx_savestate_pending = 1;
                g_state_hooks.savestate_poll = [](CPUState* cpu, uint32_t) {
                    if (++s_seen.polls != 500) return;
                    s_seen.resumed_at = cpu->pc;
                    g_psx_savestate_pending = 0;
                    s_flip->on();
                };
            };
            const Outcome o = run(program, false, options);
            f.off();
            g_psx_savestate_pending = 0;
            g_state_hooks = psx_state_hooks_defaults();
            ASSERT_FALSE(s_seen.first.empty()) << program << ", " << f.name;
            EXPECT_EQ(s_seen.first[0], s_seen.resumed_at) << program << ", " << f.name << std::hex << ": first seen at "
                                                          << s_seen.first[0] << ", resumed at " << s_seen.resumed_at;
            EXPECT_GT(s_seen.count, 100u) << program << ", " << f.name;
            EXPECT_FALSE(o.results.empty()) << program;
        }
    }
}

// A title with the code cache on runs the interpreter with the loader started: a branch to code
// without native code still chains in place, one to an entry of native code goes back to the
// dispatcher. Either way every program ends on the cycle, results and deliveries it has without
// the loader, in place and stepped through the dispatcher alike.
TEST(InterpChain, TheCodeCacheMovesNoCycle) {
    struct Case {
        const char* name;
        int (*is_candidate)(uint32_t);
    } cases[] = {
        {"no native entry", [](uint32_t) { return 0; }},
        {"every word an entry", [](uint32_t) { return 1; }},
    };
    const PsxOverlayHooks saved = g_overlay_hooks;
    for (const char* program : {"timer_irq", "cpu_irq", "cpu_loops", "cpu_stores", "gte_runs"}) {
        const Outcome plain = run(program, false);
        for (const Case& c : cases) {
            g_overlay_hooks.is_candidate = c.is_candidate;
            g_overlay_loader_active = 1;
            const Outcome in_place = run(program, false);
            const Outcome dispatched = run(program, true);
            g_overlay_loader_active = 0;
            g_overlay_hooks = saved;
            for (const Outcome* o : {&in_place, &dispatched}) {
                EXPECT_EQ(o->cycles, plain.cycles) << program << ", " << c.name;
                EXPECT_EQ(o->results, plain.results) << program << ", " << c.name;
                EXPECT_EQ(o->deliveries, plain.deliveries) << program << ", " << c.name;
            }
        }
    }
}
}  // namespace
