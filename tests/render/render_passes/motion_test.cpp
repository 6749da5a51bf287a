// Motion capture on the real machine's RAM: captures of two frames paired and blended, the rules
// that refuse a pair, and the quaternion blend of rotations.
#include <gtest/gtest.h>

#include <cstring>

#include "psx/machine.h"
#include "psx/memory.h"
#include "render/render_passes/render_pass_motion.h"

namespace {

constexpr uint32_t kAt = 0x80100000u;

// Each test gets a new motion set, but guest RAM is shared and keeps what an earlier test wrote.
class Motion : public ::testing::Test {
protected:
    static void SetUpTestSuite() { psx_machine_bring_up(PsxMachineConfig{}); }
    void SetUp() override { set = psx_motion_set_create(16); }
    void TearDown() override { psx_motion_set_destroy(set); }
    MotionSet* set = nullptr;
};

// Entries are 4.12 fixed point, so 4096 is 1.0. c and s are the cosine and sine in that scale, and
// the translation stays zero.
MATRIX rotation_z(int c, int s) {
    MATRIX m{};
    m.m[0][0] = int16_t(c), m.m[0][1] = int16_t(-s);
    m.m[1][0] = int16_t(s), m.m[1][1] = int16_t(c);
    m.m[2][2] = 4096;
    return m;
}

// Writes the same angle to three halfwords in a row, the layout that kind 5 is tracked with below.
void write_angles(uint32_t at, int a) {
    for (uint32_t i = 0; i < 3; i++) psx_host_write_half(at + 2 * i, uint32_t(a));
}

TEST_F(Motion, NinetyDegreeTurnBlendsToFortyFive) {
    // Halfway between 0 and 90 degrees is 45, and 4096 * cos 45 is about 2896.3, stored as 2896.
    // The fourth argument of the blend is the largest turn in radians, with 0.0 for no limit.
    const MATRIX a = rotation_z(4096, 0), b = rotation_z(0, 4096);
    MATRIX out{};
    ASSERT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 0.0, &out), 1);
    EXPECT_EQ(out.m[0][0], 2896);
    EXPECT_EQ(out.m[0][1], -2896);
    EXPECT_EQ(out.m[1][0], 2896);
    EXPECT_EQ(out.m[2][2], 4096);
    ASSERT_EQ(psx_motion_blend_matrix(&a, &a, 0.3, 0.0, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &a, sizeof a), 0);
    // A turn above the limit is not blended: the current matrix comes back.
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 1.2, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &b, sizeof b), 0);
    // Mixed reflection never blends.
    MATRIX mirrored = a;
    // Negating one axis flips the sign of the determinant. No turn limit is set in the next call,
    // so the refusal comes from the reflection alone.
    mirrored.m[2][2] = -4096;
    EXPECT_EQ(psx_motion_blend_matrix(&a, &mirrored, 0.5, 0.0, &out), 0);
}

TEST_F(Motion, AnglesTakeTheShortWayRound) {
    psx_motion_begin(set, 1);
    write_angles(kAt, 4000);
    ASSERT_EQ(psx_motion_track(set, 5, kAt, 7), 1);
    psx_motion_begin(set, 2);
    write_angles(kAt, 100);
    ASSERT_EQ(psx_motion_track(set, 5, kAt, 7), 1);
    ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 1);
    int32_t v[3] = {};
    EXPECT_EQ(psx_motion_blend_at(set, 5, kAt, 0.5, v), 1);
    // A full turn is 4096 units, so 4000 to 100 is 196 forward and half of that gives 4000 + 98 =
    // 4098. The query returns this unwrapped value, while apply stores it wrapped, as 2.
    EXPECT_EQ(v[0], 4098);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(psx_read_half(kAt), 2u);
}

TEST_F(Motion, PairsNeedASmallGapTheSameTagAndLimits) {
    EXPECT_EQ(psx_motion_track(set, 6, kAt, 0), 0);  // no capture begun
    psx_motion_begin(set, 10);
    EXPECT_EQ(psx_motion_track(set, 8, kAt, 0), 0);
    psx_host_write_word(kAt, 5);
    ASSERT_EQ(psx_motion_track(set, 6, kAt, 1), 1);
    psx_host_write_word(kAt + 16, 0);
    ASSERT_EQ(psx_motion_track(set, 6, kAt + 16, 1), 1);
    // Frames 10 and 19 are too far apart to pair. The one unmatched record is the one from the new
    // capture; the address tracked in frame 10 alone is not counted.
    psx_motion_begin(set, 19);
    ASSERT_EQ(psx_motion_track(set, 6, kAt, 1), 1);
    MotionPrepareStats st{};
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &st), 0);
    EXPECT_EQ(st.unmatched, 1u);

    // Drops the earlier captures, so the frame numbers can start again from 1.
    psx_motion_invalidate(set);
    psx_motion_begin(set, 1);
    psx_host_write_word(kAt, 0);
    psx_motion_track(set, 6, kAt, 1);
    psx_host_write_word(kAt + 16, 0);
    psx_motion_track(set, 6, kAt + 16, 1);
    psx_host_write_word(kAt + 32, 0);
    psx_motion_track(set, 6, kAt + 32, 1);
    psx_motion_begin(set, 2);
    psx_host_write_word(kAt, 50);
    psx_motion_track(set, 6, kAt, 1);
    psx_host_write_word(kAt, 100);
    psx_motion_track(set, 6, kAt, 1);  // the second record of an address wins
    psx_host_write_word(kAt + 16, 500);
    psx_motion_track(set, 6, kAt + 16, 1);
    psx_motion_track(set, 6, kAt + 32, 2);  // another tag: no partner
    // The first limit allows a change of up to 200 for these words: 0 to 100 is paired and 0 to
    // 500 is rejected.
    const double limits[2] = {200.0, 0.0};
    EXPECT_EQ(psx_motion_prepare(set, limits, &st), 1);
    EXPECT_EQ(st.entries, 3u);
    EXPECT_EQ(st.rejected, 1u);
    EXPECT_EQ(st.unmatched, 1u);
    psx_motion_apply(set, 0.25);
    // A quarter of the way from 0 to 100 is 25. The rejected word keeps its current 500 instead of
    // a blend.
    EXPECT_EQ(psx_read_word(kAt), 25u);
    EXPECT_EQ(psx_read_word(kAt + 16), 500u);
    int32_t v = 0;
    // 0 means the address is known but has no usable pair, and the current value is returned. -1
    // means it was not tracked at all.
    EXPECT_EQ(psx_motion_blend_at(set, 6, kAt + 16, 0.5, &v), 0);
    EXPECT_EQ(v, 500);
    EXPECT_EQ(psx_motion_blend_at(set, 6, kAt + 64, 0.5, &v), -1);
}

TEST_F(Motion, MatricesRoundTripAndIdentityHashes) {
    MATRIX m = rotation_z(2896, 2896);
    // 70000 does not fit in 16 bits and -7 needs its sign, so the round trip shows that
    // translations are kept as full signed words.
    m.t[0] = -7, m.t[1] = 70000, m.t[2] = 3;
    psx_motion_write_matrix(kAt, &m, 1);
    MATRIX back{};
    psx_motion_read_matrix(kAt, &back);
    EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);
    MATRIX other = rotation_z(4096, 0);
    psx_motion_write_matrix(kAt, &other, 0);  // translation only
    psx_motion_read_matrix(kAt, &back);
    EXPECT_EQ(back.m[0][0], 2896);
    EXPECT_EQ(back.t[1], 0);
    // The hash is 32-bit FNV-1a over three words. XOR with a zero byte changes nothing, so twelve
    // zero bytes leave just twelve multiplications by the prime.
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < 12; i++) h *= 16777619u;
    EXPECT_EQ(psx_motion_identity(0, 0, 0), h);
    EXPECT_NE(psx_motion_identity(1, 0, 0), h);
    EXPECT_EQ(psx_motion_set_create(0), nullptr);
}

}  // namespace
