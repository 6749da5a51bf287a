// Address map, BIOS loading, memory-control section, TTY.
#include "psx/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "psx/code_guard.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/overlay_hooks.h"
#include "tests/runtime/core/machine_fixture.h"
#include "tests/support/test_support.h"

namespace {

using MemoryTest = MachineTest;

// With 2 MiB the RAM repeats every 0x200000 bytes, so 0x00600010 reaches offset 0x10; with 8 MiB
// that address is a word of its own. The segment bits on top, as in 0xA0600010, do not change
// which word is meant.
TEST_F(MemoryTest, RamMirrorsFollowTheRamSize) {
    struct Case {
        bool eight_mb;
        uint32_t alias;
        bool same_word;
    };
    const Case cases[] = {
        {false, 0x00200010, true}, {false, 0xA0600010, true}, {false, 0x00600010, true}, {false, 0x80000010, true},
        {true, 0x00200010, false}, {true, 0xA0000010, true},  {true, 0x00600010, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.alias << (c.eight_mb ? " 8MB" : " 2MB"));
        // The size is a request that memory_init puts into effect, so each case sets it first and
        // then initialises memory again.
        psx_mod_set_main_ram_8mb(c.eight_mb);
        memory_init(test_bios_path().c_str());
        EXPECT_EQ(psx_ram_8mb_active(), c.eight_mb ? 1 : 0);
        psx_write_word(0x80000010, 0xCAFEF00D);
        EXPECT_EQ(psx_read_word(c.alias) == 0xCAFEF00D, c.same_word);
    }
    // The request would otherwise still stand after the test.
    psx_ram_reset_size_request();
}

TEST_F(MemoryTest, RegionDecode) {
    struct Case {
        const char* what;
        uint32_t addr;
        int width;
        uint32_t expect;
    };
    // Gives the cache control register a known value, so that the word read in the first case can
    // be told from the zero that a byte read of the same address returns.
    psx_write_word(0xFFFE0130, 0x0001E988);
    // The ROM rows follow from the generated image: the word at 0x100 is 0x1FC00100, so its upper
    // half is 0x1FC0 and its top byte 0x1F. 0x1FC80000 is the first address after the 512 KiB ROM,
    // and 0x1F800400 the first after the 1 KiB scratchpad.
    const Case cases[] = {
        {"cache control word", 0xFFFE0130, 4, 0x0001E988},
        {"cache control byte", 0xFFFE0130, 1, 0},
        {"other KSEG2", 0xFFFE0000, 4, 0},
        {"expansion 1 word, no arena", 0x1F000000, 4, 0xFFFFFFFF},
        {"expansion 1 half, no arena", 0x1F000002, 2, 0xFFFF},
        {"expansion 1 byte, no arena", 0x1F000001, 1, 0xFF},
        {"GPU-DMA arena, empty", 0x00800000, 4, 0},
        {"unmapped", 0x01000000, 4, 0},
        {"BIOS ROM word", 0xBFC00100, 4, 0x1FC00100},
        {"BIOS ROM half", 0xBFC00102, 2, 0x1FC0},
        {"BIOS ROM byte", 0x1FC00103, 1, 0x1F},
        {"beyond BIOS", 0x1FC80000, 4, 0},
        {"scratchpad gap", 0x1F800400, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t kseg2_before = g_kseg2_ignored_reads;
        const uint32_t v = c.width == 4   ? psx_read_word(c.addr)
                           : c.width == 2 ? psx_read_half(c.addr)
                                          : psx_read_byte(c.addr);
        EXPECT_EQ(v, c.expect);
        // Each ignored read from 0xC0000000 upwards is counted once. The word read of cache
        // control is the exception, while a byte read of the same address does count.
        EXPECT_EQ(g_kseg2_ignored_reads - kseg2_before,
                  c.addr >= 0xC0000000 && !(c.width == 4 && c.addr == 0xFFFE0130) ? 1u : 0u);
    }
}

TEST_F(MemoryTest, StoresByRegion) {
    psx_write_word(0xBFC00000, 0x12345678);  // ROM ignores stores
    EXPECT_EQ(psx_read_word(0xBFC00000), 0x1FC00000u);
    // The half fills bytes 2 and 3 and the byte store fills byte 0. Byte 1 stays zero, which gives
    // 0xBEEF0011 when read through the cached alias.
    psx_write_half(0x1F800002, 0xBEEF);
    psx_write_byte(0x1F800000, 0x11);
    EXPECT_EQ(psx_read_word(0x9F800000), 0xBEEF0011u);
    // Byte 3 gets 0x80 and the half fills bytes 0 and 1, so the word is 0x80001234 with byte 2
    // still zero.
    psx_write_byte(0x80000003, 0x80);
    psx_write_half(0x80000000, 0x1234);
    EXPECT_EQ(psx_read_word(0), 0x80001234u);
    const uint64_t writes = g_kseg2_ignored_writes;
    psx_write_half(0xFFFE0130, 0x55);  // only word stores reach cache control
    EXPECT_EQ(g_kseg2_ignored_writes - writes, 1u);
}

TEST_F(MemoryTest, CacheIsolationOnlyStopsGuestStores) {
    psx_write_word(0x80001000, 0x11111111);
    // Bit 16 of the status register isolates the cache. The bus sees the change at once because
    // boot_machine gave it a pointer to this very element.
    cpu.cop0[12] = 0x10000;
    psx_write_word(0x80001000, 0x22222222);
    EXPECT_EQ(psx_read_word(0x80001000), 0x11111111u);
    // A host store gets through although isolation is still on, and it must leave the host store
    // depth balanced at zero.
    psx_host_write_word(0x80001000, 0x33333333);
    EXPECT_EQ(psx_read_word(0x80001000), 0x33333333u);
    EXPECT_EQ(g_host_store_depth, 0);
    // With cache control bit 7 set and bit 0 clear, isolated stores land in the scratchpad.
    cpu.cop0[12] = 0;
    psx_write_word(0xFFFE0130, 0x80);
    cpu.cop0[12] = 0x10000;
    // The scratchpad offset is the low ten bits of the address: 0x1404 & 0x3FF = 4.
    psx_write_word(0x80001404, 0xA5A5A5A5);
    cpu.cop0[12] = 0;
    EXPECT_EQ(psx_read_word(0x1F800004), 0xA5A5A5A5u);
}

// Each switch keeps a store off the quiet path while it is on, nesting counts and watch bits until
// the last one is undone, and gives the path back once it is off.
TEST_F(MemoryTest, QuietStoresWaitForEverySwitchToBeOff) {
    struct Case {
        const char* name;
        // Plain function pointers accept only lambdas without captures, which is enough because
        // every switch is a global.
        void (*on)();   // leaves the switch on, nested ones after a partial undo
        void (*off)();  // undoes the rest
    };
    const Case cases[] = {
        {"render pass", [] { g_psx_render_pass_active = 1; }, [] { g_psx_render_pass_active = 0; }},
        {"lockstep replay", [] { g_ls_mode = 2; }, [] { g_ls_mode = 0; }},
        {"data shard", [] { g_ds_recording = 1; }, [] { g_ds_recording = 0; }},
        {"store tracking", [] { g_psx_track_last_store = 1; }, [] { g_psx_track_last_store = 0; }},
        {"two debug watches, one cleared",
         [] {
             // Two bits are set and one is cleared, so a path that reopened at the first cleared
             // bit would fail here.
             g_debug_store_watch |= kDebugStoreWatchCard;
             g_debug_store_watch |= kDebugStoreWatchParity;
             g_debug_store_watch &= ~kDebugStoreWatchCard;
         },
         [] { g_debug_store_watch &= ~kDebugStoreWatchParity; }},
        {"nested DMA, one left",
         [] {
             ++g_dma_exec_depth;
             ++g_dma_exec_depth;
             --g_dma_exec_depth;
         },
         [] { --g_dma_exec_depth; }},
        {"nested host stores, one left",
         [] {
             // The depth goes to 2 and back to 1, so the path must stay closed until the count
             // reaches zero.
             g_host_store_depth += 2;
             g_host_store_depth--;
         },
         [] { g_host_store_depth--; }},
        {"shard cycles held", [] { g_overlay_flush_pending_cycles = [] {}; },
         [] { g_overlay_flush_pending_cycles = nullptr; }},
    };
    // One address in main RAM and one in the scratchpad, since both can be stored to quietly.
    const uint32_t targets[] = {0x80100000u, 0x1F800010u};
    // The value grows with every attempt, so a store that went through despite being refused would
    // show up as a changed word.
    uint32_t value = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.on();
        for (uint32_t addr : targets) {
            const uint32_t before = psx_read_word(addr);
            // A refusal returns false and leaves memory untouched, so the store is still to be
            // done by another path.
            EXPECT_FALSE(psx_quiet_store(addr, ++value, 4));
            EXPECT_EQ(psx_read_word(addr), before);
        }
        c.off();
        // This combined word has to return to zero after each case, or the cases that follow would
        // start with the path closed.
        EXPECT_EQ(g_psx_store_switches, 0u);
        for (uint32_t addr : targets) {
            EXPECT_TRUE(psx_quiet_store(addr, ++value, 4));
            EXPECT_EQ(psx_read_word(addr), value);
        }
    }
}

// A peek answers 1 on success and 0 on refusal. It refuses a misaligned address, cache control and
// the interrupt status register.
TEST_F(MemoryTest, PeekWordRefusesWhatItCannotReadWithoutSideEffects) {
    psx_write_word(0x80000100, 0x0BADF00D);
    uint32_t v = 0;
    EXPECT_EQ(psx_peek_word(0x80000100, &v), 1);
    EXPECT_EQ(v, 0x0BADF00Du);
    EXPECT_EQ(psx_peek_word(0x80000102, &v), 0);
    EXPECT_EQ(psx_peek_word(0xFFFE0130, &v), 0);
    EXPECT_EQ(psx_peek_word(0x1F801070, &v), 0);
    // The last word of the 2 MiB RAM. The output pointer may be null here, but the instruction
    // peek below refuses a null one.
    EXPECT_EQ(psx_peek_word(0x801FFFFC, nullptr), 1);
    EXPECT_EQ(memory_peek_instruction_word(0x80000100, nullptr), 0);
    // Data accesses mirror this address onto RAM offset 0, but the instruction peek does not
    // follow the mirror.
    EXPECT_EQ(memory_peek_instruction_word(0x00200000, &v), 0);  // beyond the mapped 2 MiB
    EXPECT_EQ(memory_peek_instruction_word(0xBFC00010, &v), 1);
    EXPECT_EQ(v, 0x1FC00010u);
}

TEST_F(MemoryTest, BiosChecksumAndLongFile) {
    uint32_t sum = 0;
    // The sum of the 131072 words wraps modulo 2^32, as the checksum does.
    for (uint32_t i = 0; i < 524288; i += 4) sum += 0x1FC00000u + i;
    EXPECT_EQ(memory_get_bios_checksum(), sum);

    testsupport::TempDir dir;
    // A file longer than the ROM is accepted and loaded from its first byte, so the first word,
    // low byte first, reads 0xEEEEEE42.
    std::vector<uint8_t> bytes(600000, 0xEE);
    bytes[0] = 0x42;
    testsupport::write_file(dir / "long.bin", bytes);
    memory_init((dir / "long.bin").string().c_str());
    EXPECT_EQ(psx_read_word(0xBFC00000), 0xEEEEEE42u);
    EXPECT_EQ(psx_read_word(0xBFC7FFFC), 0xEEEEEEEEu);
}

// Each call runs in a child process, because memory_init ends the process with code 1. The
// expected text is a regular expression, hence the escaped parentheses.
TEST(MemoryDeathTest, BadBiosFilesEndTheProcess) {
    testsupport::TempDir dir;
    const std::string missing = (dir / "none.bin").string();
    EXPECT_EXIT(memory_init(missing.c_str()), testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: " + missing + "\n");
    const std::string shortfile = (dir / "short.bin").string();
    // One byte short of the 524288 required.
    testsupport::write_file(shortfile, std::vector<uint8_t>(524287));
    EXPECT_EXIT(memory_init(shortfile.c_str()), testing::ExitedWithCode(1),
                "FATAL: BIOS file " + shortfile + " is 524287 bytes \\(expected 524288\\)\n");
}

TEST_F(MemoryTest, MemoryControlSection) {
    // Every register gets a different value, so a swapped or skipped one shows in the comparison
    // below.
    for (uint32_t i = 0; i < 16; i++) psx_write_word(0x1F801000 + 4 * i, 0x100 + i);
    psx_write_word(0x1F801060, 0xB88);
    psx_write_word(0xFFFE0130, 0x1E988);
    // 16 registers, RAM size and cache control at four bytes each: 18 * 4 = 72.
    ASSERT_EQ(memory_control_snapshot_bytes(), 72u);
    // The eight bytes beyond the section hold 0xCC to reveal a write past its end.
    uint8_t buf[80];
    std::fill(std::begin(buf), std::end(buf), 0xCC);
    memory_control_snapshot_write(buf);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0x01);
    // Byte 60 begins register 15, whose value 0x10F has the low byte 0x0F.
    EXPECT_EQ(buf[60], 0x0F);
    EXPECT_EQ(buf[64], 0x88);
    EXPECT_EQ(buf[68], 0x88);
    // Byte 70 is the third byte of the cache control value 0x0001E988.
    EXPECT_EQ(buf[70], 0x01);
    EXPECT_EQ(buf[72], 0xCC);  // never past 72 bytes
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 16; i++) words.push_back(0x100 + i);
    words.push_back(0xB88);
    words.push_back(0x1E988);
    EXPECT_EQ(std::memcmp(buf, words.data(), 72), 0) << "the sixteen delay and size registers, RAM size, cache control";

    uint8_t other[72] = {};
    // A length other than exactly 72, or a null buffer, is refused before any register changes.
    EXPECT_EQ(memory_control_snapshot_read(other, 71), 0);
    EXPECT_EQ(memory_control_snapshot_read(other, 73), 0);
    EXPECT_EQ(memory_control_snapshot_read(nullptr, 72), 0);
    // 0x1F801024 is register 9, which still holds 0x100 + 9.
    EXPECT_EQ(psx_read_word(0x1F801024), 0x109u);  // unchanged by the refusals
    EXPECT_EQ(memory_control_snapshot_read(other, 72), 1);
    EXPECT_EQ(psx_read_word(0x1F801024), 0u);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0u);
    // Writing the saved section back completes the round trip after the zeros.
    EXPECT_EQ(memory_control_snapshot_read(buf, 72), 1);
    EXPECT_EQ(psx_read_word(0x1F801060), 0xB88u);
}

TEST_F(MemoryTest, LowRamShadowAndGameEntry) {
    psx_write_word(0x80000004, 0xDDCCBBAA);
    psx_write_half(0x8000000E, 0x1122);
    // The stores above came before the old view was chosen and still appear in it, so the shadow
    // is kept up whichever view is selected.
    memory_set_low_ram_view_old(1);
    const uint8_t* view = memory_low_ram_view();
    EXPECT_EQ(view[4], 0xAA);
    EXPECT_EQ(view[15], 0x11);
    uint8_t entry[16];
    // There is nothing to return until the game entry has been noted.
    EXPECT_EQ(memory_low_ram_at_entry(entry), 0);
    memory_note_game_entry();
    ASSERT_EQ(memory_low_ram_at_entry(entry), 1);
    // The copy holds the bytes as they stood at entry: byte 7 is the top byte of the word stored
    // at address 4.
    EXPECT_EQ(entry[7], 0xDD);
    EXPECT_EQ(memory_low_ram_view()[4], 0);  // shadow cleared at entry
    // The other view shows RAM itself, which the clearing of the shadow did not touch.
    memory_set_low_ram_view_old(0);
    EXPECT_EQ(memory_low_ram_view()[4], 0xAA);
}

TEST(GuestTtyTest, LinesAndRing) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    // The newline prints the line without its carriage return, while the ring keeps all five
    // characters. The C stays pending, as no newline follows it.
    for (char c : std::string("AB\r\nC")) psx_guest_tty_putchar(c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: AB\n");
    char buf[8] = {};
    uint64_t total = 0;
    EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 5u);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(std::string(buf, 5), "AB\r\nC");
    // A buffer smaller than the contents receives the newest characters, and the total is
    // optional.
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 2, nullptr), 2u);
    EXPECT_EQ(std::string(buf, 2), "\nC");
    // A full line is printed when the 257th character arrives.
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    // The line holds 256 characters, so the 257th forces it out and starts the next line, which is
    // not printed yet.
    for (int i = 0; i < 257; i++) psx_guest_tty_putchar('x');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: " + std::string(256, 'x') + "\n");
}

}  // namespace
