/*
 * Reads keyboard and gamepads into pad samples for ports 0 and 1 and passes them through mod
 * sources, pad transforms and mouse look. Button words are active low, so 0xFFFF means nothing
 * pressed and AND merges devices. capture_pad_slot_view and capture_pad_slot_exclusive read the
 * devices, and both ask controller_policy_resolve_mode for the mode before the final button read.
 * pad_ext_resolve is the outer path; it reaches the host through a PadExtOps table, so the same
 * steps run with or without host devices. Sticks are ordered left X, left Y, right X, right Y
 * here.
 */
#include "host/input/pad_capture.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>

#include "host/input/input_guard.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "host/input/players.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/stick.h"
#include "host/menus/menus.h"
#include "host/state/host_state.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "mods/controller_sources.h"
#include "psx/sio.h"

namespace {

// Borrowed, not copied: the array must outlive its use. Null selects SDL's live keyboard state.
const uint8_t* s_test_keys = nullptr;

constexpr uint16_t kCross = 0x4000, kSquare = 0x8000, kL1 = 0x0400, kStart = 0x0008;

SDL_GameController* pad_of(const PlayerInput& p) { return static_cast<SDL_GameController*>(p.gamepad); }

// A player's deadzone below 1 means unset and falls back to the global one.
int32_t threshold_of(const PlayerInput& p) { return p.deadzone >= 1 ? p.deadzone : controller_deadzone; }

// An empty or unknown GUID gets the shared default map, so a pad without its own map still works.
const ControllerMap& map_of_guid(const char* guid) {
    if (!guid || !guid[0]) return controller_map;
    const auto it = controller_maps_by_guid.find(guid);
    return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

// Codes 0 to 3 are SDL's four stick axes; 4 and 5 are the triggers, which stay usable as buttons
// in analog mode.
bool is_stick_axis(const PadSource& s) { return s.kind != 1 && s.code >= 0 && s.code <= 3; }

// Kind 1 is a button, 2 the positive half of an axis and 3 the negative half. The comparison is
// strict: with a threshold of 8000, a value of 8000 is inactive and 8001 is active.
bool source_active(SDL_GameController* gc, const PadSource& s, int32_t t) {
    if (s.kind == 1) return SDL_GameControllerGetButton(gc, static_cast<SDL_GameControllerButton>(s.code)) != 0;
    const int v = SDL_GameControllerGetAxis(gc, static_cast<SDL_GameControllerAxis>(s.code));
    if (s.kind == 2) return v > t;
    if (s.kind == 3) return v < -t;
    return false;
}

bool row_active(SDL_GameController* gc, const PsxButtonMap& row, int32_t t) {
    for (const PadSource& s : row.sources)
        if (source_active(gc, s, t)) return true;
    return false;
}

// The word of one gamepad read through a map; claimed buttons (player 1 only) are skipped.
uint32_t map_word(SDL_GameController* gc, const ControllerMap& map, int32_t t, bool analog, uint32_t claimed) {
    uint32_t word = 0xFFFF;
    for (const PsxButtonMap& row : map) {
        bool pressed = false;
        for (const PadSource& s : row.sources) {
            // The range test comes before the shift because shifting a 32-bit value by 32 or more
            // is undefined. Skipping the source, not the row, lets another source of the same row
            // still press it.
            if (s.kind == 1 && s.code >= 0 && s.code < 32 && (claimed >> s.code) & 1u) continue;
            // In analog mode the stick is reported through its own bytes, so it must not press
            // buttons as well.
            if (analog && is_stick_axis(s)) continue;
            if (source_active(gc, s, t)) {
                pressed = true;
                break;
            }
        }
        if (!pressed) continue;
        word &= ~uint32_t(row.mask);
        // In digital mode a pressed row can also press d-pad bits, which is how a stick steers a
        // pad without sticks.
        if (!analog) word &= ~uint32_t(row.stick_dpad_mask);
    }
    return word;
}

const PsxButtonMap* row_named(const ControllerMap& map, const char* name) {
    for (const PsxButtonMap& row : map)
        if (row.name && std::string(row.name) == name) return &row;
    return nullptr;
}

// True when a row is bound to exactly one source, the given half of the given axis, meaning that
// direction was not remapped.
bool natural(const PsxButtonMap* row, int kind, int axis) {
    return row && row->sources.size() == 1 && row->sources[0].kind == kind && row->sources[0].code == axis;
}

// Emulated stick from rows: the negative row gives 0, the positive one 255 (it wins).
uint8_t emulated_axis(SDL_GameController* gc, const PsxButtonMap* neg, const PsxButtonMap* pos, int32_t t) {
    uint8_t v = 0x80;
    if (neg && row_active(gc, *neg, t)) v = 0;
    if (pos && row_active(gc, *pos, t)) v = 255;
    return v;
}

// Scales 0..32767 to 0..255 with rounding to nearest; adding 16383, about half the divisor, does
// the rounding. For example 64 gives 0, 65 gives 1 and 16384 gives 128. Negative readings count as
// released.
uint8_t trigger_byte(int v) {
    if (v <= 0) return 0;
    if (v >= 32767) return 255;
    return static_cast<uint8_t>((v * 255 + 16383) / 32767);
}

// Tests the distance from the centre, not each axis: 6000 on both axes is about 8485 and passes a
// threshold of 8000. Doubles are needed because two squares of -32768 add up to 2^31, which
// overflows int.
bool stick_moved(SDL_GameController* gc, int32_t t) {
    const double x = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
    const double y = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > t;
}

// Every connected gamepad, opened when no handle exists yet (such handles stay open).
template <typename Fn>
void each_gamepad(Fn fn) {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        // SDL lists devices by index but finds open ones by instance ID. Looking for an existing
        // handle first avoids opening the pad again on every poll, which would raise its reference
        // count each time.
        SDL_GameController* gc = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!gc) gc = SDL_GameControllerOpen(i);
        if (!gc) continue;
        char guid[40] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        fn(gc, guid);
    }
}

bool uses_pointer(const PlayerInput& p) { return p.kind == PLAYER_DEVICE_MOUSE || p.kind == PLAYER_DEVICE_GUNCON; }

// Device kinds other than keyboard and gamepad contribute a word with nothing pressed.
uint32_t own_word(const PlayerInput& p, int n, bool analog) {
    if (p.kind == PLAYER_DEVICE_KEYBOARD) return pad_from_keyboard(n);
    if (p.kind == PLAYER_DEVICE_GAMEPAD) return pad_buttons_for(p, n, analog);
    return 0xFFFF;
}

// Builds the four bytes of a type 3 pad: the first stick byte unchanged, then L1, Cross and Square
// as pressures from 0 to 255. On a gamepad the triggers supply partial pressure for the last two,
// right for Cross and left for Square, but a pressed button wins with 255.
void negcon_values(const PlayerInput& p, uint16_t buttons, const uint8_t s[4], uint8_t out[4]) {
    out[0] = s[0];
    out[1] = (buttons & kL1) ? 0 : 255;
    const bool cross = !(buttons & kCross), square = !(buttons & kSquare);
    if (p.kind == PLAYER_DEVICE_GAMEPAD && pad_of(p)) {
        out[2] = cross ? 255 : trigger_byte(SDL_GameControllerGetAxis(pad_of(p), SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        out[3] = square ? 255 : trigger_byte(SDL_GameControllerGetAxis(pad_of(p), SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    } else {
        out[2] = cross ? 255 : 0;
        out[3] = square ? 255 : 0;
    }
}

void write_neutral_bytes(PsxNetPad* pad, uint8_t type) {
    pad->buttons = 0xFFFF;
    pad->sticks[0] = 0x80;
    // Bytes 1 to 3 of a type 3 pad are pressures, so their rest value is 0; 0x80 there would read
    // as half pressed.
    const uint8_t rest = type == 3 ? 0 : 0x80;
    pad->sticks[1] = pad->sticks[2] = pad->sticks[3] = rest;
}

}  // namespace

// Without a window there is no focus to lose, so keys count as live.
bool pad_keys_live() { return !s_sdl_window || (SDL_GetWindowFlags(s_sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0; }

const uint8_t* pad_capture_keys() { return s_test_keys ? s_test_keys : SDL_GetKeyboardState(nullptr); }
void pad_capture_set_test_keys(const uint8_t* keys) { s_test_keys = keys; }

PsxNetPad pad_neutral() { return PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0}; }

// Without a handle the result is all ones. Callers truncate it to 16 bits or AND it with other
// words, and in both cases it presses nothing.
uint32_t pad_buttons_for(const PlayerInput& player, int player_number, bool analog) {
    SDL_GameController* gc = pad_of(player);
    if (!gc) return 0xFFFFFFFF;
    const uint32_t claimed = player_number == 1 ? g_p1_claimed_buttons : 0;
    return map_word(gc, map_of_guid(player.guid), threshold_of(player), analog, claimed);
}

void pad_sticks_for(const PlayerInput& player, int player_number, uint8_t s[4], bool twist_axis) {
    // Centred first, so each early return below leaves a neutral result.
    s[0] = s[1] = s[2] = s[3] = 0x80;
    if (player.kind == PLAYER_DEVICE_KEYBOARD) {
        if (pad_keys_live()) psx_keybinds_sticks(pad_capture_keys(), player_number, s);
        return;
    }
    SDL_GameController* gc = pad_of(player);
    if (player.kind != PLAYER_DEVICE_GAMEPAD || !gc) return;
    const int32_t t = threshold_of(player);
    const ControllerMap& map = map_of_guid(player.guid);
    for (int stick = 0; stick < 2; ++stick) {
        const char* const names[2][4] = {{"ls_up", "ls_down", "ls_left", "ls_right"},
                                         {"rs_up", "rs_down", "rs_left", "rs_right"}};
        const PsxButtonMap* up = row_named(map, names[stick][0]);
        const PsxButtonMap* down = row_named(map, names[stick][1]);
        const PsxButtonMap* left = row_named(map, names[stick][2]);
        const PsxButtonMap* right = row_named(map, names[stick][3]);
        const int ax = stick * 2, ay = stick * 2 + 1;
        // A stick gets proportional values only if all four of its directions still have their
        // natural axis. Remapping a single one moves the whole stick to the emulated branch, where
        // each axis is 0, 0x80 or 255.
        if (natural(up, 3, ay) && natural(down, 2, ay) && natural(left, 3, ax) && natural(right, 2, ax)) {
            const int x = SDL_GameControllerGetAxis(gc, static_cast<SDL_GameControllerAxis>(ax));
            const int y = SDL_GameControllerGetAxis(gc, static_cast<SDL_GameControllerAxis>(ay));
            psx_stick_to_dualshock(x, y, t, controller_anti_deadzone, &s[ax], &s[ay]);
            // Recomputes left X from the X reading alone, so the stick's Y position has no
            // influence on it.
            if (stick == 0 && twist_axis) s[0] = psx_stick_axis_to_byte(x, t, controller_anti_deadzone);
        } else {
            s[ax] = emulated_axis(gc, left, right, t);
            s[ay] = emulated_axis(gc, up, down, t);
        }
    }
}

bool controller_mapped_dpad_active(const PlayerInput& player, void* gamepad, int32_t threshold) {
    auto* gc = static_cast<SDL_GameController*>(gamepad);
    if (!gc) return false;
    const int32_t t = threshold <= 0 ? controller_deadzone : threshold;
    for (const PsxButtonMap& row : map_of_guid(player.guid)) {
        // 0x00F0 covers the four d-pad bits of the pad word.
        if (!(row.mask & 0x00F0)) continue;
        for (const PadSource& s : row.sources) {
            // Stick axes are skipped so that a stick mapped to the d-pad is not reported as d-pad
            // use; buttons and the triggers, codes 4 and 5, count.
            if (s.kind != 1 && s.code != 4 && s.code != 5) continue;
            if (source_active(gc, s, t)) return true;
        }
    }
    return false;
}

// Lets a mod's callback choose between analog (1) and digital (2). Without a callback, or for a
// port outside 0 and 1, the mode comes back unchanged.
uint32_t controller_policy_resolve_mode(int port, int player_number, uint32_t mode, PadSources sources,
                                        const PlayerInput& player, uint32_t buttons, const uint8_t sticks[4]) {
    if (port < 0 || port > 1 || !g_mod_controller_policy[port].callback) return mode;
    PSXModControllerPolicyQuery q{};
    q.size = sizeof q;
    q.player = uint32_t(player_number);
    q.port = uint32_t(port);
    // The callback sees two modes, so a current mode of 3 is presented as 1, and a valid answer
    // replaces it.
    q.current_mode = q.default_mode = mode == 2 ? 2 : 1;
    q.buttons = buttons;
    q.a0 = sticks[0], q.a1 = sticks[1], q.a2 = sticks[2], q.a3 = sticks[3];
    SDL_GameController* own = pad_of(player);
    // The player's own pad is tested with its own threshold first. The other pads are polled, with
    // the global deadzone, only if that did not already report movement.
    if (sources.own_device && own && stick_moved(own, threshold_of(player))) {
        q.left_stick_moved = 1;
    } else if (sources.any_controller) {
        each_gamepad([&](SDL_GameController* gc, const char*) {
            if (stick_moved(gc, controller_deadzone)) q.left_stick_moved = 1;
        });
    }
    if (sources.own_device && controller_mapped_dpad_active(player, own, player.deadzone)) {
        q.dpad_active = 1;
    } else if (sources.any_controller) {
        each_gamepad([&](SDL_GameController* gc, const char* guid) {
            // Connected pads have no player entry, so a temporary one carries the GUID that
            // selects the map; the threshold is passed separately.
            PlayerInput tmp{};
            tmp.kind = PLAYER_DEVICE_GAMEPAD;
            tmp.pad_mode = PAD_MODE_ANALOG;
            tmp.deadzone = 3277;
            std::snprintf(tmp.guid, sizeof tmp.guid, "%s", guid);
            if (controller_mapped_dpad_active(tmp, gc, controller_deadzone)) q.dpad_active = 1;
        });
    }
    if (!q.dpad_active && sources.keyboard && pad_keys_live())
        q.dpad_active = psx_keybinds_dpad_active(pad_capture_keys(), player_number) ? 1 : 0;
    const uint32_t r = reinterpret_cast<PSXModControllerPolicyFn>(g_mod_controller_policy[port].callback)(&q);
    // An answer other than 1 or 2 is logged and ignored, so a faulty callback cannot put an
    // unknown mode into the sample.
    if (r == 1 || r == 2) return r;
    platform::log_error("mod controller policy returned invalid mode %u (player %u)", r, unsigned(player_number));
    return mode;
}

uint32_t pad_from_keyboard(int player_number) {
    if (!pad_keys_live()) return 0xFFFFFFFF;
    return psx_keybinds_pad_word(pad_capture_keys(), player_number);
}

// Fills pad for one port and returns false, with pad neutral, when no usable device feeds it.
// neutral keeps the pad type but drops the input; host_view reports sticks and buttons separately
// even for a digital pad.
bool capture_pad_slot_view(int port, PsxNetPad* pad, bool neutral, bool host_view) {
    if (!pad || port < 0 || port > 1) return false;
    *pad = pad_neutral();
    const PlayerInput& p = g_players[port];
    const int n = port + 1;
    const bool dev = port == 0 && dev_any_input_enabled();
    const bool has_device = p.kind != PLAYER_DEVICE_NONE;
    if (!dev && (!has_device || uses_pointer(p))) return false;
    // Together with the line above this turns pointer devices away in both cases; the any-input
    // setting does not override them.
    if (dev && uses_pointer(p)) return false;
    PadSources src{};
    src.own_device = dev ? has_device : true;
    src.keyboard = port == 1 || !steam_desktop_echo_guard();
    src.any_controller = dev;
    // The mode has three sources in order: the emulated pad's own state while the mode is live,
    // with config mode counted as analog; then digital, forced by a multitap without analog
    // support; then the player's setting.
    uint32_t m;
    if (live_pad_mode(port))
        m = (sio_get_pad_analog(port) || sio_get_pad_config_mode(port)) ? 1 : 2;
    else if (sio_pad_on_multitap(port) && !sio_get_multitap_analog())
        m = 2;
    else
        m = p.pad_mode;
    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    // Sticks are read early only where something may use them, since a policy callback receives
    // them before the mode is settled.
    if (m == 1 || m == 3 || p.wheel || g_mod_controller_policy[port].callback || host_view)
        pad_sticks_for(p, n, s, false);
    uint32_t word = 0xFFFF;
    if (p.kind == PLAYER_DEVICE_KEYBOARD)
        word = pad_keys_live() ? psx_keybinds_pad_word(pad_capture_keys(), n) : 0xFFFF;
    else if (p.kind == PLAYER_DEVICE_GAMEPAD)
        word = pad_buttons_for(p, n, true);
    const uint32_t mode = controller_policy_resolve_mode(port, n, m, src, p, word, s);
    // The sample's type differs from the mode numbers: 0 is digital (mode 2), 1 analog, 2 a wheel
    // and 3 the layout of negcon_values. A wheel setting overrides whatever mode was resolved.
    const uint8_t type = p.wheel ? 2 : mode == 1 ? 1 : mode == 3 ? 3 : 0;
    pad->mode = type;
    // The type is already stored at this point, so blocked input looks like an idle pad of the
    // same kind instead of a changed controller.
    if (neutral || psx_host_ui_capture_active()) {
        write_neutral_bytes(pad, type);
        pad->normalized = 1;
        return true;
    }
    const bool analog = type != 0 || host_view;
    // Read again, since the word given to the policy was made with analog rules and a digital pad
    // needs the stick's d-pad presses added.
    uint32_t buttons = own_word(p, n, analog);
    // AND merges the active-low words: 0xBFFF (Cross) with 0xFFF7 (Start) gives 0xBFF7, both
    // pressed.
    if (src.keyboard) buttons &= pad_from_keyboard(n);
    if (dev) {
        each_gamepad([&](SDL_GameController* gc, const char* guid) {
            buttons &= map_word(gc, map_of_guid(guid), controller_deadzone, analog, 0);
        });
    }
    if (analog) {
        if (src.keyboard && pad_keys_live()) psx_keybinds_sticks(pad_capture_keys(), n, s);
        if (dev) dev_any_controller_sticks(s);
    } else {
        s[0] = s[1] = s[2] = s[3] = 0x80;
    }
    pad->buttons = static_cast<uint16_t>(buttons);
    if (type == 3) {
        uint8_t v[4];
        negcon_values(p, pad->buttons, s, v);
        pad->sticks[0] = v[0], pad->sticks[1] = v[1], pad->sticks[2] = v[2], pad->sticks[3] = v[3];
    } else {
        pad->sticks[0] = s[0], pad->sticks[1] = s[1], pad->sticks[2] = s[2], pad->sticks[3] = s[3];
    }
    if (psx_host_ui_capture_active()) write_neutral_bytes(pad, type);
    pad->normalized = 1;
    return true;
}

// Like capture_pad_slot_view, but only the player's own device supplies input: no keyboard merged
// into a gamepad, no other pads, no live pad mode and no check for host UI. The keyboard flag in
// src reaches only the policy query.
bool capture_pad_slot_exclusive(int port, PsxNetPad* pad, uint32_t) {
    if (!pad || port < 0 || port > 1) return false;
    *pad = pad_neutral();
    const PlayerInput& p = g_players[port];
    const int n = port + 1;
    if (p.kind == PLAYER_DEVICE_NONE || uses_pointer(p)) return false;
    PadSources src{true, port == 1 || !steam_desktop_echo_guard(), false};
    const uint32_t m = (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) ? 2 : p.pad_mode;
    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    if (m == 1 || m == 3 || p.wheel || g_mod_controller_policy[port].callback) pad_sticks_for(p, n, s, false);
    uint32_t word = 0xFFFF;
    if (p.kind == PLAYER_DEVICE_KEYBOARD)
        word = pad_keys_live() ? psx_keybinds_pad_word(pad_capture_keys(), n) : 0xFFFF;
    else if (p.kind == PLAYER_DEVICE_GAMEPAD)
        word = pad_buttons_for(p, n, true);
    const uint32_t mode = controller_policy_resolve_mode(port, n, m, src, p, word, s);
    const bool analog_out = p.wheel || mode == 1 || mode == 3;
    const uint32_t buttons = own_word(p, n, analog_out);
    pad->buttons = static_cast<uint16_t>(buttons);
    if (p.wheel) {
        pad->mode = 2;
    } else if (mode == 1) {
        pad->mode = 1;
    } else if (mode == 3) {
        pad->mode = 3;
        uint8_t v[4];
        negcon_values(p, pad->buttons, s, v);
        s[0] = v[0], s[1] = v[1], s[2] = v[2], s[3] = v[3];
    } else {
        pad->mode = 0;
        // A digital pad reports centred sticks, even if they were read above for the policy.
        s[0] = s[1] = s[2] = s[3] = 0x80;
    }
    pad->sticks[0] = s[0], pad->sticks[1] = s[1], pad->sticks[2] = s[2], pad->sticks[3] = s[3];
    pad->normalized = 1;
    return true;
}

// On a gamepad this reads the physical Start button, ignoring the player's map and claimed
// buttons. On the keyboard it goes through the key bindings, where a cleared bit means pressed.
bool netplay_sdl_start_held(int port) {
    if (port < 0 || port > 1) return false;
    const PlayerInput& p = g_players[port];
    if (p.kind == PLAYER_DEVICE_GAMEPAD)
        return pad_of(p) && SDL_GameControllerGetButton(pad_of(p), SDL_CONTROLLER_BUTTON_START) != 0;
    if (p.kind == PLAYER_DEVICE_KEYBOARD)
        return pad_keys_live() && !(psx_keybinds_pad_word(pad_capture_keys(), port + 1) & kStart);
    return false;
}

// Returns 1 when a local device supplied the sticks and 0 otherwise. For a non-null s the bytes
// are centred before the other checks, so a caller may use them after a 0.
int psx_mod_read_local_pad_sticks(int port, uint8_t s[4]) {
    if (!s) return 0;
    s[0] = s[1] = s[2] = s[3] = 0x80;
    if (psx_netplay_active() || port < 0 || port > 1) return 0;
    const PlayerInput& p = g_players[port];
    if (p.kind == PLAYER_DEVICE_KEYBOARD || (p.kind == PLAYER_DEVICE_GAMEPAD && p.gamepad)) {
        pad_sticks_for(p, port + 1, s, false);
        return 1;
    }
    if (port == 0 && dev_any_input_enabled()) {
        if (pad_keys_live()) psx_keybinds_sticks(pad_capture_keys(), 1, s);
        dev_any_controller_sticks(s);
        return 1;
    }
    return 0;
}

int p1_host_axis_value(void*, int axis) {
    SDL_GameController* gc = pad_of(g_players[0]);
    if (!gc || axis < 0 || axis > 5) return 0;
    return SDL_GameControllerGetAxis(gc, static_cast<SDL_GameControllerAxis>(axis));
}

int pad_ext_live(const PadExtLiveConditions* c) {
    if (!c) return 0;
    const int32_t flags[] = {c->input_override,         c->headless,          c->netplay_active,
                             c->netplay_resimulating,   c->selfcheck_input_locked, c->selfcheck_resimulation,
                             c->render_pass_active,     c->savestate_menu_open, c->rewind_view_open,
                             c->savestate_input_guard,  c->host_ui_capture};
    for (const int32_t f : flags)
        if (f != 0) return 0;
    return 1;
}

// Produces the final sample for a port: mod source or local capture, then the pad transform, then
// mouse look on port 0. Returns 0 when neither a source nor a device gives input; optional
// operations may be null and their step is skipped.
int pad_ext_resolve(const PadExtOps* ops, int port, PsxNetPad* sample) {
    if (!ops || !ops->capture_local || !sample) return 0;
    const int guard = ops->guard_active && ops->guard_active(ops->user) ? 1 : 0;
    bool from_source = false;
    PSXModControllerState state{};
    int released = 0;
    if (ops->source_sample && ops->source_sample(ops->user, port, &state, &released)) {
        // A released source ends the work here: the transform is not run, and mouse capture on
        // port 0 is reset so it cannot outlast the change.
        if (released) {
            if (ops->source_release) ops->source_release(ops->user, port, sample);
            if (port == 0 && ops->mouse_reset) ops->mouse_reset(ops->user);
            return 1;
        }
        // The player's own buttons still count beside the mod's.
        PsxNetPad local = pad_neutral();
        const bool got = ops->capture_local(ops->user, port, &local, guard) != 0;
        // A button is pressed if either side presses it. Without a local device, the source's word
        // stands alone.
        sample->buttons = uint16_t(got ? (state.buttons & local.buttons) : state.buttons);
        if (ops->source_resolve) ops->source_resolve(ops->user, port, &state, guard, sample);
        from_source = true;
    } else if (!ops->capture_local(ops->user, port, sample, guard)) {
        if (port == 0 && ops->mouse_reset) ops->mouse_reset(ops->user);
        return 0;
    }
    if (ops->pad_transform) {
        PSXModPadFrame frame{44,        port, sample->buttons, sample->sticks[0], sample->sticks[1], sample->sticks[2],
                             sample->sticks[3], sample->mode, 0, 0, 0};
        // Describes the sample as it already is, so a transform that leaves out untouched keeps
        // the current input.
        const PSXModPadOutput fallback{
            40, sample->buttons, sample->mode, sample->sticks[0], sample->sticks[1], sample->sticks[2], sample->sticks[3],
            {0, 0, 0}};
        // A digital sample has centred sticks and may have stick movement folded into the d-pad.
        // host_pad supplies the separated view, so the transform sees a left push as a stick
        // value, not as d-pad Left. Sources are exempt because their state did not come from these
        // devices.
        if (sample->mode == 0 && !guard && !from_source && ops->host_pad) {
            uint32_t buttons = 0xFFFF;
            uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
            if (ops->host_pad(ops->user, port, &buttons, sticks)) {
                frame.buttons = buttons;
                frame.a0 = sticks[0], frame.a1 = sticks[1], frame.a2 = sticks[2], frame.a3 = sticks[3];
            }
        }
        if (ops->host_extras) ops->host_extras(ops->user, port, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
        if (from_source) frame.host_flags |= PSX_MOD_PAD_HOST_FROM_SOURCE;
        PSXModPadOutput out = fallback;
        bool produced;
        // The transform still runs under the guard because its pad type must stay in step; the
        // trigger values are zeroed so no pressure leaks in.
        if (guard) {
            frame.left_trigger = frame.right_trigger = 0;
            produced = ops->pad_transform(ops->user, port, &frame, &fallback, &out) != 0;
            // The save-state guard lets no input through, only the output's pad type.
            if (produced) out = PSXModPadOutput{40, 0xFFFF, out.pad_type, 0x80, 0x80, 0x80, 0x80, {0, 0, 0}};
        } else {
            produced = ops->pad_transform(ops->user, port, &frame, &fallback, &out) != 0;
        }
        if (produced) {
            sample->buttons = uint16_t(out.buttons);
            sample->mode = uint8_t(out.pad_type);
            // Type 3 uses the byte order of negcon_values, so the extra values land in bytes 1 to
            // 3 in the order 2, 0, 1.
            if (out.pad_type == 3) {
                sample->sticks[0] = uint8_t(out.left_x);
                sample->sticks[1] = uint8_t(out.extra[2]);
                sample->sticks[2] = uint8_t(out.extra[0]);
                sample->sticks[3] = uint8_t(out.extra[1]);
            } else if (out.pad_type == 0) {
                sample->sticks[0] = sample->sticks[1] = sample->sticks[2] = sample->sticks[3] = 0x80;
            } else {
                sample->sticks[0] = uint8_t(out.left_x);
                sample->sticks[1] = uint8_t(out.left_y);
                sample->sticks[2] = uint8_t(out.right_x);
                sample->sticks[3] = uint8_t(out.right_y);
            }
        }
    }
    if (port != 0) return 1;
    // Mouse look writes bytes 2 and 3, the right stick. On a type 3 pad those are pressures, so
    // the mouse is reset there, as it is under the guard.
    if (!guard && sample->mode != 3) {
        if (ops->mouse_fold)
            ops->mouse_fold(ops->user, sample->normalized, sample->mode, sample->buttons, &sample->sticks[2],
                            &sample->sticks[3]);
    } else if (ops->mouse_reset) {
        ops->mouse_reset(ops->user);
    }
    return 1;
}

namespace {

int host_guard_active(void*) { return savestate_input_guard_active() ? 1 : 0; }

int host_capture_local(void*, int port, PsxNetPad* sample, int guard) {
    return sample && capture_pad_slot_view(port, sample, guard != 0, false) ? 1 : 0;
}

int host_source_sample(void*, int port, PSXModControllerState* state, int* released) {
    return mod_controller_source_sample(port, state, released);
}

// Hands the port back to the host's own pad profile and gives one idle sample, analog only if the
// profile call returned 1.
int host_source_release(void*, int port, PsxNetPad* sample) {
    const int r = assert_sio_pad_profile(port, port == 0 && dev_any_input_enabled());
    sample->buttons = 0xFFFF;
    sample->sticks[0] = sample->sticks[1] = sample->sticks[2] = sample->sticks[3] = 0x80;
    sample->mode = r == 1 ? 1 : 0;
    sample->normalized = 1;
    return r;
}

// Turns a source's state into the port's sample and updates the emulated port to match.
// sample->buttons must already hold the merged word, because the connected path keeps it and
// passes it to the mode policy.
void host_source_resolve(void*, int port, const PSXModControllerState* state, int guard, PsxNetPad* sample) {
    const uint8_t sticks[4] = {uint8_t(state->left_x), uint8_t(state->left_y), uint8_t(state->right_x),
                               uint8_t(state->right_y)};
    if (!mod_controller_source_connected(port)) {
        // A source that says it is unplugged unplugs the port rather than sending stale input.
        sample->buttons = uint16_t(state->buttons);
        for (int i = 0; i < 4; ++i) sample->sticks[i] = sticks[i];
        sample->mode = state->analog ? 1 : 0;
        sample->normalized = 0;
        sio_set_pad_connected(port, 0);
        return;
    }
    for (int i = 0; i < 4; ++i) sample->sticks[i] = sticks[i];
    sample->normalized = 1;
    const PlayerInput& player = g_players[port];
    const bool multitap_digital = sio_pad_on_multitap(port) && !sio_get_multitap_analog();
    // Precedence runs upwards from the player's setting: a mod's mode override beats it, a
    // multitap without analog support beats both, and a source that is not analog forces digital
    // at the end.
    uint32_t mode = multitap_digital ? uint32_t(PAD_MODE_DIGITAL) : uint32_t(player.pad_mode);
    if (g_mod_controller_mode_override[port] >= 0 && !multitap_digital)
        mode = uint32_t(g_mod_controller_mode_override[port]);
    if (!state->analog) mode = PAD_MODE_DIGITAL;
    PadSources src{player.kind != PLAYER_DEVICE_NONE, port == 1 || !steam_desktop_echo_guard(),
                   port == 0 && dev_any_input_enabled()};
    const uint32_t resolved = controller_policy_resolve_mode(port, port + 1, mode, src, player, sample->buttons, sticks);
    if (state->analog && !multitap_digital && resolved == 1) {
        sample->mode = 1;
    } else {
        sample->mode = 0;
        for (uint8_t& b : sample->sticks) b = 0x80;
    }
    // Input is blanked after the mode is settled, so the pad type and connection stay as they were
    // during the guard.
    if (guard) {
        sample->buttons = 0xFFFF;
        for (uint8_t& b : sample->sticks) b = 0x80;
    }
    sio_set_pad_connected(port, 1);
    const bool policy = g_mod_controller_policy[port].callback != nullptr;
    // With a policy its own flag decides; otherwise any mode but digital allows config mode. This
    // uses the mode from before the policy's answer.
    sio_set_pad_config_capable(port, policy ? g_mod_controller_policy[port].config_capable : mode != PAD_MODE_DIGITAL);
}

void host_mouse_reset(void*) { psx_local_mouse_reset(); }

void host_mouse_fold(void*, int normalised, int type, uint16_t buttons, uint8_t* right_x, uint8_t* right_y) {
    psx_local_mouse_pad(normalised != 0, type != 0, buttons, *right_x, *right_y);
}

void host_extras(void*, int port, uint32_t* flags, uint32_t* left, uint32_t* right) {
    *flags = *left = *right = 0;
    if (port < 0 || port > 1) return;
    const PlayerInput& p = g_players[port];
    SDL_GameController* gc = pad_of(p);
    // Leaving with all three outputs at zero tells the transform that no gamepad is behind this
    // port.
    if (p.kind != PLAYER_DEVICE_GAMEPAD || !gc) return;
    *flags = PSX_MOD_PAD_HOST_GAMEPAD;
    // The flag separates a pad without an analog trigger from one whose trigger rests at 0.
    if (SDL_GameControllerHasAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERLEFT)) {
        *flags |= PSX_MOD_PAD_HOST_LEFT_TRIGGER;
        *left = trigger_byte(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    }
    if (SDL_GameControllerHasAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) {
        *flags |= PSX_MOD_PAD_HOST_RIGHT_TRIGGER;
        *right = trigger_byte(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    }
}

int host_pad_transform(void*, int port, const PSXModPadFrame* frame, const PSXModPadOutput* default_output,
                       PSXModPadOutput* output) {
    return mod_pad_transform_run(port, frame, default_output, output);
}

// Asks for the host view without neutralising; buttons and sticks are left untouched when it
// returns 0.
int host_pad(void*, int port, uint32_t* buttons, uint8_t sticks[4]) {
    if (port < 0 || port > 1) return 0;
    PsxNetPad local = pad_neutral();
    if (!capture_pad_slot_view(port, &local, false, true)) return 0;
    *buttons = local.buttons;
    for (int i = 0; i < 4; ++i) sticks[i] = local.sticks[i];
    return 1;
}

// No devices are read here. The port counts as present, with an idle pad, only if a mod's
// transform names an initial type for it, which lets the transform create all the input.
int headless_capture_local(void*, int port, PsxNetPad* sample, int) {
    if (!sample) return 0;
    *sample = pad_neutral();
    return mod_pad_transform_initial_type(port) >= 0 ? 1 : 0;
}

}  // namespace

const PadExtOps* pad_ext_headless_ops() {
    // Entries are positional and must follow the field order of PadExtOps. The two null ones after
    // the mouse fold are the trigger extras and the host view, which pad_ext_resolve skips when
    // absent.
    static const PadExtOps ops{nullptr,          host_guard_active,   headless_capture_local, host_source_sample,
                               host_source_release, host_source_resolve, host_mouse_reset,   host_mouse_fold,
                               nullptr,          host_pad_transform,  nullptr};
    return &ops;
}

const PadExtOps* pad_ext_host_ops() {
    // Static storage keeps the returned pointer valid for the rest of the process, so callers may
    // hold on to it.
    static const PadExtOps ops{nullptr,          host_guard_active,   host_capture_local, host_source_sample,
                               host_source_release, host_source_resolve, host_mouse_reset,  host_mouse_fold,
                               host_extras,      host_pad_transform,  host_pad};
    return &ops;
}

