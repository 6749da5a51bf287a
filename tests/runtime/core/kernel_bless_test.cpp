// Kernel bless verdicts over a fixture kernel window: RAM [0x500, 0x600) holds the ROM's bytes at
// 0x1000, in three bodies, with one patch range inside the first.
#include "psx/kernel_bless.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "psx/memory.h"
#include "psx/switches.h"
#include "tests/runtime/core/machine_fixture.h"
#include "tests/support/switch_env.h"

namespace {

// A window address a corresponds to ROM offset kRomOff + (a - kLo), so RAM 0x590 is compared with
// ROM byte 0x1090.
constexpr uint32_t kLo = 0x500, kHi = 0x600, kRomOff = 0x1000;
// The bodies tile the window without gaps, each end is exclusive, and each key equals the start of
// its body.
const PsxKernelBody kBodies[] = {{0x500, 0x500, 0x540}, {0x540, 0x540, 0x580}, {0x580, 0x580, 0x600}};
// The end is exclusive too: bytes 0x510 to 0x513 may differ from the ROM.
const PsxKernelPatchRange kRanges[] = {{0x510, 0x514}};

// Starts each test with a window that matches the ROM and with no verdict decided, so a test
// creates its own difference by poking g_psx_ram.
class KernelBless : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // This has to follow the base SetUp, which loads the ROM being copied. It writes the array
        // directly, so the bless code is not told of the change, and the reset below starts the
        // verdicts afresh.
        std::memcpy(g_psx_ram + kLo, memory_get_bios_rom_ptr() + kRomOff, kHi - kLo);
        psx_kernel_bless_attach_backend(kLo, kHi, kRomOff, kBodies, 3, kRanges, 1);
        psx_kernel_bless_reset_for_boot();
    }
    // Switches, tables and verdicts outlive the fixture object. Clearing the switches and
    // attaching an empty window before the reset keeps one test's configuration from reaching the
    // next.
    void TearDown() override {
        for (const char* name : {"PSX_KERNEL_BLESS", "PSX_KERNEL_PATCH_RANGES", "PSX_KERNEL_BLESS_PARANOID"})
            testsupport::set_switch(name, nullptr);
        psx_kernel_bless_attach_backend(0, 0, 0, nullptr, 0, nullptr, 0);
        psx_kernel_bless_reset_for_boot();
    }
    // Reconfigures under the switch and answers the first check with its configuration message.
    std::string first_check(uint32_t key, int* answer) {
        psx_kernel_bless_reset_for_boot();
        // Capture begins after the reset, so the text returned was printed by the check itself.
        testing::internal::CaptureStdout();
        *answer = psx_kernel_bless_dispatchable(key);
        return testing::internal::GetCapturedStdout();
    }
    // Of the eight slots the tests read 1 (blessed verdicts held), 2 (refused verdicts held), 3
    // (native hits), 4 (comparisons), 5 (verdicts dropped) and 7 (patch ranges skipped).
    std::vector<uint64_t> stats() {
        uint64_t v[8];
        psx_kernel_bless_stats(v);
        return {v, v + 8};
    }
};

TEST_F(KernelBless, DifferenceInsideAPatchRangeIsBlessedUnlessRangesAreOff) {
    // 0x512 lies inside the range [0x510, 0x514), so the body at 0x500 differs from the ROM in a
    // tolerated byte and nowhere else.
    g_psx_ram[0x512] ^= 0xFF;
    struct Case {
        const char* ranges;
        int answer;
    } cases[] = {{nullptr, 1}, {"0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ranges ? c.ranges : "unset");
        testsupport::set_switch("PSX_KERNEL_PATCH_RANGES", c.ranges);
        int answer = -1;
        EXPECT_EQ(first_check(0x500, &answer), "kestrivel: kernel bless: on\n");
        EXPECT_EQ(answer, c.answer);
        // The query covers [0x50C, 0x514) and so reaches into the range. With ranges switched off
        // the same query finds nothing, which is why it shares the expected value with the
        // verdict.
        EXPECT_EQ(psx_kernel_patch_range_overlaps(0x50C, 8), c.answer);
    }
}

// Bless can be off through the switch or through an empty window, here with the end equal to the
// start. Each cause has its own message, but the answers are the same.
TEST_F(KernelBless, OffMessagesAndEveryCheckAnswersZero) {
    struct Case {
        const char* bless;
        uint32_t hi;
        const char* message;
    } cases[] = {
        {"0", kHi, "kestrivel: kernel bless: off (PSX_KERNEL_BLESS=0)\n"},
        {nullptr, kLo, "kestrivel: kernel bless: off (image has no bless window)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testsupport::set_switch("PSX_KERNEL_BLESS", c.bless);
        psx_kernel_bless_attach_backend(kLo, c.hi, kRomOff, kBodies, 3, kRanges, 1);
        int answer = -1;
        EXPECT_EQ(first_check(0x540, &answer), c.message);
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(psx_kernel_bless_state(), 0);
        // 0x510 is the first byte of an attached range, yet the query answers 0 while bless is
        // off.
        EXPECT_EQ(psx_kernel_patch_range_overlaps(0x510, 4), 0);
    }
}

TEST_F(KernelBless, AStoreDropsTheVerdictOfItsBodyOnly) {
    // The counters run for the whole process; only the verdict counts start again at a boot.
    const std::vector<uint64_t> before = stats();
    int answer = 0;
    first_check(0x500, &answer);
    for (const PsxKernelBody& b : kBodies) ASSERT_EQ(psx_kernel_bless_dispatchable(b.key), 1);
    const std::vector<uint64_t> after = stats();
    EXPECT_EQ(after[1], 3u);
    // Key 0x500 was asked twice and the other two once, giving four hits. The second question
    // about 0x500 reused its verdict, so the comparisons stay at three.
    EXPECT_EQ(after[3] - before[3], 4u);  // native hits
    EXPECT_EQ(after[4] - before[4], 3u);  // one comparison per body
    // Only the body at 0x500 contains the patch range, and that body was compared once.
    EXPECT_EQ(after[7] - before[7], 1u);  // the patch range skipped once

    // 0x548 falls in the body [0x540, 0x580). The note alone drops the verdict, because RAM was
    // not changed here.
    psx_kernel_bless_note_store(0x548);  // a guest store, even of the same bytes
    EXPECT_EQ(stats()[1], 2u);
    EXPECT_EQ(stats()[5] - after[5], 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    EXPECT_EQ(stats()[4] - after[4], 1u);  // compared again
    // A neighbouring body keeps its verdict, so this answer must leave the comparison count where
    // it was.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(stats()[4] - after[4], 1u);  // still decided
}

// A verdict is remembered in both directions: a refused body is not compared again until a note
// covers it, even when its bytes match once more.
TEST_F(KernelBless, ARefusalStaysUntilAnInvalidation) {
    int answer = 0;
    first_check(0x580, &answer);
    ASSERT_EQ(answer, 1);
    g_psx_ram[0x590] ^= 1;
    // The poke above bypasses the bus, so without this note the earlier blessing would still be
    // answered.
    psx_kernel_bless_note_store(0x590);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 0);
    g_psx_ram[0x590] = memory_get_bios_rom_ptr()[kRomOff + 0x90];  // the bytes are back, unseen
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 0);
    EXPECT_EQ(stats()[2], 1u);                  // refused verdicts
    // The range [0x5F0, 0x6F0) starts inside the window and runs past its end; the part inside is
    // enough to invalidate.
    psx_kernel_bless_note_range(0x5F0, 0x100);  // a host write into the window drops every verdict
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 1);
    psx_kernel_bless_note_range(0x600, 0x10);  // beside the window: nothing dropped
    // The one blessing counted is that of 0x580, decided again just above.
    EXPECT_EQ(stats()[1], 1u);
}

TEST_F(KernelBless, KeysOutsideTheTableOrWindowAreNotDispatchable) {
    int answer = 0;
    // 0x504 is inside the first body, but a lookup needs the exact key and not just an address
    // within a body.
    first_check(0x504, &answer);
    EXPECT_EQ(answer, 0);
    // 0x600 is the exclusive end of the window and 0x4FC is the word just before its start.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x4FC), 0);
    // The match is on the exclusive end of a range, so its first address does not count.
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x514), 1);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x510), 0);
}

TEST_F(KernelBless, BodiesOutsideTheWindowAreRefusedWithoutReadingPastTheRom) {
    // The first row would run to ROM offset 0x1000 + (0x90000 - 0x500) = 0x90B00, past the
    // 0x80000-byte image. The second ends before it starts.
    const PsxKernelBody wild[] = {{0x500, 0x500, 0x90000}, {0x540, 0x540, 0x520}};
    psx_kernel_bless_attach_backend(kLo, kHi, kRomOff, wild, 2, nullptr, 0);
    int answer = -1;
    first_check(0x500, &answer);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    // Both malformed rows are recorded as refused verdicts, not treated as unknown keys.
    EXPECT_EQ(stats()[2], 2u);
}

TEST_F(KernelBless, ParanoidModeCatchesAStaleBlessing) {
    testsupport::set_switch("PSX_KERNEL_BLESS_PARANOID", "1");
    uint64_t before[5];
    psx_kernel_bless_paranoid_stats(before);  // the stale blessings found are counted for the whole process
    int answer = 0;
    first_check(0x540, &answer);
    ASSERT_EQ(answer, 1);
    // No note follows this poke, so the body keeps its blessing. Paranoid mode compares it again
    // at the next check, answers 0 and reports the body on stderr.
    g_psx_ram[0x544] ^= 1;  // changed behind the bus's back
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KBLESS PARANOID: key 00000540 body [00000540,00000580) is marked clean but differs from the ROM\n");
    uint64_t p[5];
    psx_kernel_bless_paranoid_stats(p);
    EXPECT_EQ(p[0], 1u);
    EXPECT_EQ(p[3] - before[3], 1u);  // the stale blessing found
}

TEST(KernelBlessTables, TableFitsHoldsAtMost16384Rows) {
    // One row more than the limit, so the same array serves both sides of the boundary.
    std::vector<PsxKernelBody> rows(16385);
    for (uint32_t rows_held : {16384u, 16385u}) {
        psx_kernel_bless_attach_backend(0, 0x100, 0, rows.data(), rows_held, nullptr, 0);
        uint32_t n = 0, capacity = 0;
        EXPECT_EQ(psx_kernel_bless_table_fits(&n, &capacity), rows_held <= 16384 ? 1 : 0);
        // The row count is reported in full even when the table does not fit.
        EXPECT_EQ(n, rows_held);
        EXPECT_EQ(capacity, 16384u);
    }
    // This test has no fixture to detach the table, and rows is destroyed on return, so the empty
    // table is attached by hand.
    psx_kernel_bless_attach_backend(0, 0, 0, nullptr, 0, nullptr, 0);
}

TEST(KernelBlessTables, PatchRangeQueries) {
    const PsxKernelPatchRange top[] = {{0x100, 0x200}, {0xFFFFFFF0, 0xFFFFFFFF}};
    // 0xFFFFFF00 + 0x200 would wrap to 0x100, an end below the start. Held at the top of the
    // address space, the query still meets the second range.
    EXPECT_EQ(psx_kernel_patch_overlaps(top, 2, 0xFFFFFF00, 0x200), 1);  // the end saturates
    // The query begins at the exclusive end of the first range; the next line asks for that
    // range's last byte.
    EXPECT_EQ(psx_kernel_patch_overlaps(top, 2, 0x200, 0x10), 0);
    EXPECT_EQ(psx_kernel_patch_overlaps(top, 2, 0x1FF, 1), 1);
    // A query of zero length covers no byte, so it overlaps nothing even in the middle of a range.
    EXPECT_EQ(psx_kernel_patch_overlaps(top, 2, 0x150, 0), 0);
    EXPECT_EQ(psx_kernel_patch_ends_at(top, 2, 0x200), 1);

    // Comparison walks the ranges in order and counts each one it skips.
    uint8_t ram[16] = {}, rom[16] = {};
    ram[3] = ram[9] = 1;
    // Ranges cover both differing bytes, 3 and 9. The last range runs past the compared length of
    // 16 and still counts as one skip.
    const PsxKernelPatchRange ranges[] = {{2, 4}, {8, 10}, {14, 20}};
    uint64_t skips = 0;
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram, rom, 0, 0, 0, 16, &skips), 0);
    EXPECT_EQ(skips, 3u);
    // Without ranges the difference at byte 3 is seen. The skip counter is optional.
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 0, ram, rom, 0, 0, 0, 16, nullptr), 1);
    // Byte 12 lies between the ranges [8, 10) and [14, 20), so no range excuses it.
    ram[12] = 1;
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram, rom, 0, 0, 0, 16, nullptr), 1);
    // Comparing [4, 9) leaves out the differences at 3, 9 and 12; the bounds are a start and an
    // exclusive end.
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram, rom, 0, 0, 4, 9, nullptr), 0);
}

}  // namespace
