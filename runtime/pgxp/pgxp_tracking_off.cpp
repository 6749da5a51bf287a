// Precise geometry tracking is off in this build: no guest value carries a precise shadow, so the
// interpreter's notes change nothing and every lookup misses.
#include "psx/cpu_state.h"
#include "psx/pgxp.h"

void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t) {}
void psx_pgxp_alu(CPUState*, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t) {}
void pgxp_invalidate_word(uint32_t) {}
void pgxp_set_trace_sources(const uint32_t*, const uint64_t*) {}
int pgxp_get_precise_vertex(uint32_t, uint32_t, int, int, int32_t*, int32_t*, uint16_t*) { return 0; }
float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return 0.0f; }
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
void pgxp_note_rect_bypass(int) {}
void pgxp_note_triangle(int) {}
