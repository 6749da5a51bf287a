// DualShock motors become SDL gamepad rumble. While a motor runs the call is renewed every frame
// with a 100 ms duration, so a game that stops sending (or hangs) stops the motor by itself.
#include "host/input/rumble.h"

#include <SDL.h>
#include <cstdint>
#include <cstdlib>

#include "host/input/players.h"
#include "platform/log.h"
#include "psx/sio.h"

namespace {

constexpr uint32_t kRumbleMs = 100;

int s_trace = -1;  // -1 not read yet

bool trace_on() {
    if (s_trace < 0) {
        const char* v = std::getenv("PSX_RUMBLE_TRACE");
        s_trace = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_trace == 1;
}

void send(PlayerInput& p, int slot, uint8_t small_motor, uint8_t large_motor) {
    auto* pad = static_cast<SDL_GameController*>(p.gamepad);
    const bool on = small_motor || large_motor;
    const int rc = on ? SDL_GameControllerRumble(pad, uint16_t(large_motor * 257), small_motor ? 0xFFFF : 0, kRumbleMs)
                      : SDL_GameControllerRumble(pad, 0, 0, 0);
    if (rc != 0 && !p.rumble_refusal_logged) {
        platform::log_raw("kestrivel runtime: controller for slot %d rejected rumble: %s\n", slot + 1,
                                 SDL_GetError());
        p.rumble_refusal_logged = 1;
    }
}

void rumble_port(int slot, bool trace) {
    PlayerInput& p = g_players[slot];
    uint8_t small_motor = 0, large_motor = 0;
    sio_get_pad_rumble(slot, &small_motor, &large_motor);
    const bool changed =
        !p.rumble_sent || small_motor != p.last_small_motor || large_motor != p.last_large_motor;
    const bool on = small_motor || large_motor;
    if (p.gamepad) {
        // Nothing is sent (or traced) for motors that were never on; a change to off sends one stop.
        if (on || (changed && p.rumble_sent)) send(p, slot, small_motor, large_motor);
        if (trace && changed && (on || p.rumble_sent))
            platform::log_raw_stdout("kestrivel rumble: slot=%d small=%u large=%u\n", slot, unsigned(small_motor),
                                     unsigned(large_motor));
    } else if (trace && changed && (on || p.rumble_sent)) {
        platform::log_raw_stdout("kestrivel rumble: slot=%d small=%u large=%u host=none\n", slot,
                                 unsigned(small_motor), unsigned(large_motor));
    }
    p.last_small_motor = small_motor;
    p.last_large_motor = large_motor;
    p.rumble_sent = 1;
}

}  // namespace

void rumble_frame(bool headless) {
    const bool trace = trace_on();
    if (headless && !trace) return;
    for (int slot = 0; slot < 2; ++slot) rumble_port(slot, trace);
}

void rumble_reset_trace() { s_trace = -1; }
