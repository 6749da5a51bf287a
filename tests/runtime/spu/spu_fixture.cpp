/*
 * Stands in for the guest clock and interrupt controller so that tests drive the SPU by hand.
 * run() moves g_cycles and then makes the SPU catch up, while psx_irq_raise keeps a count and the
 * last line and tag. SetUp resets all of this before spu_init.
 */
#include "tests/runtime/spu/spu_fixture.h"

#include "psx/cycle_clock.h"
#include "psx/interrupts.h"

namespace spu_test {

uint64_t g_cycles;
int g_irq_count;
int g_irq_line;
int g_irq_tag;

void SpuFixture::SetUp() {
    g_cycles = 1000;  // not a multiple of 768 on purpose
    g_irq_count = 0;
    g_irq_line = -1;
    g_irq_tag = -1;
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
    spu_shadow_set_enabled(0);
    audio_trace_init();
    spu_init();
}

void SpuFixture::TearDown() {
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
}

void SpuFixture::run(uint64_t samples) {
    g_cycles += samples * 768;
    spu_catch_up();
}

void SpuFixture::upload(uint32_t addr, const std::vector<uint8_t>& bytes) {
    // The register counts in units of 8 bytes: 0x1000 is written as 0x200, and the low three
    // address bits are lost.
    w(kXferAddr, (uint16_t)(addr / 8));
    // Bytes go in pairs, low one first; an odd last byte is not written.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) w(kXferData, (uint16_t)(bytes[i] | (bytes[i + 1] << 8)));
}

std::vector<uint8_t> SpuFixture::ram(uint32_t offset, uint32_t length) {
    std::vector<uint8_t> out(length);
    out.resize(spu_ram_peek(offset, out.data(), length));
    return out;
}

std::vector<int16_t> SpuFixture::pop_all() {
    // Availability is counted in stereo frames, two values each.
    std::vector<int16_t> out((size_t)spu_output_available() * 2);
    out.resize(2 * (size_t)spu_output_pop(out.data(), (uint32_t)out.size() / 2));
    return out;
}

void SpuFixture::setup_voice(int v, uint32_t addr, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi) {
    w(voice_reg(v, 0x0), 0x3FFF);
    w(voice_reg(v, 0x2), 0x3FFF);
    w(voice_reg(v, 0x6), (uint16_t)(addr / 8));
    w(voice_reg(v, 0x8), adsr_lo);
    w(voice_reg(v, 0xA), adsr_hi);
    // No key-on is written here: the caller starts the voice.
    w(voice_reg(v, 0x4), pitch);
}

}  // namespace spu_test

// The guest clock and interrupt controller of the memory and timing core, faked for these tests.
uint64_t psx_get_cycle_count() { return spu_test::g_cycles; }

void psx_irq_raise(uint32_t line, uint32_t tag) {
    spu_test::g_irq_count++;
    spu_test::g_irq_line = (int)line;
    spu_test::g_irq_tag = (int)tag;
}

// The debug server's frame counter.
