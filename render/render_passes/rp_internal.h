// State shared by the render-pass files: the checkpoint, the transaction's statistics and attempt.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "render/render_passes.h"

struct CPUState;

// Checkpoint of the machine a pass may change (rp_checkpoint.cpp).
// 0 saved; else the failure's name ("checkpoint_ram", "checkpoint_dma", "checkpoint_gpu").
const char* checkpoint_save(const CPUState* cpu);
void checkpoint_restore(CPUState* cpu);
uint64_t state_hash(const CPUState* cpu);
// The host nesting values that differ from the checkpoint, as "name +n" items joined by ", ";
// verify leaves out the cycle deferral and the pending load, which a finished span may change.
void checkpoint_nesting_diff(char* out, unsigned size, int32_t saved_defer, int verify);
// 1 when every host nesting value a finished pass must have balanced equals the checkpoint's.
int checkpoint_nesting_balanced();

// Transaction (rp_transaction.cpp).
int render_transaction(CPUState* cpu, const struct RenderPassRequest* request,
                       int (*draw)(CPUState* cpu, void* user, uint32_t alpha_q16), void* user, int kind);
extern RenderPassStats s_stats;
extern RenderPassFailure s_attempt;
extern int s_nesting;
extern int s_netplay_allowed;
extern uint64_t s_plan_serial;
// Copies the attempt into last_failure with its reason.
void attempt_fail(const char* reason);

// The status of type 0 pass, 1 stereo eyes, 2 local view, 3 local-view group eyes (rp_status.cpp).
int render_pass_status_of_type(int type);

// Stereo pairs (rp_stereo_pairs.cpp): the checkpoint a transaction of kind takes (the second and
// later eyes of a pair reuse the first eye's), whether a capture pair runs, and the per-eye trace
// stages from the transaction's five ticks (begin, guest run, end, restore, done).
const char* render_pass_checkpoint_take(const CPUState* cpu, int kind);
int render_pass_capture_only();
void render_stereo_eye_trace(int kind, const uint64_t ticks[5]);
// Closes every trace stage a mod opened (at the start and the wind-down of each transaction).
void render_stereo_trace_stages_close();
void render_stereo_reset_session();
// Plans (rp_plan.cpp): a generation is open from an accepted plan until the next pass has begun.
extern int s_open_generation;
extern int s_plan_period;
// The generation and planner counters of the OpenGL side.
void render_pass_generation_stats(RenderPassStats* out);
