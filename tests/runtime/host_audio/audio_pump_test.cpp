/*
 * Checks how sound travels from the SPU ring, here a fake, through the pump into the resampling
 * bridge or SDL's queue, and when it is thrown away instead. AudioPump sets a device id with no
 * stream behind it and inspects the bridge's ring directly; SdlAudio goes through SDL's own
 * drivers, so the callback drains the bridge as well. The gate, fade and resync flags are
 * process-wide, which is why the fixtures reset them, and tests of the cached legacy mode run in
 * child processes.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_spu.h"
#include "host/audio/audio_out.h"
#include "tests/support/test_support.h"

namespace {

std::vector<int16_t> constant_frames(int n, int16_t v) { return std::vector<int16_t>(static_cast<size_t>(n) * 2, v); }

// The pump's process-wide state as a session starts it; cases change it and must not pass it on.
void reset_pump_state() {
    fakespu::reset();
    s_audio_gate = 0;
    sdl_audio_fadein_left = 0;
    g_audio_cycle_resync = g_audio_unmute_resync = 0;
    g_turbo_audio_sink_frames = 0;
    g_turbo_audio_sink_enabled = 1;
    g_turbo_audio_sink_active = 0;
}

class AudioPump : public ::testing::Test {
protected:
    void SetUp() override {
        reset_pump_state();
        // rab_init gets zeroed storage. The ready flag goes up after it has succeeded, and
        // TearDown lowers it before freeing, so the flag is not up while the bridge has no ring.
        std::memset(static_cast<void*>(&s_drc), 0, sizeof s_drc);
        RabConfig c;
        rab_config_defaults(&c);
        c.in_rate = c.out_rate = 44100;
        ASSERT_EQ(rab_init(&s_drc, &c), 0);
        s_drc_ready = true;
        sdl_audio_device = 7;  // no stream behind it: lock and unlock do nothing
    }
    void TearDown() override {
        s_drc_ready = false;
        sdl_audio_device = 0;
        rab_free(&s_drc);
    }
    // The ring holds interleaved stereo floats scaled by 1/32768, so frame n has its left sample
    // at (n % capacity) * 2. This holds for the newest capacity frames; older ones are
    // overwritten.
    float ring_left(uint64_t frame) const { return s_drc.ring[(frame % s_drc.capacity) * 2]; }
};

TEST_F(AudioPump, MovesAtMost2048FramesAndDropsTheOldest) {
    std::vector<int16_t> f(5000 * 2);
    // The sample value equals the frame number, so a ring value tells which frame it was. Of 5000
    // frames the oldest 5000 - 2048 = 2952 are dropped, and frames 2952 to 4999 land at ring
    // positions 0 to 2047.
    for (int i = 0; i < 5000; ++i) f[2 * i] = f[2 * i + 1] = static_cast<int16_t>(i);
    fakespu::add(f);
    sdl_audio_pump(false);
    EXPECT_EQ(fakespu::dropped(), 2952u);
    EXPECT_EQ(s_drc.frames_pushed, 2048u);
    EXPECT_EQ(fakespu::available(), 0);
    // Volume 100 and no fade-in: the frames reach the bridge unchanged.
    EXPECT_EQ(ring_left(0), 2952 / 32768.0f);
    EXPECT_EQ(ring_left(2047), 4999 / 32768.0f);
    EXPECT_EQ(g_turbo_audio_sink_frames, 0u);
}

TEST_F(AudioPump, SinkCountsDroppedAndPoppedAndNeverFeedsTheBridge) {
    fakespu::add(constant_frames(5000, 100));
    // Gate 2 sinks the whole ring, without the 2048-frame limit. Gate 1 below leaves the ring as
    // it is, so the 10 new frames stay; one catch-up after two calls shows that one of them
    // skipped it.
    s_audio_gate = 2;
    sdl_audio_pump_midframe();
    EXPECT_EQ(g_turbo_audio_sink_frames, 5000u);
    EXPECT_EQ(s_drc.frames_pushed, 0u);
    fakespu::add(constant_frames(10, 100));
    s_audio_gate = 1;
    sdl_audio_pump_midframe();
    EXPECT_EQ(fakespu::available(), 10);
    EXPECT_EQ(fakespu::catch_ups(), 1u);
}

TEST_F(AudioPump, CycleResyncFlushesAndMovesNothing) {
    fakespu::add(constant_frames(300, 100));
    // One pump consumes the request: it flushes the ring, clears this flag and raises the unmute
    // flag, which makes the following pump take a new underrun baseline.
    g_audio_cycle_resync = 1;
    sdl_audio_pump(false);
    EXPECT_EQ(fakespu::flushes(), 1u);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(s_drc.frames_pushed, 0u);
    // The next pump re-bases its underrun baseline instead of reporting old underruns.
    s_drc.underruns = 5;
    fakespu::add(constant_frames(10, 100));
    sdl_audio_pump(false);
    EXPECT_EQ(g_audio_unmute_resync, 0);
    // Type 4 is the underrun event; the jump from 0 to 5 must not be reported as fresh.
    for (const auto& e : fakespu::events()) EXPECT_NE(e.type, 4u);
}

TEST_F(AudioPump, WithoutReadyBridgeOrDeviceOutputIsThrownAway) {
    // With a device but no ready bridge the 100 frames vanish uncounted; with no device they go
    // through the sink and raise its counter by 100.
    s_drc_ready = false;
    fakespu::add(constant_frames(100, 100));
    sdl_audio_pump(false);
    EXPECT_EQ(fakespu::available(), 0);
    EXPECT_EQ(g_turbo_audio_sink_frames, 0u);
    sdl_audio_device = 0;  // no device: the sink path, counted
    fakespu::add(constant_frames(100, 100));
    sdl_audio_pump(false);
    EXPECT_EQ(g_turbo_audio_sink_frames, 100u);
    EXPECT_EQ(s_drc.frames_pushed, 0u);
}

TEST_F(AudioPump, FadeInRampsTheFirst1764Frames) {
    // The gain rises linearly over 1764 frames, 40 ms at 44100 Hz: frame 0 is multiplied by 0,
    // frame 882 by one half, giving 17640 / 2 = 8820, and frame 1764 is the first at full level.
    sdl_audio_fadein_left = 1764;
    fakespu::add(constant_frames(2000, 17640));
    sdl_audio_pump(false);
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    EXPECT_EQ(ring_left(0), 0.0f);
    EXPECT_NEAR(ring_left(882) * 32768.0f, 8820, 1);
    EXPECT_EQ(ring_left(1764), 17640 / 32768.0f);
    // A partial fade continues where it stopped.
    sdl_audio_fadein_left = 1000;
    fakespu::add(constant_frames(500, 17640));
    sdl_audio_pump(false);
    EXPECT_EQ(sdl_audio_fadein_left, 500);
}

TEST_F(AudioPump, CallbackBeforeBridgeIsReadyWritesExactZeros) {
    s_drc_ready = false;
    // The callback's length is in bytes. The buffer is 96 bytes longer and filled with 0xAB, so a
    // write just past the end would show.
    std::vector<uint8_t> buf(4096, 0xAB);
    sdl_drc_callback(nullptr, buf.data(), 4000);
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[4000], 0xAB);
}

TEST(AudioSync, TargetsAndSwitches) {
    psx_audio_sync_set_enabled(1);
    struct Case {
        unsigned ms;
        int ok;
    } cases[] = {{20, 1}, {25, 1}, {180, 1}, {19, 0}, {22, 0}, {185, 0}, {0, 0}};
    for (const Case& k : cases) {
        // Going back to 50 before each row shows that a refused value leaves the old target in
        // place. 22 lies between accepted values and is still refused, so the limits are not the
        // sole condition.
        ASSERT_EQ(psx_audio_sync_set_target(50), 1);
        EXPECT_EQ(psx_audio_sync_set_target(k.ms), k.ok) << k.ms;
        EXPECT_EQ(psx_audio_sync_target(0), k.ok ? static_cast<int>(k.ms) : 50) << k.ms;
    }
    EXPECT_EQ(psx_audio_sync_set_diagnostics(5), 1);
    EXPECT_EQ(psx_audio_sync_diagnostics(), 1);
    // Switching off also clears the diagnostics flag, and psx_audio_sync_target then returns its
    // argument unchanged. Switched on again, it ignores the argument and gives 70, not the 50 that
    // the loop left.
    psx_audio_sync_set_enabled(0);
    EXPECT_EQ(psx_audio_sync_enabled(), 0);
    EXPECT_EQ(psx_audio_sync_diagnostics(), 0);
    EXPECT_EQ(psx_audio_sync_target(180), 180);
    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(psx_audio_sync_target(180), 70);
    psx_audio_sync_set_enabled(0);
}

// The mode is read once per process, so each value is tried in a fresh one.
TEST(AudioMode, LegacyVariable) {
    // Threadsafe style starts the test binary anew for the child; a plain fork would inherit a
    // mode that an earlier test had already cached.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        int legacy;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"", 0}, {"00", 0}, {"1", 1}, {"yes", 1}};
    for (const Case& k : cases) {
        // The child reports through its exit code: 10 for normal, 11 for legacy, 99 if
        // audio_legacy_mode() and the stats disagree.
        EXPECT_EXIT(
            {
                if (k.value)
                    setenv("KESTRIVEL_AUDIO_LEGACY", k.value, 1);
                else
                    unsetenv("KESTRIVEL_AUDIO_LEGACY");
                int legacy = -1;
                psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, &legacy, nullptr);
                std::exit(audio_legacy_mode() == (legacy == 1) ? 10 + legacy : 99);
            },
            ::testing::ExitedWithCode(10 + k.legacy), "")
            << (k.value ? k.value : "(unset)");
    }
}

// Legacy-push mode, in a fresh process so the cached mode can be set; a device id without a
// stream makes every queue read 0.
int legacy_run() {
    setenv("KESTRIVEL_AUDIO_LEGACY", "yes", 1);
    fakespu::reset();
    sdl_audio_device = 7;
    // Each check owns one bit of the exit code, from 1 up to 32, so a result of 12 means that
    // checks 4 and 8 failed: the underrun count and its event.
    int bad = 0;
    fakespu::add(constant_frames(100, 1000));
    sdl_audio_pump(false);
    // An empty queue before any sound was queued does not count as an underrun.
    bad |= g_legacy_underruns != 0;
    bad |= (fakespu::available() != 0) << 1;
    fakespu::add(constant_frames(100, 1000));
    sdl_audio_pump(false);  // the queue ran dry after holding sound
    bad |= (g_legacy_underruns != 1) << 2;
    bool underrun_event = false;
    for (const auto& e : fakespu::events()) underrun_event |= e.type == 4 && e.a == 0 && e.b == 0;
    bad |= (!underrun_event) << 3;
    g_audio_cycle_resync = 1;
    sdl_audio_pump(false);
    bad |= (audio_stream_clears != 1 || g_audio_unmute_resync != 0) << 4;
    double fill = -1;
    double target = -1;
    uint64_t underruns = 0;
    int legacy = 0;
    const int active = psx_audio_out_stats(&fill, &target, &underruns, nullptr, nullptr, &legacy, nullptr);
    // The resync pump also saw the empty queue first.
    bad |= (active != 1 || legacy != 1 || underruns != 2 || fill != 0.0 || target != 0.0) << 5;
    return bad;
}

TEST(AudioLegacy, UnderrunsAndResync) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(legacy_run()), ::testing::ExitedWithCode(0), "");
}

// ---- through SDL's audio drivers ----

class SdlAudio : public ::testing::Test {
protected:
    // A case names its driver; the one the test environment chose comes back after it.
    void SetUp() override {
        reset_pump_state();
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        driver_before_ = driver ? std::optional<std::string>(driver) : std::nullopt;
    }
    void TearDown() override {
        // The device is closed before the bridge is freed, because the callback reads the bridge
        // on SDL's audio thread. A case that closed it itself set the id to 0 and skips this.
        if (sdl_audio_device) {
            psx_sdl_audio_clear();
            psx_sdl_audio_close(sdl_audio_device);
            sdl_audio_device = 0;
        }
        s_drc_ready = false;
        rab_free(&s_drc);
        // Only a start that succeeded is given back: SDL takes a quit without one from the events
        // subsystem's count.
        if (audio_started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (driver_before_)
            setenv("SDL_AUDIODRIVER", driver_before_->c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
    }
    std::optional<std::string> driver_before_;
    bool audio_started_ = false;
    // The session's bring-up sequence in bridge-pull mode.
    bool open_bridge(double target_ms) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        audio_started_ = true;
        PsxSdlAudioSpec want{};
        want.freq = 44100;
        want.format = 0x8010;
        want.channels = 2;
        want.samples = 1024;
        want.pull_mode = 1;
        want.callback = sdl_drc_callback;
        PsxSdlAudioSpec have{};
        // Opened before the bridge exists, because the bridge needs the device's actual rate as
        // its output rate. A callback that comes in between finds s_drc_ready false and writes
        // zeros.
        sdl_audio_device = psx_sdl_audio_open(&want, &have);
        if (!sdl_audio_device) return false;
        EXPECT_EQ(have.freq, 44100);
        EXPECT_EQ(have.samples, 1024);
        EXPECT_EQ(have.pull_mode, 0u);
        RabConfig c;
        rab_config_defaults(&c);
        c.in_rate = 44100;
        c.out_rate = have.freq;
        c.target_ms = target_ms;
        std::memset(static_cast<void*>(&s_drc), 0, sizeof s_drc);
        EXPECT_EQ(rab_init(&s_drc, &c), 0);
        s_drc_ready = true;
        g_audio_host_rate = have.freq;
        return psx_sdl_audio_resume(sdl_audio_device) == 0;
    }
};

// Goertzel filter: the squared magnitude of one frequency in the left channel. The result is not
// divided by n, so compare equal lengths; a sine of amplitude A at freq gives about (A * n / 2)
// squared.
double goertzel_power(const int16_t* frames, int n, double freq) {
    const double w = 2 * M_PI * freq / 44100.0;
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s0 = frames[2 * i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST_F(SdlAudio, DiskDriverPlaysTheToneInTheSpuRing) {
    testsupport::TempDir dir;
    const auto raw = dir / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    fakespu::reset();
    ASSERT_TRUE(open_bridge(40));
    PsxSdlAudioSpec again{};
    again.freq = 44100;
    again.format = 0x8010;
    again.channels = 2;
    EXPECT_EQ(psx_sdl_audio_open(&again, nullptr), 0u);  // the first stream stays

    sdl_audio_fadein_left = 1764;
    // Runs on across ticks so the sine has no jump between blocks. 150 blocks of 441 frames are
    // 1.5 s of sound, and the 10 ms delay feeds them at about the rate the bridge expects.
    long t = 0;
    for (int tick = 0; tick < 150; ++tick) {
        std::vector<int16_t> f(441 * 2);
        for (int i = 0; i < 441; ++i, ++t)
            f[2 * i] = f[2 * i + 1] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000.0 * t / 44100.0));
        fakespu::add(f);
        sdl_audio_pump_midframe();
        SDL_Delay(10);
    }
    // Closed before the file is read, so nothing is still being written; the zero id keeps
    // TearDown from closing it again.
    psx_sdl_audio_clear();
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;

    const auto bytes = testsupport::read_file(raw);
    const int frames = static_cast<int>(bytes.size() / 4);
    ASSERT_GT(frames, 44100 / 2);
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data());
    int first_sound = 0;
    while (first_sound < frames && pcm[2 * first_sound] == 0) ++first_sound;
    const int start = first_sound + 4410;  // past both fades
    ASSERT_LT(start + 8192, frames);
    int peak = 0;
    for (int i = start; i < start + 8192; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[2 * i])));
    EXPECT_NEAR(peak, 10000, 600);
    const double tone = goertzel_power(pcm + 2 * start, 8192, 1000);
    for (double other : {500.0, 1500.0, 2000.0, 3000.0})
        EXPECT_GT(tone, 100 * goertzel_power(pcm + 2 * start, 8192, other));
}

TEST_F(SdlAudio, MissingDriverRunsSilentAndTheSpuRingNeverBacksUp) {
    setenv("SDL_AUDIODRIVER", "nosuch", 1);
    fakespu::reset();
    EXPECT_FALSE(open_bridge(40));
    EXPECT_EQ(sdl_audio_device, 0u);
    for (int tick = 0; tick < 20; ++tick) {
        // 735 frames are one sixtieth of a second at 44100 Hz. With no device the pump has to
        // empty the ring on each tick, or a backlog would build up.
        fakespu::add(constant_frames(735, 500));
        sdl_audio_pump_midframe();
        EXPECT_EQ(fakespu::available(), 0);
    }
    double fill = -1;
    int legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, &legacy, &rate), 0);
    EXPECT_EQ(fill, 0.0);
}

// With audio-sync diagnostics on, the frame's audio-buffer line reads the bridge: its fill from the
// frames written (441, 10 ms) less its read position (the resampler's lag), at most once a second; with them off there is no line.
TEST_F(AudioPump, AudioBufferLineReadsTheBridgeOncePerSecond) {
    psx_audio_sync_set_enabled(1);
    ASSERT_EQ(psx_audio_sync_set_target(90), 1);
    psx_audio_sync_set_diagnostics(1);
    const std::vector<int16_t> f = constant_frames(441, 100);
    rab_push(&s_drc, f.data(), 441);
    audio_host_closes = 2;
    ::testing::internal::CaptureStderr();
    audio_buffer_line_tick();
    audio_buffer_line_tick();
    const std::string two = ::testing::internal::GetCapturedStderr();
    psx_audio_sync_set_enabled(0);
    ::testing::internal::CaptureStderr();
    audio_buffer_line_tick();
    const std::string off = ::testing::internal::GetCapturedStderr();
    audio_host_closes = 0;
    EXPECT_EQ(off, "");
    ASSERT_EQ(two.rfind("audio-buffer time_ms=", 0), 0u) << two;
    EXPECT_EQ(two.find("audio-buffer", 1), std::string::npos) << "one line a second: " << two;
    // The time value differs from run to run, so the comparison is exact from the configured
    // target onwards. With read_pos at 15 the fill is (441 - 15) * 1000 / 44100 = 9.66 ms.
    const std::string rest = two.substr(two.find(" configured_target_ms="));
    char want[200];
    std::snprintf(want, sizeof want,
                  " configured_target_ms=90 active_target_ms=%.1f fill_ms=%.2f underruns=0 overflow_frames=0 "
                  "device_closes=2 stream_clears=%llu bridge_initializations=%llu\n",
                  s_drc.config.target_ms, (441.0 - s_drc.read_pos) * 1000.0 / 44100.0,
                  (unsigned long long)audio_stream_clears,
                  (unsigned long long)audio_bridge_inits);
    EXPECT_EQ(rest, want);
}

}  // namespace
