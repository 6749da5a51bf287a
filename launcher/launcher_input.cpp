/*
 * Keeps a table of up to eight open gamepads in step with what SDL lists, and turns each poll into
 * plain records for the launcher. A poll walks SDL's devices, finds or opens the slot for each id,
 * reads the gyroscope, then closes the slots whose id was not listed. The rest and button queries
 * read those same slots, so they know a pad only after a poll has opened it. A second table holds
 * virtual test pads, which reach the poll through SDL's device list.
 */
#include "launcher/launcher_input.h"

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

constexpr int kSlots = 8;
constexpr int kRestLimit = 7999;
constexpr int kMaxVpads = 16;

struct OpenPad {
    uint32_t id;  // offset id, as in LauncherPadInfo
    SDL_GameController* pad;
    int32_t gyro_on;
};

// A slot is free exactly when its pad is null, so lookups test the pad before they compare the id.
OpenPad s_open[kSlots];

SDL_Joystick* s_vpads[kMaxVpads];
int s_vpad_count;

OpenPad* slot_of(uint32_t id) {
    for (OpenPad& s : s_open)
        if (s.pad && s.id == id) return &s;
    return nullptr;
}

// The sensor is switched off while the handle is still open, and the reset to a null pad is what
// frees the slot.
void close_slot(OpenPad& s) {
    if (s.gyro_on) SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(s.pad);
    s = OpenPad{};
}

// An all-zero GUID becomes an empty string, so callers can test the first character for "unknown".
void guid_text(int device, char* out, size_t size) {
    const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(device);
    bool zero = true;
    for (const Uint8 b : guid.data) zero = zero && b == 0;
    if (zero) {
        out[0] = '\0';
        return;
    }
    SDL_JoystickGetGUIDString(guid, out, int(size));
}

// Looks for a free slot before opening, so a full table never leaves a handle that nothing would
// close. Null means no room or a failed open; the pad is then still listed, and the next poll
// tries again.
OpenPad* open_slot(int device, uint32_t id, const LauncherPadInfo& info) {
    OpenPad* free_slot = nullptr;
    for (OpenPad& s : s_open)
        if (!s.pad) {
            free_slot = &s;
            break;
        }
    if (!free_slot) return nullptr;
    SDL_GameController* pad = SDL_GameControllerOpen(device);
    if (!pad) return nullptr;
    *free_slot = OpenPad{id, pad, 0};
    char* mapping = SDL_GameControllerMapping(pad);
    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", id, info.name,
                 info.guid[0] ? info.guid : "unknown", mapping ? mapping : "");
    // SDL gives the caller ownership of the mapping string; freeing a null one does nothing.
    SDL_free(mapping);
    return free_slot;
}

void update_gyro(OpenPad& s, LauncherPadInfo& info, int want_gyro) {
    if (!want_gyro) {
        if (s.gyro_on) SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_FALSE);
        s.gyro_on = 0;
        return;
    }
    // gyro_on is set only when SDL accepts the switch, so a failed attempt is repeated on the next
    // poll that wants the gyroscope.
    if (!s.gyro_on && SDL_GameControllerHasSensor(s.pad, SDL_SENSOR_GYRO) &&
        SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
        s.gyro_on = 1;
    float rate[3] = {};
    if (s.gyro_on && SDL_GameControllerGetSensorData(s.pad, SDL_SENSOR_GYRO, rate, 3) == 0) {
        info.gyro_valid = 1;
        info.gyro_z = rate[2];
    }
}

}  // namespace

int launcher_input_poll(LauncherPadInfo* out, int max, int want_gyro) {
    if (!out || max < 1) return 0;
    const int room = max < kSlots ? max : kSlots;
    // Clearing the records first gives gyro_valid its 0 and leaves id 0 in the records past the
    // count.
    for (int i = 0; i < room; ++i) out[i] = LauncherPadInfo{};
    int count = 0;
    const int devices = SDL_NumJoysticks();
    for (int d = 0; d < devices && count < room; ++d) {
        if (!SDL_IsGameController(d)) continue;
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(d);
        // SDL returns -1 for a device it no longer has; plus one, that would become id 0, which
        // means none.
        if (instance < 0) continue;
        LauncherPadInfo& info = out[count++];
        info.id = uint32_t(instance) + 1;
        const char* name = SDL_GameControllerNameForIndex(d);
        std::snprintf(info.name, sizeof info.name, "%s", name && name[0] ? name : "Gamepad");
        guid_text(d, info.guid, sizeof info.guid);
        OpenPad* s = slot_of(info.id);
        if (!s) s = open_slot(d, info.id, info);
        if (s) update_gyro(*s, info, want_gyro);
    }
    // Whatever is open but was not listed in this call is closed, so max matters: with two
    // gamepads connected and open, a call with max 1 closes the second.
    for (OpenPad& s : s_open) {
        if (!s.pad) continue;
        bool listed = false;
        for (int i = 0; i < count && !listed; ++i) listed = out[i].id == s.id;
        if (!listed) close_slot(s);
    }
    return count;
}

// Once a poll has closed an unplugged pad its id counts as at rest, so a wait for release ends
// there too.
int launcher_input_gamepad_at_rest(uint32_t id) {
    const OpenPad* s = slot_of(id);
    if (!s) return 1;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
        if (SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) return 0;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
        const int v = SDL_GameControllerGetAxis(s->pad, SDL_GameControllerAxis(a));
        if (v < -kRestLimit || v > kRestLimit) return 0;
    }
    return 1;
}

// SDL has fewer than 32 gamepad buttons, so each gets its own bit: buttons 0 and 3 held give 1 + 8
// = 9.
uint32_t launcher_input_gamepad_button_mask(uint32_t id) {
    const OpenPad* s = slot_of(id);
    if (!s) return 0;
    uint32_t mask = 0;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
        if (SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) mask |= 1u << b;
    return mask;
}

void launcher_input_shutdown() {
    for (OpenPad& s : s_open)
        if (s.pad) close_slot(s);
    // The instance id is read before the close, while the handle is still valid, and the device is
    // then searched for by it. Device indices shift as devices come and go, so an index kept from
    // the attach could name another pad.
    while (s_vpad_count > 0) {
        SDL_Joystick* joy = s_vpads[--s_vpad_count];
        const SDL_JoystickID instance = SDL_JoystickInstanceID(joy);
        SDL_JoystickClose(joy);
        for (int d = SDL_NumJoysticks() - 1; d >= 0; --d)
            if (SDL_JoystickGetDeviceInstanceID(d) == instance) {
                SDL_JoystickDetachVirtual(d);
                break;
            }
        s_vpads[s_vpad_count] = nullptr;
    }
}

// The copy length is that of the target field, so name and guid in the source must be at least as
// large or memcpy reads past them.
void launcher_input_pads_from_info(const LauncherPadInfo* info, int count, LauncherPad* out) {
    for (int i = 0; i < count; ++i) {
        out[i] = LauncherPad{};
        out[i].joystick_id = int32_t(info[i].id);
        std::memcpy(out[i].name, info[i].name, sizeof out[i].name);
        std::memcpy(out[i].guid, info[i].guid, sizeof out[i].guid);
    }
}

// Pads already attached count, so a repeated call adds only the shortfall: with 2 attached and 3
// wanted it attaches one. An unset or non-numeric variable wants 0.
int launcher_input_attach_test_vpads() {
    const char* env = std::getenv("LNG_TEST_VPADS");
    const int want = env ? std::atoi(env) : 0;
    while (s_vpad_count < want && s_vpad_count < kMaxVpads) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = 0x4B56;
        desc.product_id = 0x0001;
        desc.name = "Kestrivel Test Pad";
        const int device = SDL_JoystickAttachVirtualEx(&desc);
        // The handle stays open in s_vpads because the button and axis setters act on a joystick,
        // not on a device index.
        SDL_Joystick* joy = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
        if (!joy) {
            std::fprintf(stderr, "[launcher] virtual gamepad could not be attached: %s\n", SDL_GetError());
            if (device >= 0) SDL_JoystickDetachVirtual(device);
            break;
        }
        // A virtual axis starts at 0, which the gamepad mapping reads as a half-pulled trigger.
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        s_vpads[s_vpad_count++] = joy;
    }
    return s_vpad_count;
}

void launcher_input_test_vpad_button(int pad, int button, int down) {
    if (pad < 0 || pad >= s_vpad_count || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return;
    SDL_JoystickSetVirtualButton(s_vpads[pad], button, down ? SDL_PRESSED : SDL_RELEASED);
}

// Traced for a trigger: 0 gives -32,768, 1 gives -32,765, 16,384 gives 1 and 32,767 gives 32,767.
// Sticks pass through unchanged.
void launcher_input_test_vpad_axis(int pad, int axis, int value) {
    if (pad < 0 || pad >= s_vpad_count || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX || value < -32768 ||
        value > 32767)
        return;
    // Triggers take the gamepad's 0..32,767 (negative is released); SDL maps the stick's full range
    // onto it, rounding down, so the stick value is rounded up.
    if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
        value = value <= 0 ? -32768 : -32768 + int((int64_t(value) * 65535 + 32766) / 32767);
    SDL_JoystickSetVirtualAxis(s_vpads[pad], axis, Sint16(value));
}
