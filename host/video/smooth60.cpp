// The change is detected on a sampled hash (at most 8,191 pixels) and confirmed byte for byte only
// when the hash matches, so a frame that blends nothing costs little.
#include "host/video/smooth60.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/state/host_state.h"
#include "platform/log.h"

namespace {

// prev_frame holds the last picture as the game drew it, never a mix. repeat_seen tells that this
// picture has been presented again unchanged, the sign of a game that draws at half rate.
struct Smooth60State {
    std::vector<uint32_t> prev_frame;
    uint64_t hash = 0;
    uint32_t width = 0, height = 0;
    bool valid = false;
    bool repeat_seen = false;
    bool notice_printed = false;
};

Smooth60State g_smooth_60_state;

constexpr uint64_t kPrime = 0x100000001B3ull;

// notice_printed is left alone, so the log line appears once per run however often the smoother is
// reset.
void clear_state() {
    Smooth60State& s = g_smooth_60_state;
    s.prev_frame.clear();
    s.hash = 0;
    s.width = s.height = 0;
    s.valid = s.repeat_seen = false;
}

// Fewer than 8,192 pixels are all sampled. A 640x480 picture has 307,200 pixels, which gives a
// stride of 75 and 4,096 samples.
uint64_t sample_stride(uint64_t count) { return (count >> 12) ? (count >> 12) : 1; }

uint64_t sampled_hash(const uint32_t* px, uint64_t count) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint64_t i = 0; i < count; i += sample_stride(count)) h = (h ^ px[i]) * kPrime;
    return (h ^ count) * kPrime;
}

void store(const uint32_t* px, uint64_t count, uint32_t width, uint32_t height, uint64_t h) {
    Smooth60State& s = g_smooth_60_state;
    s.prev_frame.assign(px, px + count);
    s.hash = h;
    s.width = width;
    s.height = height;
    s.valid = true;
    s.repeat_seen = false;
}

// More than three quarters of the samples changed strongly and the mean change is above 360.
bool scene_cut(const uint32_t* cur, const uint32_t* prev, uint64_t count) {
    uint64_t sum = 0, big = 0, n = 0;
    for (uint64_t i = 0; i < count; i += sample_stride(count)) {
        uint32_t d = 0;
        for (int shift = 0; shift < 24; shift += 8)
            d += uint32_t(std::abs(int((cur[i] >> shift) & 0xFF) - int((prev[i] >> shift) & 0xFF)));
        sum += d;
        // d is the sum of the three colour differences, 0 to 765; alpha is left out.
        big += d >= 321;
        ++n;
    }
    // Both tests are kept in integers. With 4,096 samples, more than 3,072 must have changed
    // strongly and the sum must exceed 1,474,560.
    return 4 * big > 3 * n && sum > 360 * n;
}

}  // namespace

// For presents A A B B C the output is A, A, mix of A and B, B, mix of B and C. A game that
// changes its picture on every present never sets repeat_seen and passes through unmixed.
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool allowed) {
    Smooth60State& s = g_smooth_60_state;
    if (!allowed || !pixels || !g_smooth_60fps) {
        if (s.valid) clear_state();
        return;
    }
    const uint64_t count = uint64_t(width) * uint64_t(height);
    if (count == 0) {
        clear_state();
        return;
    }
    const uint64_t h = sampled_hash(pixels, count);
    // A first picture or a new size has nothing comparable to mix with; it is stored and shown as
    // it is. The size check also keeps memcmp and the mixing loop within prev_frame.
    if (!s.valid || width != s.width || height != s.height) {
        store(pixels, count, width, height, h);
        return;
    }
    if (h == s.hash && std::memcmp(pixels, s.prev_frame.data(), count * sizeof(uint32_t)) == 0) {
        s.repeat_seen = true;
        return;
    }
    if (!s.repeat_seen || scene_cut(pixels, s.prev_frame.data(), count)) {
        store(pixels, count, width, height, h);
        return;
    }
    s.repeat_seen = false;
    // h was taken before the loop rewrites pixels, so it matches the unmixed picture that
    // prev_frame is about to hold. A hash of the mix would make the coming repeat look like a
    // change.
    s.hash = h;
    if (!s.notice_printed) {
        platform::log_notice("60 FPS smoothing active (guest timing preserved)");
        s.notice_printed = true;
    }
    uint32_t* prev = s.prev_frame.data();
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t cur = pixels[i];
        // cur is saved first because this line overwrites it. Black mixed with white gives 0x7F in
        // each channel.
        pixels[i] = smooth_60_mix(prev[i], cur);
        prev[i] = cur;
    }
}

void smooth_60_reset() { clear_state(); }
