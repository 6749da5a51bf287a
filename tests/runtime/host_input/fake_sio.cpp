#include "fake_sio.h"

#include "psx/sio.h"

namespace {
fakesio::Port s_ports[2];
}

namespace fakesio {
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
    ++p.type_sets;
}
void sio_reset_dualshock(int slot) { ++s_ports[slot].resets; }
void sio_set_port_device(int port, int kind) { s_ports[port].device = kind; }
void sio_set_pad_connected(int slot, int on) { s_ports[slot].connected = on; }
void sio_set_pad_state_slot(int slot, uint16_t buttons) { s_ports[slot].buttons = buttons; }
int sio_pad_on_multitap(int) { return 0; }
int sio_get_multitap_analog() { return 0; }

namespace fakesio {
int toggle_answer = 1;
int toggles = 0;
}  // namespace fakesio

int sio_get_pad_connected(int slot) { return s_ports[slot].connected == 1; }
int sio_toggle_pad_mode(int) {
    ++fakesio::toggles;
    return fakesio::toggle_answer;
}
int sio_get_pad_analog(int slot) { return s_ports[slot].type < 0 ? 0 : s_ports[slot].type; }
