/*
 * Records what the input code tells the SIO ports and lets tests read it back through
 * fakesio::port. Setters keep the last value, add to a sum or raise a counter, while getters
 * answer from that record or return a fixed neutral value. The record is global and lasts from
 * test to test until fakesio::reset is called.
 */
#include "fake_sio.h"

#include "psx/sio.h"

namespace {
// Slots index this array directly, so just 0 and 1 are valid.
fakesio::Port s_ports[2];
}

namespace fakesio {
// Clears the ports alone: toggles, toggle_answer and swapped keep their values.
void reset() {
    s_ports[0] = Port{};
    s_ports[1] = Port{};
}
Port& port(int i) { return s_ports[i]; }
}  // namespace fakesio

void sio_set_pad_config_capable(int slot, int on) { s_ports[slot].config_capable = on; }
void sio_set_pad_type(int slot, int mode, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    auto& p = s_ports[slot];
    p.type = mode;
    p.sticks[0] = s0, p.sticks[1] = s1, p.sticks[2] = s2, p.sticks[3] = s3;
    // Counting calls lets a test tell a repeated write of the same type from no write.
    ++p.type_sets;
}
void sio_reset_dualshock(int slot) { ++s_ports[slot].resets; }
void sio_set_port_device(int port, int kind) { s_ports[port].device = kind; }
void sio_set_pad_connected(int slot, int on) { s_ports[slot].connected = on; }
void sio_set_pad_state_slot(int slot, uint16_t buttons) {
    s_ports[slot].buttons = buttons;
    ++s_ports[slot].button_writes;
}
void sio_set_pad_sticks(int slot, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    auto& p = s_ports[slot];
    p.sticks[0] = s0, p.sticks[1] = s1, p.sticks[2] = s2, p.sticks[3] = s3;
}
void sio_request_pad_type(int slot, int mode) { s_ports[slot].requested = mode; }
void sio_set_pad_negcon(int slot, uint8_t a, uint8_t b, uint8_t c) {
    auto& p = s_ports[slot];
    p.negcon[0] = a, p.negcon[1] = b, p.negcon[2] = c;
}
void sio_set_pads_swapped(int on) { fakesio::swapped = on; }
int sio_get_multitap() { return 0; }
bool sio_get_pad_config_mode(int) { return false; }
uint32_t sio_get_pad_buttons_slot(int slot) { return s_ports[slot].buttons; }
void sio_mouse_add_motion(int port, int dx, int dy) {
    // Motion adds up over calls, and clearing it raises a counter but leaves these sums readable.
    s_ports[port].mouse_dx += dx;
    s_ports[port].mouse_dy += dy;
}
void sio_set_mouse_buttons(int port, int left, int right) {
    s_ports[port].mouse_left = left;
    s_ports[port].mouse_right = right;
}
void sio_mouse_clear_motion(int port) { ++s_ports[port].mouse_clears; }
void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y) {
    auto& p = s_ports[port];
    p.guncon_buttons = buttons, p.guncon_x = x, p.guncon_y = y;
}
int sio_pad_on_multitap(int) { return 0; }
int sio_get_multitap_analog() { return 0; }

namespace fakesio {
int toggle_answer = 1;
int toggles = 0;
int swapped = -1;
}  // namespace fakesio

// A port never set holds -1, which counts as not connected.
int sio_get_pad_connected(int slot) { return s_ports[slot].connected == 1; }
int sio_toggle_pad_mode(int) {
    ++fakesio::toggles;
    return fakesio::toggle_answer;
}
// An unset type of -1 is reported as 0.
int sio_get_pad_analog(int slot) { return s_ports[slot].type < 0 ? 0 : s_ports[slot].type; }
int sio_get_resolved_digital_pad(int, SioPadPressHistory*) { return 0; }
// No motor runs on a fake pad.
void sio_get_pad_rumble(int, uint8_t* small_motor, uint8_t* large_motor) { *small_motor = *large_motor = 0; }
void sio_get_pad_jogcon_motor(int, uint8_t* command, uint8_t* strength) { *command = *strength = 0; }
