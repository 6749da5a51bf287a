/*
 * Damps sudden jumps in a picture's average colour by mixing the new frame, in place, with the
 * last one put out. Each frame's channel means are compared with the previous input, to spot
 * reversals that start a hold, and with the previous output, to choose between passing and
 * blending. A lone jump is eased for two frames and then let through; a hold keeps the easing
 * going until the output catches up or the hold runs out. Frames must therefore arrive in display
 * order.
 */
#include "host/menu_ui/flash_guard.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t* row(uint32_t* pixels, int stride, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(stride) * y);
}

// Means of channels 0..2 over every fourth pixel of every second row.
void frame_means(uint32_t* pixels, int width, int height, int stride, int32_t out[3]) {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t samples = 0;
    for (int y = 0; y < height; y += 2) {
        const uint32_t* r = row(pixels, stride, y);
        for (int x = 0; x < width; x += 4) {
            const uint32_t p = r[x];
            sum[0] += p & 0xFFu;
            sum[1] += (p >> 8) & 0xFFu;
            sum[2] += (p >> 16) & 0xFFu;
            ++samples;
        }
    }
    if (samples == 0) samples = 1;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<int32_t>(sum[c] / samples);
}

// History rows are packed without padding while the source steps by stride bytes, so the copy goes
// row by row. g->width and g->height must already match the frame.
void copy_in(DravikFlashGuard* g, uint32_t* pixels, int stride) {
    for (int y = 0; y < g->height; ++y)
        std::memcpy(g->history + static_cast<size_t>(y) * g->width, row(pixels, stride, y),
                    sizeof(uint32_t) * g->width);
}

int iabs(int v) { return v < 0 ? -v : v; }

}  // namespace

DravikFlashGuard* dravik_flash_guard_create() {
    // Zeroed memory means no history and valid at 0, so the first frame applied sets up the
    // buffer.
    auto* g = static_cast<DravikFlashGuard*>(std::calloc(1, sizeof(DravikFlashGuard)));
    if (g) g->limit = 12;
    return g;
}

void dravik_flash_guard_destroy(DravikFlashGuard* g) {
    if (!g) return;
    std::free(g->history);
    std::free(g);
}

void dravik_flash_guard_set_limit(DravikFlashGuard* g, int limit) {
    if (g) g->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int dravik_flash_guard_get_limit(const DravikFlashGuard* g) { return g ? g->limit : 0; }

// The buffer, limit and counters survive; clearing valid makes the next frame pass untouched as
// the new baseline.
void dravik_flash_guard_reset(DravikFlashGuard* g) {
    if (!g) return;
    g->valid = 0;
    g->limited_run = 0;
    g->last_direction = 0;
    g->hold = 0;
}

int dravik_flash_guard_apply(DravikFlashGuard* g, uint32_t* pixels, int width, int height, int stride) {
    if (!g || !pixels || width <= 0 || height <= 0 || static_cast<long long>(stride) < 4LL * width || g->limit <= 0)
        return 0;
    if (!g->history || g->width != width || g->height != height) {
        const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height);
        if (need > g->capacity) {
            auto* h = static_cast<uint32_t*>(std::realloc(g->history, need * sizeof(uint32_t)));
            // A failed realloc leaves the old buffer and size in place, so this frame passes
            // unchanged and the next one tries again.
            if (!h) return 0;
            g->history = h;
            g->capacity = need;
        }
        g->width = width;
        g->height = height;
        dravik_flash_guard_reset(g);
    }
    g->frames_seen += 1;
    int32_t m[3];
    frame_means(pixels, width, height, stride, m);
    if (!g->valid) {
        if (g->hold > 0) --g->hold;
        std::memcpy(g->in_mean, m, sizeof m);
        copy_in(g, pixels, stride);
        g->valid = 1;
        g->limited_run = 0;
        std::memcpy(g->out_mean, m, sizeof m);
        return 0;
    }
    int d[3], magnitude = 0;
    for (int c = 0; c < 3; ++c) {
        d[c] = m[c] - g->in_mean[c];
        if (iabs(d[c]) > magnitude) magnitude = iabs(d[c]);
    }
    if (magnitude > g->largest_change) g->largest_change = magnitude;
    const int sum = d[0] + d[1] + d[2];
    if (magnitude >= g->limit && sum != 0) {
        const int direction = sum > 0 ? 1 : -1;
        // Means going from 40 to 90 and back give +1, then -1: one flash and a hold. Further
        // reversals during the hold renew it without adding to the count, and calm frames leave
        // last_direction as it was.
        if (g->last_direction != 0 && direction != g->last_direction) {
            if (g->hold <= 0) g->flashes += 1;
            g->last_direction = direction;
            g->hold = kDravikFlashGuardHold;
        } else {
            g->last_direction = direction;
            if (g->hold > 0) --g->hold;
        }
    } else if (g->hold > 0) {
        --g->hold;
    }
    std::memcpy(g->in_mean, m, sizeof m);

    int e = 0;
    for (int c = 0; c < 3; ++c)
        if (iabs(m[c] - g->out_mean[c]) > e) e = iabs(m[c] - g->out_mean[c]);
    // With limit 12, a cut from 0 to 200 gives f = 15 and shows 11, then f = 16 and shows 22; the
    // third frame passes whole unless a hold is active.
    if (e <= g->limit || (g->limited_run >= 2 && g->hold <= 0)) {
        g->limited_run = 0;
        copy_in(g, pixels, stride);
        std::memcpy(g->out_mean, m, sizeof m);
        return 0;
    }
    int f = g->limit * 256 / e;
    f = f < 1 ? 1 : f > 255 ? 255 : f;
    for (int y = 0; y < height; ++y) {
        uint32_t* src = row(pixels, stride, y);
        uint32_t* hist = g->history + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const uint32_t c = src[x], h = hist[x];
            uint32_t out = c & 0xFF000000u;
            for (int ch = 0; ch < 3; ++ch) {
                const int cv = static_cast<int>((c >> (8 * ch)) & 0xFFu);
                const int hv = static_cast<int>((h >> (8 * ch)) & 0xFFu);
                const int v = hv + (((cv - hv) * f) >> 8);
                out |= static_cast<uint32_t>(v & 0xFF) << (8 * ch);
            }
            src[x] = out;
            // Storing the blended pixel rather than the input makes the next step start from what
            // was put out.
            hist[x] = out;
        }
    }
    frame_means(pixels, width, height, stride, g->out_mean);
    g->limited_run += 1;
    g->frames_limited += 1;
    return 1;
}

void dravik_flash_guard_get_stats(const DravikFlashGuard* g, DravikFlashGuardStats* out) {
    if (!out) return;
    // Zeroed before the guard is checked, so a null guard reports zeros.
    std::memset(out, 0, sizeof *out);
    if (!g) return;
    out->frames_seen = g->frames_seen;
    out->frames_limited = g->frames_limited;
    out->flashes = g->flashes;
    out->largest_change = g->largest_change;
    out->hold_active = g->hold > 0 ? 1 : 0;
}
