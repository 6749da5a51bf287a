// DualShock motors become SDL gamepad rumble. While a motor runs the call is renewed every frame
// with a 100 ms duration, so a game that stops sending (or hangs) stops the motor by itself.
#include "host/input/rumble.h"

#include <SDL.h>
#include <cstdint>
#include <cstdlib>

#include "host/input/jogcon_haptic.h"
#include "host/input/players.h"
#include "platform/log.h"
#include "psx/sio.h"

namespace {

constexpr uint32_t kRumbleMs = 100;
constexpr uint32_t kWheelMs = 120;

int s_trace = -1;  // -1 not read yet

// The environment is read once and cached until rumble_reset_trace. An unset or empty value, or
// one starting with 0, means off.
bool trace_on() {
    if (s_trace < 0) {
        const char* v = std::getenv("PSX_RUMBLE_TRACE");
        s_trace = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_trace == 1;
}

// p.gamepad must be open. The large motor's 0..255 is stretched to SDL's 16-bit low-frequency
// level, as in 128 * 257 = 32896 and 255 * 257 = 65535; the small motor is only on or off, so a
// non-zero value gives full strength. A refusal is logged once per opened gamepad, since the
// renewal would otherwise repeat it each frame.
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

// Turns a port's JogCon motor command into a constant or spring force. When the port is not a
// JogCon or g_jogcon_ffb is off, the levels stay 0, so an effect still playing is stopped in that
// frame.
void jogcon_port(int slot, bool trace) {
    PlayerInput& p = g_players[slot];
    PsxJogconHaptic& h = p.haptic;
    const bool jogcon = g_jogcon_ffb && sio_get_pad_analog(slot) == SIO_PAD_JOGCON;
    uint8_t cmd = 0, strength = 0;
    if (jogcon) {
        sio_get_pad_jogcon_motor(slot, &cmd, &strength);
        if (!p.haptics_tried && p.gamepad) {
            // Set before the attempt, so a device that cannot open haptics is not retried each
            // frame. close_player clears it for the next gamepad.
            p.haptics_tried = 1;
            SDL_Joystick* joystick = SDL_GameControllerGetJoystick(static_cast<SDL_GameController*>(p.gamepad));
            if (psx_jogcon_haptic_open(&h, joystick))
                platform::log_raw_stdout(
                    "kestrivel runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                    slot + 1, h.constant_effect >= 0 ? "yes" : "no", h.spring_effect >= 0 ? "yes" : "no");
        }
    }
    const int16_t old_constant = h.last_constant;
    const uint16_t old_spring = h.last_spring;
    PsxJogconFfbBackend backend{};
    psx_jogcon_ffb_backend_for(&backend, &h);
    PsxJogconFfb levels{0, 0};
    if (jogcon) {
        // The low four bits scale to 0..32767: strength 5 gives 5 * 32767 / 15 = 10922. Command 1
        // gives a positive constant force, 2 a negative one, 0 none, and other values a spring.
        const int magnitude = (strength & 0xF) * 32767 / 15;
        const int command = cmd & 0xF;
        if (command == 1 || command == 2) {
            int constant = command == 1 ? magnitude : -magnitude;
            if (g_jogcon_ffb_invert) constant = -constant;
            levels.constant = int16_t(constant);
        } else if (command != 0) {
            levels.spring = int16_t(magnitude);
        }
        if (levels.constant || levels.spring) {
            // Called in each frame with a non-zero level, not only on a change, and passes the 120
            // ms span again each time.
            if (backend.play) backend.play(backend.context, &levels, kWheelMs);
            h.playing = 1;
        }
    }
    if (!levels.constant && !levels.spring && h.playing) {
        if (backend.stop) backend.stop(backend.context);
        h.playing = 0;
    }
    h.last_constant = levels.constant;
    h.last_spring = uint16_t(levels.spring);
    if (trace && (h.last_constant != old_constant || h.last_spring != old_spring))
        platform::log_raw_stdout(
            "kestrivel ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", slot, unsigned(cmd),
            unsigned(strength), int(h.last_constant), unsigned(h.last_spring), h.device ? "wheel" : "none");
}

void rumble_port(int slot, bool trace) {
    PlayerInput& p = g_players[slot];
    uint8_t small_motor = 0, large_motor = 0;
    sio_get_pad_rumble(slot, &small_motor, &large_motor);
    // rumble_sent is 0 until a frame has passed since the pad was opened or closed, so that first
    // frame counts as changed whatever the motors hold.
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
    // Set even when nothing was sent or no gamepad is open: it marks the last_ values as usable
    // for the next comparison.
    p.rumble_sent = 1;
}

}  // namespace

void rumble_frame(bool headless) {
    const bool trace = trace_on();
    if (headless && !trace) return;
    // The slot number serves both as player index and as emulated port in the two steps.
    for (int slot = 0; slot < 2; ++slot) {
        jogcon_port(slot, trace);
        rumble_port(slot, trace);
    }
}

void rumble_reset_trace() { s_trace = -1; }
