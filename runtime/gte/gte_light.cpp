// GTE lighting, colour and vector commands.
#include <cstdint>

#include "psx/gte.h"
#include "psx/pgxp.h"
#include "runtime/gte/gte_internal.h"

namespace Kestrivel::GTE {

namespace {

// Computes the GTE's lighting, colour blending, matrix and average-depth commands on the guest's
// registers. Lighting runs in stages: the light matrix turns a normal into intensities, the colour
// matrix and background turn those into a colour, which may be multiplied by RGBC or faded towards
// the far colour, and the result is pushed into the three-entry colour FIFO. Stages chained in one
// command pass a local Stage and write it back once, while the depth cue works on the registers
// themselves. The internal forms only add flags, so their caller clears FLAG first and sets the
// summary bit last.
int64_t rgbc_byte(const GTEState* s, int i) { return (s->RGBC >> (8 * i)) & 0xFF; }

// m = (R x IR1 x 16, G x IR2 x 16, B x IR3 x 16), the colour-times-light terms.
void depth_cue_colour_times_ir(GTEState* s, unsigned word) {
    depth_cue_from_mac(s, rgbc_byte(s, 0) * s->IR[1] * 16, rgbc_byte(s, 1) * s->IR[2] * 16,
                       rgbc_byte(s, 2) * s->IR[3] * 16, word);
}

// Plain three-term product without 44-bit checks, as OP, SQR and GPF use.
void set_all(GTEState* s, const int64_t v[3], unsigned word) {
    for (int i = 0; i < 3; ++i) set_mac_ir(s, i + 1, v[i], word);
}

}  // namespace

namespace {

// A stage's MAC1-3 and IR1-3 while a command runs, and the flags it gathered.
struct Stage {
    int32_t mac[3];
    int16_t ir[3];
    // Only the bits raised by these stages; store adds them to FLAG.
    uint32_t flag;
};

// Starts from the current registers because CC and CDP take their input from the IR values an
// earlier command left.
Stage stage_of(const GTEState* s) { return {{s->MAC[1], s->MAC[2], s->MAC[3]}, {s->IR[1], s->IR[2], s->IR[3]}, 0}; }

void store(GTEState* s, const Stage& st) {
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        s->MAC[i + 1] = st.mac[i];
        s->IR[i + 1] = st.ir[i];
    }
    s->FLAG |= st.flag;
}

// MACi = sum >> (12 sf) as 32 bits (i 0-2); IRi saturates from it, lo its lower bound.
[[gnu::always_inline]] inline void stage_set(Stage& st, int i, int64_t sum, int shift, int32_t lo) {
    // IR saturates from the truncated 32-bit value, not from the full sum, so the order of these
    // two lines matters.
    st.mac[i] = mac32(sum >> shift);
    st.ir[i] = sat_ir_into(st.flag, i + 1, st.mac[i], lo);
}

[[gnu::always_inline]] inline void light_transform_stage(const GTEState* s, const short* v, unsigned word, Stage& st) {
#pragma GCC unroll 3
    // Three 16-bit products reach at most 3 * 2^30, which needs 64-bit terms but stays far inside
    // 44 bits, so no overflow check is made.
    for (int i = 0; i < 3; ++i)
        stage_set(st, i, int64_t{s->L[i][0]} * v[0] + int64_t{s->L[i][1]} * v[1] + int64_t{s->L[i][2]} * v[2],
                  cmd_shift(word), ir_lo(word));
}

// Every row multiplies the IR vector as it was before the stage.
[[gnu::always_inline]] inline void light_color_stage(const GTEState* s, unsigned word, Stage& st) {
    const int64_t ir[3] = {st.ir[0], st.ir[1], st.ir[2]};
    // When all three background terms are narrow, no partial sum can leave 44 bits, and the plain
    // sum below gives the same result and flags as the checked one.
    const bool narrow = narrow_term(s->BK[0]) & narrow_term(s->BK[1]) & narrow_term(s->BK[2]);
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        int64_t sum = int64_t{s->BK[i]} * 4096;
        if (narrow) [[likely]] {
            sum += s->LC[i][0] * ir[0] + s->LC[i][1] * ir[1] + s->LC[i][2] * ir[2];
        } else {
#pragma GCC unroll 3
            // Checked after each addition, since a partial sum can overflow and raise its flag
            // even when the final sum is back in range.
            for (int j = 0; j < 3; ++j) sum = wrap44_into(st.flag, i + 1, sum + s->LC[i][j] * ir[j]);
        }
        stage_set(st, i, sum, cmd_shift(word), ir_lo(word));
    }
}

[[gnu::always_inline]] inline void color_multiply_stage(const GTEState* s, unsigned word, Stage& st) {
#pragma GCC unroll 3
    // An intensity of 4096 stands for 1. A colour byte of 128 gives 128 * 4096 * 16 = 8388608,
    // then 2048 after the 12-bit shift, and push_rgb_stage's shift by 4 returns 128.
    for (int i = 0; i < 3; ++i) stage_set(st, i, rgbc_byte(s, i) * st.ir[i] * 16, cmd_shift(word), ir_lo(word));
}

[[gnu::always_inline]] inline void push_rgb_stage(GTEState* s, Stage& st) {
    // The top byte of RGBC travels unchanged with the new colour.
    uint32_t colour = s->RGBC & 0xFF000000u;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        // A MAC of 5000 gives 312, which is stored as 255 and raises the channel's flag: bit 21
        // for red, 20 for green, 19 for blue.
        int v = st.mac[i] >> 4;
        if (v < 0 || v > 255) {
            st.flag |= 1u << (21 - i);
            v = v < 0 ? 0 : 255;
        }
        colour |= static_cast<uint32_t>(v) << (8 * i);
    }
    // The oldest colour drops out. The FIFO is written directly but the flags are still in st, so
    // a caller has to merge them into FLAG afterwards.
    s->RGB[0] = s->RGB[1];
    s->RGB[1] = s->RGB[2];
    s->RGB[2] = colour;
}

}  // namespace

void light_transform(GTEState* s, short* v, unsigned word) {
    Stage st = stage_of(s);
    light_transform_stage(s, v, word, st);
    store(s, st);
}

void light_color(GTEState* s, unsigned word) {
    Stage st = stage_of(s);
    light_color_stage(s, word, st);
    store(s, st);
}

void color_multiply(GTEState* s, unsigned word) {
    Stage st = stage_of(s);
    color_multiply_stage(s, word, st);
    store(s, st);
}

// Moves m towards the far colour by IR0 / 4096. With the shift on, FC = 2048, m = 1024 * 4096 and
// IR0 = 2048, the difference is 1024 and the result (4194304 + 1024 * 2048) >> 12 = 1536, halfway.
// The terms come in as arguments because the first loop overwrites MAC and IR.
void depth_cue_from_mac(GTEState* s, long long m1, long long m2, long long m3, unsigned word) {
    const int shift = cmd_shift(word);
    const int64_t m[3] = {m1, m2, m3};
    for (int i = 0; i < 3; ++i) {
        s->MAC[i + 1] = mac32(check44(s, i + 1, int64_t{s->FC[i]} * 4096 - m[i]) >> shift);
        // The lower bound ignores the lm bit here: a far colour darker than m needs a negative
        // difference.
        s->IR[i + 1] = sat_ir(s, i + 1, s->MAC[i + 1], false);
    }
    for (int i = 0; i < 3; ++i) set_mac_ir(s, i + 1, m[i] + int64_t{s->IR[i + 1]} * s->IR[0], word);
}

void push_rgb_from_mac(GTEState* s) {
    Stage st = stage_of(s);
    push_rgb_stage(s, st);
    // MAC and IR were only read, so the flags are all there is to write back.
    s->FLAG |= st.flag;
}

void gte_ncs_internal(GTEState* s, short* v, unsigned word) {
    Stage st = stage_of(s);
    light_transform_stage(s, v, word, st);
    light_color_stage(s, word, st);
    push_rgb_stage(s, st);
    store(s, st);
}

void gte_nccs_internal(GTEState* s, short* v, unsigned word) {
    Stage st = stage_of(s);
    light_transform_stage(s, v, word, st);
    light_color_stage(s, word, st);
    color_multiply_stage(s, word, st);
    push_rgb_stage(s, st);
    store(s, st);
}

void gte_ncds_internal(GTEState* s, short* v, unsigned word) {
    // These steps go through the registers, as the depth cue reads its IR input from there and not
    // from a Stage.
    light_transform(s, v, word);
    light_color(s, word);
    depth_cue_colour_times_ir(s, word);
    push_rgb_from_mac(s);
}

void gte_ncdt(GTEState* s, unsigned word) {
    // Each pass pushes one colour, so the FIFO ends up with the three results in vertex order. MAC
    // and IR keep those of the last vertex.
    for (auto& v : s->V) gte_ncds_internal(s, v, word);
}

void gte_ncct(GTEState* s, unsigned word) {
    for (auto& v : s->V) gte_nccs_internal(s, v, word);
}

void gte_cdp(GTEState* s, unsigned word) {
    light_color(s, word);
    depth_cue_colour_times_ir(s, word);
    push_rgb_from_mac(s);
}

void gte_cc(GTEState* s, unsigned word) {
    Stage st = stage_of(s);
    light_color_stage(s, word, st);
    color_multiply_stage(s, word, st);
    push_rgb_stage(s, st);
    store(s, st);
}

void gte_op(GTEState* s, unsigned word) {
    const int64_t d1 = s->RT[0][0], d2 = s->RT[1][1], d3 = s->RT[2][2];
    // The cross product of the rotation matrix's diagonal and IR, computed in full before set_all
    // overwrites IR. A diagonal of (4096, 0, 0) and IR of (0, 4096, 0) give 16777216 in the third
    // term, or 4096 after the 12-bit shift.
    const int64_t v[3] = {d2 * s->IR[3] - d3 * s->IR[2], d3 * s->IR[1] - d1 * s->IR[3], d1 * s->IR[2] - d2 * s->IR[1]};
    set_all(s, v, word);
}

void gte_dpct(GTEState* s, unsigned word) {
    for (int pass = 0; pass < 3; ++pass) {
        // Reads the oldest entry every time: the push at the end of a pass moves the next colour
        // into RGB[0], so after three passes each colour has been replaced in its original order.
        const uint32_t c = s->RGB[0];
        depth_cue_from_mac(s, int64_t(c & 0xFF) << 16, int64_t((c >> 8) & 0xFF) << 16, int64_t((c >> 16) & 0xFF) << 16,
                           word);
        push_rgb_from_mac(s);
    }
}

void gte_gpf(GTEState* s, unsigned word) {
    const int64_t v[3] = {int64_t{s->IR[0]} * s->IR[1], int64_t{s->IR[0]} * s->IR[2], int64_t{s->IR[0]} * s->IR[3]};
    set_all(s, v, word);
    push_rgb_from_mac(s);
}

void gte_gpl(GTEState* s, unsigned word) {
    const int shift = cmd_shift(word);
    for (int i = 1; i <= 3; ++i) {
        // MAC is the accumulator and already shifted, so only the product is shifted. MAC1 = 500,
        // IR0 = 2048 and IR1 = 1000 give 500 + (2048000 >> 12) = 1000. The sum wraps to 32 bits
        // before IR saturates.
        s->MAC[i] = mac32(int64_t{s->MAC[i]} + ((int64_t{s->IR[0]} * s->IR[i]) >> shift));
        s->IR[i] = sat_ir(s, i, s->MAC[i], cmd_lm(word));
    }
    push_rgb_from_mac(s);
}

void gte_mvmva(GTEState* s, unsigned word) {
    const unsigned mx = (word >> 17) & 3, vsel = (word >> 15) & 3, cv = (word >> 13) & 3;
    const int shift = cmd_shift(word);

    int16_t m[3][3];
    // Selector 3 names no real matrix; the rows are then put together from red, IR0 and two
    // rotation elements.
    if (mx == 3) {
        const int16_t r = static_cast<int16_t>(rgbc_byte(s, 0) << 4);
        const int16_t rows[3][3] = {{static_cast<int16_t>(-r), r, s->IR[0]},
                                    {s->RT[0][2], s->RT[0][2], s->RT[0][2]},
                                    {s->RT[1][1], s->RT[1][1], s->RT[1][1]}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = rows[i][j];
    } else {
        const int16_t(*src)[3] = mx == 0 ? s->RT : mx == 1 ? s->L : s->LC;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = src[i][j];
    }

    int16_t v[3];
    // Copied first, because with selector 3 the source is IR itself and every row below overwrites
    // one of its elements.
    for (int j = 0; j < 3; ++j) v[j] = vsel == 3 ? s->IR[j + 1] : s->V[vsel][j];

    int64_t t[3] = {0, 0, 0};
    // Selector 3 means no translation, so t stays 0.
    if (cv != 3) {
        const int32_t* src = cv == 0 ? s->TR : cv == 1 ? s->BK : s->FC;
        for (int i = 0; i < 3; ++i) t[i] = int64_t{src[i]} * 4096;
    }

    for (int i = 0; i < 3; ++i) {
        if (cv == 2) {
            // The hardware's far-colour fault: the first column only reaches the IR saturation flag.
            const int64_t first = check44(s, i + 1, t[i] + int64_t{m[i][0]} * v[0]) >> shift;
            // Called for its flag alone; the saturated value is dropped. The result registers come
            // from the second and third columns on the next line.
            sat_ir(s, i + 1, mac32(first), false);
            set_mac_ir(s, i + 1, int64_t{m[i][1]} * v[1] + int64_t{m[i][2]} * v[2], word);
        } else {
            int64_t sum = t[i];
            for (int j = 0; j < 3; ++j) sum = check44(s, i + 1, sum + int64_t{m[i][j]} * v[j]);
            set_mac_ir(s, i + 1, sum, word);
        }
    }

    // A replayed command must not be reported to PGXP a second time.
    if (!replay_sandbox_open()) {
        PGXPMvmva rec{};
        rec.matrix_select = mx;
        rec.vector_select = vsel;
        rec.translation_select = cv;
        rec.shift = static_cast<uint32_t>(shift);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) rec.matrix[3 * i + j] = m[i][j];
            rec.vector[i] = v[i];
            rec.translation[i] = t[i];
            rec.mac[i] = s->MAC[i + 1];
            rec.ir[i] = static_cast<uint32_t>(static_cast<int32_t>(s->IR[i + 1]));
        }
        // Taken before the summary bit is derived, which run_and_note does after this command
        // returns.
        rec.flag = s->FLAG;
        pgxp_gte_mvmva(&rec);
    }
}

// Complete form with its own FLAG handling. The dispatcher calls the internal form instead, as it
// clears and summarises FLAG itself.
void gte_ncs(GTEState* s, unsigned word) {
    s->FLAG = 0;
    gte_ncs_internal(s, s->V[0], word);
    flag_summary(s);
}

void gte_nct(GTEState* s, unsigned word) {
    s->FLAG = 0;
    for (auto& v : s->V) gte_ncs_internal(s, v, word);
    flag_summary(s);
}

void gte_nccs(GTEState* s, unsigned word) {
    s->FLAG = 0;
    gte_nccs_internal(s, s->V[0], word);
    flag_summary(s);
}

void gte_ncds(GTEState* s, unsigned word) {
    s->FLAG = 0;
    gte_ncds_internal(s, s->V[0], word);
    flag_summary(s);
}

void gte_dpcs(GTEState* s, unsigned word) {
    s->FLAG = 0;
    // A shift by 16 puts a byte on the depth cue's scale: 128 becomes 8388608, then 2048 in MAC
    // and 128 again in the FIFO when IR0 is 0 and the 12-bit shift is on.
    depth_cue_from_mac(s, rgbc_byte(s, 0) << 16, rgbc_byte(s, 1) << 16, rgbc_byte(s, 2) << 16, word);
    push_rgb_from_mac(s);
    flag_summary(s);
}

void gte_dpcl(GTEState* s, unsigned word) {
    s->FLAG = 0;
    depth_cue_colour_times_ir(s, word);
    push_rgb_from_mac(s);
    flag_summary(s);
}

void gte_intpl(GTEState* s, unsigned word) {
    s->FLAG = 0;
    // The start point is the IR vector itself, brought to 12 fraction bits, so IR0 = 0 with the
    // 12-bit shift returns it unchanged.
    depth_cue_from_mac(s, int64_t{s->IR[1]} << 12, int64_t{s->IR[2]} << 12, int64_t{s->IR[3]} << 12, word);
    push_rgb_from_mac(s);
    flag_summary(s);
}

void gte_sqr(GTEState* s, unsigned word) {
    s->FLAG = 0;
    const int64_t v[3] = {int64_t{s->IR[1]} * s->IR[1], int64_t{s->IR[2]} * s->IR[2], int64_t{s->IR[3]} * s->IR[3]};
    set_all(s, v, word);
    flag_summary(s);
}

namespace {
void average_z(GTEState* s, int64_t product) {
    s->MAC[0] = static_cast<int32_t>(product);
    // The ranges are tested from the outside in. Leaving 32 bits raises bit 16 or 15 besides bit
    // 18; a result that is merely negative or above 0xFFFF raises bit 18 alone. MAC0 keeps the low
    // 32 bits in every case.
    if (product >= (int64_t{1} << 31)) {
        s->OTZ = 0xFFFF;
        s->FLAG |= (1u << 18) | (1u << 16);
    } else if (product < -(int64_t{1} << 31)) {
        s->OTZ = 0;
        s->FLAG |= (1u << 18) | (1u << 15);
    } else if (product < 0) {
        s->OTZ = 0;
        s->FLAG |= 1u << 18;
    } else if ((product >> 12) > 0xFFFF) {
        s->OTZ = 0xFFFF;
        s->FLAG |= 1u << 18;
    } else {
        // With ZSF3 = 1365, about 4096 / 3, and three depths of 3000, the product 12285000 gives
        // 2999.
        s->OTZ = static_cast<uint16_t>(product >> 12);
    }
}
}  // namespace

void gte_avsz3(GTEState* s, unsigned) {
    s->FLAG = 0;
    // Uses the three newest depths and skips SZ[0], which only the four-point average includes.
    // The 64-bit product lets average_z see an overflow before it is truncated.
    average_z(s, int64_t{s->ZSF3} * (int64_t{s->SZ[1]} + s->SZ[2] + s->SZ[3]));
    flag_summary(s);
}

void gte_avsz4(GTEState* s, unsigned) {
    s->FLAG = 0;
    average_z(s, int64_t{s->ZSF4} * (int64_t{s->SZ[0]} + s->SZ[1] + s->SZ[2] + s->SZ[3]));
    flag_summary(s);
}

}  // namespace Kestrivel::GTE
