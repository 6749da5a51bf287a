// SDL stick axes to PS1 stick bytes: a radial deadzone, and an anti-deadzone that a stick
// just past the deadzone jumps to.
#pragma once

#include <cstdint>

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
uint8_t psx_stick_axis_to_byte(int value, int deadzone, int anti_deadzone);

// Developer input: stick bytes from every connected gamepad, later ones overriding earlier.
void dev_any_controller_sticks(uint8_t sticks[4]);
