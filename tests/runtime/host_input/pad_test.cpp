/*
 * Runs host pad capture and sampling against SDL virtual gamepads, a key array and a fake SIO.
 * Input set on a virtual pad or in the array is captured into a PsxNetPad view, or goes on through
 * sampling into the fake's ports, where the override calls write too and the tests read the result
 * back. Much of the state is shared by the process, such as players, mod policies and deadzones,
 * so the fixture resets it around a test. Other tests call the GunCon aim arithmetic and the
 * digital pad step for mods directly, without a device.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_sio.h"
#include "host/input/input_config.h"
#include "host/input/keybinds.h"
#include "host/input/pad_capture.h"
#include "host/input/pad_sampling.h"
#include "host/input/players.h"
#include "host/menus/menus.h"
#include "host/state/host_state.h"
#include "psx/replay.h"
#include "psx/sio.h"
#include "test_support.h"
#include "virtual_pad.h"

// Neighbours the tests steer.
namespace {
// Answers for the functions defined just below. Those have to stand outside the unnamed namespace,
// since a name with internal linkage cannot be linked from another file.
int s_ui_capture = 0;
bool s_replay_owns = false;
uint32_t s_crtc[4] = {};
}  // namespace
int psx_host_ui_capture_active() { return s_ui_capture; }
bool replay_session_owns_p1() { return s_replay_owns; }
int replay_session_state() { return 0; }
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* h1, uint32_t* h2) {
    *x1 = s_crtc[0], *x2 = s_crtc[1], *y1 = s_crtc[2], *y2 = s_crtc[3], *h1 = *h2 = 0;
}
int gpu_video_standard_is_pal() { return 0; }

namespace {

// Masks of pressed buttons. The pad word is active low, so expectations use the complement: cross
// gives 0xFFFF & ~0x4000 = 0xBFFF.
constexpr uint16_t kUp = 0x0010, kDown = 0x0040, kRight = 0x0020, kLeft = 0x0080, kCross = 0x4000, kR2 = 0x0200,
                   kL1 = 0x0400;

// Finds a bind row by name so that tests do not depend on the row order; -1 means no such name and
// must not go on to a setter.
int keybind_row(const char* name) {
    for (int r = 0; r < psx_keybinds_button_count(); ++r)
        if (std::string(psx_keybinds_button_name(r)) == name) return r;
    return -1;
}

class Pads : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Capture holds a pointer into this vector from SetUp to TearDown, so tests may change
    // elements but not its size.
    std::vector<uint8_t> keys = std::vector<uint8_t>(512, 0);
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        fakesio::reset();
        ::testing::internal::CaptureStdout();
        load_input_config_from(dir.path(), dir.path() / "keybinds.ini");
        ::testing::internal::GetCapturedStdout();
        for (int i = 0; i < 2; ++i) {
            close_player(i);
            set_player_device(i, "none", PAD_MODE_ANALOG);
            g_players[i].preferred_instance = -1;
            g_players[i].deadzone = 0;
            g_mod_controller_policy[i].callback = nullptr;
        }
        // The global deadzone and anti-deadzone the players fall back on, as a run starts with them
        // (other tests of this binary change them).
        controller_deadzone = 3277;
        controller_anti_deadzone = 0;
        players_reset_presented();
        pad_sampling_reset();
        pad_capture_set_test_keys(keys.data());
        s_ui_capture = 0;
        s_replay_owns = false;
        g_offline_pad_count = 2;
    }
    void TearDown() override {
        // Withdrawn first, because the vector behind the pointer goes away with the fixture.
        pad_capture_set_test_keys(nullptr);
        // What a case switched on stays off for the other suites of the binary: a mod's mode policy
        // takes the live mode from the players' ports, a host menu's capture the mouse from the pads.
        for (int i = 0; i < 2; ++i) {
            // Controllers are closed while their virtual devices still exist; detaching and the
            // subsystem shutdown come after.
            close_player(i);
            g_mod_controller_policy[i].callback = nullptr;
        }
        s_ui_capture = 0;
        s_replay_owns = false;
        virtualpad::detach_all();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // A gamepad for a player, triggers at rest.
    static SDL_Joystick* gamepad_for(int player, uint32_t mode) {
        virtualpad::attach(player ? "Pad two" : "Pad one");
        set_player_device(player, "auto", mode);
        ::testing::internal::CaptureStdout();
        refresh_player_devices();
        ::testing::internal::GetCapturedStdout();
        EXPECT_NE(g_players[player].gamepad, nullptr);
        // Input is set on the joystick beneath the controller. A trigger axis runs from -32768 to
        // 32767, so one left at 0 would read as half pulled.
        SDL_Joystick* j = SDL_GameControllerGetJoystick(static_cast<SDL_GameController*>(g_players[player].gamepad));
        set(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        set(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        // A live DualShock powers on digital; the player has pressed ANALOG.
        if (mode == PAD_MODE_ANALOG) fakesio::port(player).type = 1;
        return j;
    }
    // A virtual axis value reaches the controller's state on the next update, so without that call
    // capture would see the old one.
    static void set(SDL_Joystick* j, int axis, int value) {
        SDL_JoystickSetVirtualAxis(j, axis, static_cast<Sint16>(value));
        SDL_GameControllerUpdate();
    }
    static void press(SDL_Joystick* j, int button, bool down) {
        SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    static PsxNetPad view(int port) {
        PsxNetPad p{};
        EXPECT_TRUE(capture_pad_slot_view(port, &p, false, false));
        return p;
    }
};

TEST_F(Pads, GamepadRowsFollowThePadMode) {
    // A left stick mapped to Cross: stick axes are skipped as sources in analog mode.
    apply_sources_to_map("cross", "lefty+");
    // The pressed column holds set bits, a1 is the left stick's Y byte and type the reported mode.
    // In digital mode the axis turns into d-pad bits and the byte stays 0x80; in analog mode it
    // drives the byte alone, and even the Cross mapping gives way. Triggers are not stick axes, so
    // R2 works in both.
    struct Case {
        uint32_t mode;
        int axis, value;
        uint16_t pressed;
        uint8_t a1, type;
    } cases[] = {
        {PAD_MODE_DIGITAL, SDL_CONTROLLER_AXIS_LEFTY, -32767, kUp, 0x80, 0},
        {PAD_MODE_ANALOG, SDL_CONTROLLER_AXIS_LEFTY, -32767, 0, 0, 1},
        {PAD_MODE_DIGITAL, SDL_CONTROLLER_AXIS_LEFTY, 32767, kDown | kCross, 0x80, 0},
        {PAD_MODE_ANALOG, SDL_CONTROLLER_AXIS_LEFTY, 32767, 0, 255, 1},
        {PAD_MODE_ANALOG, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, kR2, 0x80, 1},
        {PAD_MODE_DIGITAL, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, kR2, 0x80, 0},
        {PAD_MODE_ANALOG, SDL_CONTROLLER_AXIS_LEFTY, 1000, 0, 0x80, 1},  // inside the deadzone
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " axis " << k.axis << " value " << k.value);
        close_player(0);
        fakesio::reset();
        virtualpad::detach_all();
        SDL_Joystick* j = gamepad_for(0, k.mode);
        set(j, k.axis, k.value);
        const PsxNetPad p = view(0);
        EXPECT_EQ(p.buttons, uint16_t(0xFFFF & ~k.pressed));
        EXPECT_EQ(p.sticks[1], k.a1);
        EXPECT_EQ(p.mode, k.type);
        EXPECT_EQ(p.normalized, 1);
        PsxNetPad x{};
        ASSERT_TRUE(capture_pad_slot_exclusive(0, &x, 0));
        EXPECT_EQ(x.buttons, p.buttons);
        EXPECT_EQ(x.mode, p.mode);
    }
}

TEST_F(Pads, RemappedStickRowsEmulateTheStick) {
    apply_sources_to_map("ls_left", "x");
    SDL_Joystick* j = gamepad_for(0, PAD_MODE_ANALOG);
    EXPECT_EQ(view(0).sticks[0], 0x80);
    press(j, SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_EQ(view(0).sticks[0], 0);
    set(j, SDL_CONTROLLER_AXIS_LEFTX, 32767);  // ls_right still on the axis: right wins
    EXPECT_EQ(view(0).sticks[0], 255);
}

TEST_F(Pads, KeyboardBindsPressBesideAGamepad) {
    gamepad_for(1, PAD_MODE_ANALOG);
    const int row = keybind_row("cross");
    ASSERT_GE(row, 0);
    // Binds count players from 1 and the pad slots count from 0, so player 2 here is slot 1.
    psx_keybinds_set_button(2, row, SDL_SCANCODE_K);
    EXPECT_EQ(view(1).buttons, 0xFFFF);
    keys[SDL_SCANCODE_K] = 1;
    EXPECT_EQ(view(1).buttons, uint16_t(~kCross));
    // A keyboard player alone, and its Start for the netplay barrier.
    close_player(1);
    set_player_device(1, "keyboard", PAD_MODE_DIGITAL);
    EXPECT_EQ(view(1).buttons, uint16_t(~kCross));
    EXPECT_FALSE(netplay_sdl_start_held(1));
    psx_keybinds_set_button(2, keybind_row("start"), SDL_SCANCODE_J);
    keys[SDL_SCANCODE_J] = 1;
    EXPECT_TRUE(netplay_sdl_start_held(1));
    EXPECT_FALSE(netplay_sdl_start_held(2));
}

TEST_F(Pads, NegconFromTriggersAndHostUiNeutral) {
    SDL_Joystick* j = gamepad_for(0, PAD_MODE_NEGCON);
    set(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);  // about half way
    PsxNetPad p = view(0);
    EXPECT_EQ(p.mode, 3);
    // An axis at 0 is (0 + 32768) / 65535 of the pull, which times 255 is about 127.5; the
    // tolerance allows for rounding.
    EXPECT_NEAR(p.sticks[2], 128, 2);
    EXPECT_EQ(p.sticks[3], 0);
    EXPECT_EQ(p.sticks[1], 0);
    press(j, SDL_CONTROLLER_BUTTON_A, true);
    press(j, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    p = view(0);
    // A digital press counts as fully down and outranks the half-pulled trigger, so this byte
    // rises from about 128 to 255.
    EXPECT_EQ(p.sticks[2], 255);
    EXPECT_EQ(p.sticks[1], 255);
    EXPECT_EQ(p.buttons, uint16_t(~(kCross | kL1 | kR2)));  // the half trigger also presses R2
    s_ui_capture = 1;
    p = view(0);
    EXPECT_EQ(p.buttons, 0xFFFF);
    EXPECT_EQ(p.sticks[0], 0x80);
    EXPECT_EQ(p.sticks[1], 0);
    EXPECT_EQ(p.sticks[2], 0);
    EXPECT_EQ(p.sticks[3], 0);
    // A player without a device captures nothing; a mouse player neither.
    PsxNetPad q{};
    EXPECT_FALSE(capture_pad_slot_view(1, &q, false, false));
    set_player_device(1, "mouse", PAD_MODE_ANALOG);
    EXPECT_FALSE(capture_pad_slot_view(1, &q, false, false));
}

uint32_t s_policy_answer = 0;
PSXModControllerPolicyQuery s_last_query{};
// Records the query and gives the answer set by the test. The callback is stored through a cast to
// void*, so the compiler checks nothing and this signature must match the one capture calls.
uint32_t policy(const PSXModControllerPolicyQuery* q) {
    s_last_query = *q;
    return s_policy_answer;
}

TEST_F(Pads, ModPolicyDecidesTheModeOrIsLogged) {
    set_player_device(0, "keyboard", PAD_MODE_ANALOG);
    g_mod_controller_policy[0].callback = reinterpret_cast<void*>(&policy);
    keys[SDL_SCANCODE_UP] = 1;
    // Answer 2 gives type 0 and answer 1 gives type 1. Answer 7 is invalid: it is logged and the
    // mode stays 1, the analog mode the player was set to.
    struct Case {
        uint32_t answer;
        uint8_t type;
        bool logged;
    } cases[] = {{2, 0, false}, {1, 1, false}, {7, 1, true}};
    for (const Case& k : cases) {
        s_policy_answer = k.answer;
        ::testing::internal::CaptureStderr();
        const PsxNetPad p = view(0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.mode, k.type) << k.answer;
        EXPECT_EQ(
            err.find("kestrivel: mod controller policy returned invalid mode 7 (player 1)\n") != std::string::npos,
            k.logged);
        EXPECT_EQ(s_last_query.size, 48u);
        EXPECT_EQ(s_last_query.player, 1u);
        EXPECT_EQ(s_last_query.current_mode, 1u);
        EXPECT_EQ(s_last_query.dpad_active, 1u);
    }
}

TEST_F(Pads, OverrideWordsOnPortOne) {
    // In analog mode the direction bits also push the left stick to its ends: right and down give
    // 255, left and up 0. In digital mode the stick stays centred even with directions pressed,
    // and the wheel flag turns the requested type from 0 into 2.
    struct Case {
        uint32_t mode;
        bool wheel;
        uint16_t word;
        uint8_t x, y;
        int type;
    } cases[] = {
        {PAD_MODE_ANALOG, false, uint16_t(~(kRight | kDown)), 255, 255, 1},
        {PAD_MODE_ANALOG, false, uint16_t(~(kLeft | kUp)), 0, 0, 1},
        {PAD_MODE_ANALOG, false, 0xFFFF, 0x80, 0x80, 1},
        {PAD_MODE_DIGITAL, false, uint16_t(~(kRight | kDown)), 0x80, 0x80, 0},
        {PAD_MODE_DIGITAL, true, 0xFFFF, 0x80, 0x80, 2},
    };
    for (const Case& k : cases) {
        fakesio::reset();
        set_player_device(0, "keyboard", k.mode);
        g_players[0].wheel = k.wheel;
        apply_input_override_to_sio(k.word);
        const auto& p = fakesio::port(0);
        EXPECT_EQ(p.buttons, k.word);
        EXPECT_EQ(p.sticks[0], k.x);
        EXPECT_EQ(p.sticks[1], k.y);
        EXPECT_EQ(p.sticks[2], 0x80);
        EXPECT_EQ(p.requested, k.type);
    }
    g_players[0].wheel = 0;
}

TEST_F(Pads, PortTwoOverrideConnectsAndReleasesOnce) {
    fakesio::port(1).connected = 0;
    apply_input_override_port(0xFFBF);
    auto& p = fakesio::port(1);
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.buttons, 0xFFBFu);
    apply_input_override_port(-1);
    EXPECT_EQ(p.buttons, 0xFFFFu);
    // A marker value: if the second -1 wrote a release again, it would be replaced by 0xFFFF.
    p.buttons = 0x1234;
    apply_input_override_port(-1);
    EXPECT_EQ(p.buttons, 0x1234u);
}

TEST_F(Pads, ReplayBeatsOverrideBeatsSample) {
    set_player_device(0, "keyboard", PAD_MODE_DIGITAL);
    set_player_device(1, "keyboard", PAD_MODE_DIGITAL);
    keys[SDL_SCANCODE_X] = 1;
    psx_keybinds_set_button(1, keybind_row("cross"), SDL_SCANCODE_X);
    g_replay_p1_buttons = 0xFFFE;

    // Three sources compete for the first port with different words: the replay's 0xFFFE, the
    // override's 0xFFF7 and the held key's 0xBFFF. The result shows which one won.
    s_replay_owns = true;
    sample_pad_into_sio(0xFFF7);
    EXPECT_EQ(fakesio::port(0).buttons, 0xFFFEu);
    EXPECT_EQ(fakesio::port(1).buttons, 0xFFFFu);

    s_replay_owns = false;
    sample_pad_into_sio(0xFFF7);
    EXPECT_EQ(fakesio::port(0).buttons, 0xFFF7u);

    sample_pad_into_sio(-1);
    EXPECT_EQ(fakesio::port(0).buttons, uint32_t(uint16_t(~kCross)));
    EXPECT_EQ(fakesio::port(0).requested, 0);

    // One offline pad: port 2 is never written by sampling.
    g_offline_pad_count = 1;
    fakesio::port(1).button_writes = 0;
    sample_pad_into_sio(-1);
    EXPECT_EQ(fakesio::port(1).button_writes, 0);
    g_offline_pad_count = 2;
    sample_pad_into_sio(-1);
    EXPECT_EQ(fakesio::port(1).button_writes, 1);
}

TEST_F(Pads, MouseAndGunconPortsWithoutAWindow) {
    // A mouse player: mouse ports are fed (released: no motion, no buttons), pads are not.
    set_player_device(0, "keyboard", PAD_MODE_DIGITAL);
    set_player_device(1, "mouse", PAD_MODE_DIGITAL);
    g_offline_pad_count = 1;
    // The limit of one offline pad holds back pad writes to port 2 but not the mouse feed.
    sample_pad_into_sio(-1);
    EXPECT_EQ(fakesio::port(1).mouse_clears, 1);
    EXPECT_EQ(fakesio::port(1).mouse_left, 0);
    EXPECT_EQ(fakesio::port(1).mouse_right, 0);
    EXPECT_EQ(fakesio::port(1).button_writes, 0);
    EXPECT_EQ(fakesio::port(0).mouse_clears, 0);
    // Without a window the GunCon port is left untouched.
    set_player_device(1, "guncon", PAD_MODE_DIGITAL);
    sample_pad_into_sio(-1);
    EXPECT_EQ(fakesio::port(1).guncon_x, -1);
}

TEST_F(Pads, MouseMotionCarriesFractions) {
    const double saved = g_mouse_sensitivity;
    g_mouse_sensitivity = 0.5;
    // At sensitivity 0.5 one step adds 0.5: the first call gives 0 and keeps 0.5, the second
    // reaches 1.0, gives 1 and keeps nothing. The negative axis mirrors this, so -0.5 must come
    // out as 0 and not be floored to -1.
    const int expect[] = {0, 1, 0, 1};
    for (int e : expect) {
        int mx = -9, my = -9;
        pad_mouse_motion(1, -1, true, &mx, &my);
        EXPECT_EQ(mx, e);
        EXPECT_EQ(my, -e);
    }
    int mx, my;
    pad_mouse_motion(1, 1, true, &mx, &my);
    pad_mouse_motion(5, 5, false, &mx, &my);  // released: nothing, fractions dropped
    EXPECT_EQ(mx, 0);
    // Had the earlier 0.5 survived the release, this step would complete it to 1.
    pad_mouse_motion(1, 1, true, &mx, &my);
    EXPECT_EQ(mx, 0);
    g_mouse_sensitivity = saved;
}

TEST(GunconAim, ButtonsAndNoLight) {
    struct Case {
        // Index 0 clears bit 13, index 1 bit 3 and index 2 bit 14. Index 3 leaves the word alone
        // but turns aiming off, and index 4 does what 0 and 3 do together.
        bool held[5];
        uint16_t buttons;
        bool aims;
    } cases[] = {
        {{false, false, false, false, false}, 0xFFFF, true}, {{true, false, false, false, false}, 0xDFFF, true},
        {{false, true, false, false, false}, 0xFFF7, true},  {{false, false, true, false, false}, 0xBFFF, true},
        {{false, false, false, true, false}, 0xFFFF, false}, {{true, false, false, true, false}, 0xDFFF, false},
        {{false, false, false, false, true}, 0xDFFF, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(guncon_buttons(k.held), k.buttons);
        EXPECT_EQ(guncon_aims(k.held), k.aims);
    }
}

TEST(GunconAim, PictureAndCrtcRanges) {
    // With y1 = 16 and y2 = 256 there are 240 lines: the centre is 16 + 120 = 136 and the bottom
    // edge stops at the last line, 255. The default X range runs from 78 to 460, its centre being
    // 269. A 4:3 picture in an 800 by 480 window is 640 wide with 80 on each side, so px 80 is its
    // first column and 79 is outside. The pair (1, 10) is the answer for a point off the picture.
    struct Case {
        int px, py, w, h;
        uint32_t x1, x2, y1, y2;
        bool pal;
        uint16_t x, y;
    } cases[] = {
        {640, 480, 640, 480, 0, 0, 16, 256, false, 460, 255},  // u = v = 1: last position
        {320, 240, 640, 480, 0, 0, 16, 256, false, 269, 136},  // centre, default NTSC X range
        {320, 240, 640, 480, 0, 0, 10, 300, true, 275, 150},   // PAL, first line below 20: base y1
        {80, 0, 800, 480, 0, 0, 0, 0, false, 78, 16},          // pillarbox left edge, default Y
        {79, 0, 800, 480, 0, 0, 0, 0, false, 1, 10},           // just outside the picture
        {641, 10, 640, 480, 0, 0, 16, 256, false, 1, 10},     {0, 0, 0, 0, 0, 0, 16, 256, false, 1, 10},  // no picture
        {0, 0, 640, 480, 3000, 3000, 16, 256, false, 78, 16},  // empty CRTC range: defaults
    };
    for (const Case& k : cases) {
        const GunconAim a = guncon_aim(k.px, k.py, k.w, k.h, 4, 3, k.x1, k.x2, k.y1, k.y2, k.pal);
        EXPECT_EQ(a.x, k.x) << k.px << "," << k.py;
        EXPECT_EQ(a.y, k.y) << k.px << "," << k.py;
    }
}

}  // namespace

namespace {

TEST(ModDigitalPad, EveryCountedPressShowsForAFrame) {
    struct Case {
        const char* what;
        uint32_t presses;  // counted between frame 0 and frame 1, released again
        std::vector<uint32_t> outputs;
    } cases[] = {
        {"one press between frames", 1, {1, 0, 0}},
        {"three quick presses", 3, {1, 0, 1, 0, 1, 0}},
        {"no press", 0, {0, 0}},
    };
    for (const Case& k : cases) {
        PsxModDigitalPadState st{};
        st.size = sizeof st;
        SioPadPressHistory h{};
        h.generation = 7;
        uint32_t out = 99;
        // The first step has nothing to compare with: it takes the counters as a baseline and
        // returns 0.
        EXPECT_EQ(mod_digital_pad_step(&st, h, 10, 0, &out), 0) << k.what;
        h.counters[0] = k.presses;
        // A press shows for one frame and is followed by a released one, so that repeats stay
        // apart: three presses take six frames, 1 0 1 0 1 0.
        for (size_t f = 0; f < k.outputs.size(); ++f) {
            ASSERT_EQ(mod_digital_pad_step(&st, h, 11 + f, 0, &out), 1) << k.what;
            EXPECT_EQ(out, k.outputs[f]) << k.what << " frame " << f;
        }
        // The same frame again repeats its answer.
        const uint32_t last = out;
        EXPECT_EQ(mod_digital_pad_step(&st, h, 10 + k.outputs.size(), 0, &out), 1);
        EXPECT_EQ(out, last);
    }
    // A held button reads pressed; five presses at once, a new generation or a skipped frame start over.
    PsxModDigitalPadState st{};
    SioPadPressHistory h{};
    uint32_t out = 0;
    mod_digital_pad_step(&st, h, 1, 0, &out);
    h.pressed = 0x8;
    ASSERT_EQ(mod_digital_pad_step(&st, h, 2, 0, &out), 1);
    EXPECT_EQ(out, 0x8u);
    // A jump of 5 is refused where 3 was played out above. The step returns 0 and takes the word
    // passed in as its last output.
    h.counters[1] = 5;
    EXPECT_EQ(mod_digital_pad_step(&st, h, 3, 0x1234, &out), 0);
    EXPECT_EQ(st.last_output, 0x1234u);
    h.generation = 2;
    EXPECT_EQ(mod_digital_pad_step(&st, h, 4, 0, &out), 0);
    EXPECT_EQ(mod_digital_pad_step(&st, h, 6, 0, &out), 0);
    // The mod entry point refuses a record of the wrong size and zeroes it when SIO has no record.
    PsxModDigitalPadState bad{};
    bad.size = 151;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &bad, 0, &out), 0);
    // The entry point checks the size, while the step function above ran with size still 0.
    st.size = sizeof st;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &st, 0, &out), 0);
    EXPECT_EQ(st.valid, 0u);
    // The size survives the zeroing, so the record still passes the size check on the next call.
    EXPECT_EQ(st.size, 152u);
}

}  // namespace
