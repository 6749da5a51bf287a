// The run-time hook: Shift-JIS records read from guest RAM, captured, and replaced by a
// translated copy below the stack pointer, with the source left as the game wrote it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/memory.h"
#include "tests/support/test_support.h"
#include "text/shift_jis.h"
#include "text/text_xlate_state.h"
#include "text/translation.h"

using namespace text_xlate;

namespace {

// Drives the run-time hook against emulated guest RAM, then checks the Shift-JIS helpers on their
// own. A hook test puts raw bytes in RAM, points an argument register at them and calls
// text_xlate_on_dispatch. The outcome shows in that register, in the bytes at kScratch and in the
// shared g_ tables and counters. Those are global, so the fixture resets the tables and switches
// around each test. kScratch is where a copy is expected while the ring is zeroed: 0x801FFF00 -
// 0x900 = 0x801FF600, already a multiple of 8.
constexpr uint32_t kSp = 0x801FFF00, kScratch = (kSp - 0x900) & ~7u;

class XlateHook : public testing::Test {
protected:
    testsupport::TempDir dir;
    CPUState cpu{};
    uint8_t* ram = nullptr;
    void SetUp() override {
        testsupport::write_file(dir / "bios.bin", std::vector<uint8_t>(524288, 0));
        memory_init((dir / "bios.bin").string().c_str());
        ram = memory_get_ram_ptr();
        // A fatal failure in SetUp keeps the test body from running, so no test writes through a
        // null pointer.
        ASSERT_NE(ram, nullptr);
        // Register 29 is the stack pointer that kScratch is derived from; register 31 is the
        // return address the capture test expects back in r.ra.
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = 0x80012345;
        std::lock_guard<std::mutex> lock(g_mtx);
        g_table.clear();
        g_inv.clear();
        std::memset(g_scratch_ring, 0, sizeof g_scratch_ring);
        g_apply_armed = true;
        g_capture_on = false;
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_table.clear();
        g_inv.clear();
        g_apply_armed = false;
        g_capture_on = false;
    }
    // The mask turns a guest address into an offset in 2 MiB, so 0x80100001 becomes 0x100001.
    // Nothing checks the end: address plus size must stay inside RAM.
    void put(uint32_t addr, const std::vector<uint8_t>& bytes) {
        std::memcpy(ram + (addr & 0x1FFFFF), bytes.data(), bytes.size());
    }
    std::vector<uint8_t> at(uint32_t addr, size_t n) {
        return std::vector<uint8_t>(ram + (addr & 0x1FFFFF), ram + (addr & 0x1FFFFF) + n);
    }
    // The key covers the record's bytes without their terminator, so src must leave it out.
    void translate(const std::vector<uint8_t>& src, const std::string& text, Term term = kTermNul) {
        g_table[record_hash(src.data(), src.size())] = {text, term};
    }
};

const std::vector<uint8_t> kHai = {0x83, 0x6E, 0x83, 0x43, 0x81, 0x49};  // two katakana and "!"

TEST_F(XlateHook, SubstitutesBelowTheStackPointer) {
    // The leading zero matters: a record is taken up only when the byte before it ends another
    // string. It also puts the text at an odd address.
    put(0x80100000, {0x00, 0x83, 0x6E, 0x83, 0x43, 0x81, 0x49, 0x00});
    translate(kHai, "Hi!");
    cpu.gpr[4] = 0x80100001;
    // Not a RAM address, so the hook must pass over this register and leave its value alone.
    cpu.gpr[5] = 0x12345678;
    // The fixture does not reset g_hits, so the test compares against the value before the call.
    const uint64_t hits = g_hits;
    text_xlate_on_dispatch(&cpu, 0x80020000);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(cpu.gpr[5], 0x12345678u);
    EXPECT_EQ(at(kScratch, 7), (std::vector<uint8_t>{0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0x00}));
    EXPECT_EQ(at(0x80100001, 7), (std::vector<uint8_t>{0x83, 0x6E, 0x83, 0x43, 0x81, 0x49, 0x00})) << "source unchanged";
    EXPECT_EQ(g_hits, hits + 1);

    // A function handed the copy on is left alone.
    text_xlate_on_dispatch(&cpu, 0x80020100);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(g_hits, hits + 1);

    // No room below a low stack pointer.
    cpu.gpr[4] = 0x80100001;
    // The copy would go to 0x80000F00 - 0x900 = 0x80000600, still an address in RAM, yet the
    // pointer must stay on the source.
    cpu.gpr[29] = 0x80000F00;
    text_xlate_on_dispatch(&cpu, 0x80020000);
    EXPECT_EQ(cpu.gpr[4], 0x80100001u);
}

TEST_F(XlateHook, TerminatorsAndControlBytes) {
    const std::vector<uint8_t> bell = {0x83, 0x6E, 0x07, 0x83, 0x43, 0x81, 0x49};
    // The row is stored with kTermNul, yet the copy expected below ends in FF FF: the ending
    // follows the record found in RAM. The 0x07 byte rules the record out when it ends in NUL but
    // not when it ends in FF FF, where the line feed becomes FE FF.
    translate(bell, "A\nB");
    struct Case {
        std::vector<uint8_t> tail;  // terminator after the record
        bool substituted;
        std::vector<uint8_t> copy;
    } cases[] = {
        {{0x00}, false, {}},
        {{0xFF, 0xFF}, true, {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = {0x00};
        bytes.insert(bytes.end(), bell.begin(), bell.end());
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        std::memset(g_scratch_ring, 0, sizeof g_scratch_ring);
        put(0x80100000, bytes);
        cpu.gpr[6] = 0x80100001;
        text_xlate_on_dispatch(&cpu, 0x80020000);
        EXPECT_EQ(cpu.gpr[6] == kScratch, c.substituted) << c.tail.size();
        if (c.substituted) {
            EXPECT_EQ(at(kScratch, c.copy.size()), c.copy);
        }
    }
    // A NUL-ended translation drops its line feed.
    translate(kHai, "A\nB");
    put(0x80100100, {0x00, 0x83, 0x6E, 0x83, 0x43, 0x81, 0x49, 0x00});
    // With the ring zeroed, the copy is expected at kScratch again although the previous case has
    // just used that place.
    std::memset(g_scratch_ring, 0, sizeof g_scratch_ring);
    cpu.gpr[7] = 0x80100101;
    text_xlate_on_dispatch(&cpu, 0x80020000);
    EXPECT_EQ(at(kScratch, 5), (std::vector<uint8_t>{0x82, 0x60, 0x82, 0x61, 0x00}));
}

TEST_F(XlateHook, CapturesRecordsThatStartAfterATerminator) {
    g_apply_armed = false;
    g_capture_on = true;
    const std::vector<uint8_t> text = {0x83, 0x6E, 0x83, 0x43, 0x83, 0x4E, 0x00};  // three katakana
    put(0x80100000, {0x00});
    put(0x80100001, text);
    // An ordinary letter before the text marks this copy as the tail of a longer string.
    put(0x80100100, {0x41});
    put(0x80100101, text);
    cpu.gpr[4] = 0x80100001;
    cpu.gpr[5] = 0x80100101;  // the middle of a string
    text_xlate_on_dispatch(&cpu, 0x80020000);
    text_xlate_on_dispatch(&cpu, 0x80020000);
    // Taken only once the hook calls are over, since a thread must not lock a std::mutex it
    // already holds.
    std::lock_guard<std::mutex> lock(g_mtx);
    ASSERT_EQ(g_inv.size(), 1u);
    const CapturedRecord& r = g_inv.begin()->second;
    // The map size cannot show that a1 was skipped, because both copies have the same bytes and so
    // the same hash. The count can: two calls give 2, and would give 4 if a1 were recorded too.
    EXPECT_EQ(r.count, 2u) << "one sighting through a0 per call";
    EXPECT_EQ(r.length, 6u);
    EXPECT_EQ(r.term, kTermNul);
    EXPECT_EQ(r.pc, 0x80020000u);
    EXPECT_EQ(r.ra, 0x80012345u);
    EXPECT_FALSE(r.translated);
}

TEST(ShiftJis, RecordsWorthinessAndTranscoding) {
    // Two ASCII letters are too short for a record and four are enough. A lone FF is an ordinary
    // byte: 82 A0 FF 82 A2 has length 5, and only the pair FF FF ends a record.
    struct ReadCase {
        std::vector<uint8_t> bytes;
        bool ok;
        size_t length;
        Term term;
    } reads[] = {
        {{'A', 'B', 0}, false, 0, kTermNul},
        {{'A', 'B', 'C', 'D', 0}, true, 4, kTermNul},
        {{0x1B, 'A', 'B', 'C', 0}, false, 0, kTermNul},
        {{0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF}, true, 4, kTermFF},
        {{0x82, 0xA0, 0xFF, 0x82, 0xA2, 0}, true, 5, kTermNul},
    };
    std::vector<uint8_t> ram(2 << 20, 0);
    for (const ReadCase& c : reads) {
        std::memcpy(ram.data() + 0x1000, c.bytes.data(), c.bytes.size());
        uint8_t out[kSjRecordMax];
        size_t len = 0;
        Term term = kTermNone;
        EXPECT_EQ(sj_read_record(ram.data(), 0x1FFFFF, 0x80001000, out, &len, &term), c.ok) << c.bytes.size();
        if (c.ok) {
            EXPECT_EQ(len, c.length) << c.bytes.size();
            EXPECT_EQ(term, c.term);
        }
        // Clears the bytes so that a shorter case never reads the rest of a longer one before it.
        std::memset(ram.data() + 0x1000, 0, c.bytes.size());
    }
    // The buffer is zero after these 600 letters, so a terminator does exist, but past the 512
    // bytes that are searched.
    std::memset(ram.data() + 0x2000, 'A', 600);
    uint8_t out[kSjRecordMax];
    size_t len = 0;
    Term term = kTermNone;
    EXPECT_FALSE(sj_read_record(ram.data(), 0x1FFFFF, 0x80002000, out, &len, &term)) << "no end within 512 bytes";

    // Two double-byte characters are worth capturing alone but not when followed by five ASCII
    // letters; a single one is not, with or without letters.
    struct WorthyCase {
        std::vector<uint8_t> bytes;
        bool worthy;
    } worthy[] = {
        {{0x83, 0x6E, 0x83, 0x43}, true},
        {{0x83, 0x6E, 'A', 'B'}, false},
        {{0x82, 0xA0, 0x82, 0xA2, 0x83, 0x43}, true},
        {{0x83, 0x6E, 0x83, 0x43, 'A', 'B', 'C', 'D', 'E'}, false},
        {{0x83, 0x6E}, false},
    };
    for (const WorthyCase& c : worthy)
        EXPECT_EQ(sj_capture_worthy(c.bytes.data(), c.bytes.size()), c.worthy) << c.bytes.size();

    // Letters are offsets from full-width A and a: H is 0x8260 + 7 = 0x8267. What has no mapping
    // here, such as #, an accented letter or a cut UTF-8 sequence, becomes one full-width space
    // (81 40), and the line feed stays a single byte.
    struct TranscodeCase {
        const char* text;
        std::vector<uint8_t> bytes;
    } transcodes[] = {
        {"Hi!", {0x82, 0x67, 0x82, 0x89, 0x81, 0x49}},
        {"a0 #", {0x82, 0x81, 0x82, 0x4F, 0x81, 0x40, 0x81, 0x40}},
        {"\xEF\xBC\xA1", {0x82, 0x60}},  // full-width A
        {"\xC3\xA9\n", {0x81, 0x40, 0x0A}},
        {"\xE3", {0x81, 0x40}},
    };
    for (const TranscodeCase& c : transcodes) {
        std::vector<uint8_t> got;
        sj_transcode(c.text, got);
        EXPECT_EQ(got, c.bytes) << c.text;
    }
}

}  // namespace
