// A recording stand-in for the SIO port setters.
#pragma once

#include <cstdint>

namespace fakesio {

struct Port {
    int device = -1;
    int connected = -1;
    int config_capable = -1;
    int type = -1;
    uint8_t sticks[4] = {};
    int resets = 0;
    int type_sets = 0;
    uint32_t buttons = 0xFFFF;
    int requested = -1;
    uint8_t negcon[3] = {};
    int mouse_dx = 0, mouse_dy = 0, mouse_left = -1, mouse_right = -1, mouse_clears = 0;
    int guncon_buttons = -1, guncon_x = -1, guncon_y = -1;
    int button_writes = 0;
};

void reset();
Port& port(int i);

}  // namespace fakesio

namespace fakesio {
// sio_toggle_pad_mode answers this; sio_get_pad_analog answers the port's type.
extern int toggle_answer;
extern int toggles;
}  // namespace fakesio

namespace fakesio {
extern int swapped;
}  // namespace fakesio
