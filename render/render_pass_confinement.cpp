// The confinement rules of a render pass: guest stores, device registers and the VRAM journal.
#include "render/render_pass_confinement.h"

#include <cstdlib>
#include <cstring>

#include "render/render_passes.h"

// Sorts what a pass does to the guest machine into allowed, dropped or journaled. A store goes
// through render_pass_store_to, which writes RAM or scratchpad itself and has
// render_pass_mmio_class judge I/O addresses; device reads are checked apart and may end in the
// hook below. For VRAM, the caller asks render_pass_vram_policy first, saves the rectangle it gets
// back with render_pass_journal_add before writing, and later restores the image by rolling back.
int (*g_render_pass_device_read_fault)(uint32_t, uint32_t) = nullptr;

namespace {

void store_bytes(uint8_t* base, uint32_t value, uint32_t width) {
    // The least significant byte goes first: 0x11223344 with width 2 stores 0x44, then 0x33.
    for (uint32_t i = 0; i < width; i++) base[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool in(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }

}  // namespace

int render_pass_mmio_class(uint32_t phys, uint32_t value, uint32_t width) {
    if (phys == 0x1F801810u) return width == 4 ? -1 : kRpDropGpu;
    if (phys == 0x1F801814u) {
        const uint32_t command = value >> 24;
        return width == 4 && (command == 0x04u || command == 0x10u) ? -1 : kRpDropGpu;
    }
    // The last two ranges lie inside the wider DMA range below, so they must be tested first:
    // 0x1F8010A0 passes, while 0x1F801090 gives kRpDropDma.
    if (in(phys, 0x1F801070u, 0x1F801077u) || in(phys, 0x1F8010A0u, 0x1F8010AFu) || in(phys, 0x1F8010E0u, 0x1F8010F7u))
        return -1;
    if (in(phys, 0x1F801C00u, 0x1F801FFFu)) return kRpDropSpu;
    if (in(phys, 0x1F801800u, 0x1F801803u)) return kRpDropCd;
    if (in(phys, 0x1F801100u, 0x1F80112Fu)) return kRpDropTimer;
    if (in(phys, 0x1F801080u, 0x1F8010FFu)) return kRpDropDma;
    return kRpDropOther;
}

int render_pass_store_to(const RenderPassStoreTarget* t, uint32_t address, uint32_t value, uint32_t width) {
    // This comes before the isolated test, so such an address counts as dropped even when stores
    // are swallowed.
    if (address > 0xBFFFFFFFu) return kRpDropOther;
    if (t->isolated) return -1;
    const uint32_t p = address & 0x1FFFFFFFu;
    // RAM repeats through the first 8 MB, and the mask works only for a power of two: with 2 MB,
    // 0x80200010 lands at offset 0x10.
    if ((address & 0x1F800000u) == 0) {
        store_bytes(t->ram + (p & (t->ram_size - 1)), value, width);
        return -1;
    }
    if (p < t->ram_size) {
        store_bytes(t->ram + p, value, width);
        return -1;
    }
    if (p < 0x1F800000u) return kRpDropOther;
    if (p < 0x1F800000u + t->scratchpad_size) {
        const uint32_t off = p - 0x1F800000u;
        // Bytes past the end of the scratchpad are cut off, not wrapped to its start.
        for (uint32_t i = 0; i < width && off + i < t->scratchpad_size; i++)
            t->scratchpad[off + i] = static_cast<uint8_t>(value >> (8 * i));
        return -1;
    }
    if (p < 0x1F801000u || p > 0x1F803FFFu) return kRpDropOther;
    const int cls = render_pass_mmio_class(p, value, width);
    if (cls < 0 && t->device_write) t->device_write(p, value, width);
    return cls;
}

int render_pass_device_read_faults(uint32_t p) {
    return in(p, 0x1F801040u, 0x1F80105Fu) || in(p, 0x1F801800u, 0x1F801803u) || in(p, 0x1F801820u, 0x1F801827u) ||
           in(p, 0x1F801C00u, 0x1F801FFFu);
}

// The bus asks only while a pass runs.
int render_pass_mmio_read_allowed(uint32_t phys, uint32_t width) {
    if (!render_pass_device_read_faults(phys)) return 1;
    return g_render_pass_device_read_fault ? g_render_pass_device_read_fault(phys, width) : 0;
}

int render_pass_vram_policy(const RenderPassJournal* j, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int journal_allowed, int* x, int* y, int* w, int* h) {
    if (*w <= 0 || *h <= 0) return 0;
    // Clipping moves the origin and shrinks the size together: x = -4 with w = 10 becomes x = 0
    // with w = 6.
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*w > vram_w - *x) *w = vram_w - *x;
    if (*h > vram_h - *y) *h = vram_h - *y;
    if (*w <= 0 || *h <= 0) return 0;
    auto inside = [&](int rx, int ry, int rw, int rh) {
        return *x >= rx && *y >= ry && *x + *w <= rx + rw && *y + *h <= ry + rh;
    };
    if (inside(px, py, pw, ph)) return 0;
    if (!journal_allowed) return 2;
    if (j->count == 0) return 1;
    // One entry must hold the whole rectangle; two entries that cover it only together do not
    // count, and the overlap is saved again.
    for (int i = 0; i < j->count; i++)
        if (inside(j->x[i], j->y[i], j->w[i], j->h[i])) return 0;
    if (j->count >= kRenderPassJournalEntries) return 2;
    // The last free entry takes all of VRAM, so every later clipped rectangle lies inside it and
    // needs no further entry.
    if (j->count == kRenderPassJournalEntries - 1) {
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}

int render_pass_journal_add(RenderPassJournal* j, const uint16_t* image, int stride, int x, int y, int w, int h) {
    if (!image || j->count >= kRenderPassJournalEntries || w <= 0 || h <= 0) return -1;
    const int n = j->count;
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    // Capacity counts pixels. Buffers survive a rollback, so a later entry with the same index
    // reuses them.
    if (j->capacity[n] < pixels) {
        // The new buffer is obtained before the old one is freed, so a failed malloc leaves the
        // entry intact.
        auto* grown = static_cast<uint16_t*>(std::malloc(pixels * sizeof(uint16_t)));
        if (!grown) return -1;
        std::free(j->saved[n]);
        j->saved[n] = grown;
        j->capacity[n] = pixels;
    }
    for (int row = 0; row < h; row++)
        std::memcpy(j->saved[n] + size_t(row) * w, image + size_t(y + row) * stride + x, size_t(w) * sizeof(uint16_t));
    j->x[n] = x;
    j->y[n] = y;
    j->w[n] = w;
    j->h[n] = h;
    j->count = n + 1;
    return n;
}

void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* image, int stride) {
    // Overlapping entries make the order matter: if entry 0 saved A and entry 1 then saved the
    // pass's own B, undoing 1 before 0 ends with A. A null image empties the journal without
    // restoring.
    for (int n = image ? j->count - 1 : -1; n >= 0; n--)
        for (int row = 0; row < j->h[n]; row++)
            std::memcpy(image + size_t(j->y[n] + row) * stride + j->x[n], j->saved[n] + size_t(row) * j->w[n],
                        size_t(j->w[n]) * sizeof(uint16_t));
    j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
    for (int n = 0; n < kRenderPassJournalEntries; n++) {
        // Unused entries are freed too, so the journal must start zeroed; clearing pointer and
        // capacity together lets it be used again.
        std::free(j->saved[n]);
        j->saved[n] = nullptr;
        j->capacity[n] = 0;
    }
    j->count = 0;
}
