// The reference timing model (run with PSX_GPU_DMA_MODEL naming it; with and without
// PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9).
#include <cstdlib>
#include <cstring>

#include "psx/checksum.h"
#include "tests/runtime/spu/spu_fixture.h"

namespace spu_test {
namespace {

// Each binary of this source names its own suite.
#ifndef SPU_REF_SUITE
#define SPU_REF_SUITE SpuRef
#endif
using SPU_REF_SUITE = SpuFixture;

// Follows the environment of the run, so one source holds the expectations of both key-off models.
// An unset variable counts as the other model.
bool keyoff_1119() {
    const char* e = getenv("PSX_SPU_KEYOFF_MODEL");
    return e && strcmp(e, "octoshock-1.11.9") == 0;
}

// A single 28-sample block whose flags mark loop start, end and repeat, so it plays over and over
// and sets the voice's end flag on each pass.
const std::vector<uint8_t> kToneBlock = {0x14, 0x07, 0x21, 0x43, 0x65, 0x07, 0xF9, 0xDB,
                                         0xBD, 0x9F, 0x70, 0x56, 0x34, 0x12, 0x00, 0x88};

// Reads the phase through the public state call: 0 is attack and 3 is release.
uint8_t phase_of(int v) {
    SpuVoiceState st;
    spu_get_voice_state((uint32_t)v, &st);
    return st.envelope_phase;
}

TEST_F(SPU_REF_SUITE, SnapshotLengths) {
    EXPECT_EQ(spu_snapshot_bytes(), 5433);
    std::vector<uint8_t> a(5433);
    spu_snapshot_write(a.data());
    // The model's own section takes the last 2121 bytes and opens with a four-byte tag. The bad
    // copies below spoil the tag and then the play delay 12 bytes in, and the whole snapshot must
    // be refused each time.
    EXPECT_EQ(memcmp(a.data() + 5433 - 2121, "SPK3", 4), 0);
    EXPECT_EQ(spu_snapshot_validate(a.data(), 5433), 1);
    std::vector<uint8_t> std_len(3332);
    EXPECT_EQ(spu_snapshot_validate(std_len.data(), 3332), 0);
    std::vector<uint8_t> bad = a;
    bad[5433 - 2121] = 'X';
    EXPECT_EQ(spu_snapshot_read(bad.data(), 5433), 0);
    bad = a;
    bad[5433 - 2121 + 12] = 5;  // play delay 5
    EXPECT_EQ(spu_snapshot_read(bad.data(), 5433), 0);

    ASSERT_EQ(spu_register_sample_bank(1, kToneBlock.data(), 16), 1);
    int16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(0, 1, params, 0), 1);
    // Private voices append 8577 - 5433 = 3144 bytes. Reading a snapshot taken without them stops
    // them again, so the length goes back to 5433.
    EXPECT_EQ(spu_snapshot_bytes(), 8577);
    ASSERT_EQ(spu_snapshot_read(a.data(), 5433), 1);
    EXPECT_EQ(spu_snapshot_bytes(), 5433);
}

// A section of the reference model, from two voices keyed on and off around reverb, keeps its
// bytes, with and without private voices, and reads back into a fresh start the same.
TEST_F(SPU_REF_SUITE, SectionBytesAreUnchangedAndReadBack) {
    upload(0x1000, kToneBlock);
    setup_voice(0, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    setup_voice(3, 0x1000, 0x0C00, 0x80FF, 0x1FC0);
    w(kRevStart, 0xF000);
    for (int k = 0; k < 32; ++k) w(0x1F801DC0 + 2 * k, static_cast<uint16_t>(0x0010 + 3 * k));
    w(kEonLo, 0x0009);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kCtrl, 0xC080);
    w(kKonLo, 0x0009);
    run(40);
    w(kKoffLo, 0x0001);
    run(3);
    // Moves the clock 100 of a sample's 768 cycles past the last boundary, so the snapshot is
    // taken part-way through a sample.
    g_cycles += 100;
    std::vector<uint8_t> plain((size_t)spu_snapshot_bytes());
    spu_snapshot_write(plain.data());
    ASSERT_EQ(spu_register_sample_bank(1, kToneBlock.data(), 16), 1);
    int16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(2, 1, params, 0), 1);
    run(2);
    std::vector<uint8_t> with((size_t)spu_snapshot_bytes());
    spu_snapshot_write(with.data());
    // Size and CRC pin the exact layout: reordering, widening or adding a field in the section
    // changes them, and sections written earlier would no longer match.
    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
        size_t size;
        uint32_t crc;
    } cases[] = {{"plain", &plain, 5433, 0x91080002u}, {"private voices", &with, 8577, 0x9D707F7Fu}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.bytes->size(), c.size) << c.name;
        EXPECT_EQ(crc32_compute(c.bytes->data(), c.bytes->size()), c.crc) << c.name;
        // Clears what the run left behind, so that the bytes written afterwards can only come from
        // the snapshot. The sample bank is gone as well, yet the private voices must still write
        // back the same bytes.
        spu_init();
        ASSERT_EQ(spu_snapshot_read(c.bytes->data(), (uint32_t)c.bytes->size()), 1) << c.name;
        std::vector<uint8_t> again((size_t)spu_snapshot_bytes());
        spu_snapshot_write(again.data());
        EXPECT_EQ(again, *c.bytes) << c.name;
    }
}

TEST_F(SPU_REF_SUITE, KeyTimingIsLatchedToTheSampleEnd) {
    upload(0x1000, kToneBlock);
    setup_voice(0, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    w(kCtrl, 0xC000);
    EXPECT_EQ(phase_of(0), 3);  // every voice starts in release
    // Both writes wait for the end of the sample, so the phase does not move until run(1). Key-off
    // is then applied first and key-on last, which leaves the voice in attack whatever the order
    // of the writes.
    w(kKonLo, 1);
    w(kKoffLo, 1);
    EXPECT_EQ(phase_of(0), 3);
    run(1);
    EXPECT_EQ(phase_of(0), 0);  // the key-on applied after the key-off
    w(kKoffLo, 1);              // applied after the next sample, at play delay 3
    run(1);
    // The two models differ here: one lets a key-off during the play delay release the voice, the
    // other ignores it and stays in attack.
    EXPECT_EQ(phase_of(0), keyoff_1119() ? 3 : 0);
}

TEST_F(SPU_REF_SUITE, PitchLimitAndPlayDelay) {
    struct Case {
        uint16_t pitch;
        int counter;
    } cases[] = {{0x5000, 0xFFF}, {0x3FFF, 0xFFF}, {0x1000, 0}};
    // Pitch is held to 0x3FFF here, against 0x4000 in the standard model: one step of 0x3FFF moves
    // three samples and leaves 0xFFF in the counter. The counter must stay 0 through the play
    // delay, so the sixth sample is the first to move it.
    for (const Case& c : cases) {
        SetUp();
        upload(0x1000, kToneBlock);
        setup_voice(0, 0x1000, c.pitch, 0x00FF, 0x1FC0);
        w(kCtrl, 0xC000);
        w(kKonLo, 1);
        run(5);  // key-on at the end of sample 1, then four delayed samples
        SpuVoiceState st;
        spu_get_voice_state(0, &st);
        EXPECT_EQ(st.pitch_counter, 0) << std::hex << c.pitch;
        run(1);
        spu_get_voice_state(0, &st);
        EXPECT_EQ(st.pitch_counter, c.counter) << std::hex << c.pitch;
    }
}

TEST_F(SPU_REF_SUITE, EnvelopeWriteAndRepeatAddressLatch) {
    upload(0x1000, kToneBlock);
    setup_voice(2, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    w(voice_reg(2, 0xC), 0x1234);
    // In this model a write to the envelope level is kept and reads back, while the standard model
    // ignores it.
    EXPECT_EQ(r(voice_reg(2, 0xC)), 0x1234);
    w(kCtrl, 0xC000);
    w(kKonLo, 4);
    run(1);
    w(voice_reg(2, 0xE), 0x0300);  // written after key-on: kept over the block's loop-start flag
    // Long enough for the key-on sample, four delayed ones and the 28 of the block, so the end
    // flag of voice 2 is set.
    run(40);
    EXPECT_EQ(r(voice_reg(2, 0xE)), 0x0300);
    EXPECT_EQ(r(kEndxLo) & 4, 4);
}

TEST_F(SPU_REF_SUITE, MutedVoicesLeaveOnlyCdAudio) {
    upload(0x1000, kToneBlock);
    setup_voice(1, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kCdVolL, 0x7FFF);
    w(kCdVolR, 0x7FFF);
    w(kCtrl, 0x8001);  // unmute clear
    w(kKonLo, 0x0002);
    run(40);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.peak, 0);
    // As many frames as samples to be run. With voices muted the peak comes from CD audio alone:
    // 1000 becomes 999 after the CD volume and 998 after the main volume.
    std::vector<int16_t> cd(2 * 10, 1000);
    spu_cd_audio_push(cd.data(), 10);
    run(10);
    spu_debug_info(&info);
    EXPECT_EQ(info.peak, ((1000 * 0x7FFF) >> 15) * 0x7FFE >> 15);
}

}  // namespace
}  // namespace spu_test
