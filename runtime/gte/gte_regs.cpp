// GTE register file: guest transfers on the registers as the CPU record holds them, and the words
// save states, digests and the debug server keep.
#include <array>
#include <cstdint>
#include <utility>

#include "psx/cpu_state.h"
#include "psx/gte.h"
#include "psx/pgxp.h"
#include "runtime/gte/gte_internal.h"

namespace Kestrivel::GTE {

namespace {

// Translates between the 32-bit words a guest moves and the typed fields of GTEState. Data
// registers pass through write_register and read_register, control registers through gte_ctc2 and
// gte_cfc2. Narrow fields are cut on write and extended on read, and some registers are computed
// on read or have side effects on write. The CPU entry points add work on top, such as telling
// PGXP about screen coordinates, while gte_mtc2 and gte_ctc2 change only the state. Saving and
// restoring use these plain accessors.
uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// Divides by 128 and clamps to five bits: 0x0F80 gives 31, 0x1000 would give 32 and is held at 31,
// and negative input gives 0.
uint32_t colour_field(int16_t ir) {
    if (ir <= 0) return 0;
    const int v = ir >> 7;
    return static_cast<uint32_t>(v > 31 ? 31 : v);
}

// Keeps bits 12 to 30 and works out bit 31 from them, so a written summary bit has no effect:
// 0x80000FFF is stored as 0.
uint32_t canonical_flag(uint32_t v) {
    v &= 0x7FFFF000;
    if (v & kFlagSummaryMask) v |= 0x80000000u;
    return v;
}

// Going through uint16_t stops a negative low half from spreading into the high one: pair(-1, 2)
// is 0x0002FFFF.
uint32_t pair(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}

int16_t lo16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
int16_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// The three matrices share one layout over five control registers: four words of pairs, then the
// ninth element alone. k is the register's place in that run (0-4).
uint32_t matrix_word(const int16_t m[3][3], unsigned k) {
    // Treats the matrix as nine elements in a row, so words cross row ends: k = 1 holds m[0][2]
    // and m[1][0].
    const int16_t* e = &m[0][0];
    return k < 4 ? pair(e[2 * k], e[2 * k + 1]) : sext16(static_cast<uint16_t>(e[8]));
}

void set_matrix_word(int16_t m[3][3], unsigned k, uint32_t value) {
    int16_t* e = &m[0][0];
    // For k = 4 the upper half of the value is dropped, and reading it back gives the sign
    // extension instead.
    if (k < 4) {
        e[2 * k] = lo16(value);
        e[2 * k + 1] = hi16(value);
    } else {
        e[8] = lo16(value);
    }
}

}  // namespace

// Puts ir1 in the lowest five bits: 0x0F80, 0 and 0x80 pack to 0x041F.
uint32_t packed_colour(int16_t ir1, int16_t ir2, int16_t ir3) {
    return colour_field(ir1) | colour_field(ir2) << 5 | colour_field(ir3) << 10;
}

uint32_t leading_count(uint32_t lzcs) {
    // Counts how many leading bits equal the top bit. Inverting negative input turns leading ones
    // into zeros, so 0xFFFF0000 becomes 0x0000FFFF and gives 16. All zeros or all ones give 32,
    // handled apart because __builtin_clz is undefined for 0.
    const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    return v == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(v));
}

namespace {

// SXYP is kept beside SXY2; IRGB/ORGB and LZCR are worked out when read.
[[gnu::always_inline]] inline void write_register(GTEState* s, unsigned reg, uint32_t value) {
    switch (reg) {
        case 0:
        case 2:
        case 4:
            // Integer division pairs the registers: 0 and 1 address V[0], 2 and 3 V[1], 4 and 5
            // V[2].
            s->V[reg / 2][0] = lo16(value);
            s->V[reg / 2][1] = hi16(value);
            break;
        case 1:
        case 3:
        case 5: s->V[reg / 2][2] = lo16(value); break;
        case 6: s->RGBC = value; break;
        case 7: s->OTZ = static_cast<uint16_t>(value); break;
        case 8:
        case 9:
        case 10:
        case 11: s->IR[reg - 8] = lo16(value); break;
        case 12:
        case 13: s->SXY[reg - 12] = value; break;
        // SXY[3] must change together with SXY[2], here and in the push below.
        case 14: s->SXY[2] = s->SXY[3] = value; break;
        case 15:
            // A write to 15 pushes the screen FIFO: the oldest entry is lost and the others move
            // down. The order matters, as each slot is copied before it is overwritten.
            s->SXY[0] = s->SXY[1];
            s->SXY[1] = s->SXY[2];
            s->SXY[2] = s->SXY[3] = value;
            break;
        case 16:
        case 17:
        case 18:
        case 19: s->SZ[reg - 16] = static_cast<uint16_t>(value); break;
        case 20:
        case 21:
        case 22: s->RGB[reg - 20] = value; break;
        case 23: s->RES1 = value; break;
        case 24:
        case 25:
        case 26:
        case 27: s->MAC[reg - 24] = static_cast<int32_t>(value); break;
        case 28:
            // Spreads a packed colour over IR1 to IR3, with 0x1F becoming 0x0F80. IR0 keeps its
            // value.
            s->IR[1] = static_cast<int16_t>((value & 0x1F) << 7);
            s->IR[2] = static_cast<int16_t>(((value >> 5) & 0x1F) << 7);
            s->IR[3] = static_cast<int16_t>(((value >> 10) & 0x1F) << 7);
            break;
        case 30: s->LZCS = value; break;
        default: break;  // 29 and 31 are derived; 32 and above are no registers
    }
}

// Signed halves such as IR and the vector Z come back sign-extended, while OTZ and SZ are
// zero-extended. Registers 28 and 29 both read as the colour packed from the current IR1 to IR3,
// whatever was last written to 28.
[[gnu::always_inline]] inline uint32_t read_register(const GTEState* s, unsigned reg) {
    switch (reg) {
        case 0:
        case 2:
        case 4: return pair(s->V[reg / 2][0], s->V[reg / 2][1]);
        case 1:
        case 3:
        case 5: return sext16(static_cast<uint16_t>(s->V[reg / 2][2]));
        case 6: return s->RGBC;
        case 7: return s->OTZ;
        case 8:
        case 9:
        case 10:
        case 11: return sext16(static_cast<uint16_t>(s->IR[reg - 8]));
        case 12:
        case 13:
        case 14: return s->SXY[reg - 12];
        case 15: return s->SXY[2];
        case 16:
        case 17:
        case 18:
        case 19: return s->SZ[reg - 16];
        case 20:
        case 21:
        case 22: return s->RGB[reg - 20];
        case 23: return s->RES1;
        case 24:
        case 25:
        case 26:
        case 27: return static_cast<uint32_t>(s->MAC[reg - 24]);
        case 28:
        case 29: return packed_colour(s->IR[1], s->IR[2], s->IR[3]);
        case 30: return s->LZCS;
        case 31: return leading_count(s->LZCS);
        default: return 0;
    }
}

}  // namespace

void gte_mtc2(GTEState* s, unsigned char reg, unsigned value) { write_register(s, reg, value); }

unsigned gte_mfc2(const GTEState* s, unsigned char reg) { return read_register(s, reg); }

// Control registers 4, 12, 20, 26, 27, 29 and 30 hold 16 bits and read sign-extended (H too).
void gte_ctc2(GTEState* s, unsigned char reg, unsigned value) {
    // The tests run in ascending order, so each range needs only its upper end: three blocks of
    // five matrix words, each followed by three vector words. Register 18 reaches LC with k = 2,
    // which sets LC[1][1] and LC[1][2]. gte_cfc2 must follow the same map.
    if (reg < 5) return set_matrix_word(s->RT, reg, value);
    if (reg < 8) {
        s->TR[reg - 5] = static_cast<int32_t>(value);
        return;
    }
    if (reg < 13) return set_matrix_word(s->L, reg - 8, value);
    if (reg < 16) {
        s->BK[reg - 13] = static_cast<int32_t>(value);
        return;
    }
    if (reg < 21) return set_matrix_word(s->LC, reg - 16, value);
    if (reg < 24) {
        s->FC[reg - 21] = static_cast<int32_t>(value);
        return;
    }
    switch (reg) {
        case 24: s->OFX = static_cast<int32_t>(value); break;
        case 25: s->OFY = static_cast<int32_t>(value); break;
        case 26: s->H = static_cast<uint16_t>(value); break;
        case 27: s->DQA = lo16(value); break;
        case 28: s->DQB = static_cast<int32_t>(value); break;
        case 29: s->ZSF3 = lo16(value); break;
        case 30: s->ZSF4 = lo16(value); break;
        case 31: s->FLAG = canonical_flag(value); break;
        default: break;
    }
}

unsigned gte_cfc2(const GTEState* s, unsigned char reg) {
    if (reg < 5) return matrix_word(s->RT, reg);
    if (reg < 8) return static_cast<uint32_t>(s->TR[reg - 5]);
    if (reg < 13) return matrix_word(s->L, reg - 8);
    if (reg < 16) return static_cast<uint32_t>(s->BK[reg - 13]);
    if (reg < 21) return matrix_word(s->LC, reg - 16);
    if (reg < 24) return static_cast<uint32_t>(s->FC[reg - 21]);
    switch (reg) {
        case 24: return static_cast<uint32_t>(s->OFX);
        case 25: return static_cast<uint32_t>(s->OFY);
        // H is stored unsigned and only this read extends it, so 0x8000 comes back as 0xFFFF8000.
        case 26: return sext16(s->H);
        case 27: return sext16(static_cast<uint16_t>(s->DQA));
        case 28: return static_cast<uint32_t>(s->DQB);
        case 29: return sext16(static_cast<uint16_t>(s->ZSF3));
        case 30: return sext16(static_cast<uint16_t>(s->ZSF4));
        case 31: return s->FLAG;
        default: return 0;
    }
}

}  // namespace Kestrivel::GTE

using namespace Kestrivel::GTE;

namespace {

// The CPU's moves run for every LWC2 and MFC2: each goes through a table of one function per
// register, the register's case with its number known, which is a jump and a move where the
// switch's range tests cost more than the move.
template <unsigned R>
uint32_t read_data_register(const CPUState* cpu) {
    return read_register(&cpu->gte, R);
}

template <unsigned R>
void write_data_register(CPUState* cpu, uint32_t value) {
    write_register(&cpu->gte, R, value);
    // Only the screen coordinate registers concern PGXP; for the others the test is gone at
    // compile time. PGXP hears of the write after the register has changed, and not at all during
    // a sandboxed replay.
    if constexpr (R >= 12 && R <= 15)
        if (!replay_sandbox_open()) pgxp_gte_reg_written(R, value);
}

// Entry n of the table is the function for register n, so the sequence must start at 0 and have no
// gaps.
template <size_t... R>
constexpr std::array<uint32_t (*)(const CPUState*), sizeof...(R)> data_readers(std::index_sequence<R...>) {
    return {&read_data_register<R>...};
}

template <size_t... R>
constexpr std::array<void (*)(CPUState*, uint32_t), sizeof...(R)> data_writers(std::index_sequence<R...>) {
    return {&write_data_register<R>...};
}

constexpr auto kDataReaders = data_readers(std::make_index_sequence<32>{});
constexpr auto kDataWriters = data_writers(std::make_index_sequence<32>{});

}  // namespace

uint32_t gte_read_data(CPUState* cpu, unsigned reg) {
    // Only the low eight bits select a register: 0x10C means 12. The range check after it guards
    // the 32-entry table, and 32 to 255 read as 0.
    reg &= 0xFF;
    if (reg >= 32) return 0;
    return kDataReaders[reg](cpu);
}

void gte_write_data(CPUState* cpu, unsigned reg, int value) {
    reg &= 0xFF;
    if (reg >= 32) return;
    // Runs only for numbers that name a register, as larger ones have already returned.
    nclip_clear_zero_safe();
    kDataWriters[reg](cpu, static_cast<uint32_t>(value));
}

// The cast keeps the low eight bits, as the masks in its neighbours do, and gte_cfc2 answers 0
// from 32 up.
uint32_t gte_read_ctrl(CPUState* cpu, unsigned reg) { return gte_cfc2(&cpu->gte, static_cast<unsigned char>(reg)); }

void gte_write_ctrl(CPUState* cpu, unsigned reg, int value) {
    reg &= 0xFF;
    if (reg >= 32) return;
    nclip_clear_zero_safe();
    gte_ctc2(&cpu->gte, static_cast<unsigned char>(reg), static_cast<uint32_t>(value));
}

// Stores the values a guest would read, so computed registers such as 28, 29 and 31 are included
// in the words.
void gte_registers_to_words(const CPUState* cpu, uint32_t data[32], uint32_t ctrl[32]) {
    for (unsigned char r = 0; r < 32; ++r) {
        data[r] = gte_mfc2(&cpu->gte, r);
        ctrl[r] = gte_cfc2(&cpu->gte, r);
    }
}

void gte_registers_from_words(CPUState* cpu, const uint32_t data[32], const uint32_t ctrl[32]) {
    GTEState& s = cpu->gte;
    // Starts from a default state, so fields that no word covers don't keep old values. Register
    // 14 restores SXY2 with its copy. Replaying 28 would damage IR1 to IR3, since an IR1 of 0x0FFF
    // packs to 31 and would return as 0x0F80.
    s = GTEState{};
    for (unsigned char r = 0; r < 32; ++r) gte_ctc2(&s, r, ctrl[r]);
    // The words as registers, not as writes: no FIFO push (15), nothing derived (28, 29, 31).
    for (unsigned char r = 0; r < 32; ++r)
        if (r != 15 && r != 28 && r != 29 && r != 31) gte_mtc2(&s, r, data[r]);
}

void gte_precision_store_word(unsigned guest_address, unsigned reg) {
    // Other registers carry no screen position, so their stores are not reported.
    if (reg >= 12 && reg <= 15 && !replay_sandbox_open()) pgxp_store_gte_reg(guest_address, reg);
}

int gte_precision_load_word(uint32_t guest_address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z) {
    // Returns 0 without asking PGXP while a speculative run is open, and leaves the outputs
    // untouched.
    if (speculative_open()) return 0;
    return pgxp_load_precise_word(guest_address, word, x16, y16, z);
}

void gte_precision_invalidate_word() {}

// Switches PGXP directly; the geometry-correction flag and the generation stay as they are.
void gte_precision_tracking_set(int enabled) { pgxp_set_enabled(enabled); }
