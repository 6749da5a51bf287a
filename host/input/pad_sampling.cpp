/*
 * Fills the emulated controller ports from one source per call of sample_pad_into_sio, tried in a
 * fixed order: a replay, then an override word, then the live devices. An override word may be
 * taken over by a session that owns the ports before a pad is built from it. Live samples are
 * resolved port by port, and mouse and GunCon state follows unless the run is headless. Button
 * words are active-low, so 0xFFFF is a released pad, and 0x80 is a centred stick axis. Mouse
 * fractions and the port 2 mark carry over between calls.
 */
#include "host/input/pad_sampling.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "debug/debug_server.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "host/input/mouse_capture.h"
#include "host/input/pad_capture.h"
#include "host/input/players.h"
#include "host/menus/menus.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/video/window.h"
#include "mods/controller_sources.h"
#include "netplay/bisect_traces.h"
#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "platform/log.h"
#include "psx/gpu.h"
#include "psx/input_route.h"
#include "psx/replay.h"
#include "psx/rewind.h"
#include "psx/sio.h"

namespace {

double s_mouse_frac[2] = {0.0, 0.0};
// True while override words drive port 2, so that the end of the override releases its buttons
// once and later calls leave the port alone.
bool s_port2_driven = false;
SDL_Cursor* s_guncon_cursor = nullptr;
bool s_guncon_cursor_on = false;

bool any_player(uint32_t kind) { return g_players[0].kind == kind || g_players[1].kind == kind; }

void note(int port, uint16_t buttons, const uint8_t s[4], uint8_t type) {
    psx_selfcheck_note_pad(port, buttons, s[0], s[1], s[2], s[3], type);
}

}  // namespace

void apply_replay_p1_to_sio() {
    sio_set_pad_state_slot(0, g_replay_p1_buttons);
    sio_set_pad_sticks(0, g_replay_p1_sticks[0], g_replay_p1_sticks[1], g_replay_p1_sticks[2], g_replay_p1_sticks[3]);
    sio_set_pad_state_slot(1, 0xFFFF);
    sio_set_pad_sticks(1, 0x80, 0x80, 0x80, 0x80);
}

namespace {

void digital_port(int port, uint16_t word) {
    static const uint8_t centre[4] = {0x80, 0x80, 0x80, 0x80};
    sio_set_pad_state_slot(port, word);
    sio_set_pad_sticks(port, 0x80, 0x80, 0x80, 0x80);
    sio_request_pad_type(port, 0);
    note(port, word, centre, 0);
}

void sample_mouse() {
    mouse_capture_sync();
    int dx = 0, dy = 0;
    // SDL returns the motion since the previous call, so this is read even without capture;
    // otherwise the backlog would arrive as one jump. Both ports share this single reading.
    const uint32_t mask = SDL_GetRelativeMouseState(&dx, &dy);
    int mx = 0, my = 0;
    pad_mouse_motion(dx, dy, g_mouse_captured, &mx, &my);
    for (int port = 0; port < 2; ++port) {
        if (g_players[port].kind != PLAYER_DEVICE_MOUSE) continue;
        if (g_mouse_captured) {
            sio_mouse_add_motion(port, mx, my);
            sio_set_mouse_buttons(port, (mask & 1u) ? 1 : 0, (mask & 4u) ? 1 : 0);
        } else {
            sio_mouse_clear_motion(port);
            sio_set_mouse_buttons(port, 0, 0);
        }
    }
}

bool guncon_can_aim() {
    return s_sdl_window && (SDL_GetWindowFlags(s_sdl_window) & SDL_WINDOW_INPUT_FOCUS) && !psx_netplay_active() &&
           !savestate_menu_open && !psx_host_ui_capture_active() && !psx_rewind_is_open() && !g_mouse_captured;
}

void sample_guncon() {
    if (!s_sdl_window) return;
    // These defaults, nothing pressed and no light, are still written to the ports when aiming is
    // impossible, so no earlier shot stays held.
    uint16_t buttons = 0xFFFF;
    GunconAim aim{1, 10};
    if (!guncon_can_aim()) {
        if (s_guncon_cursor_on) {
            SDL_SetCursor(SDL_GetDefaultCursor());
            s_guncon_cursor_on = false;
        }
    } else {
        if (!s_guncon_cursor_on) {
            // The cursor is created once and reused. If creation fails the pointer keeps its
            // shape, and the next attempt waits until aiming has stopped and resumed.
            if (!s_guncon_cursor) s_guncon_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
            if (s_guncon_cursor) SDL_SetCursor(s_guncon_cursor);
            s_guncon_cursor_on = true;
        }
        int px = 0, py = 0, w = 0, h = 0;
        SDL_GetMouseState(&px, &py);
        SDL_GetWindowSize(s_sdl_window, &w, &h);
        const uint8_t* keys = pad_capture_keys();
        bool held[5];
        for (int i = 0; i < 5; ++i) held[i] = psx_keybinds_guncon_held(keys, i);
        buttons = guncon_buttons(held);
        if (guncon_aims(held)) {
            uint32_t x1, x2, y1, y2, h1, h2;
            gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
            aim = guncon_aim(px, py, w, h, g_video_aspect_num, g_video_aspect_den, x1, x2, y1, y2,
                             gpu_video_standard_is_pal() != 0);
        }
    }
    for (int port = 0; port < 2; ++port)
        if (g_players[port].kind == PLAYER_DEVICE_GUNCON) sio_set_guncon_state(port, buttons, aim.x, aim.y);
}

}  // namespace

uint16_t guncon_buttons(const bool held[5]) {
    uint16_t buttons = 0xFFFF;
    // The offscreen shot also pulls the trigger: held alone it gives 0xDFFF, while guncon_aims
    // returns false, so the shot lands without light.
    if (held[0] || held[4]) buttons &= ~0x2000;
    if (held[1]) buttons &= ~0x0008;
    if (held[2]) buttons &= ~0x4000;
    return buttons;
}

bool guncon_aims(const bool held[5]) { return !held[3] && !held[4]; }

void pad_sampling_reset() {
    s_mouse_frac[0] = s_mouse_frac[1] = 0.0;
    s_port2_driven = false;
}

void pad_mouse_motion(int dx, int dy, bool captured, int* mx, int* my) {
    *mx = *my = 0;
    if (!captured) {
        s_mouse_frac[0] = s_mouse_frac[1] = 0.0;
        return;
    }
    // With a sensitivity of 0.5, a dx of 3 gives 1.5, so 1 is sent and 0.5 kept; a following dx of
    // 1 then makes a full 1. Truncation toward zero treats both directions alike.
    const double fx = dx * g_mouse_sensitivity + s_mouse_frac[0];
    const double fy = dy * g_mouse_sensitivity + s_mouse_frac[1];
    *mx = int(std::trunc(fx)), *my = int(std::trunc(fy));
    s_mouse_frac[0] = fx - *mx, s_mouse_frac[1] = fy - *my;
}

GunconAim guncon_aim(int px, int py, int w, int h, int num, int den, uint32_t x1, uint32_t x2, uint32_t y1, uint32_t y2,
                     bool pal) {
    if (num < 1 || den < 1) num = 4, den = 3;
    int left = 0, top = 0, pw, ph;
    // Fits the picture into the window with bars at the sides or at top and bottom. A 1920x1080
    // window at 4:3 gives a 1440 wide picture with left at 240, so px 960 becomes u 0.5.
    if (h < w * den / num) {
        ph = h, pw = h * num / den, left = (w - pw) / 2;
    } else {
        pw = w, ph = w * den / num, top = (h - ph) / 2;
    }
    // A window without area would otherwise lead to a division by zero below.
    if (pw <= 0 || ph <= 0) return {1, 10};
    const double u = double(px - left) / pw, v = double(py - top) / ph;
    if (u < 0 || u > 1 || v < 0 || v > 1) return {1, 10};
    if (x1 >= x2) x1 = pal ? 624 : 600, x2 = pal ? 3184 : 3160;
    const double c = pal ? 53.203425 : 53.693175;
    // With the non-PAL fallback range 600 to 3160 and u 0.5, the position 1880 scales to about
    // 280.1, rounds to 280 and ends as 269.
    const long gx = std::lround((x1 + u * (double(x2) - x1)) * 8 / c) - 11;
    const int lo = pal ? 20 : 16, hi = pal ? 308 : 256;
    int first = 0, last = 0, base = lo;
    bool ok = false;
    // The vertical range is cut to lo..hi. One that is empty or lies wholly outside, such as 300
    // to 320 without PAL, leaves ok false and selects the full default range.
    if (y1 < y2 && int(y2) >= lo) {
        first = int(y1) >= lo ? std::min<int>(y1, hi) : lo;
        last = std::min<int>(y2, hi);
        base = int(y1);
        ok = last > first;
    }
    int range;
    if (ok) {
        range = last - first;
    } else {
        base = lo;
        range = pal ? 288 : 240;
    }
    // The cap keeps the bottom edge on the last line: for 16 to 256, v 1 gives 16 + 239 = 255
    // instead of 256.
    const int gy = base + std::min(int(std::trunc(range * v)), range - 1);
    // Clamping X to at least 2 keeps a valid aim distinct from the no-light X of 1.
    return {uint16_t(std::clamp<long>(gx, 2, 65535)), uint16_t(gy)};
}

void apply_input_override_to_sio(int word) {
    // Either call can consume the word and end the function; the second is not made when the first
    // succeeds.
    if (input_route_session_release_dualshock(word) || debug_server_apply_dualshock_input(word)) return;
    const uint16_t w = uint16_t(word);
    if (debug_server_input_route_owns_ports()) {
        digital_port(0, w);
        return;
    }
    if (input_route_session_owns_ports()) {
        digital_port(0, w);
        const int p2 = input_route_session_release_port2();
        // A negative result carries no word for port 2, which is then left untouched.
        if (p2 >= 0) digital_port(1, uint16_t(p2));
        return;
    }
    if (replay_session_owns_p1()) {
        apply_replay_p1_to_sio();
        return;
    }
    sio_set_pad_state_slot(0, w);
    const PlayerInput& p1 = g_players[0];
    // Without an assigned device, enabled developer input makes player 1 analog whatever pad_mode
    // holds.
    const uint32_t mode = (p1.kind == PLAYER_DEVICE_NONE && dev_any_input_enabled()) ? 1 : p1.pad_mode;
    bool analog = mode == 1;
    if (g_mod_controller_policy[0].callback) {
        PSXModControllerPolicyQuery q{};
        q.size = sizeof q;
        q.player = 1;
        q.current_mode = q.default_mode = mode == 2 ? 2 : 1;
        q.dpad_active = (w & 0x00F0) != 0x00F0 ? 1 : 0;
        q.buttons = w;
        q.a0 = q.a1 = q.a2 = q.a3 = 0x80;
        const uint32_t r = reinterpret_cast<PSXModControllerPolicyFn>(g_mod_controller_policy[0].callback)(&q);
        // Any other answer is logged and leaves the mode chosen from the player settings in force.
        if (r == 1 || r == 2) {
            analog = r == 1;
        } else {
            platform::log_error("mod controller policy returned invalid mode %u (player %u)", r, 1u);
        }
    }
    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    int type = 0;
    if (analog) {
        // The D-pad bits stand in for the left stick: 0xFFDF has bit 0x0020 clear and pushes X to
        // 255. If opposite directions are both held, 255 wins on either axis.
        s[0] = !(w & 0x0020) ? 255 : !(w & 0x0080) ? 0 : 0x80;
        s[1] = !(w & 0x0040) ? 255 : !(w & 0x0010) ? 0 : 0x80;
        type = 1;
    }
    // The wheel replaces the requested type last, after the policy, but keeps the stick values
    // computed above.
    if (p1.wheel) type = 2;
    sio_set_pad_sticks(0, s[0], s[1], s[2], s[3]);
    sio_request_pad_type(0, type);
    note(0, w, s, uint8_t(type));
}

void apply_input_override_port(int word) {
    if (word >= 0) {
        s_port2_driven = true;
        // An unplugged port 2 is connected as a centred type 0 pad before its first word is
        // stored.
        if (!sio_get_pad_connected(1)) {
            sio_set_pad_connected(1, 1);
            sio_set_pad_type(1, 0, 0x80, 0x80, 0x80, 0x80);
        }
        sio_set_pad_state_slot(1, uint16_t(word));
        return;
    }
    if (s_port2_driven) sio_set_pad_state_slot(1, 0xFFFF);
    s_port2_driven = false;
}

void sample_pad_into_sio(int input_override) {
    if (replay_session_owns_p1()) {
        apply_replay_p1_to_sio();
        return;
    }
    // Swapping applies only offline, without a multitap, self-check lock or mod controller source
    // on either port.
    const bool swapped = g_controller_ports_swapped && !psx_netplay_active() && !sio_get_multitap() &&
                         !psx_selfcheck_input_locked() && !mod_controller_source_present(0) &&
                         !mod_controller_source_present(1);
    sio_set_pads_swapped(swapped ? 1 : 0);
    int word = input_override;
    if (word < 0) {
        // The self-check word is consulted only when the caller gave no override, so the caller's
        // word has priority.
        uint16_t mash = 0xFFFF;
        if (psx_selfcheck_mash_override(&mash)) word = mash;
    }
    if (word >= 0) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(word);
        return;
    }
    const bool mouse = any_player(PLAYER_DEVICE_MOUSE);
    // A mouse on either player forces both ports to be sampled, even when the offline count is 1.
    const int ports = mouse ? 2 : std::clamp(g_offline_pad_count, 1, 2);
    const bool consumer = psx_start_consumer_enabled();
    const uint64_t frame = consumer ? psx_start_consumer_offline_frame() : 0;
    for (int port = 0; port < ports; ++port) {
        PsxNetPad sample = pad_neutral();
        // With nothing to apply, the port keeps its previous SIO state and no note is recorded for
        // it.
        if (!pad_ext_resolve(pad_ext_host_ops(), port, &sample)) continue;
        if (live_pad_mode(port))
            psx_pad_update_input(port, &sample);
        else
            psx_pad_apply_to_sio(port, &sample);
        const uint8_t s[4] = {sample.sticks[0], sample.sticks[1], sample.sticks[2], sample.sticks[3]};
        note(port, sample.buttons, s, sample.mode);
        if (consumer) psx_start_consumer_note(port, frame, sample.buttons);
        if (port == 0 && psx_start_bisect_enabled()) {
            const int pressed = !(sample.buttons & 0x0008);
            // Read back from SIO after the sample was applied, so the log can show whether the
            // press in bit 0x0008 arrived there.
            const int sio_pressed = !(sio_get_pad_buttons_slot(0) & 0x0008);
            psx_start_bisect_log("offline", frame, netplay_sdl_start_held(0) ? 1 : 0, pressed, pressed, sio_pressed, 1,
                                 0, 0);
        }
    }
    if (g_headless) return;
    if (mouse) sample_mouse();
    if (g_headless) return;
    if (any_player(PLAYER_DEVICE_GUNCON)) sample_guncon();
}
