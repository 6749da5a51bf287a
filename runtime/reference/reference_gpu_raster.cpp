// The reference GPU runtime's NTSC raster on the GPU clock: lines of 3,212 or 3,213 visible clocks
// and 200 horizontal ones, fields, the vertical blank and read-out, and frame boundary detection.
#include <algorithm>
#include <cstdint>

#include "runtime/reference/reference_gpu_internal.h"

namespace sgr {
namespace {

constexpr uint64_t kRatio = 103896;  // GPU clocks per 65,536 CPU cycles

uint64_t ceil_div_u(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

SourceGpuRaster initial_raster() {
    SourceGpuRaster r{};
    r.remaining = 3212;
    r.lines = 263;
    r.start = 16;
    r.end = 256;
    r.blank = 1;
    return r;
}

// Cycles until the clock raster's current line part ends.
uint64_t cycles_to_part_end(const SourceGpuRaster& r) {
    // Rounds up, so the part has surely ended after this many cycles. A full part of 3,212 clocks
    // with no fraction gives 210,501,632 / 103,896 = 2,026.08, so 2,027. The result is at least 1,
    // because raster_advance leaves at least one clock remaining.
    return ceil_div_u((uint64_t{r.remaining} << 16) - r.fraction, kRatio);
}

bool raster_advance(SourceGpuRaster& r, uint64_t span) {
    const uint64_t old_cycle = r.raster_cycle, old_fraction = r.fraction;
    // The carried fraction keeps the position exact: two short advances end on the same GPU clock
    // as one long one. The span must be small enough for this product to fit 64 bits.
    const uint64_t t = span * kRatio + r.fraction;
    const uint64_t total = t >> 16;
    uint64_t g = total;
    r.fraction = static_cast<uint32_t>(t & 0xFFFF);
    r.raster_cycle += span;
    bool vblank_began = false;
    if (g < r.remaining) {
        r.remaining -= static_cast<uint32_t>(g);
        return false;
    }
    g -= r.remaining;
    // After a visible part come the horizontal clocks, after a horizontal part a new line. With
    // 3,212 remaining, an advance of 3,300 clocks leaves g = 88, so the raster stops in the
    // horizontal part with 112 to go.
    bool horizontal = r.line_phase == 0;
    for (;;) {
        if (horizontal) {
            if (g < 200) {
                r.line_phase = 1;
                r.remaining = static_cast<uint32_t>(200 - g);
                return vblank_began;
            }
            g -= 200;
        }
        horizontal = true;
        // A new line begins after (total - g) GPU clocks of this advance.
        r.line_parity ^= 1;
        r.scanline += 1;
        const uint32_t visible_clocks = 3213 - r.line_parity;
        // The field is settled on the last line because the wrap below takes the next length from
        // it: 263 lines for field 0, 262 for field 1.
        if (r.scanline == r.lines - 1) r.field = (r.mode & 0x20) ? (r.field ^ 1) : 0;
        if (r.scanline >= r.lines) {
            r.scanline = 0;
            r.lines = 263 - r.field;
        }
        bool visible;
        if (r.scanline == r.end && r.blank == 0) {
            r.y_offset = 0;
            r.readout_field = (r.mode & 0x24) == 0x24 ? (r.field ^ 1) : 0;
            if (r.start == r.end) {
                visible = true;
            } else {
                r.blank = 1;
                r.vblank_count += 1;
                const uint64_t consumed = total - g;
                // Converts the clocks used back to the first CPU cycle that reaches this line, so
                // the time is right even when the advance runs on past it.
                r.vblank_cycle = old_cycle + ceil_div_u(consumed * 65536 - old_fraction, kRatio);
                r.readout_y = r.y_start;
                vblank_began = true;
                visible = false;
            }
        } else if (r.scanline == r.end) {
            if (r.start == r.end) {
                r.blank = 0;
                visible = true;
            } else {
                r.readout_y = r.y_start;
                visible = false;
            }
        } else if (r.scanline == r.start) {
            r.blank = 0;
            visible = true;
        } else {
            visible = r.blank == 0;
            if (!visible) r.readout_y = r.y_start;
        }
        if (visible) {
            // With both bits set the read-out takes every second row: y_start 0, readout_field 1
            // and y_offset 3 give row 7.
            if ((r.mode & 0x24) == 0x24)
                r.readout_y = (r.y_start + r.readout_field + 2 * r.y_offset) & 0x1FF;
            else
                r.readout_y = (r.y_start + r.y_offset) & 0x1FF;
            r.y_offset = (r.y_offset + 1) & 0x1FF;
        }
        if (g < visible_clocks) {
            r.line_phase = 0;
            r.remaining = static_cast<uint32_t>(visible_clocks - g);
            return vblank_began;
        }
        g -= visible_clocks;
    }
}

// Advances the clock raster to `target` and notes a frame boundary.
void clock_advance_to(uint64_t target) {
    SourceGpuClock& c = clock_state;
    const uint32_t s0 = c.raster.scanline, blank0 = c.raster.blank;
    const bool began = raster_advance(c.raster, target - c.raster.raster_cycle);
    const uint32_t s = c.raster.scanline;
    if (s == s0) return;
    bool request;
    if (s == 0) {
        c.zero_line_seen = 1;
        request = false;
    } else if (began && blank0 == 0 && c.raster.blank == 1) {
        request = s > 231 || s + 1 == c.raster.lines;
    } else {
        request = s == 256 || s + 1 == c.raster.lines;
    }
    if (request && c.zero_line_seen == 1 && c.frame_request_pending == 0) {
        c.frame_request_pending = 1;
        c.frame_request = c.raster.raster_cycle;
    }
}

void next_gpu_due() {
    // The raster must already stand at service_cycle, since the distance to the part's end is
    // counted from where it is.
    SourceGpuClock& c = clock_state;
    c.gpu_due = c.service_cycle + std::min<uint64_t>(128, cycles_to_part_end(c.raster));
}

}  // namespace sgr
