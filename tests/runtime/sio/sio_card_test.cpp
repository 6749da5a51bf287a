// Memory-card protocol through the port: read, write, get-ID, FLAG, checksums, file publishing.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "psx/memcard.h"
#include "psx/sio.h"
#include "tests/runtime/sio/sio_fakes.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The values 0 to 127 XOR to 0, so the checksum of a write with this data is just the XOR of the
// two sector bytes: 0x01 ^ 0x23 = 0x22 for sector 0x0123.
Bytes counting_sector() {
    Bytes d(128);
    for (int i = 0; i < 128; ++i) d[i] = static_cast<uint8_t>(i);
    return d;
}

// The result has 6 + 128 + 4 = 138 bytes, with the sector number high byte first. The checksum is
// taken as given, so that a test can send a wrong one.
Bytes write_cmd(uint16_t sector, const Bytes& data, uint8_t checksum) {
    Bytes b = {0x81, 0x57, 0x00, 0x00, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)};
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), {checksum, 0x00, 0x00, 0x00});
    return b;
}

// 10 bytes of command and acknowledgement, 128 of data, the checksum and the end byte make 140.
// The card's data starts at answer 10.
Bytes read_cmd(uint16_t sector) {
    Bytes b = {0x81, 0x52, 0x00, 0x00, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector), 0, 0, 0, 0};
    b.resize(b.size() + 128 + 2, 0x00);
    return b;
}

class SioCard : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fs::path card1() const { return dir / "card1.mcd"; }

    void SetUp() override {
        sio_fake_reset();
        sio_init();
        // Only slot 0 holds a card; slot 1 stays empty for the tests that select it.
        const MemcardSlotConfig cfg[2] = {{nullptr, 1}, {nullptr, 0}};
        memcard_init_slots(dir.path().c_str(), cfg);
    }
    std::vector<SioReply> run(int port, const Bytes& b) { return sio_exchange(port, b); }
};

TEST_F(SioCard, WriteThenReadBack) {
    const auto w = run(0, write_cmd(0x0123, counting_sector(), 0x22));
    // 0x08 is the FLAG of a card not written since it was put in. The answers to the sector bytes
    // lag by one: 0x01 and 0x23 each come back with the byte after.
    Bytes expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x23};
    expect.resize(expect.size() + 127, 0x00);
    expect.insert(expect.end(), {0x00, 0x5C, 0x5D, 0x47});
    EXPECT_EQ(answers(w), expect);
    // The card ACKs each byte that has a successor; the end byte gets no interrupt.
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i].irq, i + 1 < w.size()) << "byte " << i;

    const Bytes file = testsupport::read_file(card1());
    ASSERT_EQ(file.size(), kMemcardSize);
    // 0x0123 * 128 = 0x9180. The file already holds the sector when the command ends, with no
    // flush call from the test.
    EXPECT_EQ(Bytes(file.begin() + 0x9180, file.begin() + 0x9200), counting_sector());
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".kestrivel-"), std::string::npos) << e.path();

    const auto r = answers(run(0, read_cmd(0x0123)));
    Bytes rexpect = {0xFF, 0x00, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x01, 0x23};
    const Bytes data = counting_sector();
    rexpect.insert(rexpect.end(), data.begin(), data.end());
    rexpect.insert(rexpect.end(), {0x22, 0x47});
    EXPECT_EQ(r, rexpect);
    ASSERT_FALSE(sio_fake().card_reads.empty());
    EXPECT_EQ(sio_fake().card_reads.back(), 0x0123u);
}

TEST_F(SioCard, BadChecksumAnswersNAndLeavesTheFile) {
    const Bytes before = testsupport::read_file(card1());
    // The right checksum would be 0x22. The end byte is then 0x4E instead of 0x47.
    const auto w = answers(run(0, write_cmd(0x0123, counting_sector(), 0x23)));
    EXPECT_EQ(w.back(), 0x4E);
    EXPECT_EQ(testsupport::read_file(card1()), before);
    // FLAG is cleared by the finished write command even so.
    EXPECT_EQ(answers(run(0, {0x81, 0x53}))[1], 0x00);
}

TEST_F(SioCard, SectorsBeyondTheCard) {
    // 0x0400 is 1024, the first sector past the end. The 128 bytes of 0xFF XOR to 0, so the
    // checksum that follows is 0x04 ^ 0x00 = 0x04.
    const auto r = answers(run(0, read_cmd(0x0400)));
    EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 138), Bytes(128, 0xFF));
    EXPECT_EQ(r[138], 0x04);
    EXPECT_EQ(r[139], 0xFF);
    const auto last = answers(run(0, read_cmd(0x03FF)));
    EXPECT_EQ(last[139], 0x47);
    // A correct write beyond the card ends with 0xFF and changes nothing.
    Bytes data(128, 0x00);
    EXPECT_EQ(answers(run(0, write_cmd(0x0400, data, 0x04))).back(), 0xFF);
}

TEST_F(SioCard, GetIdEmptySlotAndFlagPerSlot) {
    // The acknowledged-selection counter runs for the whole process: only this test's part counts.
    const uint32_t acks = sio_get_mc_ack_count();
    EXPECT_EQ(answers(run(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0})), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    const auto empty = run(1, {0x81, 0x53});
    EXPECT_EQ(empty[0].rx, 0xFF);
    EXPECT_FALSE(empty[0].irq);
    // Two selections were made but only the one of slot 0 was acknowledged, so the counter moves
    // by 1.
    EXPECT_EQ(sio_get_mc_ack_count(), acks + 1);

    // Both slots present: FLAG is per slot and survives deselects.
    const MemcardSlotConfig both[2] = {{nullptr, 1}, {nullptr, 1}};
    memcard_init_slots(dir.path().c_str(), both);
    // Finishing this write clears the FLAG of slot 1 only; slot 0 still answers 0x08 below.
    run(1, write_cmd(0x0010, Bytes(128, 0x00), 0x10));
    EXPECT_EQ(answers(run(0, {0x81, 0x53}))[1], 0x08);
    EXPECT_EQ(answers(run(1, {0x81, 0x53}))[1], 0x00);
    EXPECT_EQ(answers(run(1, {0x81, 0x31}))[1], 0xFF);  // unknown command
}

TEST_F(SioCard, FailedPublishAnswersNButKeepsTheChangedImage) {
    fs::remove(card1());
    fs::create_directories(card1() / "blocker");  // rename over a non-empty folder fails
    testing::internal::CaptureStderr();
    const auto w = answers(run(0, write_cmd(0x0040, counting_sector(), 0x40)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.back(), 0x4E);
    EXPECT_NE(err.find(card1().string()), std::string::npos) << err;
    // The last flush failed, yet the image keeps the new sector and stays dirty, so the change is
    // not lost and can still be written by a later flush.
    EXPECT_EQ(memcard_last_flush_result(0), -1);
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    uint8_t sector[128];
    ASSERT_EQ(memcard_read_sector(0, 0x40, sector), 0);
    EXPECT_EQ(Bytes(sector, sector + 128), counting_sector());
    EXPECT_TRUE(fs::is_directory(card1()));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".kestrivel-"), std::string::npos) << e.path();
}

// Card and pad share port 0, and the first byte of a selection, 0x81 or 0x01, decides which one
// answers. A pad poll in between must leave the card's cleared FLAG and its data as they were.
TEST_F(SioCard, PadSelectionBetweenCardCommands) {
    sio_connect_pad(0);
    run(0, write_cmd(0x0002, counting_sector(), 0x02));
    EXPECT_EQ(answers(run(0, {0x01, 0x42, 0x00, 0x00, 0x00})), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    const auto r = answers(run(0, read_cmd(0x0002)));
    EXPECT_EQ(r[1], 0x00);
    EXPECT_EQ(r[139], 0x47);
}

}  // namespace
