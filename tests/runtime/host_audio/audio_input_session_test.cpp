/*
 * Runs the host's audio and input session through start and shutdown and checks the globals it
 * leaves behind: player dead zones, pad ports, the SDL audio device and the bridge's ready flag.
 * The fixture brings up SDL's controller subsystem, points the data folder at a temporary
 * directory and selects the dummy audio driver, so a start needs no sound hardware. Cases fill a
 * HostAudioInputSettings, call start() and read the globals. The counters belong to the process,
 * so cases compare them with values taken before the start.
 */
#include "host/audio_input_session.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/audio/audio_out.h"
#include "host/input/players.h"
#include "host/paths.h"
#include "psx/sio.h"
#include "test_support.h"
#include "tests/runtime/host_input/virtual_pad.h"

namespace {

class AudioInputSession : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string argv0;
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        run_folders_set_data_dir(dir.path());
        argv0 = (dir.path() / "kestrivel").string();
        sio_init();
        // A case that needs another driver overwrites this before start(), which is when the audio
        // device is opened.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override {
        // Runs first, while the virtual pads and the controller subsystem the session uses still
        // exist. A case that has already shut down may reach this too, because a repeated shutdown
        // closes nothing more.
        stop();
        virtualpad::detach_all();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        run_folders_set_data_dir({});
    }
    static void attach_pad() { virtualpad::attach("Session pad"); }
    void stop() { host_audio_input_session_shutdown(); }
    void start(const HostAudioInputSettings& s) {
        ::testing::internal::CaptureStdout();
        host_audio_input_session_start(argv0.c_str(), s);
        ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(AudioInputSession, DeadzonesFromTheSettings) {
    struct Case {
        int32_t global, p1, p2;
        int32_t want_global, want_p1, want_p2;
    } cases[] = {
        {-1, -1, -1, 3277, 3277, 3277},
        {5000, -1, 40000, 5000, 5000, 32767},
        {5000, 1200, 0, 1200, 1200, 0},  // the global one follows player 1
    };
    // -1 means not set: in row two player 1 falls back to the global 5000, while player 2 asks for
    // 40000 and is held to 32767. In row three 0 is a real setting and stays 0.
    for (const Case& k : cases) {
        HostAudioInputSettings s;
        s.deadzone = k.global;
        s.player_deadzone[0] = k.p1;
        s.player_deadzone[1] = k.p2;
        start(s);
        EXPECT_EQ(controller_deadzone, k.want_global);
        EXPECT_EQ(g_players[0].deadzone, k.want_p1);
        EXPECT_EQ(g_players[1].deadzone, k.want_p2);
        stop();
    }
    // The mapping file was written to the data folder.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "input.ini"));
}

TEST_F(AudioInputSession, StartOpensPlayersPadsAndAudioAndShutdownClosesThem) {
    attach_pad();
    HostAudioInputSettings s;
    s.device[0] = "auto";
    s.pad_mode[0] = 1;
    s.device[1] = "keyboard";
    s.pad_mode[1] = 3;  // neGcon
    const uint64_t inits = audio_bridge_inits, closes = audio_host_closes, clears = audio_stream_clears;
    start(s);
    EXPECT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[1].kind, PLAYER_DEVICE_KEYBOARD);
    // A live DualShock powers on digital; the neGcon port gets its own type.
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_TRUE(sio_get_pad_config_capable(0));
    EXPECT_NE(sdl_audio_device, 0u);
    EXPECT_TRUE(s_drc_ready);
    EXPECT_EQ(audio_bridge_inits, inits + 1);
    EXPECT_EQ(g_audio_host_rate, 44100);

    host_audio_input_session_shutdown();
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_FALSE(s_drc_ready);
    EXPECT_EQ(audio_host_closes, closes + 1);
    EXPECT_EQ(audio_stream_clears, clears + 1);
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    // The audio subsystem the start took is given back, once: the pads' subsystems stay.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
    // A second shutdown has nothing left to close.
    host_audio_input_session_shutdown();
    EXPECT_EQ(audio_host_closes, closes + 1);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
}

TEST_F(AudioInputSession, NoAudioDeviceRunsSilently) {
    // SDL picks its driver when the audio subsystem starts, so the name has to be in place before
    // start().
    setenv("SDL_AUDIODRIVER", "nosuch", 1);
    const uint64_t inits = audio_bridge_inits, closes = audio_host_closes;
    start(HostAudioInputSettings{});
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_FALSE(s_drc_ready);
    EXPECT_EQ(audio_bridge_inits, inits);
    // The pump still runs and sinks the SPU output.
    sdl_audio_pump(false);
    host_audio_input_session_shutdown();
    // No device was opened, so the shutdown has none to count as closed.
    EXPECT_EQ(audio_host_closes, closes);
}

}  // namespace
