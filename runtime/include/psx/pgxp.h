// Precise geometry (PGXP): a shadow beside every guest word and register that can carry a screen
// coordinate, remembering the unrounded coordinate the GTE produced, its depth and a few facts
// about it, so that the GPU can draw the vertex at its sub-pixel position. Emulation thread only.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

// Validity bits of PGXPValue::flags.
enum : uint16_t {
    PGXP_X = 0x01,          // x16 is valid for the low half of value
    PGXP_Y = 0x02,          // y16 is valid for the high half of value
    PGXP_Z = 0x04,          // z is valid
    PGXP_PROJ = 0x08,       // proj holds a projection record
    PGXP_X_WIDE = 0x10,     // x is checked against the integer with the wide band
    PGXP_Y_WIDE = 0x20,     // y likewise
    PGXP_UNCLAMPED = 0x40,  // projected beyond the GTE's clamp range; proj[2] holds the depth
};

// The shadow of one 32-bit word or register.
struct PGXPValue {
    int32_t x16;  // precise x, signed 16.16 screen pixels
    int32_t y16;  // precise y
    uint16_t z;   // depth that came with the coordinate
    uint16_t flags;
    uint32_t value;  // owning word: the shadow is believed only while the guest word equals it
    uint32_t gen;    // current only while equal to the tracker's generation
    float proj[4];   // projected x, projected y, depth, H / 2
};
static_assert(sizeof(PGXPValue) == 36);

// An unrounded number following integer arithmetic (CPU mode).
struct PgxpScalar {
    double value;
    uint32_t word;  // the integer register value it belongs to
    uint32_t gen;
};

struct PgxpStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, depth_only,
        w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed, tri_native,
        rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected, word_lookups, word_hit,
        word_untracked, word_mismatch, word_partial, word_no_z;
};
static_assert(sizeof(PgxpStats) == 27 * 8);
// The counters' names in PgxpStats order, as the debug server prints them.
extern const char* const kPgxpStatNames[27];

struct PgxpStoreRecord {
    uint64_t seq;
    uint32_t f, pc, a, v;
    uint8_t op, reg, src_live, pad;
    uint16_t src_flags, dst_flags;
    int32_t x16, y16;
};

struct PgxpTriRecord {
    uint64_t seq;
    uint32_t f;
    uint32_t a;  // 0xFFFFFFFF when unknown
    uint8_t op;
    uint8_t pass;
    uint8_t result[3];  // 0 native, 1 fallback, 2 shadow
    uint8_t word_index[3];
    int16_t ix[3], iy[3];
    uint32_t word[3];
    int32_t x16[3], y16[3];
    uint16_t z[3];
};

struct PgxpWordMissRecord {
    uint64_t seq;
    uint32_t addr, packet, shadow;
    uint8_t flags, live, reason;  // reason 1 untracked, 2 mismatch, 3 partial, 4 no_z
};

// What MVMVA hands over: selectors, inputs and results of one command.
struct PGXPMvmva {
    uint32_t matrix_select;       // mx 0-3: rotation, light, colour, reserved
    uint32_t vector_select;       // v 0-3: V0, V1, V2, IR
    uint32_t translation_select;  // cv 0-3: TR, BK, FC, none
    uint32_t shift;               // 0 or 12
    int16_t matrix[9];            // row by row
    int16_t vector[3];
    int64_t translation[3];  // already multiplied by 4096
    int32_t mac[3];
    uint32_t ir[3];  // after saturation
    uint32_t flag;
};

// Enable state: tracking runs (g_pgxp_active) while enabled, allocated and not suppressed.
extern uint32_t g_pgxp_active;
void pgxp_set_enabled(int on);
int pgxp_enabled();
int pgxp_active();
void pgxp_invalidate_all();
int pgxp_suppress_begin();
int pgxp_suppress_end();

// Settings.
int pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
int pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking();
float pgxp_set_tolerance(float pixels);
float pgxp_tolerance();
int pgxp_set_position_fallback(int on);
int pgxp_position_fallback();
int pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection();
int pgxp_set_culling(int on);
int pgxp_culling();
int pgxp_mod_request(int enable, int cpu_mode, int culling);
int pgxp_mod_requested(int* cpu, int* cull);
int pgxp_mod_request_take(int* cpu, int* cull);

// Counters and rings.
void pgxp_get_stats(PgxpStats* out);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_rect_bypass(int whole);
void pgxp_note_nclip(int disagree, int corrected);
void pgxp_note_triangle_detail(const PgxpTriRecord* r);
uint64_t pgxp_tri_ring(PgxpTriRecord** ring, unsigned* capacity);
uint64_t pgxp_store_ring(PgxpStoreRecord** ring, unsigned* capacity);
uint64_t pgxp_word_miss_ring(PgxpWordMissRecord** ring, unsigned* capacity);
// Where the store records take the store PC and the frame from.
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_counter);
// space 0 guest address, 1 GPR 0-33, 2 GTE data register; 1 when the slot exists.
int pgxp_debug_shadow(int space, unsigned index, int* live, uint32_t* value, uint32_t* flags, int32_t* x16,
                      int32_t* y16, uint16_t* z);

// GTE register side.
void pgxp_gte_reg_written(unsigned reg, uint32_t value);
void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint16_t z, uint32_t sxy_word);
void pgxp_gte_mark_unclamped(uint32_t depth);
void pgxp_gte_set_projection(const float rec[4]);
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int ir1, int ir2, int sz3, unsigned h,
                         int ofx, int ofy, int64_t ratio_num, int64_t ratio_den, int32_t* x16, float rec[4]);
int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t sxy_word);
void pgxp_gte_mvmva(const PGXPMvmva* rec);
void pgxp_gte_op_end(unsigned function_code);
int pgxp_gte_nclip_precise(const uint32_t sxy_words[3], int64_t* cross);
int pgxp_get_gte_sxy(unsigned i, int32_t* x16, int32_t* y16);
int pgxp_get_gte_sxy_checked(unsigned i, uint32_t word, int check_word, int32_t* x16, int32_t* y16);
int pgxp_get_gte_projection(unsigned i, uint32_t word, float rec[4]);

// The guest CPU's notes, each after the instruction took effect (the arguments after the
// instruction word are the values involved, as the interpreter passes them).
struct CPUState;
void psx_pgxp_load(CPUState* cpu, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_alu(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_cop2(CPUState* cpu, uint32_t word, uint32_t value, uint32_t addr);
// The five notes as one table, in this order, for native shards.
struct PgxpHooksTable {
    void (*load)(CPUState* cpu, uint32_t word, uint32_t addr, uint32_t value);
    void (*store)(CPUState* cpu, uint32_t word, uint32_t addr, uint32_t value);
    void (*alu)(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
    void (*muldiv)(CPUState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
    void (*cop2)(CPUState* cpu, uint32_t word, uint32_t value, uint32_t addr);
};
extern const PgxpHooksTable pgxp_hooks_table;
// A host or DMA store replaced the word at this address: its shadow is dropped.
void pgxp_invalidate_word(uint32_t address);

// The GTE's geometry-correction cache as the vertex lookup falls back on it (1 with the unclamped
// 16.16 position of a screen word and its screen depth, 0 when unknown). The GTE fills the record
// when correction is first switched; until then nothing is found.
struct PgxpPositionCache {
    int (*lookup)(unsigned sxy, int* x, int* y, uint16_t* z);
    int (*probe)(unsigned sxy, int* x, int* y, uint16_t* z);
};
extern PgxpPositionCache g_pgxp_position_cache;

// Precise vertices of GP0 packets, as primitive preparation asks them.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* x16, int32_t* y16, uint16_t* z);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z);
int pgxp_load_projection(uint32_t address, uint32_t word, float rec[4]);

// Memory side of the GTE's stores.
void pgxp_store_gte_reg(uint32_t address, unsigned reg);
int pgxp_store_flagged_gte_sxy(uint32_t address, unsigned reg, uint32_t reg_word, uint32_t stored_word);

// Checkpoints around render passes: everything the pass changes is rolled back.
void pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();

// One word's shadow, kept by a caller and restored inside a checkpoint (44 bytes, little-endian).
struct PgxpWordCapture {
    uint32_t address;  // canonical physical address
    uint32_t word;
    uint32_t generation;
    uint32_t valid;
    int32_t x16, y16;
    uint16_t z, flags;
    float proj[4];
};
static_assert(sizeof(PgxpWordCapture) == 44);
int pgxp_capture_word_shadow(uint32_t address, uint32_t word, PgxpWordCapture* out);
int pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* rec);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* rec);

// Tracking with CPU mode for the length of a projective drawing scope.
struct PgxpProjectiveScope {
    uint32_t previously_enabled, previous_cpu_mode, active;
};
int pgxp_projective_scope_begin(PgxpProjectiveScope* s);
void pgxp_projective_scope_end(PgxpProjectiveScope* s);

// Test and debug-server hooks.
void pgxp_test_seed_gte_sxy(unsigned i, uint32_t word, int32_t x16, int32_t y16, uint16_t z, int current);
void pgxp_test_get_gte_sxy(unsigned i, uint32_t* word, int32_t* x16, int32_t* y16, uint16_t* z, int* live);
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t g);
uint32_t pgxp_test_suppress_depth();
uint32_t pgxp_test_active();
