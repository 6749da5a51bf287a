// Which VRAM rows were written since the last netplay capture.
#pragma once

#include <cstdint>

extern int32_t g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(int first_row, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int width, int height);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
int gpu_vram_dirty_row_count();
const uint64_t* gpu_vram_dirty_mask();  // eight words, bit (r & 63) of word (r >> 6) is row r
int gpu_vram_dirty_verify_enabled();
