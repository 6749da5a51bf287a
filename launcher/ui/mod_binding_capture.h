// The key, mouse button or wheel capture a mod option arms: while armed, the window loop hands
// it every event first and it turns the first usable one into a token ("key:N", "mouse:N",
// "wheel:up", "wheel:down"). The option page reads the token and disarms.
#pragma once

#include <cstdint>
#include <string>

union SDL_Event;

struct ModBindingCapture {
    int32_t armed_id = 0;  // 0: not armed
    uint32_t stamps[2] = {0, 0};
    bool wheel_accepted = false;
    std::string token;
};

extern ModBindingCapture s_mod_binding_capture;

// Not armed, empty token.
void mod_binding_capture_reset();
// True when the event was consumed by an armed capture (a release never is).
bool mod_binding_capture_event(const SDL_Event& e);
