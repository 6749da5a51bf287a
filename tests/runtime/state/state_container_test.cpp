// The machine-state container on a running workload: its format on a plain machine, byte-identical
// round trips at moments where devices are mid-operation, and refusals that leave the machine as it
// was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/mmio.h"
#include "psx/source_gpu_runtime.h"
#include "psx/spu.h"
#include "psx/timers.h"
#include "switch_env.h"
#include "test_support.h"
#include "tests/runtime/state/container_edit.h"
#include "tests/runtime/state/soak_machine.h"

namespace {

// Both values are passed to every save and load here. They land in header words 2 and 3, and a
// load whose arguments differ from those words is refused, as the "other BIOS and entry" variant
// shows.
constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;

using SaveFn = int (*)(const CPUState*, uint32_t, uint32_t, uint8_t**, size_t*);

// The save function allocates the buffer and the caller owns it, so the bytes are copied out
// before the free. A failed save is recorded without stopping the test; if it left both outputs as
// they were, the result is an empty vector.
std::vector<uint8_t> capture(SaveFn save, const CPUState* cpu) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    EXPECT_EQ(save(cpu, kBios, kEntry, &bytes, &size), 1);
    std::vector<uint8_t> out(bytes, bytes + size);
    std::free(bytes);
    return out;
}
// Raw captures hold sections unencoded, so two of them can be compared byte for byte without
// unpacking. Packed ones compress the larger sections.
std::vector<uint8_t> raw_capture(const CPUState* cpu) { return capture(boot_state_save_buffer_raw, cpu); }
std::vector<uint8_t> packed_capture(const CPUState* cpu) { return capture(boot_state_save_buffer, cpu); }

// The ids of the sections whose stored bytes differ, for a readable failure.
std::string differing_sections(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Sections are paired by position and not by id, so one extra section in the middle makes
    // those after it show up as well. Two containers with equal headers, counts and stored bytes
    // give an empty string, which is what the tests expect.
    container::Container ca, cb;
    if (!container::parse(a.data(), a.size(), ca) || !container::parse(b.data(), b.size(), cb)) return "unparsable";
    std::string out;
    // The header is nine 32-bit words, hence 36 bytes.
    if (std::memcmp(ca.header, cb.header, 36) != 0) out += "header ";
    for (size_t i = 0; i < ca.sections.size() && i < cb.sections.size(); ++i)
        if (ca.sections[i].bytes != cb.sections[i].bytes) out += std::to_string(ca.sections[i].id) + " ";
    if (ca.sections.size() != cb.sections.size()) out += "count";
    return out;
}

// Runs the workload once per process with no probe and caches its mailbox as the reference for
// runs that were captured and loaded. A child process computes its own, under the switches set
// there. Call it after a test's own run has returned, since soak::run keeps its probe and poll
// count in file-wide variables.
std::vector<uint32_t> untouched_mailbox() {
    static std::vector<uint32_t> words = [] {
        soak::Run r;
        soak::run(r, nullptr);
        EXPECT_TRUE(r.ok) << r.error;
        return soak::mailbox(r.result);
    }();
    return words;
}

TEST(StateContainer, PlainMachineWritesTheKnownHeaderAndSectionOrder) {
    std::vector<uint8_t> packed, raw;
    int calls = 0;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t) {
        // Both captures are taken at the same poll, with no guest progress between them, so their
        // payloads can be compared section by section further down.
        if (++calls != 20000) return;
        packed = packed_capture(cpu);
        raw = raw_capture(cpu);
    });
    ASSERT_TRUE(run.ok) << run.error;
    container::Container c, r;
    ASSERT_TRUE(container::parse(packed.data(), packed.size(), c));
    ASSERT_TRUE(container::parse(raw.data(), raw.size(), r));
    // The default machine's 22 sections, the I/O lanes (34), the drawing time (35), the GPU block's
    // end (36), the CLUT cache (37) and, under the console's timing, its bus (33).
    const uint32_t header[9] = {0x50535842u, 17, kBios, kEntry, 0x68AD6057u, 37, 19, 27, 0x6517172Cu};
    // Word 7 of the header is the section count, 27 here, and must agree with the number of ids in
    // the order list below. Adding a section to the format means changing both.
    EXPECT_EQ(std::memcmp(c.header, header, 36), 0);
    EXPECT_EQ(std::memcmp(r.header, header, 36), 0);
    // The first word, 0x50535842, is stored low byte first: 42 58 53 50, which reads "BXSP" in the
    // file.
    EXPECT_EQ(std::memcmp(packed.data(), "BXSP", 4), 0);
    // The order is part of the format and does not follow the numbers: 14 comes after 16, and 33
    // closes the list after 37.
    const std::vector<uint32_t> order = {1,  2,  23, 24, 26, 3,  4,  5,  6,  7,  8,  9, 10,
                                         11, 12, 13, 15, 16, 14, 18, 21, 31, 34, 35, 36, 37, 33};
    std::vector<uint32_t> ids, raw_ids;
    for (const container::Section& s : c.sections) ids.push_back(s.id);
    for (const container::Section& s : r.sections) raw_ids.push_back(s.id);
    EXPECT_EQ(ids, order);
    EXPECT_EQ(raw_ids, order);
    EXPECT_EQ(container::payload(c.sections[0]).size(), 592u);
    EXPECT_EQ(r.sections[0].bytes.size(), 592u);
    for (size_t i = 0; i < c.sections.size(); ++i) {
        const size_t n = r.sections[i].bytes.size();
        EXPECT_EQ(r.sections[i].encoding, 0u) << "raw mode compressed section " << r.sections[i].id;
        // Compression starts at 256 bytes, inclusive. The first section has 592 bytes, so it must
        // be encoded in the packed container, while a section of 4 bytes stays plain in both.
        EXPECT_EQ(c.sections[i].encoding, n >= 256 ? 1u : 0u) << "section " << c.sections[i].id << " of " << n;
        EXPECT_EQ(container::payload(c.sections[i]), r.sections[i].bytes) << "section " << c.sections[i].id;
    }
}

// Moments of the workload, each the first poll at which its condition holds. The CPU-held states
// (a running GTE operation, an armed load-delay slot) are never pending at a poll point of the
// interpreter, so those two moments arm them on the live CPU first, as a compiled block's poll can
// meet them.
struct Moment {
    // Serves as the key of the result maps, so names within one table must differ.
    const char* name;
    // The poll count starts at 1, because the probes increment it before asking.
    bool (*holds)(const CPUState* cpu, int calls);
    // Null when the moment needs no preparation. Otherwise it changes the live CPU, and the caller
    // has to put the CPU back afterwards.
    void (*arm)(CPUState* cpu);
};

// Conditions that read a device fire when the workload gets there by itself; those on the poll
// count fire at a fixed poll. In the DMA mask, bit 3 (value 8) is channel 3, the CD-ROM's.
const Moment kMoments[] = {
    {"after boot", [](const CPUState*, int calls) { return calls == 1; }, nullptr},
    {"mid CD read", [](const CPUState*, int) { return cdrom_data_read_active() != 0; }, nullptr},
    {"CD DMA busy", [](const CPUState*, int) { return (dma_channels_busy_mask() & 8u) != 0; }, nullptr},
    {"SPU keyed on",
     [](const CPUState*, int) {
         SpuDebugInfo info{};
         spu_debug_info(&info);
         return info.active_mask != 0;
     },
     nullptr},
    {"MDEC mid-macroblock",
     [](const CPUState*, int) {
         MdecDebugState m{};
         mdec_debug_get_state(&m);
         // Besides plain busy, two half-done cases count: output that has been read in part or not
         // at all, and input that has begun but is short of the expected halfwords. With 10 of 64
         // halfwords in, the condition holds; with none in and no output left, it does not.
         return m.busy || (m.output_size != 0 && m.output_pos < m.output_size) ||
                (m.input_count != 0 && m.input_count < m.expected_halfwords);
     },
     nullptr},
    {"GTE busy", [](const CPUState*, int calls) { return calls == 3000000; },
     [](CPUState* cpu) { cpu->gte_busy_until = psx_cycle_count + 20; }},
    {"load-delay slot armed", [](const CPUState*, int calls) { return calls == 6000000; },
     [](CPUState* cpu) {
         // Arms a load of 0x12345678 into register 9 that has not taken effect yet. The guest must
         // not see it, which is why the probe restores its saved CPU copy on each way out.
         cpu->ld_pend_reg = 9;
         cpu->ld_pend_value = 0x12345678u;
     }},
    {"late in the run", [](const CPUState*, int calls) { return calls == 20000000; }, nullptr},
};

// At each moment the machine is captured, loaded from that capture and captured again, first
// through memory and then through files. Differences are collected in maps and judged after the
// run, so one bad moment does not hide the others.
TEST(StateContainer, RoundTripsAreByteIdenticalAtBusyMoments) {
    testsupport::TempDir files;
    std::map<std::string, std::string> raw_diff, file_diff;
    std::map<std::string, int> seen;
    int calls = 0;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t) {
        ++calls;
        for (const Moment& m : kMoments) {
            // Several moments may hold at the same poll, and each is then handled in turn from the
            // restored CPU.
            if (seen.count(m.name) || !m.holds(cpu, calls)) continue;
            // Recorded before the attempt, so a refused load is reported once and not retried at
            // the next poll.
            seen[m.name] = calls;
            // Both arming and loading write to the live CPU. This copy brings it back to what the
            // guest had at the poll, so neither the next moment nor the guest sees an armed value.
            const CPUState keep = *cpu;
            if (m.arm) m.arm(cpu);
            const std::vector<uint8_t> a = raw_capture(cpu);
            if (boot_state_load_buffer(a.data(), a.size(), kBios, kEntry, cpu) != 1) {
                raw_diff[m.name] = "refused";
                *cpu = keep;
                continue;
            }
            const std::vector<uint8_t> b = raw_capture(cpu);
            raw_diff[m.name] = a == b ? "" : differing_sections(a, b);
            const std::string first = (files / "first.pst").string(), second = (files / "second.pst").string();
            // The chain stops at the first step that fails. The second file is written from the
            // machine that the first one restored, so equal files mean nothing was lost on the
            // way.
            if (!boot_state_save(cpu, kBios, kEntry, first.c_str()) ||
                !boot_state_load(first.c_str(), kBios, kEntry, cpu) ||
                !boot_state_save(cpu, kBios, kEntry, second.c_str())) {
                file_diff[m.name] = "save or load failed";
                *cpu = keep;
                continue;
            }
            const auto fa = testsupport::read_file(first), fb = testsupport::read_file(second);
            file_diff[m.name] = fa == fb ? "" : differing_sections(fa, fb);
            *cpu = keep;
        }
    });
    ASSERT_TRUE(run.ok) << run.error;
    for (const Moment& m : kMoments) {
        // This check is needed on its own: looking up a moment that never came creates an empty
        // string in the maps, which the two comparisons below would accept.
        EXPECT_TRUE(seen.count(m.name)) << "the workload never reached: " << m.name;
        EXPECT_EQ(raw_diff[m.name], "") << m.name << " (poll " << seen[m.name] << ")";
        EXPECT_EQ(file_diff[m.name], "") << m.name;
    }
    // Loading what was just captured changed nothing the guest can see.
    EXPECT_EQ(soak::mailbox(run.result), untouched_mailbox());
}

// What the I/O data lines last carried is read back by lanes a register leaves undriven, so a loaded
// state brings it back: lanes changed after the capture read as they were at it.
TEST(StateContainer, TheDataLinesComeBackWithTheState) {
    int calls = 0;
    std::string diff = "never captured";
    uint32_t before = 0, after = 0;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t) {
        if (++calls != 20000) return;
        // Puts a known word on the lines right before the capture, so the state has something
        // definite to bring back.
        mmio_exp3_store(0x1FA00000u, 0x12345678u, 4);
        const std::vector<uint8_t> a = raw_capture(cpu);
        before = mmio_exp3_load(0x1FA00000u, 4);
        // Without this second store the lines would still hold the captured word, and a load that
        // ignored them would go unnoticed.
        mmio_exp3_store(0x1FA00000u, 0x9ABCDEF0u, 4);
        // An assertion inside the probe leaves the probe and not the test. A refused load is still
        // caught, also because diff then keeps its "never captured" text.
        ASSERT_EQ(boot_state_load_buffer(a.data(), a.size(), kBios, kEntry, cpu), 1);
        after = mmio_exp3_load(0x1FA00000u, 4);
        // Loads once more because of the read just above: whatever that read may do to the lines
        // is discarded, and the capture below describes the state as loaded.
        ASSERT_EQ(boot_state_load_buffer(a.data(), a.size(), kBios, kEntry, cpu), 1);
        const std::vector<uint8_t> b = raw_capture(cpu);
        diff = a == b ? "" : differing_sections(a, b);
    });
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(diff, "");
    EXPECT_EQ(after, before);
    // Pins the exact word, so that two equal but wrong reads do not pass. It differs from the
    // stored 0x12345678: the low half is 0x1234, the upper half of that word.
    EXPECT_EQ(before, 0xFF341234u);
}

// Under the reference GPU runtime a state carries its service record and the GPU block's SGR1
// section, and capture, load, capture gives the same bytes while the soak draws. The runtime, once
// started, stays on until the process ends: the case runs in a child process of its own.
int reference_runtime_round_trip() {
    testsupport::TempDir dir;
    const std::string route = (dir / "unused.route").string();
    // The switches are set before the machine is started by soak::run below.
    testsupport::set_switch("PSX_INPUT_ROUTE_FILE", route.c_str());
    testsupport::set_switch("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster");
    testsupport::set_switch("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad");
    int calls = 0, taken = 0;
    std::string diff = "never captured";
    bool service = false, sgr1 = false;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t) {
        // Takes polls 4000, 8000 and 12000, then lets the workload run to its end undisturbed.
        if (++calls % 4000 != 0 || taken == 3) return;
        ++taken;
        const std::vector<uint8_t> a = raw_capture(cpu);
        if (!boot_state_load_buffer(a.data(), a.size(), kBios, kEntry, cpu)) {
            diff = "load failed";
            return;
        }
        const std::vector<uint8_t> b = raw_capture(cpu);
        diff = a == b ? "" : differing_sections(a, b);
        container::Container c;
        if (!container::parse(a.data(), a.size(), c)) return;
        for (const auto& sec : c.sections) {
            // The search below works on decoded bytes, so it does not matter whether or how a
            // section is encoded.
            const std::vector<uint8_t> payload = container::payload(sec);
            if (sec.id == 28) service = payload.size() == 384;
            const std::string text(payload.begin(), payload.end());
            // The length of 8 is given because the pattern contains zero bytes; built from the
            // bare literal, the string would end after the \x03.
            if (text.find(std::string("SGR1\x03\0\0\0", 8)) != std::string::npos) sgr1 = true;
        }
    });
    testsupport::set_switch("PSX_GPU_DMA_MODEL", nullptr);
    testsupport::set_switch("PSX_INPUT_ROUTE_FIELD_MODEL", nullptr);
    testsupport::set_switch("PSX_INPUT_ROUTE_FILE", nullptr);
    EXPECT_TRUE(run.ok) << run.error;
    // Shows that the switches took effect. Otherwise the round trip could pass on the default
    // machine and prove nothing about this runtime.
    EXPECT_EQ(source_gpu_runtime_active(), 1);
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(diff, "");
    EXPECT_TRUE(service);
    EXPECT_TRUE(sgr1);
    // Failures recorded in the child do not reach the parent's results, so they are turned into
    // the exit code the parent checks.
    return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(StateContainer, ReferenceRuntimeStatesRoundTrip) {
    // In this style the child starts the test binary afresh instead of carrying on from a fork, so
    // it inherits no machine or runtime that an earlier test started in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(reference_runtime_round_trip()), ::testing::ExitedWithCode(0), "");
}

// Busy moments of the workload for the loads below, each the first poll at which its condition holds
// once the one before it was done with.
const Moment kInFlight[] = {
    {"CD sector DMA", [](const CPUState*, int) { return (dma_channels_busy_mask() & 8u) != 0; }, nullptr},
    {"CD read in flight", [](const CPUState*, int) { return cdrom_data_read_active() != 0; }, nullptr},
    {"RAM writes queued",
     [](const CPUState*, int) {
         // With the console bus off there is no queue to wait for, so the condition holds at once
         // and the moment still counts as reached. The drawing condition below treats missing draw
         // timing the same way.
         return psx_console_queue_wait(psx_get_cycle_count()) != 0 || !psx_console_bus_enabled();
     },
     nullptr},
    {"draw running", [](const CPUState*, int) { return gpu_drawing_busy() != 0 || !gpu_draw_timing(); }, nullptr},
    {"timer near its target",
     [](const CPUState*, int) {
         uint16_t counts[3], targets[3];
         timers_get_snapshot(counts, nullptr, targets, nullptr, nullptr);
         // Looks for a timer below its target by fewer than 16 counts. Count 100 with target 110
         // qualifies; count 110 with target 110 does not, as the target is already reached.
         for (int t = 0; t < 3; ++t)
             if (counts[t] < targets[t] && targets[t] - counts[t] < 16) return true;
         return false;
     },
     nullptr},
};

// What the guest has reached at a poll: its cycle, PC and registers, the pending interrupts.
uint64_t poll_print(const CPUState* cpu) {
    // Folds the values into one word by xor and multiply, so their order matters too. A 64-bit
    // print per poll keeps a trace of 60000 polls small enough to hold and compare.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(psx_get_cycle_count());
    mix(cpu->pc);
    mix(cpu->hi);
    mix(cpu->lo);
    for (uint32_t r : cpu->gpr) mix(r);
    mix(interrupts_get_i_stat());
    return h;
}

// A state taken at a busy moment is loaded twice, each time after the run went on from where it
// was: both loads run on as the run went on from the capture, poll for poll, and end with the same
// machine. A piece of state the container misses, or one a load leaves from before it, shows here.
int loads_run_on_as_from_the_capture() {
    // Each moment gives three passes of 60000 traced polls: the run as it went on from the
    // capture, then one after each load. The 25000 polls after a pass move the machine further
    // away, so the next load has real changes to undo.
    constexpr int kTrace = 60000, kGap = 25000;
    struct Pass {
        std::vector<uint64_t> prints;
        std::vector<uint8_t> end;
    };
    std::map<std::string, std::vector<Pass>> passes;
    size_t moment = 0;
    int calls = 0, left = 0;
    std::vector<uint8_t> taken;
    enum { kWaiting, kTracing, kGapping } phase = kWaiting;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t) {
        ++calls;
        // Once the last moment is done the probe stays idle, and the guest finishes its workload
        // for the mailbox check.
        if (moment == std::size(kInFlight)) return;
        const Moment& m = kInFlight[moment];
        std::vector<Pass>& mine = passes[m.name];
        if (phase == kWaiting) {
            if (!m.holds(cpu, calls)) return;
            // Captured once per moment; both loads below use these same bytes. There is no return
            // here: the capture poll itself falls through and gives the first print of the trace.
            taken = raw_capture(cpu);
            mine.push_back({});
            phase = kTracing;
            left = kTrace;
        }
        if (phase == kTracing) {
            mine.back().prints.push_back(poll_print(cpu));
            if (--left > 0) return;
            // Reached on the 60000th print. The full capture also covers device state that the
            // prints leave out.
            mine.back().end = raw_capture(cpu);
            phase = kGapping;
            left = kGap;
            return;
        }
        if (--left > 0) return;
        // All three passes are complete, so the next moment may begin. Its condition is first
        // asked at the following poll.
        if (mine.size() == 3) {
            ++moment;
            phase = kWaiting;
            return;
        }
        if (boot_state_load_buffer(taken.data(), taken.size(), kBios, kEntry, cpu) != 1) {
            ADD_FAILURE() << m.name << ": refused";
            // A refused load gives up this moment, which leaves it with fewer than three passes,
            // so the final check skips its comparison.
            ++moment;
            phase = kWaiting;
            return;
        }
        // Here the machine has run some 85000 polls past the capture, unlike the round-trip test,
        // which loads at the very poll it captured.
        boot_state_resync_after_load();
        mine.push_back({});
        phase = kTracing;
        left = kTrace;
        // Comes last on purpose: the new pass, the phase and the countdown are set before
        // execution is sent to the loaded PC.
        psx_scheduler_resume_at(cpu->pc);
    });
    EXPECT_TRUE(run.ok) << run.error;
    for (const Moment& m : kInFlight) {
        const std::vector<Pass>& p = passes[m.name];
        EXPECT_EQ(p.size(), 3u) << "the workload never reached: " << m.name;
        if (p.size() != 3) continue;
        // Pass 0 is the reference. The second load is checked as well, because state left behind
        // by the first could show up there.
        for (size_t load = 1; load < 3; ++load) {
            const auto& a = p[0].prints;
            const auto& b = p[load].prints;
            // Finds the first poll at which the traces part. If it gets to the end of the
            // reference, 60000, they agree throughout; a smaller value in the message tells where
            // to start looking.
            size_t first = 0;
            while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
            EXPECT_EQ(first, a.size()) << m.name << ", load " << load << ": runs on otherwise from poll " << first;
            EXPECT_EQ(differing_sections(p[0].end, p[load].end), "") << m.name << ", load " << load;
        }
    }
    // The loads changed nothing the guest can see.
    EXPECT_EQ(soak::mailbox(run.result), untouched_mailbox());
    return ::testing::Test::HasFailure() ? 1 : 0;
}

// Each timing in a child process of its own: the switch is read once a process.
TEST(StateContainer, LoadsRunOnAsFromTheCaptureInEitherTiming) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The switch is set inside the statement that the child runs, so the parent's own setting
    // stays as it was.
    for (const char* timing : {"1", "0"}) {
        EXPECT_EXIT(
            {
                testsupport::set_switch("PSX_CONSOLE_TIMING", timing);
                std::exit(loads_run_on_as_from_the_capture());
            },
            ::testing::ExitedWithCode(0), "")
            << "PSX_CONSOLE_TIMING=" << timing;
    }
}

// All three captures happen within one poll, so the guest draws nothing between them and the dirty
// counts depend on this code alone.
TEST(StateContainer, VramMirrorCopiesOnlyDirtyRows) {
    std::vector<std::pair<int, uint32_t>> seen;
    int calls = 0;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t) {
        if (++calls != 5000) return;
        gpu_vram_dirty_set_tracking(1);
        // The same buffer and capacity go into each capture so that it can be reused, and it is
        // freed once after the last.
        uint8_t* buffer = nullptr;
        size_t capacity = 0, size = 0;
        // Forgets the mirror, which forces the first capture to copy all 512 rows of VRAM. The
        // second finds nothing dirty, and the third finds just the three rows marked by hand.
        boot_state_vram_mirror_reset();
        boot_state_capture_raw(cpu, kBios, kEntry, &buffer, &capacity, &size);
        seen.push_back({boot_state_last_vram_incremental(), boot_state_last_vram_dirty_rows()});
        boot_state_capture_raw(cpu, kBios, kEntry, &buffer, &capacity, &size);
        seen.push_back({boot_state_last_vram_incremental(), boot_state_last_vram_dirty_rows()});
        gpu_vram_dirty_mark_rows(10, 3);
        boot_state_capture_raw(cpu, kBios, kEntry, &buffer, &capacity, &size);
        seen.push_back({boot_state_last_vram_incremental(), boot_state_last_vram_dirty_rows()});
        std::free(buffer);
        gpu_vram_dirty_set_tracking(0);
    });
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<std::pair<int, uint32_t>> want = {{0, 512}, {1, 0}, {1, 3}};
    EXPECT_EQ(seen, want);
}

// A variant of a good container and the one line its load must print (empty: it must load).
struct Variant {
    const char* name;
    // Gets the bytes of a packed capture and returns the complete bytes of the file to be loaded.
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>& good);
    const char* line;  // "%s" stands for the file's path
};

// Many different faults share this one message, so the test can tell that a file was refused here
// but not for which of the listed reasons.
const char* const kMalformed =
    "boot_state: reject - incomplete, duplicate, malformed or unallocatable state (preflight or resume acceptance "
    "failed)\n";

std::vector<uint8_t> edit(const std::vector<uint8_t>& good, void (*change)(container::Container&)) {
    container::Container c;
    container::parse(good.data(), good.size(), c);
    change(c);
    // Keeps the count word in step with the sections. Without it, a variant that adds or drops a
    // section would also carry a wrong count, and the test could no longer tell which of the two
    // was judged.
    c.header[7] = uint32_t(c.sections.size());
    return container::build(c);
}

// The pointer leads into the container's own vector and is void once sections are added or
// removed. The variants use it without a null check, so their ids must be present in the capture.
container::Section* find(container::Container& c, uint32_t id) {
    for (container::Section& s : c.sections)
        if (s.id == id) return &s;
    return nullptr;
}

const Variant kVariants[] = {
    {"twenty bytes", [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + 20); },
     "boot_state: reject \xE2\x80\x94 bad size 20 for %s\n"},
    {"cut inside a section",
     [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + g.size() - 100); },
     kMalformed},
    {"one trailing byte",
     [](const std::vector<uint8_t>& g) {
         std::vector<uint8_t> v = g;
         v.push_back(0);
         return v;
     },
     kMalformed},
    {"duplicate id",
     [](const std::vector<uint8_t>& g) {
         // Passing an element of the same vector is fine here: push_back copies it correctly even
         // when the vector has to grow.
         return edit(g, [](container::Container& c) { c.sections.push_back(*find(c, 5)); });
     },
     kMalformed},
    {"id 20",
     [](const std::vector<uint8_t>& g) {
         // Contrast this with id 40 at the end of the table: an unknown number there is skipped
         // and the file loads, while 20 is refused.
         return edit(g, [](container::Container& c) { c.sections.push_back({20, 0, std::vector<uint8_t>(4, 0)}); });
     },
     kMalformed},
    {"broken zlib stream",
     [](const std::vector<uint8_t>& g) {
         return edit(g, [](container::Container& c) {
             // Damages up to 32 stored bytes from offset 8 on and leaves the section's length
             // alone, so the framing still parses and the fault lies inside the data.
             container::Section* ram = find(c, 2);
             for (size_t i = 8; i < 40 && i < ram->bytes.size(); ++i) ram->bytes[i] ^= 0x5A;
         });
     },
     kMalformed},
    {"device payload failing validation",
     [](const std::vector<uint8_t>& g) {
         return edit(g, [](container::Container& c) {
             container::Section* dma = find(c, 12);
             // The payload keeps its size, so it is the content that must be found invalid, not
             // the length.
             container::set_payload(*dma, std::vector<uint8_t>(container::payload(*dma).size(), 0xFF));
         });
     },
     kMalformed},
    {"game-started flag 2",
     [](const std::vector<uint8_t>& g) {
         return edit(g, [](container::Container& c) { find(c, 18)->bytes = {2, 0, 0, 0}; });
     },
     kMalformed},
    {"other BIOS and entry",
     [](const std::vector<uint8_t>& g) {
         std::vector<uint8_t> v = g;
         const uint32_t words[2] = {0x11111111u, 0x80020000u};
         // Offset 8 is header words 2 and 3, the BIOS and entry values. The sections stay intact.
         std::memcpy(v.data() + 8, words, 8);
         return v;
     },
     "boot_state: reject \xE2\x80\x94 bios=11111111(want 1234ABCD),entry=80020000(want 80010000)\n"},
    {"eight MiB cookie",
     [](const std::vector<uint8_t>& g) {
         std::vector<uint8_t> v = g;
         const uint32_t cookie = 0x5D5A557Eu, version = 99;
         // Offset 32 is the last header word, offset 4 the second.
         std::memcpy(v.data() + 32, &cookie, 4);
         std::memcpy(v.data() + 4, &version, 4);  // the cookie is checked first and stops the others
         return v;
     },
     "boot_state: reject \xE2\x80\x94 main_ram=8MiB(want 2MiB)\n"},
    {"a CLUT cache of 17 entries",
     [](const std::vector<uint8_t>& g) {
         return edit(g, [](container::Container& c) {
             container::Section* clut = find(c, 37);
             std::vector<uint8_t> p = container::payload(*clut);
             p[8] = 17;
             container::set_payload(*clut, p);
         });
     },
     kMalformed},
    {"no CLUT cache record, as older builds wrote",
     [](const std::vector<uint8_t>& g) {
         return edit(g, [](container::Container& c) {
             std::erase_if(c.sections, [](const container::Section& s) { return s.id == 37; });
         });
     },
     nullptr},
    {"unknown id 40",
     [](const std::vector<uint8_t>& g) {
         return edit(g, [](container::Container& c) { c.sections.push_back({40, 0, std::vector<uint8_t>(12, 7)}); });
     },
     nullptr},
};

// Refused variants must print their exact line and change nothing; accepted ones need only load.
// All are made from one capture at one poll, so the guest's final mailbox must match the untouched
// run either way.
TEST(StateContainer, RefusedFilesLeaveTheMachineAsItWas) {
    testsupport::TempDir files;
    std::map<std::string, std::string> logged;
    std::map<std::string, int> loaded;
    std::map<std::string, bool> untouched;
    int calls = 0;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t) {
        if (++calls != 30000) return;
        const std::vector<uint8_t> good = packed_capture(cpu);
        for (const Variant& v : kVariants) {
            const std::string path = (files / "variant.pst").string();
            const std::vector<uint8_t> bytes = v.make(good);
            // The temporary stream closes at the end of this statement, so the file is complete
            // before it is loaded. Opening it also truncates, so a short variant keeps no tail of
            // a longer one.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // Taken anew for each variant, so that each refusal is measured against the machine
            // right before its own load.
            const std::vector<uint8_t> before = raw_capture(cpu);
            // Stderr is captured around the load alone, because the log is compared as a whole
            // with the expected line.
            testing::internal::CaptureStderr();
            loaded[v.name] = boot_state_load(path.c_str(), kBios, kEntry, cpu);
            logged[v.name] = testing::internal::GetCapturedStderr();
            untouched[v.name] = raw_capture(cpu) == before;
        }
    });
    ASSERT_TRUE(run.ok) << run.error;
    const std::string path = (files / "variant.pst").string();
    for (const Variant& v : kVariants) {
        if (!v.line) {
            EXPECT_EQ(loaded[v.name], 1) << v.name << ": " << logged[v.name];
            continue;
        }
        char want[512];
        // The expected line is itself the format string. Lines without "%s" ignore the extra
        // argument, and none may hold a stray percent sign.
        std::snprintf(want, sizeof want, v.line, path.c_str());
        EXPECT_EQ(loaded[v.name], 0) << v.name;
        EXPECT_EQ(logged[v.name], want) << v.name;
        EXPECT_TRUE(untouched[v.name]) << v.name;
    }
    EXPECT_EQ(soak::mailbox(run.result), untouched_mailbox());
}

}  // namespace

// A breakpoint armed in a loaded state is armed, though the guest never wrote DCIC in this run:
// with every address matching and no trap, the next instruction notes the break in DCIC.
TEST(StateContainer, ABreakpointInALoadedStateIsArmed) {
    int calls = 0;
    uint32_t noted = 0;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t) {
        ++calls;
        if (calls == 50) {
            // The breakpoint is set on a copy, so it can reach the live CPU through the load and
            // by no other way.
            CPUState armed = *cpu;
            armed.cop0[COP0_DCIC] = 0x61800000u;  // kernel and user, execution and debug enables
            // A zero mask ignores all address bits, so every address matches whatever the
            // breakpoint address register holds.
            armed.cop0[COP0_BPCM] = 0;
            const std::vector<uint8_t> a = raw_capture(&armed);
            EXPECT_EQ(boot_state_load_buffer(a.data(), a.size(), kBios, kEntry, cpu), 1);
        } else if (calls == 51) {
            // Read at the next poll, before the register is cleared below. Both low status bits
            // are expected to be set.
            noted = cpu->cop0[COP0_DCIC] & 3u;
            cpu->cop0[COP0_DCIC] = 0;  // and loaded, so that the rest runs unwatched
            const std::vector<uint8_t> a = raw_capture(cpu);
            EXPECT_EQ(boot_state_load_buffer(a.data(), a.size(), kBios, kEntry, cpu), 1);
        }
    });
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(noted, 3u);
}
