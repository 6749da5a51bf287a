/*
 * Polls player 1's open gamepad through SDL to decide which shortcuts fire and which buttons the
 * game may not see. Each slot has a pad code; hotkey_shortcut_down decodes it, and slot_direct
 * tells whether a single-button code may skip Back. A title can pick a slot and button, but the
 * slot becomes direct only through psx_mod_allow_direct_shortcut, whose grants last until the
 * session reset. The claim update relies on the same grants, so a button that fires directly is
 * also withheld from the game. The Steam echo guard stands apart and keeps only a last-activity
 * time.
 */
#include "host/input/pad_shortcuts.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "host/input/players.h"
#include "host/state/host_state.h"
#include "platform/log.h"
#include "platform/sdl3_gamepad.h"
#include "psx/rewind.h"

// Codes above 1000 are 1000 plus a mask of SDL button bits: 1272 - 1000 = 272 = 16 + 256, so Back
// (bit 4) together with button 8. 0 means no shortcut.
uint32_t g_hotkey_pad_rewind = 1272, g_hotkey_pad_save_state_menu = 2040, g_hotkey_pad_fast_forward = 1528,
         g_hotkey_pad_fast_forward_toggle = 0;
uint32_t g_direct_shortcut_allowed = 0;
int g_title_direct_shortcut = -1;
uint32_t g_p1_claim_latched = 0;
uint32_t g_p1_claimed_buttons = 0;

namespace {

constexpr int kBack = 4;
constexpr int kButtons = 26;
constexpr int kAxisThreshold = 16000;
uint32_t s_steam_last_activity = 0;
uint32_t (*s_steam_clock)() = nullptr;

SDL_GameController* p1_pad() { return static_cast<SDL_GameController*>(g_players[0].gamepad); }

bool axis_past(SDL_GameController* pad, int axis, bool positive) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
    const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(axis));
    return positive ? v > kAxisThreshold : v < -kAxisThreshold;
}

bool slot_direct(int slot) {
    if (slot < 0 || slot > 3 || !(g_direct_shortcut_allowed & (1u << slot))) return false;
    // A granted rewind slot still needs Back, and claims no button, while rewind is off or blocked
    // for the title.
    if (slot == PAD_SHORTCUT_REWIND) return g_rewind_enabled && !psx_rewind_title_blocked();
    return true;
}

bool single_bit(uint32_t m) { return m != 0 && (m & (m - 1)) == 0; }

// The pad code setting of a slot (0..3).
uint32_t& slot_code(int slot) {
    switch (slot) {
        case PAD_SHORTCUT_REWIND: return g_hotkey_pad_rewind;
        case PAD_SHORTCUT_SAVE_STATE_MENU: return g_hotkey_pad_save_state_menu;
        case PAD_SHORTCUT_FAST_FORWARD: return g_hotkey_pad_fast_forward;
        default: return g_hotkey_pad_fast_forward_toggle;
    }
}

}  // namespace

bool p1_gamepad_button_held(int button) {
    SDL_GameController* pad = p1_pad();
    if (!pad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
    return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(button)) != 0;
}

int hotkey_shortcut_down(int slot, int code) {
    SDL_GameController* pad = p1_pad();
    if (code <= 0 || !pad) return 0;
    const bool direct = slot_direct(slot);
    if (code < 1000) {
        if (!p1_gamepad_button_held(kBack)) return 0;
        if (code <= 99) return code - 1 <= 25 && p1_gamepad_button_held(code - 1) ? 1 : 0;
        // Codes 100..111 name an axis and a direction: 103 / 2 - 50 is axis 1 and odd means
        // positive, while 100 is axis 0 negative.
        if (code >= 100 && code <= 111) return axis_past(pad, code / 2 - 50, (code & 1) != 0) ? 1 : 0;
        return 0;
    }
    // An empty mask would pass the loop below with no button held.
    if (code == 1000) return 0;
    const uint32_t mask = static_cast<uint32_t>(code - 1000);
    if (single_bit(mask) && !direct && !p1_gamepad_button_held(kBack)) return 0;
    if (mask >> kButtons) return 0;
    for (int b = 0; b < kButtons; ++b)
        if ((mask & (1u << b)) && !p1_gamepad_button_held(b)) return 0;
    return 1;
}

void apply_title_direct_shortcut(const std::string& shortcut, const std::string& button) {
    static const char* const kSlots[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    int slot = -1;
    for (int i = 0; i < 4; ++i)
        if (shortcut == kSlots[i]) slot = i;
    const int b = sdl3::GetGamepadButtonFromString(button.c_str());
    if (slot < 0 || b < 0 || b >= kButtons) {
        platform::log_error("[controller] direct_shortcut '%s' / button '%s' not recognised; ignored", shortcut.c_str(),
                            button.c_str());
        return;
    }
    g_title_direct_shortcut = slot;
    g_title_direct_button = b;
    // Button 8 gives 1000 + 256 = 1256. Until the slot is granted, this code still needs Back.
    slot_code(slot) = 1000u + (1u << b);
}

int psx_mod_allow_direct_shortcut(unsigned slot) {
    if (slot > 3) return 0;
    g_direct_shortcut_allowed |= 1u << slot;
    return 1;
}

void pad_shortcuts_session_reset() { g_direct_shortcut_allowed = 0; }

void pad_shortcut_claims_update() {
    uint32_t claimed = 0;
    for (int slot = 0; slot < 4; ++slot) {
        if (!slot_direct(slot)) continue;
        const uint32_t code = slot_code(slot);
        if (code > 1000 && single_bit(code - 1000) && ((code - 1000) >> kButtons) == 0) claimed |= code - 1000;
    }
    uint32_t held = 0;
    for (int b = 0; b < kButtons; ++b)
        if (p1_gamepad_button_held(b)) held |= 1u << b;
    // A claimed button stays withheld until it is released, even if its slot stops being direct
    // mid-press; otherwise the game would see a press begin. With button 8 down, 256 stays latched
    // after claimed drops to 0.
    g_p1_claim_latched = (g_p1_claim_latched | claimed) & held;
    g_p1_claimed_buttons = claimed | g_p1_claim_latched;
}

bool steam_desktop_echo_guard() {
    SDL_GameController* pad = p1_pad();
    if (g_players[0].kind != PLAYER_DEVICE_GAMEPAD || !pad) return false;
    if (SDL_GameControllerGetVendor(pad) != 0x28DE || SDL_GameControllerGetProduct(pad) == 0x11FF) return false;
    const uint32_t now = s_steam_clock ? s_steam_clock() : SDL_GetTicks();
    bool active = false;
    for (int b = 0; b < kButtons && !active; ++b) active = p1_gamepad_button_held(b);
    const int dz = g_players[0].deadzone;
    for (int a = 0; a < 4 && !active; ++a) {
        const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
        active = v > dz || v < -dz;
    }
    for (int a = 4; a < 6 && !active; ++a)
        active = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a)) > 4096;
    if (active) {
        // 0 stands for no activity yet, so a clock reading of 0 is stored as 1.
        s_steam_last_activity = now ? now : 1;
        return true;
    }
    // The <= now test keeps the unsigned subtraction from wrapping if the clock steps back.
    // Activity at 1000 still guards at 1150 but not at 1151.
    return s_steam_last_activity != 0 && s_steam_last_activity <= now && now - s_steam_last_activity <= 150;
}

void steam_desktop_echo_guard_set_clock(uint32_t (*now_ms)()) { s_steam_clock = now_ms; }
