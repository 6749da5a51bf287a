// The loader's messages and switches, and the sums, checks and page lists it takes over a
// function's guest ranges.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "codegen/overlay_loader_state.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"

namespace {

std::mutex s_msg_lock;  // the publish worker may report too

// The lock spans both the formatting and the copy, so a message from another thread cannot land
// between them.
void vmessage(bool stale, const char* fmt, va_list ap) {
    std::lock_guard<std::mutex> lock(s_msg_lock);
    std::vsnprintf(g_ovl.last_msg, sizeof g_ovl.last_msg, fmt, ap);
    // Only the first stale message is kept; the whole-buffer copy relies on both buffers having
    // the same size.
    if (stale && !g_ovl.stale_msg[0]) std::memcpy(g_ovl.stale_msg, g_ovl.last_msg, sizeof g_ovl.stale_msg);
}
}  // namespace


void ovl_msg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmessage(false, fmt, ap);
    va_end(ap);
}

void ovl_msg_stale(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmessage(true, fmt, ap);
    va_end(ap);
}

// "01" reads as off, while "no" reads as on.
int ovl_env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0' ? 1 : 0;
}

// Text that is not a number still returns true, with 0 in out; "0x10" gives 16 and "010" gives 8.
bool ovl_env_number(const char* name, uint64_t* out) {
    const char* v = std::getenv(name);
    if (!v || !*v) return false;
    *out = std::strtoull(v, nullptr, 0);
    return true;
}

uint32_t ovl_pagegen_sum(const uint32_t* starts, const uint32_t* lens, int count) {
    uint32_t sum = 0, off;
    for (int r = 0; r < count; ++r)
        if (overlay_range_in_ram(starts[r], lens[r], g_psx_ram_size, g_psx_ram_mask, &off))
            sum += overlay_watch_pagegen_sum(off, lens[r]);
    return sum;
}

bool ovl_ranges_crc(const uint32_t* starts, const uint32_t* lens, int count, uint32_t* crc) {
    const uint8_t* ram = memory_get_ram_ptr();
    // One register runs through the ranges, so the result is the CRC of their bytes joined; with
    // count 0 it is 0.
    uint32_t reg = 0xFFFFFFFFu, off;
    for (int r = 0; r < count; ++r) {
        if (!overlay_range_in_ram(starts[r], lens[r], g_psx_ram_size, g_psx_ram_mask, &off)) return false;
        reg = crc32_update(reg, ram + off, lens[r]);
    }
    *crc = ~reg;
    return true;
}

bool ovl_delay_slot_ok(const uint32_t* starts, const uint32_t* lens, int count) {
    return overlay_delay_slot_rule(starts, lens, count, memory_get_ram_ptr(), g_psx_ram_size, g_psx_ram_mask) != 0;
}

void ovl_watch_ranges(const uint32_t* starts, const uint32_t* lens, int count) {
    uint32_t off;
    for (int r = 0; r < count; ++r)
        if (overlay_range_in_ram(starts[r], lens[r], g_psx_ram_size, g_psx_ram_mask, &off))
            overlay_watch_set_range(off, lens[r]);
}

// pages needs room for kOverlayPages entries; they come in the order first touched.
int ovl_range_pages(const uint32_t* starts, const uint32_t* lens, int count, uint32_t* pages) {
    uint32_t seen[kOverlayPages / 32] = {};
    int n = 0;
    for (int r = 0; r < count; ++r) {
        const uint32_t s = ovl_phys(starts[r]);
        // A zero length must stop here: with start 0 the subtraction below would wrap and, once
        // clamped, mark every page.
        if (s >= 0x800000u || lens[r] == 0) continue;
        const uint32_t first = s / 4096;
        // Start 0x80010FFC with length 8 ends at 0x11003, giving pages 0x10 and 0x11; the 64-bit
        // sum keeps a huge length from wrapping.
        uint32_t last = uint32_t((uint64_t(s) + lens[r] - 1) / 4096);
        if (last > kOverlayPages - 1) last = kOverlayPages - 1;
        for (uint32_t pg = first; pg <= last; ++pg) {
            if (seen[pg >> 5] & (1u << (pg & 31))) continue;
            seen[pg >> 5] |= 1u << (pg & 31);
            pages[n++] = pg;
        }
    }
    return n;
}

bool ovl_link_page(int32_t* head, int32_t* tail, OverlayLink* links, uint32_t* count, uint32_t cap, uint32_t page,
                   int32_t item) {
    // Every page draws from the one links array, and a refusal changes nothing.
    if (*count >= cap) return false;
    const int32_t link = int32_t((*count)++);
    links[link] = OverlayLink{item, -1};
    // An empty page must hold -1 in tail, since 0 is a valid link index.
    if (tail[page] >= 0) {
        links[tail[page]].next = link;
    } else {
        head[page] = link;
    }
    tail[page] = link;
    return true;
}
