// Snapshot format, part digests, the event ring and the debug records.
#include <cstring>

#include "psx/checksum.h"
#include "tests/runtime/spu/spu_fixture.h"

namespace spu_test {
namespace {

using SpuState = SpuFixture;

const std::vector<uint8_t> kToneBlock = {0x14, 0x07, 0x21, 0x43, 0x65, 0x07, 0xF9, 0xDB,
                                         0xBD, 0x9F, 0x70, 0x56, 0x34, 0x12, 0x00, 0x88};

// The size is asked for on each call because it changes with the state: 3332 bytes normally, 6476
// while a private voice is playing.
std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> out((size_t)spu_snapshot_bytes());
    spu_snapshot_write(out.data());
    return out;
}

void start_tone(SpuFixture& f) {
    (void)f;
    SpuFixture::upload(0x1000, kToneBlock);
    SpuFixture::setup_voice(1, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(kCtrl, 0xC000);
    spu_write(kKonLo, 0x0002);
}

TEST_F(SpuState, LengthsOfTheStandardModel) {
    EXPECT_EQ(spu_snapshot_bytes(), 3332);
    struct Case {
        // 6476 is 3332 plus 24 private records of 131 bytes. 5433 and 8577 are each 2101 bytes
        // longer than an accepted length, and this model refuses them.
        int length, ok;
    } cases[] = {{3332, 1}, {6476, 1}, {5433, 0}, {8577, 0}, {3331, 0}, {0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(spu_snapshot_len_ok(c.length), c.ok) << c.length;
        // One spare byte keeps data() from being null for length 0, so that case is refused for
        // its length.
        std::vector<uint8_t> buf((size_t)c.length + 1);
        EXPECT_EQ(spu_snapshot_validate(buf.data(), (uint32_t)c.length), c.ok) << c.length;
    }
    EXPECT_EQ(spu_snapshot_validate(nullptr, 3332), 0);
}

TEST_F(SpuState, RoundTripAndRefusals) {
    start_tone(*this);
    run(100);
    // 500 cycles are less than the 768 of one sample, so no sample is due and they stay in the
    // snapshot's last word as the phase.
    g_cycles += 500;
    std::vector<uint8_t> a = snapshot();
    ASSERT_EQ(a.size(), 3332u);
    uint32_t phase;
    memcpy(&phase, a.data() + a.size() - 4, 4);
    EXPECT_EQ(phase, 500u);

    // The offsets follow the layout: 512 register bytes, then 24 voice records of 114 bytes, which
    // end at 512 + 2736 = 3248, where the transfer address lies. 512 + 114 * 3 is the record of
    // voice 3. The byte 0x08 placed at +2 turns an address into 0x80000 or more, beyond the 512 KB
    // of RAM.
    struct Bad {
        const char* what;
        size_t offset;
        uint8_t value;
    } bad[] = {
        {"phase 768", 3332 - 4, 0x00},  // low byte 0x00 with 0x03 below makes 768
        {"carry 768", 3332 - 12, 0x00},
        {"bank 32", 512 + 114 * 3 + 12, 32},
        {"next bank 32", 512 + 114 * 3 + 16, 32},
        {"block position 40", 512 + 114 * 3 + 82, 40},
        {"current address past RAM", 512 + 114 * 3 + 4 + 2, 0x08},
        {"transfer address past RAM", 3248 + 2, 0x08},
        {"envelope phase 4", 512 + 114 * 3 + 101, 4},
    };
    for (const Bad& b : bad) {
        std::vector<uint8_t> c = a;
        c[b.offset] = b.value;
        if (b.offset == 3332 - 4 || b.offset == 3332 - 12) c[b.offset + 1] = 0x03;
        EXPECT_EQ(spu_snapshot_validate(c.data(), 3332), 0) << b.what;
        EXPECT_EQ(spu_snapshot_read(c.data(), 3332), 0) << b.what;
    }
    EXPECT_EQ(snapshot(), a);  // refused loads changed nothing

    // Moving on changes the state and queues output, so the load has to restore the one and drop
    // the other for the checks to hold.
    run(50);
    ASSERT_GT(spu_output_available(), 0);
    ASSERT_EQ(spu_snapshot_read(a.data(), 3332), 1);
    EXPECT_EQ(spu_output_available(), 0);
    EXPECT_EQ(snapshot(), a);

    // Phase 500 was restored: the next sample is due 268 cycles later.
    g_cycles += 267;
    // 500 + 267 = 767, one cycle short of a sample.
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0);
    g_cycles += 1;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 1);
}

// A voice playing with sweeping main volume, reverb and noise on, sent through every section.
void drive_busy_state(SpuFixture& f) {
    start_tone(f);
    SpuFixture::setup_voice(4, 0x1000, 0x0800, 0x80FF, 0x1FC0);
    spu_write(kRevStart, 0xF000);
    // Each of the 32 registers gets a different value (0x10, 0x13, 0x16 and so on), so two swapped
    // fields would show in the checksum.
    for (int k = 0; k < 32; ++k) spu_write(0x1F801DC0 + 2 * k, static_cast<uint16_t>(0x0010 + 3 * k));
    spu_write(kRevOutL, 0x2000);
    spu_write(kRevOutR, 0x2000);
    spu_write(kEonLo, 0x0012);
    spu_write(kNonLo, 0x0010);
    spu_write(kMainL, 0xC07F);  // sweeping
    spu_write(kCtrl, 0xC0BF);
    // Voice 4 is keyed on after its reverb and noise bits are set (0x0012 selects voices 1 and 4,
    // 0x0010 voice 4). The 321 cycles added after the run put a partial sample into the snapshot.
    spu_write(kKonLo, 0x0010);
    SpuFixture::run(77);
    g_cycles += 321;
}

TEST_F(SpuState, SectionBytesAreUnchangedAndReadBack) {
    drive_busy_state(*this);
    const std::vector<uint8_t> plain = snapshot();
    ASSERT_EQ(spu_register_sample_bank(2, kToneBlock.data(), 16), 1);
    int16_t params[8] = {0x3FFF, 0x2FFF, 0x0C00, 0, 0x00FF, 0x1FC0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(7, 2, params, 1), 1);
    run(5);
    const std::vector<uint8_t> with = snapshot();
    const int16_t cd_frames[6] = {100, -100, 2000, -2000, 32767, -32768};
    spu_cd_audio_push(cd_frames, 3);
    std::vector<uint8_t> cd((size_t)spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(cd.data());
    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
        size_t size;
        uint32_t crc;
    } cases[] = {{"plain", &plain, 3332, 0x43D0783Eu},
                 {"private voices", &with, 6476, 0xEDD42DB7u},
                 {"CD audio", &cd, 16, 0xAF6B32E3u}};
    // The checksums pin the bytes themselves: a round trip alone would still succeed if writer and
    // reader changed their layout together.
    for (const auto& c : cases) {
        EXPECT_EQ(c.bytes->size(), c.size) << c.name;
        EXPECT_EQ(crc32_compute(c.bytes->data(), c.bytes->size()), c.crc) << c.name;
    }
    for (const std::vector<uint8_t>* section : {&plain, &with}) {
        // Starting from a fresh unit shows that the match comes from the loaded bytes and not from
        // state left by the previous section.
        spu_init();
        ASSERT_EQ(spu_snapshot_read(section->data(), (uint32_t)section->size()), 1);
        EXPECT_EQ(snapshot(), *section);
    }
    spu_cd_audio_reset();
    ASSERT_EQ(spu_cd_snapshot_read(cd.data(), (uint32_t)cd.size()), 1);
    std::vector<uint8_t> again((size_t)spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(again.data());
    EXPECT_EQ(again, cd);
}

TEST_F(SpuState, PartDigests) {
    start_tone(*this);
    run(33);
    std::vector<uint8_t> a = snapshot();
    uint32_t d[3];
    spu_snapshot_part_digests(d);
    EXPECT_EQ(d[0], crc32_compute(a.data(), 512));
    EXPECT_EQ(d[1], crc32_compute(a.data() + 512, 3248 - 512));
    EXPECT_EQ(d[2], crc32_compute(a.data() + 3248, a.size() - 3248));
}

TEST_F(SpuState, LoadWithoutPrivateSectionSilencesPrivateVoices) {
    std::vector<uint8_t> plain = snapshot();
    ASSERT_EQ(spu_register_sample_bank(2, kToneBlock.data(), 16), 1);
    int16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(5, 2, params, 3), 1);
    std::vector<uint8_t> with = snapshot();
    ASSERT_EQ(with.size(), 6476u);
    std::vector<uint8_t> bad = with;
    // Private records start at 3312, so this is byte 16 of voice 5, the voice just started with
    // mode 3.
    bad[3312 + 5 * 131 + 16] = 4;  // mode 4
    EXPECT_EQ(spu_snapshot_read(bad.data(), 6476), 0);

    ASSERT_EQ(spu_snapshot_read(plain.data(), 3332), 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_snapshot_bytes(), 3332);
    ASSERT_EQ(spu_snapshot_read(with.data(), 6476), 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 5);
    EXPECT_EQ(snapshot(), with);
}

TEST_F(SpuState, EventRing) {
    SpuEvent few[10];
    EXPECT_EQ(spu_event_get(few, 10), 0u);
    EXPECT_EQ(spu_event_get(nullptr, 10), 0u);
    for (int i = 0; i < 3; ++i) spu_event_record(SPU_EVENT_KEYON, i, 0x100u * i);
    ASSERT_EQ(spu_event_get(few, 10), 3u);
    EXPECT_EQ(few[2].voice, 2);
    EXPECT_EQ(few[2].address, 0x200u);
    EXPECT_EQ(spu_event_get(few, 0), 0u);

    // Past a wrap the ring holds the newest 4,096 events.
    for (int i = 3; i < 200000; ++i) spu_event_record(SPU_EVENT_END_LOOP, i % 48, (uint32_t)i);
    // The array has room for all 200000 events, yet 4096 come back, oldest first: 200000 - 4096 =
    // 195904 is the first sequence still held.
    std::vector<SpuEvent> all(200000);
    ASSERT_EQ(spu_event_get(all.data(), 200000), 4096u);
    EXPECT_EQ(all[0].sequence, 195904u);
    EXPECT_EQ(all[4095].sequence, 199999u);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
}

TEST_F(SpuState, DebugRecords) {
    start_tone(*this);
    run(3);
    SpuVoiceState v;
    EXPECT_EQ(spu_get_voice_state(1, nullptr), nullptr);
    // There are 24 voices; for 30 the call still returns the record, but filled with zeros.
    ASSERT_EQ(spu_get_voice_state(30, &v), &v);
    std::vector<uint8_t> zero(sizeof v, 0);
    EXPECT_EQ(memcmp(&v, zero.data(), sizeof v), 0);
    spu_get_voice_state(1, &v);
    EXPECT_EQ(v.active, 1);
    // Start addresses are kept in units of 8 bytes, so 0x1000 reads as 0x200, while the current
    // address is in bytes and has already moved on one 16-byte block.
    EXPECT_EQ(v.start, 0x200);
    EXPECT_EQ(v.cur_vol_l, 0x7FFE);
    EXPECT_EQ(v.current_address, 0x1010u);

    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.active_mask, 2u);
    EXPECT_EQ(g.kon_latch, 2u);
    // Two bytes per captured sample: 3 samples move the position to 6.
    EXPECT_EQ(g.capture_pos, 6u);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.main_vol_l, 0x3FFF);
    EXPECT_EQ(info.render_frames, 3u);
    EXPECT_EQ(info.nonzero_frames, 2u);
}

}  // namespace
}  // namespace spu_test
