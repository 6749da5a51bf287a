// The widescreen rules at configured guest sites that the interpreter and native shards share
// (shards reach them through the runtime service table and pass the same arguments). With
// widescreen off, or on a frame presented as 4:3, every test answers the game's own result.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

// Nonzero while any site table holds an entry or automatic detection is on: the interpreter asks
// the site lookups only then.
extern int32_t g_psx_ws_site_rules_on;
// Number of SXY cull site records.
extern int32_t g_psx_ws_sxy_cull_n;

// ---- site lookups (pc is masked to 29 bits) ----
int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_clip_edge_width();
// read_word: the instruction word the interpreter would execute at a guest address.
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t insn, uint32_t (*read_word)(uint32_t));

// ---- automatic screen-X cull detection ----
int psx_ws_auto_cull_on();
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);

// ---- margins ----
// The cull margin in display pixels; 0 when nothing applies.
int psx_ws_x_margin();
int psx_ws_activation_margin();

// ---- widened tests ----
int psx_ws_cull_slti(int32_t v, int32_t imm);
int psx_ws_cull_slti_lower(int32_t v, int32_t imm);
int psx_ws_cull_sltiu(uint32_t v, uint32_t imm);
int psx_ws_cull_vxrange(uint32_t v, uint32_t imm);
int psx_ws_cull_bltz(int32_t v);
int psx_ws_cull_bgez(int32_t v);
int psx_ws_cull_bltz_hi(int32_t v);
int psx_ws_cull_sltu_band(uint32_t a, uint32_t b);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
uint32_t psx_ws_cull_sxy_and(uint32_t mask, uint32_t sxy);
int32_t psx_ws_clip_edge_x(int32_t v, int32_t width);
int32_t psx_ws_local_viewport_width(int32_t width);
int32_t psx_ws_player_x_bound(int32_t bound);
int32_t psx_ws_screen_x_bound(int32_t value);
int32_t psx_ws_depth_bound(int32_t bound);
int32_t psx_ws_plane_nx(int32_t nx);
int32_t psx_ws_xclip_bound(int32_t value);
int psx_ws_cull_keep_result(int result, int keep);
int psx_ws_masked_reject(uint32_t value, uint32_t mask);
int32_t psx_ws_cull_scale(int32_t value, int32_t half_extent);
// nclip: the value the guest branch tests; taken: the game's own decision.
int psx_ws_nclip_branch(uint32_t pc, uint32_t insn, int32_t nclip, int taken);

// ---- structured sites: 1 when a record matched pc and insn; the result goes through out ----
int psx_ws_masked_reject_site(uint32_t pc, uint32_t insn, uint32_t value, int result);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, int result, int* out);
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, int* out);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t insn, int32_t rs, int32_t rt, int* out);
int psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t* out);
// regs: the guest register file (32 words); status: the game's own result.
int psx_ws_aspect_cone_site(const uint32_t* regs, uint32_t pc, uint32_t insn, int status, int* out);
// status: the game's own result, nonzero when it culls the object; answers 1 cull, 0 keep.
int psx_ws_aspect_cone_result(uint32_t pc, int status, uint32_t object, int32_t px, int32_t pz, int32_t py);
// A Q12 view half-angle, widened by the margin.
int32_t psx_ws_angle_widen(int32_t angle);

// ---- backdrops ----
// Set while the interpreter rewrites a backdrop bound (the bound's ring note is its own).
extern int32_t g_ws_bd_from_interp;
// Guest address window of the display list of the backdrop last rewritten by the interpreter.
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
int psx_ws_backdrop_preload();
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int width, uint32_t input, uint32_t result, int ext, int cam,
                               int cnt, uint32_t base, uint32_t dl);
// The X value to store at a backdrop site; x is taken as a signed 16-bit value.
uint32_t psx_ws_backdrop_x(uint32_t x);
// The adjusted backdrop bound of value v for side `right` with width term o.
uint32_t psx_ws_backdrop_value(uint32_t v, int32_t right, int32_t o);
// Tags the packet whose address is in guest register a0.
void psx_ws_sprite_tag(CPUState* cpu);
