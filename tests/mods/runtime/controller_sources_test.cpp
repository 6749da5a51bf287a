// Mod controller sources and pad transforms: validation, the per-frame cache, release frames and
// the bounded fault log.
#include <gtest/gtest.h>

#include <string>

#include "mods/controller_sources.h"

namespace {

// The source callback gets only the state to fill, with no user pointer, so the tests steer it and
// count its calls through these globals.
PSXModControllerState s_answer;
int s_result = 1, s_calls = 0;
int source(PSXModControllerState* state) {
    ++s_calls;
    *state = s_answer;
    return s_result;
}

PSXModPadOutput s_output;
int s_xf_result = 1;
// Writes the output only when it accepts; on 0 the caller's output stays untouched.
int transform(const PSXModPadFrame*, PSXModPadOutput* out, const PSXModPadTransform*, unsigned) {
    if (s_xf_result) *out = s_output;
    return s_xf_result;
}

struct Sources : ::testing::Test {
    // Registrations and caches outlive a test, and the TearDown of the last case may leave a
    // release frame owed. One sample and one transform run use it up, then a new frame drops the
    // cached sample before the answers are set.
    void SetUp() override {
        mod_controller_source_reset();
        mod_pad_transform_reset();
        mod_controller_source_begin_frame();
        PSXModControllerState st;
        mod_controller_source_sample(0, &st, nullptr);  // a release owed by an earlier case
        PSXModPadFrame f{};
        PSXModPadOutput o;
        mod_pad_transform_run(0, &f, nullptr, &o);
        mod_controller_source_begin_frame();
        // Buttons are active low: 0xFFFF is nothing pressed, and 0xBFFF has just bit 14 down. The
        // final 0 marks a digital answer, so the axes 10 to 40 must not get through.
        s_answer = {28, 0xBFFF, 10, 20, 30, 40, 0};
        s_result = 1;
        s_calls = 0;
        s_xf_result = 1;
    }
    void TearDown() override {
        psx_mod_set_controller_source(0, nullptr);
        psx_mod_set_pad_transform(0, nullptr);
    }
};

TEST_F(Sources, SamplesAreValidatedCachedAndReleased) {
    PSXModControllerState st;
    int released = 7;
    EXPECT_EQ(mod_controller_source_sample(0, &st, &released), 0);
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    EXPECT_EQ(psx_mod_set_controller_source(2, source), 0);
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 2), 0);
    ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
    EXPECT_EQ(st.buttons, 0xBFFFu);
    // Centred axes add up to 4 * 128 = 512; the raw ones would give 100.
    EXPECT_EQ(st.left_x + st.left_y + st.right_x + st.right_y, 4u * 128) << "a digital answer has centred axes";
    ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
    EXPECT_EQ(s_calls, 1) << "one call per frame";

    // Without a new frame the sample would come from the cache and the removal would not show.
    mod_controller_source_begin_frame();
    ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(st.buttons, 0xFFFFu);
    mod_controller_source_begin_frame();
    EXPECT_EQ(mod_controller_source_sample(0, &st, &released), 0) << "one release frame only";
}

TEST_F(Sources, InvalidStatesAreNeutralAndLoggedAtTheFirstAnd601st) {
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    // 0x10000 is one past the 16 button bits, and the only invalid part of this state.
    s_answer = {28, 0x10000, 128, 128, 128, 128, 1};
    testing::internal::CaptureStderr();
    PSXModControllerState st;
    for (int frame = 0; frame < 601; ++frame) {
        mod_controller_source_begin_frame();
        ASSERT_EQ(mod_controller_source_sample(0, &st, nullptr), 1);
        ASSERT_EQ(st.buttons, 0xFFFFu);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line =
        "kestrivel: mod controller source (player 0) returned an invalid state (struct_size 28, expected 28; buttons "
        "0x10000 lx 128 ly 128 rx 128 ry 128 analog 1); delivering neutral (";
    // Comparing the whole output also proves that the 599 invalid frames in between were not
    // logged.
    EXPECT_EQ(err, line + "1 so far)\n" + line + "601 so far)\n");
}

TEST_F(Sources, Transforms) {
    testing::internal::CaptureStderr();
    // allowed_types has one bit per type. 0x2 allows type 1 only, so an initial type of 0 is
    // refused; 0x3 below allows both.
    const PSXModPadTransform refused{24, 0x2, 0, transform};
    EXPECT_EQ(psx_mod_set_pad_transform(0, &refused), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrivel: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
              "allowed_types 0x2, initial_type 0\n");
    EXPECT_EQ(mod_pad_transform_initial_type(0), -1);
    const PSXModPadTransform analog{24, 0x3, 1, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &analog), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(0), 1);

    const PSXModPadFrame frame{44, 0, 0xFFFE, 1, 2, 3, 4, 1, 0, 0, 0};
    PSXModPadOutput out;
    s_xf_result = 0;
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 0) << "a declining transform leaves the frame alone";
    s_xf_result = 1;
    // Type 2 would need bit 2 of the mask, which 0x3 lacks. The whole output is then replaced, so
    // the 0x1234 buttons are lost too.
    s_output = PSXModPadOutput{40, 0x1234, 2, 0, 0, 0, 0, {0, 0, 0}};
    testing::internal::CaptureStderr();
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.buttons, 0xFFFFu) << "type 2 is not allowed";
    EXPECT_EQ(out.pad_type, 1u);

    ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1) << "the release frame";
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 0);
}

}  // namespace
