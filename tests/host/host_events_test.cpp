#include "host/host_events.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/crash_trace.h"
#include "host/input/hotkey_map.h"
#include "host/input/input_guard.h"
#include "host/input/players.h"
#include "host/osd/host_osd.h"
#include "host/video/cadence.h"
#include "host/video/look.h"
#include "psx/sio.h"
#include "test_support.h"

namespace {

bool start_events() {
    const testsupport::EnvRestore restore({"SDL_VIDEODRIVER"});
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return SDL_Init(SDL_INIT_EVENTS) == 0;
}

TEST(HostEvents, EmptyQueueGoesOn) {
    ASSERT_TRUE(start_events()) << SDL_GetError();
    EXPECT_TRUE(drain_host_events());
    SDL_Quit();
}

TEST(HostEvents, WindowCloseEndsTheRunInOrder) {
    EXPECT_EXIT(
        {
            if (!start_events()) std::exit(3);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            drain_host_events();
            std::exit(4);  // not reached: the close ends the process first
        },
        testing::ExitedWithCode(0), "");
}

// ---- hotkeys from the keyboard ----

SDL_Event key(SDL_Keycode k, int mods = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    e.key.keysym.mod = Uint16(mods);
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

std::string press(const SDL_Event& e) {
    host_osd_push("-", 0);
    SDL_Event copy = e;
    SDL_PushEvent(&copy);
    EXPECT_TRUE(drain_host_events());
    return host_osd_last();
}

TEST(HostEvents, KeysActOnTheirHotkeys) {
    ASSERT_TRUE(start_events()) << SDL_GetError();
    testsupport::TempDir dir;
    testsupport::write_text(dir / "config.ini", "[KeyMap]\nRuntimeMenu = F1\nQuickSave = F1\n");
    host_keymap_load((dir / "config.ini").string().c_str());
    host_volume_set(50);
    g_video_scanlines = 0;  // the end of this case leaves them on
    struct Case {
        SDL_Event event;
        const char* osd;  // "-" when no message is shown
        int volume = -1;  // the master volume afterwards (-1: not checked)
    } cases[] = {
        // A menu key that is also a quick-state key only says so, and only on the first press.
        {key(SDLK_F1), "Hotkey conflict: change the menu or quick-state binding in Settings"},
        {key(SDLK_F1, 0, true), "-"},
        // Volume repeats while held (shown as the bar); the window toggle acts once (no window here).
        {key(SDLK_KP_MINUS), "-", 45},
        {key(SDLK_KP_MINUS, 0, true), "-", 40},
        {key(SDLK_F11), "Fullscreen change failed", 40},
        {key(SDLK_F11, 0, true), "-", 40},
        {key(SDLK_m, KMOD_RCTRL), "Capture mark needs a debug-tools build"},
        {key(SDLK_F6), "Scanlines on"},
        {key(SDLK_F6), "Scanlines off"},
        {key(SDLK_f), "FPS readout on"},
        {key(SDLK_f), "-"},  // off without a window title to restore
        // Without a roster and outside netplay the tray reinserts the current disc.
        {key(SDLK_c, KMOD_LCTRL), "CD reinsert"},
        {key(SDLK_c, KMOD_LCTRL, true), "CD reinsert"},
        {key(SDLK_F9), "Fast forward: 4.0x (locked)"},
        {key(SDLK_F9), "Fast forward: off"},
        {key(SDLK_F6, KMOD_LCTRL), "Controller 1 is in console port 2"},
        {key(SDLK_F6, KMOD_RCTRL), "Controller 1 is in console port 1"},
        // Escape outside netplay is only what it is bound to: nothing.
        {key(SDLK_ESCAPE), "-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(press(c.event), c.osd) << "key " << c.event.key.keysym.sym << " repeat " << int(c.event.key.repeat);
        if (c.volume >= 0) {
            EXPECT_EQ(host_volume_get(), c.volume);
            EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 1);
        }
    }
    EXPECT_EQ(host_volume_get(), 40);
    // An action of the first-press list ends the event; a held key then only repeats the volume.
    testsupport::write_text(dir / "config.ini", "[KeyMap]\nScanlines = F2\nVolumeUp = F2\n");
    host_keymap_load((dir / "config.ini").string().c_str());
    EXPECT_EQ(press(key(SDLK_F2)), "Scanlines on");
    EXPECT_EQ(host_volume_get(), 40);
    press(key(SDLK_F2, 0, true));
    EXPECT_EQ(host_volume_get(), 45);
    SDL_Quit();
}

TEST(HostEvents, PortSwapFollowsTheToggle) {
    g_controller_ports_swapped = false;
    controller_port_swap_toggle();
    EXPECT_TRUE(g_controller_ports_swapped);
    EXPECT_EQ(sio_get_pads_swapped(), 1);
    // The key that swapped is kept from the game for a moment.
    EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
    EXPECT_EQ(savestate_input_guard_active(), 1);
    controller_port_swap_toggle();
    EXPECT_FALSE(g_controller_ports_swapped);
    EXPECT_EQ(sio_get_pads_swapped(), 0);
}

}  // namespace
