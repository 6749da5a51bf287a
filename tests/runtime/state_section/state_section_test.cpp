// The shared field-list pass: the same list sizes, writes and reads a section, and a short buffer
// stops the pass without touching later fields.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "psx/state_section.h"

namespace {

// Busy is 2, which tells the stored enumerator apart from a plain true in the expected bytes.
enum class Phase : uint8_t { Idle = 0, Busy = 2 };

struct Sample {
    uint32_t word = 0;
    uint16_t half = 0;
    bool on = false;
    Phase phase = Phase::Idle;
    uint64_t clock = 0;
    std::array<uint8_t, 3> tail{};
};

// The order of calls is the layout: word at 0, half at 4, on at 6, phase at 10, two zero bytes at
// 11, clock at 13 and tail at 21, 24 bytes in all. The sample is taken by non-const reference
// because the reading pass stores into it through the same calls.
void sample_fields(StateSection& io, Sample& s) {
    io.field(s.word);
    io.field(s.half);
    // A bool takes four bytes in the section, so true is written as 1, 0, 0, 0.
    io.as<uint32_t>(s.on);
    io.as<uint8_t>(s.phase);
    io.zeros(2);
    io.field(s.clock);
    io.bytes(s.tail.data(), 3);
}

// The bytes within each wide value differ, so a wrong byte order or a shifted field shows up in
// the comparison.
Sample filled() {
    Sample s;
    s.word = 0x11223344;
    s.half = 0xA1B2;
    s.on = true;
    s.phase = Phase::Busy;
    s.clock = 0x0102030405060708ull;
    s.tail = {7, 8, 9};
    return s;
}

TEST(StateSection, OneFieldListSizesWritesAndReadsTheSameBytes) {
    Sample s = filled();
    StateSection sizer = StateSection::sizing();
    sample_fields(sizer, s);
    ASSERT_EQ(sizer.offset(), 4u + 2 + 4 + 1 + 2 + 8 + 3);

    // The 0xEE filling proves that zeros(2) really writes its bytes: skipped ones would remain
    // 0xEE at offsets 11 and 12.
    std::vector<uint8_t> buf(sizer.offset(), 0xEE);
    StateSection w = StateSection::writing(buf.data(), uint32_t(buf.size()));
    sample_fields(w, s);
    ASSERT_TRUE(w.ok());
    const std::vector<uint8_t> expected = {0x44, 0x33, 0x22, 0x11, 0xB2, 0xA1, 1, 0, 0, 0, 2, 0, 0,
                                           8,    7,    6,    5,    4,    3,    2, 1, 7, 8, 9};
    EXPECT_EQ(buf, expected);

    Sample back;
    StateSection r = StateSection::reading(buf.data(), uint32_t(buf.size()));
    sample_fields(r, back);
    EXPECT_TRUE(r.consumed_all());
    EXPECT_EQ(back.word, s.word);
    EXPECT_EQ(back.half, s.half);
    EXPECT_TRUE(back.on);
    EXPECT_EQ(back.phase, Phase::Busy);
    EXPECT_EQ(back.clock, s.clock);
    EXPECT_EQ(back.tail, s.tail);
    EXPECT_EQ(r.peek<uint16_t>(4), 0xA1B2);
    // Offset 22 lies inside the 24 bytes, but a four-byte value there would need 26.
    EXPECT_EQ(r.peek<uint32_t>(22), 0u) << "a peek past the end reads as zero";
}

TEST(StateSection, ShortBuffersStopThePassAndLeaveLaterFieldsAlone) {
    Sample s = filled();
    // Each size ends before the clock is complete. With 3 the first word does not fit, with 10 the
    // buffer ends right after `on`, and with 20 it is one byte short of the clock's end at 21.
    for (uint32_t size : {0u, 3u, 10u, 20u}) {
        std::vector<uint8_t> buf(size, 0);
        StateSection w = StateSection::writing(buf.data(), size);
        sample_fields(w, s);
        EXPECT_FALSE(w.ok()) << size;

        // The memory holds all 24 bytes while the reader is told only `size`, so a pass that
        // ignored the limit would put 0x5A bytes into the clock instead of leaving 42.
        std::vector<uint8_t> full(24, 0x5A);
        Sample back;
        back.clock = 42;
        StateSection r = StateSection::reading(full.data(), size);
        sample_fields(r, back);
        EXPECT_FALSE(r.ok()) << size;
        EXPECT_FALSE(r.consumed_all()) << size;
        EXPECT_EQ(back.clock, 42u) << "fields after the end stay untouched, size " << size;
    }
    // The field list takes 24 of the 30 bytes. Six left over keep ok() true and only make
    // consumed_all() false.
    std::vector<uint8_t> longer(30, 0);
    Sample back;
    StateSection r = StateSection::reading(longer.data(), 30);
    sample_fields(r, back);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.consumed_all()) << "trailing bytes are the caller's to refuse";
}

TEST(StateSection, TagsAreWrittenAndCheckedOnRead) {
    std::array<uint8_t, 8> buf{};
    StateSection w = StateSection::writing(buf.data(), 8);
    uint32_t word = 7;
    w.tag("GPR1");
    w.field(word);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "GPR1");

    const struct {
        const char* name;
        uint8_t first;
        bool ok;
    } cases[] = {{"same tag", 'G', true}, {"other tag", 'X', false}};
    for (const auto& c : cases) {
        std::array<uint8_t, 8> in = buf;
        // One differing byte is enough to fail the tag, and the word behind it then keeps its
        // starting 0 although its bytes are intact.
        in[0] = c.first;
        uint32_t back = 0;
        StateSection r = StateSection::reading(in.data(), 8);
        r.tag("GPR1");
        r.field(back);
        EXPECT_EQ(r.consumed_all(), c.ok) << c.name;
        EXPECT_EQ(back, c.ok ? 7u : 0u) << c.name << ": fields after a wrong tag stay untouched";
    }
    // A sizing pass has no buffer to compare with, yet it must count the tag's four bytes to agree
    // with the other two passes.
    StateSection sizer = StateSection::sizing();
    sizer.tag("GPR1");
    EXPECT_EQ(sizer.offset(), 4u);
}

}  // namespace
