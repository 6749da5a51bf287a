// End to end: our pad and card programs drive the SIO registers from the interpreter; the
// mailbox holds each answer byte with its ACK-interrupt bit (two per word).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "psx/guest_runner.h"
#include "psx/memcard.h"
#include "psx/sio.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

struct Answer {
    uint8_t rx;
    bool irq;
    // Comparing both fields lets a whole selection be checked with one EXPECT_EQ on the vectors.
    bool operator==(const Answer&) const = default;
};
using Answers = std::vector<Answer>;

// GoogleTest finds this by its name when a check fails. The cast to int prints a number, where a
// uint8_t would print as a character.
void PrintTo(const Answer& a, std::ostream* os) { *os << std::hex << int(a.rx) << (a.irq ? "+irq" : ""); }

// Expected answers of one selection: every byte ACKed except the last `unacked`.
Answers expect(const Bytes& rx, size_t unacked = 1) {
    Answers out;
    // With 5 bytes and unacked 1, indexes 0 to 3 are ACKed and 4 is not; with unacked 0 all five
    // are. A single byte with the default is not ACKed, as for an empty port.
    for (size_t i = 0; i < rx.size(); ++i) out.push_back({rx[i], i + unacked < rx.size()});
    return out;
}

// Walks through the mailbox in the order in which the guest program stored its selections, so the
// take calls must follow that order with the right lengths. It keeps a reference, so the run
// result has to outlive it.
class GuestMailbox {
public:
    explicit GuestMailbox(const PsxRunResult& r) : r_(r) {}
    // The answers of one selection of n bytes.
    Answers take(size_t n) {
        Answers out;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t word = r_.results[pos_ + i / 2];
            // The even answer is in the low half of the word and the odd one in the high half; bit
            // 8 of a half is the ACK flag.
            const uint32_t half = (i & 1) ? word >> 16 : word & 0xFFFF;
            out.push_back({static_cast<uint8_t>(half), (half & 0x100) != 0});
        }
        // A selection starts on a new word: 5 answers take 3 words, and the unused half of the
        // third is skipped.
        pos_ += (n + 1) / 2;
        return out;
    }
    size_t used() const { return pos_; }

private:
    const PsxRunResult& r_;
    size_t pos_ = 0;
};

PsxRunResult run(const char* program, const PsxRunOptions& options) {
    PsxRunResult r;
    std::string error;
    // EXPECT is used because ASSERT cannot return from a function with a value. After a failed run
    // the checks of the caller still go ahead.
    EXPECT_TRUE(psx_run_exe(testsupport::guest_exe(program).string(), &r, error, options)) << error;
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.mailbox_status, 1u);
    return r;
}

TEST(SioGuest, PadPollsConfigurationAndRumble) {
    PsxRunOptions options;
    options.prepare = [] {
        sio_connect_pad(0);
        // Buttons are active low: 0xFFFE is button bit 0 held down, and it arrives low byte first
        // as 0xFE, 0xFF.
        sio_set_pad_state(0xFFFE);
    };
    const PsxRunResult r = run("sio_pad", options);
    GuestMailbox mb(r);
    EXPECT_EQ(mb.take(5), expect({0xFF, 0x41, 0x5A, 0xFE, 0xFF}));
    EXPECT_EQ(mb.take(1), expect({0xFF}));  // port 1: nothing connected
    EXPECT_EQ(mb.take(5), expect({0xFF, 0x41, 0x5A, 0xFE, 0xFF}));
    EXPECT_EQ(mb.take(9), expect({0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(mb.take(9), expect({0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(mb.take(5), expect({0xFF, 0xF3, 0x5A, 0x00, 0x00}, 0));  // cut short: all ACKed
    EXPECT_EQ(mb.take(9), expect({0xFF, 0x73, 0x5A, 0xFE, 0xFF, 0x80, 0x80, 0x80, 0x80}));
    // Every word has been looked at, so the program stored no answers beyond those expected here.
    EXPECT_EQ(mb.used(), r.mailbox_count);
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0xAA);
    EXPECT_EQ(large, 0xBB);
}

TEST(SioGuest, OnlySlot1ConnectedLeavesPort0Silent) {
    PsxRunOptions options;
    options.prepare = [] { sio_connect_pad(1); };
    const PsxRunResult r = run("sio_pad", options);
    GuestMailbox mb(r);
    // Only the first answer is compared; the rest of the mailbox is left unread.
    EXPECT_EQ(mb.take(1), expect({0xFF}));
}

TEST(SioGuest, CardWriteReadAndGetId) {
    testsupport::TempDir dir;
    const std::string card_dir = dir.path().string();
    PsxRunOptions options;
    // The options hold a bare pointer, so card_dir must live until the run is over.
    options.memcard_dir = card_dir.c_str();
    options.cards[0] = {nullptr, 1};
    options.cards[1] = {nullptr, 0};
    const PsxRunResult r = run("card_rw", options);
    GuestMailbox mb(r);

    Bytes data(128);
    for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i);
    Bytes w = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x23};
    w.resize(w.size() + 127, 0x00);
    w.insert(w.end(), {0x00, 0x5C, 0x5D, 0x47});
    // 138 answers fill 69 words and the 140 of a read fill 70, so no half word is skipped in
    // between.
    EXPECT_EQ(mb.take(138), expect(w));

    Bytes rd = {0xFF, 0x00, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x01, 0x23};
    rd.insert(rd.end(), data.begin(), data.end());
    rd.insert(rd.end(), {0x22, 0x47});
    EXPECT_EQ(mb.take(140), expect(rd));

    // For this write the program stores just the end byte.
    EXPECT_EQ(mb.take(1), (Answers{{0x4E, false}}));  // bad checksum

    // Sector 0x0400 is one past the end: 128 bytes of 0xFF, whose XOR is 0, then checksum 0x04 and
    // end byte 0xFF.
    Bytes high = {0xFF, 0x00, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x04, 0x00};
    high.resize(high.size() + 128, 0xFF);
    high.insert(high.end(), {0x04, 0xFF});
    EXPECT_EQ(mb.take(140), expect(high));

    EXPECT_EQ(mb.take(8), expect({0xFF, 0x00, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(mb.take(1), (Answers{{0xFF, false}}));  // empty slot
    EXPECT_EQ(mb.used(), r.mailbox_count);

    const Bytes file = testsupport::read_file(dir / "card1.mcd");
    ASSERT_EQ(file.size(), kMemcardSize);
    // 0x0123 * 128 = 0x9180, so the guest's sector has reached the file at its own place.
    EXPECT_EQ(Bytes(file.begin() + 0x9180, file.begin() + 0x9200), data);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".kestrivel-"), std::string::npos) << e.path();
}

}  // namespace
