// The movie auto-skip's decision and the mute it brings, in process: which frames skip, with and
// without XA audio, how long the skip holds, and how the sound fades out and comes back.
#include "host/frame_movies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/audio/audio_out.h"

namespace {

struct SkipCase {
    const char* name;
    int no_xa, no_xa_hold;
    std::vector<int> decodes;  // the decoder's count at each frame
    std::vector<int> xa;       // XA playing at each frame
    std::string skips;         // '1' where the skip acts
};

TEST(FrameMovies, SkipDecisionFollowsTheDecoderAndTheXaStream) {
    const SkipCase cases[] = {
        // The first new decode with XA skips; the skip holds three more frames after decoding stops
        // (a hold of 4 counts the frame that finds it at 1).
        {"xa movie", 0, 4, {0, 1, 2, 3, 3, 3, 3, 3, 3}, {0, 1, 1, 1, 1, 1, 1, 1, 1}, "011111100"},
        // Without XA the skip needs fmv_skip_no_xa.
        {"silent movie, not asked", 0, 4, {0, 1, 2, 3, 3}, {0, 0, 0, 0, 0}, "00000"},
        {"silent movie, asked", 1, 6, {0, 1, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "011111110"},
        // The XA stream stopping ends the skip at once, even with hold left.
        {"xa stops", 0, 4, {0, 1, 1, 1}, {0, 1, 0, 0}, "0100"},
        // Decoding before the first look is not a movie.
        {"no movie", 1, 4, {5, 5, 5}, {0, 0, 0}, "000"},
    };
    for (const SkipCase& c : cases) {
        FmvSkipState s{-1, 0};
        std::string got;
        for (size_t f = 0; f < c.decodes.size(); ++f)
            got += char('0' + fmv_skip_decide(&s, uint32_t(c.decodes[f]), c.xa[f], c.no_xa, c.no_xa_hold));
        EXPECT_EQ(got, c.skips) << c.name;
    }
}

TEST(FrameMovies, MuteFadesOutHoldsEightFramesAndReleases) {
    AudioMute m{0, 0};
    std::string steps;
    const char names[] = {'F', 'S', 'R', '-'};
    for (int movie : {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) steps += names[audio_mute_step(&m, movie)];
    // One fade on the first skipping frame, silence while it acts and 8 frames after, then the
    // release with its fade-in on the ninth.
    EXPECT_EQ(steps, "-FSSSSSSSSSSR-");

    // The gain starts at full volume (no fade-in pending) and reaches 0 at the last popped frame.
    std::vector<int16_t> frames(2 * 5, 10000);
    audio_mute_fade_out(frames.data(), 5, 0, 100);
    EXPECT_EQ(frames, (std::vector<int16_t>{10000, 10000, 7500, 7500, 5000, 5000, 2500, 2500, 0, 0}));
    // Half through a fade-in and at half volume it starts at a quarter; samples truncate toward 0.
    std::vector<int16_t> negative(2 * 3, -1001);
    audio_mute_fade_out(negative.data(), 3, kSdlAudioFadeInFrames / 2, 50);
    EXPECT_EQ(negative, (std::vector<int16_t>{-250, -250, -125, -125, 0, 0}));
}

// The catch-up sink, frame by frame: it starts when the underruns rise a whole period past the
// pacer's deadline, sinks only while the bridge holds its target fill, and ends when the frame is
// on time again, the underruns reset or another sink or mute takes the frame.
TEST(FrameMovies, CatchUpSinkStartsLateAfterUnderrunsAndEndsOnTime) {
    struct Frame {
        const char* name;
        bool eligible, busy;
        uint64_t underruns, now;
        double fill_ms;
        bool sink;
        int active;
    };
    const uint64_t deadline = 1000, period = 100;
    const Frame frames[] = {
        {"first look stores the count", true, false, 5, 1200, 80, false, 0},
        {"late, no new underrun", true, false, 5, 1200, 80, false, 0},
        {"new underrun, less than a period late", true, false, 6, 1050, 80, false, 0},
        {"new underrun a period late, full", true, false, 7, 1100, 80, true, 1},
        {"still late, below target", true, false, 7, 1150, 40, false, 1},
        {"still late, full again", true, false, 7, 1150, 70, true, 1},
        {"on time again", true, false, 7, 999, 80, false, 0},
        {"new underrun, late, but busy", true, true, 8, 1300, 80, false, 0},
        {"new underrun, late, not eligible", false, false, 9, 1300, 80, false, 0},
        {"underruns reset", true, false, 0, 1300, 80, false, 0},
    };
    AudioCatchUp c{5, 0};
    for (const Frame& f : frames) {
        AudioCatchUpSeen s{};
        s.eligible = f.eligible;
        s.busy = f.busy;
        s.underruns = f.underruns;
        s.deadline = deadline;
        s.now = f.now;
        s.period_ticks = period;
        s.fill_ms = f.fill_ms;
        s.target_ms = 70;
        EXPECT_EQ(audio_catch_up_step(&c, s), f.sink) << f.name;
        EXPECT_EQ(c.active, f.active) << f.name;
        EXPECT_EQ(c.underruns, f.underruns) << f.name;
    }
    // No deadline yet, or no period: never.
    AudioCatchUp d{1, 1};
    AudioCatchUpSeen s{true, false, 2, 0, 5000, 100, 90, 70};
    EXPECT_FALSE(audio_catch_up_step(&d, s));
    s.deadline = 1000;
    s.period_ticks = 0;
    EXPECT_FALSE(audio_catch_up_step(&d, s));
    EXPECT_EQ(d.active, 0);
}

}  // namespace
