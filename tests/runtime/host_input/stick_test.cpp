/*
 * Checks the conversion of signed stick axes to DualShock bytes, with 128 as the centre.
 */
#include "host/input/stick.h"

#include <gtest/gtest.h>

namespace {

TEST(Stick, Conversion) {
    struct Case {
        int x, y, dz, anti;
        uint8_t bx, by;
    } cases[] = {
        {32767, 0, 3277, 0, 255, 128},   {-32768, 0, 3277, 0, 0, 128}, {4000, 0, 3277, 8000, 161, 128},
        {3000, 1000, 3277, 0, 128, 128}, {0, -32768, 3277, 0, 128, 0}, {32767, 32767, 32767, 0, 128, 128},
        {20000, 0, -50, 0, 206, 128},    {0, 0, 0, 0, 128, 128},
    };
    // With a dead zone of -50, 20000 gives 128 + 20000 / 32767 * 127, rounded to 206: negative
    // counts as zero.
    for (const Case& k : cases) {
        uint8_t bx = 1, by = 1;
        psx_stick_to_dualshock(k.x, k.y, k.dz, k.anti, &bx, &by);
        EXPECT_EQ(bx, k.bx) << k.x << "," << k.y;
        EXPECT_EQ(by, k.by) << k.x << "," << k.y;
    }
    EXPECT_EQ(psx_stick_axis_to_byte(32767, 3277, 0), 255);
    EXPECT_EQ(psx_stick_axis_to_byte(100, 3277, 0), 128);
}

}  // namespace
