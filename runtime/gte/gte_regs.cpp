// GTE register file: the canonical CPUState backing, guest transfers and the unpacked record.
#include <cstdint>
#include <initializer_list>

#include "psx/cpu_state.h"
#include "psx/gte.h"
#include "psx/pgxp.h"
#include "runtime/gte/gte_internal.h"

namespace Kestrivel::GTE {

namespace {

uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
uint32_t zext16(uint32_t v) { return v & 0xFFFF; }

uint32_t colour_field(int16_t ir) {
    if (ir <= 0) return 0;
    const int v = ir >> 7;
    return static_cast<uint32_t>(v > 31 ? 31 : v);
}

bool ctrl_is_short(unsigned reg) {
    return reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30;
}

uint32_t canonical_flag(uint32_t v) {
    v &= 0x7FFFF000;
    if (v & kFlagSummaryMask) v |= 0x80000000u;
    return v;
}

uint32_t pair(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}

int16_t lo16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
int16_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// Three 3x3 matrices share one layout: four words of pairs, then the ninth element alone.
void unpack_matrix(const uint32_t* w, int16_t m[3][3]) {
    int16_t* e = &m[0][0];
    for (int k = 0; k < 4; ++k) {
        e[2 * k] = lo16(w[k]);
        e[2 * k + 1] = hi16(w[k]);
    }
    e[8] = lo16(w[4]);
}

void pack_matrix(uint32_t* w, const int16_t m[3][3]) {
    const int16_t* e = &m[0][0];
    for (int k = 0; k < 4; ++k) w[k] = pair(e[2 * k], e[2 * k + 1]);
    w[4] = sext16(static_cast<uint16_t>(e[8]));
}

uint32_t backing_colour(const uint32_t* d) { return packed_colour(lo16(d[9]), lo16(d[10]), lo16(d[11])); }

}  // namespace

void unpack_ctrl(const uint32_t* c, GTEState* s);
void pack_ctrl(const GTEState* s, uint32_t* c);

uint32_t packed_colour(int16_t ir1, int16_t ir2, int16_t ir3) {
    return colour_field(ir1) | colour_field(ir2) << 5 | colour_field(ir3) << 10;
}

uint32_t leading_count(uint32_t lzcs) {
    const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    return v == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(v));
}

void unpack(const CPUState* cpu, GTEState* s) {
    const uint32_t* d = cpu->gte_data;
    for (int i = 0; i < 3; ++i) {
        s->V[i][0] = lo16(d[2 * i]);
        s->V[i][1] = hi16(d[2 * i]);
        s->V[i][2] = lo16(d[2 * i + 1]);
    }
    s->RGBC = d[6];
    s->OTZ = static_cast<uint16_t>(d[7]);
    for (int i = 0; i < 4; ++i) {
        s->IR[i] = lo16(d[8 + i]);
        s->SXY[i] = d[12 + i];
        s->SZ[i] = static_cast<uint16_t>(d[16 + i]);
        s->MAC[i] = static_cast<int32_t>(d[24 + i]);
    }
    for (int i = 0; i < 3; ++i) s->RGB[i] = d[20 + i];
    s->RES1 = d[23];
    s->LZCS = d[30];
    s->LZCR = leading_count(d[30]);
    unpack_ctrl(cpu->gte_ctrl, s);
}

void unpack_ctrl(const uint32_t* c, GTEState* s) {
    unpack_matrix(&c[0], s->RT);
    unpack_matrix(&c[8], s->L);
    unpack_matrix(&c[16], s->LC);
    for (int i = 0; i < 3; ++i) {
        s->TR[i] = static_cast<int32_t>(c[5 + i]);
        s->BK[i] = static_cast<int32_t>(c[13 + i]);
        s->FC[i] = static_cast<int32_t>(c[21 + i]);
    }
    s->OFX = static_cast<int32_t>(c[24]);
    s->OFY = static_cast<int32_t>(c[25]);
    s->H = static_cast<uint16_t>(c[26]);
    s->DQA = lo16(c[27]);
    s->DQB = static_cast<int32_t>(c[28]);
    s->ZSF3 = lo16(c[29]);
    s->ZSF4 = lo16(c[30]);
    s->FLAG = c[31] & 0x7FFFF000;
}

void pack(CPUState* cpu, const GTEState* s) {
    uint32_t* d = cpu->gte_data;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pair(s->V[i][0], s->V[i][1]);
        d[2 * i + 1] = sext16(static_cast<uint16_t>(s->V[i][2]));
    }
    d[6] = s->RGBC;
    d[7] = s->OTZ;
    for (int i = 0; i < 4; ++i) {
        d[8 + i] = sext16(static_cast<uint16_t>(s->IR[i]));
        d[12 + i] = s->SXY[i];
        d[16 + i] = s->SZ[i];
        d[24 + i] = static_cast<uint32_t>(s->MAC[i]);
    }
    for (int i = 0; i < 3; ++i) d[20 + i] = s->RGB[i];
    d[23] = s->RES1;
    d[28] = d[29] = packed_colour(s->IR[1], s->IR[2], s->IR[3]);
    d[30] = s->LZCS;
    d[31] = s->LZCR;
    pack_ctrl(s, cpu->gte_ctrl);
}

void pack_ctrl(const GTEState* s, uint32_t* c) {
    pack_matrix(&c[0], s->RT);
    pack_matrix(&c[8], s->L);
    pack_matrix(&c[16], s->LC);
    for (int i = 0; i < 3; ++i) {
        c[5 + i] = static_cast<uint32_t>(s->TR[i]);
        c[13 + i] = static_cast<uint32_t>(s->BK[i]);
        c[21 + i] = static_cast<uint32_t>(s->FC[i]);
    }
    c[24] = static_cast<uint32_t>(s->OFX);
    c[25] = static_cast<uint32_t>(s->OFY);
    c[26] = sext16(s->H);
    c[27] = sext16(static_cast<uint16_t>(s->DQA));
    c[28] = static_cast<uint32_t>(s->DQB);
    c[29] = sext16(static_cast<uint16_t>(s->ZSF3));
    c[30] = sext16(static_cast<uint16_t>(s->ZSF4));
    c[31] = s->FLAG;
}

// Transfers on an unpacked record. The record keeps SXYP beside SXY2 and derives IRGB/ORGB.
void gte_mtc2(GTEState* s, unsigned char reg, unsigned value) {
    if (reg >= 32) return;
    switch (reg) {
        case 0:
        case 2:
        case 4:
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
        case 14: s->SXY[2] = s->SXY[3] = value; break;
        case 15:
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
            s->IR[1] = static_cast<int16_t>((value & 0x1F) << 7);
            s->IR[2] = static_cast<int16_t>(((value >> 5) & 0x1F) << 7);
            s->IR[3] = static_cast<int16_t>(((value >> 10) & 0x1F) << 7);
            break;
        case 30:
            s->LZCS = value;
            s->LZCR = leading_count(value);
            break;
        default: break;  // 29 and 31 are derived
    }
}

unsigned gte_mfc2(GTEState* s, unsigned char reg) {
    if (reg >= 32) return 0;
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
        default: return s->LZCR;
    }
}

void gte_ctc2(GTEState* s, unsigned char reg, unsigned value) {
    if (reg >= 32) return;
    if (reg == 31) {
        s->FLAG = canonical_flag(value);
        return;
    }
    uint32_t c[32];
    pack_ctrl(s, c);
    c[reg] = ctrl_is_short(reg) ? sext16(value) : value;
    const uint32_t flag = s->FLAG;
    unpack_ctrl(c, s);
    s->FLAG = flag;
}

unsigned gte_cfc2(GTEState* s, unsigned char reg) {
    if (reg >= 32) return 0;
    if (reg == 31) return s->FLAG;
    uint32_t c[32];
    pack_ctrl(s, c);
    return c[reg];
}

}  // namespace Kestrivel::GTE

using namespace Kestrivel::GTE;

uint32_t gte_read_data(CPUState* cpu, unsigned reg) {
    reg &= 0xFF;
    if (reg >= 32) return 0;
    const uint32_t* d = cpu->gte_data;
    switch (reg) {
        case 1:
        case 3:
        case 5:
        case 8:
        case 9:
        case 10:
        case 11: return sext16(d[reg]);
        case 7:
        case 16:
        case 17:
        case 18:
        case 19: return zext16(d[reg]);
        case 15: return d[14];
        case 28:
        case 29: return backing_colour(d);
        case 31: return leading_count(d[30]);
        default: return d[reg];
    }
}

void gte_cpu_canonicalize_backing(CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    for (unsigned r : {1u, 3u, 5u, 8u, 9u, 10u, 11u}) d[r] = sext16(d[r]);
    for (unsigned r : {7u, 16u, 17u, 18u, 19u}) d[r] = zext16(d[r]);
    d[15] = d[14];
    d[28] = d[29] = backing_colour(d);
    d[31] = leading_count(d[30]);
    for (unsigned r = 0; r < 31; ++r)
        if (ctrl_is_short(r)) c[r] = sext16(c[r]);
}

void gte_canonicalize_cpu_state(CPUState* cpu) {
    gte_cpu_canonicalize_backing(cpu);
    gte_precision_timeline_invalidate();
}

void gte_write_data(CPUState* cpu, unsigned reg, int value) {
    reg &= 0xFF;
    if (reg >= 32) return;
    nclip_clear_zero_safe();
    gte_cpu_canonicalize_backing(cpu);
    uint32_t* d = cpu->gte_data;
    const uint32_t v = static_cast<uint32_t>(value);
    switch (reg) {
        case 1:
        case 3:
        case 5:
        case 8: d[reg] = sext16(v); break;
        case 9:
        case 10:
        case 11:
            d[reg] = sext16(v);
            d[28] = d[29] = backing_colour(d);
            break;
        case 7:
        case 16:
        case 17:
        case 18:
        case 19: d[reg] = zext16(v); break;
        case 12:
        case 13: d[reg] = v; break;
        case 14: d[14] = d[15] = v; break;
        case 15:
            d[12] = d[13];
            d[13] = d[14];
            d[14] = d[15] = v;
            break;
        case 28:
            d[9] = (v & 0x1F) << 7;
            d[10] = ((v >> 5) & 0x1F) << 7;
            d[11] = ((v >> 10) & 0x1F) << 7;
            d[28] = d[29] = v & 0x7FFF;
            break;
        case 29: d[28] = d[29] = backing_colour(d); break;
        case 30:
            d[30] = v;
            d[31] = leading_count(v);
            break;
        case 31: d[31] = leading_count(d[30]); break;
        default: d[reg] = v; break;
    }
    if (reg >= 12 && reg <= 15 && !replay_sandbox_open()) pgxp_gte_reg_written(reg, v);
}

uint32_t gte_read_ctrl(CPUState* cpu, unsigned reg) {
    reg &= 0xFF;
    if (reg >= 32) return 0;
    return ctrl_is_short(reg) ? sext16(cpu->gte_ctrl[reg]) : cpu->gte_ctrl[reg];
}

void gte_write_ctrl(CPUState* cpu, unsigned reg, int value) {
    reg &= 0xFF;
    if (reg >= 32) return;
    nclip_clear_zero_safe();
    gte_cpu_canonicalize_backing(cpu);
    const uint32_t v = static_cast<uint32_t>(value);
    cpu->gte_ctrl[reg] = reg == 31 ? canonical_flag(v) : ctrl_is_short(reg) ? sext16(v) : v;
}

void gte_precision_store_word(unsigned guest_address, unsigned reg) {
    if (reg >= 12 && reg <= 15 && !replay_sandbox_open()) pgxp_store_gte_reg(guest_address, reg);
}

int gte_precision_load_word(uint32_t guest_address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z) {
    if (speculative_open()) return 0;
    return pgxp_load_precise_word(guest_address, word, x16, y16, z);
}

void gte_precision_invalidate_word() {}

void gte_precision_tracking_set(int enabled) { pgxp_set_enabled(enabled); }
