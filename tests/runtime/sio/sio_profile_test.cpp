// Behaviour under the comparison profiles (card, DualShock pad ACK and mode-button models), set
// for this whole binary before the first sio_init reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "psx/memcard.h"
#include "psx/sio.h"
#include "tests/runtime/sio/sio_fakes.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The test list's environment property carries one variable only, so the profiles are set here.
const bool kProfilesSet = [] {
    setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.29.0-dualshock", 1);
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0", 1);
    return true;
}();

class SioProfile : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override {
        sio_fake_reset();
        sio_init();
        memcard_init(dir.path().c_str());
        sio_connect_pad(0);
    }
    static Bytes take() {
        Bytes b(sio_snapshot_bytes());
        sio_snapshot_write(b.data());
        return b;
    }
};

TEST_F(SioProfile, SnapshotCarriesTheProfileFields) {
    EXPECT_EQ(sio_snapshot_bytes(), 599u);
    EXPECT_EQ(sio_replay_snapshot_bytes(), 593u);
    for (uint32_t len : {569u, 565u, 561u, 545u, 593u}) EXPECT_FALSE(sio_snapshot_shape_ok(len)) << len;
    EXPECT_FALSE(sio_replay_snapshot_shape_ok(577));
    sio_set_pad_state(0x1234);
    const Bytes saved = take();
    sio_set_pad_state(0xFFFF);
    ASSERT_EQ(sio_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
    EXPECT_EQ(sio_get_pad_buttons(), 0x1234);
    EXPECT_EQ(take(), saved);
    uint32_t survey[5];
    sio_source_survey_sizes(survey);
    EXPECT_EQ(survey[3], 0u);
    for (uint32_t offset : {561u, 565u, 581u, 592u}) {
        Bytes bad = saved;
        bad[offset] = offset == 561 ? 33 : 2;
        EXPECT_EQ(sio_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size())), 0) << offset;
    }
}

// Sections under the profiles, from a state with the profile fields away from their start values,
// keep their bytes and read back into a fresh port the same.
TEST_F(SioProfile, SectionBytesAreUnchangedAndReadBack) {
    sio_connect_pad(1);
    sio_set_pad_analog(1, 1, 0x10, 0x20, 0x30, 0x40);
    sio_set_pad_state_slot(0, 0x5AA5);
    sio_set_pad_state_slot(1, 0x0FF0);
    sio_set_pad_sticks(0, 0x81, 0x7F, 0x01, 0xFE);
    sio_set_pad_mode_button(1, 1);
    sio_exchange(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    sio_select(1);
    sio_write(kSioData, 0x81);
    sio_advance(1088 + 256 + 5);  // the card's ACK pulse is running
    sio_fix_sequence_numbers();
    expect_sections_pinned(599, 0x346CD753u, 593, 0xC0ABB742u);
}

TEST_F(SioProfile, CardAckIsLateAndPulsed) {
    sio_select(0);
    sio_write(kSioData, 0x81);
    sio_advance(1088 + 255);
    EXPECT_TRUE(sio_fake().irq_tags.empty());
    sio_advance(1);
    ASSERT_EQ(sio_fake().irq_tags.size(), 1u);
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x280);
    sio_write(kSioCtrl, 0x1013);  // acknowledge during the pulse: bit 9 only
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x080);
    sio_advance(31);
    EXPECT_TRUE(sio_peek_stat() & 0x80);
    sio_advance(1);
    EXPECT_FALSE(sio_peek_stat() & 0x80);
    uint32_t pad = 9, card = 9;
    EXPECT_TRUE(sio_source_fsm_live(&pad, &card));
    EXPECT_EQ(card, 1u);
}

TEST_F(SioProfile, CardAnswersOfTheProfile) {
    EXPECT_EQ(answers(sio_exchange(0, {0x81, 0x53, 0x00})), (Bytes{0xFF, 0x08, 0xFF}));
    EXPECT_FALSE(sio_exchange(0, {0x81, 0x53})[1].irq);

    Bytes w = {0x81, 0x57, 0x00, 0x00, 0x01, 0x23};
    for (int i = 0; i < 128; ++i) w.push_back(static_cast<uint8_t>(i));
    w.insert(w.end(), {0x22, 0x00, 0x00, 0x00, 0x00});
    Bytes expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x23};
    for (int i = 0; i < 127; ++i) expect.push_back(static_cast<uint8_t>(i));
    expect.insert(expect.end(), {0x7F, 0x5C, 0x5D, 0x47, 0xFF});
    EXPECT_EQ(answers(sio_exchange(0, w)), expect);
    EXPECT_EQ(testsupport::read_file(dir / "card1.mcd")[0x9181], 0x01);

    const Bytes high = answers(sio_exchange(0, {0x81, 0x52, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(high, (Bytes{0xFF, 0x00, 0x5A, 0x5D, 0x00, 0x04, 0x5C, 0x5D, 0xFF, 0xFF, 0xFF}));
}

TEST_F(SioProfile, ConfigurablePadAckIsTimed) {
    sio_select(0);
    sio_write(kSioData, 0x01);
    sio_advance(1088 + 63);
    EXPECT_TRUE(sio_fake().irq_tags.empty());
    sio_advance(1);
    EXPECT_EQ(sio_fake().irq_tags.size(), 1u);
    sio_deselect();
    EXPECT_FALSE(sio_peek_stat() & 0x80);
}

TEST_F(SioProfile, SessionStartedByAnotherDeviceMutesThePad) {
    sio_select(0);
    sio_xfer(0x81);
    sio_xfer(0x31);  // card rejects the command: its turn ends with the port still selected
    EXPECT_EQ(sio_xfer(0x01).rx, 0xFF);
    EXPECT_EQ(sio_xfer(0x42).rx, 0xFF);
    sio_deselect();
    EXPECT_EQ(answers(sio_exchange(0, {0x01, 0x42}))[1], 0x41);
}

TEST_F(SioProfile, ModeButtonFlipsAtDeselectWhileSelected) {
    sio_select(0);
    sio_set_pad_mode_button(0, 1);  // port selected: deferred
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);
    sio_deselect();
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);
    sio_set_pad_mode_button(0, 0);
    sio_set_pad_mode_button(0, 1);  // not selected: at once
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);
    // A port reset with DTR on applies the edge of the selected port before resetting.
    sio_set_pad_mode_button(0, 0);
    sio_select(0);
    sio_set_pad_mode_button(0, 1);
    sio_write(kSioCtrl, 0x0043);
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);
    EXPECT_EQ(sio_peek_ctrl(), 0);
}

}  // namespace
