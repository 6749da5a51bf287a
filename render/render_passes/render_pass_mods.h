// What compiled-in plugins call to draw an extra picture of the current frame: the request, the
// entry points and the services a draw function uses while its pass runs.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;
struct GteRenderPose;

struct RenderPassRequest {
    uint32_t struct_size;  // at least 16
    uint32_t alpha_q16;    // in-between phase, 1..65535
    uint16_t rect[4];      // x, y, w, h in VRAM pixels
};

// Non-zero when the extra picture was drawn; it runs the guest span that draws it.
typedef int (*RenderPassDraw)(CPUState* cpu, void* user, uint32_t alpha_q16);

extern "C" {
// 1 when the extra picture was produced; the machine is left as it was in every case.
int psx_mod_render_pass(CPUState* cpu, const RenderPassRequest* request, RenderPassDraw draw, void* user);
int psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* request, RenderPassDraw draw, void* user);
// Inside a pass: runs guest code from start until the PC reaches stop; 1 on success.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop);
int psx_mod_render_view(const GteRenderPose* pose);
int psx_mod_render_view_offset(int x, int y, int flags);
int psx_mod_local_view_scope();
int psx_mod_set_render_pass_netplay(int allow);
// Phases of the guest interval period frames long, offset frames on, for in-between passes; the
// number written. An accepted plan opens a generation the next passes draw into.
int psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity);
// 1 when the flip a generation belongs to is already shown while its passes run; 0 or 1, else refused.
int psx_mod_set_render_pass_flip(uint32_t flip);
}

int render_pass_netplay_enabled();
// Clears the statistics, the fault count and the switches mods set, at every session start.
void render_pass_reset_session();
// The frame loop's fast-forward state, which refuses passes.
void render_pass_note_fast_forward(int on);

// Stereo pairs and local-view groups: the draw function is called once per eye (0, 1, ...) with the
// request's second word as the period, 1..8 source frames the pair stands for.
typedef int (*RenderPairDraw)(CPUState* cpu, void* user, int eye);

extern "C" {
// 1 when the pair or group was published; 0 at once while a pair runs.
int psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* request, RenderPairDraw draw, void* user);
int psx_mod_render_local_pair(CPUState* cpu, const RenderPassRequest* request, RenderPairDraw draw, void* user);
int psx_mod_render_local_triple(CPUState* cpu, const RenderPassRequest* request, RenderPairDraw draw, void* user);
int psx_mod_render_local_grid(CPUState* cpu, const RenderPassRequest* request, RenderPairDraw draw, void* user);
// Both eyes read back into pixels (w x h x 8 bytes, the left eye's rows first); 0 on any refusal.
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const RenderPassRequest* request, RenderPassDraw draw,
                                     void* user_left, void* user_right, uint8_t* pixels, uint32_t size);
// The stored budget: values outside 0..1000 (exclusive) store 0, meaning unset.
double psx_mod_stereo_set_budget_ms(double ms);
void psx_mod_stereo_reset_budget();
int psx_mod_set_stereo_presentation(unsigned mode);
int psx_mod_set_local_pair_presentation(int on);
int psx_mod_set_local_grid_presentation(int on);
int psx_mod_set_local_triple_presentation(int on);
// The frame trace of a stereo pair: a note on the open record (flagged "scene"), and the time of
// trace stage 0..32 spent between begin and end inside a traced eye.
void psx_mod_frame_trace_note(const char* text);
void psx_mod_frame_trace_stage_begin(unsigned stage);
void psx_mod_frame_trace_stage_end(unsigned stage);
}
