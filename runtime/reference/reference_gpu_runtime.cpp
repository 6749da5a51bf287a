// The reference GPU timing runtime: GP0 FIFO acceptance, the drawing-time budget, command costs,
// the NTSC raster on the GPU clock, frame boundary detection, GP1 and the ready bits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "psx/source_gpu_runtime.h"
#include "runtime/reference/reference_gpu_internal.h"

SourceGpuRuntimeLinks g_source_gpu_links{};

namespace sgr {

SourceGpuClock clock_state, return_clock;
SourceGpuCommandState command_state, return_command;
SourceGpuRaster draw_raster;
uint32_t g_source_gpu_runtime_enabled;
GpuSourceDispatchSink dispatch_sink;

namespace {

constexpr uint64_t kRatio = 103896;  // GPU clocks per 65,536 CPU cycles

SourceGpuRaster initial_raster() {
    SourceGpuRaster r{};
    r.remaining = 3212;
    r.lines = 263;
    r.start = 16;
    r.end = 256;
    r.blank = 1;
    return r;
}

int32_t sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) ^ 0x400) - 0x400; }

bool is_noop(uint32_t op) { return op == 0x00 || (op >= 0x03 && op <= 0x1E); }
bool is_polygon(uint32_t op) { return op >= 0x20 && op <= 0x3F; }
bool is_line(uint32_t op) { return op >= 0x40 && op <= 0x5F; }
bool is_sprite(uint32_t op) { return op >= 0x60 && op <= 0x7F; }

uint32_t polygon_words(uint32_t op) {
    const uint32_t vs = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
    return 3 * vs + ((op & 0x10) ? 0 : 1) + ((op & 8) ? vs : 0);
}
uint32_t first_triangle_words(uint32_t op) {
    const uint32_t vs = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
    return 3 * vs + ((op & 0x10) ? 0 : 1);
}
uint32_t sprite_words(uint32_t op) { return 2 + ((op >> 2) & 1) + (((op >> 3) & 3) == 0 ? 1 : 0); }
uint32_t transfer_data_words(uint32_t size) {
    const uint64_t w = ((size - 1) & 0x3FF) + 1, h = (((size >> 16) - 1) & 0x1FF) + 1;
    return static_cast<uint32_t>((w * h + 1) / 2);
}

uint64_t ceil_div_u(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
int64_t ceil_div(int64_t a, int64_t b) {
    if (b < 0) a = -a, b = -b;
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Cycles until the clock raster's current line part ends.
uint64_t cycles_to_part_end(const SourceGpuRaster& r) {
    return ceil_div_u((uint64_t{r.remaining} << 16) - r.fraction, kRatio);
}

bool interlaced_skipping() {
    const SourceGpuCommandState& c = command_state;
    return (c.display_mode & 0x24) == 0x24 && !(c.texpage & 0x400);
}

}  // namespace

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "[source-gpu-service] %s at %llu\n", message, static_cast<unsigned long long>(now()));
    std::fflush(stderr);
    std::exit(2);
}

uint64_t now() { return g_source_gpu_links.cycle ? g_source_gpu_links.cycle() : 0; }

void scheduler_refresh() {
    if (g_source_gpu_links.scheduler_refresh) g_source_gpu_links.scheduler_refresh();
}

bool raster_advance(SourceGpuRaster& r, uint64_t span) {
    const uint64_t old_cycle = r.raster_cycle, old_fraction = r.fraction;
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

namespace {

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

int polygon_cost(bool second) {
    SourceGpuCommandState& c = command_state;
    const uint32_t op = c.words[0] >> 24;
    const bool textured = op & 4, gouraud = op & 0x10;
    const uint32_t vs = 1 + (textured ? 1 : 0) + (gouraud ? 1 : 0);
    const uint32_t b = second ? vs : 0;
    int64_t x[3], y[3];
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t w = c.words[b + 1 + k * vs];
        x[k] = sext11(w) + c.offset_x;
        y[k] = sext11(w >> 16) + c.offset_y;
    }
    const int64_t minx = std::min({x[0], x[1], x[2]}), maxx = std::max({x[0], x[1], x[2]});
    const int64_t miny = std::min({y[0], y[1], y[2]}), maxy = std::max({y[0], y[1], y[2]});
    int64_t sum = 0;
    const bool degenerate = (x[1] - x[0]) * (y[2] - y[0]) == (x[2] - x[0]) * (y[1] - y[0]);
    if (!(maxx - minx >= 1024 || maxy - miny >= 512 || degenerate)) {
        int core;
        if (x[2] == minx)
            core = x[0] == minx ? 0 : 2;
        else
            core = x[1] <= x[0] ? 1 : 0;
        const int64_t yc = y[core], ym = y[0] + y[1] + y[2] - miny - maxy;
        const bool rich = textured || gouraud;
        const bool semi_or_mask = (op & 2) || (c.mask_bits & 2);
        const bool skipping = interlaced_skipping();
        bool broken = false;
        auto span = [&](int64_t line) -> int64_t {
            int64_t xs[2];
            int found = 0;
            static const int edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
            for (const auto& e : edges) {
                const int a = e[0], bb = e[1];
                if ((line >= y[a]) == (line >= y[bb])) continue;
                if (found < 2)
                    xs[found] = ceil_div(x[a] * (y[bb] - y[a]) + (line - y[a]) * (x[bb] - x[a]), y[bb] - y[a]);
                ++found;
            }
            if (found < 2) {
                broken = true;
                return 0;
            }
            const int64_t lo = std::min(xs[0], xs[1]), hi = std::max(xs[0], xs[1]);
            const int64_t lw = ((lo + 1024) & 0x7FF) - 1024;
            const int64_t hw = hi + (lw - lo);
            const int64_t left = std::max<int64_t>(lw, c.clip_x0);
            const int64_t right = std::min<int64_t>(hw, int64_t{c.clip_x1} + 1);
            const int64_t n = right - left;
            if (n <= 0) return 0;
            if (rich) return 2 * n;
            if (semi_or_mask) return n + ((n + 1) >> 1);
            return n;
        };
        auto line_cost = [&](int64_t line) -> int64_t {
            if (skipping && (line & 1) == c.skip_parity) return 0;
            return span(line);
        };
        // Downward pass: two segments split at the middle vertex's row.
        const int64_t split_down = std::max(yc, ym);
        const int64_t down[2][2] = {{yc, split_down}, {split_down, maxy}};
        for (const auto& seg : down) {
            for (int64_t line = seg[0]; line < seg[1]; ++line) {
                const int64_t yw = ((line + 1024) & 0x7FF) - 1024;
                if (yw > c.clip_y1) break;
                sum += yw < c.clip_y0 ? 2 : line_cost(line);
            }
        }
        const int64_t split_up = std::min(yc, ym);
        const int64_t up[2][2] = {{yc - 1, split_up}, {split_up - 1, miny}};
        for (const auto& seg : up) {
            for (int64_t line = seg[0]; line >= seg[1]; --line) {
                const int64_t yw = ((line + 1024) & 0x7FF) - 1024;
                if (yw < c.clip_y0) break;
                sum += yw > c.clip_y1 ? 2 : line_cost(line);
            }
        }
        if (broken) return -1;
    }
    if (sum < 0) return -1;
    static const int base[4][2] = {{84, 46}, {264, 226}, {372, 334}, {534, 496}};
    const int kind = (textured ? 1 : 0) + (gouraud ? 2 : 0);
    return static_cast<int>(sum) + base[kind][second ? 1 : 0];
}

int line_cost(uint32_t a, uint32_t b, int base) {
    const int32_t dx = std::abs(sext11(b) - sext11(a)), dy = std::abs(sext11(b >> 16) - sext11(a >> 16));
    if (dx < 1024 && dy < 512) return base + 2 * std::max(dx, dy);
    return base;
}

int sprite_cost(uint32_t op) {
    const SourceGpuCommandState& c = command_state;
    const bool textured = op & 4;
    const uint32_t size_kind = (op >> 3) & 3;
    int64_t w, h;
    if (size_kind == 0) {
        const uint32_t s = c.words[2 + (textured ? 1 : 0)];
        w = s & 0x3FF;
        h = (s >> 16) & 0x1FF;
    } else {
        w = h = size_kind == 1 ? 1 : size_kind == 2 ? 8 : 16;
    }
    const int64_t x = sext11(c.words[1]) + c.offset_x, y = sext11(c.words[1] >> 16) + c.offset_y;
    const int64_t x0 = std::max<int64_t>(x, c.clip_x0), x1 = std::min<int64_t>(x + w - 1, c.clip_x1);
    const int64_t y0 = std::max<int64_t>(y, c.clip_y0), y1 = std::min<int64_t>(y + h - 1, c.clip_y1);
    if (x1 < x0 || y1 < y0) return 18;
    int64_t per_line = x1 - x0 + 1;
    if ((op & 2) || (c.mask_bits & 2)) per_line += (x1 >> 1) - (x0 >> 1) + 1;
    int64_t lines = y1 - y0 + 1;
    if (interlaced_skipping()) {
        lines = 0;
        for (int64_t line = y0; line <= y1; ++line)
            if ((line & 1) != c.skip_parity) ++lines;
    }
    return static_cast<int>(18 + per_line * lines);
}

int fill_cost() {
    const SourceGpuCommandState& c = command_state;
    const uint32_t y = (c.words[1] >> 16) & 0x1FF, h = (c.words[2] >> 16) & 0x1FF, w = c.words[2] & 0x3FF;
    if (h == 0) return 48;
    uint32_t lines = h;
    if (interlaced_skipping()) {
        lines = 0;
        for (uint32_t line = y; line < y + h; ++line)
            if ((line & 1) != c.skip_parity) ++lines;
    }
    return static_cast<int>(48 + lines * ((((w + 15) >> 4) * 2) + 9));
}

// Moves n words from the FIFO head into `words`.
void take(uint32_t n) {
    SourceGpuCommandState& c = command_state;
    std::memset(c.words, 0, sizeof c.words);
    std::memcpy(c.words, c.fifo, std::min<uint32_t>(n, 12) * 4);
    std::memmove(c.fifo, c.fifo + n, (32 - n) * 4);
    std::memset(c.fifo + 32 - n, 0, n * 4);
    c.queued -= n;
}

void release(uint32_t kind, uint32_t count, const uint32_t* words) {
    SourceGpuCommandState& c = command_state;
    c.release.kind = kind;
    c.release.count = count;
    std::memset(c.release.words, 0, sizeof c.release.words);
    std::memcpy(c.release.words, words, count * 4);
}

void apply_area_word(uint32_t w) {
    SourceGpuCommandState& c = command_state;
    switch (w >> 24) {
        case 0xE3:
            c.clip_x0 = w & 0x3FF;
            c.clip_y0 = (w >> 10) & 0x3FF;
            break;
        case 0xE4:
            c.clip_x1 = w & 0x3FF;
            c.clip_y1 = (w >> 10) & 0x3FF;
            break;
        case 0xE5:
            c.offset_x = sext11(w);
            c.offset_y = sext11(w >> 11);
            break;
        default: break;
    }
}

// Takes the command at the FIFO head (phase 0, or phase 8 without the single-word shortcuts).
void take_command() {
    SourceGpuCommandState& c = command_state;
    const uint32_t head = c.fifo[0], op = head >> 24;
    if (is_polygon(op)) {
        const uint32_t n = first_triangle_words(op);
        if (c.queued < n) return;
        const bool allowed = c.clip_y0 < 512 && c.clip_y1 < 512 &&
                             ((c.display_mode & 0x24) != 0x24 || (c.texpage & 0x400) || c.interlace_polygons);
        if (!allowed) {
            c.error = 1;
            return;
        }
        take(n);
        const uint32_t vs = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
        if (op & 4) c.texpage = (c.texpage & ~0x9FFu) | ((c.words[vs + 2] >> 16) & 0x9FF);
        const int cost = polygon_cost(false);
        if (cost < 0) {
            c.error = 1;
            return;
        }
        c.budget -= cost;
        c.polygon_count += 1;
        c.last_op = op;
        if (op & 8) c.phase = 2;
        release((op & 8) ? 2 : 1, n, c.words);
        return;
    }
    if (is_line(op)) {
        const bool gouraud = op & 0x10;
        const uint32_t n = gouraud ? 4 : 3;
        if (c.queued < n) return;
        take(n);
        c.budget -= line_cost(c.words[1], c.words[2 + (gouraud ? 1 : 0)], 18);
        c.last_op = op;
        if (op & 8) {
            c.polyline_active = 1;
            c.polyline_op = op;
            c.polyline_vertex = c.words[n - 1];
            c.polyline_color = (gouraud ? c.words[2] : c.words[0]) & 0xFFFFFF;
        }
        release(1, n, c.words);
        return;
    }
    uint32_t n = 1;
    if (is_sprite(op))
        n = sprite_words(op);
    else if (op == 0x02 || op == 0xA0 || op == 0xC0)
        n = 3;
    else if (op == 0x80)
        n = 4;
    if (c.queued < n) return;
    take(n);
    int cost = 2;
    if (is_sprite(op)) {
        cost = sprite_cost(op);
    } else if (op == 0x02) {
        cost = fill_cost();
    } else if (op == 0x80) {
        const uint64_t w = ((c.words[3] - 1) & 0x3FF) + 1, h = (((c.words[3] >> 16) - 1) & 0x1FF) + 1;
        cost = static_cast<int>(2 + 2 * w * h);
    } else if (op == 0xA0 || op == 0xC0) {
        c.transfer_words = transfer_data_words(c.words[2]);
        c.phase = op == 0xA0 ? 4 : 8;
    } else if (op == 0xE1) {
        c.texpage = head & 0x3FFF;
    } else if (op == 0xE2) {
        c.texwindow = head & 0xFFFFF;
    } else if (op >= 0xE3 && op <= 0xE5) {
        apply_area_word(head);
    } else if (op == 0xE6) {
        c.mask_bits = head & 3;
    }
    c.budget -= cost;
    c.last_op = op;
    release(1, n, c.words);
}

// Words the command starting at fifo[i] needs, or 0 when the queue ends inside it.
uint32_t command_length(uint32_t i, uint32_t q) {
    const SourceGpuCommandState& c = command_state;
    const uint32_t op = c.fifo[i] >> 24;
    if (is_polygon(op)) return polygon_words(op);
    if (is_line(op)) {
        const bool gouraud = op & 0x10;
        if (!(op & 8)) return gouraud ? 4 : 3;
        const uint32_t step = gouraud ? 2 : 1;
        for (uint32_t k = (gouraud ? 4 : 3); i + k < q; k += step)
            if ((c.fifo[i + k] & 0xF000F000u) == 0x50005000u) return k + 1;
        return 0;
    }
    if (is_sprite(op)) return sprite_words(op);
    if (op == 0x02 || op == 0xC0) return 3;
    if (op == 0x80) return 4;
    if (op == 0xA0) {
        if (i + 2 >= q) return 0;
        return 3 + transfer_data_words(c.fifo[i + 2]);
    }
    return 1;
}

bool accepted_at_start(uint32_t op) {
    return is_noop(op) || is_polygon(op) || is_line(op) || is_sprite(op) || op == 0x80 || op == 0x02 || op == 0x01 ||
           op == 0xA0 || op == 0xC0 || (op >= 0xE1 && op <= 0xE6);
}

[[noreturn]] void reject(uint32_t w) {
    std::fprintf(stderr, "[source-gpu-service] rejected incoming GP0=%08X error=%u\n", w, command_state.error);
    fail("unsupported GP0 word");
}

void deliver_release() {
    SourceGpuCommandState& c = command_state;
    if (c.release.kind != 0 && dispatch_sink) c.budget -= dispatch_sink(&c.release);
    c.release.kind = 0;
}

}  // namespace

void command_process() {
    SourceGpuCommandState& c = command_state;
    if (c.queued == 0) return;
    const uint32_t head = c.fifo[0], op = head >> 24;
    if (c.phase == 0 && !c.polyline_active) {
        if (is_noop(op) || (op >= 0xE3 && op <= 0xE5)) {
            take(1);
            apply_area_word(head);
            c.last_op = op;
            release(1, 1, &head);
            return;
        }
        if (c.budget < 0) return;
        take_command();
        return;
    }
    if (c.budget < 0) return;
    if (c.phase == 4) {
        take(1);
        release(4, 1, &head);
        c.transfer_words -= 1;
        if (c.transfer_words == 0) c.phase = 0;
        return;
    }
    if (c.phase == 2) {
        const uint32_t first = c.last_op;
        const uint32_t vs = 1 + ((first >> 2) & 1) + ((first >> 4) & 1);
        if (c.queued < vs) return;
        const uint32_t f = first_triangle_words(first);
        std::memcpy(c.words + f, c.fifo, vs * 4);
        std::memmove(c.fifo, c.fifo + vs, (32 - vs) * 4);
        std::memset(c.fifo + 32 - vs, 0, vs * 4);
        c.queued -= vs;
        const int cost = polygon_cost(true);
        if (cost < 0) {
            c.error = 1;
            return;
        }
        c.budget -= cost;
        c.quad_count += 1;
        c.phase = 0;
        release(3, f + vs, c.words);
        return;
    }
    if (c.polyline_active) {
        if ((head & 0xF000F000u) == 0x50005000u) {
            take(1);
            c.polyline_active = 0;
            return;
        }
        const bool gouraud = c.polyline_op & 0x10;
        const uint32_t n = gouraud ? 2 : 1;
        if (c.queued < n) return;
        const uint32_t colour = gouraud ? c.fifo[0] : 0, vertex = c.fifo[n - 1];
        std::memmove(c.fifo, c.fifo + n, (32 - n) * 4);
        std::memset(c.fifo + 32 - n, 0, n * 4);
        c.queued -= n;
        c.budget -= line_cost(c.polyline_vertex, vertex, 16);
        uint32_t segment[4];
        uint32_t k = 0;
        segment[k++] = (c.polyline_op << 24) | c.polyline_color;
        segment[k++] = c.polyline_vertex;
        if (gouraud) segment[k++] = colour;
        segment[k++] = vertex;
        release(1, k, segment);
        if (gouraud) c.polyline_color = colour & 0xFFFFFF;
        c.polyline_vertex = vertex;
        return;
    }
    if (c.phase == 8) take_command();
}

void service(uint64_t t, int kind) {
    SourceGpuCommandState& c = command_state;
    if (c.error) fail("unsupported command service");
    if (t < c.budget_cycle) {
        c.error = 3;
        fail("unsupported command service");
    }
    c.release.kind = 0;
    if (t != c.budget_cycle) {
        const int64_t grown = int64_t{c.budget} + 2 * static_cast<int64_t>(std::min<uint64_t>(t - c.budget_cycle, 1ull << 40));
        c.budget = grown > 256 ? std::max(256, c.budget) : static_cast<int32_t>(grown);
        c.budget_cycle = t;
        command_process();
        if (c.error) fail("unsupported command service");
        deliver_release();
    }
    c.release.kind = 0;
    if (t < draw_raster.raster_cycle || t - draw_raster.raster_cycle >= (1ull << 32)) fail("invalid draw raster time");
    raster_advance(draw_raster, t - draw_raster.raster_cycle);
    c.skip_parity = (draw_raster.y_start + draw_raster.readout_field) & 1;
    if ((kind == 2 || kind == 3) && g_source_gpu_links.dma_source_gpu_service_at)
        g_source_gpu_links.dma_source_gpu_service_at(t);
}

void next_gpu_due() {
    SourceGpuClock& c = clock_state;
    c.gpu_due = c.service_cycle + std::min<uint64_t>(128, cycles_to_part_end(c.raster));
}

void service_to(uint64_t t) {
    SourceGpuClock& c = clock_state;
    for (;;) {
        const uint64_t due = std::min(c.gpu_due, c.dma_due);
        if (due > t) break;
        clock_advance_to(due);
        c.service_cycle = due;
        if (c.dma_due < c.gpu_due) {
            service(due, 2);
            c.dma_due = due + 128;
        } else {
            service(due, 1);
            next_gpu_due();
            if (c.dma_due <= due) {
                service(due, 2);
                c.dma_due = due + 128;
            }
        }
    }
    clock_advance_to(t);
    c.service_cycle = t;
}

}  // namespace sgr

using namespace sgr;

void source_gpu_runtime_init() {
    PsxStepBoundaryCallback* slot = g_source_gpu_links.step_boundary;
    if (g_source_gpu_runtime_enabled || now() != 0 || (slot && *slot))
        fail("cold initialization/CPU owner required");
    clock_state = SourceGpuClock{};
    clock_state.raster = initial_raster();
    clock_state.gpu_due = clock_state.dma_due = 128;
    draw_raster = initial_raster();
    command_state = SourceGpuCommandState{};
    command_state.interlace_polygons = 1;
    boundary_reset();
    return_clock = clock_state;
    return_command = command_state;
    if (slot) *slot = cpu_boundary;
    g_source_gpu_runtime_enabled = 1;
    scheduler_refresh();
}

int source_gpu_runtime_active() { return g_source_gpu_runtime_enabled ? 1 : 0; }

void source_gpu_runtime_set_dispatch_sink(GpuSourceDispatchSink sink) { dispatch_sink = sink; }

void source_gpu_runtime_gp0(uint32_t w) {
    if (!g_source_gpu_runtime_enabled) return;
    SourceGpuCommandState& c = command_state;
    if (c.error) reject(w);
    const uint32_t polygons_before = c.polygon_count;
    c.release.kind = 0;
    const uint32_t q = c.queued;
    const uint32_t op = w >> 24;
    bool adjusted = false;
    if (c.polyline_active || c.phase != 0) {
        adjusted = false;
    } else if (q == 0) {
        if (is_noop(op) || (op >= 0xE3 && op <= 0xE5)) {
            apply_area_word(w);
            release(1, 1, &w);
            deliver_release();
            return;
        }
        if (!accepted_at_start(op)) {
            c.error = 1;
            reject(w);
        }
        c.fifo[0] = w;
        c.queued = 1;
        goto process;
    } else {
        uint32_t i = 0;
        bool inside = false;
        while (i < q) {
            const uint32_t n = command_length(i, q);
            if (n == 0 || i + n > q) {
                inside = true;
                break;
            }
            i += n;
        }
        if (!inside && !accepted_at_start(op)) {
            c.error = 1;
            reject(w);
        }
        adjusted = true;
    }
    {
        uint32_t count = q;
        if (adjusted && c.budget < 0 && q > 0) {
            const uint32_t head = c.fifo[0] >> 24;
            if (!is_polygon(head) && !is_line(head)) {
                const bool two = head == 0x02 || (is_sprite(head) && ((head & 4) || ((head >> 3) & 3) == 0));
                count -= two ? std::min<uint32_t>(q, 2) : std::min<uint32_t>(q, 1);
            }
        }
        if (count > 15) {
            c.error = 2;
            reject(w);
        }
        c.fifo[q] = w;
        c.queued = q + 1;
    }
process:
    command_process();
    if (c.error) reject(w);
    deliver_release();
    if (polygons_before == 0 && c.polygon_count != 0) {
        std::fprintf(stderr,
                     "[source-gpu-service] first quad at %llu; budget=%d phase=%u queued=%u clip=%d,%d..%d,%d "
                     "offset=%d,%d mode=%02X mask=%u\n",
                     static_cast<unsigned long long>(now()), c.budget, c.phase, c.queued, int(c.clip_x0),
                     int(c.clip_y0), int(c.clip_x1), int(c.clip_y1), c.offset_x, c.offset_y, c.display_mode,
                     c.mask_bits);
    }
}

void source_gpu_runtime_gp1(uint32_t w) {
    if (!g_source_gpu_runtime_enabled) return;
    const uint64_t t = now();
    if (t < clock_state.service_cycle) fail("reversed device time");
    service_to(t);
    SourceGpuCommandState& c = command_state;
    auto command_reset = [&] {
        c.queued = c.phase = c.last_op = 0;
        std::memset(c.fifo, 0, sizeof c.fifo);
        if (c.budget < 0) c.budget = 0;
        c.polyline_active = 0;
        c.transfer_words = 0;
        c.release.kind = 0;
    };
    switch ((w >> 24) & 0x3F) {
        case 0x00:
            command_reset();
            c.offset_x = c.offset_y = 0;
            c.dma_direction = 0;
            c.clip_x0 = c.clip_y0 = c.clip_x1 = c.clip_y1 = 0;
            c.texpage = c.texwindow = c.mask_bits = c.display_mode = 0;
            for (SourceGpuRaster* r : {&clock_state.raster, &draw_raster}) {
                r->mode = 0;
                r->start = 16;
                r->end = 256;
                r->y_start = 0;
            }
            break;
        case 0x01: command_reset(); break;
        case 0x04: c.dma_direction = w & 3; break;
        case 0x05:
            clock_state.raster.y_start = draw_raster.y_start = (w >> 10) & 0x1FF;
            break;
        case 0x07:
            for (SourceGpuRaster* r : {&clock_state.raster, &draw_raster}) {
                r->start = w & 0x3FF;
                r->end = (w >> 10) & 0x3FF;
            }
            break;
        case 0x08:
            c.display_mode = w & 0xFF;
            if (w & 8) fail("unsupported GP1 control");
            clock_state.raster.mode = draw_raster.mode = w & 0xFF;
            break;
        default: break;
    }
    c.skip_parity = (draw_raster.y_start + draw_raster.readout_field) & 1;
    scheduler_refresh();
}

uint32_t source_gpu_runtime_status_bits() {
    if (!g_source_gpu_runtime_enabled) return 0;
    const SourceGpuCommandState& c = command_state;
    uint32_t bits = (c.dma_direction & 2) ? (1u << 25) : 0;
    if (c.phase == 4 || c.phase == 8) {
        if (c.queued == 0) bits |= 1u << 28;
        if (c.phase == 8) bits |= 1u << 27;
    } else if (c.phase == 2) {
    } else if (c.queued == 0) {
        if (c.budget >= 0) bits |= 1u << 26;
        if (!c.polyline_active) bits |= 1u << 28;
    } else if (!c.polyline_active) {
        const uint32_t op = c.fifo[0] >> 24;
        uint32_t threshold = 0;
        if (op == 0x80 || op == 0xA0 || op == 0xC0 || op == 0x01 || op == 0xE1 || op == 0xE2 || op == 0xE6)
            threshold = 2;
        else if (op == 0x02)
            threshold = 3;
        else if (is_sprite(op))
            threshold = ((op & 4) || ((op >> 3) & 3) == 0) ? 3 : 2;
        if (c.queued < threshold) bits |= 1u << 28;
    }
    return bits;
}

int source_gpu_runtime_ready() {
    if (!g_source_gpu_runtime_enabled) return -2;
    return (source_gpu_runtime_status_bits() >> 28) & 1;
}

int source_gpu_runtime_fifo_room() {
    if (!g_source_gpu_runtime_enabled) return 1;
    return command_state.error == 0 && command_state.queued < 16 ? 1 : 0;
}

void source_gpu_runtime_read() {
    if (!g_source_gpu_runtime_enabled || command_state.phase != 8) return;
    SourceGpuCommandState& c = command_state;
    if (c.transfer_words != 0) {
        c.transfer_words -= 1;
        if (c.transfer_words == 0) c.phase = 0;
    }
}

void source_gpu_runtime_dma_write() {
    if (!g_source_gpu_runtime_enabled) return;
    const uint64_t t = now();
    if (t < clock_state.service_cycle) fail("invalid DMA write time");
    service_to(t);
    service(t, 3);
}

void source_gpu_runtime_advance() {
    if (!g_source_gpu_runtime_enabled) return;
    const uint64_t t = now();
    if (t < clock_state.service_cycle) fail("reversed device time");
    service_to(t);
}

uint32_t source_gpu_runtime_cycles_to_event() {
    if (!g_source_gpu_runtime_enabled) return 0xFFFFFFFFu;
    if (clock_state.frame_request_pending) return 0;
    const uint64_t due = std::min(clock_state.gpu_due, clock_state.dma_due), t = now();
    return t < due ? static_cast<uint32_t>(std::min<uint64_t>(due - t, 0xFFFFFFFEu)) : 1;
}

uint32_t source_gpu_runtime_cycles_to_slice_deadline() {
    if (!g_source_gpu_runtime_enabled) return 0xFFFFFFFFu;
    const SourceGpuClock& c = clock_state;
    if (c.frame_request_pending) return 0;
    uint64_t d = c.service_cycle + cycles_to_part_end(c.raster);
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    const bool tight = (l.dma_source_transfer_active && l.dma_source_transfer_active()) ||
                       (l.dma_channels_busy_mask && l.dma_channels_busy_mask()) ||
                       (l.dma_cpu_source_halted && l.dma_cpu_source_halted()) ||
                       (l.interrupt_mask && (l.interrupt_mask() & 0x602));
    if (tight) d = std::min({d, c.gpu_due, c.dma_due});
    const uint64_t t = now();
    return t < d ? static_cast<uint32_t>(std::min<uint64_t>(d - t, 0xFFFFFFFEu)) : 1;
}

int source_gpu_service_queue_empty() { return command_state.queued == 0 ? 1 : 0; }

void source_gpu_runtime_copy(SourceGpuClock* clock, SourceGpuCommandState* command) {
    if (clock) *clock = clock_state;
    if (command) *command = command_state;
}

void source_gpu_runtime_copy_return(SourceGpuClock* clock, SourceGpuCommandState* command) {
    if (clock) *clock = return_clock;
    if (command) *command = return_command;
}

void source_gpu_runtime_rederive_returns() {
    return_clock = clock_state;
    return_command = command_state;
}

int source_gpu_runtime_set_frame_returns(uint32_t n) {
    if (!g_source_gpu_runtime_enabled) return 0;
    clock_state.frame_returns = n;
    return_clock = clock_state;
    return 1;
}

int source_gpu_service_perturb(const char* key) {
    if (!g_source_gpu_runtime_enabled || !key || !key[0]) return 0;
    SourceGpuCommandState& c = command_state;
    if (std::strcmp(key, "service_cycle") == 0) {
        clock_state.service_cycle += 1;
    } else if (std::strcmp(key, "service_frame_returns") == 0) {
        clock_state.frame_returns += 1;
    } else if (std::strcmp(key, "service_budget") == 0) {
        c.budget = c.budget == 2147483647 ? 0 : c.budget + 1;
    } else if (std::strcmp(key, "service_budget_debt") == 0) {
        c.budget = c.budget < -2146483648 ? 0 : c.budget - 1000000;
    } else {
        return 0;
    }
    return 1;
}
