/*
 * Maps a pair of SDL axis values to two PS1 stick bytes, scaling both by one factor so that the
 * stick's direction survives the deadzone. The single-axis form runs the same mapping with y at 0,
 * and the developer form feeds it both sticks of each connected gamepad.
 */
#include "host/input/stick.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "host/input/players.h"

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y) {
    uint8_t bx = 0x80, by = 0x80;
    const double fx = static_cast<int16_t>(x), fy = static_cast<int16_t>(y);
    // From 32767 up no travel is left, so the stick stays centred; this also keeps the divisor
    // 32767 - dz at 1 or more.
    if (deadzone <= 32766) {
        const double dz = std::max(deadzone, 0);
        const double m = std::sqrt(fx * fx + fy * fy);
        if (m > dz) {
            const double a = std::clamp(anti_deadzone, 0, 32767);
            const double t = std::clamp((std::min(m, 32767.0) - dz) / (32767.0 - dz), 0.0, 1.0);
            // With deadzone 8000 and anti-deadzone 4000, x = 8001 scales to about 4001 and gives
            // byte 143; a full corner push is cut to radius 32767, so each axis gives 218.
            const double s = (a + (32767.0 - a) * t) / m;
            const auto to_byte = [s](double v) {
                const long r = std::clamp(std::lround(v * s), -32768L, 32767L);
                return static_cast<uint8_t>((r + 32768) >> 8);
            };
            bx = to_byte(fx);
            by = to_byte(fy);
        }
    }
    if (out_x) *out_x = bx;
    if (out_y) *out_y = by;
}

uint8_t psx_stick_axis_to_byte(int value, int deadzone, int anti_deadzone) {
    uint8_t b = 0x80;
    psx_stick_to_dualshock(value, 0, deadzone, anti_deadzone, &b, nullptr);
    return b;
}

void dev_any_controller_sticks(uint8_t sticks[4]) {
    if (!sticks) return;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!pad) pad = SDL_GameControllerOpen(i);  // such handles stay open
        if (!pad) continue;
        for (int stick = 0; stick < 2; ++stick) {
            const auto ax = static_cast<SDL_GameControllerAxis>(stick * 2);
            const auto ay = static_cast<SDL_GameControllerAxis>(stick * 2 + 1);
            uint8_t bx, by;
            psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, ax), SDL_GameControllerGetAxis(pad, ay),
                                   controller_deadzone, controller_anti_deadzone, &bx, &by);
            // A centred stick leaves the caller's bytes alone, so the array must be filled
            // beforehand.
            if (bx != 128 || by != 128) {
                sticks[stick * 2] = bx;
                sticks[stick * 2 + 1] = by;
            }
        }
    }
}
