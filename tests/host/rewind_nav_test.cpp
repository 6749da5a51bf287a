// What the rewind view reads as its four navigation inputs from the keyboard, player 1's pad word
// and the left stick.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/rewind_pause_loop.h"

namespace {

TEST(RewindNav, KeysPadAndStickGiveTheFourInputs) {
    struct Case {
        const char* name;
        std::vector<SDL_Scancode> keys;
        bool focused;
        uint32_t pad;  // active low
        int stick_x;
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
        uint8_t keys[SDL_NUM_SCANCODES] = {};
        for (SDL_Scancode k : c.keys) keys[k] = 1;
        EXPECT_EQ(rewind_nav_from(c.focused ? keys : nullptr, c.pad, c.stick_x), c.want) << c.name;
    }
}

}  // namespace
