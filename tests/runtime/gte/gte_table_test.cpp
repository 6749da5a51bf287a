// The GTE command table through the real program: the guest runs every case of
// tests/guest/gte_cases.h; the expected MAC, IR, screen and colour values come from the console's
// rules computed here: every stage's MAC register is the low 32 bits of its shifted accumulator and
// IR saturates from that register, and a light-colour stage multiplies the IR vector as it was
// before the stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "psx/guest_runner.h"
#include "psx/memory.h"
#include "tests/support/test_support.h"

namespace {

#include "tests/guest/gte_cases.h"

// Two signed 16-bit values share a register word. These helpers take one half and keep its sign.
int16_t lo16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
int16_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// Reference model of one command: construct it from a case, call run once, then read results. It
// calls none of the emulator's own GTE functions, so a mistake there cannot cancel out here. IR[0]
// is the blend factor, and the working vector sits at indices 1 to 3 of IR and MAC, hence the i +
// 1 throughout.
struct Gte {
    int16_t V[3][3]{};
    uint32_t RGBC = 0;
    int16_t IR[4]{};
    int32_t MAC[4]{};
    uint32_t SXY[3]{};
    uint32_t RGB[3]{};
    uint16_t SZ3 = 0;
    int16_t RT[3][3]{}, L[3][3]{}, LC[3][3]{};
    int32_t TR[3]{}, BK[3]{}, FC[3]{};
    int32_t OFX = 0, OFY = 0;
    uint16_t H = 0;
    int sf = 0;
    bool lm = false;

    // Nine elements are packed row by row into five words: w[1] holds m[0][2] in its low half and
    // m[1][0] in its high half. The high half of w[4] is unused.
    static void matrix(const uint32_t* w, int16_t m[3][3]) {
        const int16_t e[9] = {lo16(w[0]), hi16(w[0]), lo16(w[1]), hi16(w[1]), lo16(w[2]),
                              hi16(w[2]), lo16(w[3]), hi16(w[3]), lo16(w[4])};
        for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = e[i];
    }

    explicit Gte(const gte_table_case& c) {
        uint32_t d[32] = {};
        // Case data is scattered to its register numbers, and registers the case does not list
        // stay 0. The control words need no such map, since their index is the register number.
        for (int i = 0; i < GTE_TABLE_DATA; ++i) d[gte_table_data_regs[i]] = c.data[i];
        for (int v = 0; v < 3; ++v) {
            V[v][0] = lo16(d[2 * v]);
            V[v][1] = hi16(d[2 * v]);
            V[v][2] = lo16(d[2 * v + 1]);
        }
        RGBC = d[6];
        for (int i = 0; i < 4; ++i) IR[i] = lo16(d[8 + i]);
        SXY[2] = d[14];
        for (int i = 0; i < 3; ++i) RGB[i] = d[20 + i];
        for (int i = 1; i < 4; ++i) MAC[i] = static_cast<int32_t>(d[24 + i]);
        matrix(&c.ctrl[0], RT);
        matrix(&c.ctrl[8], L);
        matrix(&c.ctrl[16], LC);
        for (int i = 0; i < 3; ++i) {
            TR[i] = static_cast<int32_t>(c.ctrl[5 + i]);
            BK[i] = static_cast<int32_t>(c.ctrl[13 + i]);
            FC[i] = static_cast<int32_t>(c.ctrl[21 + i]);
        }
        OFX = static_cast<int32_t>(c.ctrl[24]);
        OFY = static_cast<int32_t>(c.ctrl[25]);
        // H takes part in the division as an unsigned value, even though a guest reads the
        // register back sign-extended.
        H = static_cast<uint16_t>(c.ctrl[26]);
        sf = (c.cmd >> 19) & 1 ? 12 : 0;
        lm = (c.cmd >> 10) & 1;
    }

    // Keeps 44 bits and takes bit 43 as the sign, so 2^43 becomes -2^43. The left shift is done
    // unsigned because a signed one could overflow.
    static int64_t wrap44(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20; }
    static int16_t clamp_ir(int32_t v, bool lm) {
        return static_cast<int16_t>(std::clamp<int32_t>(v, lm ? 0 : -0x8000, 0x7FFF));
    }
    void mac_ir(int i, int64_t sum) {
        // The cut to 32 bits comes before the clamp. A shifted sum of +0x80000000 becomes a
        // negative MAC, so IR ends at -0x8000, or at 0 with lm set, and not at 0x7FFF.
        MAC[i] = static_cast<int32_t>(static_cast<uint32_t>(sum >> sf));
        IR[i] = clamp_ir(MAC[i], lm);
    }
    int rgbc(int i) const { return (RGBC >> (8 * i)) & 0xFF; }

    // MAC carries four fraction bits, so 1008 >> 4 gives the colour byte 0x3F. The top byte is
    // copied from RGBC. The queue has to move up before the new entry is stored, or the newest old
    // colour would be lost.
    void push() {
        uint32_t c = RGBC & 0xFF000000u;
        for (int i = 0; i < 3; ++i) c |= static_cast<uint32_t>(std::clamp(MAC[i + 1] >> 4, 0, 255)) << (8 * i);
        RGB[0] = RGB[1];
        RGB[1] = RGB[2];
        RGB[2] = c;
    }

    // Console division: table estimate refined twice, 1.16 fixed point.
    static uint32_t divide(uint32_t h, uint16_t sz3) {
        // This also catches a depth of 0, for which __builtin_clz is undefined.
        if (h >= 2u * sz3) return 0x1FFFF;
        // Shifts the depth until bit 15 is set. For h = 1000 and sz3 = 1000: z = 6, d0 = 64000, i
        // = 244, u = 262, then d = 65572 and 67109, and the result is 0x10000, which is 1.0.
        const int z = __builtin_clz(uint32_t{sz3}) - 16;
        const int64_t d0 = (int64_t{sz3} << z) & 0xFFFF;
        const int i = static_cast<int>(((d0 & 0x7FFF) + 0x40) >> 7);
        // The max matters for i = 256 alone, reached by the largest normalised depths, where the
        // estimate would otherwise be -1.
        const int64_t u = std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101) + 0x101;
        int64_t d = (0x2000080 - d0 * u) >> 8;
        d = (0x80 + d * u) >> 8;
        return static_cast<uint32_t>(std::min<int64_t>(0x1FFFF, ((int64_t{h} << z) * d + 0x8000) >> 16));
    }

    void rtp(const int16_t* v) {
        int64_t a[3];
        for (int r = 0; r < 3; ++r) {
            // The translation is multiplied by 4096 to match the 12 fraction bits of the matrix
            // products. The first two additions wrap, while the last is left unwrapped for the
            // depth step to treat according to sf.
            a[r] = wrap44(wrap44(int64_t{TR[r]} * 4096 + int64_t{RT[r][0]} * v[0]) + int64_t{RT[r][1]} * v[1]) +
                   int64_t{RT[r][2]} * v[2];
            mac_ir(r + 1, a[r]);
        }
        // With sf=1 the depth comes from the 44-bit sum as it wrapped.
        SZ3 = static_cast<uint16_t>(std::clamp<int64_t>((sf ? wrap44(a[2]) : a[2]) >> 12, 0, 0xFFFF));
        // Needs SZ3 from the third row, so it must follow the loop. With n = 0x10000, IR1 = 100
        // and OFX = 160 << 16, the screen X is 260.
        const int64_t n = divide(H, SZ3);
        const int64_t sx = std::clamp<int64_t>((n * IR[1] + OFX) >> 16, -0x400, 0x3FF);
        const int64_t sy = std::clamp<int64_t>((n * IR[2] + OFY) >> 16, -0x400, 0x3FF);
        SXY[0] = SXY[1];
        SXY[1] = SXY[2];
        SXY[2] = static_cast<uint32_t>(sy) << 16 | (static_cast<uint32_t>(sx) & 0xFFFF);
    }

    void light_transform(const int16_t* v) {
        // No wrap is needed: three products of 16-bit values stay below 2^32 in size, far inside
        // 44 bits.
        for (int i = 0; i < 3; ++i) mac_ir(i + 1, int64_t{L[i][0]} * v[0] + int64_t{L[i][1]} * v[1] + int64_t{L[i][2]} * v[2]);
    }
    void light_color() {
        // mac_ir overwrites IR row by row, so without this copy the second row would multiply the
        // first row's result.
        const int16_t ir[3] = {IR[1], IR[2], IR[3]};
        for (int i = 0; i < 3; ++i) {
            int64_t s = int64_t{BK[i]} * 4096;
            for (int j = 0; j < 3; ++j) s = wrap44(s + int64_t{LC[i][j]} * ir[j]);
            mac_ir(i + 1, s);
        }
    }
    void color_multiply() {
        // Each channel reads just its own IR, so working in place is fine. With sf set, IR =
        // 0x1000 keeps the colour: 128 * 4096 * 16 >> 12 = 2048, which push turns back into 128.
        for (int i = 0; i < 3; ++i) mac_ir(i + 1, int64_t{rgbc(i)} * IR[i + 1] * 16);
    }
    // Blends m towards the far colour by IR[0], where 0x1000 is all the way. Take sf set, colour
    // 100 (m = 100 << 16), FC = 0 and IR[0] = 0x800: the difference is -1600, the sum 6553600 -
    // 1600 * 2048 = 3276800, MAC 800, and the pushed byte 50.
    void depth_cue(const int64_t m[3]) {
        for (int i = 0; i < 3; ++i) {
            MAC[i + 1] = static_cast<int32_t>(static_cast<uint32_t>(wrap44(int64_t{FC[i]} * 4096 - m[i]) >> sf));
            // The difference is clamped as signed whatever lm says. Cutting it at 0 would stop a
            // colour from fading towards a darker one.
            IR[i + 1] = clamp_ir(MAC[i + 1], false);
        }
        for (int i = 0; i < 3; ++i) mac_ir(i + 1, m[i] + int64_t{IR[i + 1]} * IR[0]);
    }
    void depth_cue_colour_ir() {
        // The products are taken before depth_cue reuses IR for its differences.
        const int64_t m[3] = {int64_t{rgbc(0)} * IR[1] * 16, int64_t{rgbc(1)} * IR[2] * 16, int64_t{rgbc(2)} * IR[3] * 16};
        depth_cue(m);
    }

    void mvmva(uint32_t cmd) {
        const unsigned mx = (cmd >> 17) & 3, vs = (cmd >> 15) & 3, cv = (cmd >> 13) & 3;
        int16_t m[3][3];
        // Selector 3 names no stored matrix. The rows are put together from the red byte, IR0 and
        // two rotation elements.
        if (mx == 3) {
            const int16_t r = static_cast<int16_t>(rgbc(0) << 4);
            const int16_t rows[3][3] = {{static_cast<int16_t>(-r), r, IR[0]},
                                        {RT[0][2], RT[0][2], RT[0][2]},
                                        {RT[1][1], RT[1][1], RT[1][1]}};
            std::memcpy(m, rows, sizeof m);
        } else {
            std::memcpy(m, mx == 0 ? RT : mx == 1 ? L : LC, sizeof m);
        }
        // V has three rows, so selector 3 must go to IR and not index V. The copy also keeps the
        // source steady while mac_ir overwrites IR.
        const int16_t v[3] = {vs == 3 ? IR[1] : V[vs][0], vs == 3 ? IR[2] : V[vs][1], vs == 3 ? IR[3] : V[vs][2]};
        const int32_t* t = cv == 0 ? TR : cv == 1 ? BK : FC;
        for (int i = 0; i < 3; ++i) {
            // For the far colour selector the result is just the second and third products: the
            // translation and the first column do not enter it.
            if (cv == 2) {
                mac_ir(i + 1, int64_t{m[i][1]} * v[1] + int64_t{m[i][2]} * v[2]);
                continue;
            }
            int64_t s = cv == 3 ? 0 : int64_t{t[i]} * 4096;
            for (int j = 0; j < 3; ++j) s = wrap44(s + int64_t{m[i][j]} * v[j]);
            mac_ir(i + 1, s);
        }
    }

    void run(uint32_t cmd) {
        // The low six bits choose the command, and a code without a case leaves the state as
        // loaded. In the three-vertex commands each vertex runs its whole chain before the next,
        // because the stages share IR and MAC.
        switch (cmd & 0x3F) {
            case 0x01: rtp(V[0]); break;
            case 0x30: for (auto& v : V) rtp(v); break;
            case 0x12: mvmva(cmd); break;
            case 0x1E: light_transform(V[0]); light_color(); push(); break;
            case 0x20: for (auto& v : V) { light_transform(v); light_color(); push(); } break;
            case 0x1B: light_transform(V[0]); light_color(); color_multiply(); push(); break;
            case 0x3F: for (auto& v : V) { light_transform(v); light_color(); color_multiply(); push(); } break;
            case 0x13: light_transform(V[0]); light_color(); depth_cue_colour_ir(); push(); break;
            case 0x16: for (auto& v : V) { light_transform(v); light_color(); depth_cue_colour_ir(); push(); } break;
            case 0x1C: light_color(); color_multiply(); push(); break;
            case 0x14: light_color(); depth_cue_colour_ir(); push(); break;
            case 0x29: depth_cue_colour_ir(); push(); break;
            case 0x10: {
                const int64_t m[3] = {int64_t{rgbc(0)} << 16, int64_t{rgbc(1)} << 16, int64_t{rgbc(2)} << 16};
                depth_cue(m);
                push();
                break;
            }
            case 0x2A:
                for (int pass = 0; pass < 3; ++pass) {
                    // Reading entry 0 on each pass is enough, since push moves the queue up. After
                    // three passes each old colour has been replaced, in its original order.
                    const uint32_t c = RGB[0];
                    const int64_t m[3] = {int64_t(c & 0xFF) << 16, int64_t((c >> 8) & 0xFF) << 16, int64_t((c >> 16) & 0xFF) << 16};
                    depth_cue(m);
                    push();
                }
                break;
            case 0x11: {
                const int64_t m[3] = {int64_t{IR[1]} << 12, int64_t{IR[2]} << 12, int64_t{IR[3]} << 12};
                depth_cue(m);
                push();
                break;
            }
            case 0x3D:
                for (int i = 1; i <= 3; ++i) mac_ir(i, int64_t{IR[0]} * IR[i]);
                push();
                break;
            case 0x3E:
                for (int i = 1; i <= 3; ++i) {
                    // The old MAC is already in result scale, so just the new product is shifted
                    // before the addition.
                    MAC[i] = static_cast<int32_t>(static_cast<uint32_t>(int64_t{MAC[i]} + ((int64_t{IR[0]} * IR[i]) >> sf)));
                    IR[i] = clamp_ir(MAC[i], lm);
                }
                push();
                break;
            case 0x28: {
                const int16_t ir[3] = {IR[1], IR[2], IR[3]};
                for (int i = 0; i < 3; ++i) mac_ir(i + 1, int64_t{ir[i]} * ir[i]);
                break;
            }
            case 0x0C: {
                const int64_t d1 = RT[0][0], d2 = RT[1][1], d3 = RT[2][2];
                // Copies are needed because the first mac_ir replaces IR[1], which the second and
                // third rows still use.
                const int64_t i1 = IR[1], i2 = IR[2], i3 = IR[3];
                mac_ir(1, d2 * i3 - d3 * i2);
                mac_ir(2, d3 * i1 - d1 * i3);
                mac_ir(3, d1 * i2 - d2 * i1);
                break;
            }
        }
    }

    // The order must match the words the guest stores per case, and GTE_TABLE_OUT must equal the
    // length of this list, because whole vectors are compared. IR is sign-extended as a register
    // read returns it.
    std::vector<uint32_t> results() const {
        auto sx = [](int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); };
        return {static_cast<uint32_t>(MAC[1]), static_cast<uint32_t>(MAC[2]), static_cast<uint32_t>(MAC[3]),
                sx(IR[1]), sx(IR[2]), sx(IR[3]), SXY[2], RGB[0], RGB[2]};
    }
};

TEST(GteTable, EveryCommandMatchesTheConsoleRules) {
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("gte_table").string(), &r, error)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_status, 1u);
    ASSERT_EQ(r.mailbox_count, 11u);

    // RTPS with a Y sum of -1.96e12: MAC2 0x349DE898, IR2 0x7FFF, SY2 0x3FF.
    EXPECT_EQ(r.results[0], 0x349DE898u);
    EXPECT_EQ(r.results[1], 0x7FFFu);
    EXPECT_EQ(r.results[2] >> 16, 0x3FFu);
    // NCS whose light-colour rows mix IR1 and IR2: all three rows equal.
    EXPECT_EQ(std::vector<uint32_t>(r.results + 3, r.results + 7), (std::vector<uint32_t>{1008, 1008, 1008, 0x203F3F3F}));
    // The unassigned command left IR1, MAC1 and FLAG alone.
    EXPECT_EQ(r.results[7], 0x1234u);
    EXPECT_EQ(r.results[8], 0x55AAu);
    EXPECT_EQ(r.results[9], 0u);

    // The last mailbox word is the guest address of the result table. The mask turns it into an
    // offset into g_psx_ram.
    const uint32_t table = r.results[10] & g_psx_ram_mask;
    int wrong = 0;
    for (int i = 0; i < GTE_TABLE_CASES; ++i) {
        gte_table_case c;
        gte_table_make(i, &c);
        Gte model(c);
        model.run(c.cmd);
        std::vector<uint32_t> got(GTE_TABLE_OUT);
        // Case i starts 4 * GTE_TABLE_OUT * i bytes into the table, as the rows are stored back to
        // back.
        std::memcpy(got.data(), g_psx_ram + table + 4u * GTE_TABLE_OUT * i, 4 * GTE_TABLE_OUT);
        // The counter rises on mismatches alone, and the command word is printed for the first ten
        // of them.
        if (got != model.results() && ++wrong <= 10)
            ADD_FAILURE() << "case " << i << " command 0x" << std::hex << c.cmd;
        EXPECT_EQ(got, model.results()) << "case " << i;
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
