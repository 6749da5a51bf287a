// The real SPU plays a looping square-wave voice; the host pump carries it through the bridge
// to SDL's disk driver, and the written file carries the tone.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/audio/audio_out.h"
#include "test_support.h"
#include "tests/runtime/spu/spu_fixture.h"

namespace spu_test {
namespace {

// One self-looping block (loop start, end, repeat), shift 0: 14 samples at +7, 14 at -7,
// so 44100 / 28 = 1575 Hz.
std::vector<uint8_t> square_block() {
    // The header byte 0x00 means shift 0 and filter 0, so each nibble is used as it is with no
    // prediction from earlier samples. A byte holds two samples: seven bytes of 0x77 give 14 at
    // +7, and seven of 0x99 give 14 at -7, since 9 is -7 as a signed nibble.
    std::vector<uint8_t> b = {0x00, 0x07};
    for (int i = 0; i < 7; ++i) b.push_back(0x77);
    for (int i = 0; i < 7; ++i) b.push_back(0x99);
    return b;
}

// Runs a Goertzel filter over the left channel of interleaved stereo, hence the step of 2. The
// power is not normalised by n, so results compare only between calls with the same n.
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

using SpuToDisk = SpuFixture;

TEST_F(SpuToDisk, VoiceToneReachesTheDiskDriver) {
    testsupport::TempDir dir;
    const auto raw = dir / "out.raw";
    // SDL reads both variables while it starts its audio, so they must be set before
    // SDL_InitSubSystem.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();

    PsxSdlAudioSpec want{};
    want.freq = 44100;
    want.format = 0x8010;
    want.channels = 2;
    want.samples = 1024;
    want.pull_mode = 1;
    want.callback = sdl_drc_callback;
    PsxSdlAudioSpec have{};
    sdl_audio_device = psx_sdl_audio_open(&want, &have);
    ASSERT_NE(sdl_audio_device, 0u);
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100;
    c.out_rate = have.freq;
    c.target_ms = 40;
    ASSERT_EQ(rab_init(&s_drc, &c), 0);
    s_drc_ready = true;
    ASSERT_EQ(psx_sdl_audio_resume(sdl_audio_device), 0);

    upload(0x1000, square_block());
    setup_voice(0, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kCtrl, 0xC000);
    w(kKonLo, 0x0001);
    sdl_audio_fadein_left = kSdlAudioFadeInFrames;
    int most_waiting = 0;
    for (int tick = 0; tick < 150; ++tick) {
        // 441 frames last 10 ms at 44100 Hz, the same as the delay below, so production keeps pace
        // with playback.
        run(441);
        sdl_audio_pump_midframe();
        most_waiting = std::max(most_waiting, spu_output_available());
        SDL_Delay(10);
    }
    EXPECT_EQ(most_waiting, 0);
    psx_sdl_audio_clear();
    // The device closes before s_drc is freed, so its callback cannot run on a freed bridge.
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;
    s_drc_ready = false;
    rab_free(&s_drc);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    const auto bytes = testsupport::read_file(raw);
    // A frame is two 16-bit samples, 4 bytes.
    const int frames = static_cast<int>(bytes.size() / 4);
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data());
    int first_sound = 0;
    while (first_sound < frames && pcm[2 * first_sound] == 0) ++first_sound;
    const int start = first_sound + 4410;  // past the fades
    ASSERT_LT(start + 8192, frames);
    // A window of 8192 frames resolves about 5.4 Hz, so the other probes lie far from the tone and
    // its harmonics.
    const double tone = goertzel_power(pcm + 2 * start, 8192, 1575);
    for (double other : {800.0, 1200.0, 2000.0, 2500.0})
        EXPECT_GT(tone, 100 * goertzel_power(pcm + 2 * start, 8192, other)) << other;
}

}  // namespace
}  // namespace spu_test
