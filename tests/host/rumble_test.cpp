// Controller rumble: the rumble_pad guest's motor commands traced by the real program, and the
// SDL calls one frame step makes on a virtual gamepad whose rumble callback records them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/input/jogcon_haptic.h"
#include "host/input/players.h"
#include "host/input/rumble.h"
#include "platform/process.h"
#include "program_folder.h"
#include "psx/sio.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(RumbleRun, TraceLinesFollowTheGuestsMotorChanges) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("rumble.cue", "rumble_pad");
    const fs::path game = p.game_config("game.toml", "SLUS-00001");
    const std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                           (p.dir / "data").string(), "--game", game.string(), "--disc",
                                           disc.string()};
    for (const bool traced : {true, false}) {
        platform::ProcessOptions o = p.run_options({traced ? "PSX_RUMBLE_TRACE=1" : "PSX_RUMBLE_TRACE=0"});
        const platform::ProcessResult r = platform::run_process(argv, o);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ASSERT_NE(r.output.find("execution completed"), std::string::npos) << r.output;
        if (!traced) {
            EXPECT_EQ(count_of(r.output, "kestrivel rumble:"), 0u) << r.output;
            continue;
        }
        // Nothing while the motors were never on, once when the large motor starts (not once
        // per frame), once when both stop.
        EXPECT_LT(r.output.find("kestrivel rumble: slot=0 small=0 large=200"),
                  r.output.find("kestrivel rumble: slot=0 small=0 large=0")) << r.output;
        EXPECT_EQ(count_of(r.output, "kestrivel rumble: slot=0 small=0 large=200 host=none\n"), 1u) << r.output;
        EXPECT_EQ(count_of(r.output, "kestrivel rumble: slot=0 small=0 large=0 host=none\n"), 1u) << r.output;
        // The JogCon command byte lands on the small motor of a DualShock.
        EXPECT_EQ(count_of(r.output, "kestrivel rumble: slot=0 small=47 large=0 host=none\n"), 1u) << r.output;
        EXPECT_EQ(count_of(r.output, "kestrivel rumble: slot=1"), 0u) << r.output;
    }
}

// A title whose configuration turns JogCon force feedback on says so once at start, and the run
// goes on as before.
TEST(RumbleRun, TitleDefaultJogconForceFeedbackIsAnnounced) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("rumble.cue", "rumble_pad");
    const fs::path game =
        p.game_config("game.toml", "SLUS-00001", "[controller]\nexperimental_jogcon_force_feedback = true\n");
    const std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                           (p.dir / "data").string(), "--game", game.string(), "--disc",
                                           disc.string()};
    const platform::ProcessResult r = platform::run_process(argv, p.run_options({"PSX_RUMBLE_TRACE=1"}));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count_of(r.output, "kestrivel: EXPERIMENTAL JogCon force feedback on by the title's default (wheels "
                                 "only; the player setting overrides)\n"),
              1u)
        << r.output;
    EXPECT_NE(r.output.find("execution completed"), std::string::npos) << r.output;
}

struct RumbleCall {
    Uint16 low, high;
};
std::vector<RumbleCall> g_calls;

int record_rumble(void*, Uint16 low, Uint16 high) {
    g_calls.push_back({low, high});
    return 0;
}

// The DualShock motor bytes of slot 0 as a game sets them: a poll with the motor map in place.
void guest_motors(uint8_t small_motor, uint8_t large_motor, bool remap = false) {
    const auto exchange = [](const std::vector<uint8_t>& bytes) {
        sio_write(0x1F80104A, 0x1003);
        for (uint8_t b : bytes) {
            sio_write(0x1F801040, b);
            sio_advance(2000);
            (void)sio_read(0x1F801040);
            sio_write(0x1F80104A, sio_peek_ctrl() | 0x10);
            sio_advance(2000);
        }
        sio_write(0x1F80104A, 0);
    };
    static bool mapped = false;
    if (!mapped || remap) {
        exchange({0x01, 0x43, 0x00, 0x01, 0x00});
        exchange({0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
        exchange({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
        exchange({0x01, 0x43, 0x00, 0x00, 0x00});
        mapped = true;
    }
    exchange({0x01, 0x42, 0x00, small_motor, large_motor, 0x00, 0x00, 0x00, 0x00});
}

// SDL 2.26 passes a rumble call to the device only when the levels change and renews the running
// levels' expiry otherwise, so the per-frame renewal shows as a motor that keeps running past its
// 100 ms while frames go on, and stops by itself once they do not.
void frames_for(int count, int apart_ms) {
    for (int f = 0; f < count; ++f) {
        rumble_frame(false);
        SDL_Delay(apart_ms);
        SDL_JoystickUpdate();
    }
}

TEST(Rumble, RenewedEveryFrameWhileOnAndStoppedOnce) {
    ASSERT_EQ(setenv("SDL_VIDEODRIVER", "dummy", 1), 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "kestrivel virtual pad";
    desc.Rumble = record_rumble;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_GameController* pad = SDL_GameControllerOpen(index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();

    ASSERT_EQ(sio_init(), 0);
    sio_connect_pad(0);
    g_players[0] = PlayerInput{};
    g_players[0].gamepad = pad;
    ASSERT_EQ(unsetenv("PSX_RUMBLE_TRACE"), 0);
    rumble_reset_trace();
    g_calls.clear();

    frames_for(3, 0);  // motors never on: nothing is sent
    EXPECT_TRUE(g_calls.empty());

    guest_motors(0, 200, true);  // the fresh SIO has no motor map yet
    frames_for(40, 10);  // 400 ms, well past one 100 ms duration, with 90 ms to spare between frames
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].low, 51400);
    EXPECT_EQ(g_calls[0].high, 0);

    g_calls.clear();
    guest_motors(0, 0);
    frames_for(5, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].low, 0);
    EXPECT_EQ(g_calls[0].high, 0);

    // The small motor is on or off; without further frames it ends after its 100 ms.
    g_calls.clear();
    guest_motors(1, 0);
    frames_for(1, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].low, 0);
    EXPECT_EQ(g_calls[0].high, 0xFFFF);
    SDL_Delay(150);
    SDL_JoystickUpdate();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].high, 0);

    // A headless run without the trace skips the step.
    g_calls.clear();
    rumble_frame(true);
    EXPECT_TRUE(g_calls.empty());

    // SDL 2.26's virtual joysticks have no haptic side: opening a wheel on one fails cleanly.
    PsxJogconHaptic h{};
    EXPECT_EQ(psx_jogcon_haptic_open(&h, SDL_GameControllerGetJoystick(pad)), 0);
    EXPECT_EQ(h.device, nullptr);
    EXPECT_EQ(h.constant_effect, -1);
    EXPECT_EQ(h.spring_effect, -1);
    EXPECT_EQ(psx_jogcon_haptic_open(&h, nullptr), 0);

    g_players[0] = PlayerInput{};
    SDL_GameControllerClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_Quit();
}

struct WheelCall {
    bool play;
    int constant, spring;
    uint32_t ms;
};
std::vector<WheelCall> g_wheel;

PsxJogconFfbBackend* recording_backend(PsxJogconFfbBackend* out, PsxJogconHaptic* haptic) {
    *out = PsxJogconFfbBackend{
        haptic,
        [](void*, const PsxJogconFfb* c, uint32_t ms) { g_wheel.push_back({true, c->constant, c->spring, ms}); },
        [](void*) { g_wheel.push_back({false, 0, 0, 0}); }};
    return out;
}

// No wheel exists where the tests run, and SDL 2.26's virtual joysticks have no haptic side, so the
// wheel is a recording backend.
TEST(JogconFfb, CommandsBecomeWheelForcesAndThePlayerSwitchStopsThem) {
    ASSERT_EQ(sio_init(), 0);
    sio_connect_pad(0);
    sio_set_pad_type(0, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    ASSERT_EQ(sio_get_pad_analog(0), SIO_PAD_JOGCON);
    g_players[0] = PlayerInput{};
    g_players[1] = PlayerInput{};
    psx_jogcon_ffb_set_backend_maker(recording_backend);
    g_wheel.clear();
    g_jogcon_ffb = true;
    g_jogcon_ffb_invert = false;
    ASSERT_EQ(setenv("PSX_RUMBLE_TRACE", "1", 1), 0);
    rumble_reset_trace();

    guest_motors(0x2F, 0, true);  // command 2, strength 15, in the byte mapped to motor 0
    testing::internal::CaptureStdout();
    for (int f = 0; f < 3; ++f) rumble_frame(true);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_wheel.size(), 3u);
    for (const WheelCall& c : g_wheel) {
        EXPECT_TRUE(c.play);
        EXPECT_EQ(c.constant, -32767);
        EXPECT_EQ(c.spring, 0);
        EXPECT_EQ(c.ms, 120u);
    }
    EXPECT_EQ(count_of(out, "kestrivel ffb: slot=0 jogcon cmd=2 strength=15 constant=-32767 spring=0 host=none\n"), 1u)
        << out;

    // Invert, a spring command and strength 0 (a stop).
    struct Case {
        uint8_t byte;
        bool invert;
        WheelCall want;
    } cases[] = {{0x2F, true, {true, 32767, 0, 120}},
                 {0x1F, false, {true, 32767, 0, 120}},
                 {0x33, false, {true, 0, 6553, 120}},
                 {0x20, false, {false, 0, 0, 0}}};
    for (const Case& c : cases) {
        g_wheel.clear();
        g_jogcon_ffb_invert = c.invert;
        guest_motors(c.byte, 0);
        testing::internal::CaptureStdout();
        rumble_frame(true);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(g_wheel.size(), 1u) << int(c.byte);
        EXPECT_EQ(g_wheel[0].play, c.want.play) << int(c.byte);
        EXPECT_EQ(g_wheel[0].constant, c.want.constant) << int(c.byte);
        EXPECT_EQ(g_wheel[0].spring, c.want.spring) << int(c.byte);
    }
    g_jogcon_ffb_invert = false;

    // The player switch: off stops a playing force at once, and frames then play nothing.
    guest_motors(0x2F, 0);
    testing::internal::CaptureStdout();
    rumble_frame(true);
    g_wheel.clear();
    psx_jogcon_ffb_set_player_enabled(false);
    psx_jogcon_ffb_set_player_enabled(false);
    rumble_frame(true);
    out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_wheel.size(), 1u);
    EXPECT_FALSE(g_wheel[0].play);
    EXPECT_EQ(count_of(out, "kestrivel: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n"), 1u) << out;
    EXPECT_FALSE(psx_jogcon_ffb_player_enabled());
    testing::internal::CaptureStdout();
    psx_jogcon_ffb_set_player_enabled(true);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrivel: EXPERIMENTAL JogCon wheel force feedback on (player setting)\n");

    psx_jogcon_ffb_set_backend_maker(nullptr);
    g_jogcon_ffb = false;
    unsetenv("PSX_RUMBLE_TRACE");
    rumble_reset_trace();
}

}  // namespace
