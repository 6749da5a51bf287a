// SIO snapshot shapes, validation, round trips and resuming a byte in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "psx/memcard.h"
#include "psx/sio.h"
#include "tests/runtime/sio/sio_fakes.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the saved image of the port: which lengths are accepted, which damaged bytes are refused,
// and whether a restored port carries on where the saved one stopped. Typically a case saves an
// image with take(), changes the image or the live port, reads the image back and compares state
// or a second image. Byte offsets are written out as numbers, so a change in the layout means
// changing them here as well.
Bytes take() {
    // The 0xCD fill keeps a byte that the writer skips from passing as a real zero.
    Bytes b(sio_snapshot_bytes(), 0xCD);
    sio_snapshot_write(b.data());
    return b;
}

class SioSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        sio_fake_reset();
        sio_init();
        sio_connect_pad(0);
        sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    }
};

TEST_F(SioSnapshot, SizesAndSections) {
    EXPECT_EQ(sio_snapshot_bytes(), 569u);
    EXPECT_EQ(sio_replay_snapshot_bytes(), 561u);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 38, 475, 533, 569}));
    uint32_t survey[5];
    sio_source_survey_sizes(survey);
    // The first three sizes are gaps between the ends above: 38 - 10, 475 - 38 and 533 - 475. The
    // 8 equals 569 - 561, the difference between the full and replay sizes.
    EXPECT_EQ(std::vector<uint32_t>(survey, survey + 5), (std::vector<uint32_t>{28, 437, 58, 8, 296}));
}

TEST_F(SioSnapshot, AcceptedLengths) {
    const Bytes full = take();
    for (uint32_t len : {569u, 565u, 561u, 545u}) {
        EXPECT_TRUE(sio_snapshot_shape_ok(len)) << len;
        EXPECT_EQ(sio_snapshot_read(full.data(), len), 1) << len;
    }
    for (uint32_t len : {0u, 544u, 546u, 560u, 566u, 568u, 570u}) EXPECT_FALSE(sio_snapshot_shape_ok(len)) << len;
    EXPECT_TRUE(sio_replay_snapshot_shape_ok(561));
    EXPECT_TRUE(sio_replay_snapshot_shape_ok(545));
    EXPECT_FALSE(sio_replay_snapshot_shape_ok(569));
    EXPECT_EQ(sio_snapshot_validate(nullptr, 569), 0);
}

TEST_F(SioSnapshot, ShortFormGetsTheStandardMotorMap) {
    const Bytes full = take();
    ASSERT_EQ(sio_snapshot_read(full.data(), 545), 1);
    const Bytes after = take();
    const Bytes map = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    // A 545-byte image stops before these fields, so the read has to fill them in: two six-byte
    // maps at 545 and 551, then four zeros up to 561.
    EXPECT_EQ(Bytes(after.begin() + 545, after.begin() + 551), map);
    EXPECT_EQ(Bytes(after.begin() + 551, after.begin() + 557), map);
    EXPECT_EQ(Bytes(after.begin() + 557, after.begin() + 561), Bytes(4, 0x00));
}

TEST_F(SioSnapshot, RejectedFieldsLeaveTheStateAlone) {
    struct Bad {
        const char* what;
        uint32_t offset;
        uint8_t value;
    } bad[] = {
        {"trailer analog device 3", 567, 3},
        {"trailer analog device 0", 568, 0},
        {"trailer motor command 16", 563, 16},
        {"trailer lock 2", 565, 2},
        {"selected slot 2", 17, 2},
        {"card state 24", 38, 24},
        {"card slot 2", 42, 2},
        {"card data index 129", 179, 129},
        {"slot 1 context state 200", 328, 200},
        {"slot 0 context data index 255", 185 + 137, 255},
    };
    const Bytes good = take();
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        Bytes s = good;
        s[b.offset] = b.value;
        // The live buttons change after the good image was taken, so a read that applied the saved
        // buttons before refusing would show up below.
        sio_set_pad_state(0x1234);
        EXPECT_EQ(sio_snapshot_validate(s.data(), static_cast<uint32_t>(s.size())), 0);
        EXPECT_EQ(sio_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 0);
        EXPECT_EQ(sio_get_pad_buttons(), 0x1234);
        EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);
    }
}

TEST_F(SioSnapshot, RoundTripOfAMidExchangeState) {
    sio_select(0);
    sio_xfer(0x01);
    sio_xfer(0x43);
    sio_xfer(0x00);
    sio_xfer(0x01);  // enters configuration mode
    // Taken with the port still selected, four bytes into the poll, so the image has to hold the
    // position in the exchange too.
    const Bytes saved = take();
    sio_deselect();
    sio_init();
    ASSERT_EQ(sio_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
    EXPECT_EQ(take(), saved);
    EXPECT_TRUE(sio_get_pad_config_mode(0));
    EXPECT_EQ(sio_xfer(0x00).rx, 0xFF);  // the poll answer continues: buttons high
}

// Sections from a state with both slots' card contexts used, the pad in configuration mode and a
// byte in flight keep their bytes, and read back into a fresh port they come out the same.
TEST_F(SioSnapshot, BytesAreUnchangedAndReadBack) {
    testsupport::TempDir dir;
    memcard_init(dir.path().c_str());
    Bytes write = {0x81, 0x57, 0x00, 0x00, 0x02};
    for (int i = 0; i < 128; ++i) write.push_back(static_cast<uint8_t>(i * 3));
    write.insert(write.end(), {0x00, 0x00, 0x00, 0x00});
    sio_exchange(1, write);
    sio_exchange(1, {0x81, 0x52, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    sio_exchange(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    sio_select(0);
    sio_xfer(0x01);
    sio_xfer(0x45);
    sio_write(kSioData, 0x00);
    sio_advance(300);
    // Both slots' put-aside card contexts (state, command, sector, address bytes, data, index,
    // checksum, flag) come in through a section.
    Bytes seeded = take();
    for (uint32_t at : {185u, 328u}) {
        // The state takes four bytes, low byte first, then comes the command. Sector 0x0123
        // follows low byte first, but the address bytes are high byte first.
        const uint8_t context[] = {5, 0, 0, 0, 0x52, 0x23, 0x01, 0x01, 0x23};
        std::memcpy(&seeded[at], context, sizeof context);
        // The data starts at 185 in one slot and at 328 - 256 = 72 in the other, so swapped
        // contexts would not compare equal.
        for (uint32_t i = 0; i < 128; ++i) seeded[at + 9 + i] = static_cast<uint8_t>(at + 7 * i);
        // The index follows 9 + 128 bytes and takes four, which puts the checksum at 141 and the
        // flag at 142. That makes 143 bytes per context, hence 185 + 143 = 328 for the second.
        seeded[at + 137] = 17;
        seeded[at + 141] = 0x5C;
        seeded[at + 142] = 0x08;
    }
    ASSERT_EQ(sio_snapshot_read(seeded.data(), static_cast<uint32_t>(seeded.size())), 1);
    sio_fix_sequence_numbers();
    expect_sections_pinned(569, 0x79693B69u, 561, 0x0AD9BD89u);
}

TEST_F(SioSnapshot, ByteInFlightCompletesAfterTheRemainingCycles) {
    sio_select(0);
    sio_write(kSioData, 0x01);
    sio_advance(1088 - 500);
    const Bytes saved = take();
    sio_deselect();
    sio_init();
    sio_connect_pad(0);
    ASSERT_EQ(sio_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
    // 588 cycles had run before the save, so the restored port must count the 500 left over, not a
    // full byte.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 500u);
    sio_advance(499);
    EXPECT_EQ(sio_peek_stat() & 0x0002, 0);
    sio_advance(1);
    EXPECT_EQ(sio_peek_stat() & 0x0002, 0x0002);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
}

TEST_F(SioSnapshot, ByteSequenceComesFromThePendingInterruptRecord) {
    sio_exchange(0, {0x01, 0x42, 0x00});
    Bytes s = take();
    const uint32_t pending = 0x01020304u;
    memcpy(&s[537], &pending, 4);
    ASSERT_EQ(sio_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
    EXPECT_EQ(sio_get_seq(), pending);
}

// The access-counted interrupt can only come from a snapshot; every register access counts down.
TEST_F(SioSnapshot, LegacyCountdownInterrupt) {
    Bytes s = take();
    s[521] = 1;
    // Byte 521 arms the countdown and byte 525 holds its count, so sio_cycles_to_irq reports 3
    // accesses here rather than cycles.
    s[525] = 3;
    ASSERT_EQ(sio_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 3u);
    EXPECT_EQ(sio_cycles_to_irq(0x00), 0xFFFFFFFFu);
    sio_read(kSioStat);
    sio_tick(0);
    EXPECT_TRUE(sio_fake().irq_tags.empty());
    // The read and the tick leave the count of 3 unfinished; the interrupt comes with this call
    // and carries tag 1.
    sio_tick_quantum();
    ASSERT_EQ(sio_fake().irq_tags, (std::vector<uint32_t>{1}));
    EXPECT_EQ(sio_peek_stat() & 0x0285, 0x0285);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 2u);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
}

}  // namespace
