/*
 * Tests the resampling bridge by itself, pushing frames in and pulling them out on one thread,
 * with no audio device. A push writes into the ring at write_pos; a pull runs a controller step
 * that nudges the rate towards the target fill, then filters frames around read_pos, and stays
 * silent until the fill has reached the target. Cases read these fields directly, and several
 * expected numbers rest on read_pos starting at 15 for 32 taps.
 */
#include "host/audio/resample_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

RabConfig session_config(double target_ms = 180) {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100;
    c.out_rate = 44100;
    c.target_ms = target_ms;
    return c;
}

struct Bridge {
    RabBridge b;
    explicit Bridge(const RabConfig& c) {
        std::memset(static_cast<void*>(&b), 0, sizeof b);
        EXPECT_EQ(rab_init(&b, &c), 0);
    }
    ~Bridge() { rab_free(&b); }
    void push_const(int frames, int16_t value) {
        std::vector<int16_t> v(static_cast<size_t>(frames) * b.config.channels, value);
        rab_push(&b, v.data(), frames);
    }
    std::vector<int16_t> pull(int frames) {
        // Prefilled with a value the tests do not expect, so samples that rab_pull left unwritten
        // do not pass for silence.
        std::vector<int16_t> out(static_cast<size_t>(frames) * b.config.channels, 12345);
        EXPECT_EQ(rab_pull(&b, out.data(), frames), frames);
        return out;
    }
};

TEST(ResampleBridge, InitCodes) {
    struct Case {
        const char* what;
        void (*edit)(RabConfig&);
        int code;
    } cases[] = {
        {"defaults", [](RabConfig&) {}, 0},
        {"mono", [](RabConfig& c) { c.channels = 1; }, 0},
        {"three channels", [](RabConfig& c) { c.channels = 3; }, 2},
        {"30 taps, 17 phases", [](RabConfig& c) { c.taps = 30, c.phases = 17; }, 0},
        {"31 taps", [](RabConfig& c) { c.taps = 31; }, 3},
        {"2 taps", [](RabConfig& c) { c.taps = 2; }, 3},
        {"15 phases", [](RabConfig& c) { c.phases = 15; }, 4},
        {"zero in rate", [](RabConfig& c) { c.in_rate = 0; }, 5},
        {"negative out rate", [](RabConfig& c) { c.out_rate = -1; }, 5},
    };
    for (const Case& k : cases) {
        // Starts from valid defaults, so a refusal comes from what the row edited. With 30 taps
        // read_pos begins at 30 / 2 - 1 = 14.
        RabConfig c;
        rab_config_defaults(&c);
        k.edit(c);
        RabBridge b;
        std::memset(static_cast<void*>(&b), 0x5A, sizeof b);
        const int code = rab_init(&b, &c);
        EXPECT_EQ(code, k.code) << k.what;
        if (code == 0) {
            EXPECT_EQ(b.read_pos, c.taps / 2 - 1) << k.what;
            EXPECT_EQ(b.primed, 0);
            EXPECT_EQ(b.gain, 0.0);
            rab_free(&b);
            EXPECT_EQ(b.bank, nullptr);
        } else {
            // Refused configurations leave the state untouched.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(&b)[0], 0x5A) << k.what;
        }
    }
    RabConfig c;
    rab_config_defaults(&c);
    EXPECT_EQ(rab_init(nullptr, &c), 1);
    RabBridge b{};
    EXPECT_EQ(rab_init(&b, nullptr), 1);
    rab_free(nullptr);
}

TEST(ResampleBridge, CapacityAndUnityGainRows) {
    // The ring is sized for at least a 240 ms target plus 40 ms: 280 * 44.1 + 34 = 12382 frames.
    // 180 ms gets the same size, and 300 ms a larger one.
    for (double target : {180.0, 240.0}) {
        Bridge br(session_config(target));
        EXPECT_EQ(br.b.capacity, 12382u) << target;
    }
    Bridge br(session_config(300));
    EXPECT_EQ(br.b.capacity, static_cast<uint64_t>(340 * 44.1) + 34);
    // A row of 32 coefficients must add up to 1, or a constant input would change level with the
    // phase.
    for (int p : {0, 1, 255, 511}) {
        double sum = 0;
        for (int j = 0; j < 32; ++j) sum += br.b.bank[p * 32 + j];
        EXPECT_NEAR(sum, 1.0, 1e-5) << p;
    }
}

TEST(ResampleBridge, PullBeforePushIsSilentAndUnprimed) {
    Bridge br(session_config());
    auto out = br.pull(256);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(br.b.primed, 0);
    // Not an underrun, because the bridge had not begun to play; the silent frames still count as
    // pulled.
    EXPECT_EQ(br.b.underruns, 0u);
    EXPECT_EQ(br.b.frames_pulled, 256u);
}

TEST(ResampleBridge, NonPositivePushChangesNothing) {
    Bridge br(session_config());
    int16_t frame[2] = {1000, -1000};
    RabBridge before = br.b;
    rab_push(&br.b, frame, 0);
    rab_push(&br.b, frame, -3);
    EXPECT_EQ(std::memcmp(&before, &br.b, sizeof before), 0);
}

TEST(ResampleBridge, OverflowKeepsCapacityMinusOneAndCountsDrops) {
    Bridge br(session_config());
    const uint64_t cap = br.b.capacity;
    const int extra = 500;
    // Fill = write_pos - read_pos, and read_pos starts at 15.
    const int pushed = static_cast<int>(cap) + extra;
    // With a capacity of 12382 the push is 12882 frames. The fill ends at 12381, and the first 15
    // frames lie before the starting read_pos and are not part of the fill, so 12882 - 12381 - 15
    // = 486 are dropped.
    br.push_const(pushed, 100);
    EXPECT_DOUBLE_EQ(br.b.write_pos - br.b.read_pos, static_cast<double>(cap - 1));
    EXPECT_EQ(br.b.overflow_frames, static_cast<uint64_t>(pushed) - (cap - 1) - 15);
    EXPECT_EQ(br.b.frames_pushed, static_cast<uint64_t>(pushed));
}

TEST(ResampleBridge, ZeroFramePullRunsOneControllerStep) {
    Bridge br(session_config());
    br.push_const(4410 + 15, 0);  // 100 ms of fill
    EXPECT_EQ(rab_pull(&br.b, nullptr, 0), 0);
    EXPECT_NEAR(br.b.fill_ms, 100.0, 1e-9);
    // A pull of no frames counts as a 0.1 ms step. The error is -80 / 180 = -0.444, and smoothing
    // takes 0.1 / 75.1 of it, about -0.00059.
    const double e = (100.0 - 180.0) / 180.0;
    EXPECT_NEAR(br.b.err_smoothed, 0.1 / 75.1 * e, 1e-15);
    // Slewed by 0.0075 per second over 0.1 ms.
    EXPECT_NEAR(br.b.correction, -0.0075 * 0.0001, 1e-15);
    EXPECT_EQ(br.b.frames_pulled, 0u);
}

TEST(ResampleBridge, DeadbandIsOpen) {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = c.out_rate = 1000;  // one frame per ms makes the fill exact
    struct Case {
        int fill_frames;
        bool zero_error;
    } cases[] = {{179, false}, {181, false}, {180, true}};
    // 179 and 181 are exactly 1 ms off and already give an error, so the edge itself is outside
    // the dead band. The 15 extra frames make up for the starting read_pos.
    for (const Case& k : cases) {
        Bridge br(c);
        br.push_const(k.fill_frames + 15, 0);
        rab_pull(&br.b, nullptr, 0);
        EXPECT_EQ(br.b.err_smoothed == 0.0, k.zero_error) << k.fill_frames;
    }
}

TEST(ResampleBridge, EqualRatesAtTargetStepExactlyOneFromFrameZero) {
    RabConfig c = session_config(10);
    Bridge br(c);
    // A ramp makes the taps each frame used visible.
    const int n = 441 + 15;
    std::vector<int16_t> in(n * 2);
    // A single impulse of 16384, or 0.5, at frame 15 in silence. n leaves a fill of 441 frames,
    // the 10 ms target, so the first pull primes at once. Tap 15 falls on the frame at read_pos,
    // hence bank[15] below.
    for (int i = 0; i < n; ++i) in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(i == 15 ? 16384 : 0);
    rab_push(&br.b, in.data(), n);
    const double rp0 = br.b.read_pos;
    br.pull(1);
    EXPECT_EQ(br.b.primed, 1);
    EXPECT_DOUBLE_EQ(br.b.step, 1.0);
    EXPECT_DOUBLE_EQ(br.b.read_pos, rp0 + 1);
    // Phase 0 centred on frame 15: the impulse passes through with its own coefficient.
    EXPECT_FLOAT_EQ(br.b.last[0], 0.5f * br.b.bank[15]);
}

TEST(ResampleBridge, StarvationMidPullFadesOverThreeMillisecondsAndCountsOnce) {
    RabConfig c = session_config(10);
    Bridge br(c);
    br.push_const(441 + 15, 16384);
    auto warm = br.pull(300);  // primes, fades in over 132 frames
    EXPECT_EQ(warm[2 * 299], 16384);
    const uint64_t wp = br.b.write_pos;
    auto out = br.pull(600);  // runs dry inside this pull
    EXPECT_EQ(br.b.underruns, 1u);
    EXPECT_EQ(br.b.primed, 0);
    // The last real frame is held while the gain ramps down over 132.3 frames.
    int first_quiet = -1;
    for (int i = 0; i < 600; ++i)
        if (out[2 * i] == 0) {
            first_quiet = i;
            break;
        }
    // Frames whose lookahead is present: read_pos is 15 + 300 and frame base + 16 must exist.
    const int starve_at = static_cast<int>(wp) - 16 - 315;
    ASSERT_GT(first_quiet, 0);
    EXPECT_NEAR(first_quiet - starve_at, 133, 2);
    EXPECT_LT(out[2 * (starve_at + 66)], 16384);
    EXPECT_GT(out[2 * (starve_at + 66)], 0);
    // Silent until the fill reaches the target again; no second underrun.
    br.push_const(200, 16384);
    // The 10 ms target needs a fill of 441 frames, and 200 more do not reach it.
    for (int16_t s : br.pull(100)) ASSERT_EQ(s, 0);
    EXPECT_EQ(br.b.underruns, 1u);
}

TEST(ResampleBridge, ResumeAfterSinkHasNoStep) {
    RabConfig c = session_config(20);
    Bridge br(c);
    std::vector<int16_t> in(2000 * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(8000 + (i / 2) % 7);
    rab_push(&br.b, in.data(), 2000);
    br.pull(441);
    const float newest = br.b.ring[((br.b.write_pos - 1) % br.b.capacity) * 2];
    br.b.adjust = 0.003;
    rab_resume_after_sink(&br.b);
    EXPECT_EQ(br.b.fade_len, 132);
    EXPECT_EQ(br.b.adjust, 0.0);
    EXPECT_DOUBLE_EQ(br.b.step, 1.0);
    // The first frame pushed after a resume is blended with full weight on the old sound, so the
    // ring gets the previous sample again and not -20000.
    const int16_t loud[2] = {-20000, -20000};
    rab_push(&br.b, loud, 1);
    EXPECT_EQ(br.b.ring[((br.b.write_pos - 1) % br.b.capacity) * 2], newest);

    // With too little in the ring it refills to the target instead.
    Bridge dry(c);
    dry.push_const(20, 1);  // not even the lookahead of the next frame
    // Set by hand, so that resume finds a playing bridge with 20 frames in the ring while the next
    // output needs frame 31.
    dry.b.primed = 1;
    rab_resume_after_sink(&dry.b);
    EXPECT_EQ(dry.b.primed, 0);
    EXPECT_EQ(dry.b.fade_left, 0);
}

TEST(ResampleBridge, SineThroughRateConversionKeepsPitchAndFill) {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100;
    c.out_rate = 48000;
    Bridge br(c);
    std::vector<int16_t> in(441 * 2);
    long t = 0;
    int crossings = 0;
    int16_t prev = 0;
    double max_corr = 0;
    for (int tick = 0; tick < 1000; ++tick) {  // 10 s in 10 ms steps
        for (int i = 0; i < 441; ++i, ++t) {
            const auto s = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * t / 44100.0));
            in[2 * i] = in[2 * i + 1] = s;
        }
        rab_push(&br.b, in.data(), 441);
        auto out = br.pull(480);
        max_corr = std::max(max_corr, std::fabs(br.b.correction));
        // The last 100 ticks of 10 ms make one second, and a sine crosses zero twice per cycle, so
        // half the crossings is the pitch in hertz. Earlier ticks are left out to let the fill
        // settle.
        if (tick >= 900)
            for (int i = 0; i < 480; ++i) {
                if ((prev < 0) != (out[2 * i] < 0)) ++crossings;
                prev = out[2 * i];
            }
    }
    EXPECT_NEAR(crossings / 2.0, 1000.0, 3.0);  // last second
    EXPECT_NEAR(br.b.fill_ms, 180.0, 12.0);
    EXPECT_LE(max_corr, 0.005);
    EXPECT_EQ(br.b.underruns, 0u);
    RabStats s;
    rab_get_stats(&br.b, &s);
    // 1000 pulls of 480 frames, including the silent ones before the bridge primed.
    EXPECT_EQ(s.frames_pulled, 480000u);
    EXPECT_EQ(s.frames_pushed, 441000u);
}

}  // namespace
