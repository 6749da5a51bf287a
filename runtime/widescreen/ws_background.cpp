// Wide 2D background streaming (the column hooks game code calls, per-layer views, the ring refill
// and its check) and backdrop widening (bounds, stored X values and the adjustment ring).
#include <algorithm>
#include <cstdio>

#include "psx/gpu_renderer.h"
#include "psx/memory.h"
#include "psx/widescreen_sites.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/widescreen/ws_internal.h"

// Widens scrolling tile backgrounds and plain backdrops into the margins of the wide picture. The
// column hooks turn the current view's margins into whole 16-pixel columns, and the first count or
// start-column hook of a frame also samples the view and refills the tile ring, so the added
// columns have map data before they are drawn. Between the begin and end calls of a layer the
// hooks use that layer's own view, outside them the shared one. A host packet arena switches this
// column widening off. Backdrop bounds and X values are adjusted separately, with bound changes
// noted in a ring that can be dumped as JSON.
int32_t g_ws_bd_margin = 0;
// One-shot flag: psx_ws_backdrop_value clears it and then skips its own ring note.
int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
uint32_t g_bg2d_host_generation = 0;
uint32_t g_bg2d_host_base = 0, g_bg2d_host_size = 0;

namespace {

uint32_t g_bg2d_layer_base = 0x800971F8u, g_bg2d_ring_base = 0x800A21B8u;
uint32_t g_bg2d_map_size_addr = 0x800CD338u, g_bg2d_layer_stride_addr = 0x8008EC10u;
uint32_t g_bg2d_ring_cols = 64, g_bg2d_layer_count = 3, g_bg2d_layer_struct_stride = 84, g_bg2d_packet_cap = 1000;
// The last unwidened count given to psx_ws_bg2d_cols; refill and validation use it as the width of
// the native part.
int32_t g_bg2d_native_cols = 21;
int32_t g_bg2d_parent_links = 1;
int32_t g_trq6_freshfix = 1;
// All ones stands for no frame yet, so the first frame is not mistaken for one already done.
uint32_t g_trq6_refill_frame = static_cast<uint32_t>(-1);
int32_t g_trq6_refill_cols = 0;
// -1 outside a begin/end bracket.
int32_t ws_view_layer = -1;
uint32_t ws_view_independent_mask = 0;
uint32_t s_stage_init_frame = static_cast<uint32_t>(-1);

struct BackdropNote {
    uint32_t frame, pc, input, result, base, dl;
    int32_t kind, width, ext, cam, cnt;
};
BackdropNote s_bd_ring[512];
uint32_t s_bd_ring_seq = 0;

constexpr int kTitleCap = 1000;
constexpr int kTitleMask = 0x3F;

// One condition for all column hooks, so count, start column and start X widen together or not at
// all.
bool widening_applies() { return g_bg2d_host_size == 0 && ws_native_wide_active() && ws_disp_w() <= 384; }
bool refill_applies() { return widening_applies() && g_trq6_freshfix; }

uint32_t layer_addr(int i) { return g_bg2d_layer_base + static_cast<uint32_t>(i) * g_bg2d_layer_struct_stride; }

struct Layer {
    int x, y;    // scroll with the parent's
    int own_x;   // the layer's own X scroll
    int v, a;    // first and last block column of the world
    int parent;  // the parent byte
};

Layer read_layer(int i) {
    const uint32_t p = layer_addr(i);
    Layer l{};
    l.own_x = static_cast<int16_t>(psx_read_half(p + 10) & 0xFFFFu);
    l.x = l.own_x;
    l.y = static_cast<int16_t>(psx_read_half(p + 14) & 0xFFFFu);
    l.v = static_cast<int>(psx_read_byte(p + 77) & 0xFFu);
    l.a = static_cast<int>(psx_read_byte(p + 78) & 0xFFu);
    l.parent = static_cast<int>(psx_read_byte(p + 82) & 0xFFu);
    // Bit 0x80 marks a layer without a parent, and the index test keeps the read inside the layer
    // table. Only the direct parent's scroll is added; a parent's own parent is not followed.
    if (g_bg2d_parent_links && !(l.parent & 0x80) && static_cast<uint32_t>(l.parent) < g_bg2d_layer_count) {
        const uint32_t q = layer_addr(l.parent);
        l.x += static_cast<int16_t>(psx_read_half(q + 10) & 0xFFFFu);
        l.y += static_cast<int16_t>(psx_read_half(q + 14) & 0xFFFFu);
    }
    return l;
}

void current_layer_view(WsView* v) {
    if (ws_view_layer >= 0)
        ws_bg2d_layer_view(v, ws_view_layer);
    else
        ws_view_current(v);
}

// Rounds up to whole columns: a margin of 53 pixels needs (53 + 15) >> 4 = 4. A negative left
// margin adds none.
int left_cols(const WsView& v) { return v.left > 0 ? (v.left + 15) >> 4 : 0; }
int right_cols(const WsView& v) { return (v.right + 15) / 16; }

void per_frame_work() {
    const uint32_t f = ws_frame();
    // Several hooks call this in a frame but only the first does the work. The view is sampled
    // before the refill because the refill reads it.
    if (f == g_trq6_refill_frame) return;
    g_trq6_refill_frame = f;
    if (!ws_view_manual && ws_view_enabled()) ws_view_sample();
    if (refill_applies() && ws_nw_offset() > 0) psx_ws_trq6_bg_refill_all();
}

struct Rows {
    int n, r0, g0, k0;
};
Rows rows_of(const Layer& l) {
    const int fy = std::max(l.y - 16, 0);
    return {l.y - 16 < 0 ? 17 : 18, (fy >> 4) & 31, fy >> 8, (fy >> 4) & 15};
}

uint32_t ring_slot(int layer, int row, int col) {
    const uint32_t cols = g_bg2d_ring_cols;
    // Each layer holds 32 rows of cols two-byte entries. The column mask needs a power of two and
    // also wraps negative columns: with 64 columns, -1 becomes 63.
    return g_bg2d_ring_base + static_cast<uint32_t>(layer) * cols * 64 + static_cast<uint32_t>(row & 31) * cols * 2 +
           static_cast<uint32_t>(col & static_cast<int>(cols - 1)) * 2;
}

// Walks the rows of one column at pixel p of layer i. visit(ring address, map entry) runs for every
// row; the answer is 0 when the column was skipped outside the world, 1 when it was walked or
// skipped past the world's end, and -1 when the map is missing (not counted).
template <typename Visit>
int traverse_column(int i, const Layer& l, const Rows& r, int p, Visit visit) {
    // p must not be negative, or the remainder would give a negative ring column; both callers
    // handle p < 0 themselves.
    const int q = (p % static_cast<int>(g_bg2d_ring_cols * 16)) / 16;
    const int e = l.v * 256, f = (l.a + 1) * 256;
    // Left of the first block no row is visited, so the slots keep their content, yet the answer
    // is 1 and the refill counts the column.
    if (p < e) return 1;
    int c = p >> 8;
    // Past the last block the column continues from the first: with blocks 0 to 3, block 4 reads 0
    // and 5 reads 1. When the scroll itself is past the end, nothing is visited.
    if (c > l.a) {
        if (l.x >= f) return 1;
        c = l.v + (c - l.a - 1);
    }
    const uint32_t map = psx_read_word(0x1F800004u), tiles = psx_read_word(0x1F800008u);
    const uint32_t b = psx_read_byte(g_bg2d_map_size_addr) & 0xFFu;
    if (map == 0 || tiles == 0 || b == 0) return -1;
    const uint32_t s = psx_read_half(g_bg2d_layer_stride_addr) & 0xFFFFu;
    auto block = [&](int g) {
        return psx_read_byte(map + static_cast<uint32_t>(g) * b + static_cast<uint32_t>(i) * s +
                             static_cast<uint32_t>(c)) &
               0xFFu;
    };
    int row = r.r0, k = r.k0, g = r.g0;
    uint32_t h = block(g);
    for (int n = 0; n < r.n; n++) {
        const uint32_t entry =
            psx_read_half(tiles + h * 512 + static_cast<uint32_t>(k) * 32 + static_cast<uint32_t>(q & 15) * 2) &
            0xFFFFu;
        visit(ring_slot(i, row, q), entry);
        row = (row + 1) & 31;
        // A block has 16 rows of 32 bytes, so after row 15 the next block down is looked up. The
        // ring row wraps separately, at 32.
        if (++k == 16) {
            g++;
            h = block(g);
            k = 0;
        }
    }
    return 1;
}

}  // namespace

// ---- configuration ----

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride,
                           uint32_t packet_cap) {
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    // Must be a power of two, because ring_slot masks with ring_cols - 1; nothing here checks it.
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
    g_bg2d_host_base = base & 0x1FFFFFFFu;
    // A base off a 32-byte boundary or a size below one packet stores 0, which means no arena. A
    // nonzero size turns off the column widening and the refill.
    g_bg2d_host_size = (size >= 32 && (base % 32) == 0) ? size : 0;
}

int gpu_ws_bg2d_set_parent_links(int on) { return g_bg2d_parent_links = on != 0 ? 1 : 0; }
int gpu_ws_trq6_set_freshfix(int on) { return g_trq6_freshfix = on != 0 ? 1 : 0; }
int gpu_ws_trq6_freshfix_get() { return g_trq6_freshfix; }
int gpu_ws_trq6_refill_cols() { return g_trq6_refill_cols; }

// ---- layer views ----

void ws_bg2d_layer_view(WsView* out, int i) {
    WsView b{};
    ws_view_current(&b);
    *out = b;
    // Unless the layer is marked independent and has no parent, it keeps the shared view already
    // copied to out.
    if (!ws_view_enabled() || i < 0 || i > 7 || !(ws_view_independent_mask & (1u << i))) return;
    const Layer l = read_layer(i);
    if (!(l.parent & 0x80)) return;
    const int x = l.own_x, e = l.v * 256, f = (l.a + 1) * 256;
    const int t = ws_disp_w();
    const int o = ws_native_wide_active() ? ws_nw_configured_offset() : 0;
    const int wide = t + 2 * o;
    // The world is narrower than the wide picture, so the rest becomes padding, which needs the
    // host arena. For a 256-pixel world from 0, x = 0, t = 320 and o = 53: wide = 426, excess =
    // 170, 85 on each side and a shift of 85 - 53 = 32.
    if (wide > f - e) {
        if (!(g_bg2d_host_size != 0 && l.v <= l.a)) return;
        const int excess = wide - (f - e);
        const int pad_left = excess >> 1, pad_right = excess - pad_left;
        const int left = x > e ? x - e : 0;
        const int right = x + t < f ? f - x - t : 0;
        *out = {left, right, pad_left + (x - e) - o, pad_left, pad_right};
        return;
    }
    // A scroll that already shows pixels outside the world keeps the shared view.
    if (x < e || x + t > f) return;
    // Slides the window so neither margin leaves the world. For a world of 0..512, t = 320, o = 53
    // and no shared shift, x = 20 gives left 20 and right 86; x = 180 needs at least 426 - 332 =
    // 94, leaving right 12, which ends exactly at 512.
    int left = std::min(b.shift + o, x - e);
    left = std::max(left, wide - (f - x));
    *out = {left, 2 * o - left, left - o, b.pad_left, b.pad_right};
}

namespace {
bool layer_bracket_applies(int layer) {
    // The unsigned cast also rejects negative layers, which would index before ws_view_layers.
    return ws_view_configured() && ws_mode == 2 && !ws_scene_vetoed() && !gpu_ws_present_native_43() &&
           ws_disp_w() <= 384 && static_cast<unsigned>(layer) <= 7;
}
}  // namespace

void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t packet_addr, uint32_t independent_mask) {
    if (g_bg2d_host_size != 0) {
        if (!ws_view_manual && ws_view_enabled()) ws_view_sample();
        // Advances once per pass over the layers, when layer 0 begins, even if the bracket test
        // below fails.
        if (layer == 0) g_bg2d_host_generation++;
    }
    if (!layer_bracket_applies(layer)) return;
    ws_view_layer = layer;
    ws_view_independent_mask = independent_mask;
    WsViewLayer& e = ws_view_layers[layer];
    // An empty packet range until the end call sets the real end.
    e.start = e.end = packet_addr & 0x1FFFFFFFu;
    e.frame = ws_frame();
}

void gpu_ws_bg2d_end_view_layer(int layer, uint32_t packet_addr) {
    if (!layer_bracket_applies(layer)) return;
    WsViewLayer& e = ws_view_layers[layer];
    e.end = packet_addr & 0x1FFFFFFFu;
    ws_bg2d_layer_view(&e.view, layer);
    // Hooks called from here on read the shared view again.
    ws_view_layer = -1;
}

// Returns the display width on success; on 0 out is not written.
int gpu_ws_bg2d_get_view(int layer, WsView* out) {
    if (!out || ws_mode != 2 || ws_scene_vetoed() || gpu_ws_present_native_43() || ws_disp_w() > 384) return 0;
    ws_bg2d_layer_view(out, layer);
    return ws_disp_w();
}

// ---- column hooks ----

int psx_ws_bg2d_cols(int n) {
    g_bg2d_native_cols = n;
    // Runs before the view is read, since it may sample a new one. With 53 pixels on both sides,
    // 21 columns become 21 + 4 + 4 = 29.
    per_frame_work();
    if (!widening_applies()) return n;
    WsView v{};
    current_layer_view(&v);
    return n + left_cols(v) + right_cols(v);
}

int psx_ws_bg2d_startcol(int c, int mask) {
    per_frame_work();
    if (!widening_applies()) return c & mask;
    WsView v{};
    current_layer_view(&v);
    // Steps back by as many columns as psx_ws_bg2d_startx moves left in pixels. With 4 extra
    // columns and mask 63, column 2 becomes 62.
    return (c - left_cols(v)) & mask;
}

int psx_ws_bg2d_startx(int x) {
    if (!widening_applies()) return x;
    WsView v{};
    current_layer_view(&v);
    // Moves by whole columns, so the fine scroll is kept: a margin of 53 moves the start by 64.
    return v.left > 0 ? x - ((v.left + 15) & ~15) : x;
}

int psx_ws_bg2d_stream_left(int x) { return psx_ws_bg2d_startx(x); }

int psx_ws_bg2d_stream_right(int x) {
    if (!widening_applies()) return x;
    WsView v{};
    current_layer_view(&v);
    return x + 16 * right_cols(v);
}

int psx_ws_bg2d_undercap(int count, int cap) {
    if (!widening_applies()) return count < cap ? 1 : 0;
    WsView v{};
    current_layer_view(&v);
    int extra = left_cols(v);
    if (widening_applies()) extra += right_cols(v);
    // Added columns need more packets, so the configured cap replaces the caller's only when there
    // are some.
    return count < (extra > 0 ? static_cast<int>(g_bg2d_packet_cap) : cap) ? 1 : 0;
}

int psx_ws_trq6_bg_cols(int n) { return psx_ws_bg2d_cols(n); }
int psx_ws_trq6_bg_startcol(int c) { return psx_ws_bg2d_startcol(c, kTitleMask); }
int psx_ws_trq6_bg_startx(int x) { return psx_ws_bg2d_startx(x); }
int psx_ws_trq6_bg_stream_left(int x) { return psx_ws_bg2d_stream_left(x); }
int psx_ws_trq6_bg_stream_right(int x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_trq6_bg_undercap(int count) { return psx_ws_bg2d_undercap(count, kTitleCap); }
uint32_t psx_ws_trq6_bg_bufbase(uint32_t a) { return a; }

// ---- refill, validation, stage ----

void psx_ws_trq6_bg_refill_all() {
    if (!refill_applies() || ws_nw_configured_offset() <= 0) return;
    g_trq6_refill_cols = 0;
    for (uint32_t i = 0; i < g_bg2d_layer_count; i++) {
        const int li = static_cast<int>(i);
        WsView v{};
        ws_bg2d_layer_view(&v, li);
        const int lc = (v.left + 15) / 16, rc = right_cols(v);
        const Layer l = read_layer(li);
        const Rows r = rows_of(l);
        // j = 0 is the column at the scroll position. With 21 native columns and 4 on each side, j
        // runs from -4 to 24.
        for (int j = -lc; j < g_bg2d_native_cols + rc; j++) {
            const int p = l.x + 16 * j;
            // Left of pixel 0 the map has no columns. Zeros replace whatever the ring held there
            // from earlier scrolling.
            if (p < 0) {
                int row = r.r0;
                for (int n = 0; n < r.n; n++, row = (row + 1) & 31)
                    psx_host_write_half(ring_slot(li, row, l.x / 16 + j), 0);
                continue;
            }
            if (traverse_column(li, l, r, p, [](uint32_t slot, uint32_t entry) { psx_host_write_half(slot, entry); }) >
                0)
                g_trq6_refill_cols++;
        }
    }
}

// Compares the ring with the map without writing. It returns the number of entries compared,
// native columns only, and out_bad may be null.
int gpu_ws_trq6_validate(int* out_bad) {
    int total = 0, bad = 0;
    for (uint32_t i = 0; i < g_bg2d_layer_count; i++) {
        const int li = static_cast<int>(i);
        const Layer l = read_layer(li);
        const Rows r = rows_of(l);
        for (int j = 0; j < g_bg2d_native_cols; j++) {
            const int p = l.x + 16 * j;
            if (p < 0) continue;
            int rows = 0;
            traverse_column(li, l, r, p, [&](uint32_t slot, uint32_t entry) {
                rows++;
                if ((psx_read_half(slot) & 0xFFFFu) != entry) bad++;
            });
            total += rows;
        }
    }
    if (out_bad) *out_bad = bad;
    return total;
}

void psx_ws_trq6_bg_stage_init() {
    if (!ws_clear_reveal || ws_mode != 2) return;
    const uint32_t f = ws_frame();
    // Repeated calls in one frame clear the margins only once.
    if (f == s_stage_init_frame) return;
    s_stage_init_frame = f;
    if (g_bg2d_host_size != 0) return;
    const GpuState& gpu = gpu_state();
    for (int i = 0; i < gpu.ws_fb_n && i < 4; i++) gr_wide_clear_margins(gpu.ws_fb_base[i], 0, 512, 0, 3);
}

// ---- backdrops ----

uint32_t psx_ws_backdrop_value(uint32_t v, int32_t right, int32_t o) {
    if (!ws_auto_backdrop_on_cfg || !ws_native_wide_active()) return v;
    // Read and cleared together, so the flag covers one call; the early return above leaves it
    // set.
    const int from_interp = g_ws_bd_from_interp;
    g_ws_bd_from_interp = 0;
    const int m = g_ws_bd_margin;
    const int64_t mag = o < 0 ? -static_cast<int64_t>(o) : o;
    uint32_t result;
    // -2 moves the bound in proportion to o, rounded up: o = 160, margin 53 and width 320 give
    // (8480 + 319) / 320 = 27. Other negative margins open the bound fully, 0 leaves it, and a
    // positive one is added or subtracted as it is.
    if (m == -2) {
        int64_t d = 0;
        const int margin = psx_ws_x_margin(), w = ws_disp_w();
        if (margin > 0 && o != 0 && w > 0) d = std::min<int64_t>((mag * margin + w - 1) / w, 0x3FFF);
        const int64_t s = static_cast<int32_t>(v);
        // The clamp keeps the result a non-negative signed 16-bit value.
        result = static_cast<uint32_t>(std::clamp<int64_t>(right ? s + d : s - d, 0, 0x7FFF));
    } else if (m < 0) {
        result = right ? 0x7FFFu : 0u;
    } else if (m == 0) {
        result = v;
    } else {
        result = right ? v + static_cast<uint32_t>(m) : v - static_cast<uint32_t>(m);
    }
    if (!from_interp) psx_ws_backdrop_ring_note(0, right ? 2 : 1, static_cast<int>(mag), v, result, 0, 0, 0, 0, 0);
    return result;
}

uint32_t psx_ws_backdrop_x(uint32_t x) {
    const int s = static_cast<int16_t>(x & 0xFFFFu);
    const int x0 = ws_disp_x(), w = ws_disp_w();
    if (ws_native_wide_active()) {
        const int wide = w + 2 * ws_nw_configured_offset(), h = w / 2, c = s - x0 - h;
        // Stretches about the display centre, rounding halves away from it. With w = 320, an
        // offset of 53 and x0 = 0, wide is 426: x = 0 becomes -53 and x = 320 becomes 373.
        return static_cast<uint32_t>(x0 + h + (wide * c + (c >= 0 ? h : -h)) / w);
    }
    if (ws_xnum == ws_xden) return static_cast<uint32_t>(s);
    if (ws_mode != 0 && (ws_scene_vetoed() || gpu_ws_present_native_43())) return static_cast<uint32_t>(s);
    const int centre = x0 + w / 2, c = s - centre;
    const int half = ws_xden / 2;
    // The opposite case, a squeeze about the centre: at 3/4, x = 0 on a 320-pixel display becomes
    // 160 - 120 = 40.
    return static_cast<uint32_t>(centre + (ws_xnum * c + (c >= 0 ? half : -half)) / ws_xden);
}

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int width, uint32_t input, uint32_t result, int ext, int cam,
                               int cnt, uint32_t base, uint32_t dl) {
    // Once 512 notes are stored, the oldest is overwritten.
    s_bd_ring[s_bd_ring_seq % 512] = {ws_frame(), pc, input, result, base, dl, kind, width, ext, cam, cnt};
    s_bd_ring_seq++;
}

// Writes a fragment without outer braces for the caller to embed, and returns its length.
int psx_ws_backdrop_ring_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t seq = s_bd_ring_seq;
    const int n = static_cast<int>(std::min<uint32_t>(seq, 512));
    int len = std::snprintf(buf, static_cast<size_t>(size), "\"seq\":%u,\"n\":%d,\"ents\":[", seq, n);
    // snprintf returns the length it wanted, so a result of size or more means the text was cut at
    // size - 1.
    if (len >= size) return size - 1;
    // Stops while about 200 bytes are left, so the array can hold fewer entries than n says.
    for (int i = 0; i < n && len < size - 200; i++) {
        // Oldest first: with seq = 600 and n = 512 it starts at slot 88.
        const BackdropNote& e = s_bd_ring[(seq - static_cast<uint32_t>(n) + static_cast<uint32_t>(i)) % 512];
        len += std::snprintf(buf + len, static_cast<size_t>(size - len),
                             "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                             "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                             i ? "," : "", e.frame, e.pc, e.kind, e.width, static_cast<int16_t>(e.input & 0xFFFFu),
                             static_cast<int16_t>(e.result & 0xFFFFu), e.ext, e.cam, e.cnt, e.base, e.dl);
        if (len >= size) return size - 1;
    }
    if (len < size - 1) {
        buf[len++] = ']';
        buf[len] = 0;
    }
    return len;
}
