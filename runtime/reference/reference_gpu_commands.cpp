// The reference GPU runtime's command side: GP0 word acceptance into the FIFO, taking commands from
// it against the drawing-time budget with their costs, and the ready bits of GPUSTAT.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/source_gpu_runtime.h"
#include "runtime/reference/reference_gpu_internal.h"

namespace sgr {
namespace {

// Only the low 11 bits count, so callers can pass a vertex word shifted but unmasked. The result
// runs from -1024 to 1023: 0x7FF gives -1 and 0x400 gives -1024.
int32_t sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) ^ 0x400) - 0x400; }

// 0x01, 0x02 and 0x1F fall outside these ranges on purpose of the callers: the first two are
// queued as real commands, while 0x1F is refused at a command start.
bool is_noop(uint32_t op) { return op == 0x00 || (op >= 0x03 && op <= 0x1E); }

bool is_polygon(uint32_t op) { return op >= 0x20 && op <= 0x3F; }

bool is_line(uint32_t op) { return op >= 0x40 && op <= 0x5F; }

bool is_sprite(uint32_t op) { return op >= 0x60 && op <= 0x7F; }

uint32_t polygon_words(uint32_t op) {
    // Each vertex takes one word, plus a texture word when bit 2 is set and a colour word when bit
    // 4 is set. A gouraud command word already holds the first colour, so only flat polygons add a
    // word for it. Flat 0x20 needs 3 * 1 + 1 = 4 words; the longest, 0x3C, needs 3 * 3 + 3 = 12.
    const uint32_t vs = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
    return 3 * vs + ((op & 0x10) ? 0 : 1) + ((op & 8) ? vs : 0);
}

// A quad is drawn as two triangles, and the first can start once this many words are queued,
// without the fourth vertex.
uint32_t first_triangle_words(uint32_t op) {
    const uint32_t vs = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
    return 3 * vs + ((op & 0x10) ? 0 : 1);
}

uint32_t sprite_words(uint32_t op) { return 2 + ((op >> 2) & 1) + (((op >> 3) & 3) == 0 ? 1 : 0); }

uint32_t transfer_data_words(uint32_t size) {
    // Subtracting one before masking makes a zero size mean the maximum, 1024 wide or 512 high.
    // Two pixels share a word and an odd total rounds up, so 3 x 3 pixels need 5 words.
    const uint64_t w = ((size - 1) & 0x3FF) + 1, h = (((size >> 16) - 1) & 0x1FF) + 1;
    return static_cast<uint32_t>((w * h + 1) / 2);
}

// Rounds towards positive infinity for either sign: 7 / 2 gives 4 and -7 / 2 gives -3, because C++
// division already truncates negative quotients upwards. b must not be zero.
int64_t ceil_div(int64_t a, int64_t b) {
    if (b < 0) a = -a, b = -b;
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// True when rows of one parity are left undrawn and so cost nothing: both bits of 0x24 must be set
// in the display mode and bit 0x400 clear in texpage.
bool interlaced_skipping() {
    const SourceGpuCommandState& c = command_state;
    return (c.display_mode & 0x24) == 0x24 && !(c.texpage & 0x400);
}

// Prices one triangle from c.words, which must still hold the command with its vertices in place.
// Returns -1 if the row walk fails, which callers turn into an error.
int polygon_cost(bool second) {
    SourceGpuCommandState& c = command_state;
    const uint32_t op = c.words[0] >> 24;
    const bool textured = op & 4, gouraud = op & 0x10;
    const uint32_t vs = 1 + (textured ? 1 : 0) + (gouraud ? 1 : 0);
    // The second triangle of a quad reuses vertices 1 and 2 and adds vertex 3, so reading starts
    // one vertex later.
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
    // A zero cross product means the three points lie on one line. Such triangles, and those 1024
    // or more wide or 512 or more high, skip the row walk and cost only the base amount.
    const bool degenerate = (x[1] - x[0]) * (y[2] - y[0]) == (x[2] - x[0]) * (y[1] - y[0]);
    if (!(maxx - minx >= 1024 || maxy - miny >= 512 || degenerate)) {
        int core;
        // Picks the leftmost vertex as the starting point of the walk. Ties matter: vertex 0 wins
        // over 2, 2 wins over 1, and 1 wins over 0 when vertex 2 is not leftmost.
        if (x[2] == minx)
            core = x[0] == minx ? 0 : 2;
        else
            core = x[1] <= x[0] ? 1 : 0;
        // Removing the smallest and largest y from the sum leaves the middle one.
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
                // The half-open test counts a vertex row for one side only, so a row inside the
                // triangle meets exactly two edges. It also drops horizontal edges, which would
                // otherwise divide by zero below.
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
            // Wraps the left end into the 11-bit range and shifts the right end by the same
            // amount, which keeps the width intact even when the span crosses the wrap point.
            const int64_t lw = ((lo + 1024) & 0x7FF) - 1024;
            const int64_t hw = hi + (lw - lo);
            const int64_t left = std::max<int64_t>(lw, c.clip_x0);
            // The clip edge is inclusive while the span's right end is exclusive, hence the added
            // one.
            const int64_t right = std::min<int64_t>(hw, int64_t{c.clip_x1} + 1);
            const int64_t n = right - left;
            if (n <= 0) return 0;
            // For 5 visible pixels, a textured or gouraud span costs 10, a semi-transparent or
            // mask-checked one 5 + 3 = 8, and a plain one 5. The first case wins when both apply.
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
        // Rows run from the starting vertex to maxy, which is itself excluded. With y values 10,
        // 30 and 50 and the start at 10, the segments are 10 to 29 and 30 to 49, and the upward
        // pass is empty.
        const int64_t down[2][2] = {{yc, split_down}, {split_down, maxy}};
        for (const auto& seg : down) {
            for (int64_t line = seg[0]; line < seg[1]; ++line) {
                const int64_t yw = ((line + 1024) & 0x7FF) - 1024;
                // Passing the far clip edge ends this segment only; the next one still runs its
                // own test, since wrapped rows can come back into range. Rows not yet at the clip
                // area cost 2 each.
                if (yw > c.clip_y1) break;
                sum += yw < c.clip_y0 ? 2 : line_cost(line);
            }
        }
        const int64_t split_up = std::min(yc, ym);
        // Starts one row above the starting vertex, as the downward pass has already charged that
        // row. Here miny is included, and the clip tests are mirrored.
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
    // Rows are indexed by kind: plain, textured, gouraud, then both. The second column is the
    // cheaper setup for the second half of a quad.
    static const int base[4][2] = {{84, 46}, {264, 226}, {372, 334}, {534, 496}};
    const int kind = (textured ? 1 : 0) + (gouraud ? 2 : 0);
    return static_cast<int>(sum) + base[kind][second ? 1 : 0];
}

// The drawing offset is left out because only differences count. A line from (0,0) to (10,4) with
// base 18 costs 18 + 2 * 10 = 38; an oversized one costs just the base.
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
        // The size word follows the position, or the texture word if there is one. Unlike
        // transfers, a zero size here stays zero and ends in the empty-rectangle return below.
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
    // Blending or mask checking adds one for each aligned pixel pair touched, not for each two
    // pixels. Columns 3 to 6 touch three pairs, so that row costs 4 + 3 = 7.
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
    // Width rounds up to 16-pixel units at 2 each, plus 9 for each row. Without row skipping, 320
    // x 240 costs 48 + 240 * (20 * 2 + 9) = 11808.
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

// There is a single release slot, so a second call before delivery would overwrite the first. Kind
// 1 is a complete command or line segment, 2 the first triangle of a quad, 3 the completed quad
// and 4 a word of transfer data.
void release(uint32_t kind, uint32_t count, const uint32_t* words) {
    SourceGpuCommandState& c = command_state;
    c.release.kind = kind;
    c.release.count = count;
    std::memset(c.release.words, 0, sizeof c.release.words);
    std::memcpy(c.release.words, words, count * 4);
}

// Words other than 0xE3 to 0xE5 change nothing, which lets callers pass no-ops through here too.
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
        // Returning without touching any state leaves the command at the head, to be tried again
        // on a later call.
        if (c.queued < n) return;
        const bool allowed = c.clip_y0 < 512 && c.clip_y1 < 512 &&
                             ((c.display_mode & 0x24) != 0x24 || (c.texpage & 0x400) || c.interlace_polygons);
        if (!allowed) {
            c.error = 1;
            return;
        }
        take(n);
        const uint32_t vs = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
        // The second vertex's texture word carries the page bits in its upper half. Only the 0x9FF
        // bits are replaced; 0x400, which interlaced_skipping reads, keeps its value.
        if (op & 4) c.texpage = (c.texpage & ~0x9FFu) | ((c.words[vs + 2] >> 16) & 0x9FF);
        const int cost = polygon_cost(false);
        if (cost < 0) {
            c.error = 1;
            return;
        }
        c.budget -= cost;
        c.polygon_count += 1;
        c.last_op = op;
        // The fourth vertex is handled by command_process in phase 2, which rebuilds the word
        // layout from last_op.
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
        // Later segments arrive without a command word, so the opcode, end vertex and end colour
        // are kept to start the next one.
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
        // Set for both directions: phase 4 counts it down as words arrive, and phase 8 counts it
        // down in source_gpu_runtime_read.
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
        // The terminator is looked for only where a new vertex group would begin, so a gouraud
        // vertex word that happens to match is not mistaken for it. The returned length includes
        // the terminator.
        for (uint32_t k = (gouraud ? 4 : 3); i + k < q; k += step)
            if ((c.fifo[i + k] & 0xF000F000u) == 0x50005000u) return k + 1;
        return 0;
    }
    if (is_sprite(op)) return sprite_words(op);
    if (op == 0x02 || op == 0xC0) return 3;
    if (op == 0x80) return 4;
    if (op == 0xA0) {
        // The length depends on the size word, so it stays unknown until that word is queued.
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

}  // namespace

// The sink returns a further cost that is charged to the budget. The slot is emptied even when no
// sink is set.
void deliver_release() {
    SourceGpuCommandState& c = command_state;
    if (c.release.kind != 0 && dispatch_sink) c.budget -= dispatch_sink(&c.release);
    c.release.kind = 0;
}

// Performs at most one step per call, so that one release at most is pending for deliver_release.
void command_process() {
    SourceGpuCommandState& c = command_state;
    if (c.queued == 0) return;
    const uint32_t head = c.fifo[0], op = head >> 24;
    if (c.phase == 0 && !c.polyline_active) {
        // No-ops and drawing-area words go through even when the budget is negative; everything
        // past this block waits for it to recover.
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
        // The fourth vertex is appended behind the first triangle's words. take() cannot be used
        // here, as it would clear the words that polygon_cost still needs.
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
        // Tested before the vertex count, because the terminator is a single word even for gouraud
        // polylines. It frees the state without releasing anything.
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
        // Rebuilds a self-contained line command from the saved start colour and vertex, so the
        // receiver needs no memory of earlier segments.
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

}  // namespace sgr

using namespace sgr;

void source_gpu_runtime_gp0(uint32_t w) {
    if (!g_source_gpu_runtime_enabled) return;
    SourceGpuCommandState& c = command_state;
    // An error is sticky: any later word is refused as well.
    if (c.error) reject(w);
    const uint32_t polygons_before = c.polygon_count;
    c.release.kind = 0;
    const uint32_t q = c.queued;
    const uint32_t op = w >> 24;
    bool adjusted = false;
    // In these states a word may be a vertex, colour or pixel data, so its top byte is not checked
    // as an opcode.
    if (c.polyline_active || c.phase != 0) {
        adjusted = false;
    } else if (q == 0) {
        // With nothing waiting ahead of them, these words take effect at once, using neither the
        // queue nor the budget.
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
        // Walks the queued commands to learn whether w starts a new one or continues the last.
        // With 0xE1 and three words of a four-word sprite queued, the walk stops at i = 1, since 1
        // + 4 > 4, and w is accepted as an operand.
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
        // While the budget is negative, one or two words of the waiting head command are not
        // counted against the limit. With 0x02 at the head, 17 queued words count as 15 and one
        // more still fits.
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

// Bit 25 follows the DMA direction, 26 reports readiness for a command, 27 for sending pixel data
// and 28 for receiving a DMA block. Phase 2 sets none of the last three.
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
        // Bit 28 stays set while fewer words than this are queued. A 0x64 sprite keeps it with one
        // or two words and loses it at three; polygons and lines keep the zero threshold and lose
        // it at once.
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

// -2 tells a disabled runtime apart from a busy one, which gives 0.
int source_gpu_runtime_ready() {
    if (!g_source_gpu_runtime_enabled) return -2;
    return (source_gpu_runtime_status_bits() >> 28) & 1;
}

int source_gpu_runtime_fifo_room() {
    if (!g_source_gpu_runtime_enabled) return 1;
    return command_state.error == 0 && command_state.queued < 16 ? 1 : 0;
}

// Accounts for one word read back and returns no data. The last word ends phase 8, so normal
// command handling resumes.
void source_gpu_runtime_read() {
    if (!g_source_gpu_runtime_enabled || command_state.phase != 8) return;
    SourceGpuCommandState& c = command_state;
    if (c.transfer_words != 0) {
        c.transfer_words -= 1;
        if (c.transfer_words == 0) c.phase = 0;
    }
}

int source_gpu_service_queue_empty() { return command_state.queued == 0 ? 1 : 0; }
