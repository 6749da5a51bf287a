// The launcher's gamepad poll against SDL's own virtual gamepads.
#include "launcher/launcher_input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Attaches SDL virtual pads and checks what the launcher's poll lists, opens and logs, and how it
// answers questions about one pad. The fixture starts SDL for each test and ends it afterwards. A
// test sets LNG_TEST_VPADS, attaches the pads and then polls, since the ids for the later
// questions come from the polled list. After a change to an axis or button,
// SDL_GameControllerUpdate must run before the state is asked for.
class LauncherInput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
    void TearDown() override {
        // Goes first, while SDL is still up: its handles must not be used after SDL_Quit.
        launcher_input_shutdown();
        SDL_Quit();
    }
};

TEST_F(LauncherInput, ListsAndOpensAtMostEightAndFreesDetachedSlots) {
    setenv("LNG_TEST_VPADS", "10", 1);
    ASSERT_EQ(launcher_input_attach_test_vpads(), 10);
    unsetenv("LNG_TEST_VPADS");
    ::testing::internal::CaptureStderr();
    LauncherPadInfo pads[10];
    // Ten pads and room for ten still give 8, so the limit is the poll's own and not the array's.
    ASSERT_EQ(launcher_input_poll(pads, 10, 0), 8);
    EXPECT_EQ(launcher_input_poll(pads, 10, 0), 8);  // already open: no second log line
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t opened = 0;
    for (size_t at = log.find("[launcher] gamepad opened: id="); at != std::string::npos;
         at = log.find("[launcher] gamepad opened: id=", at + 1))
        ++opened;
    EXPECT_EQ(opened, 8u) << log;
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(pads[i].id, 0u);
        EXPECT_STREQ(pads[i].name, "Kestrivel Test Pad");
        EXPECT_EQ(std::strlen(pads[i].guid), 32u);
        EXPECT_STREQ(pads[i].guid, pads[0].guid);  // one GUID for all
        EXPECT_EQ(pads[i].gyro_valid, 0);
    }
    // No array or no room gives 0 pads, even with pads open.
    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
    EXPECT_EQ(launcher_input_poll(pads, 0, 0), 0);

    // Detaching the first pad frees its slot at the end of the next poll; the ninth pad is opened in
    // it on the poll after.
    const uint32_t gone = pads[0].id;
    SDL_JoystickDetachVirtual(0);
    ::testing::internal::CaptureStderr();
    // The detached pad still counts in this poll and nothing new is opened, hence the empty log.
    ASSERT_EQ(launcher_input_poll(pads, 8, 0), 8);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(launcher_input_poll(pads, 8, 0), 8);
    const std::string again = ::testing::internal::GetCapturedStderr();
    // The pad opened by this poll is expected last in the list, at index 7.
    EXPECT_NE(again.find("[launcher] gamepad opened: id=" + std::to_string(pads[7].id)), std::string::npos) << again;
    for (int i = 0; i < 8; ++i) EXPECT_NE(pads[i].id, gone);
    // An id that is gone answers as a pad at rest with no buttons held.
    EXPECT_EQ(launcher_input_gamepad_at_rest(gone), 1);
    EXPECT_EQ(launcher_input_gamepad_button_mask(gone), 0u);
}

TEST_F(LauncherInput, RestLimitAndButtonMask) {
    setenv("LNG_TEST_VPADS", "1", 1);
    ASSERT_EQ(launcher_input_attach_test_vpads(), 1);
    unsetenv("LNG_TEST_VPADS");
    LauncherPadInfo pad[1];
    ASSERT_EQ(launcher_input_poll(pad, 1, 1), 1);
    EXPECT_EQ(pad[0].gyro_valid, 0);  // virtual pads have no gyroscope
    const uint32_t id = pad[0].id;
    struct Case {
        int axis, value, at_rest;
    };
    // The limit is 8000 in both directions and for triggers too: 7999 is at rest, 8000 is not.
    const Case cases[] = {{SDL_CONTROLLER_AXIS_LEFTX, 7999, 1},        {SDL_CONTROLLER_AXIS_LEFTX, -7999, 1},
                          {SDL_CONTROLLER_AXIS_LEFTX, 8000, 0},        {SDL_CONTROLLER_AXIS_RIGHTY, -8000, 0},
                          {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 8000, 0}, {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, 1}};
    for (const Case& c : cases) {
        // The 0 is the virtual pad's index, while the questions take the id from the poll.
        launcher_input_test_vpad_axis(0, c.axis, c.value);
        SDL_GameControllerUpdate();
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.at_rest) << c.axis << " " << c.value;
        // Back to 0, so that the next case moves one axis only.
        launcher_input_test_vpad_axis(0, c.axis, 0);
        SDL_GameControllerUpdate();
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
    }
    launcher_input_test_vpad_button(0, SDL_CONTROLLER_BUTTON_A, 1);
    launcher_input_test_vpad_button(0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
    SDL_GameControllerUpdate();
    // Each button's bit position is its SDL button number.
    EXPECT_EQ(launcher_input_gamepad_button_mask(id),
              (1u << SDL_CONTROLLER_BUTTON_A) | (1u << SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    // All axes are at 0 here, so a held button alone ends the rest.
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
    launcher_input_test_vpad_button(0, SDL_CONTROLLER_BUTTON_A, 0);
    launcher_input_test_vpad_button(0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0);
    SDL_GameControllerUpdate();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
}

}  // namespace
