/*
 * Exercises the player and device layer against a fake SIO and SDL virtual joysticks, so no
 * hardware is needed. A typical fixture test attaches pads, assigns a device text to a slot with
 * set_player_device, runs one refresh pass, and then reads the outcome from g_players and the fake
 * port. Both are process-wide state, so the fixture puts the slots and ports back before each
 * test. The environment switch tests stay outside the fixture and report through the exit code and
 * output of child processes.
 */
#include "host/input/players.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_sio.h"
#include "host/input/stick.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "virtual_pad.h"

// Declared ahead of its definition at the end of the file, because host_osd_push below already
// appends to it.
extern std::vector<std::pair<std::string, int>> g_osd;
// Takes the place of the on-screen display: each message is recorded with its duration, which lets
// ModeHotkey check what the player would have been told.
void host_osd_push(const char* text, int ms) { g_osd.emplace_back(text, ms); }

namespace {

class Players : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL counts subsystem initialisations, so this one is paired with the quit in TearDown. A
        // failed assertion here skips the test body.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        fakesio::reset();
        for (int i = 0; i < 2; ++i) {
            close_player(i);
            set_player_device(i, "none", PAD_MODE_ANALOG);
            // Opening a controller stores its instance id as the preference, so without this an id
            // from an earlier test would carry over.
            g_players[i].preferred_instance = -1;
        }
        players_reset_presented();
    }
    void TearDown() override {
        // Players let go of their controllers before the virtual devices disappear and before the
        // SDL subsystem that owns the handles is shut down.
        for (int i = 0; i < 2; ++i) close_player(i);
        virtualpad::detach_all();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    static int attach(const char* name, uint16_t vendor = 0x1234, uint16_t product = 0x5678) {
        return virtualpad::attach(name, vendor, product);
    }
    // A device index shifts when pads come and go, while the instance id stays with one
    // connection. The slots store instance ids, so expectations convert through here.
    static int instance_of(int index) { return SDL_JoystickGetDeviceInstanceID(index); }
    // Runs one device pass and returns what it printed. Captures cannot be nested, so a caller
    // must not already be capturing standard output.
    static std::string refresh() {
        ::testing::internal::CaptureStdout();
        refresh_player_devices();
        return ::testing::internal::GetCapturedStdout();
    }
};

// Keywords match in any letter case and with surrounding spaces. Text that is no keyword becomes a
// gamepad GUID with its letter case kept, and an overlong one is cut: the 43 characters of the
// last row leave 39.
TEST_F(Players, DeviceTexts) {
    struct Case {
        const char* text;
        uint32_t kind;
        const char* guid;
    } cases[] = {
        {"", PLAYER_DEVICE_NONE, ""},
        {" None ", PLAYER_DEVICE_NONE, ""},
        {"Keyboard ", PLAYER_DEVICE_KEYBOARD, ""},
        {"MOUSE", PLAYER_DEVICE_MOUSE, ""},
        {"guncon", PLAYER_DEVICE_GUNCON, ""},
        {"auto", PLAYER_DEVICE_GAMEPAD, ""},
        {"Controller", PLAYER_DEVICE_GAMEPAD, ""},
        {" 030000005e040000AB12000000000000 ", PLAYER_DEVICE_GAMEPAD, "030000005e040000AB12000000000000"},
        {"0123456789012345678901234567890123456789ABC", PLAYER_DEVICE_GAMEPAD,
         "012345678901234567890123456789012345678"},
    };
    for (const Case& k : cases) {
        // Set beforehand so that the check for 0 below proves that assigning a device clears an
        // earlier adoption.
        g_players[0].keyboard_seat_adopted = 1;
        set_player_device(0, k.text, PAD_MODE_DIGITAL);
        EXPECT_EQ(g_players[0].kind, k.kind) << k.text;
        EXPECT_STREQ(g_players[0].guid, k.guid) << k.text;
        EXPECT_EQ(g_players[0].pad_mode, PAD_MODE_DIGITAL);
        EXPECT_EQ(g_players[0].keyboard_seat_adopted, 0);
    }
}

TEST_F(Players, WheelNames) {
    struct Case {
        const char* name;
        bool wheel;
    } cases[] = {{"Test G29 Wheel", true},
                 {"Logitech g920", true},
                 {"FANATEC CSL", true},
                 {"Xbox Controller", false},
                 {"", false},
                 {"Driving Force GT", true}};
    for (const Case& k : cases) EXPECT_EQ(psx_controller_name_is_wheel(k.name), k.wheel) << k.name;
}

TEST_F(Players, OpensAControllerAndLogsIt) {
    const int idx = attach("Test Pad");
    set_player_device(0, "auto", PAD_MODE_ANALOG);
    const std::string out = refresh();
    // Compares the whole output, so an extra line would fail too. The log counts slots from 1,
    // hence index 0 appears as slot 1.
    EXPECT_EQ(out, "kestrivel runtime: opened controller for slot 1 (instance " + std::to_string(instance_of(idx)) +
                       "): Test Pad\n");
    EXPECT_EQ(g_players[0].open_instance, instance_of(idx));
    EXPECT_EQ(g_players[0].preferred_instance, instance_of(idx));
    EXPECT_EQ(std::strlen(g_players[0].guid), 32u);
    EXPECT_TRUE(live_pad_mode(0));
    // A live port is reset once, not on every pass.
    EXPECT_EQ(fakesio::port(0).resets, 1);
    refresh();
    refresh();
    EXPECT_EQ(fakesio::port(0).resets, 1);
    EXPECT_EQ(fakesio::port(0).connected, 1);
    EXPECT_EQ(fakesio::port(0).config_capable, 1);
    // The map follows the opened controller's GUID.
    controller_maps_by_guid[g_players[0].guid] = controller_map_empty();
    // Addresses are compared because the entry for the GUID could hold the same contents as the
    // shared map. Once the entries are cleared, the lookup must fall back to the shared map
    // itself.
    EXPECT_NE(&controller_map_for(0), &controller_map);
    controller_maps_by_guid.clear();
    EXPECT_EQ(&controller_map_for(0), &controller_map);
}

// Follows one seat through the whole cycle: keyboard, adoption of a pad, return to the keyboard
// when the pad is unplugged, and adoption of a different pad.
TEST_F(Players, KeyboardSeatAdoptsRevertsAndAdoptsAgain) {
    set_player_device(0, "keyboard", PAD_MODE_ANALOG);
    EXPECT_EQ(refresh(), "");
    EXPECT_EQ(g_players[0].kind, PLAYER_DEVICE_KEYBOARD);

    int idx = attach("Pad A");
    std::string out = refresh();
    EXPECT_NE(out.find("kestrivel runtime: keyboard seat 1 adopted controller (instance " +
                       std::to_string(instance_of(idx)) + "); keyboard binds stay live\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(g_players[0].kind, PLAYER_DEVICE_GAMEPAD);
    EXPECT_EQ(g_players[0].keyboard_seat_adopted, 1);

    SDL_JoystickDetachVirtual(idx);
    // No event loop runs here, so SDL's state is brought up to date by hand before the next pass
    // looks at it.
    SDL_GameControllerUpdate();
    refresh();
    EXPECT_EQ(g_players[0].kind, PLAYER_DEVICE_KEYBOARD);
    EXPECT_EQ(g_players[0].keyboard_seat_adopted, 0);
    EXPECT_EQ(g_players[0].gamepad, nullptr);

    idx = attach("Pad B");
    out = refresh();
    EXPECT_NE(out.find("keyboard seat 1 adopted controller"), std::string::npos);
    EXPECT_EQ(g_players[0].open_instance, instance_of(idx));

    // A gamepad player 2 blocks the adoption.
    close_player(0);
    // Pad B is still attached but free after the close, so the seat could adopt it again. Only the
    // gamepad setting of the second slot makes the difference.
    set_player_device(0, "keyboard", PAD_MODE_ANALOG);
    set_player_device(1, "auto", PAD_MODE_ANALOG);
    refresh();
    EXPECT_EQ(g_players[0].kind, PLAYER_DEVICE_KEYBOARD);
    EXPECT_EQ(g_players[1].open_instance, instance_of(idx));
}

TEST_F(Players, WheelRunsAsJogconAndIsNeverLive) {
    attach("Test G29 Wheel");
    set_player_device(0, "auto", PAD_MODE_ANALOG);
    const std::string out = refresh();
    EXPECT_NE(out.find("kestrivel runtime: steering wheel detected for slot 1; using JogCon SIO input\n"),
              std::string::npos);
    EXPECT_EQ(g_players[0].wheel, 1);
    EXPECT_FALSE(live_pad_mode(0));
    EXPECT_EQ(fakesio::port(0).type, 2);
    EXPECT_EQ(fakesio::port(0).config_capable, 1);
    // An ordinary pad gets one reset when it goes live, as OpensAControllerAndLogsIt shows; a
    // wheel port gets none.
    EXPECT_EQ(fakesio::port(0).resets, 0);
    EXPECT_EQ(pad_type_boot_for_slot(0, 0, 1), 2);
}

TEST_F(Players, SteamVirtualPadPreferredToOtherValveDevice) {
    // Attached first, so choosing by device order alone would pick it and fail the test. The
    // vendor is the same for both; the name and product differ.
    attach("Steam Deck", 0x28DE, 0x1205);
    const int virt = attach("Steam Virtual Gamepad", 0x28DE, 0x11FF);
    set_player_device(0, "auto", PAD_MODE_ANALOG);
    refresh();
    EXPECT_EQ(g_players[0].open_instance, instance_of(virt));
    // The built-in device is taken when nothing else is left.
    set_player_device(1, "auto", PAD_MODE_ANALOG);
    refresh();
    // Nothing was detached, so index 0 still means the first device. Slot 0 keeps its open pad
    // during this pass.
    EXPECT_EQ(g_players[1].open_instance, instance_of(0));
}

// Name, vendor and product are equal, so only the instance id separates the pads. With both slots
// preferring the first, slot 0 gets it and slot 1 stays empty instead of sharing it; once a twin
// arrives, slot 1 takes that despite its preference.
TEST_F(Players, PlayerTwoPreferenceBetweenIdenticalPads) {
    const int a = attach("Twin Pad");
    set_player_device(0, "auto", PAD_MODE_ANALOG);
    set_player_device(1, "auto", PAD_MODE_ANALOG);
    g_players[0].preferred_instance = instance_of(a);
    g_players[1].preferred_instance = instance_of(a);
    refresh();
    EXPECT_EQ(g_players[0].open_instance, instance_of(a));
    EXPECT_EQ(g_players[1].gamepad, nullptr);  // only one connected
    const int b = attach("Twin Pad");
    refresh();
    EXPECT_EQ(g_players[1].open_instance, instance_of(b));
}

TEST_F(Players, ProfileAndBootTypes) {
    struct Case {
        const char* device;
        uint32_t mode;
        int sio_device;
        int connected;
        int capable;
        int type;
    } cases[] = {
        {"mouse", PAD_MODE_ANALOG, 1, 1, 1, 1},
        {"guncon", PAD_MODE_DIGITAL, 3, 1, 0, 0},
        {"none", PAD_MODE_NEGCON, 0, 0, 1, 3},
    };
    for (const Case& k : cases) {
        // Cleared for each row, so that values left by the previous device cannot satisfy the
        // checks.
        fakesio::reset();
        players_reset_presented();
        set_player_device(1, k.device, k.mode);
        refresh();
        const auto& p = fakesio::port(1);
        EXPECT_EQ(p.device, k.sio_device) << k.device;
        EXPECT_EQ(p.connected, k.connected) << k.device;
        EXPECT_EQ(p.config_capable, k.capable) << k.device;
        EXPECT_EQ(p.type, k.type) << k.device;
        EXPECT_EQ(p.sticks[1], k.type == 3 ? 0 : 128) << k.device;
    }
    g_title_direct_button = 4;
    EXPECT_EQ(title_pad_default(), 1016);
    // The last row left slot 1 on "none". There 3 is kept as it is, while 2 comes back as 0.
    EXPECT_EQ(pad_type_boot_for_slot(1, 1, 3), 3);
    EXPECT_EQ(pad_type_boot_for_slot(1, 1, 2), 0);
}

TEST_F(Players, ModeHotkey) {
    g_osd.clear();
    set_player_device(0, "keyboard", PAD_MODE_ANALOG);
    set_player_device(1, "mouse", PAD_MODE_ANALOG);
    assert_sio_pad_profile(0, false);
    assert_sio_pad_profile(1, false);
    fakesio::toggles = 0;
    fakesio::toggle_answer = 1;
    // The request is for the opposite of the port's current type: 0 asks for analog and 1 for
    // digital. The type is written by hand after the profile calls, since the profile sets it as
    // well.
    fakesio::port(0).type = 0;
    toggle_live_pad_mode(0);
    fakesio::port(0).type = 1;
    toggle_live_pad_mode(0);
    // An answer of 0 stands for a refusal. The attempt still reaches the port and counts, but the
    // player sees the locked message.
    fakesio::toggle_answer = 0;
    toggle_live_pad_mode(0);
    toggle_live_pad_mode(1);  // a mouse port is never live
    savestate_menu_open = true;
    toggle_live_pad_mode(0);
    savestate_menu_open = false;
    // Two accepted presses and one refused one. The presses on the mouse port and under the open
    // savestate menu stop before the port and show no message.
    EXPECT_EQ(fakesio::toggles, 3);
    ASSERT_EQ(g_osd.size(), 3u);
    EXPECT_EQ(g_osd[0], std::make_pair(std::string("Analog mode requested"), 1500));
    EXPECT_EQ(g_osd[1].first, "Digital mode requested");
    EXPECT_EQ(g_osd[2].first, "Controller mode is locked by the game");
}

TEST_F(Players, DeveloperSticksFromEveryGamepad) {
    const int a = attach("Pad A");
    const int b = attach("Pad B");
    SDL_Joystick* ja = SDL_JoystickOpen(a);
    SDL_Joystick* jb = SDL_JoystickOpen(b);
    SDL_JoystickSetVirtualAxis(ja, 0, 32767);   // A: left stick right
    SDL_JoystickSetVirtualAxis(jb, 3, -32768);  // B: right stick up
    SDL_JoystickSetVirtualAxis(jb, 0, -32768);  // B: left stick left, overriding A
    // Virtual axis values become visible to readers only with the next joystick update.
    SDL_JoystickUpdate();
    uint8_t sticks[4] = {128, 128, 128, 128};
    dev_any_controller_sticks(sticks);
    // Pad A alone would give 255 here; the full left of pad B, read later, gives 0.
    EXPECT_EQ(sticks[0], 0);
    EXPECT_EQ(sticks[1], 128);
    EXPECT_EQ(sticks[2], 128);
    EXPECT_EQ(sticks[3], 0);
    SDL_JoystickClose(ja);
    SDL_JoystickClose(jb);
}

// The switches are read once per process, so each value is tried in a fresh one.
TEST(PlayerSwitches, HeldPads) {
    // The default style forks the running process and would copy values it has already read; this
    // one starts the test program anew for each child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        int port0;
        int port1;
        int connected1;
        // A regular expression, hence the escaped parentheses. The last two rows accept only
        // output without a capital P, which rules out the PSX_HOLD_PADS notice.
        const char* line;
    } cases[] = {
        {"ffbf", 0xFFBF, 0xFFFF, -1, "kestrivel: PSX_HOLD_PADS 1 port\\(s\\)"},
        {"ffff,fff7", 0xFFFF, 0xFFF7, 1, "kestrivel: PSX_HOLD_PADS 2 port\\(s\\)"},
        {"", 0xFFFF, 0xFFFF, -1, "^[^P]*$"},
        {"zz", 0xFFFF, 0xFFFF, -1, "^[^P]*$"},
    };
    // The value is a comma-separated list of hexadecimal button words, one per port: "ffbf"
    // changes port 0 alone, and a second word also connects port 1. Applying twice must give the
    // same result as once.
    for (const Case& k : cases) {
        EXPECT_EXIT(
            {
                setenv("PSX_HOLD_PADS", k.value, 1);
                fakesio::reset();
                env_pad_hold_apply();
                env_pad_hold_apply();
                const auto& a = fakesio::port(0);
                const auto& b = fakesio::port(1);
                const bool ok = static_cast<int>(a.buttons) == k.port0 && static_cast<int>(b.buttons) == k.port1 &&
                                b.connected == k.connected1;
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << k.value;
        // The line goes to standard output: check it through a child with stdout on stderr.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                setenv("PSX_HOLD_PADS", k.value, 1);
                env_pad_hold_apply();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), k.line)
            << k.value;
    }
}

TEST(PlayerSwitches, DevInput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{" Yes ", true}, {"on", true}, {"TRUE", true}, {"1", true}, {"2", false}, {"", false}};
    // Spaces and letter case are ignored, but "2" does not count as on. The child's exit code
    // carries the answer, 1 for enabled.
    for (const Case& k : cases) {
        EXPECT_EXIT(
            {
                setenv("PSX_DEV_INPUT", k.value, 1);
                std::exit(dev_any_input_enabled() ? 1 : 0);
            },
            ::testing::ExitedWithCode(k.on ? 1 : 0), "")
            << k.value;
    }
}

}  // namespace

// Defined outside the unnamed namespace, so that it is the same object as the extern declaration
// at the top.
std::vector<std::pair<std::string, int>> g_osd;
