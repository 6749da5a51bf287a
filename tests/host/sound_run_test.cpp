// The real program playing our sample program: the SPU interrupt arrives at the same guest time
// with and without a window, and the window's sound (SDL's disk driver) carries the tone in both
// channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Program : testsupport::ProgramFolder {
    fs::path disc;
    explicit Program(const char* guest = "spu_tone") : ProgramFolder(KESTRIVEL_PROGRAM) {
        disc = boot_disc("tone.cue", guest);
    }
    // The windowed run gets longer: its sound reaches the file at the device's pace, which a slow
    // start on a loaded machine or in the sanitizer build pushes late.
    platform::ProcessResult run(const std::vector<std::string>& mode, std::vector<std::string> env,
                                int exit_after_ms = 2500) const {
        std::vector<std::string> args = {exe.string(), "--data-dir", (dir / "data").string(), "--disc", disc.string()};
        args.insert(args.end(), mode.begin(), mode.end());
        env.push_back("PSX_EXIT_AFTER_MS=" + std::to_string(exit_after_ms));
        return platform::run_process(args, run_options(std::move(env)));
    }
};

// The program's "spu irq" lines: how many polls each wait for the interrupt took.
std::vector<std::string> irq_lines(const std::string& output) {
    std::vector<std::string> lines;
    for (size_t at = output.find("tty: spu irq "); at != std::string::npos;
         at = output.find("tty: spu irq ", at + 1))
        lines.push_back(output.substr(at, output.find('\n', at) - at));
    return lines;
}

double goertzel_power(const std::vector<int16_t>& pcm, int channel, size_t first, size_t n, double freq) {
    const double c = 2 * std::cos(2 * M_PI * freq / 44100.0);
    double s1 = 0, s2 = 0;
    for (size_t i = first; i < first + n; ++i) {
        const double s0 = pcm[2 * i + size_t(channel)] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST(SoundRun, SpuInterruptTimingAndTheToneWithAndWithoutAWindow) {
    Program p;
    const auto headless = p.run({"--headless"}, {});
    EXPECT_EQ(headless.exit_code, 0) << headless.output;
    const fs::path raw = p.dir / "out.raw";
    const auto windowed = p.run({"--no-launcher", "--windowed", "--renderer", "software"},
                                {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
                                 "PSX_HOST_REFRESH_HZ=60"},
                                5000);
    EXPECT_EQ(windowed.exit_code, 0) << windowed.output;

    // A run without a window sees each interrupt exactly when a windowed run does. The voice passes
    // its one looping block every 21,504 cycles, so once the waits fall into step (a few rounds in)
    // they stay within the one poll that the loop's phase against the block drifts by.
    const auto lines = irq_lines(headless.output);
    ASSERT_EQ(lines.size(), 6u) << headless.output;
    EXPECT_EQ(lines, irq_lines(windowed.output)) << windowed.output;
    const auto polls = [&](size_t i) { return std::stol(lines[i].substr(lines[i].rfind(':') + 1)); };
    for (size_t i = 3; i < lines.size(); ++i) EXPECT_LE(std::labs(polls(i) - polls(2)), 1) << lines[i];
    EXPECT_EQ(headless.output.find("4294967295 polls"), std::string::npos);

    // A 1575 Hz square wave in both channels, well above every other frequency probed.
    const auto bytes = testsupport::read_file(raw);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    const size_t frames = pcm.size() / 2;
    size_t first = 0;
    while (first < frames && pcm[2 * first] == 0 && pcm[2 * first + 1] == 0) ++first;
    const size_t start = first + 4410;  // past the fade-in
    ASSERT_LT(start + 8192, frames) << "sound frames written: " << frames;
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel ? "right" : "left");
        const double tone = goertzel_power(pcm, channel, start, 8192, 1575);
        for (double other : {800.0, 1200.0, 2000.0, 2500.0})
            EXPECT_GT(tone, 100 * goertzel_power(pcm, channel, start, 8192, other)) << other;
    }
}

// PSX_AUDIO_BUFFER_LINE prints the audio-buffer line of a windowed run with sound, about once a
// second, without audio-synchronised pacing; without it there is none.
TEST(SoundRun, TheAudioBufferLineHasASwitch) {
    Program p;
    const fs::path raw = p.dir / "line.raw";
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                                          "SDL_DISKAUDIOFILE=" + raw.string(), "PSX_HOST_REFRESH_HZ=60"};
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        std::vector<std::string> e = env;
        if (on) e.push_back("PSX_AUDIO_BUFFER_LINE=1");
        const auto r = p.run({"--no-launcher", "--windowed", "--renderer", "software"}, e, 3500);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        size_t lines = 0;
        for (size_t at = r.output.find("audio-buffer time_ms="); at != std::string::npos;
             at = r.output.find("audio-buffer time_ms=", at + 1))
            lines++;
        if (on) {
            EXPECT_GE(lines, 2u) << r.output;
            EXPECT_LE(lines, 5u) << r.output;
            EXPECT_NE(r.output.find(" fill_ms="), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(lines, 0u) << r.output;
        }
    }
}

// SPU DMA started before its DPCR enable: the transfer runs when the enable comes on, so the
// voice that plays the moved sample is heard.
TEST(SoundRun, SpuDmaStartedBeforeItsEnableIsHeard) {
    Program p("spu_dma_order");
    const fs::path raw = p.dir / "out.raw";
    const auto windowed = p.run({"--no-launcher", "--windowed", "--renderer", "software"},
                                {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
                                 "PSX_HOST_REFRESH_HZ=60"},
                                4000);
    EXPECT_EQ(windowed.exit_code, 0) << windowed.output;
    EXPECT_NE(windowed.output.find("tty: spu dma order playing"), std::string::npos) << windowed.output;
    const auto bytes = testsupport::read_file(raw);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    double sum = 0;
    for (int16_t v : pcm) sum += double(v) * v;
    const double rms = pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size()));
    EXPECT_GT(rms, 100) << "samples written: " << pcm.size();
}

}  // namespace
