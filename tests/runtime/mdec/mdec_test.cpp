#include "psx/mdec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../../runtime/mdec/mdec_internal.h"
#include "psx/checksum.h"
#include "psx/cycle_clock.h"
#include "tests/support/switch_env.h"

// The guest clock, which the MDEC reads; the test moves it by hand.
uint64_t psx_cycle_count = 0;

namespace {

constexpr uint32_t kData = 0x1F801820, kControl = 0x1F801824;

// Starts the MDEC under the given model ("" = standard).
void start(const char* model) {
    if (*model)
        testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", model);
    else
        testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", nullptr);
    psx_cycle_count = 0;
    mdec_init();
}

void send(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) mdec_dma_write_word(w);
}

void send_tables() {
    std::vector<uint32_t> q = {0x40000001};
    q.insert(q.end(), 32, 0x02020202);
    send(q);
    std::vector<uint32_t> s = {0x60000000};
    s.insert(s.end(), 4, 0x5A825A82);
    s.insert(s.end(), 28, 0);
    send(s);
}

const std::vector<uint32_t> kMacroblock = {0xFE00003C, 0xFE0003D8, 0xFE000064, 0xFE000064, 0xFE000064, 0xFE000064};

std::vector<uint32_t> read_all() {
    std::vector<uint32_t> out;
    while (mdec_dma_read_ready()) out.push_back(mdec_dma_read_word());
    return out;
}

struct MdecStandard : testing::Test {
    void SetUp() override { start(""); }
};

TEST_F(MdecStandard, StatusAfterReset) {
    EXPECT_EQ(mdec_read(kControl), 0x80040000u);
    mdec_write(kControl, 0x80000000);
    EXPECT_EQ(mdec_read(kControl), 0x80040000u);
    mdec_write(kControl, 0xC0000000);
    EXPECT_EQ(mdec_read(kControl), 0x90040000u);
    // After a command the countdown has passed below 0 and the output bits are the command's.
    mdec_write(kData, 0x58000000);  // command 2 with its output bits 27-28 set: 32 halfwords
    for (int i = 0; i < 16; ++i) mdec_write(kData, 0);
    EXPECT_EQ(mdec_read(kControl) & 0x0780FFFFu, 0x0600FFFFu);
}

TEST_F(MdecStandard, DecodesTheReferenceMacroblockInEveryFormat) {
    send_tables();
    struct Case {
        uint32_t command;
        size_t words;
        uint32_t word;
    } cases[] = {{0x38000006, 128, 0x46564656}, {0x3A000006, 128, 0xC656C656}};
    send({0x30000006});
    send(kMacroblock);
    auto out = read_all();
    ASSERT_EQ(out.size(), 192u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.data());
    for (int px = 0; px < 256; ++px) {
        ASSERT_EQ(bytes[3 * px], 0xAE) << px;
        ASSERT_EQ(bytes[3 * px + 1], 0x91);
        ASSERT_EQ(bytes[3 * px + 2], 0x87);
    }
    EXPECT_EQ(mdec_read(kControl) >> 31, 1u);
    for (const auto& c : cases) {
        send({c.command});
        send(kMacroblock);
        out = read_all();
        ASSERT_EQ(out.size(), c.words) << std::hex << c.command;
        for (uint32_t w : out) ASSERT_EQ(w, c.word) << std::hex << c.command;
    }
    send({0x34000006});
    send(kMacroblock);
    out = read_all();
    bytes = reinterpret_cast<const uint8_t*>(out.data());
    EXPECT_EQ(bytes[0], 0x2E);
    EXPECT_EQ(bytes[1], 0x11);
    EXPECT_EQ(bytes[2], 0x07);

    send({0x28000001, 0xFE0000C8});
    out = read_all();
    EXPECT_EQ(out, std::vector<uint32_t>(16, 0xB2B2B2B2));
    send({0x20000001, 0xFE0000C8});
    out = read_all();
    EXPECT_EQ(out, std::vector<uint32_t>(8, 0xBBBBBBBB));
}

TEST_F(MdecStandard, StatusAndOutputEdges) {
    mdec_write(kData, 0x20000002);  // command 1 with count 2, then one word
    mdec_write(kData, 0xFE00FE00);
    const uint32_t st = mdec_read(kControl);
    EXPECT_EQ(st & 0xFFFF, 0u);
    EXPECT_TRUE(st & (1u << 29));
    mdec_write(kData, 0xFE00FE00);
    EXPECT_EQ(mdec_read(kControl) & 0xFFFF, 0xFFFFu);

    EXPECT_EQ(mdec_read(kData), 0u);  // no output waiting
    MdecDebugState dbg;
    mdec_debug_get_state(&dbg);
    EXPECT_EQ(dbg.dma_read_underflows, 1u);

    send({0x28000001, 0xFE0000C8});
    for (int i = 0; i < 15; ++i) mdec_dma_read_word();
    EXPECT_EQ(mdec_dma_read_ready(), 1);
    mdec_dma_read_word();
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_TRUE(mdec_read(kControl) & 0x80000000u);
}

TEST_F(MdecStandard, DequantisationAndTransformArithmetic) {
    // DC values in halves: c * q0 * 2 (c * 4 with q0 0), clamped; a negative one one half nearer zero.
    struct Dc {
        uint16_t word;
        uint8_t q0;
        int expected;
    } dcs[] = {{0x0001, 2, 4}, {0x0001, 0, 4}, {0x03FF, 2, -3}, {0x03FF, 0, -3}, {0x0200, 2, -2047}, {0x01FF, 2, 2044}};
    for (const auto& c : dcs) {
        uint8_t q[64];
        std::memset(q, 1, 64);
        q[0] = c.q0;
        int16_t coef[64];
        uint32_t pos = 0;
        const uint16_t in[] = {c.word, 0xFE00};
        ASSERT_EQ(mdec_dequantise_block(in, &pos, 2, q, kZigzagToLinear, coef, nullptr), 1);
        EXPECT_EQ(coef[0], c.expected) << std::hex << c.word;
    }
    // AC values in halves: c * m / 4 floored, an even result one half nearer zero.
    struct Ac {
        uint16_t word;
        uint8_t m;
        int expected;
    } acs[] = {{0x0001, 1, 0}, {0x03FF, 1, -1}, {0x0003, 3, 1},  {0x03FD, 3, -3},     {0x0005, 4, 5},
               {0x0002, 4, 1}, {0x03FE, 4, -1}, {0x0007, 8, 13}, {0x01FF, 255, 2047}, {0x0200, 255, -2048}};
    for (const auto& c : acs) {
        uint8_t q[64];
        std::memset(q, 1, 64);
        q[1] = c.m;
        int16_t coef[64];
        uint32_t pos = 0;
        const uint16_t in[] = {uint16_t(0x0400), c.word, 0xFE00};  // scale 1
        mdec_dequantise_block(in, &pos, 3, q, kZigzagToLinear, coef, nullptr);
        EXPECT_EQ(coef[kZigzagToLinear[1]], c.expected) << std::hex << c.word << " m " << std::dec << int(c.m);
    }
    // A pass-2 value of 300 wraps to -212 and clamps to -128; a DC-only block exercises both paths.
    int16_t scale[64] = {};
    scale[0] = 4096;
    int16_t coef[64] = {};
    coef[0] = 2400;
    int8_t a[64], b[64];
    mdec_idct_plain(coef, scale, a);
    mdec_idct_fast(coef, scale, b);
    EXPECT_EQ(a[0], -128);
    EXPECT_EQ(std::memcmp(a, b, 64), 0);
}

// A block of our own through the standard scale table (floor(32768 * c(u) * cos((2x+1)u*pi/16))),
// worked in pairs of outputs: AC quotients floored to halves, an even count of halves one half
// nearer zero; columns then rows, each product kept to 6 fraction bits (floored), the columns'
// sums to 3 (floored), the rows' sums rounded half up.
TEST_F(MdecStandard, TransformRoundsAsTheConsole) {
    int16_t scale[64];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            const double c = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * M_PI / 16);
            scale[8 * x + u] = int16_t(int(std::floor(32768 * c)) >> 3);
        }
    uint8_t q[64];
    std::memset(q, 13, 64);
    q[0] = 2;
    const uint16_t in[] = {0x0414, 0x0005, 0x03FB, 0x0403, 0x03F9, 0x0C02, 0xFE00};
    int16_t coef[64];
    uint32_t pos = 0;
    ASSERT_EQ(mdec_dequantise_block(in, &pos, 7, q, kZigzagToLinear, coef, nullptr), 1);
    const int8_t expected[64] = {4, 5, 6, 6, 5, 3, 1, 0, 4, 5, 6, 6, 5, 3, 1, 0, 4, 5, 6, 6, 5, 3,
                                 1, 0, 4, 5, 6, 7, 6, 4, 2, 1, 5, 6, 7, 8, 7, 6, 4, 3, 5, 6, 7, 8,
                                 8, 7, 5, 4, 5, 6, 7, 8, 8, 7, 5, 4, 4, 5, 7, 8, 8, 7, 5, 4};
    int8_t plain[64], fast[64];
    mdec_idct_plain(coef, scale, plain);
    mdec_idct_fast(coef, scale, fast);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(plain[i], expected[i]) << "pixel " << i;
        EXPECT_EQ(fast[i], expected[i]) << "pixel " << i;
    }
}

// Dark greens on either side of the first 15-bit level: each colour-difference product cut to
// eighths before they add (a cut of their sum, with Cb's factor 87/256 or 88/256, puts one of these
// a level high), and 24-bit channels floored from the same sums.
TEST_F(MdecStandard, ColourConversionCutsEachProduct) {
    struct Case {
        int y, cr, cb;
        uint16_t pixel15;
        uint8_t rgb24[3];
    } cases[] = {
        {-99, -17, 109, 0x7001, {5, 3, 222}}, {-128, 3, -18, 0x0001, {4, 3, 0}}, {0, 8, -40, 0x1E31, {139, 136, 57}}};
    for (const auto& c : cases) {
        EXPECT_EQ(mdec_pixel15(c.y, c.cr, c.cb, false, false), c.pixel15) << c.y << " " << c.cr << " " << c.cb;
        uint8_t rgb[3];
        mdec_put_pixel24(rgb, c.y, c.cr, c.cb, false);
        EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>(c.rgb24, c.rgb24 + 3)) << c.y;
    }
}

TEST_F(MdecStandard, StopReasonsAndZeroScale) {
    send({0x30000002, 0xFE00FE00, 0xFE00FE00});
    MdecDebugState dbg;
    mdec_debug_get_state(&dbg);
    EXPECT_EQ(dbg.decode_stop_reason, 2u);
    send({0x28000002, 0xFE00FE00, 0xFE00FE00});
    mdec_debug_get_state(&dbg);
    EXPECT_EQ(dbg.decode_stop_reason, 1u);

    send({0x38000006});  // all-zero scale table after start-up: every pixel is 0
    send(kMacroblock);
    auto out = read_all();
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out[0], 0x42104210u);
    send({0x30000006});
    send(kMacroblock);
    out = read_all();
    EXPECT_EQ(out[0] & 0xFFFFFF, 0x808080u);
}

TEST_F(MdecStandard, ActivityQueries) {
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    EXPECT_EQ(mdec_recently_active(0), 0);
    psx_cycle_count = 1000;
    send({0x30000006});
    send(kMacroblock);
    psx_cycle_count = 1000 + 169344;
    EXPECT_EQ(mdec_recently_active(0), 1);
    psx_cycle_count = 1000 + 169345;
    EXPECT_EQ(mdec_recently_active(0), 0);
    EXPECT_EQ(mdec_color_age_cycles(), 169345);
}

TEST_F(MdecStandard, SnapshotSizesAndRefusals) {
    EXPECT_EQ(mdec_snapshot_bytes(), 340u);
    send({0x28000001, 0xFE0000C8});
    mdec_dma_read_word();
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    ASSERT_EQ(snap.size(), 340u + 64);
    mdec_snapshot_write(snap.data());
    EXPECT_EQ(mdec_snapshot_validate(snap.data(), snap.size()), 1);
    std::vector<uint8_t> bad = snap;
    bad[328] = 2;  // output size below output position
    bad[329] = bad[330] = bad[331] = 0;
    EXPECT_EQ(mdec_snapshot_validate(bad.data(), bad.size()), 0);
    std::vector<uint8_t> longer = snap;
    longer.resize(snap.size() + 912);
    EXPECT_EQ(mdec_snapshot_validate(longer.data(), longer.size()), 1);  // tail ignored by the standard model

    const auto remaining = read_all();
    ASSERT_EQ(mdec_snapshot_read(snap.data(), snap.size()), 1);
    EXPECT_EQ(read_all(), remaining);

    psx_cycle_count = 5000;
    std::vector<uint8_t> aged = snap;
    aged[332] = 0xE8;  // age 1000
    aged[333] = 0x03;
    for (int i = 334; i < 340; ++i) aged[i] = 0;
    ASSERT_EQ(mdec_snapshot_read(aged.data(), aged.size()), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 1000);
    aged[0] = 1;  // version 1: an age of 1000 means no colour decode yet
    ASSERT_EQ(mdec_snapshot_read(aged.data(), aged.size()), 1);
    EXPECT_EQ(mdec_color_age_cycles(), -1);
}

std::vector<uint8_t> section() {
    std::vector<uint8_t> bytes(mdec_snapshot_bytes());
    mdec_snapshot_write(bytes.data());
    return bytes;
}

// Sections written from driven states keep their bytes, and read back into a fresh start they
// come out the same.
TEST(MdecSection, BytesAreUnchangedAndReadBack) {
    const struct {
        const char* model;
        size_t size;
        uint32_t crc;
    } cases[] = {{"", 340 + 2 * 4, 0x704E65F8u}, {"octoshock-2.4.2", 340 + 913, 0x17ECBBFEu}};
    for (const auto& c : cases) {
        start(c.model);
        mdec_write(kControl, 0x60000000);
        send_tables();
        psx_cycle_count = 3000;
        send({0x30000006});
        for (uint32_t w : kMacroblock) {
            send({w});
            mdec_source_advance(128);
        }
        for (int i = 0; i < 3; ++i) mdec_dma_read_word();
        send({0x38000004, 0xFE000010, 0xFE000020});
        mdec_source_advance(100);
        psx_cycle_count = 5000;
        const std::vector<uint8_t> bytes = section();
        EXPECT_EQ(bytes.size(), c.size) << c.model;
        EXPECT_EQ(crc32_compute(bytes.data(), bytes.size()), c.crc) << c.model;

        start(c.model);
        psx_cycle_count = 5000;
        ASSERT_EQ(mdec_snapshot_read(bytes.data(), bytes.size()), 1) << c.model;
        EXPECT_EQ(section(), bytes) << c.model;
    }
    testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", nullptr);
}

// The decoder takes no input before 32 words or the command's last are in, holds a block back
// while the output FIFO is full, and a state saved with a block partly read by the CPU goes on the
// same way after it is read back into a fresh start.
TEST(MdecConsole, StateSavedMidMacroblockGoesOnTheSame) {
    testsupport::set_switch("PSX_CONSOLE_TIMING", "1");
    start("");
    mdec_write(kControl, 0x60000000);
    send_tables();
    mdec_write(kData, 0x38000000 | 12);  // two macroblocks of six one-word blocks
    send(kMacroblock);
    send({kMacroblock.begin(), kMacroblock.begin() + 4});
    EXPECT_EQ(mdec_read(kControl) & 0xC0070000u, 0x80040000u) << "nothing decoded before the last word";
    send({kMacroblock.begin() + 4, kMacroblock.end()});
    EXPECT_EQ(mdec_read(kControl) & 0xC0070000u, 0x40010000u) << "Y1 out, Y2 held, the input not used up";
    for (int i = 0; i < 10; ++i) mdec_read(kData);
    const std::vector<uint8_t> saved = section();
    auto go_on = [] {
        std::vector<uint32_t> out;
        for (int i = 0; i < 246; ++i) out.push_back(mdec_read(kData));
        out.push_back(mdec_read(kControl));
        return out;
    };
    const std::vector<uint32_t> first = go_on();
    EXPECT_EQ(first.back(), 0x8604FFFFu) << "all read, idle";
    start("");
    ASSERT_EQ(mdec_snapshot_read(saved.data(), saved.size()), 1);
    EXPECT_EQ(section(), saved);
    EXPECT_EQ(go_on(), first);
    testsupport::set_switch("PSX_CONSOLE_TIMING", "0");
}

TEST(MdecReference, BlockCostPerModel) {
    struct Case {
        const char* model;
        uint32_t cost;
    } cases[] = {{"octoshock-2.3", 474},
                 {"nymashock-1.29.0", 512},
                 {"nymashock-1.32.1", 512},
                 {"octoshock-2.4.2", 512},
                 {"octoshock-2.6.2", 512}};
    for (const auto& c : cases) {
        start(c.model);
        EXPECT_EQ(mdec_source_active(), 1);
        EXPECT_EQ(mdec_source_block_cost(), c.cost) << c.model;
        EXPECT_EQ(mdec_read(kControl), 0x80000000u);
        EXPECT_EQ(mdec_snapshot_bytes(), 1253u);
    }
    testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", nullptr);
}

TEST(MdecReference, UnknownModelExits) {
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", "nosuch");
            mdec_init();
        },
        testing::ExitedWithCode(2), "\\[mdec-source\\] unknown model");
}

// Runs the DMA channel 1 placement the way the DMA controller does.
// Both tables and one colour macroblock, as one stream of DMA words.
std::vector<uint32_t> tables_and_macroblock() {
    std::vector<uint32_t> input = {0x40000001};
    input.insert(input.end(), 32, 0x02020202);
    input.push_back(0x60000000);
    input.insert(input.end(), 4, 0x5A825A82);
    input.insert(input.end(), 28, 0);
    input.push_back(0x30000006);
    input.insert(input.end(), kMacroblock.begin(), kMacroblock.end());
    return input;
}

std::vector<uint32_t> reference_decode(const std::vector<uint32_t>& input, uint32_t out_words) {
    mdec_write(kControl, 0x60000000);
    std::vector<uint32_t> ram(out_words, 0xDEADBEEF);
    size_t sent = 0, got = 0;
    while (got < out_words) {
        if (sent < input.size()) sent += mdec_dma_write_words(input.data() + sent, uint32_t(input.size() - sent));
        mdec_source_advance(128);
        while (mdec_device().source_mdec.out_count > 0 && got < out_words) {
            int32_t off = 0;
            const uint32_t w = mdec_source_dma_read(&off);
            ram.at(size_t(int64_t(got) + off)) = w;
            ++got;
        }
    }
    return ram;
}

TEST(MdecReference, PlacementMatchesTheStandardModel) {
    const std::vector<uint32_t> input = tables_and_macroblock();

    start("octoshock-2.4.2");
    const auto ref = reference_decode(input, 192);
    start("");
    send(input);
    const auto std_out = read_all();
    EXPECT_EQ(ref, std_out);
    testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", nullptr);
}

// The kinds the event ring holds after a reset, the two tables and one macroblock, in order.
std::vector<uint32_t> event_kinds() {
    std::vector<MdecTraceRecord> r(mdec_debug_get_event_total());
    r.resize(mdec_debug_copy_events(0, r.size(), r.data(), uint32_t(r.size())));
    std::vector<uint32_t> kinds;
    for (const auto& e : r) kinds.push_back(e.kind);
    return kinds;
}

TEST(MdecEvents, BothModelsRecordCommandsDecodesAndResets) {
    enum : uint32_t { Reset = 1, Ctrl, Begin, Done, Decoded, Drained = 10 };
    const std::vector<uint32_t> commands = {Begin, Done, Begin, Done, Begin, Decoded, Done};
    const std::vector<uint32_t> input = tables_and_macroblock();
    for (const char* model : {"", "octoshock-2.4.2"}) {
        start(model);
        mdec_write(kControl, 0x80000000);
        std::vector<uint32_t> want = {Reset, Ctrl, Ctrl};
        want.insert(want.end(), commands.begin(), commands.end());
        if (*model) {
            reference_decode(input, 192);
        } else {
            mdec_write(kControl, 0x60000000);
            send(input);
            read_all();
            want.push_back(Drained);
        }
        EXPECT_EQ(event_kinds(), want) << "model \"" << model << "\"";
        mdec_debug_clear();
        EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    }
    testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", nullptr);
}

TEST(MdecReference, OffsetsClockAndFifo) {
    start("octoshock-2.4.2");
    // Output placement of a 24-bit macroblock: words 1, 7 and 49 get offsets 0, 6, -42.
    mdec_device().source_mdec.out_row_words = 6;
    mdec_device().source_mdec.out_row = 0;
    mdec_device().source_mdec.out_row_left = 6;
    mdec_device().source_mdec.out_count = 32;
    int32_t offsets[49];
    for (int i = 0; i < 49; ++i) {
        if (mdec_device().source_mdec.out_count == 0) mdec_device().source_mdec.out_count = 32;
        mdec_source_dma_read(&offsets[i]);
    }
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[6], 6);
    EXPECT_EQ(offsets[48], -42);

    start("octoshock-2.4.2");
    mdec_write(kControl, 0x60000000);
    mdec_device().source_mdec.clock = 128;
    mdec_write(kData, 0x28000002);  // mono 8-bit, two words
    mdec_source_advance(128);
    mdec_dma_write_word(0xFE0000C8);  // completes a block
    EXPECT_EQ(mdec_device().source_mdec.clock, 128 - 512);

    start("octoshock-2.4.2");
    mdec_device().source_mdec.state = 4;  // waiting for the output FIFO to drain
    mdec_device().source_mdec.staged_words = 10;
    mdec_device().source_mdec.out_count = 32;
    mdec_device().source_mdec.in_count = 30;
    const uint32_t nine[9] = {};
    EXPECT_EQ(mdec_dma_write_words(nine, 9), 2u);
    mdec_write(kData, 1);
    EXPECT_EQ(mdec_device().source_mdec.in_count, 32u);
    testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", nullptr);
}

TEST(MdecReference, SnapshotTail) {
    start("octoshock-2.4.2");
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    mdec_snapshot_write(snap.data());
    EXPECT_EQ(mdec_snapshot_validate(snap.data(), snap.size()), 1);
    EXPECT_EQ(mdec_snapshot_validate(snap.data(), snap.size() - 1), 0);
    std::vector<uint8_t> bad = snap;
    const int32_t clock = -512 - 1;
    for (int i = 0; i < 4; ++i) bad[340 + 516 + i] = uint8_t(uint32_t(clock) >> (8 * i));
    EXPECT_EQ(mdec_snapshot_validate(bad.data(), bad.size()), 0);
    for (int i = 0; i < 4; ++i) bad[340 + 516 + i] = uint8_t(128u >> (8 * i));
    EXPECT_EQ(mdec_snapshot_validate(bad.data(), bad.size()), 1);
    EXPECT_EQ(mdec_snapshot_read(snap.data(), snap.size()), 1);
    testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", nullptr);
}

}  // namespace
