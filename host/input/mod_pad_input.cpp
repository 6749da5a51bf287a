// Mod controller sources and pad transforms applied to host pad samples (see mod_pad_input.h).
// PsxNetPad sticks are right X, right Y, left X, left Y.
#include "host/input/mod_pad_input.h"

#include <cstdint>

#include "mods/controller_sources.h"

bool mod_pad_source_sample(int port, PsxNetPad* pad) {
    PSXModControllerState state{};
    int released = 0;
    if (!pad || !mod_controller_source_sample(port, &state, &released)) return false;
    pad->buttons = uint16_t(state.buttons);
    pad->sticks[0] = uint8_t(state.right_x);
    pad->sticks[1] = uint8_t(state.right_y);
    pad->sticks[2] = uint8_t(state.left_x);
    pad->sticks[3] = uint8_t(state.left_y);
    pad->mode = state.analog ? 1 : 0;
    return true;
}

bool mod_pad_transform_apply(int port, PsxNetPad* pad) {
    if (!pad) return false;
    const PSXModPadFrame frame{pad->buttons, pad->sticks[2], pad->sticks[3], pad->sticks[0], pad->sticks[1], pad->mode};
    PSXModPadOutput out{};
    if (!mod_pad_transform_run(port, &frame, nullptr, &out)) return false;
    pad->buttons = uint16_t(out.buttons);
    pad->mode = uint8_t(out.pad_type);
    pad->sticks[0] = uint8_t(out.right_x);
    pad->sticks[1] = uint8_t(out.right_y);
    pad->sticks[2] = uint8_t(out.left_x);
    pad->sticks[3] = uint8_t(out.left_y);
    return true;
}
