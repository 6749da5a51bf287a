// Thumbnails of the last 600 presented frames, 120 rows high in RGB565, for the debug server. The
// pixel storage (103,680,000 bytes) is taken on first use.
#include <algorithm>
#include <cstdlib>

#include "render/frame_timing.h"

namespace {

// Keeps pushed frames as small RGB565 images in a fixed circle of slots that share one pixel
// buffer. Both push functions check the frozen flag, call ready to settle the switch and the
// buffer, take a slot from take_slot and then write its pixels. The getters find a slot by frame
// or sequence number and expand it to three bytes per pixel. All state sits in s_ring, so a push
// changes what the span functions and getters report next.
struct Slot {
    int32_t frame;
    int32_t sequence;
    uint16_t width;
    uint8_t used;
};

// Slot i starts at i * kSlotPixels whatever its width; inside a slot the rows are packed at the
// image's own width, not at the maximum.
constexpr size_t kSlotPixels = size_t(kPresentImageMaxWidth) * kPresentImageHeight;

struct PresentImageRing {
    Slot slots[kPresentImageSlots];
    uint16_t* pixels = nullptr;
    uint32_t next = 0;
    uint32_t sequence = 0;
    int frozen = 0;
    int enabled = -1;  // -1: not decided yet
};
PresentImageRing s_ring;

bool ready() {
    // The environment is read once; an unset or empty variable, or one that does not start with 0,
    // turns the ring on.
    if (s_ring.enabled < 0) {
        const char* e = std::getenv("PSX_PRESENT_IMAGE_RING");
        s_ring.enabled = e && e[0] == '0' ? 0 : 1;
    }
    if (s_ring.enabled && !s_ring.pixels) {
        s_ring.pixels = static_cast<uint16_t*>(std::calloc(kSlotPixels * kPresentImageSlots, sizeof(uint16_t)));
        // A failed allocation turns the ring off for good, so later pushes do not retry the large
        // calloc.
        if (!s_ring.pixels) s_ring.enabled = 0;
    }
    return s_ring.enabled && s_ring.pixels;
}

uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// The next slot, filled in but for its pixels.
uint16_t* take_slot(int frame, int width) {
    const uint32_t i = s_ring.next;
    s_ring.next = (s_ring.next + 1) % kPresentImageSlots;
    Slot& s = s_ring.slots[i];
    s.frame = frame;
    // The increment comes first, so numbering starts at 1 and 0 can stand for an empty ring in the
    // sequence span.
    s.sequence = int32_t(++s_ring.sequence);
    s.width = uint16_t(width);
    s.used = 1;
    return s_ring.pixels + size_t(i) * kSlotPixels;
}

int expand(const Slot& s, size_t index, uint8_t** rgb, int* w, int* h) {
    const size_t n = size_t(s.width) * kPresentImageHeight;
    // On success this buffer passes to the caller, who must release it with free.
    auto* out = static_cast<uint8_t*>(std::malloc(n * 3));
    if (!out) return 0;
    const uint16_t* src = s_ring.pixels + index * kSlotPixels;
    for (size_t p = 0; p < n; p++) {
        // The low bits cut by rgb565 come back as zero: 255 returns as 248 in red and blue and as
        // 252 in green.
        out[p * 3 + 0] = uint8_t((src[p] >> 11) << 3);
        out[p * 3 + 1] = uint8_t(((src[p] >> 5) & 0x3F) << 2);
        out[p * 3 + 2] = uint8_t((src[p] & 0x1F) << 3);
    }
    *rgb = out;
    if (w) *w = s.width;
    if (h) *h = kPresentImageHeight;
    return 1;
}

}  // namespace

int present_image_ring_thumb_w(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Adding height / 2 rounds to the nearest width: 320x240 gives (38400 + 120) / 240 = 160.
    const long long w = (static_cast<long long>(width) * kPresentImageHeight + height / 2) / height;
    return int(std::clamp<long long>(w, 1, kPresentImageMaxWidth));
}

// Frozen is tested first, so asking a frozen ring does not allocate the buffer.
int present_image_ring_accepting() { return s_ring.frozen ? 0 : (ready() ? 1 : 0); }

void present_image_ring_push(int frame, const uint8_t* pixels, int width, int stride, int flip) {
    if (!pixels || width < 1 || width > kPresentImageMaxWidth || s_ring.frozen || !ready()) return;
    uint16_t* dst = take_slot(frame, width);
    for (int r = 0; r < kPresentImageHeight; r++) {
        // The stride counts bytes here, but pixels in the ARGB push. With flip set, the last
        // source row is stored first.
        const uint8_t* row = pixels + size_t(flip ? kPresentImageHeight - 1 - r : r) * size_t(stride);
        for (int x = 0; x < width; x++) dst[r * width + x] = rgb565(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
    }
}

void present_image_ring_push_argb(int frame, const uint32_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || s_ring.frozen || !ready()) return;
    const int tw = present_image_ring_thumb_w(width, height);
    uint16_t* dst = take_slot(frame, tw);
    for (int y = 0; y < kPresentImageHeight; y++) {
        const int y0 = int(int64_t(y) * height / kPresentImageHeight);
        // Each output row covers at least one source row: with height 60, row 0 would span 0 to 0
        // and is raised to 0 to 1. Columns follow the same rule.
        const int y1 = std::min(height, std::max(int(int64_t(y + 1) * height / kPresentImageHeight), y0 + 1));
        for (int x = 0; x < tw; x++) {
            const int x0 = int(int64_t(x) * width / tw);
            const int x1 = std::min(width, std::max(int(int64_t(x + 1) * width / tw), x0 + 1));
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int sy = y0; sy < y1; sy++)
                for (int sx = x0; sx < x1; sx++) {
                    const uint32_t p = pixels[size_t(sy) * size_t(stride) + size_t(sx)];
                    r += (p >> 16) & 0xFF;
                    g += (p >> 8) & 0xFF;
                    b += p & 0xFF;
                    n++;
                }
            dst[y * tw + x] = n ? rgb565(uint32_t(r / n), uint32_t(g / n), uint32_t(b / n)) : 0;
        }
    }
}

int present_image_ring_set_frozen(int on) {
    s_ring.frozen = on ? 1 : 0;
    return s_ring.frozen;
}

int present_image_ring_frozen() { return s_ring.frozen; }

void present_image_ring_span(int* oldest, int* newest, int* count) {
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    int n = 0;
    for (const Slot& s : s_ring.slots) {
        if (!s.used) continue;
        lo = std::min(lo, uint32_t(s.frame));
        hi = std::max(hi, uint32_t(s.frame));
        n++;
    }
    // With no used slot lo still holds its starting maximum, so 0 is reported instead.
    if (oldest) *oldest = n ? int(lo) : 0;
    if (newest) *newest = int(hi);
    if (count) *count = n;
}

void present_image_ring_sequence_span(int* oldest, int* newest) {
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (const Slot& s : s_ring.slots) {
        if (!s.used) continue;
        lo = std::min(lo, uint32_t(s.sequence));
        hi = std::max(hi, uint32_t(s.sequence));
    }
    if (oldest) *oldest = hi ? int(lo) : 0;
    if (newest) *newest = int(hi);
}

int present_image_ring_get_rgb(int frame, uint8_t** rgb, int* w, int* h) {
    // Testing the buffer rather than calling ready keeps a lookup from allocating, and lets it
    // work while the ring is frozen.
    if (!rgb || !s_ring.pixels) return 0;
    // Slots are searched by index, not by age, so a frame number pushed twice yields the lower
    // slot; sequence numbers tell the two apart.
    for (size_t i = 0; i < kPresentImageSlots; i++)
        if (s_ring.slots[i].used && s_ring.slots[i].frame == frame) return expand(s_ring.slots[i], i, rgb, w, h);
    return 0;
}

int present_image_ring_get_sequence_rgb(int sequence, uint8_t** rgb, int* w, int* h, int* frame) {
    if (!rgb || !s_ring.pixels) return 0;
    for (size_t i = 0; i < kPresentImageSlots; i++) {
        const Slot& s = s_ring.slots[i];
        if (s.used && s.sequence == sequence) {
            // The frame number is written before expand runs, so it may be set even when the
            // result is 0 for lack of memory.
            if (frame) *frame = s.frame;
            return expand(s, i, rgb, w, h);
        }
    }
    return 0;
}
