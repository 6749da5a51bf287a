// Virtual joysticks stand in for gamepad hardware: SDL maps them as gamepads automatically.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace virtualpad {

// Returns the device index of the new pad.
inline int attach(const char* name, uint16_t vendor = 0x1234, uint16_t product = 0x5678) {
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.vendor_id = vendor;
    d.product_id = product;
    d.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    EXPECT_TRUE(SDL_IsGameController(index));
    return index;
}

inline void detach_all() {
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
}

}  // namespace virtualpad
