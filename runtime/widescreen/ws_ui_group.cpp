// The ordering-table pre-pass: before the GPU's linked-list DMA walks a display list, the list is
// read once, the small primitives of the front-most rank become UI items, neighbouring items are
// grouped and anchored, and every node is recorded so the walk can prove the list unchanged.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "psx/widescreen_tags.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"

namespace {
// The node cap also ends the walk of a list that links back into itself. Node indices are kept in
// uint16_t, so kMaxNodes must stay within that range.
constexpr int kMaxNodes = 8192, kMaxItems = 2048, kMaxDrops = 8, kJoinGap = 24;
// Not every counter means a lost item. kNotAxis items are kept as loose, while kBacking and
// kEnclosed count items that were added to the selection.
enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale, kBacking, kEnclosed, kRejects };

struct WsUiNode {
    uint32_t key, header, word_count;
    uint64_t content_hash;
};
// A sample of items dropped for their rank, kept for the JSON report; only the first kMaxDrops are
// recorded.
struct WsUiRankDrop {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t opcode;
};

// The complete result of one pre-pass, copied as a whole by the checkpoint. Rank 0xFFFF stands for
// no front rank.
struct Prepass {
    WsUiNode nodes[kMaxNodes];
    int32_t node_count;
    WsUiItem items[kMaxItems];
    int32_t item_count;
    uint16_t rank;
    int32_t dense;
};
Prepass s_pp;
Prepass s_saved;

// Changes whenever the node records do, and so tells find_node that its sorted index is out of
// date. Starting at 1 while the index generation starts at 0 forces a build on the first lookup.
uint32_t ws_ui_prepass_gen = 1;
uint16_t ws_ui_prepass_order[kMaxNodes];
uint32_t ws_ui_prepass_order_gen = 0;
int32_t ws_ui_prepass_order_count = -1;
uint32_t ws_ui_reject[kRejects];
// Indexed by the reason passed to invalidate: 1 an executing command differs from its item, 2 a
// node was not recorded, 3 its header changed, 4 its word count changed, 5 its contents changed.
uint32_t ws_ui_stale_why[6];
uint32_t ws_ui_stale_addr = 0;
WsUiRankDrop ws_ui_rankdrop[kMaxDrops];
uint32_t ws_ui_rankdrop_count = 0;

// Copies rank and density into the globals declared outside this file. It has to follow a change
// to either field, or other code sees the previous list's values.
void sync_public() {
    ws_ui_prepass_rank = s_pp.rank;
    ws_auto_ui_dense = s_pp.dense;
}

// One mismatch discards the entire result, because the grouping was computed from the list as a
// whole. With item_count at zero the validators return early, so a changed list is counted once
// rather than at each later node.
void invalidate(int reason, uint32_t key) {
    ws_ui_stale_why[reason]++;
    ws_ui_reject[kStale]++;
    ws_ui_prepass_gen++;
    ws_ui_stale_addr = key;
    s_pp.item_count = s_pp.node_count = 0;
    s_pp.rank = 0xFFFF;
    s_pp.dense = 0;
    sync_public();
}

uint64_t hash_node(uint32_t address, uint32_t n) {
    // A node's length comes from the top byte of its header, so it is at most 255 words and fits
    // this buffer.
    uint32_t words[256];
    for (uint32_t i = 0; i < n; i++) words[i] = psx_read_word(address + 4 + 4 * i);
    return ws_content_hash(words, n);
}

// Ranges are half open: an item covering x 0 to 10 does not overlap one that starts at 10.
bool overlap_x(const WsUiItem& a, const WsUiItem& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
bool overlap_y(const WsUiItem& a, const WsUiItem& b) { return a.y_copy < b.y_copy + b.h_copy && b.y_copy < a.y_copy + a.h_copy; }
// Rows between two items, zero when they touch or overlap. Rows 10 to 18 against an item starting
// at 22 give 4, which still passes the limit of 4 used by the callers.
int vgap(const WsUiItem& a, const WsUiItem& b) {
    if (a.y_copy + a.h_copy <= b.y_copy) return b.y_copy - (a.y_copy + a.h_copy);
    if (b.y_copy + b.h_copy <= a.y_copy) return a.y_copy - (b.y_copy + b.h_copy);
    return 0;
}
int hgap(const WsUiItem& a, const WsUiItem& b) {
    if (a.x + a.w <= b.x) return b.x - (a.x + a.w);
    if (b.x + b.w <= a.x) return a.x - (b.x + b.w);
    return 0;
}
bool contains(const WsUiItem& outer, const WsUiItem& inner) {
    return outer.x <= inner.x && inner.x + inner.w <= outer.x + outer.w && outer.y_copy <= inner.y_copy &&
           inner.y_copy + inner.h_copy <= outer.y_copy + outer.h_copy;
}
// Flat quads, shaded quads and variable-size textured rectangles: the shapes accepted as a panel
// behind other items.
bool panel_opcode(uint8_t op) { return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x64 && op <= 0x67); }

// The environment the walk tracks from the list's own E3..E5 commands.
struct Tracked {
    // `right` is inclusive, so the area's width is right - left + 1.
    int left, right, offset_x;
};

// Turns one command into a UI item or counts why not. `w` must hold 12 readable words with unused
// ones zero, since some reads go past a short command's length.
void classify(const uint32_t* w, uint32_t n, uint16_t rank, uint32_t command_addr, const Tracked& env) {
    if (s_pp.item_count >= kMaxItems) {
        ws_ui_reject[kCap]++;
        return;
    }
    const uint8_t op = static_cast<uint8_t>(w[0] >> 24);
    int xs[4], ys[4], nv = 0;
    bool loose = false;
    uint32_t signature = 0;
    int x0, x1, y0, y1;
    if (op >= 0x20 && op <= 0x3F) {
        const bool shaded = op & 0x10, textured = op & 4, quad = op & 8;
        int idx[4];
        if (quad) {
            // Words from one vertex to the next: a shaded vertex adds a colour and a textured one
            // adds a UV word. A shaded textured quad thus has its vertices at words 1, 4, 7 and
            // 10.
            const int s = (textured && shaded) ? 3 : ((textured || shaded) ? 2 : 1);
            for (int i = 0; i < 4; i++) idx[i] = 1 + s * i;
            nv = 4;
        } else {
            const int s = 1 + (shaded ? 1 : 0) + (textured ? 1 : 0);
            for (int i = 0; i < 3; i++) idx[i] = 1 + s * i;
            nv = 3;
            // Triangles and tilted quads are loose: they cannot select other items and are kept
            // only when solid items of the front rank enclose them.
            loose = true;
        }
        for (int i = 0; i < nv; i++) parse_vertex(w[idx[i]], &xs[i], &ys[i]);
        if (quad && !ws_axis_aligned_quad(xs, ys)) {
            ws_ui_reject[kNotAxis]++;
            loose = true;
        }
        x0 = *std::min_element(xs, xs + nv);
        x1 = *std::max_element(xs, xs + nv);
        y0 = *std::min_element(ys, ys + nv);
        y1 = *std::max_element(ys, ys + nv);
        const int h = y1 - y0, c = y0 + h / 2;
        // Groups centre rows into bands of 24 and leaves the low three bits clear. A centre at row
        // 100 is band 4, stored as 32.
        const uint32_t band = c >= 0 ? ((static_cast<uint32_t>(c / 24) << 3) & 0xFF) : 0;
        if (textured) {
            // The palette sits in the upper half of the first vertex's UV word and the texture
            // page in that of the second.
            const uint32_t clut = w[idx[0] + 1] >> 16, page = w[idx[1] + 1] >> 16;
            const uint32_t v = band ^ ((page << 11) & 0xFF800) ^ (clut * 0x9E3779B1u);
            // Polygons flip bit 0 and rectangles bit 1, which helps keep the two families apart.
            // The one value that would become zero is replaced by 1, so a signature is always
            // nonzero.
            signature = v == 1 ? 1 : v ^ 1;
        } else {
            signature = c < 0 ? 1 : band ^ 1;
        }
    } else if (op >= 0x60 && op <= 0x7F) {
        int x, y, width, height;
        parse_vertex(w[1], &x, &y);
        const int size = (op >> 3) & 3;
        if (size == 1) {
            width = height = 1;
        } else if (size == 2) {
            width = height = 8;
        } else if (size == 3) {
            width = height = 16;
        } else if (op & 4) {
            // Textured sizes wrap with the mask, so a width of 1024 becomes 0 and is rejected
            // below. Untextured sizes are clamped to 1023 by 511 instead.
            width = static_cast<int>(w[3] & 0x3FF);
            height = static_cast<int>((w[3] >> 16) & 0x1FF);
        } else {
            width = static_cast<int>(w[2] & 0xFFFF);
            if (width >= 1024) width = 1023;
            height = std::min(static_cast<int>(w[2] >> 16), 511);
        }
        if (width == 0 || height == 0) {
            ws_ui_reject[kDegenerate]++;
            return;
        }
        x0 = x;
        x1 = x + width;
        y0 = y;
        y1 = y + height;
        const int c = y0 + height / 2;
        const uint32_t band = c >= 0 ? ((static_cast<uint32_t>(c / 24) << 3) & 0xFF) : 0;
        // The upper half of word 2 is the palette for textured rectangles and the height for
        // untextured variable-size ones. Untextured fixed-size ones have no word 2 and read the
        // caller's zero.
        const uint32_t v = band ^ ((w[2] >> 16) * 0x9E3779B1u);
        signature = v == 2 ? 1 : v ^ 2;
    } else {
        // Lines end up here, and so do state commands such as E3, since the caller passes every
        // command that follows the first empty node.
        ws_ui_reject[kOpcode]++;
        return;
    }
    const int W = ws_disp_w(), H = ws_display_height(), dx = ws_disp_x();
    const GpuState& gpu = gpu_state();
    // Finds which buffer the drawing area belongs to. An area exactly W wide gives its own left
    // edge; otherwise a recorded base equal to that edge wins, then one whose W columns contain
    // it. With bases 0 and 320, W = 320 and a left edge of 340, the result is 320. Failing all
    // that, the display's x is used.
    int buffer_origin = dx;
    if (env.right - env.left + 1 == W) {
        buffer_origin = env.left;
    } else {
        bool found = false;
        for (int i = 0; i < gpu.ws_fb_n && i < 4 && !found; i++)
            if (gpu.ws_fb_base[i] == env.left) buffer_origin = env.left, found = true;
        for (int i = 0; i < gpu.ws_fb_n && i < 4 && !found; i++) {
            const int b = gpu.ws_fb_base[i];
            if (b <= env.left && env.left < b + W) buffer_origin = b, found = true;
        }
    }
    const int origin = env.offset_x - buffer_origin;
    const int sl = x0 + origin, sr = x1 + origin;
    const int width = x1 - x0, height = y1 - y0;
    // Backgrounds are kept out by size. On a 320 by 240 display this rejects anything reaching
    // within 5 pixels of both sides, larger than 160 by 60 in both directions, or at least 80 by
    // 120. A 160 by 60 box that does not span the display passes.
    if ((sl <= dx + W / 64 && sr >= dx + W - W / 64) || (width > W / 2 && height > H / 4) ||
        (width >= W / 4 && height >= H / 2)) {
        ws_ui_reject[kTooBig]++;
        return;
    }
    WsUiItem& it = s_pp.items[s_pp.item_count];
    it = WsUiItem{};
    it.signature = signature;
    it.x = sl - dx;
    it.w = width;
    it.y = y0;
    it.h = height;
    it.group = s_pp.item_count;
    // Keyed by the command's address rather than the packet header's, as ws_auto_ui_item looks it
    // up by the source address of the executing command.
    it.source = psx_gpu_packet_key(command_addr);
    it.rank = rank;
    it.y_copy = y0;
    it.h_copy = height;
    it.origin = origin;
    it.opcode = op;
    it.full_width_area = env.right - env.left + 1 >= W ? 1 : 0;
    it.loose = loose ? 1 : 0;
    it.word_count = n;
    it.content_hash = ws_content_hash(w, n);
    s_pp.item_count++;
}

// Selection starts with the solid items of the front rank, adds backing pieces from one rank
// behind, then loose pieces, and finally compacts the array. Later steps depend on the marks set
// by earlier ones.
void select_items(uint16_t front) {
    const int n = s_pp.item_count;
    std::vector<uint8_t> sel(static_cast<size_t>(n), 0);
    int o = -1;
    for (int i = 0; i < n; i++) {
        const WsUiItem& it = s_pp.items[i];
        if (it.rank == front && !it.loose) sel[i] = 1;
        // Finds the nearest rank behind the front that has a solid item. Ranks need not be
        // adjacent: with a front of 7 and solid items at 2 and 5, it is 5.
        if (!it.loose && it.rank < front && static_cast<int>(it.rank) > o) o = it.rank;
    }
    const int W4 = ws_disp_w() / 4;
    const int H4 = ws_display_height() / 4;
    if (o >= 0) {
        // Repeats until a full round adds nothing, because a newly taken piece can in turn bring
        // in its neighbour. Each repeat marks at least one more item, so the loop ends.
        for (bool grew = true; grew;) {
            grew = false;
            for (int i = 0; i < n; i++) {
                const WsUiItem& p = s_pp.items[i];
                if (sel[i] || p.loose || p.rank != o) continue;
                bool take = false;
                for (int j = 0; j < n && !take; j++) {
                    if (!sel[j] || j == i) continue;
                    const WsUiItem& s = s_pp.items[j];
                    const bool near = overlap_x(p, s) && vgap(p, s) <= 4;
                    // A piece wider than a quarter of the display must be a panel that encloses a
                    // selected item. Narrower ones may also qualify by lying within 4 rows of one,
                    // if no taller than a quarter of the display.
                    if (p.w > W4)
                        take = panel_opcode(p.opcode) && contains(p, s);
                    else if (panel_opcode(p.opcode))
                        take = contains(p, s) || (p.h_copy <= H4 && near);
                    else
                        take = p.h_copy <= H4 && near;
                }
                if (take) {
                    sel[i] = 1;
                    grew = true;
                    ws_ui_reject[kBacking]++;
                }
            }
        }
    }
    for (int i = 0; i < n; i++) {
        const WsUiItem& l = s_pp.items[i];
        if (!l.loose || l.rank != front) continue;
        int bx0 = 0x7FFFFFFF, bx1 = -0x7FFFFFFF, by0 = 0x7FFFFFFF, by1 = -0x7FFFFFFF;
        bool any = false;
        for (int j = 0; j < n; j++) {
            const WsUiItem& s = s_pp.items[j];
            // Only solid items may vouch for a loose one, so a chain of triangles cannot pull
            // itself in.
            if (!sel[j] || s.loose || !overlap_x(l, s) || !overlap_y(l, s)) continue;
            any = true;
            bx0 = std::min(bx0, s.x);
            bx1 = std::max(bx1, s.x + s.w);
            by0 = std::min(by0, s.y_copy);
            by1 = std::max(by1, s.y_copy + s.h_copy);
        }
        // The test uses the joint bounds of all overlapping solid items. In x, a triangle from 10
        // to 30 passes over items 0 to 20 and 20 to 40, although neither encloses it alone.
        if (any && bx0 <= l.x && l.x + l.w <= bx1 && by0 <= l.y_copy && l.y_copy + l.h_copy <= by1) {
            sel[i] = 1;
            ws_ui_reject[kEnclosed]++;
        }
    }
    int kept = 0, dropped = 0;
    for (int i = 0; i < n; i++) {
        const WsUiItem it = s_pp.items[i];
        if (sel[i]) {
            // Compacts in place. `kept` never exceeds i, so no unread item is overwritten, and the
            // group is renumbered to the item's new index.
            s_pp.items[kept] = it;
            s_pp.items[kept].group = kept;
            kept++;
            continue;
        }
        dropped++;
        if (ws_ui_rankdrop_count < kMaxDrops)
            ws_ui_rankdrop[ws_ui_rankdrop_count++] = WsUiRankDrop{it.x, it.y_copy, it.w, it.h_copy, it.rank, it.opcode};
    }
    ws_ui_reject[kRank] = static_cast<uint32_t>(dropped);
    s_pp.item_count = kept;
}

bool split_halves_recent() {
    return ws_local_viewport_cfg && ws_split_ages_recent();
}

// From 32 kept items on, the layout counts as dense and ws_ui_group_assign centres everything
// instead of grouping. Recent split halves with a native local viewport cancel this when no state
// address or values are configured, or when the state word equals a listed value.
void choose_dense() {
    s_pp.dense = 0;
    if (s_pp.item_count < 32 || ws_gte_game_mode_cfg) return;
    s_pp.dense = 1;
    if (ws_local_viewport_cfg && ws_local_viewport_native && ws_split_ages_recent()) {
        if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count == 0) {
            s_pp.dense = 0;
            return;
        }
        const uint32_t word = psx_read_word(ws_local_viewport_state_addr);
        for (int i = 0; i < ws_local_viewport_state_value_count; i++)
            if (ws_local_viewport_state_values[i] == word) s_pp.dense = 0;
    }
}

// Needs the final groups, so it runs after ws_ui_group_assign. Every member gets the same edge of
// its group.
void vertical_anchors() {
    const int n = s_pp.item_count, H = ws_display_height();
    for (int i = 0; i < n; i++) {
        int T = 0x7FFFFFFF, B = -0x7FFFFFFF;
        for (int j = 0; j < n; j++) {
            if (s_pp.items[j].group != s_pp.items[i].group) continue;
            T = std::min(T, s_pp.items[j].y_copy);
            B = std::max(B, s_pp.items[j].y_copy + s_pp.items[j].h_copy);
        }
        // A group centred in the upper half holds on to its top edge, otherwise to its bottom
        // edge. With H = 240, rows 200 to 224 have their centre at 212, so the anchor is 224.
        s_pp.items[i].v_anchor = (T + B) / 2 < H / 2 ? T : B;
    }
}

// Replaces anchors already set by ws_ui_group_assign, so it must run after it. It does nothing
// unless split halves are recent, the mode is not 2 and the state gate passes.
void split_centre() {
    if (!split_halves_recent() || ws_mode == 2 ||
        !ws_state_gate_passes(ws_local_viewport_state_addr, ws_local_viewport_state_value_count,
                              ws_local_viewport_state_values))
        return;
    const int n = s_pp.item_count, W = ws_disp_w(), H = ws_display_height(), dx = ws_disp_x();
    for (int i = 0; i < n; i++) {
        int x0 = 0x7FFFFFFF, x1 = -0x7FFFFFFF, y0 = 0x7FFFFFFF, y1 = -0x7FFFFFFF;
        bool all_full = true;
        for (int j = 0; j < n; j++) {
            const WsUiItem& m = s_pp.items[j];
            if (m.group != s_pp.items[i].group) continue;
            x0 = std::min(x0, m.x);
            x1 = std::max(x1, m.x + m.w);
            y0 = std::min(y0, m.y_copy);
            y1 = std::max(y1, m.y_copy + m.h_copy);
            all_full = all_full && m.full_width_area;
        }
        // The group must straddle the middle, be at most half the display wide and a quarter high,
        // and have been drawn entirely under full-width areas. On 320 by 240, a group from x 130
        // to 190 that is 20 rows high is centred.
        if (x0 < W / 2 && W / 2 < x1 && all_full && x1 - x0 <= W / 2 && y1 - y0 <= H / 4) {
            s_pp.items[i].centred = 1;
            s_pp.items[i].anchor = dx + W / 2 - s_pp.items[i].origin;
        }
    }
}

int find_root(std::vector<int>& parent, int i) {
    while (parent[static_cast<size_t>(i)] != i) {
        // Points each visited entry at its grandparent, which shortens the chain for later
        // lookups.
        parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
        i = parent[static_cast<size_t>(i)];
    }
    return i;
}

// `e` is six times the centre, which avoids fractions. With W = 320, x = 10 and w = 20 give 120,
// below 640, so the left edge 0; x = 150 gives 960 and the middle 160; x = 250 with w = 40 gives
// 1620, above 1280, so 320.
int thirds(int e, int W) { return e < 2 * W ? 0 : (e > 4 * W ? W : (W >> 1)); }
}  // namespace

int ws_ui_anchor_for_bounds(int x, int w, int display_w) { return thirds(6 * x + 3 * w, display_w); }

// Joins items pairwise into sets, then gives each set a single anchor position. `group` becomes
// the index of the set's root item, so group numbers may have gaps.
void ws_ui_group_assign(WsUiItem* items, int n, int W, int dense, int in_place) {
    if (n <= 0 || W <= 0) return;
    const int dx = ws_disp_x();
    if (dense) {
        for (int i = 0; i < n; i++) {
            items[i].group = i;
            // Subtracting the item's origin and adding dx undoes the shift made in classify, so
            // the anchor is in the command's own vertex coordinates. The other anchor assignments
            // do the same.
            items[i].anchor = dx + (W >> 1) - items[i].origin;
        }
        return;
    }
    std::vector<int> parent;
    try {
        parent.resize(static_cast<size_t>(n));
    } catch (...) {
        // If memory for the sets runs out, each item is anchored by its own bounds instead of its
        // group's.
        for (int i = 0; i < n; i++) {
            items[i].group = i;
            const int L = items[i].x, R = items[i].x + items[i].w;
            const int a = in_place ? L + (R - L) / 2 : thirds(3 * L + 3 * R, W);
            items[i].anchor = dx + a - items[i].origin;
        }
        return;
    }
    for (int i = 0; i < n; i++) parent[static_cast<size_t>(i)] = i;
    for (int i = 0; i < n; i++) {
        for (int j = i + 1; j < n; j++) {
            const WsUiItem &a = items[i], &b = items[j];
            const bool same = a.signature == b.signature;
            bool join;
            // Items above one another join when at most 4 rows apart, or at any distance with
            // equal signatures. Side by side, the gap may be up to kJoinGap; consecutive items
            // then need an equal signature or close rows, while others need an equal signature.
            // Joining is transitive, so a row of glyphs becomes one group through its neighbours.
            if (overlap_x(a, b))
                join = vgap(a, b) <= 4 || same;
            else if (j == i + 1)
                join = hgap(a, b) <= kJoinGap && (same || vgap(a, b) <= 4);
            else
                join = same && hgap(a, b) <= kJoinGap;
            if (!join) continue;
            const int ri = find_root(parent, i), rj = find_root(parent, j);
            if (ri != rj) parent[static_cast<size_t>(rj)] = ri;
        }
    }
    // Bounds are gathered in the root's entry only. The extreme start values let the first member
    // set both sides.
    std::vector<int> L(static_cast<size_t>(n), 0x7FFFFFFF), R(static_cast<size_t>(n), -0x7FFFFFFF);
    for (int i = 0; i < n; i++) {
        const int r = find_root(parent, i);
        L[static_cast<size_t>(r)] = std::min(L[static_cast<size_t>(r)], items[i].x);
        R[static_cast<size_t>(r)] = std::max(R[static_cast<size_t>(r)], items[i].x + items[i].w);
    }
    for (int i = 0; i < n; i++) {
        const int r = find_root(parent, i);
        const int l = L[static_cast<size_t>(r)], rr = R[static_cast<size_t>(r)];
        // In place, the anchor is the group's own centre, so a group from 20 to 60 gets 40.
        // Otherwise it is the left edge, middle or right edge of the display, chosen by the third
        // that holds the centre.
        const int a = in_place ? l + (rr - l) / 2 : thirds(3 * l + 3 * rr, W);
        items[i].anchor = dx + a - items[i].origin;
        items[i].group = r;
    }
}

void gpu_ws_begin_linked_list() { gpu_state().gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list() { gpu_state().gp0_ot_rank = 0xFFFF; }
void gpu_ws_restore_linked_list_rank(int32_t rank) { gpu_state().gp0_ot_rank = static_cast<uint16_t>(rank); }

// Reads the whole list before it executes. The result is emptied first, so each early return
// leaves no items and the validators have nothing to check.
void gpu_ws_prepass_linked_list(uint32_t list_address) {
    ws_ui_prepass_gen++;
    s_pp.item_count = s_pp.node_count = 0;
    s_pp.rank = 0xFFFF;
    s_pp.dense = 0;
    for (int i = 0; i < kRejects; i++)
        if (i != kStale) ws_ui_reject[i] = 0;
    ws_ui_rankdrop_count = 0;
    sync_public();
    if (!ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43()) return;
    const GpuState& gpu = gpu_state();
    // A list need not set its own drawing area or offset, so tracking starts from the GPU's
    // current state.
    Tracked env{gpu.draw_area_left, gpu.draw_area_right, gpu.draw_offset_x};
    uint32_t address = psx_mod_gpu_dma_resolve_address(list_address);
    uint16_t rank = 0xFFFF, front = 0xFFFF;
    for (;;) {
        if (s_pp.node_count >= kMaxNodes) {
            // Past the cap the record would be incomplete and later nodes would look unknown, so
            // the whole pass is discarded.
            ws_ui_reject[kCap]++;
            s_pp.item_count = s_pp.node_count = 0;
            ws_ui_prepass_gen++;
            sync_public();
            return;
        }
        const uint32_t header = psx_read_word(address);
        const uint32_t n = header >> 24;
        // Every node is recorded, including empty ones and those whose commands are not
        // understood, because validation looks up each node it is given.
        s_pp.nodes[s_pp.node_count++] = WsUiNode{psx_gpu_packet_key(address), header, n, hash_node(address, n)};
        ws_ui_prepass_gen++;
        if (n == 0) {
            // An empty node is an ordering-table entry and starts the next rank; packets before
            // the first one have none and yield no items. The sequence empty, packet, empty,
            // packet gives the packets ranks 0 and 1.
            rank = rank == 0xFFFF ? 0 : static_cast<uint16_t>(rank + 1);
        } else {
            uint32_t at = 0;
            while (at < n) {
                const uint32_t command_addr = address + 4 + 4 * at;
                const uint32_t w0 = psx_read_word(command_addr);
                const uint32_t op = w0 >> 24;
                const int k = gp0_command_word_count(op);
                // Parsing of this node stops at a command of unknown length, one running past the
                // node's end, or an image transfer, whose pixel data would be misread as commands.
                // The walk still goes on to the next node.
                if (k < 1 || at + static_cast<uint32_t>(k) > n || (op >= 0xA0 && op <= 0xBF)) break;
                // Later ranks draw over earlier ones, so the highest is the front. It counts even
                // when classify rejects the primitive: a front rank holding only a full-screen
                // quad leaves nothing selected.
                if (op >= 0x20 && op <= 0x7F && rank != 0xFFFF && (front == 0xFFFF || rank > front)) front = rank;
                uint32_t words[12] = {};
                const uint32_t m = static_cast<uint32_t>(std::min(k, 12));
                for (uint32_t i = 0; i < m; i++) words[i] = psx_read_word(command_addr + 4 * i);
                if (rank != 0xFFFF) classify(words, m, rank, command_addr, env);
                // These updates affect the commands after this one, in this node and in the
                // following ones, as they do on the GPU.
                if (op == 0xE3) env.left = static_cast<int>(w0 & 0x3FF);
                if (op == 0xE4) env.right = static_cast<int>(w0 & 0x3FF);
                if (op == 0xE5) env.offset_x = gpu_sign11(w0);
                at += static_cast<uint32_t>(k);
            }
        }
        // The list ends where the DMA controller stops: a link past RAM outside the mod arena.
        const uint32_t link = header & 0xFFFFFC;
        if (psx_mod_gpu_dma_link_ends(link)) break;
        address = psx_mod_gpu_dma_resolve_address(link);
    }
    if (s_pp.item_count == 0) return;
    if (front == 0xFFFF) {
        ws_ui_reject[kRank] = static_cast<uint32_t>(s_pp.item_count);
        s_pp.item_count = 0;
        return;
    }
    s_pp.rank = front;
    select_items(front);
    choose_dense();
    // Publishes rank and density even if selection dropped every item. Grouping then comes first,
    // since the vertical anchors and the split centring both read the groups.
    sync_public();
    if (s_pp.item_count == 0) return;
    ws_ui_group_assign(s_pp.items, s_pp.item_count, ws_disp_w(), s_pp.dense, ws_auto_ui_in_place);
    vertical_anchors();
    split_centre();
}

namespace {
const WsUiNode* find_node(uint32_t key) {
    // The index is sorted on demand and reused until the generation or the node count changes, so
    // validating a whole list sorts it only once.
    if (ws_ui_prepass_order_gen != ws_ui_prepass_gen || ws_ui_prepass_order_count != s_pp.node_count) {
        for (int i = 0; i < s_pp.node_count; i++) ws_ui_prepass_order[i] = static_cast<uint16_t>(i);
        // The stable sort keeps nodes with equal keys in recording order, and lower_bound then
        // returns the first one recorded.
        std::stable_sort(ws_ui_prepass_order, ws_ui_prepass_order + s_pp.node_count,
                         [](uint16_t a, uint16_t b) { return s_pp.nodes[a].key < s_pp.nodes[b].key; });
        ws_ui_prepass_order_gen = ws_ui_prepass_gen;
        ws_ui_prepass_order_count = s_pp.node_count;
    }
    const uint16_t* end = ws_ui_prepass_order + s_pp.node_count;
    const uint16_t* it =
        std::lower_bound(static_cast<const uint16_t*>(ws_ui_prepass_order), end, key, [](uint16_t i, uint32_t k) { return s_pp.nodes[i].key < k; });
    return (it != end && s_pp.nodes[*it].key == key) ? &s_pp.nodes[*it] : nullptr;
}
}  // namespace

void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header) {
    // Without items there is no grouping to protect, so the check is skipped.
    if (s_pp.item_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(address);
    const WsUiNode* node = find_node(key);
    if (!node) return invalidate(2, key);
    if (node->header != header) invalidate(3, key);
}

void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words) {
    if (s_pp.item_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(address);
    const WsUiNode* node = find_node(key);
    if (!node) return invalidate(2, key);
    // Must come before the hash: only a count equal to the recorded one is known to fit
    // hash_node's buffer.
    if (node->word_count != words) return invalidate(4, key);
    const uint64_t h = words == 0 ? kWsEmptyHash : hash_node(psx_mod_gpu_dma_resolve_address(address), words);
    if (h != node->content_hash) invalidate(5, key);
}

// Looks up the command now executing. The first item with its key decides, and if length or hash
// differ the whole result is invalidated. The pointer refers to shared storage whose contents the
// next pre-pass overwrites.
const WsUiItem* ws_auto_ui_item() {
    const GpuState& gpu = gpu_state();
    if (!ws_auto_ui_squash || !ws_widening_active() || gpu.gp0_cmd_source_addr == 0xFFFFFFFFu || s_pp.item_count == 0)
        return nullptr;
    const uint32_t key = psx_gpu_packet_key(gpu.gp0_cmd_source_addr);
    for (int i = 0; i < s_pp.item_count; i++) {
        const WsUiItem& it = s_pp.items[i];
        if (it.source != key) continue;
        if (static_cast<int32_t>(it.word_count) == gpu.gp0_words_needed && it.content_hash == ws_executing_hash()) {
            ws_auto_ui_candidate_count++;
            return &it;
        }
        invalidate(1, key);
        return nullptr;
    }
    return nullptr;
}

// Accepts quads and rectangles only. The item lookup comes last because it counts a candidate and
// may invalidate the pre-pass, which should not happen for a primitive that is already ruled out.
int ws_shared_ui_element(uint8_t op) {
    const bool quad = op >= 0x28 && op <= 0x3F && (op & 8), rect = op >= 0x60 && op <= 0x7F;
    if (!(quad || rect) || !split_halves_recent() || ws_mode == 2 ||
        !ws_state_gate_passes(ws_local_viewport_state_addr, ws_local_viewport_state_value_count,
                              ws_local_viewport_state_values) ||
        psx_ws_prim_is_tagged())
        return 0;
    const WsUiItem* it = ws_auto_ui_item();
    return it && it->centred ? 1 : 0;
}

void ws_ui_prepass_reset() {
    s_pp.item_count = s_pp.node_count = 0;
    s_pp.rank = 0xFFFF;
    s_pp.dense = 0;
    ws_ui_prepass_gen++;
    sync_public();
}

// The item and counter pointers refer to live storage, while the counts, rank and density are
// copies. A view kept across a pre-pass or an invalidation therefore no longer agrees with itself.
WsUiPrepassView ws_ui_prepass_view() {
    return WsUiPrepassView{s_pp.items, s_pp.item_count, s_pp.node_count, s_pp.rank, s_pp.dense, ws_ui_reject,
                           ws_ui_stale_why, ws_ui_rankdrop_count};
}

// Writes JSON members without the enclosing braces, so the caller has to supply them. Returns the
// number of characters written, without the terminator.
int psx_ws_ui_groups_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int len = 0;
    auto put = [&](const char* fmt, auto... args) {
        if (len >= size) return;
        const int k = std::snprintf(buf + len, static_cast<size_t>(size - len), fmt, args...);
        // snprintf returns the length it wanted, not what it stored. Clamping to size - 1 keeps
        // len on the terminator after a cut, and later calls then add nothing.
        if (k > 0) len = std::min(size - 1, len + k);
    };
    const int W = ws_disp_w();
    put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
        "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
        "\"enclosed_parts\":%u,\"n\":%u,",
        ws_widening_active() ? 1 : 0, ws_auto_ui_squash, s_pp.dense, s_pp.rank == 0xFFFF ? -1 : static_cast<int>(s_pp.rank),
        ws_disp_x(), W, kJoinGap, ws_ui_reject[kOpcode], ws_ui_reject[kNotAxis], ws_ui_reject[kDegenerate],
        ws_ui_reject[kTooBig], ws_ui_reject[kCap], ws_ui_reject[kRank], ws_ui_reject[kStale], ws_ui_stale_why[1],
        ws_ui_stale_why[2], ws_ui_stale_why[3], ws_ui_stale_why[4], ws_ui_stale_why[5], ws_ui_stale_addr,
        ws_ui_reject[kBacking], ws_ui_reject[kEnclosed], static_cast<unsigned>(s_pp.item_count));
    put("\"rank_dropped\":[");
    // Stops opening entries once fewer than 120 bytes remain, which leaves room for the text that
    // follows. The item list does the same at 220.
    for (uint32_t i = 0; i < ws_ui_rankdrop_count && size - len >= 120; i++) {
        const WsUiRankDrop& d = ws_ui_rankdrop[i];
        put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", d.opcode,
            static_cast<unsigned>(d.rank), d.x, d.w, d.y, d.h);
    }
    put("],\"items\":[");
    for (int i = 0; i < s_pp.item_count && size - len >= 220; i++) {
        const WsUiItem& it = s_pp.items[i];
        const int c = it.y_copy + it.h_copy / 2;
        // The same band as in the signature, there stored shifted left by three. A centre at row
        // 100 shows as 4.
        const unsigned band = c < 0 ? 0u : static_cast<unsigned>((c / 24) & 31);
        put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
            "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", static_cast<unsigned>(i), it.opcode, it.signature, static_cast<unsigned>(it.group), it.x, it.w,
            it.y_copy, it.h_copy, band, it.opcode < 0x60 ? 1u : 2u, it.anchor, it.source);
    }
    put("]");
    return len;
}

void ws_ui_prepass_checkpoint(int restore) {
    if (restore) {
        s_pp = s_saved;
        // The restored nodes may have the same count as the current ones, so only the new
        // generation makes find_node rebuild its index.
        ws_ui_prepass_gen++;
        sync_public();
    } else {
        s_saved = s_pp;
    }
}
