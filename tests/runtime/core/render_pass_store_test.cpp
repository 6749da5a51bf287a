// Guest stores while a render pass runs: arena pages are journaled and rolled back, device writes
// are forwarded or dropped by class.
#include <cstring>

#include "psx/cpu_timing.h"
#include "psx/mod_arenas.h"
#include "psx/render_pass_journal.h"
#include "tests/runtime/core/machine_fixture.h"

namespace {

// Runs guest and host stores with the pass flag raised and checks what survives once it is
// cleared. Arena tests store, roll back while the flag is still up, then read the old contents;
// the device test compares registers and drop counters. SetUp resets the mod arenas and the drop
// counters so that counts start from a known state.
class RenderPassStoreTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_EQ(psx_mod_memory_reset_session(), 1);
        render_pass_dropped_writes_reset();
    }
    // The flag is global and a failing ASSERT leaves a test body early, so it is lowered here too.
    void TearDown() override { g_psx_render_pass_active = 0; }
};

TEST_F(RenderPassStoreTest, ArenaStoresAreJournaledOncePerPageAndRolledBack) {
    // 0x2000 bytes let the test store at block and at block + 0x1000, which must journal as two
    // different pages.
    const uint32_t block = psx_mod_memory_alloc(0x2000, 4);
    ASSERT_NE(block, 0u);
    psx_write_word(block, 0x01020304u);
    const uint64_t pages = g_render_pass_mod_pages;
    g_psx_render_pass_active = 1;
    psx_write_word(block, 0xAAAAAAAAu);
    psx_write_word(block + 8, 0xBBBBBBBBu);
    EXPECT_EQ(g_render_pass_mod_pages, pages + 1);
    psx_write_word(block + 0x1000, 0xCCCCCCCCu);
    EXPECT_EQ(g_render_pass_mod_pages, pages + 2);
    const uint64_t during = render_pass_mod_arenas_hash();
    EXPECT_EQ(psx_peek_word_untraced(block), 0xAAAAAAAAu);
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_peek_word_untraced(block), 0x01020304u);
    // This word was first written during the pass, so rollback returns it to zero.
    EXPECT_EQ(psx_peek_word_untraced(block + 0x1000), 0u);
    EXPECT_NE(render_pass_mod_arenas_hash(), during);
}

TEST_F(RenderPassStoreTest, HostDrawWritesDuringAPassAreJournaled) {
    const uint32_t block = psx_mod_gpu_dma_memory_alloc(0x100, 4);
    ASSERT_NE(block, 0u);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    g_psx_render_pass_active = 1;
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(block, bytes, 4), 1);
    // The bytes 1, 2, 3, 4 read back little-endian as 0x04030201.
    EXPECT_EQ(psx_peek_word_untraced(block), 0x04030201u);
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_peek_word_untraced(block), 0u);
}

TEST_F(RenderPassStoreTest, DeviceWritesAreForwardedOrCountedAsDropped) {
    const uint32_t mask = psx_peek_word_untraced(0x1F801074u);
    g_psx_render_pass_active = 1;
    psx_write_word(0x80200010u, 0x5A5A5A5Au);  // RAM mirror
    psx_write_word(0x1F801074u, mask ^ 0x1u);  // interrupt mask: forwarded
    psx_write_word(0x1F801100u, 0x1234u);      // root counter 0: dropped
    psx_write_half(0x1F801C00u, 0x1234u);      // SPU: dropped
    psx_write_word(0x1F801814u, 0x08000001u);  // display mode: dropped
    g_psx_render_pass_active = 0;
    // 0x80200010 lies 2 MiB above this address and names the same RAM word.
    EXPECT_EQ(psx_peek_word_untraced(0x80000010u), 0x5A5A5A5Au);
    EXPECT_EQ(psx_peek_word_untraced(0x1F801074u), mask ^ 0x1u);
    EXPECT_EQ(g_render_pass_dropped_writes[2], 1u);
    EXPECT_EQ(g_render_pass_dropped_writes[0], 1u);
    EXPECT_EQ(g_render_pass_dropped_writes[4], 1u);
}

}  // namespace
