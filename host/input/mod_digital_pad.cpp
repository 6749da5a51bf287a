/*
 * Turns per-button press counters into a digital pad word that a mod reads once per frame, so a
 * press shorter than a frame still shows up. psx_mod_read_digital_pad checks that port 0 has plain
 * local input and fetches the press history; mod_digital_pad_step then advances the state, which
 * the caller owns and passes back each frame. Output bits are active high.
 */
#include <cstring>

#include "debug/debug_server.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_capture.h"
#include "host/state/host_state.h"
#include "mods/controller_sources.h"
#include "psx/sio.h"

namespace {

// More presses than this between two frames cannot be replayed one per frame in time.
constexpr uint32_t kMaxPending = 4;

int reinit(PsxModDigitalPadState* st, const SioPadPressHistory& h, uint64_t frame, uint32_t initial) {
    std::memset(st->pending, 0, sizeof st->pending);
    st->generation = h.generation;
    std::memcpy(st->previous, h.counters, sizeof st->previous);
    st->frame = frame;
    st->last_output = initial & 0xFFFFu;
    st->valid = 1;
    st->size = sizeof *st;
    return 0;
}

bool sources_plain() {
    return !s_digital_pad_injected_frame && !debug_server_input_override_active() && g_offline_pad_count == 1 &&
           local_mouse_live(-1) && !psx_local_mouse_installed() && !sio_get_multitap() &&
           !mod_controller_source_present(0) && !g_mod_controller_policy[0].callback &&
           g_mod_controller_mode_override[0] < 0 && mod_pad_transform_initial_type(0) < 0;
}

}  // namespace

int mod_digital_pad_step(PsxModDigitalPadState* st, const SioPadPressHistory& h, uint64_t frame, uint32_t initial,
                         uint32_t* out) {
    // Only the same frame or the next one continues the state. A gap or a new generation starts
    // over and drops queued presses.
    if (!st->valid || st->generation != h.generation || (st->frame != frame && st->frame + 1 != frame))
        return reinit(st, h, frame, initial);
    if (st->frame == frame) {
        *out = st->last_output;
        return 1;
    }
    for (int i = 0; i < 16; ++i) {
        const uint32_t d = h.counters[i] - st->previous[i];
        if (d > kMaxPending || st->pending[i] + d > kMaxPending) return reinit(st, h, frame, initial);
    }
    uint32_t output = 0;
    for (int i = 0; i < 16; ++i) {
        st->pending[i] += h.counters[i] - st->previous[i];
        st->previous[i] = h.counters[i];
        const bool now = (h.pressed >> i) & 1u;
        bool bit;
        // A bit that was up may rise; one that was down falls first while presses wait, so each
        // press gets its own edge. Two quick taps give 1, 0, 1, 0.
        if (!((st->last_output >> i) & 1u)) {
            bit = st->pending[i] > 0 || now;
            if (st->pending[i] > 0) --st->pending[i];
        } else {
            bit = st->pending[i] == 0 && now;
        }
        if (bit) output |= 1u << i;
    }
    st->last_output = output;
    st->frame = frame;
    *out = output;
    return 1;
}

int psx_mod_read_digital_pad(int port, PsxModDigitalPadState* state, uint32_t initial, uint32_t* out) {
    if (!state || state->size != sizeof *state || !out) return 0;
    SioPadPressHistory h{};
    if (port != 0 || !sources_plain() || !sio_get_resolved_digital_pad(0, &h)) {
        // Clearing valid makes the next successful read start afresh; size stays for its check.
        std::memset(reinterpret_cast<uint8_t*>(state) + sizeof state->size, 0, sizeof *state - sizeof state->size);
        return 0;
    }
    return mod_digital_pad_step(state, h, s_frame_count, initial, out);
}
