// What the frame_bars guest program shows in a 640x480 window at scale 1: its 320x240 picture
// twice its size, four bars (red, green, blue, white) over a yellow band (rows 192..239 of the
// picture). full is a full channel's level (255 for the software presenter, 248 where 5-bit
// channels are widened by a shift), tolerance how far a channel may stray.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

inline void expect_frame_bars(const unsigned char* rgb, int w, int h, int full, int tolerance) {
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    const struct {
        int x, y, r, g, b;
    } probes[] = {
        {40, 100, 1, 0, 0}, {200, 100, 0, 1, 0}, {360, 100, 0, 0, 1}, {520, 100, 1, 1, 1}, {320, 440, 1, 1, 0},
    };
    for (const auto& q : probes) {
        const unsigned char* at = rgb + (size_t(q.y) * size_t(w) + size_t(q.x)) * 3;
        EXPECT_LE(std::abs(int(at[0]) - q.r * full), tolerance) << q.x << "," << q.y;
        EXPECT_LE(std::abs(int(at[1]) - q.g * full), tolerance) << q.x << "," << q.y;
        EXPECT_LE(std::abs(int(at[2]) - q.b * full), tolerance) << q.x << "," << q.y;
    }
}
