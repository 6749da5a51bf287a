// Precise geometry (PGXP): the calls the GTE makes into the precise shadow of guest data.
// Every query answers "nothing tracked" until the shadow itself is built.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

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

// Settings and state.
void pgxp_set_enabled(int on);
int pgxp_enabled();
int pgxp_active();
void pgxp_invalidate_all();
int pgxp_suppress_begin();
int pgxp_suppress_end();
int pgxp_projection_tracking();
int pgxp_position_fallback();
int pgxp_preserve_projection();
int pgxp_culling();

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

// The interpreter's notes: precise values follow loads, stores, ALU, multiply/divide and COP2.
struct CPUState;
void psx_pgxp_load(CPUState* cpu, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t word, uint32_t addr);
void psx_pgxp_alu(CPUState* cpu, uint32_t word);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t word);
void psx_pgxp_cop2(CPUState* cpu, uint32_t word);
// The five notes as one table, in this order, for native shards.
struct PgxpHooksTable {
    void (*load)(CPUState* cpu, uint32_t word, uint32_t addr, uint32_t value);
    void (*store)(CPUState* cpu, uint32_t word, uint32_t addr);
    void (*alu)(CPUState* cpu, uint32_t word);
    void (*muldiv)(CPUState* cpu, uint32_t word);
    void (*cop2)(CPUState* cpu, uint32_t word);
};
extern const PgxpHooksTable pgxp_hooks_table;
// A host or DMA store replaced the word at phys: its precise shadow is dropped.
void pgxp_invalidate_word(uint32_t phys);
// Where the trace records take the store PC and the frame from.
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_counter);

// Precise vertices of GP0 packets, as primitive preparation asks them.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* x16, int32_t* y16, uint16_t* z);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_triangle(int precise_vertices);

// Memory side.
void pgxp_store_gte_reg(uint32_t address, unsigned reg);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z);
