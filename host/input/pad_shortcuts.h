// Player 1's gamepad shortcuts (rewind, save-state menu, fast forward and its toggle), the
// title's direct shortcut, the buttons those shortcuts take from the game, and the guard against
// keyboard echoes of a Steam controller in desktop mode. Emulation thread only.
#pragma once
#include <cstdint>
#include <string>

enum PadShortcutSlot : int {
    PAD_SHORTCUT_REWIND = 0,
    PAD_SHORTCUT_SAVE_STATE_MENU = 1,
    PAD_SHORTCUT_FAST_FORWARD = 2,
    PAD_SHORTCUT_FAST_FORWARD_TOGGLE = 3,
};

// The pad codes of the shortcuts, from the settings.
extern uint32_t g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
extern uint32_t g_direct_shortcut_allowed;  // bit per slot: its single-button code needs no Back
extern int g_title_direct_shortcut;         // slot, or -1 when the title chose none
extern uint32_t g_p1_claim_latched;

// Whether player 1's gamepad holds the chord a pad code names for a slot.
int hotkey_shortcut_down(int slot, int code);
// The title's [controller] direct_shortcut choice.
void apply_title_direct_shortcut(const std::string& shortcut, const std::string& button);
// The mod call that lets a slot's single-button code work without Back: 1 for slots 0..3, else 0.
extern "C" int psx_mod_allow_direct_shortcut(unsigned slot);
// Once per host frame: the buttons of player 1 that pad sampling must keep from the game.
void pad_shortcut_claims_update();
// Session start: no slot is direct.
void pad_shortcuts_session_reset();
// Whether key and mouse presses are to be dropped as the keyboard echo of a Steam controller in
// desktop mode: while any of its inputs is active and for 150 ms after the last one.
bool steam_desktop_echo_guard();
// The millisecond clock the echo guard reads (null: SDL_GetTicks), so tests step across its window.
void steam_desktop_echo_guard_set_clock(uint32_t (*now_ms)());
// Whether an SDL gamepad button (0..25) is held on player 1's open gamepad.
bool p1_gamepad_button_held(int button);
