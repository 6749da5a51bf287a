// The host's loop while the rewind view is open.
#pragma once

#include <cstdint>

// Runs until the view closes (cancel, accept, the rewind hotkey or the window closing); the guest
// is frozen meanwhile and the held picture is presented with the panel over it.
void rewind_host_pause_loop();
// Presents the last picture again with the on-screen images of now, after advancing the panel's
// slide; every pause loop presents through it.
void rewind_pause_present();
// The end of one pass of a loop that holds the guest: the stop check, the held picture presented
// again (when `present`), tools served, the watchdog told the host is alive, then a short sleep.
void pause_loop_pass_end(bool present, unsigned sleep_ms);

// The four held navigation inputs of the rewind view.
struct RewindNavHeld {
    int left = 0, right = 0, confirm = 0, cancel = 0;
    bool operator==(const RewindNavHeld&) const = default;
};
// From the keyboard state (null while the window lacks input focus), the keys pressed since the
// last poll (null for none; a tap shorter than one pass of the pause loop is gone from the state
// by the time it is read), player 1's pad word (active low, 0xFFFF with nothing held) and player
// 1's left stick X (0 without a gamepad).
RewindNavHeld rewind_nav_from(const uint8_t* keys, const uint8_t* pressed, uint32_t pad_word, int stick_x);
// Feeds what the player holds now, and the keys pressed since the last poll, to the rewind view.
void rewind_poll_nav(unsigned now_ms, const uint8_t* pressed);
