// VRAM rows written since the last rollback capture. Off means "everything is dirty".
#include "psx/gpu_vram_dirty.h"

#include <cstring>

#include "psx/switches.h"

int32_t g_psx_vram_dirty_tracking = 0;

namespace {
// Overrides the mask in the queries: while set, all 512 rows count as dirty.
int32_t s_all = 1;
// One bit per VRAM row, 64 to a word: row 70 is bit 6 of word 1.
uint64_t s_mask[8] = {};
// -1 until the switch is first read; the value is then kept for the rest of the run.
int32_t s_verify = -1;

// Fills the mask as well as the flag, so a reader of the raw mask also sees every row set.
void set_everything() {
    s_all = 1;
    std::memset(s_mask, 0xFF, sizeof(s_mask));
}
}  // namespace

void gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        // Writes made while tracking was off left no marks, so tracking has to start with every
        // row dirty.
        set_everything();
    } else {
        s_all = 0;
        g_psx_vram_dirty_tracking = 0;
        std::memset(s_mask, 0, sizeof(s_mask));
    }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

// Does not test whether tracking is on; the range functions below do that before calling it.
void gpu_vram_dirty_mark_row_impl(int row) { s_mask[(row >> 6) & 7] |= uint64_t{1} << (row & 63); }

void gpu_vram_dirty_mark_rows(int first_row, int count) {
    if (!g_psx_vram_dirty_tracking || count <= 0) return;
    if (count > 511) {
        gpu_vram_dirty_mark_all();
        return;
    }
    // Rows wrap at the bottom of VRAM: first row 510 with count 4 marks 510, 511, 0 and 1.
    for (int i = 0; i < count; i++) gpu_vram_dirty_mark_row_impl((first_row + i) & 511);
}

// Marks whole rows, so x is ignored and the width matters only for rejecting an empty rectangle.
void gpu_vram_dirty_mark_rect(int, int y, int width, int height) {
    if (!g_psx_vram_dirty_tracking || width <= 0 || height <= 0) return;
    if (height > 511) {
        gpu_vram_dirty_mark_all();
        return;
    }
    for (int i = 0; i < height; i++) gpu_vram_dirty_mark_row_impl((y + i) & 511);
}

void gpu_vram_dirty_mark_all() {
    if (g_psx_vram_dirty_tracking) set_everything();
}

void gpu_vram_dirty_clear() {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 0;
    std::memset(s_mask, 0, sizeof(s_mask));
}

int gpu_vram_dirty_any() {
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

int gpu_vram_dirty_row_count() {
    if (!g_psx_vram_dirty_tracking || s_all) return 512;
    int n = 0;
    for (uint64_t w : s_mask) n += __builtin_popcountll(w);
    return n;
}

// Meaningful only while tracking is on: switching it off zeroes the mask, although the queries
// then report every row dirty.
const uint64_t* gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
    if (s_verify < 0) s_verify = psx_switches().gpu.net_vram_dirty_verify;
    return s_verify;
}
