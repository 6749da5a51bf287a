// The save-state menu's keys, fed as SDL events to its loop: slot keys and wrapping, closing, and
// the F7 that opened it being ignored while it is still held.
#include "host/savestate_menu.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <thread>

#include "host/input/hotkey_map.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "host/savestate_frontend.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "test_support.h"

namespace {

SDL_Event key(SDL_Keycode k, Uint32 type = SDL_KEYDOWN) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    return e;
}

// Opens the menu with F7 (still held), queues the keys, runs the loop and closes it with Escape a
// few passes later (an arrow key moves the slot on the pass after its event).
int slot_after(std::initializer_list<SDL_Event> events) {
    savestate_menu_toggle(SDLK_F7);
    EXPECT_TRUE(savestate_menu_open);
    for (SDL_Event e : events) SDL_PushEvent(&e);
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SDL_Event escape = key(SDLK_ESCAPE);
        SDL_PushEvent(&escape);
    });
    savestate_menu_host_pause_loop();
    closer.join();
    int slot = -1;
    psx_savestate_menu_get_state(nullptr, &slot, nullptr);
    return slot;
}

TEST(SaveStateMenu, SlotKeysWrapAndTheOpeningKeyWaitsForItsRelease) {
    const testsupport::EnvRestore restore({"SDL_VIDEODRIVER"});
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    host_keymap_load(nullptr);
    EXPECT_EQ(slot_after({key(SDLK_EQUALS)}), 11);
    EXPECT_EQ(slot_after({key(SDLK_MINUS)}), 10);
    EXPECT_EQ(slot_after({key(SDLK_1), key(SDLK_LEFT)}), 11);
    EXPECT_EQ(slot_after({key(SDLK_0), key(SDLK_DOWN)}), 10);
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_STREQ(host_osd_last(), "Save states closed");
    // F7 pressed again while the opening press is held does nothing; released and pressed, it closes.
    savestate_menu_toggle(SDLK_F7);
    for (SDL_Event e : {key(SDLK_F7), key(SDLK_5), key(SDLK_F7, SDL_KEYUP), key(SDLK_F7)}) SDL_PushEvent(&e);
    savestate_menu_host_pause_loop();
    EXPECT_FALSE(savestate_menu_open);
    int slot = -1;
    psx_savestate_menu_get_state(nullptr, &slot, nullptr);
    EXPECT_EQ(slot, 4);
    SDL_Quit();
}

// The mods' switches reach the title blocks of save states and of rewind, each on its own.
TEST(SaveStateMenu, ModSwitchesBlockSaveStatesAndRewind) {
    psx_mod_set_savestate_blocked(1);
    EXPECT_NE(savestate_title_blocked(), 0);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
    psx_mod_set_rewind_blocked(7);
    EXPECT_NE(psx_rewind_title_blocked(), 0);
    psx_mod_set_savestate_blocked(0);
    psx_mod_set_rewind_blocked(0);
    EXPECT_EQ(savestate_title_blocked(), 0);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
}

}  // namespace
