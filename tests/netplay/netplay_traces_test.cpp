// The bisect switches and the Start-release clock behind the pad-trace verdicts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/bisect_traces.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_pad_trace.h"

namespace {

TEST(CdBisect, WindowAndArmSpan) {
    struct Case {
        const char* window;
        const char* arm;
        bool on;
        uint32_t first, last, span;
    };
    const Case cases[] = {
        {nullptr, nullptr, false, 150, 250, 48}, {"", nullptr, false, 150, 250, 48},
        {"0", nullptr, false, 150, 250, 48},     {"1", nullptr, true, 150, 250, 48},
        {"400-420", nullptr, true, 400, 420, 48}, {"300-200", nullptr, true, 150, 250, 48},
        {"7-7", "1", true, 7, 7, 1},             {"1", "5000", true, 150, 250, 48},
        {"1", "4095", true, 150, 250, 4095},     {"1", "0", true, 150, 250, 48},
        {"1", "12x", true, 150, 250, 48},        {"-5", nullptr, true, 150, 250, 48},
    };
    for (const Case& c : cases) {
        const CdBisectConfig got = cd_bisect_parse(c.window, c.arm);
        SCOPED_TRACE(std::string(c.window ? c.window : "(unset)") + " / " + (c.arm ? c.arm : "(unset)"));
        EXPECT_EQ(got.on, c.on);
        EXPECT_EQ(got.first, c.first);
        EXPECT_EQ(got.last, c.last);
        EXPECT_EQ(got.arm_span, c.span);
    }
}

TEST(StartBisect, OnlyExactlyOneSwitchesItOn) {
    EXPECT_TRUE(bisect_switch_value_on("1"));
    for (const char* off : {"1 ", "11", "0", "", "true", " 1"}) EXPECT_FALSE(bisect_switch_value_on(off)) << off;
    EXPECT_FALSE(bisect_switch_value_on(nullptr));
}

TEST(PadVerdicts, StartReleaseClock) {
    constexpr uint16_t up = 0xFFFF, down = 0xFFF7;
    struct Step {
        uint16_t before, after;
        uint32_t tick;
        PadVerdict verdict;
        uint32_t gap;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"press two ticks after a release is a pulse",
         {{up, down, 10, PadVerdict::none, 0}, {down, up, 11, PadVerdict::none, 0}, {up, down, 13, PadVerdict::pulse, 2}}},
        {"three to sixty ticks is a multipress",
         {{down, up, 100, PadVerdict::none, 0}, {up, down, 103, PadVerdict::multipress, 3}}},
        {"sixty is the last multipress", {{down, up, 0, PadVerdict::none, 0}, {up, down, 60, PadVerdict::multipress, 60}}},
        {"past sixty nothing", {{down, up, 0, PadVerdict::none, 0}, {up, down, 61, PadVerdict::none, 0}}},
        {"the release is dropped after one press",
         {{down, up, 5, PadVerdict::none, 0}, {up, down, 6, PadVerdict::pulse, 1}, {up, down, 7, PadVerdict::none, 0}}},
        {"a press without a release", {{up, down, 4, PadVerdict::none, 0}}},
        {"other buttons are no edge",
         {{down, up, 5, PadVerdict::none, 0}, {0xFFFF, 0xFFEF, 6, PadVerdict::none, 0}, {up, down, 7, PadVerdict::pulse, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartReleaseClock clock;
        for (const Step& s : c.steps) {
            uint32_t gap = 0;
            EXPECT_EQ(clock.note(s.before, s.after, s.tick, &gap), s.verdict) << "tick " << s.tick;
            if (s.verdict != PadVerdict::none) {
                EXPECT_EQ(gap, s.gap);
            }
        }
    }
}

}  // namespace

namespace {

TEST(NetplayLocalView, PublishedRectanglesAndTheirTicks) {
    NetplayLocalView v{};
    EXPECT_FALSE(np_local_view_read(&v, 100, 640, 480));
    // Not stored: empty, outside VRAM or not fitting in it; the session tick is answered.
    for (const uint32_t* r : {(const uint32_t[]){0, 0, 0, 240}, (const uint32_t[]){1024, 0, 1, 1},
                              (const uint32_t[]){1000, 0, 25, 10}, (const uint32_t[]){0, 500, 10, 13}}) {
        EXPECT_EQ(np_local_view_publish(&v, 77, r[0], r[1], r[2], r[3]), 77u);
        EXPECT_EQ(v.valid, 0);
    }
    EXPECT_EQ(np_local_view_publish(&v, 100, 0, 0, 320, 240), 100u);
    for (uint32_t sim = 36; sim <= 108; ++sim) EXPECT_TRUE(np_local_view_read(&v, sim, 640, 480)) << sim;
    EXPECT_FALSE(np_local_view_read(&v, 35, 640, 480));
    EXPECT_FALSE(np_local_view_read(&v, 109, 640, 480));
    EXPECT_FALSE(np_local_view_read(&v, 100, 319, 480));
    // A publish from a replayed tick up to 64 behind keeps the stored tick.
    EXPECT_EQ(np_local_view_publish(&v, 90, 8, 8, 320, 240), 100u);
    EXPECT_EQ(v.x, 8u);
    EXPECT_EQ(np_local_view_publish(&v, 30, 0, 0, 320, 240), 30u);
}

TEST(NetplayLocalView, SheddingWhileBehind) {
    EXPECT_FALSE(np_local_view_shed_step(10, 5, 2));
    EXPECT_TRUE(np_local_view_shed_step(11, 6, 2));    // lead - D = 4
    EXPECT_TRUE(np_local_view_shed_step(40, 2, 2));    // held until 71
    EXPECT_TRUE(np_local_view_shed_step(71, 4, 2));    // caught up only below 2
    EXPECT_FALSE(np_local_view_shed_step(72, 3, 2));
}

}  // namespace
