// The hotkey map read from config.ini, its labels, and player 1's gamepad shortcuts: chords,
// direct shortcuts, the buttons they claim from the game and the Steam desktop echo guard.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input/hotkey_map.h"
#include "host/input/mouse_capture.h"
#include "host/input/pad_capture.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/state/host_state.h"
#include "test_support.h"
#include "virtual_pad.h"

namespace {

// The directory goes away when this returns, so the map must not depend on the file after loading.
void load_keymap(const std::string& text) {
    testsupport::TempDir dir;
    testsupport::write_text(dir / "config.ini", text);
    host_keymap_load((dir / "config.ini").string().c_str());
}

std::string label(int action) {
    char buf[32];
    return host_keymap_label(action, buf, sizeof buf);
}

TEST(HotkeyMap, FileGrammar) {
    // A probe is one key event and the expected answer. A scancode of 0 leaves the match to the
    // key code.
    struct Probe {
        int action, key, scancode, mods, want;
    };
    struct Case {
        const char* file;
        std::vector<Probe> probes;
    } cases[] = {
        // Defaults without a file, with both Ctrl keys counting alike and Num Lock ignored.
        {nullptr,
         {{HOTKEY_FULLSCREEN, SDLK_F11, 0, 0, 1},
          {HOTKEY_FULLSCREEN, SDLK_RETURN, 0, KMOD_LALT, 1},
          {HOTKEY_FULLSCREEN, SDLK_RETURN, 0, 0, 0},
          {HOTKEY_CAPTURE_MARK, SDLK_m, 0, KMOD_LCTRL, 1},
          {HOTKEY_CAPTURE_MARK, SDLK_m, 0, KMOD_RCTRL | KMOD_NUM, 1},
          {HOTKEY_CAPTURE_MARK, SDLK_m, 0, KMOD_RCTRL | KMOD_SHIFT, 0},
          {HOTKEY_QUICK_LOAD, SDLK_F5, 0, KMOD_RSHIFT, 1},
          {HOTKEY_QUICK_SAVE, SDLK_F5, 0, KMOD_RSHIFT, 0},
          {HOTKEY_ACTION_COUNT, SDLK_F5, 0, 0, 0}}},
        // None or an empty value leaves an action unbound; other sections and comments are skipped.
        {"[Other]\nTurbo = F2\n[keymap]\n# c\n ; c\nFullscreen = None\nScanlines =\n",
         {{HOTKEY_FULLSCREEN, SDLK_F11, 0, 0, 0},
          {HOTKEY_SCANLINES, SDLK_F6, 0, 0, 0},
          {HOTKEY_TURBO, SDLK_F2, 0, 0, 0},
          {HOTKEY_TURBO, SDLK_TAB, 0, 0, 1}}},
        // Prefixes in any case and order; a fifth chord is dropped; an unknown key is skipped.
        {"[KeyMap]\r\nquickload = shift+f5, F4\r\nTURBO = A, B, C, D, E\r\nRewind = Nosuch, ctrl+ALT+r\r\n",
         {{HOTKEY_QUICK_LOAD, SDLK_F5, 0, KMOD_LSHIFT, 1},
          {HOTKEY_QUICK_LOAD, SDLK_F4, 0, 0, 1},
          {HOTKEY_QUICK_LOAD, SDLK_F5, 0, 0, 0},
          {HOTKEY_TURBO, SDLK_d, 0, 0, 1},
          {HOTKEY_TURBO, SDLK_e, 0, 0, 0},
          {HOTKEY_REWIND, SDLK_r, 0, KMOD_CTRL | KMOD_ALT, 1},
          {HOTKEY_REWIND, SDLK_F8, 0, 0, 0}}},
        // With a scancode the key or the scancode may match (another keyboard layout).
        {"[KeyMap]\nRuntimeMenu = Q\n",
         {{HOTKEY_RUNTIME_MENU, SDLK_a, SDL_SCANCODE_Q, 0, 1}, {HOTKEY_RUNTIME_MENU, SDLK_a, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        // The cases share one global map, so each load has to replace what the case before it
        // left. An action that a file does not name keeps its default: in the second case Turbo
        // stands under another section, so Tab still triggers it and F2 does not.
        if (c.file)
            load_keymap(c.file);
        else
            host_keymap_load(nullptr);
        // The capture covers the load alone, so a warning can come from the parser only.
        const std::string err = ::testing::internal::GetCapturedStderr();
        for (const Probe& p : c.probes)
            EXPECT_EQ(host_keymap_match_event(p.action, p.key, p.scancode, p.mods), p.want)
                << (c.file ? c.file : "(defaults)") << " action " << p.action << " key " << p.key;
        // An unknown key warns once by name, and the rest of its line still counts: Rewind keeps
        // Ctrl+Alt+R after Nosuch is skipped. The other files must load without a word.
        if (c.file && std::string(c.file).find("Nosuch") != std::string::npos)
            EXPECT_EQ(err, "host_keymap: unknown key 'Nosuch'\n");
        else
            EXPECT_EQ(err, "");
    }
}

TEST(HotkeyMap, LabelsAndHeldKeys) {
    host_keymap_clear();  // never loaded
    EXPECT_EQ(label(HOTKEY_REWIND), "F8");
    EXPECT_EQ(label(HOTKEY_SAVE_STATE_MENU), "F7");
    EXPECT_EQ(label(HOTKEY_MOUSE_CAPTURE), "Ctrl+F10");
    EXPECT_EQ(label(HOTKEY_TURBO), "");
    // The signs + and ; also serve as the modifier joiner and a comment mark, yet they must be
    // read as keys when they are the whole value.
    load_keymap("[KeyMap]\nVolumeUp = +\nScanlines = ;\nTurbo = shift+alt+ctrl+a\nRewind = None\n");
    EXPECT_EQ(label(HOTKEY_MOUSE_CAPTURE), "Ctrl+F10");
    EXPECT_EQ(label(HOTKEY_VOLUME_UP), "PLUS");
    EXPECT_EQ(label(HOTKEY_SCANLINES), "SEMI");
    // The label puts the modifiers in the order Ctrl, Alt, Shift, whatever order the file used.
    EXPECT_EQ(label(HOTKEY_TURBO), "Ctrl+Alt+Shift+A");
    EXPECT_EQ(label(HOTKEY_VOLUME_DOWN), "KEYPAD -");
    EXPECT_EQ(label(HOTKEY_REWIND), "");
    // HOTKEY_ACTION_COUNT is one past the last action and gives an empty label, not a read beyond
    // the table.
    EXPECT_EQ(label(HOTKEY_ACTION_COUNT), "");
    // Four bytes leave room for three characters and the terminator, so "KEYPAD -" is cut to
    // "KEY".
    char small[4];
    EXPECT_STREQ(host_keymap_label(HOTKEY_VOLUME_DOWN, small, sizeof small), "KEY");

    // Held keys are looked up by scancode in an array like the one from SDL_GetKeyboardState.
    uint8_t keys[512] = {};
    EXPECT_EQ(host_keymap_down(HOTKEY_FULLSCREEN, keys, 0), 0);
    keys[SDL_SCANCODE_F11] = 1;
    EXPECT_EQ(host_keymap_down(HOTKEY_FULLSCREEN, keys, 0), 1);
    // Modifiers have to match exactly: a plain F11 binding does not fire while Shift is held.
    EXPECT_EQ(host_keymap_down(HOTKEY_FULLSCREEN, keys, KMOD_SHIFT), 0);
    EXPECT_EQ(host_keymap_down(HOTKEY_FULLSCREEN, nullptr, 0), 0);
}

// Gives each test a virtual gamepad as player 1. The game side reads it through g_players, while
// the test moves its buttons and axes through a joystick handle of its own.
class PadShortcuts : public ::testing::Test {
protected:
    SDL_Joystick* joy = nullptr;
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // These globals survive from test to test, so a leftover permission or claim would change
        // the next result.
        g_direct_shortcut_allowed = 0;
        g_p1_claim_latched = g_p1_claimed_buttons = 0;
        g_rewind_enabled = true;
    }
    // Handles are closed before the virtual devices are detached and SDL shuts down. It also works
    // for a test that never opened a pad, because joy is then null.
    void TearDown() override {
        if (joy) SDL_JoystickClose(joy);
        for (int i = 0; i < 2; ++i) close_player(i);
        set_player_device(0, "none", PAD_MODE_ANALOG);
        virtualpad::detach_all();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    void open_pad(uint16_t vendor = 0x1234, uint16_t product = 0x5678) {
        const int index = virtualpad::attach("Shortcut Pad", vendor, product);
        // Player 1 must be on "auto" before the refresh, which is what binds the newly attached
        // pad to the player.
        set_player_device(0, "auto", PAD_MODE_ANALOG);
        ::testing::internal::CaptureStdout();
        refresh_player_devices();
        ::testing::internal::GetCapturedStdout();
        ASSERT_NE(g_players[0].gamepad, nullptr);
        // A second handle to the same device: the virtual-button calls need an SDL_Joystick, and
        // SDL counts the opens, so each handle is closed separately.
        joy = SDL_JoystickOpen(index);
    }
    // Makes the given buttons the complete set held, by clearing all the others first. SDL applies
    // virtual input on SDL_JoystickUpdate, so without that call the readers would still see the
    // old state.
    void hold(const std::vector<int>& buttons) {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joy, b, 0);
        for (int b : buttons) SDL_JoystickSetVirtualButton(joy, b, 1);
        SDL_JoystickUpdate();
    }
};

// A code from 1 up names one button as its index plus 1, so 10 is button 9. From 1000 up the rest
// is a button mask: 1004 is 1000 + 4, button 2, and 1012 is 1000 + 4 + 8, buttons 2 and 3
// together. One button needs Back as well unless its slot is marked direct, while a chord of two
// works without Back. An empty mask, a bit beyond the buttons and code 0 never fire.
TEST_F(PadShortcuts, ChordsNeedBackUnlessDirect) {
    EXPECT_EQ(hotkey_shortcut_down(PAD_SHORTCUT_FAST_FORWARD, 1004), 0);  // no gamepad
    open_pad();
    const int back = 4;
    struct Case {
        std::vector<int> held;
        int slot, code;
        uint32_t direct;
        int want;
    } cases[] = {
        {{2}, PAD_SHORTCUT_FAST_FORWARD, 1004, 0, 0},
        {{2, back}, PAD_SHORTCUT_FAST_FORWARD, 1004, 0, 1},
        {{2}, PAD_SHORTCUT_FAST_FORWARD, 1004, 1u << PAD_SHORTCUT_FAST_FORWARD, 1},
        {{2}, PAD_SHORTCUT_FAST_FORWARD, 1004, 1u << PAD_SHORTCUT_REWIND, 0},
        {{2, 3}, PAD_SHORTCUT_FAST_FORWARD, 1012, 0, 1},
        {{3}, PAD_SHORTCUT_FAST_FORWARD, 1012, 0, 0},
        {{back, 9}, PAD_SHORTCUT_REWIND, 10, 0, 1},
        {{9}, PAD_SHORTCUT_REWIND, 10, 0, 0},
        {{back}, PAD_SHORTCUT_REWIND, 1000, 0, 0},
        {{back}, PAD_SHORTCUT_REWIND, 1000 + (1 << 26), 0, 0},
        {{back}, PAD_SHORTCUT_REWIND, 0, 0, 0},
    };
    for (const Case& c : cases) {
        hold(c.held);
        g_direct_shortcut_allowed = c.direct;
        EXPECT_EQ(hotkey_shortcut_down(c.slot, c.code), c.want) << "code " << c.code << " direct " << c.direct;
    }
}

// An axis code is 100 + 2 * axis, plus 1 for the positive direction: 111 is 100 + 2 * 5 + 1, axis
// 5 pushed positive, and 110 is the same axis pushed negative.
TEST_F(PadShortcuts, AxisCodesNeedBackAndTheThreshold) {
    open_pad();
    struct Case {
        int code, axis, value, want;
    } cases[] = {
        {101, 0, 16001, 1},   // axis 0 positive
        {101, 0, 16000, 0},   // the threshold itself is not past it
        {100, 0, -16001, 1},  // axis 0 negative
        {111, 5, 20000, 1},   // the right trigger
        {110, 5, 20000, 0},
    };
    for (const Case& c : cases) {
        // Button 4 is Back, held throughout so that the axis alone decides the result.
        hold({4});
        // Axes keep their value until set again, so the previous case's axis is put back first.
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) SDL_JoystickSetVirtualAxis(joy, a, 0);
        SDL_JoystickSetVirtualAxis(joy, c.axis, int16_t(c.value));
        SDL_JoystickUpdate();
        EXPECT_EQ(hotkey_shortcut_down(PAD_SHORTCUT_REWIND, c.code), c.want) << c.code << " " << c.value;
    }
}

TEST_F(PadShortcuts, TitleDirectShortcutAndClaims) {
    // The title shortcut overwrites this global binding, so the old value is kept and restored at
    // the end.
    const uint32_t ff_before = g_hotkey_pad_fast_forward;
    ::testing::internal::CaptureStderr();
    // Either name being unknown rejects the pair: the message repeats both names and the binding
    // stays unchanged.
    apply_title_direct_shortcut("warp", "north");
    apply_title_direct_shortcut("fast_forward", "nosuch");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrivel: [controller] direct_shortcut 'warp' / button 'north' not recognised; ignored\n"
              "kestrivel: [controller] direct_shortcut 'fast_forward' / button 'nosuch' not recognised; ignored\n");
    EXPECT_EQ(g_hotkey_pad_fast_forward, ff_before);
    apply_title_direct_shortcut("fast_forward", "north");
    EXPECT_EQ(g_title_direct_shortcut, PAD_SHORTCUT_FAST_FORWARD);
    // North is button 3, so the code is 1000 + 8 = 1008, the mask form of a single button.
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1000u + (1u << 3));

    open_pad();
    // Not direct yet: nothing is withheld from the game.
    hold({3});
    pad_shortcut_claims_update();
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    // Slot 4 is refused with 0. The accepted slot takes effect on claims at the next update, which
    // is why the update is run again before the check.
    EXPECT_EQ(psx_mod_allow_direct_shortcut(4), 0);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(PAD_SHORTCUT_FAST_FORWARD), 1);
    pad_shortcut_claims_update();
    // The claim is a button mask, so button 3 appears as 8.
    EXPECT_EQ(g_p1_claimed_buttons, 1u << 3);
    EXPECT_EQ(hotkey_shortcut_down(PAD_SHORTCUT_FAST_FORWARD, int(g_hotkey_pad_fast_forward)), 1);
    // The shortcut goes away while the button is held: still claimed until it is released.
    pad_shortcuts_session_reset();
    // Dropping the claim in the middle of a press would give the game a button press that was
    // meant for the shortcut.
    pad_shortcut_claims_update();
    EXPECT_EQ(g_p1_claimed_buttons, 1u << 3);
    hold({});
    pad_shortcut_claims_update();
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    g_hotkey_pad_fast_forward = ff_before;
    g_title_direct_shortcut = -1;
}

TEST_F(PadShortcuts, SteamDesktopEchoGuard) {
    // The guard's window is stepped on the test's own clock, so a slow machine cannot close it early.
    static uint32_t now_ms = 0;
    // The clock is a plain function without captures, which is why now_ms is static.
    steam_desktop_echo_guard_set_clock([] { return now_ms; });
    // The first two rows share a vendor but differ in product, so the vendor id alone must not
    // switch the guard on.
    struct Case {
        uint16_t vendor, product;
        bool guards;
    } cases[] = {{0x28DE, 0x1205, true}, {0x28DE, 0x11FF, false}, {0x1234, 0x5678, false}};
    for (const Case& c : cases) {
        // Moves well past the 150 ms window, so a press from the previous case cannot still be
        // guarding.
        now_ms += 10000;
        open_pad(c.vendor, c.product);
        g_players[0].deadzone = 3000;
        hold({});
        SDL_JoystickSetVirtualAxis(joy, 0, 2000);  // inside the deadzone
        SDL_JoystickUpdate();
        EXPECT_FALSE(steam_desktop_echo_guard());
        hold({0});
        EXPECT_EQ(steam_desktop_echo_guard(), c.guards) << c.vendor << ":" << c.product;
        // Released: the keyboard echo of that press may still arrive for 150 ms.
        hold({});
        now_ms += 150;
        // The window includes its last millisecond: 150 ms after the release still guards, 151
        // does not.
        EXPECT_EQ(steam_desktop_echo_guard(), c.guards);
        now_ms += 1;
        EXPECT_FALSE(steam_desktop_echo_guard());
        SDL_JoystickSetVirtualAxis(joy, 4, 5000);  // a trigger past 4096
        SDL_JoystickUpdate();
        EXPECT_EQ(steam_desktop_echo_guard(), c.guards);
        SDL_JoystickSetVirtualAxis(joy, 4, SDL_JOYSTICK_AXIS_MIN);  // a virtual trigger rests at the minimum
        SDL_JoystickUpdate();
        now_ms += 150;
        EXPECT_EQ(steam_desktop_echo_guard(), c.guards);
        now_ms += 1;
        EXPECT_FALSE(steam_desktop_echo_guard());
        // Each row needs a newly attached device with its own ids, so the fixture is taken down
        // and set up by hand inside the loop.
        TearDown();
        SetUp();
        // TearDown closed this handle but left the pointer set. Without clearing it, the
        // framework's own TearDown after the last row would close it a second time.
        joy = nullptr;
    }
    // Null gives up the test's clock, so later tests do not run on a frozen time.
    steam_desktop_echo_guard_set_clock(nullptr);
}

}  // namespace

extern std::vector<std::pair<std::string, int>> g_osd;

namespace {

// Without a window nothing is captured, but the wish flips and the player is told which key undoes it.
TEST(MouseCapture, ToggleOnlyForMousePlayers) {
    // The messages name the bound key, so the default map is loaded to make it Ctrl+F10.
    host_keymap_load(nullptr);
    g_osd.clear();
    set_player_device(0, "keyboard", PAD_MODE_ANALOG);
    set_player_device(1, "none", PAD_MODE_ANALOG);
    g_mouse_capture_wanted = true;
    // Neither player uses the mouse yet, so the toggle must leave the wish alone and show nothing.
    mouse_capture_toggle();
    EXPECT_TRUE(g_mouse_capture_wanted);
    EXPECT_TRUE(g_osd.empty());
    set_player_device(1, "mouse", PAD_MODE_ANALOG);
    // The wish starts as true, so the first toggle reports a release and the second a capture.
    mouse_capture_toggle();
    mouse_capture_toggle();
    ASSERT_EQ(g_osd.size(), 2u);
    EXPECT_EQ(g_osd[0], std::make_pair(std::string("Mouse released (Ctrl+F10 captures)"), 1500));
    EXPECT_EQ(g_osd[1].first, "Mouse captured (Ctrl+F10 releases)");
    EXPECT_FALSE(g_mouse_captured);
    set_player_device(1, "none", PAD_MODE_ANALOG);
    set_player_device(0, "none", PAD_MODE_ANALOG);
}

}  // namespace
