// A guard against flashes for a presentation path: a jump in mean brightness beyond a limit is
// shown as a partial step from the last presented frame; a strobe keeps the limiter engaged for a
// hold, a lasting cut passes after two limited frames. Works in place on 32-bit pixels; byte 3
// (alpha) is never changed.
#pragma once

#include <cstddef>
#include <cstdint>

struct DravikFlashGuard {
    uint32_t* history;
    size_t capacity;
    int32_t width, height;
    int32_t valid;
    int32_t limit;
    int32_t out_mean[3];
    int32_t in_mean[3];
    int32_t limited_run;
    int32_t last_direction;
    int32_t hold;
    uint64_t frames_seen;
    uint64_t frames_limited;
    uint64_t flashes;
    int32_t largest_change;
};

struct DravikFlashGuardStats {
    uint64_t frames_seen;
    uint64_t frames_limited;
    uint64_t flashes;
    int32_t largest_change;
    int32_t hold_active;
};

constexpr int kDravikFlashGuardHold = 44;

// Limit 12 after create.
DravikFlashGuard* dravik_flash_guard_create();
void dravik_flash_guard_destroy(DravikFlashGuard* g);
// Clamped to 0..255; 0 switches the guard off.
void dravik_flash_guard_set_limit(DravikFlashGuard* g, int limit);
int dravik_flash_guard_get_limit(const DravikFlashGuard* g);
// Forgets the history and the strobe state; the statistics stay.
void dravik_flash_guard_reset(DravikFlashGuard* g);
// 1 when the frame was changed, 0 when it is presented as it is.
int dravik_flash_guard_apply(DravikFlashGuard* g, uint32_t* pixels, int width, int height, int stride);
void dravik_flash_guard_get_stats(const DravikFlashGuard* g, DravikFlashGuardStats* out);
