// Command arithmetic: perspective transform, NCLIP, lighting, colour and vector commands.
#include <array>
#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/gte.h"
#include "tests/runtime/gte/fakes.h"

namespace {

class CommandTest : public GteTest {};

// The commands run on one register state, so their order matters: NCLIP reads the screen FIFO and
// AVSZ3 the depths that RTPT left behind.
TEST_F(CommandTest, RtptNclipAvsz3AndRtpsOnOneScene) {
    projection_setup();
    vector(0, 100, -50, 1000);
    vector(1, -300, 200, 2000);
    vector(2, 2000, 0, 500);
    // V0 has SZ = H = 1000, so it lands at (160 + 100, 120 - 50) = (260, 70), or 0x00460104. V1 is
    // halved to (10, 220). V2 has H equal to 2 * SZ, so the division overflows to 0x1FFFF and X
    // clamps to 1023. FLAG then holds bits 17, 14 and 12 for the division, SX and IR0, plus the
    // summary bit 31.
    run(0x00080030);  // RTPT
    expect({{'D', 12, 0x00460104},
            {'D', 13, 0x00DC000A},
            {'D', 14, 0x007803FF},
            {'D', 15, 0x007803FF},
            {'D', 17, 1000},
            {'D', 18, 2000},
            {'D', 19, 500},
            {'D', 24, 0x020FFF00},
            {'D', 8, 0x1000},
            {'C', 31, 0x80025000}});

    // Twice the signed area of (260, 70), (10, 220) and (1023, 120) is -126950, or 0xFFFE101A.
    run(0x00000006);  // NCLIP
    expect({{'D', 24, 0xFFFE101A}, {'C', 31, 0}});

    gte_write_ctrl(&cpu, 29, 0x155);
    // The depths add up to 3500, and 3500 * 0x155 = 0x12361C. OTZ is that value shifted right by
    // 12.
    run(0x0008002D);  // AVSZ3
    expect({{'D', 24, 0x0012361C}, {'D', 7, 0x123}});

    // The quotient is now exactly 1.0, so MAC0 = 0x100 * 0x10000 + 0x100000 = 0x01100000. IR0
    // still clamps, but bit 12 alone does not raise the summary bit.
    run(0x00080001);  // RTPS of V0 alone
    expect({{'D', 14, 0x00460104}, {'D', 24, 0x01100000}, {'C', 31, 0x00001000}});
}

// One command run from a zeroed register file: setup names just the registers that matter, and
// registers missing from result go unchecked.
struct CommandCase {
    const char* name;
    std::vector<RegOp> setup;
    // The low 6 bits choose the command. Bit 19 (sf) shifts results right by 12 and bit 10 (lm)
    // clamps negative IR values to 0; for MVMVA, bits 17-18, 15-16 and 13-14 select matrix, vector
    // and translation.
    uint32_t command;
    std::vector<RegOp> result;
};

TEST_F(CommandTest, CommandTable) {
    // In the far-colour fault case the identity matrix would give 10, 20, 30, but the first column
    // and the far colour feed just the flags, so MAC1 is 0. IR1 is flagged because 0x8000 + 10
    // exceeds 0x7FFF. In the odd matrix case the first row is -0x10, 0x10, IR0, with 0x10 from red
    // 1 shifted left by 4. The other rows repeat RT13 and RT22: 3 * 0x800 * 0x100 >> 12 = 0x180
    // and 3 * 0x200 * 0x100 >> 12 = 0x60.
    const CommandCase cases[] = {
        {"NCS saturates the colour FIFO without the summary bit",
         {{'C', 12, 4096}, {'C', 17, 0x1000}, {'C', 18, 0x10000000}, {'C', 20, 0x1000}, {'D', 1, 4096}},
         0x0008001E,
         {{'D', 22, 0x00FFFFFF}, {'D', 11, 4096}, {'D', 25, 4096}, {'C', 31, 0x00380000}}},
        {"SQR of -0x8000 saturates IR1",
         {{'D', 9, 0xFFFF8000}},
         0x00000028,
         {{'D', 25, 0x40000000}, {'D', 9, 0x7FFF}, {'C', 31, 0x81000000}}},
        {"MVMVA far-colour fault",
         {{'C', 0, 0x1000},
          {'C', 2, 0x1000},
          {'C', 4, 0x1000},
          {'C', 21, 0x8000},
          {'D', 0, 10 | 20 << 16},
          {'D', 1, 30}},
         0x00084012,
         {{'D', 25, 0}, {'D', 26, 20}, {'D', 27, 30}, {'C', 31, 0x81000000}}},
        {"MVMVA odd matrix from RGBC red, IR0, RT13 and RT22",
         {{'D', 6, 1},
          {'D', 8, 0x1000},
          {'D', 9, 0x100},
          {'D', 10, 0x100},
          {'D', 11, 0x100},
          {'C', 1, 0x800},
          {'C', 2, 0x200}},
         0x000FE012,
         {{'D', 25, 0x100}, {'D', 26, 0x180}, {'D', 27, 0x60}, {'C', 31, 0}}},
        {"MVMVA light matrix times V1 plus background",
         {{'C', 8, 0x1000}, {'C', 10, 0x1000}, {'C', 12, 0x1000}, {'C', 13, 5}, {'D', 2, 7 | 8 << 16}, {'D', 3, 9}},
         0x000AA012,
         {{'D', 25, 12}, {'D', 26, 8}, {'D', 27, 9}}},
        {"AVSZ4 with a negative scale",
         {{'C', 30, 0xFFFF}, {'D', 16, 1}, {'D', 17, 1}},
         0x0000002E,
         {{'D', 7, 0}, {'C', 31, 0x80040000}}},
        {"AVSZ3 in range",
         {{'C', 29, 0x155}, {'D', 17, 0x1000}, {'D', 18, 0x1000}, {'D', 19, 0x1000}},
         0x0000002D,
         {{'D', 24, 0x3FF000}, {'D', 7, 0x3FF}, {'C', 31, 0}}},
        {"AVSZ3 above 0xFFFF clamps OTZ",
         {{'C', 29, 0x1000}, {'D', 17, 0xFFFF}, {'D', 18, 0xFFFF}},
         0x0000002D,
         {{'D', 7, 0xFFFF}, {'C', 31, 0x80040000}}},
        {"AVSZ3 above 2^31 sets MAC0 overflow",
         {{'C', 29, 0x7FFF}, {'D', 17, 0xFFFF}, {'D', 18, 0xFFFF}, {'D', 19, 0xFFFF}},
         0x0000002D,
         {{'D', 7, 0xFFFF}, {'C', 31, 0x80050000}}},
        {"OP with sf=0, lm=1: negative result clamps to 0",
         {{'C', 2, 1}, {'D', 11, 0xFFFFFFFF}},
         0x0000040C,
         {{'D', 25, 0xFFFFFFFF}, {'D', 9, 0}, {'C', 31, 0x81000000}}},
        {"a command starts from FLAG 0", {{'C', 31, 0x7FFFF000}}, 0x00000028, {{'C', 31, 0}}},
        {"GPL adds to the unshifted MAC",
         {{'D', 25, 100}, {'D', 8, 0x1000}, {'D', 9, 0x10}},
         0x0008003E,
         {{'D', 25, 116}, {'D', 9, 116}}},
        {"GPF scales IR by IR0",
         {{'D', 8, 0x800}, {'D', 9, 0x100}, {'D', 10, 0x200}, {'D', 11, 0x400}, {'D', 6, 0x77000000}},
         0x0008003D,
         {{'D', 25, 0x80}, {'D', 26, 0x100}, {'D', 27, 0x200}, {'D', 22, 0x77201008}}},
        {"DPCT cues the three FIFO entries in order",
         {{'D', 6, 0x55000000}, {'D', 20, 0x00112233}, {'D', 21, 0x00445566}, {'D', 22, 0x00778899}},
         0x0008002A,
         {{'D', 20, 0x55112233}, {'D', 21, 0x55445566}, {'D', 22, 0x55778899}}},
        {"DPCS full cue reaches the far colour",
         {{'D', 6, 0x00808080}, {'D', 8, 0x1000}, {'C', 21, 0x10}, {'C', 22, 0x20}, {'C', 23, 0x30}},
         0x00080010,
         {{'D', 22, 0x00030201}, {'D', 25, 0x10}, {'D', 26, 0x20}, {'D', 27, 0x30}}},
        {"INTPL half way",
         {{'D', 8, 0x800},
          {'D', 9, 0x100},
          {'D', 10, 0x100},
          {'D', 11, 0x100},
          {'C', 21, 0x300},
          {'C', 22, 0x100},
          {'C', 23, 0}},
         0x00080011,
         {{'D', 25, 0x200}, {'D', 26, 0x100}, {'D', 27, 0x80}}},
        {"NCCS light colour sums past 44 bits flag their rows",
         {{'C', 8, 0x1000},
          {'C', 9, 0x10000000},
          {'C', 11, 0x1000},
          {'C', 13, 0x7FFFFFFF},
          {'C', 14, 0x7FEFFFFF},
          {'C', 15, 0x80000000},
          {'C', 16, 0x7FFF7FFF},
          {'C', 17, 0x7FFF7FFF},
          {'C', 18, 0x7FFF7FFF},
          {'C', 19, 0x80008000},
          {'C', 20, 0x8000},
          {'D', 0, 0x7FFF},
          {'D', 6, 0x80808080}},
         0x0008001B,
         {{'C', 31, 0xC3F80000},
          {'D', 25, 0xFFFFC000},
          {'D', 26, 0x3FFF},
          {'D', 27, 0x3FFF},
          {'D', 9, 0xFFFFC000},
          {'D', 10, 0x3FFF},
          {'D', 11, 0x3FFF},
          {'D', 22, 0x80FFFF00}}},
        {"CC multiplies the light colour by RGBC",
         {{'C', 13, 0x100}, {'C', 14, 0x100}, {'C', 15, 0x100}, {'D', 6, 0x00FF8040}},
         0x0008001C,
         {{'D', 25, 0x40}, {'D', 26, 0x80}, {'D', 27, 0xFF}, {'D', 22, 0x000F0804}}},
    };
    // INTPL shows the blend: IR0 = 0x800 is one half, so 0x100 moves half way to 0x300 and gives
    // 0x200. Colours enter the FIFO as MAC / 16 with the code byte of RGBC on top, hence 0x80,
    // 0x100, 0x200 become 0x77201008 in the GPF case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Registers left by the previous case would otherwise feed this one, as setup does not
        // write zeros for the ones it omits.
        cpu = CPUState{};
        apply(c.setup);
        run(c.command);
        expect(c.result);
    }
}

// With DQA = 1 and DQB = 0, MAC0 is the perspective quotient itself, in 16.16. For H = 1000 and SZ
// = 3000 that is 0x5555, one third. Once H reaches 2 * SZ, as with 0x200 and 0x100, the quotient
// sticks at 0x1FFFF and FLAG bit 17 is set; SZ = 0x101 is just inside.
TEST_F(CommandTest, ReciprocalThroughRtpsDepthCue) {
    const struct {
        uint32_t h;
        int16_t sz;
        uint32_t mac0;
        bool overflow;
    } cases[] = {{0x200, 0x101, 0x1FE02, false}, {0x200, 0x100, 0x1FFFF, true}, {1000, 3000, 0x5555, false},
                 {1000, 1000, 0x10000, false},   {1000, 0, 0x1FFFF, true},      {0, 1, 0, false}};
    for (const auto& c : cases) {
        cpu = CPUState{};
        apply({{'C', 0, 0x1000}, {'C', 2, 0x1000}, {'C', 4, 0x1000}, {'C', 26, c.h}, {'C', 27, 1}, {'C', 28, 0}});
        vector(0, 0, 0, c.sz);
        run(0x00080001);
        EXPECT_EQ(data(24), c.mac0) << c.h << "/" << c.sz;
        EXPECT_EQ((ctrl(31) >> 17) & 1, c.overflow ? 1u : 0u) << c.h << "/" << c.sz;
    }
}

// The depth and FLAG bit 22 follow A_z >> 12 whatever sf says, while IR3 saturates on the value
// that sf selects. With sf=0 and VZ = 16, A_z is 0x10000: IR3 clamps to 0x7FFF, yet A_z >> 12 is
// 16, so bit 22 stays clear. Bit 22 does not raise the summary bit. A depth of -100 stores 0 in
// SZ3, which sets bit 18 and makes the division overflow too.
TEST_F(CommandTest, RtpsDepthEdges) {
    const struct {
        const char* name;
        int32_t trz;
        int16_t vz;
        uint32_t command;
        uint32_t ir3, sz3, flag;
    } cases[] = {
        {"sf=0, A_z=0x10000: IR3 saturates without bit 22", 0, 16, 0x00000001, 0x7FFF, 16,
         0x80020000},  // bit 17 counts in the summary
        {"sf=0, A_z>>12=0x8000 sets bit 22", 0x8000, 0, 0x00000001, 0x7FFF, 0x8000, 0x00400000},
        {"sf=1, A_z>>12=0x9000", 0x9000, 0, 0x00080001, 0x7FFF, 0x9000, 0x00400000},
        {"behind the camera", -100, 0, 0x00080001, 0xFFFFFF9C, 0, 0x80060000},
        {"plain vertex", 0, 1000, 0x00080001, 1000, 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu = CPUState{};
        apply({{'C', 0, 0x1000},
               {'C', 2, 0x1000},
               {'C', 4, 0x1000},
               {'C', 7, static_cast<uint32_t>(c.trz)},
               {'C', 26, 1000}});
        vector(0, 0, 0, c.vz);
        run(c.command);
        EXPECT_EQ(data(11), c.ir3);
        EXPECT_EQ(data(19), c.sz3);
        EXPECT_EQ(ctrl(31), c.flag);
    }
}

// RTPT with translations around the size where a row's partial sums can leave 44 bits, the view
// offset added to them, and the largest products of either sign: each row's overflow flags, its
// wrapped and shifted MAC, the depth and the screen FIFO of all three vertices.
TEST_F(CommandTest, RtptSumsAroundTheEdgeOfTheirRange) {
    // A translation enters the sum shifted left by 12, so kEdge leaves 2^32 below the 44-bit limit
    // of 2^43. Three products of at most 2^30 each cannot use that up. The constant is built from
    // two halves because 1 << 31 does not fit a signed int.
    constexpr int32_t kEdge = (1 << 30) + ((1 << 30) - (1 << 20));  // 2^31 - 2^20
    // FLAG, MAC1-3, IR1-3, SXY0-2, SXYP, SZ0-3, MAC0, IR0
    using Result = std::array<uint32_t, 17>;
    const struct {
        const char* name;
        int32_t tr[3];
        // Added to TRX for the command: kEdge - 1 + 2^20 = 0x7FFFFFFF, which leaves no room for
        // V0's products, so X alone overflows in that case.
        int32_t view_x;
        int16_t rt;    // every matrix entry
        int16_t v[3];  // V0-V2, each component the same
        uint32_t command;
        // MAC1-3 and IR1-3 belong to V2, the last vertex; where V2 is 0 they show the translation
        // alone. A screen entry of 0x26B0293 is IR = 0x7FFF at depth 0xFFFF: 1000 / 65535 of it is
        // just under 500, giving (659, 619). When a positive sum passes 2^43 it wraps to negative,
        // so that vertex gets depth 0.
        Result want;
    } cases[] = {
        {"positive, just inside",
         {kEdge - 1, kEdge - 1, kEdge - 1},
         0,
         -0x8000,
         {-0x8000, 0x7FFF, 0},
         0x00080030,
         {0x81C40000, 0x7FEFFFFF, 0x7FEFFFFF, 0x7FEFFFFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x26B0293, 0x26B0293, 0x26B0293,
          0x26B0293, 0x1234, 0xFFFF, 0xFFFF, 0xFFFF, 0x13E800, 0x13E}},
        {"positive, at the edge",
         {kEdge, kEdge, kEdge},
         0,
         -0x8000,
         {-0x8000, 0x7FFF, 0},
         0x00080030,
         {0x81C40000, 0x7FF00000, 0x7FF00000, 0x7FF00000, 0x7FFF, 0x7FFF, 0x7FFF, 0x26B0293, 0x26B0293, 0x26B0293,
          0x26B0293, 0x1234, 0xFFFF, 0xFFFF, 0xFFFF, 0x13E800, 0x13E}},
        {"positive, past it",
         {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
         0,
         -0x8000,
         {-0x8000, 0x7FFF, 0},
         0x00080030,
         {0xF1C6E000, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFF, 0x7FFF, 0x7FFF, 0xFC00FC00, 0x26B0293, 0x26B0293,
          0x26B0293, 0x1234, 0x0, 0xFFFF, 0xFFFF, 0x13E800, 0x13E}},
        {"negative, just inside",
         {1 - kEdge, 1 - kEdge, 1 - kEdge},
         0,
         0x7FFF,
         {-0x8000, 0x7FFF, 0},
         0x00080030,
         {0x81C6F000, 0x80100001, 0x80100001, 0x80100001, 0xFFFF8000, 0xFFFF8000, 0xFFFF8000, 0xFC00FC00, 0xFC00FC00,
          0xFC00FC00, 0xFC00FC00, 0x1234, 0x0, 0x0, 0x0, 0x20FFF00, 0x1000}},
        {"negative, past it",
         {INT32_MIN, INT32_MIN, INT32_MIN},
         0,
         0x7FFF,
         {-0x8000, 0x7FFF, 0},
         0x00080030,
         {0x8FC6F000, 0x80000000, 0x80000000, 0x80000000, 0xFFFF8000, 0xFFFF8000, 0xFFFF8000, 0x26B0293, 0xFC00FC00,
          0xFC00FC00, 0xFC00FC00, 0x1234, 0xFFFF, 0x0, 0x0, 0x20FFF00, 0x1000}},
        {"the view offset takes X past it",
         {kEdge - 1, 0, 4000},
         1 << 20,
         -0x8000,
         {-0x8000, 0x7FFF, 0},
         0x00080030,
         {0xC1C7E000, 0x7FFFFFFF, 0x0, 0xFA0, 0x7FFF, 0x0, 0xFA0, 0x26BFEAC, 0xFC0003FF, 0x7803FF, 0x7803FF, 0x1234,
          0xFFFF, 0x0, 0xFA0, 0x500000, 0x500}},
        {"the largest products without a translation",
         {0, 0, 0},
         0,
         -0x8000,
         {-0x8000, 0x7FFF, 0},
         0x00080030,
         {0x81C6F000, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x26B0293, 0xFC00FC00, 0x7800A0, 0x7800A0, 0x1234, 0xFFFF, 0x0, 0x0,
          0x20FFF00, 0x1000}},
        {"sf=0 keeps the low 32 bits",
         {kEdge - 1, 1 - kEdge, 0x7FFFFFFF},
         0,
         -0x8000,
         {-0x8000, 0x7FFF, 0},
         0x00000030,
         {0x91C6E000, 0xFFFFF000, 0x1000, 0xFFFFF000, 0xFFFFF000, 0x1000, 0xFFFFF000, 0xFC00FC00, 0x26B0293, 0xB60061,
          0xB60061, 0x1234, 0x0, 0xFFFF, 0xFFFF, 0x13E800, 0x13E}},
        {"lm=1, small translation behind the camera",
         {-5000, 3000, -100},
         0,
         0x1234,
         {-0x8000, 0x7FFF, 0x100},
         0x00080430,
         {0x81C63000, 0xFFFFEFE1, 0xF21, 0x305, 0x0, 0xF21, 0x305, 0x7800A0, 0x26B0293, 0x3FF00A0, 0x3FF00A0, 0x1234,
          0x0, 0xFFFF, 0x305, 0x15B2D00, 0x1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu = CPUState{};
        projection_setup();
        for (int i = 0; i < 3; ++i) apply({{'C', 5u + i, static_cast<uint32_t>(c.tr[i])}});
        // Fills both halves of a matrix register with the same entry, so 0x1234 becomes
        // 0x12341234.
        const uint32_t pair = static_cast<uint16_t>(c.rt) * 0x10001u;
        // Must follow projection_setup(), whose identity matrix it overwrites. The 0x1234 put in
        // SZ3 is pushed down by the three new depths and must end up in SZ0.
        apply({{'C', 0, pair}, {'C', 1, pair}, {'C', 2, pair}, {'C', 3, pair}, {'C', 4, pair}, {'D', 19, 0x1234}});
        for (int i = 0; i < 3; ++i) vector(i, c.v[i], c.v[i], c.v[i]);
        const GteRenderView view{c.view_x, 0, 0}, none{};
        gte_render_view_set(&view);
        run(c.command);
        // Puts a zero view back at once, so the offset does not reach later projections.
        gte_render_view_set(&none);
        Result got{};
        const unsigned regs[17] = {31, 25, 26, 27, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 24, 8};
        // FLAG is control register 31; data register 31 is a different register, so entry 0 needs
        // its own read.
        for (int i = 0; i < 17; ++i) got[i] = i == 0 ? ctrl(31) : data(regs[i]);
        EXPECT_EQ(got, c.want);
    }
}

// The points (0,0), (10,0), (0,10) give 100, and swapping the last two gives -100. The extreme
// corners give -65535 * 65535, which is below -2^31: MAC0 keeps the low 32 bits, 0x0001FFFF, and
// FLAG gets bit 15 plus the summary.
TEST_F(CommandTest, NclipWindingAndOverflow) {
    const struct {
        uint32_t sxy[3];
        uint32_t mac0, flag;
    } cases[] = {
        {{0x00000000, 0x0000000A, 0x000A0000}, 100, 0},
        {{0x00000000, 0x000A0000, 0x0000000A}, static_cast<uint32_t>(-100), 0},
        {{0x80007FFF, 0x80008000, 0x7FFF8000}, 0x0001FFFF, 0x80008000},
    };
    for (const auto& c : cases) {
        cpu = CPUState{};
        apply({{'D', 12, c.sxy[0]}, {'D', 13, c.sxy[1]}, {'D', 14, c.sxy[2]}});
        run(0x00000006);
        EXPECT_EQ(data(24), c.mac0);
        EXPECT_EQ(ctrl(31), c.flag);
    }
}

}  // namespace
