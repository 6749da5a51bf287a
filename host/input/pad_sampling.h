// Per-frame input into the emulated controller ports: replay, override or the local sample per
// port, the PS1 Mouse from relative motion and the GunCon from the pointer over the picture.
// Emulation thread only.
#pragma once

#include <cstdint>

void sample_pad_into_sio(int input_override);
void apply_input_override_to_sio(int word);
void apply_input_override_port(int word);
// Port 1 gets the replayed input, port 2 a released pad (while a replay owns player 1).
void apply_replay_p1_to_sio();

// GunCon position of a pointer (window coordinates) for a window size and CRTC ranges; X 1, Y 10
// is no light.
struct GunconAim {
    uint16_t x, y;
};
GunconAim guncon_aim(int px, int py, int w, int h, int num, int den, uint32_t x1, uint32_t x2, uint32_t y1, uint32_t y2,
                     bool pal);

// One frame of relative motion scaled by the sensitivity, the fractions carried to the next frame;
// not captured gives no motion and drops the fractions.
void pad_mouse_motion(int dx, int dy, bool captured, int* mx, int* my);

// GunCon button word and aim from the five binds held (trigger, a, b, no_light, offscreen_shot);
// no_light and offscreen_shot aim at no light.
uint16_t guncon_buttons(const bool held[5]);
bool guncon_aims(const bool held[5]);

// Carried mouse fractions and the port-2 mark (session start and tests).
void pad_sampling_reset();
