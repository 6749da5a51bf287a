// Port pacing, ACK timing and interrupts, selection routing.
#include <gtest/gtest.h>

#include "psx/memcard.h"
#include "psx/sio.h"
#include "tests/runtime/sio/sio_fakes.h"
#include "tests/support/test_support.h"

namespace {

// Drives the controller port register by register and checks when status bits, answers and
// interrupts appear. The setup gives each case cleared fakes, unswapped ports, a fresh port and a
// pad on port 0 with button word 0xFFFE. Cases write control and data, move time with sio_advance,
// then look through peeks, which leave the ACK read count alone, or through sio_read, which spends
// it. Raised interrupts collect in the fake's irq_tags.
class SioPort : public ::testing::Test {
protected:
    void SetUp() override {
        sio_fake_reset();
        sio_set_pads_swapped(0);
        sio_init();
        sio_connect_pad(0);
        sio_set_pad_state(0xFFFE);
    }
};

TEST_F(SioPort, BufferedByteAndDroppedByteFollowTheShift) {
    // The counts run on for the whole process: this case checks its own share.
    const uint32_t tx_writes_before = sio_get_tx_writes();
    uint64_t pace_before[16];
    sio_get_pace_state(pace_before);
    sio_select(0);
    sio_write(kSioData, 0x01);
    sio_write(kSioData, 0x42);
    sio_write(kSioData, 0x00);  // transmit buffer full: dropped
    uint64_t pace[16];
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[9] - pace_before[9], 1u);    // buffered
    EXPECT_EQ(pace[10] - pace_before[10], 1u);  // dropped
    // Both transmit flags, bits 0 and 2, are clear: one byte is shifting and a second fills the
    // buffer.
    EXPECT_EQ(sio_peek_stat(), 0x0000);

    sio_advance(1087);
    EXPECT_EQ(sio_peek_stat(), 0x0000);
    sio_advance(1);  // first byte done, second starts shifting
    EXPECT_EQ(sio_read(kSioStat), 0x0007u);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    sio_advance(169);
    EXPECT_EQ(sio_peek_stat() & 0x80, 0);
    EXPECT_TRUE(sio_fake().irq_tags.empty());
    sio_advance(1);
    // Bit 7 is the ACK level and bit 9 the latched interrupt; both appear 170 cycles after the
    // byte ended, at cycle 1258.
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x280);
    ASSERT_EQ(sio_fake().irq_tags.size(), 1u);
    EXPECT_EQ(sio_fake().irq_tags[0], 0u);

    // 0x1013 sets bit 4, which clears bit 9, and repeats bits 0, 1 and 12 so the port stays
    // selected and enabled with ACK interrupts on.
    sio_write(kSioCtrl, 0x1013);  // acknowledge
    // The second shift began at cycle 1088 and has already run for 170, so 918 of its 1088 cycles
    // are left.
    sio_advance(1088 - 170);      // the buffered 0x42 completes
    EXPECT_EQ(sio_peek_rx_data(), 0x41);
    EXPECT_EQ(sio_get_tx_writes() - tx_writes_before, 3u);
}

TEST_F(SioPort, NonPulsedAckDropsOnTheSecondStatusRead) {
    sio_select(0);
    sio_write(kSioData, 0x01);
    sio_advance(1088 + 170);
    // The ACK level here lasts for a number of status reads, not cycles. sio_read spends the count
    // of 2, and the second read still returns the bit it clears.
    EXPECT_EQ(sio_peek_ack_visible_reads(), 2u);
    EXPECT_TRUE(sio_read(kSioStat) & 0x80);
    EXPECT_TRUE(sio_read(kSioStat) & 0x80);  // this read clears it
    EXPECT_FALSE(sio_read(kSioStat) & 0x80);
}

TEST_F(SioPort, ShiftCompletesBeforeAnAckDueAtTheSameInstant) {
    sio_select(0);
    sio_write(kSioData, 0x01);
    sio_advance(1088);
    sio_write(kSioData, 0x42);
    // Both the ACK of 0x01 and nothing else are pending; a single large step crosses both events.
    sio_advance(5000);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);
    EXPECT_EQ(sio_fake().irq_tags.size(), 1u);  // bit 9 was never acknowledged
}

TEST_F(SioPort, CyclesToIrqNeedsMaskBit7) {
    sio_select(0);
    sio_write(kSioData, 0x01);
    EXPECT_EQ(sio_cycles_to_irq(0), 0xFFFFFFFFu);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
    // While a byte shifts, the answer is the time to the end of the shift, not to the interrupt:
    // 1088 first and then 170 for the ACK, not 1258 at once. A caller must ask again after each
    // event.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
    sio_advance(1000);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 88u);
    sio_advance(88);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);
    sio_advance(170);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
}

TEST_F(SioPort, WritesWithTxenClearAreGated) {
    const uint32_t gated_before = sio_get_tx_gated();
    // 0x1002 selects the port with bit 0, transmit enable, clear, so the data write starts no
    // shift and the gated count goes up.
    sio_write(kSioCtrl, 0x1002);
    sio_write(kSioData, 0x01);
    EXPECT_EQ(sio_get_tx_gated() - gated_before, 1u);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
    EXPECT_EQ(sio_peek_stat(), 0x0005);
}

TEST_F(SioPort, NoInterruptWithoutEnableAndNoneWhileBit9IsSet) {
    sio_write(kSioCtrl, 0x0003);  // bit 12 clear
    EXPECT_FALSE(sio_xfer(0x01).irq);
    EXPECT_TRUE(sio_peek_stat() & 0x80 || sio_peek_ack_visible_reads() == 0);
    sio_deselect();
    sio_select(0);
    sio_write(kSioData, 0x01);
    sio_advance(1088 + 170);
    EXPECT_EQ(sio_fake().irq_tags.size(), 1u);
    sio_write(kSioData, 0x42);  // not acknowledged: bit 9 stays and blocks a second raise
    sio_advance(1088 + 170);
    EXPECT_EQ(sio_fake().irq_tags.size(), 1u);
}

TEST_F(SioPort, ResetRestoresPowerOnRegisters) {
    sio_select(0);
    sio_write(kSioData, 0x01);
    sio_write(0x1F801048, 0x000D);
    // Bit 6 resets: the byte in flight is dropped, mode and control return to 0, and no interrupt
    // remains due.
    sio_write(kSioCtrl, 0x0040);
    EXPECT_EQ(sio_peek_stat(), 0x0005);
    EXPECT_EQ(sio_read(0x1F801048), 0u);
    EXPECT_EQ(sio_peek_ctrl(), 0);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
}

TEST_F(SioPort, RegistersReadBackAndUnusedAddressesReadZero) {
    sio_write(0x1F80104E, 0x0088);
    sio_write(0x1F801048, 0xFFFF);
    sio_write(0x1F801058, 0x1234);
    // 0x38 has bit 6 clear, so the value is stored; the 0x5678 written further down differs only
    // in that bit and resets the port instead.
    sio_write(0x1F80105A, 0x5638);
    sio_write(0x1F80105E, 0x9ABC);
    EXPECT_EQ(sio_read(0x1F80104E), 0x0088u);
    EXPECT_EQ(sio_read(0x1F801048), 0x013Fu) << "the controller port's mode keeps bits 0-5 and 8";
    EXPECT_EQ(sio_read(0x1F801058), 0x0034u) << "the serial port's mode is 8 bits wide";
    EXPECT_EQ(sio_read(0x1F80105A), 0x5638u);
    EXPECT_EQ(sio_read(0x1F80105E), 0x9ABCu);
    sio_write(0x1F80105A, 0x5678);
    EXPECT_EQ(sio_read(0x1F80105A), 0u) << "bit 6 resets the port";
    EXPECT_EQ(sio_read(0x1F801050), 0u);
    EXPECT_EQ(sio_read(0x1F801054), 0u);
}

// The swap moves controllers only: port 0 reaches pad slot 1 but card slot 0.
TEST_F(SioPort, SwappedPortsApplyToControllersOnly) {
    testsupport::TempDir dir;
    const MemcardSlotConfig cfg[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir.path().c_str(), cfg);
    // With pad 0 unplugged, a pad answer on port 0 can come only from pad 1, whose 0x7FFF is sent
    // low byte first as 0xFF, 0x7F.
    sio_set_pad_connected(0, 0);
    sio_connect_pad(1);
    sio_set_pad_state_slot(1, 0x7FFF);
    sio_set_pads_swapped(1);
    EXPECT_EQ(answers(sio_exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00})),
              (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0x7F}));
    const auto card = sio_exchange(0, {0x81, 0x53, 0x00});
    EXPECT_TRUE(card[0].irq);
    EXPECT_EQ(answers(card), (std::vector<uint8_t>{0xFF, 0x08, 0x5A}));
    EXPECT_FALSE(sio_exchange(1, {0x81})[0].irq);
    sio_set_pads_swapped(0);
}

TEST_F(SioPort, DeselectMidReadClosesTheTransactionAndIdlesTheCard) {
    testsupport::TempDir dir;
    memcard_init(dir.path().c_str());
    sio_exchange(0, {0x81, 0x52, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_FALSE(sio_card_protocol_active());
    uint32_t index = 0, open = 1;
    const void* ring = nullptr;
    const uint32_t seq = sio_get_card_txns(&ring, &index, &open);
    ASSERT_GE(seq, 1u);
    EXPECT_EQ(open, 0u);
    const auto* txns = static_cast<const SioCardTxn*>(ring);
    // The index is the place for the next record, so the newest is one behind it; adding
    // kSioTxnRing first makes index 0 give the last entry.
    const SioCardTxn& last = txns[(index + kSioTxnRing - 1) % kSioTxnRing];
    EXPECT_EQ(last.close_reason, 6);
    EXPECT_EQ(+last.sector, 5);  // a copy: the packed record leaves the field unaligned
    EXPECT_EQ(last.first_cmd, 0x52);
    EXPECT_EQ(last.state_at_close, 10);  // the card was in its data phase
    // The next selection starts from idle.
    const auto again = answers(sio_exchange(0, {0x81, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(again, (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
}

TEST_F(SioPort, HoldPresentWhileACardTransferMakesProgress) {
    testsupport::TempDir dir;
    memcard_init(dir.path().c_str());
    EXPECT_FALSE(sio_hold_present_for_card());
    sio_select(0);
    sio_xfer(0x81);
    sio_xfer(0x52);
    EXPECT_TRUE(sio_hold_present_for_card());
    // The fake clock moves here without a byte being sent. The hold lasts 5644800 cycles from the
    // last card byte: one cycle less still holds, and the next one ends it.
    sio_fake().cycle += 5644799;
    EXPECT_TRUE(sio_hold_present_for_card());
    sio_fake().cycle += 1;
    EXPECT_FALSE(sio_hold_present_for_card());
    sio_xfer(0x00);  // progress re-arms
    EXPECT_TRUE(sio_hold_present_for_card());
    sio_deselect();
    EXPECT_FALSE(sio_hold_present_for_card());
}

}  // namespace
