// Registers, transfers, key on/off, the interrupt-address test and sample banks.
#include <cstring>

#include "psx/spu.h"
#include "tests/runtime/spu/spu_fixture.h"

namespace spu_test {
namespace {

using SpuRegisters = SpuFixture;

// A block of the voice tests: shift 4, filter 1, flags loop start + end + repeat.
const std::vector<uint8_t> kToneBlock = {0x14, 0x07, 0x21, 0x43, 0x65, 0x07, 0xF9, 0xDB,
                                         0xBD, 0x9F, 0x70, 0x56, 0x34, 0x12, 0x00, 0x88};

TEST_F(SpuRegisters, DataPortAndDmaMoveSoundRam) {
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7 + 3);
    upload(0x1000, data);
    w(kXferAddr, 0x1000 / 8);
    std::vector<uint8_t> back;
    for (int i = 0; i < 256; ++i) {
        uint32_t word = spu_dma_read();
        for (int b = 0; b < 4; ++b) back.push_back((uint8_t)(word >> (8 * b)));
    }
    EXPECT_EQ(back, data);

    // A data-port write at the last halfword stores both bytes and wraps to 0.
    upload(0x7FFF8, {1, 2, 3, 4, 5, 6, 0xEF, 0xBE, 0x34, 0x12});
    EXPECT_EQ(ram(0x7FFF8, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xEF, 0xBE}));
    EXPECT_EQ(ram(0, 2), (std::vector<uint8_t>{0x34, 0x12}));

    // A DMA word at 0x7FFFE would pass the end: dropped, and the address wraps to 2.
    upload(0x7FFF8, {1, 2, 3, 4, 5, 6});
    spu_dma_write(0xAABBCCDD);
    spu_dma_write(0x11223344);
    EXPECT_EQ(ram(0x7FFF8, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xEF, 0xBE}));
    EXPECT_EQ(ram(0, 6), (std::vector<uint8_t>{0x34, 0x12, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(spu_dma_ready(), 1);
    EXPECT_EQ(spu_ram_peek(0x80000, back.data(), 4), 0u);
    EXPECT_EQ(spu_ram_peek(0x7FFFC, back.data(), 16), 4u);
}

TEST_F(SpuRegisters, ReadRules) {
    struct Case {
        uint32_t addr;
        uint16_t value;
        uint16_t expect;
    } cases[] = {
        {0x1F801DAC, 0x0004, 0x0004},         // transfer control: stored
        {0x1F801D84, 0x1234, 0x1234},         // reverb output volume
        {voice_reg(5, 0x0), 0x1000, 0x1000},  // fixed voice volume reads as written
        {voice_reg(5, 0xC), 0x4000, 0x0000},  // envelope level: the standard model ignores writes
        {kEndxLo, 0xFFFF, 0x0000},            // end flags read the latch
        {0x1F801E00 + 4 * 5, 0, 0x2000},      // current volume of voice 5: register x 2
        {0x1F801E60, 0, 0},                   // past the voice-volume block
    };
    for (const Case& c : cases) {
        if (c.addr < 0x1F801E00) w(c.addr, c.value);
        EXPECT_EQ(r(c.addr), c.expect) << std::hex << c.addr;
    }
    EXPECT_EQ(r(0x1F801BFE), 0);
}

TEST_F(SpuRegisters, MainVolumeFixedLevels) {
    struct Case {
        uint16_t reg;
        uint16_t level;
    } cases[] = {{0x3FFF, 0x7FFE}, {0x4000, 0x8000}, {0x0001, 0x0002}, {0x7FFF, 0xFFFE}};
    for (const Case& c : cases) {
        w(kMainL, c.reg);
        EXPECT_EQ(r(kCurMainL), c.level) << std::hex << c.reg;
    }
}

TEST_F(SpuRegisters, StatusModeBitsLagOneSample) {
    w(kCtrl, 0xC020);
    EXPECT_EQ(r(kStat) & 0x3F, 0);
    run(1);
    EXPECT_EQ(r(kStat) & 0x3F, 0x20);
    EXPECT_EQ(r(kStat) & 0x80, 0x80);  // transfer busy mirrors mode bit 5
}

TEST_F(SpuRegisters, KeyOnHighHalfOnlyReachesVoice23) {
    w(kKonHi, 0xFF01);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.active_mask, 0x010000u);
    EXPECT_EQ(info.keyon_count, 1u);
    w(kKonHi, 0x00FF);
    spu_debug_info(&info);
    EXPECT_EQ(info.active_mask, 0xFF0000u);
    w(kKoffLo, 0xFFFF);  // inactive voices are untouched
    EXPECT_EQ(spu_event_total(), 9u);
}

TEST_F(SpuRegisters, InterruptAddressFiresOnceUntilReArmed) {
    w(kIrqAddr, 0x0200);
    w(kCtrl, 0xC040);
    EXPECT_EQ(g_irq_count, 0);
    w(kXferAddr, 0x0200);  // the transfer address itself is tested
    EXPECT_EQ(g_irq_count, 1);
    EXPECT_EQ(g_irq_line, 9);
    EXPECT_EQ(g_irq_tag, 0x1000);
    EXPECT_EQ(r(kStat) & 0x40, 0x40);
    w(kXferAddr, 0x0200);
    w(kXferData, 1);
    EXPECT_EQ(g_irq_count, 1);
    w(kCtrl, 0xC000);
    EXPECT_EQ(r(kStat) & 0x40, 0);
    w(kXferAddr, 0x0200);
    EXPECT_EQ(g_irq_count, 1);  // disabled
    w(kCtrl, 0xC040);           // re-arming tests the transfer address at once
    EXPECT_EQ(g_irq_count, 2);
    SpuEvent ev;
    ASSERT_EQ(spu_event_get(&ev, 1), 1u);
    EXPECT_EQ(ev.kind, SPU_EVENT_IRQ);
    EXPECT_EQ(ev.voice, 255);
    EXPECT_EQ(ev.address, 0x1000u);
}

TEST_F(SpuRegisters, DmaWordTestsFourBytes) {
    w(kIrqAddr, 0x0201);
    w(kCtrl, 0xC040);
    w(kXferAddr, 0x0200);
    for (int i = 0; i < 3; ++i) w(kXferData, 0);  // 0x1000-0x1005
    EXPECT_EQ(g_irq_count, 0);
    spu_dma_write(0);  // 0x1006-0x1009 reaches the unit at 0x1008
    EXPECT_EQ(g_irq_count, 1);
}

TEST_F(SpuRegisters, VoiceBlockReadRaisesTheInterrupt) {
    upload(0x1000, kToneBlock);
    setup_voice(1, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    w(kIrqAddr, 0x0200);
    w(kCtrl, 0xC040);
    w(kKonLo, 0x0002);
    EXPECT_EQ(g_irq_count, 0);
    run(1);  // the first block is read in the first sample
    EXPECT_EQ(g_irq_count, 1);
    EXPECT_EQ(r(kStat) & 0x40, 0x40);
    run(60);  // the block loops onto itself: held while bit 6 stays set
    EXPECT_EQ(g_irq_count, 1);
    w(kCtrl, 0xC000);
    w(kCtrl, 0xC040);
    run(28);
    EXPECT_EQ(g_irq_count, 2);
}

TEST_F(SpuRegisters, SilentVoiceWithPitchWalksSoundRam) {
    w(kRevStart, 0x7F000 / 8);  // keep the reverb's own traffic away from the address
    w(kIrqAddr, 0x1020 / 8);
    w(voice_reg(5, 0x4), 0x1000);  // never keyed on
    w(kCtrl, 0xC040);
    run(29 + 28 * 258 - 1);
    EXPECT_EQ(g_irq_count, 0);
    run(1);  // the 259th block read covers 0x1020
    EXPECT_EQ(g_irq_count, 1);
    EXPECT_EQ(spu_event_total(), 1u);  // silent: no key or end events, only the IRQ
}

TEST_F(SpuRegisters, SampleBanks) {
    std::vector<uint8_t> a(32, 1), b(32, 2);
    EXPECT_EQ(spu_register_sample_bank(0, a.data(), 32), 0);
    EXPECT_EQ(spu_register_sample_bank(32, a.data(), 32), 0);
    EXPECT_EQ(spu_register_sample_bank(3, a.data(), 24), 0);
    EXPECT_EQ(spu_register_sample_bank(3, nullptr, 32), 0);
    EXPECT_EQ(spu_bind_next_voice_bank(0, 3), 0);
    EXPECT_EQ(spu_register_sample_bank(3, a.data(), 32), 1);
    EXPECT_EQ(spu_register_sample_bank(3, a.data(), 32), 1);
    EXPECT_EQ(spu_register_sample_bank(3, b.data(), 32), 0);
    EXPECT_EQ(spu_bind_next_voice_bank(24, 3), 0);
    EXPECT_EQ(spu_bind_next_voice_bank(0, 3), 1);
    uint32_t epoch = spu_sample_bank_epoch();
    spu_init();
    EXPECT_NE(spu_sample_bank_epoch(), epoch);
    EXPECT_EQ(spu_bind_next_voice_bank(0, 3), 0);  // banks are gone
}

TEST_F(SpuRegisters, BankVoicePlaysBankAndStopsPastItsEnd) {
    std::vector<uint8_t> bank(kToneBlock);
    bank[1] = 0x00;  // no loop flags: the voice runs off the end of the bank
    ASSERT_EQ(spu_register_sample_bank(5, bank.data(), 16), 1);
    ASSERT_EQ(spu_bind_next_voice_bank(2, 5), 1);
    setup_voice(2, 0, 0x1000, 0x00FF, 0x1FC0);
    w(kCtrl, 0xC000);
    w(kKonLo, 0x0004);
    run(28 + 1);
    EXPECT_EQ(r(kEndxLo) & 4, 4);  // the silent block carries loop end
    run(28);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.active_mask & 4, 0u);
}

}  // namespace
}  // namespace spu_test
