// The mod option capture the window loop feeds events to: tokens for keys, mouse buttons and the
// wheel, Escape disarming, and what it swallows or lets through.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "launcher/ui/mod_binding_capture.h"

namespace {

// Builds SDL events by hand and passes them one at a time to the capture, checking the return
// value and the shared s_mod_binding_capture after each. The helpers set only the fields a case
// needs on a zeroed event, so no window or real input takes part. Each table row resets and arms
// the capture again, so rows do not depend on their order. The Escape steps after the table do:
// each relies on the state the one before it left.
SDL_Event key(Uint32 type, SDL_Scancode code, SDL_Keycode sym = SDLK_a, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    e.key.repeat = repeat;
    return e;
}

SDL_Event button(Uint8 b) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = b;
    return e;
}

SDL_Event wheel(Sint32 y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.direction = direction;
    return e;
}

TEST(ModBindingCapture, TokensAndWhatIsSwallowed) {
    struct Case {
        const char* what;
        SDL_Event event;
        bool wheel_accepted;
        bool consumed;
        // Empty when the event yields no token, whether it was swallowed or passed on.
        const char* token;
    } const cases[] = {
        {"key", key(SDL_KEYDOWN, SDL_SCANCODE_F), false, true, "key:9"},
        {"scancode 0 ignored", key(SDL_KEYDOWN, SDL_SCANCODE_UNKNOWN), false, true, ""},
        {"scancode 512 ignored", key(SDL_KEYDOWN, SDL_Scancode(512)), false, true, ""},
        {"repeat goes on", key(SDL_KEYDOWN, SDL_SCANCODE_F, SDLK_f, 1), false, false, ""},
        {"key up goes on", key(SDL_KEYUP, SDL_SCANCODE_F), false, false, ""},
        {"mouse 3", button(3), false, true, "mouse:3"},
        {"mouse 6 ignored", button(6), false, true, ""},
        {"wheel not accepted", wheel(1), false, true, ""},
        {"wheel up", wheel(2), true, true, "wheel:up"},
        {"wheel down", wheel(-1), true, true, "wheel:down"},
        {"wheel flipped", wheel(1, SDL_MOUSEWHEEL_FLIPPED), true, true, "wheel:down"},
    };
    for (const Case& c : cases) {
        // The state is shared, so key:9 from the first row could otherwise still be there when the
        // second row expects an empty token.
        mod_binding_capture_reset();
        s_mod_binding_capture.armed_id = 4;
        s_mod_binding_capture.wheel_accepted = c.wheel_accepted;
        EXPECT_EQ(mod_binding_capture_event(c.event), c.consumed) << c.what;
        EXPECT_EQ(s_mod_binding_capture.token, c.token) << c.what;
        EXPECT_EQ(s_mod_binding_capture.armed_id, 4) << c.what;  // a token does not disarm
    }
    // Escape disarms; nothing is consumed while not armed.
    mod_binding_capture_reset();
    s_mod_binding_capture.armed_id = 4;
    // Set by hand so that Escape has a token to clear as well as an id.
    s_mod_binding_capture.token = "key:9";
    EXPECT_TRUE(mod_binding_capture_event(key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)));
    EXPECT_EQ(s_mod_binding_capture.armed_id, 0);
    EXPECT_EQ(s_mod_binding_capture.token, "");
    // The same press gave key:9 while armed.
    EXPECT_FALSE(mod_binding_capture_event(key(SDL_KEYDOWN, SDL_SCANCODE_F)));
}

}  // namespace
