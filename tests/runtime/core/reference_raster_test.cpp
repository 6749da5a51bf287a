// The reference NTSC field and raster models: selection, VBlank deadlines, raster events, the
// GPUSTAT bits and their state records. Expected values are worked out from the NTSC timing
// (3,412/3,413-tick lines, 200-tick HBlank, 103,896/65,536 ticks per cycle), not read back.
#include "psx/reference_raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "psx/cycle_clock.h"
#include "psx/device_table.h"
#include "psx/interrupts.h"
#include "psx/video_timing.h"
#include "tests/runtime/core/machine_fixture.h"
#include "tests/support/switch_env.h"

namespace {

// One call of the raster event hook. The tests read kind 1 as the start of HBlank and kind 2 as a
// change of VBlank level; clock is in CPU cycles, not raster ticks.
struct RasterEvent {
    uint64_t clock;
    uint32_t kind, level;
};
// Filled by record_event and emptied by boot(), so a test sees the events since its own boot, in
// the order they were raised.
std::vector<RasterEvent> g_events;
int takes_raster() { return 1; }
void record_event(void*, uint64_t clock, uint32_t kind, uint32_t level) { g_events.push_back({clock, kind, level}); }
void finish(uint64_t) {}

// The switches do nothing by themselves here: they must be set before boot_machine() or
// reference_timing_select(), which act on them. A null pointer stands for a switch that is not
// given.
void select_models(const char* field_model, const char* route, const char* status_model) {
    testsupport::set_switch("PSX_INPUT_ROUTE_FIELD_MODEL", field_model);
    testsupport::set_switch("PSX_INPUT_ROUTE_FILE", route);
    testsupport::set_switch("PSX_GPU_STATUS_MODEL", status_model);
}

class ReferenceRasterTest : public ::testing::Test {
protected:
    // The order matters. The models are chosen before the machine boots, and the list is emptied
    // before the recording hooks go in, so g_events starts empty at cycle 0. The route name is a
    // fixed one because a field model without a route is refused (see SelectionRefusals).
    void boot(const char* field_model, const char* status_model = nullptr) {
        select_models(field_model, "route.bin", status_model);
        boot_machine(cpu);
        g_events.clear();
        g_psx_devices.timers_source_raster_enabled = takes_raster;
        g_psx_devices.timers_source_raster_event = record_event;
        g_psx_devices.timers_source_raster_finish = finish;
    }
    // Boots once more with no models, so the selection of one test does not reach the next.
    void TearDown() override {
        select_models(nullptr, nullptr, nullptr);
        boot_machine(cpu);
    }
    // The raster record as the state section holds it, u32 fields by their table order (3 to 18).
    std::vector<uint8_t> record() {
        // 80 bytes: the 64-bit cycle at offset 0, then from offset 16 the sixteen u32 fields of
        // orders 3 to 18, the last of them at 16 + 4 * 15 = 76.
        std::vector<uint8_t> r(80);
        interrupts_raster_wire_write(r.data());
        return r;
    }
    // Order 7, the line, sits at 16 + 4 * (7 - 3) = 32. The order is not checked, so it must stay
    // within 3 to 18.
    static uint32_t field(const std::vector<uint8_t>& r, int order) {
        uint32_t v;
        std::memcpy(&v, r.data() + 16 + 4 * (order - 3), 4);
        return v;
    }
    static uint64_t cycle_of(const std::vector<uint8_t>& r) {
        uint64_t v;
        std::memcpy(&v, r.data(), 8);
        return v;
    }
    // The sync has to come first: with the raster behind the CPU clock, interrupts_raster_gp1 ends
    // the process with exit code 4.
    void gp1(uint32_t word) {
        psx_devices_mmio_sync();
        interrupts_raster_gp1(word);
    }
    CPUState cpu{};
};

// The result is (ticks * 65,536 - fraction) / 103,896, rounded up, where fraction is the part of a
// tick already run, in 1/65,536ths. For 3,212 ticks that is 2,026.08, so 2,027. The last row is
// 103,896 * 65,536 - 1 ticks, which would round up to 2^32 cycles, one more than 32 bits hold; the
// answer is then all ones.
TEST(ReferenceTicks, TicksToCyclesRoundsUpAndHasLimits) {
    const struct {
        uint64_t ticks;
        uint32_t fraction;
        uint64_t cycles;
    } cases[] = {
        {0, 0, 0},
        {1, 0, 1},                         // 65,536 / 103,896 rounds up
        {103896, 0, 65536},                // exact
        {873599, 0, 551053},               // the first VBlank of the cold raster
        {3212, 0, 2027},                   // the first HBlank
        {1, 65535, 1},                     // a nearly whole tick left still takes a cycle
        {2, 65535, 1},                     // (131,072 - 65,535) / 103,896 rounds up to 1
        {0x195D7FFFFFFFFull >> 16, 0, ~0ull},  // past the limit: no answer
    };
    for (const auto& c : cases)
        EXPECT_EQ(reference_ticks_to_cycles(c.ticks, c.fraction), c.cycles) << c.ticks << " " << c.fraction;
}

TEST_F(ReferenceRasterTest, ColdRasterFirstVBlankAt551053) {
    boot("octoshock-2.2.2-ntsc-raster");
    EXPECT_EQ(interrupts_raster_comparison_active(), 1);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 551053u);
    // Stops one cycle short, to show that the edge is raised neither early nor late.
    psx_advance_cycles(551052);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_vblank_raise_count, 0u);
    psx_advance_cycles(1);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    const auto r = record();
    EXPECT_EQ(cycle_of(r), 551053u);
    // 551,053 cycles make 873,599 whole ticks and 18,424/65,536 of another. The edge falls on the
    // first whole cycle at or after its tick, so this remainder is already in the record.
    EXPECT_EQ(field(r, 3), uint32_t((551053ull * 103896u) & 0xFFFFu));
    EXPECT_EQ(field(r, 7), 256u);  // line
    EXPECT_EQ(field(r, 13), 1u);   // in VBlank
    EXPECT_EQ(field(r, 14), 1u);   // rises

    // HBlank begins at the ends of lines of 3,412 and 3,413 ticks in turn.
    const uint64_t hblank[] = {2027, 4179, 6332, 8484};
    std::vector<uint64_t> seen;
    // The run holds an HBlank for each line up to 256; the first four are enough to show the
    // spacing of 2,152, 2,153 and 2,152 cycles.
    for (const auto& e : g_events)
        if (e.kind == 1 && seen.size() < 4) seen.push_back(e.clock);
    ASSERT_EQ(seen.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(seen[i], hblank[i]) << i;
    // VBlank level: ends at line 16, begins at line 256 on the edge's cycle.
    std::vector<RasterEvent> levels;
    for (const auto& e : g_events)
        if (e.kind == 2) levels.push_back(e);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].level, 0u);
    EXPECT_EQ(levels[1].level, 1u);
    EXPECT_EQ(levels[1].clock, 551053u);
}

// The steps add up to cycles 1, 8, 648, 3,648, 69,183 and 192,640. Taking the fraction from the
// total count each time shows that no rounding error builds up over steps of uneven size. At cycle
// 1 it is 103,896 - 65,536 = 38,360.
TEST_F(ReferenceRasterTest, FractionFollowsTheCycleAtEveryStep) {
    boot("octoshock-2.2.2-ntsc-raster");
    for (uint32_t n : {1u, 7u, 640u, 3000u, 65535u, 123457u}) {
        psx_advance_cycles(n);
        psx_devices_mmio_sync();
        const auto r = record();
        EXPECT_EQ(cycle_of(r), psx_cycle_count);
        EXPECT_EQ(field(r, 3), uint32_t((psx_cycle_count * 103896u) & 0xFFFFu)) << psx_cycle_count;
    }
}

TEST_F(ReferenceRasterTest, EqualRangeStartAndEndNeverBlanks) {
    boot("octoshock-2.2.2-ntsc-raster");
    // GP1(07h) takes the first line in bits 0-9 and the end line in bits 10-19. With both at 100
    // no VBlank is due, which the deadline reports as all ones.
    gp1(0x07000000u | (100u << 10) | 100u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0xFFFFFFFFu);
    // A range of 16 to 240 brings a deadline back, so the empty range does not stop the raster for
    // good.
    gp1(0x07000000u | (240u << 10) | 16u);
    EXPECT_LT(interrupts_cycles_to_vblank(), 0xFFFFFFFFu);
}

TEST_F(ReferenceRasterTest, GpuStatusBitsComeFromTheRaster) {
    boot("octoshock-2.2.2-ntsc-raster", "octoshock-2.2.2-raster");
    uint32_t bits = 0;
    ASSERT_EQ(interrupts_raster_gpu_status(&bits), 1);
    EXPECT_EQ(bits, 1u << 13);  // field 0, displayed line 0
    gp1(0x05000000u | (3u << 10));
    // Lines 16 and 17 are the first two displayed: start Y + 0 and start Y + 1.
    psx_advance_cycles(16 * 2152 + 100);
    psx_devices_mmio_sync();
    auto r = record();
    ASSERT_EQ(field(r, 7), 16u);
    ASSERT_EQ(interrupts_raster_gpu_status(&bits), 1);
    EXPECT_EQ(bits, (1u << 31) | (1u << 13));  // displayed line 3
    psx_advance_cycles(2152);
    psx_devices_mmio_sync();
    r = record();
    ASSERT_EQ(field(r, 7), 17u);
    ASSERT_EQ(interrupts_raster_gpu_status(&bits), 1);
    EXPECT_EQ(bits, 1u << 13);  // displayed line 4
}

TEST_F(ReferenceRasterTest, GpuStatusOffWithoutItsModel) {
    boot("octoshock-2.2.2-ntsc-raster");
    // A value the call would not produce by itself: it must still be there afterwards, since a
    // return of 0 leaves the output alone.
    uint32_t bits = 7;
    EXPECT_EQ(interrupts_raster_gpu_status(&bits), 0);
    EXPECT_EQ(bits, 7u);
}

// A field of 263 lines lasts about 897,487.5 ticks, or 566,121.3 cycles, and one of 262 lines
// about 563,968.8. Deadlines are whole cycles, so the periods differ by one from field to field as
// the remainder is carried on.
TEST_F(ReferenceRasterTest, FieldModelPeriods) {
    boot("octoshock-2.2.2-ntsc-fields");
    EXPECT_EQ(interrupts_raster_comparison_active(), 0);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 566122u);
    // Progressive fields of 263 lines, then interlaced fields of 262 and 263 lines in turn.
    const struct {
        bool interlace;
        uint32_t period;
    } steps[] = {{false, 566121}, {false, 566121}, {true, 563969}, {true, 566122}, {true, 563968}};
    uint32_t words[5];
    for (const auto& s : steps) {
        // GP1(08h) bit 5 selects interlace. It is written before the advance because the period of
        // the next field is chosen at the VBlank that the advance reaches; words[3] then holds
        // that new period.
        gp1(s.interlace ? 0x08000020u : 0x08000000u);
        interrupts_advance_cycles(interrupts_cycles_to_vblank());
        reference_timing_field_words(words);
        EXPECT_EQ(words[3], s.period);
    }
    uint32_t observed[3];
    // The observer must report the same period as words[3] after the last step.
    interrupts_observer_field_state(observed);
    EXPECT_EQ(observed[1], 563968u);
    EXPECT_EQ(observed[2], 1u);
}

TEST_F(ReferenceRasterTest, RasterRecordRoundTripsAndRefusesAWrongFraction) {
    boot("octoshock-2.2.2-ntsc-raster");
    psx_advance_cycles(300001);
    psx_devices_mmio_sync();
    auto r = record();
    // Reading back the record just written must change nothing. The length has to be exact: one
    // byte less is refused.
    ASSERT_EQ(interrupts_raster_wire_read(r.data(), 80), 1);
    EXPECT_EQ(record(), r);
    EXPECT_EQ(interrupts_raster_wire_read(r.data(), 79), 0);

    // The fraction is fully determined by the cycle, so the reader can check one against the
    // other. At cycle 300,001 it is 47,832; flipping the low bit gives 47,833, which no raster at
    // that cycle can have.
    const uint32_t want = field(r, 3);
    const uint32_t wrong = want ^ 1u;
    std::memcpy(r.data() + 16, &wrong, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(interrupts_raster_wire_read(r.data(), 80), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string expect = "[raster-wire] refusing raster state: fraction " + std::to_string(wrong) +
                               " inconsistent with cycle 300001 (want " + std::to_string(want) + ")";
    EXPECT_NE(err.find(expect), std::string::npos) << err;
}

// The tail has its tag at offset 0, the version at 4 and the count of pending rises at 8. Its 92
// bytes are 12 more than the raster record.
TEST_F(ReferenceRasterTest, GpuSnapshotTail) {
    boot("octoshock-2.2.2-ntsc-raster", "octoshock-2.2.2-raster");
    ASSERT_EQ(interrupts_source_snapshot_bytes(), 92u);
    std::vector<uint8_t> tail(92);
    interrupts_source_snapshot_write(tail.data());
    EXPECT_EQ(std::memcmp(tail.data(), "ISR1", 4), 0);
    EXPECT_EQ(tail[4], 3u);
    EXPECT_EQ(interrupts_source_snapshot_read(tail.data(), 92, 1), 1);
    EXPECT_EQ(interrupts_source_snapshot_read(tail.data(), 91, 0), 0);
    // Each bad tail starts again from the good one, so each refusal has a single cause.
    auto bad = tail;
    bad[4] = 1;  // the version of a state without the GPUSTAT model
    EXPECT_EQ(interrupts_source_snapshot_read(bad.data(), 92, 0), 0);
    bad = tail;
    bad[8] = 2;  // two pending rises
    EXPECT_EQ(interrupts_source_snapshot_read(bad.data(), 92, 0), 0);
    bad = tail;
    bad[0] ^= 1;
    EXPECT_EQ(interrupts_source_snapshot_read(bad.data(), 92, 0), 0);
}

TEST_F(ReferenceRasterTest, NativeRunHasNoTailAndNoRasterState) {
    boot(nullptr);
    EXPECT_EQ(interrupts_source_snapshot_bytes(), 0u);
    // Without a model the one tail accepted is the empty one; a single stray byte is refused.
    EXPECT_EQ(interrupts_source_snapshot_read(nullptr, 0, 1), 1);
    uint8_t byte = 0;
    EXPECT_EQ(interrupts_source_snapshot_read(&byte, 1, 0), 0);
    EXPECT_EQ(interrupts_raster_comparison_active(), 0);
    // The writer returns the position after what it wrote. Getting the null pointer back unmoved
    // shows that it wrote nothing.
    EXPECT_EQ(interrupts_raster_wire_write(nullptr), nullptr);
    uint32_t observed[3];
    interrupts_observer_field_state(observed);
    EXPECT_EQ(observed[1], g_psx_vblank_cycles);
    EXPECT_EQ(observed[2], 0xFFFFFFFFu);
}

TEST_F(ReferenceRasterTest, TimingSectionCarriesTheFieldClock) {
    boot("octoshock-2.2.2-ntsc-fields");
    std::vector<uint8_t> wire(64);
    ASSERT_EQ(interrupts_timing_wire_write(wire.data()), wire.data() + 64);
    // The section opens with the first four field words. The first, 103,280, is how far 566,122
    // cycles run past 897,487 ticks, in 1/65,536ths of a tick; the last is the period.
    const uint32_t cold[4] = {103280, 1, 0, 566122};
    EXPECT_EQ(std::memcmp(wire.data(), cold, 16), 0);
    const uint32_t loaded[4] = {36512, 1, 0, 566121};
    // Replaces just those 16 bytes and keeps the other 48 as written, so the rest of the section
    // stays valid.
    std::memcpy(wire.data(), loaded, 16);
    ASSERT_EQ(interrupts_timing_wire_read(wire.data(), 64), 1);
    uint32_t words[5];
    reference_timing_field_words(words);
    EXPECT_EQ(std::memcmp(words, loaded, 16), 0);
    EXPECT_EQ(interrupts_timing_wire_read(wire.data(), 63), 0);
}

TEST_F(ReferenceRasterTest, PerturbsMoveOneFieldEach) {
    boot("octoshock-2.2.2-ntsc-raster");
    const auto before = record();
    testing::internal::CaptureStderr();
    // The cold raster is at cycle 0 with fraction 0 and no rises, so a change of one shows as "->
    // 1" in each message. A name that is not known, such as raster_line, returns 0.
    EXPECT_EQ(interrupts_raster_perturb("raster_fraction"), 1);
    EXPECT_EQ(interrupts_raster_perturb("raster_cycle"), 1);
    EXPECT_EQ(interrupts_raster_perturb("raster_rises"), 1);
    EXPECT_EQ(interrupts_raster_perturb("raster_line"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[tas-stateio] negative control: raster.fraction -> 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[tas-stateio] negative control: raster.cycle -> 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[tas-stateio] negative control: raster.rises -> 1\n"), std::string::npos) << err;
    EXPECT_NE(record(), before);
    EXPECT_EQ(interrupts_timing_perturb("irq_cooldown"), 1);
    EXPECT_EQ(psx_interrupt_cooldown_active(), 1);
    EXPECT_EQ(interrupts_timing_perturb("other"), 0);
    EXPECT_EQ(interrupts_source_irq_slot_live(), 0);
}

using ReferenceRasterDeathTest = ReferenceRasterTest;

TEST_F(ReferenceRasterDeathTest, SelectionRefusals) {
    // In this style the child process runs the test again from its start, so the setup before each
    // EXPECT_EXIT is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* model;
        const char* route;
        const char* status;
        const char* text;
    } cases[] = {
        {"x", "route.bin", nullptr, "\\[input-field-clock\\] invalid model or missing input route"},
        {"octoshock-2.2.2-ntsc-raster", nullptr, nullptr, "\\[input-field-clock\\] invalid model or missing input route"},
        {"octoshock-2.2.2-ntsc-fields", nullptr, nullptr, "\\[input-field-clock\\] invalid model or missing input route"},
        {nullptr, nullptr, "octoshock-2.2.2-raster",
         "\\[input-raster-status\\] invalid model or missing NTSC raster clock"},
        {"octoshock-2.2.2-ntsc-fields", "route.bin", "octoshock-2.2.2-raster",
         "\\[input-raster-status\\] invalid model or missing NTSC raster clock"},
        {"octoshock-2.2.2-ntsc-raster", "route.bin", "y",
         "\\[input-raster-status\\] invalid model or missing NTSC raster clock"},
    };
    // The status model needs the raster clock: the fields model, or no model at all, is not
    // enough. The texts are regular expressions, hence the escaped brackets.
    for (const auto& c : cases) {
        select_models(c.model, c.route, c.status);
        EXPECT_EXIT(reference_timing_select(), ::testing::ExitedWithCode(4), c.text);
    }
}

TEST_F(ReferenceRasterDeathTest, PalAndUnsynchronisedAccessEndTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boot("octoshock-2.2.2-ntsc-raster", "octoshock-2.2.2-raster");
    // Bit 3 of GP1(08h) asks for PAL. The exit happens in the child, so the raster of this process
    // is unchanged for the checks below.
    EXPECT_EXIT(gp1(0x08000008u), ::testing::ExitedWithCode(4),
                "\\[input-raster-clock\\] unsynchronized GP1 or unsupported PAL mode");
    psx_cycle_count += 5;  // the clock ran on without the raster
    uint32_t bits;
    EXPECT_EXIT(interrupts_raster_gpu_status(&bits), ::testing::ExitedWithCode(4),
                "\\[input-raster-status\\] unsynchronized GPUSTAT read");
    // Calls the function directly, since the gp1() helper would sync first and hide the five-cycle
    // gap.
    EXPECT_EXIT(interrupts_raster_gp1(0x07000000u), ::testing::ExitedWithCode(4),
                "\\[input-raster-clock\\] unsynchronized GP1");
    // Puts the clock level with the raster again before TearDown boots the machine.
    psx_cycle_count -= 5;
}

TEST_F(ReferenceRasterDeathTest, RestoreWithoutRasterSectionEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boot("octoshock-2.2.2-ntsc-fields");
    // This call must return; the run ends at the next one, when the cycles since VBlank are
    // restored and no raster section has come with the state.
    interrupts_note_state_load(0);
    EXPECT_EXIT(interrupts_set_cycles_since_vblank(10), ::testing::ExitedWithCode(4),
                "\\[input-field-clock\\] refuse: comparison profile restore without BS_SEC_RASTER");
}

}  // namespace
