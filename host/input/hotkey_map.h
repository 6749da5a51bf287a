// The hotkey map: 18 host actions, each bound to up to four key chords, read from the
// [KeyMap] section of config.ini. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

enum HostAction : int {
    HOTKEY_FULLSCREEN = 0,
    HOTKEY_TURBO,
    HOTKEY_VOLUME_UP,
    HOTKEY_VOLUME_DOWN,
    HOTKEY_DISPLAY_PERF,
    HOTKEY_REWIND,
    HOTKEY_SAVE_STATE_MENU,
    HOTKEY_SCANLINES,
    HOTKEY_TURBO_TOGGLE,
    HOTKEY_CAPTURE_MARK,
    HOTKEY_OPEN_LAUNCHER,
    HOTKEY_MOUSE_CAPTURE,
    HOTKEY_REPLAY_RECORD,
    HOTKEY_RUNTIME_MENU,
    HOTKEY_SWAP_CONTROLLER_PORTS,
    HOTKEY_ANALOG_MODE,
    HOTKEY_QUICK_SAVE,
    HOTKEY_QUICK_LOAD,
    HOTKEY_ACTION_COUNT
};

// Rebuilds the map from a file (null or unreadable: defaults only).
void host_keymap_load(const char* path);
int host_keymap_match_event(int action, int key, int scancode, int modifiers);
int host_keymap_match(int action, int key, int modifiers);
// keys: SDL's keyboard-state array (indexed by scancode).
int host_keymap_down(int action, const uint8_t* keys, int modifiers);
char* host_keymap_label(int action, char* buffer, size_t size);
// Forgets the map as if it had never been loaded (tests).
void host_keymap_clear();
