// With PSX_XLATE_LE=1 (set for this test program) each full-width character is written second
// byte first.
#include <gtest/gtest.h>

#include <vector>

#include "text/shift_jis.h"

TEST(ShiftJisLittleEndian, SwapsEachCharacter) {
    std::vector<uint8_t> got;
    sj_transcode("Hi!\n", got);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x67, 0x82, 0x89, 0x82, 0x49, 0x81, 0x0A}));
}
