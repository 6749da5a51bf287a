// Voices, the sample clock, rings, envelopes, noise, the output stage and the reverb.
#include "runtime/spu/spu_internal.h"
#include "tests/runtime/spu/spu_fixture.h"

namespace spu_test {
namespace {

using SpuMix = SpuFixture;

// The header 0x14 and its nibbles, low one first, decode by hand: nibble 1 gives 1 << 12 >> 4 =
// 256, nibble 2 gives 512 plus 60/64 of 256, which is 752, and nibble 3 gives 768 + 705 = 1473.
// One block is 28 samples, and its flags make it loop onto itself, so a voice keyed on here keeps
// sounding for as long as a test runs.
const std::vector<uint8_t> kToneBlock = {0x14, 0x07, 0x21, 0x43, 0x65, 0x07, 0xF9, 0xDB,
                                         0xBD, 0x9F, 0x70, 0x56, 0x34, 0x12, 0x00, 0x88};

// Sizes of the batches handed to the overlay since the last clear(). The vector outlives a test,
// so each user clears it before counting.
std::vector<int> g_batches;
void record_batch(int16_t* frames, int count) {
    (void)frames;
    g_batches.push_back(count);
}

// Running frame number written into the left channel, so a popped frame tells when it was
// rendered. It must be reset before use and stay within 32767 frames to survive the cast to 16
// bits; the 20000 of the ring test do.
int g_stamp;
void stamp_frames(int16_t* frames, int count) {
    for (int i = 0; i < count; ++i) frames[2 * i] = (int16_t)(g_stamp++);
}

int g_gate_calls;
uint64_t g_gate_first;
int g_gate_count;
// Logs its arguments and returns 1, the answer that keeps the batch off the output ring.
int closed_gate(uint64_t first, int count) {
    g_gate_calls++;
    g_gate_first = first;
    g_gate_count = count;
    return 1;
}

// Copies one capture area out of sound RAM: 0x400 bytes, little-endian, make 512 samples. The area
// is a ring, so index 0 is the oldest sample only if the capture position is there.
std::vector<int16_t> capture_area(uint32_t area) {
    std::vector<uint8_t> bytes(0x400);
    spu_ram_peek(area, bytes.data(), 0x400);
    std::vector<int16_t> out(512);
    for (int i = 0; i < 512; ++i) out[i] = (int16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

TEST_F(SpuMix, VoiceOneDecodesInterpolatesAndCaptures) {
    upload(0x1000, kToneBlock);
    // The tap has to be on before the samples are rendered, as it records them while they are
    // mixed.
    spu_shadow_set_enabled(1);  // the shadow tap shows the decoded block
    setup_voice(1, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    w(kCtrl, 0xC000);
    w(kKonLo, 0x0002);
    run(5);
    ASSERT_EQ(spu_shadow_tap_count(), 5);
    const int decoded[5] = {256, 752, 1473, 2405, 3535};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(spu_shadow_tap_buffer()[i].voices[1].s[1], decoded[i]) << i;
    run(40);

    std::vector<int16_t> cap = capture_area(0x800);
    // The start of the sound is found as a nonzero sample whose predecessor in the ring is zero;
    // adding 511 modulo 512 makes index 511 the predecessor of index 0. This works because only 45
    // of the 512 slots have been written, which leaves silence in front of the sound.
    int first = -1;
    for (int i = 0; i < 512 && first < 0; ++i)
        if (cap[i] != 0 && cap[(i + 511) % 512] == 0) first = i;
    ASSERT_GE(first, 0);
    // These are interpolated and enveloped values, so they differ from the decoded ones above. The
    // first is (256 * 4871 - 752) >> 15 = 38, scaled by the envelope level 14336: (38 * 14336) >>
    // 15 = 16. The sample before it was taken at level 0 and is silent.
    const int expect[10] = {16, 254, 782, 1498, 2425, 3549, 4858, 6036, 5655, 4008};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cap[(first + i) % 512], expect[i]) << i;
    // 45 samples run past the 28 of the block, so its end flag has been reached. The repeat
    // address comes from the block's loop-start flag and reads in units of 8 bytes: 0x1000 / 8 =
    // 0x0200.
    EXPECT_EQ(r(kEndxLo) & 2, 2);
    EXPECT_EQ(r(voice_reg(1, 0xE)), 0x0200);
}

TEST_F(SpuMix, FractionalPitchCapture) {
    upload(0x1000, kToneBlock);
    setup_voice(1, 0x1000, 0x0800, 0x00FF, 0x1FC0);
    w(kCtrl, 0xC000);
    w(kKonLo, 0x0002);
    run(4);
    // Half-step pitch: fraction 0x800 uses the weights G[127], G[383], G[384], G[128].
    std::vector<int16_t> cap = capture_area(0x800);
    EXPECT_EQ(cap[0], 0);    // envelope still 0
    EXPECT_EQ(cap[1], 1);    // (256 * 424) >> 15 = 3, at level 14336
    EXPECT_EQ(cap[2], 33);   // (256 * 4871 - 752) >> 15 = 38, at level 28672
    EXPECT_EQ(cap[3], 133);  // (256 * 15948 + 752 * 424) >> 15 = 134, at level 0x7FFF
}

// Control 0x8000 enables the SPU but leaves bit 14 clear, and the voice is still heard. The
// reference model is tested for the opposite, a silent voice, so the two expectations must not be
// merged.
TEST_F(SpuMix, StandardModelIgnoresTheUnmuteBit) {
    upload(0x1000, kToneBlock);
    setup_voice(1, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kCtrl, 0x8000);
    w(kKonLo, 0x0002);
    run(10);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_GT(info.peak, 1000);
}

TEST_F(SpuMix, PitchSteps) {
    // A pitch of 0x1000 moves one decoded sample per output sample. 0x0800 over three samples adds
    // up to 0x1800, so position 1 with 0x800 left in the counter. 0x5000 is held to 0x4000, four
    // samples a step, which is why it lands on 8 just like 0x4000.
    struct Case {
        uint16_t pitch;
        int samples;
        int position;
        int counter;
    } cases[] = {{0x1000, 3, 3, 0}, {0x4000, 2, 8, 0}, {0x5000, 2, 8, 0}, {0x0800, 3, 1, 0x800}};
    for (const Case& c : cases) {
        SetUp();
        upload(0x1000, kToneBlock);
        setup_voice(0, 0x1000, c.pitch, 0x00FF, 0x1FC0);
        w(kCtrl, 0xC000);
        w(kKonLo, 1);
        run(c.samples);
        SpuVoiceState st;
        spu_get_voice_state(0, &st);
        EXPECT_EQ(st.position, c.position) << std::hex << c.pitch;
        EXPECT_EQ(st.pitch_counter, c.counter) << std::hex << c.pitch;
    }
}

TEST_F(SpuMix, ClockRendersWholeSamplesInBatches) {
    spu_set_pcm_overlay(record_batch);
    // One sample takes 768 cycles, so 767 render nothing. 5000 samples exceed the largest batch of
    // 2048 and are split into 2048 + 2048 + 904. In the last case 700 cycles are left over without
    // being rendered.
    struct Case {
        uint64_t cycles;
        std::vector<int> batches;
    } cases[] = {{767, {}}, {768, {1}}, {5000 * 768, {2048, 2048, 904}}, {768 * 3 + 700, {3}}};
    for (const Case& c : cases) {
        SetUp();
        spu_set_pcm_overlay(record_batch);
        g_batches.clear();
        g_cycles += c.cycles;
        spu_catch_up();
        EXPECT_EQ(g_batches, c.batches) << c.cycles;
    }
    // A clock that went backwards re-bases without rendering.
    g_batches.clear();
    // The 700 cycles left by the last case are lost in the re-base too: had they been kept, the
    // 767 added next would have completed a sample. The new base is the moved-back clock, so
    // exactly 768 cycles later one sample appears.
    g_cycles -= 3000;
    spu_catch_up();
    g_cycles += 767;
    spu_catch_up();
    EXPECT_TRUE(g_batches.empty());
    g_cycles += 1;
    spu_catch_up();
    EXPECT_EQ(g_batches, std::vector<int>{1});
}

// The gate is asked once for the whole batch, and its first argument is the cycle count at which
// the batch begins, not a sample index. The overlay still receives all ten frames; just the ring
// stays empty.
TEST_F(SpuMix, GateKeepsSamplesOffTheRingButMixes) {
    g_gate_calls = 0;
    spu_set_output_gate(closed_gate);
    spu_set_pcm_overlay(record_batch);
    g_batches.clear();
    uint64_t start = g_cycles;
    run(10);
    EXPECT_EQ(g_gate_calls, 1);
    EXPECT_EQ(g_gate_first, start);
    EXPECT_EQ(g_gate_count, 10);
    EXPECT_EQ(g_batches, std::vector<int>{10});
    EXPECT_EQ(spu_output_available(), 0);
}

// The ring holds 16384 frames, so of 20000 the oldest 20000 - 16384 = 3616 are overwritten and
// frame 3616 comes out first. Dropping 100 more skips 3617 to 3716, so the next pop yields 3717.
TEST_F(SpuMix, OutputRingKeepsTheNewestFrames) {
    g_stamp = 0;
    spu_set_pcm_overlay(stamp_frames);
    run(20000);
    EXPECT_EQ(spu_output_available(), 16384);
    EXPECT_EQ(spu_output_overflow_drops(), 3616u);
    int16_t frame[2];
    ASSERT_EQ(spu_output_pop(frame, 1), 1u);
    EXPECT_EQ(frame[0], 3616);
    spu_output_drop(100);
    ASSERT_EQ(spu_output_pop(frame, 1), 1u);
    EXPECT_EQ(frame[0], 3717);
    // After the flush only the 40 new frames are left. A pop returns how many frames it really
    // delivered, which may be fewer than asked for, and 0 for an empty ring or a null buffer.
    spu_output_flush();
    run(40);
    std::vector<int16_t> buf(200);
    EXPECT_EQ(spu_output_pop(buf.data(), 100), 40u);
    EXPECT_EQ(spu_output_pop(buf.data(), 100), 0u);
    EXPECT_EQ(spu_output_pop(nullptr, 100), 0u);
}

TEST_F(SpuMix, CdAudioRing) {
    std::vector<int16_t> big(2 * 400000);
    // Both channels of frame n carry n, cut to 16 bits. Comparisons with large frame numbers
    // therefore need the same cast: 47200 is stored as -18336.
    for (size_t i = 0; i < big.size(); ++i) big[i] = (int16_t)(i / 2);
    spu_cd_audio_push(big.data(), 400000);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_overflow_frames, 47200u);
    EXPECT_EQ(info.cd_frames_queued, 352800u);
    // The section starts with a four-byte frame count, followed by the frames from oldest to
    // newest at four bytes each. Offset 4 is thus the left sample of the oldest frame.
    std::vector<uint8_t> snap((size_t)spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(snap.data());
    int16_t oldest;
    memcpy(&oldest, snap.data() + 4, 2);
    EXPECT_EQ(oldest, (int16_t)47200);  // the newest 352,800 frames were kept

    spu_cd_audio_reset();
    // Here the ring overflows across two pushes: 352795 + 10 is 5 more than its 352800 frames, so
    // frames 0 to 4 go and frame 5 becomes the oldest. The count of 5 also shows that the reset
    // cleared the overflow counter.
    spu_cd_audio_push(big.data(), 352795);
    spu_cd_audio_push(big.data(), 10);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_overflow_frames, 5u);
    EXPECT_EQ(info.cd_frames_queued, 352800u);
    spu_cd_snapshot_write(snap.data());
    memcpy(&oldest, snap.data() + 4, 2);
    EXPECT_EQ(oldest, 5);

    // Section format checks and a round trip.
    spu_cd_audio_reset();
    spu_cd_audio_push(big.data() + 20, 3);
    snap.assign((size_t)spu_cd_snapshot_bytes(), 0);
    ASSERT_EQ(snap.size(), 16u);
    spu_cd_snapshot_write(snap.data());
    // Three frames need exactly 4 + 3 * 4 = 16 bytes. A length that disagrees with the stored
    // count is refused, as are one too short to hold the count and a null pointer.
    EXPECT_EQ(spu_cd_snapshot_validate(snap.data(), 16), 1);
    EXPECT_EQ(spu_cd_snapshot_validate(snap.data(), 18), 0);
    EXPECT_EQ(spu_cd_snapshot_validate(snap.data(), 3), 0);
    EXPECT_EQ(spu_cd_snapshot_validate(nullptr, 16), 0);
    std::vector<uint8_t> huge = {0x21, 0x62, 0x05, 0x00};  // 352,801 frames
    EXPECT_EQ(spu_cd_snapshot_validate(huge.data(), 4), 0);
    spu_cd_audio_reset();
    ASSERT_EQ(spu_cd_snapshot_read(snap.data(), 16), 1);
    std::vector<uint8_t> again((size_t)spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(again.data());
    EXPECT_EQ(again, snap);
}

TEST_F(SpuMix, CdAudioFeedsMixAndCapture) {
    std::vector<int16_t> frames = {1000, -1000, 2000, -2000, 3000, -3000};
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kCdVolL, 0x7FFF);
    w(kCdVolR, 0x7FFF);
    // Disabled (standard model): the ring does not move.
    spu_cd_audio_push(frames.data(), 3);
    // These two samples render with CD input off. They take nothing from the ring but still move
    // the capture position by two slots, so the first CD frame lands in slot 2 of the capture
    // areas.
    run(2);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames_queued, 3u);
    w(kCtrl, 0xC001);
    // Five samples against three queued frames leave the ring empty and count two underflows.
    run(5);
    std::vector<int16_t> cap_l = capture_area(0x000), cap_r = capture_area(0x400);
    // The capture areas hold CD audio before the CD volume is applied: scaled by 0x7FFF, 1000
    // would have become 999.
    EXPECT_EQ(cap_l[2], 1000);
    EXPECT_EQ(cap_l[4], 3000);
    EXPECT_EQ(cap_r[3], -2000);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames_queued, 0u);
    EXPECT_EQ(info.cd_underflow_frames, 2u);
    std::vector<int16_t> out = pop_all();
    ASSERT_EQ(out.size(), 14u);
    // Index 4 is the left side of the third frame, the first one with CD input on. The CD volume
    // turns 1000 into 999 and the main volume, 0x3FFF doubled to 0x7FFE, turns that into 998.
    EXPECT_EQ(out[4], ((1000 * 0x7FFF >> 15) * 0x7FFE) >> 15);
}

// The sum is clamped to 16 bits before it is multiplied: -40000 becomes -32768, and times 0x7FFE
// >> 15 that is -32766. The product needs a second clamp, since -0x8000 times -0x8000 gives 32768,
// one more than fits.
TEST(SpuOutputStage, ClampsAndSaturates) {
    struct Case {
        int32_t sum, volume, out;
    } cases[] = {{-40000, 0x7FFE, -32766},
                 {-0x8000, -0x8000, 0x7FFF},
                 {40000, 0x7FFE, 32765},
                 {1000, 0x4000, 500},
                 {-1000, -0x8000, 1000}};
    for (const Case& c : cases) EXPECT_EQ(spu_detail::output_stage(c.sum, c.volume), c.out) << c.sum;
}

// Phases are 0 attack, 1 decay, 2 sustain and 3 release. The fastest attack adds 14336 a call, so
// two calls reach 28672 and a third saturates. At shift 15 decay acts on every sixteenth call,
// which is why 15 calls change nothing and the next takes off 8. With attack already complete, a
// single call enters decay, drops 32767 to 16383 and goes on to sustain, because that is below the
// sustain level. Above 0x5FFF an exponential attack runs at a quarter of its rate: 7 per two calls
// instead of 14 per call.
TEST_F(SpuMix, EnvelopeSteps) {
    struct Case {
        const char* what;
        uint16_t lo, hi;
        uint8_t phase;
        int16_t level;
        int steps;
        int16_t expect_level;
        uint8_t expect_phase;
    } cases[] = {
        {"attack rate 0, two steps", 0x000F, 0, 0, 0, 2, 28672, 0},
        {"attack rate 0, third step", 0x000F, 0, 0, 0, 3, 0x7FFF, 0},
        {"attack rate 127", 0x7F0F, 0, 0, 0, 500, 0, 0},
        {"attack done: decay in the same call", 0x000F, 0, 0, 0x7FFF, 1, 16383, 2},
        {"decay shift 15: fifteen calls", 0x00FF, 0, 1, 0x7FFF, 15, 0x7FFF, 1},
        {"decay shift 15: sustain after the first change", 0x00FF, 0, 1, 0x7FFF, 16, 0x7FF7, 2},
        {"release shift 31 holds", 0, 0x001F, 3, 0x4000, 500, 0x4000, 3},
        {"release linear shift 0", 0, 0x0000, 3, 0x4000, 1, 0x4000 - 16384, 3},
        {"exp attack above 0x5FFF, shift 10: half step", 0xA80F, 0, 0, 0x6000, 1, 0x6000, 0},
        {"exp attack above 0x5FFF, shift 10: two calls", 0xA80F, 0, 0, 0x6000, 2, 0x6007, 0},
        {"sustain decreasing linear", 0, 0x4000, 2, 0x4000, 1, 0x4000 - (8 << 11), 2},
    };
    for (const Case& c : cases) {
        w(voice_reg(0, 0x8), c.lo);
        w(voice_reg(0, 0xA), c.hi);
        // The voice is a local one that no mix touches; index 0 only tells adsr_run() which
        // registers hold the rates. Zero initialisation matters, as the slow cases count calls
        // from a cleared timer.
        spu_detail::Voice v{};
        v.env_phase = c.phase;
        v.env_level = c.level;
        for (int i = 0; i < c.steps; ++i) spu_detail::adsr_run(0, v);
        EXPECT_EQ(v.env_level, c.expect_level) << c.what;
        EXPECT_EQ(v.env_phase, c.expect_phase) << c.what;
    }
}

TEST(SpuSweep, Steps) {
    struct Case {
        uint16_t reg;
        int16_t start;
        int steps;
        int16_t expect;
    } cases[] = {
        {0x8000, 0, 2, 28672},                  // linear increase, fastest rate
        {0x8000, 0, 3, 0x7FFF},                 // saturates
        {0x807F, 0x1000, 100, 0x1000},          // rate 0x7F never moves
        {0xA000, 0x4000, 1, 0x4000 - 16384},    // linear decrease
        {0xB000, -0x4000, 1, -0x4000 + 16384},  // decrease with negative phase works on the magnitude
        {0x3FFF, 0x1234, 5, 0x1234},            // fixed volume: the sweep is left alone
    };
    for (const Case& c : cases) {
        // The level starts at the case's value and the second member at zero, so the number of
        // calls alone decides when a step falls due.
        spu_detail::Sweep sw{c.start, 0};
        for (int i = 0; i < c.steps; ++i) spu_detail::sweep_env_step(sw, c.reg);
        EXPECT_EQ(sw.level, c.expect) << std::hex << c.reg;
    }
}

// Starting from 0, each shift moves a 1 into the bottom bit, so after n shifts the register reads
// 2^n - 1 and its value counts the shifts: 4 shifts give 0x000F. Bits 10 to 13 of the control
// value halve the rate for each step down, and bits 8 and 9 add quarters: 0x3800 shifts on 4
// samples of 8, 0x3B00 on 7.
TEST_F(SpuMix, NoiseClockRate) {
    struct Case {
        uint16_t ctrl;
        int samples;
        int shifts;
    } cases[] = {{0x3C00, 8, 8}, {0x3800, 8, 4}, {0x3B00, 8, 7}, {0x0000, 8, 0}};
    for (const Case& c : cases) {
        spu_detail::spu_state().noise_lfsr = 0;
        spu_detail::spu_state().noise_timer = 0;
        for (int i = 0; i < c.samples; ++i) spu_detail::noise_clock(c.ctrl);
        EXPECT_EQ(spu_detail::spu_state().noise_lfsr, (1 << c.shifts) - 1) << std::hex << c.ctrl;
    }
}

// Fills the reverb work area from 0x7E000 with one value and points the output at it.
void setup_reverb_area(SpuFixture& f, uint16_t value) {
    (void)f;
    std::vector<uint8_t> area(0x2000);
    for (size_t i = 0; i < area.size(); i += 2) {
        area[i] = (uint8_t)(value & 0xFF);
        area[i + 1] = (uint8_t)(value >> 8);
    }
    SpuFixture::upload(0x7E000, area);
    // The start register counts in units of 8 bytes. The work area runs from there to the end of
    // sound RAM, which the 0x2000 bytes uploaded here fill exactly.
    spu_write(kRevStart, 0x7E000 / 8);
    spu_write(kRevOutL, 0x7FFF);
    spu_write(kRevOutR, 0x7FFF);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
}

// With control bit 7 clear the reverb still reads its area and is heard, but leaves it unchanged.
// It steps on every second sample and moves on by 2 bytes, so 200 samples advance the position by
// 200. The first audible step comes at half strength, 4095 >> 1 = 2047 before the main volume; by
// the last sample the full 4095 gets through.
TEST_F(SpuMix, ReverbWritesOnlyWithMasterEnable) {
    setup_reverb_area(*this, 0x1000);
    std::vector<uint8_t> before = ram(0x7E000, 0x2000);
    w(kCtrl, 0xC000);
    run(200);
    EXPECT_EQ(ram(0x7E000, 0x2000), before);
    std::vector<int16_t> out = pop_all();
    ASSERT_EQ(out.size(), 400u);
    EXPECT_EQ(out[0], 0);  // the first step happens on the second sample
    EXPECT_EQ(out[2], (((0x1000 * 0x7FFF) >> 15) >> 1) * 0x7FFE >> 15);
    EXPECT_EQ(out[398], ((0x1000 * 0x7FFF) >> 15) * 0x7FFE >> 15);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_pos, 0x7E000u + 200);

    w(kCtrl, 0xC080);
    run(4);
    EXPECT_NE(ram(0x7E000, 0x2000), before);
}

// Reads alone raise the interrupt, as bit 7 is clear. Step k happens on sample 2k and touches
// offset 2 * (k - 1), so offset 0x40 is reached by step 33 on sample 66: 65 samples must stay
// quiet and one more must fire.
TEST_F(SpuMix, ReverbTrafficRaisesTheInterrupt) {
    setup_reverb_area(*this, 0);
    w(kIrqAddr, (0x7E000 + 0x40) / 8);
    w(kCtrl, 0xC040);
    run(65);
    EXPECT_EQ(g_irq_count, 0);
    run(1);
    EXPECT_EQ(g_irq_count, 1);
    EXPECT_EQ(g_irq_tag, 0x7E040);
}

TEST_F(SpuMix, ReverbAddressPastTheEndWrapsIntoTheWorkArea) {
    upload(0x7F010, {0x34, 0x12});
    upload(0x00010, {0x78, 0x56});
    w(kRevStart, 0x7F000 / 8);
    w(0x1F801DF4, 4);  // all-pass 1 left, 32 bytes ahead
    // 0x7FFF0 plus 32 is 0x80010, which is 0x10 past the end and has to land 0x10 into the work
    // area, at 0x7F010. Wrapping to the start of sound RAM would read the 0x5678 planted at
    // 0x00010 instead. Index 26 is the register's place in the reverb block: (0x1F801DF4 -
    // 0x1F801DC0) / 2.
    spu_detail::spu_state().rev_cur = 0x7FFF0;
    EXPECT_EQ(spu_detail::rev_read(26, 0), 0x1234);
}

// Every volume register in sweep mode sweeps once per sample while the SPU mixes, whichever it is;
// the level shows in the current volumes (the register itself reads back as written).
TEST_F(SpuMix, EachSweepingRegisterStepsEverySample) {
    struct Case {
        uint32_t address;
        int side;
    } cases[] = {{kMainL, 0}, {kMainR, 1}, {voice_reg(0, 0x0), 0}, {voice_reg(23, 0x2), 1}, {voice_reg(11, 0x0), 0}};
    const uint16_t reg = 0x8000 | 0x30;  // linear increase
    for (const Case& c : cases) {
        SetUp();
        w(kCtrl, 0x8000);
        w(c.address, reg);
        run(300);
        // The expected level comes from the same step function the mixer uses, so this checks that
        // each register is stepped exactly once a sample; the arithmetic of a step is covered by
        // the SpuSweep test.
        spu_detail::Sweep expect{0, 0};
        for (int i = 0; i < 300; ++i) spu_detail::sweep_env_step(expect, reg);
        // Only meaningful for a voice register, 16 bytes per voice; for the main volumes the
        // result goes unused. The current volumes sit 4 bytes apart per voice, left before right.
        const uint32_t voice = (c.address - voice_reg(0, 0)) / 16;
        const uint32_t current = c.address == kMainL || c.address == kMainR ? kCurMainL + 2 * c.side
                                                                             : 0x1F801E00 + 4 * voice + 2 * c.side;
        EXPECT_EQ((int16_t)r(current), expect.level) << std::hex << c.address;
        EXPECT_EQ(r(c.address), reg) << std::hex << c.address;
        // Guards the comparison itself: with an expected level of 0, a register that is never
        // swept would pass.
        EXPECT_NE(expect.level, 0);
    }
}

// What a run leaves behind that a listener, the guest or a saved state can see.
struct Outcome {
    std::vector<uint8_t> ram;
    std::vector<uint16_t> regs;
    std::vector<int16_t> out, sweeps;
    uint32_t capture_pos, noise_timer, rev_cur;
    uint16_t noise_lfsr;
    int32_t rev_hold_l, rev_hold_r, rev_out_l, rev_out_r;
    uint8_t rev_phase, irq_flag;
    uint64_t underflow, frames, nonzero;
    int irqs;
    // The default compares every member, so a new member takes part at once, but outcome() must
    // fill it or both sides will hold the same zero.
    bool operator==(const Outcome&) const = default;
};

Outcome outcome() {
    const spu_detail::State& s = spu_detail::spu_state();
    Outcome o{};
    o.ram.assign(s.ram, s.ram + sizeof s.ram);
    o.regs.assign(s.regs, s.regs + 256);
    // Taking the output also empties the ring, so successive outcomes hold just the frames since
    // the one before. The interrupt count, by contrast, keeps growing across the runs of a case.
    o.out = SpuFixture::pop_all();
    for (const auto& side : s.sweep_main) o.sweeps.push_back(side.level);
    for (const auto& voice : s.sweep_voice)
        for (const auto& side : voice) o.sweeps.push_back(side.level);
    o.capture_pos = s.capture_pos;
    o.noise_timer = s.noise_timer;
    o.rev_cur = s.rev_cur;
    o.noise_lfsr = s.noise_lfsr;
    o.rev_hold_l = s.rev_in_hold_l;
    o.rev_hold_r = s.rev_in_hold_r;
    o.rev_out_l = s.rev_out_l;
    o.rev_out_r = s.rev_out_r;
    o.rev_phase = s.rev_phase;
    o.irq_flag = s.irq_flag;
    o.underflow = s.cd.underflow;
    o.frames = s.render_frames;
    o.nonzero = s.nonzero_frames;
    o.irqs = g_irq_count;
    return o;
}

// With the SPU off every sample still writes a zero into each capture area at the capture position.
TEST_F(SpuMix, OffWritesZerosIntoTheCaptureAreas) {
    // The starting positions and lengths probe the wrap of the 0x400-byte areas at 2 bytes a
    // sample. From 0x3FE, 511 samples wrap at once and leave a single halfword untouched, 512
    // cover each area exactly once, and 3000 go round several times.
    struct Case {
        uint32_t pos;
        uint64_t samples;
    } cases[] = {{0, 1}, {0x300, 100}, {0x300, 300}, {0x3FE, 511}, {0x10, 512}, {0x10, 3000}};
    for (const Case& c : cases) {
        SetUp();
        upload(0, std::vector<uint8_t>(0x1000, 0x5A));
        spu_detail::spu_state().capture_pos = c.pos;
        run(c.samples);
        std::vector<uint8_t> expect(0x1000, 0x5A);
        for (uint64_t i = 0; i < c.samples; ++i)
            for (uint32_t area = 0; area < 0x1000; area += 0x400)
                expect[area + ((c.pos + 2 * i) & 0x3FF)] = expect[area + ((c.pos + 2 * i + 1) & 0x3FF)] = 0;
        EXPECT_EQ(ram(0, 0x1000), expect) << c.pos << " " << c.samples;
        EXPECT_EQ(spu_detail::spu_state().capture_pos, (c.pos + 2 * c.samples) & 0x3FF);
        EXPECT_EQ(pop_all(), std::vector<int16_t>(2 * c.samples, 0));
    }
}

// A reverb work area of nonzero words near the end of sound RAM, its position wrapping within a run;
// the reverb heard at volume out for a few samples, then muted unless kept.
void reverb_area(uint16_t out, uint16_t ctrl, bool mute = true) {
    SpuFixture::upload(0x7F800, std::vector<uint8_t>(0x800, 0x21));
    spu_write(kRevStart, 0x7F800 / 8);
    // Gives all 32 reverb registers different nonzero values, 0x0101 up to 0x2020, so that a
    // mixed-up register would change the result.
    for (int i = 0; i < 32; ++i) spu_write(0x1F801DC0 + 2 * i, (uint16_t)(0x0101 * (i + 1)));
    spu_write(kRevOutL, out);
    spu_write(kRevOutR, out);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(kCtrl, ctrl);
    // Lets the reverb be heard before it is muted, so a case starts with output history that a
    // shortcut for silence must not lose.
    SpuFixture::run(3);
    if (mute) {
        spu_write(kRevOutL, 0);
        spu_write(kRevOutR, 0);
    }
}

// A silent SPU (no voice playing, no CD audio left, reverb neither written nor heard) leaves the
// same state, sound RAM and output as the full mix, which the shadow tap forces.
TEST_F(SpuMix, SilentBatchesMatchTheFullMix) {
    struct Case {
        const char* name;
        void (*setup)();
        int irqs;
    } cases[] = {
        {"on, noise clocked", [] { spu_write(kCtrl, 0xBE00); }, 0},
        {"on, sweeping volumes",
         [] {
             spu_write(kMainL, 0x8000 | 0x40);
             spu_write(kMainR, 0xE000 | 0x3C);
             spu_write(voice_reg(5, 0x0), 0xA000 | 0x20);
             spu_write(kCtrl, 0x8000);
         },
         0},
        {"on, reverb reading its area, heard before", [] { reverb_area(0x4000, 0x8000); }, 0},
        {"on, reverb heard", [] { reverb_area(0x4000, 0x8000, false); }, 0},
        {"on, reverb writing", [] { reverb_area(0, 0x8080); }, 0},
        {"on, CD input drained",
         [] {
             const int16_t frames[8] = {100, -100, 200, -200, 300, -300, 400, -400};
             spu_write(kCdVolL, 0x4000);
             spu_write(kCdVolR, 0x4000);
             spu_write(kCtrl, 0x8001);
             spu_cd_audio_push(frames, 4);
         },
         0},
        {"on, interrupt address between capture and reverb",
         [] {
             // The reverb is moved to 0x40000 so that its reads stay clear of the interrupt
             // address. 0x2000 also lies above the four capture areas, which end at 0x1000, so
             // nothing should touch it.
             spu_write(kRevStart, 0x40000 / 8);
             spu_write(kIrqAddr, 0x2000 / 8);
             spu_write(kCtrl, 0x8040);
         },
         0},
        {"on, interrupt address in a capture area",
         [] {
             spu_write(kRevStart, 0x40000 / 8);
             // This is offset 0x10 of the fourth capture area, written by the ninth sample. Later
             // passes over it raise nothing, as the status bit stays set.
             spu_write(kIrqAddr, 0x0C10 / 8);
             spu_write(kCtrl, 0x8040);
         },
         1},
        {"on, interrupt address in the reverb area",
         [] {
             spu_write(kRevStart, 0x7E000 / 8);
             spu_write(kIrqAddr, 0x7E040 / 8);
             spu_write(kCtrl, 0x8040);
         },
         1},
    };
    // The lengths are uneven so that batches begin at odd and even samples, and 2500 exceeds one
    // batch of 2048. State carries over from run to run, and an outcome is taken after each, so a
    // mismatch points to the run in which it began.
    const uint64_t runs[] = {300, 37, 700, 2500, 1};
    for (const Case& c : cases) {
        std::vector<Outcome> result[2];
        for (int full = 0; full < 2; ++full) {
            SetUp();
            // Pass 0 leaves the tap off and may take the shortcut; pass 1 turns it on and so
            // forces the full mix.
            spu_shadow_set_enabled(full);
            spu_shadow_reset();
            c.setup();
            for (uint64_t n : runs) {
                run(n);
                result[full].push_back(outcome());
            }
        }
        EXPECT_EQ(result[0].back().irqs, c.irqs) << c.name;
        for (size_t k = 0; k < std::size(runs); ++k) EXPECT_TRUE(result[0][k] == result[1][k]) << c.name << ", run " << k;
    }
}

TEST_F(SpuMix, PrivateVoicePlaysFromItsBank) {
    ASSERT_EQ(spu_register_sample_bank(4, kToneBlock.data(), 16), 1);
    int16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};
    // Refused in turn: bank 0, a bank that was never registered, voice 24 when 0 to 23 are valid,
    // and a last argument of 4. None of them may start a voice, which the mask of 8, voice 3
    // alone, confirms afterwards.
    EXPECT_EQ(spu_private_voice_play(0, 0, params, 0), 0);
    EXPECT_EQ(spu_private_voice_play(0, 9, params, 0), 0);
    EXPECT_EQ(spu_private_voice_play(24, 4, params, 0), 0);
    EXPECT_EQ(spu_private_voice_play(0, 4, params, 4), 0);
    EXPECT_EQ(spu_private_voice_play(3, 4, params, 0), 1);
    EXPECT_EQ(spu_private_voice_active(), 8u);
    EXPECT_EQ(spu_snapshot_bytes(), 6476);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kCtrl, 0xC000);
    run(20);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_GT(info.peak, 1000);
    EXPECT_EQ(r(kEndxLo), 0);  // private voices never touch guest registers
    // The argument is a mask, so 8 stops voice 3. Events number private voices after the 24 of the
    // hardware, hence 24 + 3 = 27.
    spu_private_voice_stop(8);
    SpuEvent ev;
    ASSERT_EQ(spu_event_get(&ev, 1), 1u);
    EXPECT_EQ(ev.kind, SPU_EVENT_KEYOFF);
    EXPECT_EQ(ev.voice, 27);
    EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
    EXPECT_EQ(spu_private_voice_volume(3, 0x1000, 0x1000), 1);
}

}  // namespace
}  // namespace spu_test
