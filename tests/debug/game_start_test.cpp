// The game-start marker through the hook record the runtime asks: it starts at the title's entry
// address in any segment, once, and the title's disc speed, the boot turbo and the low-RAM capture
// follow it.
#include "debug/game_start.h"

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "psx/bios.h"
#include "psx/cdrom.h"
#include "psx/memory.h"
#include "tests/debug/debug_machine.h"

namespace {

class GameStart : public ::testing::Test {
protected:
    CPUState cpu{};
    PsxBiosImage saved_image = psx_bios_image;
    void SetUp() override {
        debug_hooks_install();
        debug_boot_machine();
        cdrom_init(nullptr);
        cdrom_set_game_speed(2);
        // A boot skip needs the image's shell entry; the turbo runs while the skip is armed.
        psx_bios_image.shell_entry_phys = 0x00030000;
        psx_bios_hle_configure(0, 1);
        fntrace_set_game_range(0x80010000);
    }
    void TearDown() override {
        psx_bios_hle_configure(0, 0);
        psx_bios_image = saved_image;
        fntrace_set_game_range(0);
        g_fntrace_game_entry_hook = nullptr;
        g_debug_hooks = psx_debug_hooks_defaults();
    }
    bool started() { return g_debug_hooks.fntrace_is_game_started() != 0; }
};

int s_entry_hook_calls = 0;

TEST_F(GameStart, TheTitlesEntryStartsTheGameOnceInAnySegment) {
    g_fntrace_game_entry_hook = [] { ++s_entry_hook_calls; };
    s_entry_hook_calls = 0;
    uint8_t low[16];
    EXPECT_FALSE(memory_low_ram_at_entry(low));
    for (uint32_t boot_code : {0xBFC00000u, 0x80010004u, 0x00000500u})
        g_debug_hooks.fntrace_maybe_mark_game_started(&cpu, boot_code);
    EXPECT_FALSE(started());
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    EXPECT_EQ(cdrom_get_speed(), 1) << "the boot runs at the drive's own speed";

    g_debug_hooks.fntrace_maybe_mark_game_started(&cpu, 0x00010000);  // the entry, through KUSEG
    EXPECT_TRUE(started());
    EXPECT_EQ(s_entry_hook_calls, 1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(cdrom_get_speed(), 2);
    EXPECT_TRUE(memory_low_ram_at_entry(low));

    // Entering it again changes nothing: a speed chosen since stays.
    cdrom_set_speed(1);
    g_debug_hooks.fntrace_maybe_mark_game_started(&cpu, 0x80010000);
    fntrace_mark_game_started(&cpu);
    EXPECT_EQ(cdrom_get_speed(), 1);
    EXPECT_EQ(s_entry_hook_calls, 1);
}

TEST_F(GameStart, RangeAndRestore) {
    // Without an entry address nothing ever starts the game.
    fntrace_set_game_range(0);
    g_debug_hooks.fntrace_maybe_mark_game_started(&cpu, 0);
    EXPECT_FALSE(started());
    // A restored boot state carries the marker without the entry effects; a new range clears it.
    fntrace_restore_game_started(7);
    EXPECT_TRUE(started());
    EXPECT_EQ(cdrom_get_speed(), 1);
    fntrace_set_game_range(0x80010000);
    EXPECT_FALSE(started());
}

}  // namespace
