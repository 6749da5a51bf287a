// What the rewind view reads as its four navigation inputs from the keyboard, player 1's pad word
// and the left stick.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/rewind_pause_loop.h"

namespace {

// Each row is compared as a whole RewindNavHeld, so an input that also sets a field it should not
// fails its row.
TEST(RewindNav, KeysPadAndStickGiveTheFourInputs) {
    struct Case {
        const char* name;
        std::vector<SDL_Scancode> keys;
        // False passes a null key array instead of an empty one, so the keys listed in that row
        // must count for nothing.
        bool focused;
        // A cleared bit is a pressed button: 0xFFFF is none, and 0xFFFF & ~0x4000u = 0xBFFF is
        // cross alone.
        uint32_t pad;  // active low
        // The threshold itself is still neutral: -16000 gives nothing, -16001 gives left.
        int stick_x;
        // Field order is left, right, confirm, cancel, so {1, 0, 1, 0} is left and confirm
        // together.
        RewindNavHeld want;
    };
    const Case cases[] = {
        {"nothing held", {}, true, 0xFFFF, 0, {}},
        {"arrow keys", {SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT}, true, 0xFFFF, 0, {1, 1, 0, 0}},
        {"enter confirms", {SDL_SCANCODE_RETURN}, true, 0xFFFF, 0, {0, 0, 1, 0}},
        {"space confirms", {SDL_SCANCODE_SPACE}, true, 0xFFFF, 0, {0, 0, 1, 0}},
        {"escape cancels", {SDL_SCANCODE_ESCAPE}, true, 0xFFFF, 0, {0, 0, 0, 1}},
        {"backspace cancels", {SDL_SCANCODE_BACKSPACE}, true, 0xFFFF, 0, {0, 0, 0, 1}},
        {"keys without focus", {SDL_SCANCODE_LEFT, SDL_SCANCODE_RETURN}, false, 0xFFFF, 0, {}},
        {"d-pad left", {}, true, 0xFFFF & ~0x0080u, 0, {1, 0, 0, 0}},
        {"d-pad right", {}, true, 0xFFFF & ~0x0020u, 0, {0, 1, 0, 0}},
        {"cross confirms", {}, true, 0xFFFF & ~0x4000u, 0, {0, 0, 1, 0}},
        {"circle cancels", {}, true, 0xFFFF & ~0x2000u, 0, {0, 0, 0, 1}},
        {"select cancels", {}, true, 0xFFFF & ~0x0001u, 0, {0, 0, 0, 1}},
        {"r3 cancels", {}, true, 0xFFFF & ~0x0004u, 0, {0, 0, 0, 1}},
        {"square, triangle and start do nothing", {}, true, 0xFFFF & ~0x9008u, 0, {}},
        {"stick at the threshold", {}, true, 0xFFFF, -16000, {}},
        {"stick past it to the left", {}, true, 0xFFFF, -16001, {1, 0, 0, 0}},
        {"stick past it to the right", {}, true, 0xFFFF, 16001, {0, 1, 0, 0}},
        {"pad and keys together", {SDL_SCANCODE_LEFT}, true, 0xFFFF & ~0x4000u, 0, {1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        // Zeroed afresh for each row, so no key carries over from the row before; the size lets
        // any scancode serve as the index.
        uint8_t keys[SDL_NUM_SCANCODES] = {};
        for (SDL_Scancode k : c.keys) keys[k] = 1;
        EXPECT_EQ(rewind_nav_from(c.focused ? keys : nullptr, nullptr, c.pad, c.stick_x), c.want) << c.name;
    }
}

// A tap shorter than one pass of the pause loop is released before the poll reads the keyboard;
// its key-down still counts for that poll, and only for the navigation keys.
TEST(RewindNav, KeysPressedSinceTheLastPollCountAsHeld) {
    struct Case {
        const char* name;
        SDL_Scancode pressed;
        // Focus takes away only the held-key array. The press array is passed either way, so the
        // Return tapped before focus was lost still confirms.
        bool focused;
        RewindNavHeld want;
    };
    const Case cases[] = {
        {"left tapped", SDL_SCANCODE_LEFT, true, {1, 0, 0, 0}},
        {"right tapped", SDL_SCANCODE_RIGHT, true, {0, 1, 0, 0}},
        {"space tapped", SDL_SCANCODE_SPACE, true, {0, 0, 1, 0}},
        {"backspace tapped", SDL_SCANCODE_BACKSPACE, true, {0, 0, 0, 1}},
        {"focus lost after the tap", SDL_SCANCODE_RETURN, false, {0, 0, 1, 0}},
        {"another key tapped", SDL_SCANCODE_A, true, {}},
    };
    for (const Case& c : cases) {
        uint8_t keys[SDL_NUM_SCANCODES] = {};
        uint8_t pressed[SDL_NUM_SCANCODES] = {};
        // The key is marked only here and stays 0 in keys, as after a release; with the pad and
        // stick neutral, a set field can come only from this array.
        pressed[c.pressed] = 1;
        EXPECT_EQ(rewind_nav_from(c.focused ? keys : nullptr, pressed, 0xFFFF, 0), c.want) << c.name;
    }
}

}  // namespace
