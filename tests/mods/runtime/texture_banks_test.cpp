// Texture banks and texture packets: definition and its budget, forgetting, the resolver, tagged
// packets inside packet blocks and their precision trailers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "mods/runtime/texture_bank_sessions.h"
#include "mods/texture_banks.h"
#include "mods/texture_packets.h"
#include "psx/mod_arenas.h"

namespace {

// Defines texture banks, fills their memory budget and reads them back, then examines packets that
// carry a bank number and an optional block of floats after them. A map stands in for guest
// memory: the packet code reads it through read_word, and the tests place words at addresses taken
// from the packet allocator. The fixture resets the bank and memory sessions around each test, so
// budget, resolver and allocations do not carry over.
std::map<uint32_t, uint32_t> s_memory;
// An address that was never written reads as 0, so a trailer counts as absent until its marker is
// stored.
uint32_t read_word(uint32_t address) { return s_memory[address]; }
void put_float(uint32_t address, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    s_memory[address] = w;
}

int s_resolves = 0;
// The resolver answers by defining the bank itself during the call, and the lookup that triggered
// it then finds the pixels.
void resolve(uint32_t bank) {
    ++s_resolves;
    const uint16_t red = 0x001F;
    psx_mod_define_texture_bank(bank, 1, 1, &red);
}

struct Banks : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(mod_texture_banks_reset_session(), 1);
        ASSERT_EQ(psx_mod_memory_reset_session(), 1);
        mod_texture_packets_set_reader(read_word);
        s_memory.clear();
        s_resolves = 0;
    }
    void TearDown() override {
        mod_texture_banks_reset_session();
        psx_mod_memory_reset_session();
    }
};

TEST_F(Banks, DefinitionBudgetAndForgetting) {
    std::vector<uint16_t> red(16 * 16, 0x001F);
    ASSERT_EQ(psx_mod_define_texture_bank(0x1234, 16, 16, red.data()), 1);
    // Repeating a definition is harmless only if it is identical: one changed pixel or another
    // width is refused.
    EXPECT_EQ(psx_mod_define_texture_bank(0x1234, 16, 16, red.data()), 1) << "the same pixels again";
    std::vector<uint16_t> changed = red;
    changed[5] = 0x7C00;
    EXPECT_EQ(psx_mod_define_texture_bank(0x1234, 16, 16, changed.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(0x1234, 8, 16, red.data()), 0);
    const uint16_t* pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(mod_texture_bank_pixels(0x1234, &pixels, &w, &h), 1);
    EXPECT_EQ(pixels[5], 0x001F) << "the first pixels stay";
    // 65536 is 0x10000, whose low 16 bits are 0, and bank 0 cannot be defined.
    EXPECT_EQ(psx_mod_define_texture_bank(65536, 16, 16, red.data()), 0) << "bank 0";
    EXPECT_EQ(psx_mod_define_texture_bank(9, 1025, 1, red.data()), 0);

    // The small bank is forgotten first so that the budget starts empty; its 512 bytes would
    // otherwise leave no room for the 256th page.
    ASSERT_EQ(psx_mod_forget_texture_bank_range(0x1234, 1), 1);
    const std::vector<uint16_t> page(1024 * 512, 0x1111);
    // A page of 1024 by 512 pixels at two bytes each is exactly 1 MiB, so 256 of them use up the
    // budget.
    for (uint32_t n = 1; n <= 256; ++n) ASSERT_EQ(psx_mod_define_texture_bank(n, 1024, 512, page.data()), 1) << n;
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, page.data()), 0) << "the 257th MiB";
    // 65535 is the last bank. A range may end there, even if nothing was defined, but a count of 2
    // runs past it and is refused.
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 2), 0);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(1, 1), 1);
    // Forgetting bank 1 gave back its 1 MiB, so the definition refused above now fits.
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, page.data()), 1);
}

TEST_F(Banks, ResolverAndBatching) {
    psx_mod_set_texture_bank_resolver(resolve);
    const uint16_t* pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(mod_texture_bank_pixels(77, &pixels, &w, &h), 1);
    EXPECT_EQ(w, 1);
    ASSERT_EQ(mod_texture_bank_pixels(77, &pixels, &w, &h), 1);
    // The second lookup finds the bank already defined, so the resolver ran once.
    EXPECT_EQ(s_resolves, 1);
    // Batching is off after a reset and must be switched on. Even then only some arguments
    // qualify: a last value of 3 passes while 2 does not.
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
    psx_mod_set_texture_bank_batching(1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 3), 1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 2), 0);
    EXPECT_EQ(mod_texture_bank_batchable(1, 1, 0), 0);
}

TEST_F(Banks, TaggedPacketsAndTrailers) {
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    // The 80 bytes hold nine packet words up to offset 36, the marker word there, and nine floats
    // from 40 to 76.
    const uint32_t a = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(a, 0u);
    // The bank number is split over the unused top bytes of the second and third colour words:
    // 0x34 in word 3 is the low half and 0x12 in word 6 the high half, giving 0x1234.
    uint32_t words[9] = {0x34808080u, 0, 0, 0x34000000u, 0, 0, 0x12000000u, 0, 0};
    EXPECT_EQ(mod_texture_packet_bank(a, words, 9), 0x1234);
    EXPECT_EQ(mod_texture_packet_bank(a, words, 8), 0);
    EXPECT_EQ(mod_texture_packet_bank(0x80010000u, words, 9), 0) << "outside every block";
    // From offset 48 only 32 of the 80 bytes remain, fewer than nine words need.
    EXPECT_EQ(mod_texture_packet_bank(a + 48, words, 9), 0) << "fewer than 36 bytes left";

    s_memory[a + 36] = 0x48545031u;
    // Three weights come first, then six coordinates, so index 3 becomes positions[0]. Both -2048
    // and 2048 are still accepted.
    const float good[9] = {1.0f, 0.5f, 0.25f, -2048.0f, 0, 10, 20, 30, 2048.0f};
    for (int i = 0; i < 9; ++i) put_float(a + 40 + 4 * i, good[i]);
    float weights[3], positions[6];
    ASSERT_EQ(mod_texture_packet_precision(a, weights, positions), 1);
    EXPECT_EQ(positions[0], -2048.0f);
    // Weights must be above 0 and at most 1, and coordinates must stay within 2048 either way.
    // Each bad value is put back afterwards, so the next refusal has a single cause.
    const struct {
        int index;
        float value;
    } bad[] = {{0, 0.0f}, {3, 2048.5f}, {8, -2048.5f}, {1, 1.5f}};
    for (const auto& b : bad) {
        put_float(a + 40 + 4 * b.index, b.value);
        EXPECT_EQ(mod_texture_packet_precision(a, weights, positions), 0) << b.index;
        put_float(a + 40 + 4 * b.index, good[b.index]);
    }
    // Without the marker the trailer is ignored, although its floats are all valid again.
    s_memory[a + 36] = 0;
    EXPECT_EQ(mod_texture_packet_precision(a, weights, positions), 0);
}

}  // namespace
