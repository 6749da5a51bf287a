// A host-driven SPU: a fake guest clock and interrupt line, register helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "psx/spu.h"

namespace spu_test {

extern uint64_t g_cycles;
extern int g_irq_count;
extern int g_irq_line;
extern int g_irq_tag;

constexpr uint32_t kBase = 0x1F801C00;
constexpr uint32_t kMainL = 0x1F801D80, kMainR = 0x1F801D82, kRevOutL = 0x1F801D84, kRevOutR = 0x1F801D86;
constexpr uint32_t kKonLo = 0x1F801D88, kKonHi = 0x1F801D8A, kKoffLo = 0x1F801D8C;
constexpr uint32_t kNonLo = 0x1F801D94, kEonLo = 0x1F801D98, kEndxLo = 0x1F801D9C, kEndxHi = 0x1F801D9E;
constexpr uint32_t kRevStart = 0x1F801DA2, kIrqAddr = 0x1F801DA4, kXferAddr = 0x1F801DA6, kXferData = 0x1F801DA8;
constexpr uint32_t kCtrl = 0x1F801DAA, kStat = 0x1F801DAE, kCdVolL = 0x1F801DB0, kCdVolR = 0x1F801DB2;
constexpr uint32_t kCurMainL = 0x1F801DB8;

inline uint32_t voice_reg(int v, int offset) { return kBase + 16 * v + offset; }

class SpuFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    static void w(uint32_t a, uint16_t v) { spu_write(a, v); }
    static uint16_t r(uint32_t a) { return spu_read(a); }
    // Advances the guest clock by whole samples and renders them.
    static void run(uint64_t samples);
    // Writes bytes into sound RAM through the data port.
    static void upload(uint32_t addr, const std::vector<uint8_t>& bytes);
    static std::vector<uint8_t> ram(uint32_t offset, uint32_t length);
    static std::vector<int16_t> pop_all();
    // Voice v plays the block at addr: pitch, ADSR, fixed volumes 0x3FFF.
    static void setup_voice(int v, uint32_t addr, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi);
};

}  // namespace spu_test
