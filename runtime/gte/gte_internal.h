// Arithmetic and state shared by the GTE's source files.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/gte.h"

namespace Kestrivel::GTE {

constexpr uint32_t kFlagSummaryMask = 0x7F87E000;

inline int cmd_shift(unsigned word) { return (word >> 19) & 1 ? 12 : 0; }
inline bool cmd_lm(unsigned word) { return (word >> 10) & 1; }

inline void flag_summary(GTEState* s) {
    if (s->FLAG & kFlagSummaryMask) s->FLAG |= 0x80000000u;
}

// A sum's 44-bit checks into a local flag word: the flag of row (1-3) where v is out of range,
// and the wrapped value.
inline void flag44_into(uint32_t& flag, int row, int64_t v) {
    if ((static_cast<uint64_t>(v) + (uint64_t{1} << 43)) >> 44) [[unlikely]]
        flag |= v >= 0 ? 1u << (31 - row) : 1u << (28 - row);
}
inline int64_t wrap44_into(uint32_t& flag, int row, int64_t v) {
    flag44_into(flag, row, v);
    return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20;
}

// Flags a MAC1-3 accumulator (row 1-3) outside the 44-bit range, then continues as the 44-bit
// two's-complement value.
inline int64_t check44(GTEState* s, int row, int64_t v) { return wrap44_into(s->FLAG, row, v); }

// A row's constant term (a translation or a colour, before its 4096 scale) inside this keeps every
// partial sum of the term and three 16-bit products inside 44 bits: no flag, no wrap.
constexpr int64_t kNarrowTerm = (int64_t{1} << 31) - (int64_t{1} << 20);
inline bool narrow_term(int64_t v) {
    return static_cast<uint64_t>(v + (kNarrowTerm - 1)) < static_cast<uint64_t>(2 * kNarrowTerm - 1);
}

// The MAC registers hold 32 bits: whatever reads a stage's result (IR saturation, the colour FIFO,
// the next stage) sees the low 32 bits of the shifted accumulator.
inline int32_t mac32(int64_t shifted) { return static_cast<int32_t>(static_cast<uint32_t>(shifted)); }

// IR1-3's lower bound: 0 with the command's lm bit, else -0x8000.
inline int32_t ir_lo(unsigned word) { return cmd_lm(word) ? 0 : -0x8000; }

// IR1-3 (row 1-3) saturated from a MAC value, the saturation's flag into a local flag word.
[[gnu::always_inline]] inline int16_t sat_ir_into(uint32_t& flag, int row, int32_t mac, int32_t lo) {
    if (mac < lo || mac > 0x7FFF) [[unlikely]] {
        flag |= 1u << (25 - row);
        return static_cast<int16_t>(mac < lo ? lo : 0x7FFF);
    }
    return static_cast<int16_t>(mac);
}

// IR1-3 saturation (index 1-3) from a MAC register's value; bits 24, 23, 22.
inline int16_t sat_ir(GTEState* s, int i, int32_t mac, bool lm) {
    return sat_ir_into(s->FLAG, i, mac, lm ? 0 : -0x8000);
}

// MACi = sum >> (12 sf) as 32 bits; IRi saturates from that register value.
inline void set_mac_ir(GTEState* s, int i, int64_t sum, unsigned word) {
    s->MAC[i] = mac32(sum >> cmd_shift(word));
    s->IR[i] = sat_ir(s, i, s->MAC[i], cmd_lm(word));
}

// The last NCLIP result the culling answers read.
struct NclipRecord {
    int32_t native = 0;
    bool precise_valid = false;
    int precise_sign = 0;
    bool horizontal_saturated = false;
    bool zero_safe = false;
    uint32_t generation = 0;
};

struct DomeProbeEntry {
    unsigned site;
    int count;
    int max_sz;
};

// What the GTE keeps beside the guest's registers (which live in the CPU state): the command in
// progress and the replay sandbox, the NCLIP records, and the projection settings and statistics.
// It starts at these values; the GTE has no start-up of its own.
struct GteHostState {
    bool replay_sandbox = false;
    // The guest caller of the running command, taken from general register 31 for each command.
    unsigned caller_ra = 0;
    unsigned replay_saved_caller_ra = 0;

    NclipRecord nclip_last;
    NclipRecord nclip_previous;
    int nclip_exact_enabled = 1;
    uint32_t geom_generation = 1;

    GteRenderPose render_pose{};
    GteRenderView render_view{};
    bool render_rotate = false;

    int h_scale_num = 1, h_scale_den = 1;
    int ws_xnum = 1, ws_xden = 1;
    int ws_suppress = 0;
    int ws_far_threshold = 900;
    int ws_dome_on = 0;
    int64_t ws_dome_num = 1, ws_dome_den = 1;
    unsigned ws_dome_call_sites[32] = {};
    int ws_dome_call_sites_n = 0;

    bool dome_probe_on = false;
    int dome_probe_thr = 4000;
    DomeProbeEntry dome_probe[48] = {};

    int ws_sz_min = 0x7FFFFFFF, ws_sz_max = 0, ws_sz_n = 0, ws_sz_far = 0;

    // Any of the projection's settings above away from the plain projection (a projective pose, a
    // rotation, a field-of-view scale, a display aspect or dome ratio, the dome probe); their
    // setters keep it.
    bool projection_set = false;

    bool netplay_fov_warned = false;
};
// One record, inline so that the commands' reads of it are plain loads.
inline GteHostState g_gte_host;
inline GteHostState& gte_host() { return g_gte_host; }

uint32_t packed_colour(int16_t ir1, int16_t ir2, int16_t ir3);
uint32_t leading_count(uint32_t lzcs);

// n = H / SZ3 in 1.16 fixed point, with the divide-overflow flag.
uint32_t gte_divide(GTEState* s, uint32_t h, uint16_t sz3);

// Projection distance after the field-of-view scale.
uint32_t scaled_h(uint16_t h);

inline bool replay_sandbox_open() { return gte_host().replay_sandbox; }
inline unsigned caller_ra() { return gte_host().caller_ra; }

// The exact-NCLIP zero-safe mark of the last result.
inline void nclip_clear_zero_safe() { gte_host().nclip_last.zero_safe = false; }

// The precision timeline: a new generation (also clears the NCLIP precise marks), and whether a
// speculative run is open.
void advance_precision_generation();
bool speculative_open();
// A projected vertex offered to the geometry-correction cache: its screen word and unclamped X, Y.
// Notes the precise position (and screen depth z, 0 when unknown) a projection gave the screen word.
void geometry_correction_note(uint32_t sxy, int64_t x, int64_t y, uint16_t z = 0);
// Whether a note would reach the cache (outside a speculative run, on, allocated, with the fallback).
bool geometry_correction_live();
// Tests: the cache moves to a new allocation, as if it had been rebuilt.
void geometry_cache_test_reallocate();

}  // namespace Kestrivel::GTE
