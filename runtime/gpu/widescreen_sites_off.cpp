// Widescreen is not part of this build: the margin is 0 and every site keeps the game's own value
// and decision.
#include "psx/widescreen_sites.h"

int psx_ws_x_margin() { return 0; }
uint32_t psx_ws_backdrop_x(uint32_t x) { return x; }
uint32_t psx_ws_backdrop_value(uint32_t v, int32_t, int32_t) { return v; }
void psx_ws_sprite_tag(CPUState*) {}
int32_t psx_ws_player_x_bound(int32_t bound) { return bound; }
int32_t psx_ws_screen_x_bound(int32_t value) { return value; }
int32_t psx_ws_depth_bound(int32_t bound) { return bound; }
int32_t psx_ws_plane_nx(int32_t nx) { return nx; }
int32_t psx_ws_xclip_bound(int32_t value) { return value; }
int psx_ws_cull_keep_result(int result, int) { return result; }
int psx_ws_aspect_cone_result(uint32_t, int status, uint32_t, int32_t, int32_t, int32_t) { return status != 0; }
int32_t psx_ws_angle_widen(int32_t angle) { return angle; }
int psx_ws_masked_reject(uint32_t value, uint32_t) { return value != 0; }
int psx_ws_nclip_branch(uint32_t, uint32_t, int32_t, int taken) { return taken; }
int32_t psx_ws_cull_scale(int32_t value, int32_t) { return value; }
