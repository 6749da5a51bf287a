// The widescreen rules at configured guest sites that the interpreter and native shards share
// (shards reach them through the runtime service table and pass the same arguments).
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

// The cull margin in display pixels; 0 when nothing applies.
int psx_ws_x_margin();
// The X value to store at a backdrop site; x is taken as a signed 16-bit value.
uint32_t psx_ws_backdrop_x(uint32_t x);
// The adjusted backdrop bound of value v for side `right` with offset o.
uint32_t psx_ws_backdrop_value(uint32_t v, int32_t right, int32_t o);
// Tags the packet whose address is in guest register a0.
void psx_ws_sprite_tag(CPUState* cpu);
int32_t psx_ws_player_x_bound(int32_t bound);
int32_t psx_ws_screen_x_bound(int32_t value);
int32_t psx_ws_depth_bound(int32_t bound);
int32_t psx_ws_plane_nx(int32_t nx);
int32_t psx_ws_xclip_bound(int32_t value);
int psx_ws_cull_keep_result(int result, int keep);
// status: the game's own result, nonzero when it culls the object; answers 1 cull, 0 keep.
int psx_ws_aspect_cone_result(uint32_t pc, int status, uint32_t object, int32_t px, int32_t pz, int32_t py);
// A Q12 view half-angle, widened by the margin.
int32_t psx_ws_angle_widen(int32_t angle);
int psx_ws_masked_reject(uint32_t value, uint32_t mask);
// nclip: the value the guest branch tests; taken: the game's own decision.
int psx_ws_nclip_branch(uint32_t pc, uint32_t insn, int32_t nclip, int taken);
int32_t psx_ws_cull_scale(int32_t value, int32_t half_extent);
