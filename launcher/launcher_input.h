// The gamepads the launcher window opens: listed once a frame into plain records for the
// controller pages and bind stores, with raw button and stick state for binding capture. UI thread
// only (the thread that runs SDL's event loop).
#pragma once

#include <cstdint>

struct LauncherPad;

// One connected gamepad as seen this frame.
struct LauncherPadInfo {
    // SDL's joystick instance id plus one: SDL2 counts from 0, and the model keeps 0 for "none".
    uint32_t id;
    char name[64];       // "Gamepad" when SDL has none
    char guid[40];       // SDL's 32-character GUID text, empty when unknown
    int32_t gyro_valid;  // 1 when gyro_z holds a reading this frame
    float gyro_z;        // radians per second around the Z axis
};

// Fills up to min(max, 8) records with the connected gamepads in SDL's order, opens new ones (at
// most 8 open), closes vanished ones and switches gyroscopes on (want_gyro) or off; returns the
// count, 0 for a null out or max below 1.
int launcher_input_poll(LauncherPadInfo* out, int max, int want_gyro);
// 1 when the open gamepad with that id holds no button and every axis is within -7,999..7,999;
// also 1 when none is open with that id.
int launcher_input_gamepad_at_rest(uint32_t id);
// Bit n while gamepad button n is held; 0 when none is open with that id.
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
// Closes every open gamepad (gyroscope off first) and detaches the test's virtual pads.
void launcher_input_shutdown();

// The poll's records in the form the model and the bind stores take.
void launcher_input_pads_from_info(const LauncherPadInfo* info, int count, LauncherPad* out);

// Test seam: with LNG_TEST_VPADS=n (1..16) attaches n virtual SDL gamepads sharing one GUID; returns
// how many are attached. Call once SDL's game controller subsystem is up.
int launcher_input_attach_test_vpads();
// Drives virtual pad index (0 first) button 0..20 or axis 0..5 (-32,768..32,767, as the gamepad
// reports it; a trigger below 0 is released); out-of-range values do nothing. SDL reports the
// change at the next event pump.
void launcher_input_test_vpad_button(int pad, int button, int down);
void launcher_input_test_vpad_axis(int pad, int axis, int value);
