// Pads through the kernel: InitPAD2/StartPAD2/StopPAD2, PAD_init2/PAD_dr and ChangeClearPAD. The
// buffers are filled on every VBlank from the controller devices of the serial port's library,
// without touching the port itself (a game's own driver may be using it).
#include "psx/sio.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

constexpr uint32_t kPadBufferBytes = 0x22;

struct PadState {
    uint32_t buf[2], size[2];
    uint32_t enabled;  // pad-enable (InitPAD2, InitCARD2)
    uint32_t started;  // the pad/card element is queued
    uint32_t clear;    // the element acknowledges VBlank itself
    uint32_t dr_dest;  // PAD_init2's destination word, 0 when unused
};
// The element acknowledges VBlank itself until ChangeClearPAD(0), which is taken to be the
// console's power-on setting.
PadState s_pad = {{0, 0}, {0, 0}, 0, 0, 1, 0};

void zero_buffer(CPUState* cpu, uint32_t buf, uint32_t size) {
    for (uint32_t i = 0; buf && i < size && i < kPadBufferBytes; ++i) wr8(cpu, buf + i, 0);
}

// One port's answer: status 0 with the ID's low byte, the buttons (0 = pressed) and what the
// device sends after them; status 0xFF when nothing answers.
void fill(CPUState* cpu, uint32_t port, uint32_t buf) {
    const int slot = int(port) ^ (sio_get_pads_swapped() & 1);
    if (!sio_get_pad_connected(slot) || sio_get_port_device(slot) != SIO_DEV_PAD) {
        wr8(cpu, buf, 0xFF);
        return;
    }
    const int mode = sio_get_pad_analog(slot);
    const uint32_t buttons = sio_get_pad_buttons_slot(slot) & 0xFFFF;
    uint8_t out[8] = {0, 0x41, uint8_t(buttons), uint8_t(buttons >> 8), 0, 0, 0, 0};
    uint32_t len = 4;
    uint8_t st[4];
    sio_get_pad_sticks(slot, st);
    if (mode == SIO_PAD_ANALOG) {
        out[1] = 0x73;
        out[4] = st[2];
        out[5] = st[3];
        out[6] = st[0];
        out[7] = st[1];
        len = 8;
    } else if (mode == SIO_PAD_NEGCON) {
        uint8_t ng[3];
        sio_get_pad_negcon(slot, ng);
        out[1] = 0x23;
        out[4] = st[0];
        out[5] = ng[0];
        out[6] = ng[1];
        out[7] = ng[2];
        len = 8;
    } else if (mode == SIO_PAD_JOGCON) {
        out[1] = 0xE3;
        out[4] = uint8_t(st[0] - 0x80);
        out[5] = st[0] < 0x80 ? 0xFF : 0x00;
        len = 8;
    }
    for (uint32_t i = 0; i < len; ++i) wr8(cpu, buf + i, out[i]);
}

uint32_t dr_word(CPUState* cpu) {
    uint32_t word = 0;
    for (uint32_t port = 0; port < 2; ++port) {
        const uint32_t buf = s_pad.buf[port];
        uint32_t v = 0xFFFF;
        if (buf && rd8(cpu, buf) == 0 && (rd8(cpu, buf + 1) == 0x41 || rd8(cpu, buf + 1) == 0x23))
            v = rd8(cpu, buf + 2) << 8 | rd8(cpu, buf + 3);
        word |= v << (16 * port);
    }
    return word;
}

void start(CPUState* cpu) {
    enqueue_element(cpu, 2, element_address(kTrapPadCardElement));
    s_pad.started = 1;
    // Pads are read on VBlank, so StartPAD2 lets that interrupt through.
    wr32(cpu, 0x1F801074u, rd32(cpu, 0x1F801074u) | 1);
}
}  // namespace

void pads_reset() { s_pad = {{0, 0}, {0, 0}, 0, 0, 1, 0}; }

uint32_t pads_clear_flag() { return s_pad.clear; }

void pads_set_enabled(uint32_t on) { s_pad.enabled = on ? 1 : 0; }

void pads_stop_element(CPUState* cpu) {
    dequeue_element(cpu, 2, element_address(kTrapPadCardElement));
    s_pad.started = 0;
}

bool pads_element_running() { return s_pad.started != 0; }

void pads_vblank(CPUState* cpu) {
    if (!s_pad.enabled) return;
    for (uint32_t port = 0; port < 2; ++port)
        if (s_pad.buf[port]) fill(cpu, port, s_pad.buf[port]);
    if (s_pad.dr_dest) wr32(cpu, s_pad.dr_dest, dr_word(cpu));
}

uint32_t k_init_pad2(CPUState* cpu) {
    s_pad.buf[0] = arg(cpu, 0);
    s_pad.size[0] = arg(cpu, 1);
    s_pad.buf[1] = arg(cpu, 2);
    s_pad.size[1] = arg(cpu, 3);
    for (uint32_t port = 0; port < 2; ++port) zero_buffer(cpu, s_pad.buf[port], s_pad.size[port]);
    s_pad.enabled = 1;
    s_pad.dr_dest = 0;
    return 1;
}

uint32_t k_start_pad2(CPUState* cpu) {
    start(cpu);
    return 1;
}

uint32_t k_stop_pad2(CPUState* cpu) {
    pads_stop_element(cpu);
    return 1;
}

// Only types 0x2000000x are accepted; the kernel's own buffers are used.
uint32_t k_pad_init2(CPUState* cpu) {
    if ((arg(cpu, 0) & 0xFFFFFFF0u) != 0x20000000u) return 0;
    for (uint32_t port = 0; port < 2; ++port) {
        s_pad.buf[port] = kPadHiddenBuffers + port * 0x24;
        s_pad.size[port] = kPadBufferBytes;
        zero_buffer(cpu, s_pad.buf[port], kPadBufferBytes);
    }
    s_pad.enabled = 1;
    s_pad.dr_dest = arg(cpu, 1);
    start(cpu);
    return 2;
}

uint32_t k_pad_dr(CPUState* cpu) { return dr_word(cpu); }

uint32_t k_change_clear_pad(CPUState* cpu) {
    s_pad.clear = arg(cpu, 0) ? 1 : 0;
    return 0;
}

}  // namespace kernel
