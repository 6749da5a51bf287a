// The interpreter's widescreen site rules (the rules themselves are the widescreen layer's).
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

// Runs the instruction at pc when a widescreen site rule decides it: the step's result (0, or 1
// when control moved); -1 when no rule applies and the instruction runs as usual.
int psx_ws_interp_site(CPUState* cpu, uint32_t pc, uint32_t word);
// 1 when the function around pc contains a screen-width cull (automatic detection, cached).
int ws_cull_site(uint32_t pc);
// The BLTZ decision with every widescreen override.
int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, uint32_t value);
// Backdrop classification of the instruction words of a window starting at window_start: the
// kind of the bound set at pc (0 none, 1 left, 2 right) and its magnitude.
int psx_ws_backdrop_kind_at(const uint32_t* words, int count, uint32_t window_start, uint32_t pc, int* out_magnitude);
// The guest word at a RAM offset, 0xFFFFFFFF above 8 MiB: how SXY sites read their other vertices.
uint32_t sxy_fold_word(uint32_t offset);
