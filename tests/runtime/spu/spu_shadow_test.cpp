// The shadow mix, its verifier and the audio trace.
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "psx/spu.h"
#include "tests/runtime/spu/spu_fixture.h"

namespace spu_test {
namespace {

using SpuShadow = SpuFixture;

// Runs only inside the child started by EnvironmentOverridesTheSetting.
TEST(SpuShadowChild, ReportsTheResolvedFlag) {
    // In an ordinary test run the variable is not set and the test skips, so it judges the flag
    // just where the parent has supplied the expected value.
    const char* expect = getenv("KESTRIVEL_SPU_SHADOW_EXPECT");
    if (!expect) GTEST_SKIP() << "child-only test";
    spu_shadow_set_enabled(expect[0] == '1' ? 0 : 1);  // the setting says the opposite
    EXPECT_EQ(spu_shadow_enabled(), expect[0] == '1' ? 1 : 0);
}

// Each case starts this same binary again, filtered to the child test, so the variable is in place
// before any code of that process runs and no flag settled here can carry over.
TEST(SpuShadowEnv, EnvironmentOverridesTheSetting) {
    struct Case {
        const char* value;
        const char* expect;
    } cases[] = {{"yes", "1"}, {"no", "0"}, {"On", "1"}, {"true", "1"}, {"0", "0"}, {"", "0"}};
    for (const Case& c : cases) {
        platform::ProcessOptions opt;
        opt.env = {std::string("PSX_AUDIO_SHADOW=") + c.value, std::string("KESTRIVEL_SPU_SHADOW_EXPECT=") + c.expect};
        opt.timeout_ms = 60000;
        platform::ProcessResult res = platform::run_process({"/proc/self/exe", "--gtest_filter=SpuShadowChild.*"}, opt);
        ASSERT_TRUE(res.started) << res.error;
        EXPECT_EQ(res.exit_code, 0) << c.value << "\n" << res.output;
        // A skipped child also exits with code 0, so the summary line is needed to show that the
        // one test ran and passed.
        EXPECT_NE(res.output.find("[  PASSED  ] 1 test"), std::string::npos) << res.output;
    }
}

// A constant level from one voice: block of the value 4096 looping on itself.
void start_dc_voice() {
    // Each nibble is one 4-bit sample; the value 1 at shift 0 becomes 1 << 12 = 4096. The two
    // header bytes are overwritten below, which leaves 14 bytes or 28 equal samples.
    std::vector<uint8_t> block(16, 0x11);
    block[0] = 0x00;  // shift 0, filter 0
    block[1] = 0x07;  // loop start + end + repeat
    SpuFixture::upload(0x2000, block);
    SpuFixture::setup_voice(0, 0x2000, 0x1000, 0x00FF, 0x1FC0);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(kCtrl, 0xC000);
    spu_write(kKonLo, 1);
}

TEST_F(SpuShadow, CdInputKeepsTheCanonicalMix) {
    std::vector<int16_t> cd(2 * 4000, 3000);
    auto scenario = [&](int shadow, std::vector<int16_t>* out) {
        // Repeating the fixture's set-up gives both runs the same starting point; what the first
        // one leaves behind could otherwise show up as a difference between the mixes.
        SetUp();
        spu_shadow_set_enabled(shadow);
        spu_shadow_reset();
        start_dc_voice();
        spu_write(kCdVolL, 0x4000);
        spu_write(kCdVolR, 0x4000);
        spu_write(kCtrl, 0xC001);
        spu_cd_audio_push(cd.data(), 4000);
        run(3000);
        *out = pop_all();
    };
    std::vector<int16_t> canon, shadowed;
    scenario(0, &canon);
    // Capture starts after the canonical run, so the exact comparison below sees just what the
    // shadow run prints: one line, once.
    testing::internal::CaptureStderr();
    scenario(1, &shadowed);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[spu_shadow] CD/XA input: canonical mix immediately\n");
    EXPECT_EQ(shadowed, canon);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.proven, 0);
    EXPECT_STREQ(info.reason, "CD/XA input uses the complete cae canonical mix");
}

TEST_F(SpuShadow, ProvesThenDegradesWhenTheMixesDrift) {
    spu_shadow_set_enabled(1);
    spu_shadow_reset();
    start_dc_voice();
    run(2 * 65536 + 100);  // the first window holds the attack; the second proves
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    ASSERT_EQ(info.proven, 1) << info.correlation << " " << info.level_ratio;

    // The reverb adds a loud constant only the canonical mix has.
    std::vector<uint8_t> area(0x1000);
    for (size_t i = 0; i < area.size(); i += 2) area[i] = 0xFF, area[i + 1] = 0x7F;
    // The 0x1000 bytes of 0x7FFF samples end exactly at 0x80000, the end of the 512 KB sound RAM.
    // The start register counts in 8-byte units, so it gets 0x7F000 / 8 = 0xFE00.
    upload(0x7F000, area);
    w(kRevStart, 0x7F000 / 8);
    w(kRevOutL, 0x7FFF);
    w(kRevOutR, 0x7FFF);
    testing::internal::CaptureStderr();
    run(4 * 65536);
    std::string err = testing::internal::GetCapturedStderr();
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.proven, 0);
    EXPECT_EQ(info.reverts, 1u);
    EXPECT_EQ(err.rfind("[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation ", 0),
              0u)
        << err;
    EXPECT_NE(err.find("(driver variant or unsupported feature)\n"), std::string::npos);
}

// Feeds one window (65,536 samples) of constant levels.
int window(ShadowVerifier* v, float canon, float shadow) {
    // The last nonzero verdict of the window is returned: in these tests 1 reports a proof, 2 a
    // failed window, and 0 neither of them.
    int last = 0;
    for (int i = 0; i < 65536; ++i) {
        int r = shadow_verifier_judge(v, canon, canon, shadow, shadow);
        if (r) last = r;
    }
    return last;
}

TEST(ShadowVerifier, ProofTimeDoublesAfterEachDegradation) {
    static ShadowVerifier v;
    shadow_verifier_init(&v);
    window(&v, 0.5f, 0.5f);  // holds the envelopes' attack: no steady correlation yet
    EXPECT_EQ(window(&v, 0.5f, 0.5f), 1);
    ASSERT_EQ(v.proven, 1);
    const uint32_t needed[] = {2, 4, 8, 16, 16};
    // Three failing windows take the proof away, and the number of passes needed then doubles from
    // 2 up to 16, where the fifth round shows that it stays.
    for (uint32_t n : needed) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(window(&v, 0.5f, 0.05f), 2);
        ASSERT_EQ(v.proven, 0);
        EXPECT_EQ(v.passes_needed, n);
        uint32_t windows = 0;
        while (!v.proven && windows < 40) {
            window(&v, 0.5f, 0.5f);
            windows++;
        }
        EXPECT_EQ(windows, n);
    }
    EXPECT_EQ(v.reverts, 5u);
}

TEST(ShadowVerifier, SilenceAndCalibration) {
    static ShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(window(&v, 0.001f, 0.001f), 0);  // too quiet for a verdict
    shadow_verifier_init(&v);
    EXPECT_EQ(window(&v, 0.5f, 0.25f), 2);  // the attack window: level ratio failure
    for (int i = 0; i < 3; ++i) EXPECT_EQ(window(&v, 0.5f, 0.25f), 0);
    // Four windows at a steady 0.5 against 0.25 calibrate the gain to 0.5 / 0.25 = 2, yet this
    // alone does not count as proof.
    EXPECT_EQ(v.calibrated, 1);
    EXPECT_NEAR(v.gain, 2.0f, 0.02f);
    EXPECT_EQ(v.proven, 0);
}

// A steady tone whose standard mix ripples a little (its interpolation softens each edge) while
// the high-quality mix is flat: a flat level, proven on the level ratio, as the tone programs show.
TEST(ShadowVerifier, SteadyToneWithARippleIsProven) {
    static ShadowVerifier v;
    shadow_verifier_init(&v);
    int last = 0;
    for (int window = 0; window < 3 && !v.proven; ++window)
        for (int i = 0; i < 65536; ++i) {
            // Two samples in every 28 drop to 0.3, so the mean is (2 * 0.3 + 26 * 0.6) / 28, about
            // 0.579, close to the shadow's flat 0.58.
            const float canon = (i % 28 == 0 || i % 28 == 14) ? 0.3f : 0.6f;
            if (int r = shadow_verifier_judge(&v, canon, canon, 0.58f, 0.58f)) last = r;
        }
    EXPECT_EQ(v.proven, 1) << "correlation " << v.last_correlation << ", ratio " << v.last_level_ratio;
    EXPECT_EQ(last, 1);
}

TEST(AudioTrace, TapsEventsAndStats) {
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_rate(7), 44100);
    audio_trace_set_tap_rate(2, 48000);
    audio_trace_set_tap_rate(1, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    EXPECT_EQ(audio_trace_tap_rate(1), 44100);
    EXPECT_EQ(audio_trace_dump_wav(0, "out.wav", -1, 0), -1);

    // Four stereo frames: silence, (100, -3), (-32768, 5) and (257, 0). Three are nonzero, two
    // count as audible because 100 stays below that threshold, and the peak is the magnitude
    // 32768, which an int16_t could not hold.
    const int16_t frames[] = {0, 0, 100, -3, -32768, 5, 257, 0};
    audio_trace_pcm(1, frames, 4);
    // The tap number 9 and the null buffer add nothing: the total for tap 1 stays at 4 frames.
    audio_trace_pcm(9, frames, 4);
    audio_trace_pcm(1, nullptr, 4);
    AudioTraceStats st;
    audio_trace_note_frame(42);
    // The third argument of the two type 2 events, 900 then 300, becomes the queue's high and low
    // mark; the type 4 event counts as the underrun.
    audio_trace_event(2, 0, 900);
    audio_trace_event(2, 0, 300);
    audio_trace_event(4, 0, 0);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[1], 4u);
    EXPECT_EQ(st.nonzero[1], 3u);
    EXPECT_EQ(st.audible[1], 2u);
    EXPECT_EQ(st.peak[1], 32768);
    EXPECT_EQ(st.pump_calls, 2u);
    EXPECT_EQ(st.queue_high_water, 900u);
    EXPECT_EQ(st.queue_low_water, 300u);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(audio_trace_tap_total(1), 4u);
    EXPECT_EQ(audio_trace_tap_total(4), 0u);

    AudioTraceEvent ev[8];
    ASSERT_EQ(audio_trace_events_get(ev, 8), 3u);
    EXPECT_EQ(ev[0].b, 900u);
    EXPECT_EQ(ev[2].type, 4);
    EXPECT_EQ(ev[2].frame, 42);
    // With room for one event the newest is returned: sequences count from 0, so the third event
    // is number 2.
    ASSERT_EQ(audio_trace_events_get(ev, 1), 1u);
    EXPECT_EQ(ev[0].sequence, 2u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 1), 0u);
}

}  // namespace
}  // namespace spu_test
