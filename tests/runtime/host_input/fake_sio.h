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
};

void reset();
Port& port(int i);

}  // namespace fakesio

namespace fakesio {
// sio_toggle_pad_mode answers this; sio_get_pad_analog answers the port's type.
extern int toggle_answer;
extern int toggles;
}  // namespace fakesio
