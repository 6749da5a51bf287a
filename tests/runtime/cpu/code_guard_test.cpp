// Store side effects, the dirty rules, the text guard and admission to the interpreter, without
// PSX_FORCE_INTERP (this binary runs with the default switches).
#include "psx/code_guard.h"

#include <cstring>
#include <vector>

#include "cpu_fixture.h"
#include "psx/cpu_hooks.h"
#include "psx/kernel_bless.h"
#include "psx/memory.h"

namespace {
using namespace mips;

uint32_t page_bit(const uint32_t* bitmap, uint32_t page) { return (bitmap[page >> 5] >> (page & 31)) & 1; }

class Guards : public CpuFixture {};

TEST_F(Guards, KernelAreaStoreMarksItsPageDirtyOnce) {
    const uint32_t gen = g_dirty_ram_code_gen;
    psx_write_word(0x80008000, 1);
    EXPECT_EQ(page_bit(dirty_ram_get_bitmap(), 8), 1u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80008FFC, 2);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);

    psx_write_word(0x80020000, 3);
    EXPECT_EQ(page_bit(dirty_ram_get_bitmap(), 0x20), 0u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    dirty_ram_mark_executable_range(0x20000, 4);  // what a DMA write into code does
    EXPECT_EQ(page_bit(dirty_ram_get_bitmap(), 0x20), 1u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
}

TEST_F(Guards, KernelAreaStoreDropsTheKernelBlessVerdictOfItsBody) {
    // A window over RAM the ROM image (all zero here) matches, so both bodies start blessed.
    const PsxKernelBody bodies[] = {{0x1000, 0x1000, 0x1100}, {0x1100, 0x1100, 0x1200}};
    psx_kernel_bless_attach_backend(0x1000, 0x1200, 0, bodies, 2, nullptr, 0);
    psx_kernel_bless_reset_for_boot();
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x1000), 1);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x1100), 1);
    uint64_t before[8];
    psx_kernel_bless_stats(before);  // the drops are counted for the whole process
    psx_write_word(0x80001104, 7);
    uint64_t stats[8];
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[1], 1u);  // one verdict left
    EXPECT_EQ(stats[5] - before[5], 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1100), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 1);
    psx_kernel_bless_attach_backend(0, 0, 0, nullptr, 0, nullptr, 0);
    psx_kernel_bless_reset_for_boot();
}

TEST_F(Guards, DirtyRules) {
    g_text_image_lo = 0x30000;
    struct Case {
        uint32_t addr;
        int dirty;
    } cases[] = {
        {0x0000F000, 0},  // kernel area, bit clear
        {0x000FF000, 1},  // above the overlay floor
        {0x1FC00000, 0},  // outside RAM
        {0x80020000, 1},  // between the kernel area and the image
        {0x80030000, 0},  // inside the image
        {0x80097FFC, 0},  // last word below the floor
        {0x80098000, 1},  // the floor
        {0x80230000, 0},  // a 2 MiB mirror of the image
    };
    for (const Case& c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.addr), c.dirty) << std::hex << c.addr;
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
}

TEST_F(Guards, AdmissionRefusesCleanImageTextAndRunsDirtyCode) {
    g_text_image_lo = 0x30000;
    put(0x80040000, {addiu(8, 0, 1), jr(31), nop()});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80040000, 0), 0);

    put(0x800A0000, {addiu(8, 0, 5), jr(31), nop()});
    cpu.gpr[31] = 0x800A0100;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x800A0000, 0x800A0100), 1);
    EXPECT_EQ(cpu.gpr[8], 5u);
    EXPECT_EQ(cpu.pc, 0x800A0100u);
}

TEST_F(Guards, StoreIntoExecutedWordClearsItsInterpreterMarksOnly) {
    put(0x800A0000, {addiu(8, 0, 5), jr(31), nop()});
    cpu.gpr[31] = 0x800A0100;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x800A0000, 0x800A0100), 1);
    const uint32_t page = 0xA0, word = 0xA0000 >> 2;
    ASSERT_EQ(page_bit(g_dirty_ram_exec_page_bitmap, page), 1u);
    ASSERT_EQ(page_bit(g_dirty_ram_exec_pc_bitmap, word), 1u);
    ASSERT_EQ(page_bit(g_dirty_ram_dispatch_pc_bitmap, word), 1u);
    // Data beside the code on its page: the code's marks stay.
    psx_write_word(0x800A0800, 0);
    EXPECT_EQ(page_bit(g_dirty_ram_exec_pc_bitmap, word), 1u);
    EXPECT_EQ(page_bit(g_dirty_ram_exec_pc_bitmap, word + 1), 1u);
    EXPECT_EQ(page_bit(g_dirty_ram_dispatch_pc_bitmap, word), 1u);
    // A byte into the executed word itself takes its marks, and only its.
    psx_write_byte(0x800A0002, 0);
    EXPECT_EQ(page_bit(g_dirty_ram_exec_pc_bitmap, word), 0u);
    EXPECT_EQ(page_bit(g_dirty_ram_dispatch_pc_bitmap, word), 0u);
    EXPECT_EQ(page_bit(g_dirty_ram_exec_pc_bitmap, word + 1), 1u);

    // The rewritten instruction is what runs next time.
    put(0x800A0000, {addiu(8, 0, 9)});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x800A0000, 0x800A0100), 1);
    EXPECT_EQ(cpu.gpr[8], 9u);
}

std::vector<uint32_t> s_invalidated;
void note_invalidate(uint32_t p) { s_invalidated.push_back(p); }

// A store into a page without code is written straight away; every other watch still sees its
// store, and a host store still drops the precision record of the word it overwrites.
TEST_F(Guards, StoresOutsideCodeAreWrittenAndTheWatchedOnesStillSeen) {
    const struct {
        const char* what;
        uint32_t addr;
        bool host, track, isolate;
        uint32_t ram;        // the word read back
        uint32_t last_addr;  // g_guest_last_store_addr after it
        uint64_t d44;        // records the 0x79D44 watch adds
    } cases[] = {
        {"data page", 0x80020000, false, false, false, 0x11, 0xFFFFFFFF, 0},
        {"data page, tracked", 0x80020004, false, true, false, 0x11, 0x80020004, 0},
        {"the watched word", 0x80079D44, false, false, false, 0x11, 0xFFFFFFFF, 1},
        {"isolated cache", 0x80020008, false, false, true, 0, 0xFFFFFFFF, 0},
        {"a 2 MiB mirror", 0x80620010, false, false, false, 0x11, 0xFFFFFFFF, 0},
        {"host store", 0x80020014, true, false, false, 0x11, 0xFFFFFFFF, 0},
        {"host store, isolated cache", 0x80020018, true, false, true, 0x11, 0xFFFFFFFF, 0},
    };
    const auto saved = g_cpu_hooks.pgxp_invalidate_word;
    g_cpu_hooks.pgxp_invalidate_word = note_invalidate;
    for (const auto& c : cases) {
        g_psx_track_last_store = c.track;
        g_guest_last_store_addr = 0xFFFFFFFF;
        cpu.cop0[COP0_SR] = c.isolate ? 0x10000 : 0;
        s_invalidated.clear();
        const uint64_t stores = g_guest_store_count, d44 = g_d44_seq;
        if (c.host)
            psx_host_write_word(c.addr, 0x11);
        else
            psx_write_word(c.addr, 0x11);
        cpu.cop0[COP0_SR] = 0;
        g_psx_track_last_store = 0;
        EXPECT_EQ(psx_read_word(c.addr), c.ram) << c.what;
        EXPECT_EQ(g_guest_store_count, stores + 1) << c.what;
        EXPECT_EQ(g_guest_last_store_addr, c.last_addr) << c.what;
        EXPECT_EQ(g_d44_seq - d44, c.d44) << c.what;
        EXPECT_EQ(s_invalidated, c.host ? std::vector<uint32_t>{c.addr & 0x1FFFFF} : std::vector<uint32_t>{}) << c.what;
    }
    g_cpu_hooks.pgxp_invalidate_word = saved;
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0u) << "no kernel page was stored to";
}

// A host store that reaches into the next word (a mod's unaligned write) rewrites two words of code
// that ran: both lose their marks, also where the second starts the next page, and the code runs
// as its new words; the precision records of both are dropped.
TEST_F(Guards, HostStoreIntoTwoWordsOfCodeClearsBothAndRunsTheNewWords) {
    const struct {
        const char* what;
        uint32_t code, addr, width, value;
        uint32_t r8;  // what the code leaves in r8 after the store
    } cases[] = {
        // addiu r8, r0, 5's upper half kept, the next addiu's immediate 7 made 0x20
        {"word, one page", 0x800A0000, 0x800A0002, 4, 0x00202408, 5 + 0x20},
        // its opcode byte kept, the next immediate's low byte made 0x30
        {"halfword, one page", 0x800A0000, 0x800A0003, 2, 0x3024, 5 + 0x30},
        // the end of a page no code ran on, then addiu r8, r0, 5's immediate made 9
        {"word, into the next page", 0x800A3000, 0x800A2FFE, 4, 0x00090000, 9 + 7},
    };
    const auto saved = g_cpu_hooks.pgxp_invalidate_word;
    g_cpu_hooks.pgxp_invalidate_word = note_invalidate;
    for (const auto& c : cases) {
        put(c.code, {addiu(8, 0, 5), addiu(8, 8, 7), jr(31), nop()});
        cpu.gpr[31] = 0x800B0000;
        // Twice: the second entry finds the words marked and need not look at them again.
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(dirty_ram_dispatch(&cpu, c.code, 0x800B0000), 1) << c.what;
            ASSERT_EQ(cpu.gpr[8], 12u) << c.what;
        }
        s_invalidated.clear();
        if (c.width == 4)
            psx_host_write_word(c.addr, c.value);
        else
            psx_host_write_half(c.addr, c.value);
        const uint32_t p = c.addr & 0x1FFFFF, first = p >> 2, second = (p + c.width - 1) >> 2;
        ASSERT_NE(first, second) << c.what;
        EXPECT_EQ(s_invalidated, (std::vector<uint32_t>{p, second << 2})) << c.what;
        for (const uint32_t word : {first, second}) {
            EXPECT_EQ(page_bit(g_dirty_ram_exec_pc_bitmap, word), 0u) << c.what << " word " << word;
            EXPECT_EQ(page_bit(g_dirty_ram_dispatch_pc_bitmap, word), 0u) << c.what << " word " << word;
        }
        ASSERT_EQ(dirty_ram_dispatch(&cpu, c.code, 0x800B0000), 1) << c.what;
        EXPECT_EQ(cpu.gpr[8], c.r8) << c.what;
    }
    g_cpu_hooks.pgxp_invalidate_word = saved;
}

class TextGuard : public CpuFixture {
protected:
    static constexpr uint32_t kLo = 0x30000, kLen = 0x2000;
    std::vector<uint8_t> image = std::vector<uint8_t>(kLen);

    void SetUp() override {
        CpuFixture::SetUp();
        g_text_image_lo = kLo;
        for (uint32_t i = 0; i < kLen; ++i) image[i] = uint8_t(i * 7 + 1);
        for (uint32_t i = 0; i < kLen; i += 4) {
            uint32_t w;
            memcpy(&w, &image[i], 4);
            psx_host_write_word(0x80000000 + kLo + i, w);
        }
        dirty_ram_register_text_image(kLo, image.data(), kLen);
    }
};

TEST_F(TextGuard, SameValueStoreLeavesThePageUnmodified) {
    uint32_t w;
    memcpy(&w, &image[0x10], 4);
    psx_write_word(0x80000000 + kLo + 0x10, w);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(kLo >> 17) >> ((kLo >> 12) & 31) & 1, 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x10), 1);
}

TEST_F(TextGuard, ModifiedDivergedThenBlessed) {
    const uint32_t p = kLo + 0x1000;
    psx_write_word(0x80000000 + p, 0xDEADBEEF);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(p >> 17) >> ((p >> 12) & 31) & 1, 1u);
    const uint64_t blocked = dirty_ram_text_native_blocked();
    EXPECT_EQ(dirty_ram_text_native_ok(p), 0);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(p >> 17) >> ((p >> 12) & 31) & 1, 1u);
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 1);
    // A diverged page stays refused even for an address whose bytes still match.
    EXPECT_EQ(dirty_ram_text_native_ok(p + 0x100), 0);

    // Blessing bytes identical to the image changes nothing.
    dirty_ram_text_bless(kLo, image.data(), 16);
    EXPECT_EQ(dirty_ram_text_native_ok(p), 0);

    const uint8_t live[4] = {0xEF, 0xBE, 0xAD, 0xDE};
    dirty_ram_text_bless(p, live, 4);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(p >> 17) >> ((p >> 12) & 31) & 1, 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(p), 1);
}

// A native function stands for the words its code runs, not the bytes after its entry: a store to
// data beside the code (before the next function, inside its first 256 bytes) leaves it on, a store
// to any of its own words (a branch's far target, a delay slot) turns it off, and a function beside
// a changed one stays on until its page is found changed (then the page waits for a bless).
TEST_F(TextGuard, OnlyTheFunctionsOwnWordsTurnItsNativeCodeOff) {
    constexpr uint32_t kF = kLo + 0x800, kG = kLo + 0x900;
    const struct {
        uint32_t offset, word;
    } code[] = {
        {0x800, 0x24020001},  // F: addiu v0, zero, 1
        {0x804, 0x1440007E},  //    bnez v0, 0xA00
        {0x808, 0x00000000},  //    nop (delay slot)
        {0x80C, 0x03E00008},  //    jr ra
        {0x810, 0x00000000},  //    nop
        {0x814, 0x11111111},  //    a variable
        {0x880, 0x22222222},  //    a table
        {0x900, 0x03E00008},  // G: jr ra
        {0x904, 0x00000000},  //    nop
        {0xA00, 0x24420001},  // F: addiu v0, v0, 1
        {0xA04, 0x03E00008},  //    jr ra
        {0xA08, 0x00000000},  //    nop
        {0xA0C, 0x33333333},  //    a variable
    };
    for (const auto& c : code) memcpy(&image[c.offset], &c.word, 4);
    for (uint32_t i = 0; i < kLen; i += 4) {
        uint32_t w;
        memcpy(&w, &image[i], 4);
        psx_host_write_word(0x80000000 + kLo + i, w);
    }
    dirty_ram_register_text_image(kLo, image.data(), kLen);
    const struct {
        const char* what;
        uint32_t offset, value;
        int f_ok, g_ok;
    } cases[] = {
        {"the variable after F's return", 0x814, 0xAAAA5555, 1, 1},
        {"the table inside F's first 256 bytes", 0x880, 0xAAAA5555, 1, 1},
        {"the variable after F's far block", 0xA0C, 0xAAAA5555, 1, 1},
        {"F's entry", 0x800, 0x24020002, 0, 1},
        {"F's delay slot", 0x808, 0x24020003, 0, 1},
        {"F's far block, past its first 256 bytes", 0xA00, 0x24420002, 0, 1},
        {"G's delay slot (F's page found changed with it)", 0x904, 0x24020003, 0, 0},
        {"F's entry, the image's word again", 0x800, 0x24020001, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t was;
        memcpy(&was, &image[c.offset], 4);
        psx_write_word(0x80000000 + kLo + c.offset, c.value);
        EXPECT_EQ(dirty_ram_text_native_ok(kG), c.g_ok);
        EXPECT_EQ(dirty_ram_text_native_ok(kF), c.f_ok);
        psx_write_word(0x80000000 + kLo + c.offset, was);
        dirty_ram_register_text_image(kLo, image.data(), kLen);
        EXPECT_EQ(dirty_ram_text_native_ok(kF), 1);
        EXPECT_EQ(dirty_ram_text_native_ok(kG), 1);
    }
}

TEST_F(TextGuard, FunctionRangesRefuseZeroLengthAndCompareModifiedPages) {
    const uint32_t ok_ranges[] = {kLo, 0x40, kLo + 0x1000, 0x40};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok_ranges, 2), 1);
    const uint32_t zero_first[] = {kLo, 0, kLo + 0x1000, 0x40};
    const uint64_t blocked = dirty_ram_text_native_blocked();
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(zero_first, 2), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 1);

    psx_write_byte(0x80000000 + kLo + 0x1010, image[0x1010] ^ 0xFF);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok_ranges, 2), 0);
    TextExactMismatch last{};
    EXPECT_EQ(dirty_ram_text_exact_mismatch_stats(&last), 1u);
    EXPECT_EQ(last.first_mismatch, kLo + 0x1010);
    EXPECT_EQ(last.ref, image[0x1010]);
}

TEST_F(TextGuard, SourceMismatchAtAnotherAddressMarksEveryLivePage) {
    uint32_t bitmap[64] = {};
    uint32_t first = 0;
    const uint32_t crc = 0;
    EXPECT_EQ(psx_text_source_mismatch(image.data(), kLo + 0x800, 0x1000, &crc, 1, kLo, 0x1000, bitmap, 64, &first),
              2u);
    EXPECT_EQ(first, kLo);
    EXPECT_EQ(page_bit(bitmap, 0x30), 1u);
    EXPECT_EQ(page_bit(bitmap, 0x31), 1u);
}

TEST_F(TextGuard, OverlayWatchCountsStoresIntoWatchedPages) {
    overlay_watch_set_range(kLo, 0x1000);
    const uint32_t before = overlay_watch_pagegen_sum(kLo, 0x2000);
    psx_write_word(0x80000000 + kLo + 8, 1);
    psx_write_word(0x80000000 + kLo + 0x1008, 1);  // not watched
    EXPECT_EQ(overlay_watch_pagegen_sum(kLo, 0x2000), before + 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(kLo, 0), 0u);
}

// A shard's code often shares its page with the program's data: only a store that writes a word of
// a watched range moves the page's count, so a store beside the code leaves every shard checked.
TEST_F(TextGuard, OverlayWatchCountsOnlyStoresIntoWatchedWords) {
    // Words 0x100..0x1FF of the first page and the first word of the next one.
    overlay_watch_set_range(kLo + 0x100, 0x100);
    overlay_watch_set_range(kLo + 0x1000, 4);
    const struct {
        const char* what;
        uint32_t addr, width;
        uint32_t moved;  // of the two pages' count
    } cases[] = {
        {"the range's first word", kLo + 0x100, 4, 1},
        {"a byte of its last word", kLo + 0x1FF, 1, 1},
        {"the word before it", kLo + 0xFC, 4, 0},
        {"the word after it", kLo + 0x200, 4, 0},
        {"a halfword on the page's other end", kLo + 0xFFC, 2, 0},
        {"a word reaching into the range's first word", kLo + 0xFE, 4, 1},
        {"a word reaching into the next page's watched word", kLo + 0xFFE, 4, 1},
    };
    for (const auto& c : cases) {
        const uint32_t before = overlay_watch_pagegen_sum(kLo, 0x2000);
        if (c.width == 4)
            psx_host_write_word(0x80000000 + c.addr, 0x11111111u);
        else if (c.width == 2)
            psx_host_write_half(0x80000000 + c.addr, 0x2222u);
        else
            psx_host_write_byte(0x80000000 + c.addr, 0x33u);
        EXPECT_EQ(overlay_watch_pagegen_sum(kLo, 0x2000) - before, c.moved) << c.what;
    }
}

// A page of the image holding code beside data, marked changed: a word once stored to goes the
// bus's short way after, but a watched word is still seen on every store, an unmarked page still
// marks itself on the first store that differs, and a word the interpreter then runs still loses
// its marks, so its new instruction is what runs.
TEST_F(TextGuard, StoresBesideCodeStaySeenWhereTheyMatter) {
    const uint32_t code = 0x80000000 + kLo + 0x800;
    const struct {
        const char* what;
        bool mark_first;  // the page marked changed before the stores
        bool watch;       // the stored word watched
        bool ran;         // the interpreter runs the word between the stores
    } cases[] = {
        {"a watched word", true, true, false},
        {"a word of a page not marked yet", false, false, false},
        {"a word run between the stores", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const uint32_t at = kLo + 0x800, page = at >> 12;
        if (c.mark_first) psx_write_word(0x80000000 + kLo + 0x10, ~psx_read_word(0x80000000 + kLo + 0x10));
        if (c.watch) overlay_watch_set_range(at, 4);
        uint32_t own;
        memcpy(&own, &image[0x800], 4);
        const uint32_t gen = overlay_watch_pagegen_sum(at, 4);
        // The first store writes the word's own value (the text guard marks nothing for it).
        psx_write_word(code, c.ran ? addiu(8, 0, 5) : own);
        if (c.ran) {
            // Entered a word before it, so only the interpreter's own marks name it.
            put(code - 4, {nop()});
            put(code + 4, {jr(31), nop()});
            dirty_ram_mark_executable_range(at - 4, 0x100);  // code the interpreter runs
            // Twice: the second run finds its block's words marked and trusts them after.
            for (int run = 0; run < 2; ++run) {
                cpu.gpr[31] = code + 0x100;
                ASSERT_EQ(dirty_ram_dispatch(&cpu, code - 4, code + 0x100), 1);
                ASSERT_EQ(cpu.gpr[8], 5u);
            }
        }
        psx_write_word(code, c.ran ? addiu(8, 0, 9) : ~own);
        EXPECT_EQ(dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31) & 1, 1u);
        if (c.watch) {
            EXPECT_EQ(overlay_watch_pagegen_sum(at, 4) - gen, 2u);
        }
        if (c.ran) {
            ASSERT_EQ(dirty_ram_dispatch(&cpu, code - 4, code + 0x100), 1);
            EXPECT_EQ(cpu.gpr[8], 9u);
        }
        if (c.watch) overlay_watch_clear_range(at, 4);
    }
}

// Last in the file: a title set aside stays interpreted for the rest of the process.
TEST_F(Guards, ASetAsideTitleRunsItsImageInterpretedFromThenOn) {
    g_text_image_lo = 0x30000;
    put(0x80040000, {addiu(8, 0, 1), jr(31), nop()});
    ASSERT_EQ(dirty_ram_is_dirty(0x80040000), 0);  // the switches' rule worked out here
    dirty_ram_interpret_game_code();
    EXPECT_EQ(dirty_ram_is_dirty(0x80040000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x8000F000), 0);  // the kernel area keeps its page rule
    cpu.gpr[31] = 0x80040100;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80040000, 0x80040100), 1);
    EXPECT_EQ(cpu.gpr[8], 1u);
}
}  // namespace
