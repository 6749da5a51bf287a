// The bisect switches and the Start-release clock behind the pad-trace verdicts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/bisect_traces.h"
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
