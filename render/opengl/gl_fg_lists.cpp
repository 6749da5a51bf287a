// Frame generation's recorded draw lists on the render thread: every replayable command of a real
// frame is copied into the list of the display buffer it draws into, each triangle gets a record
// with its GTE source, and a list is closed for its buffer when drawing moves on or the buffer is
// shown. Four lists rotate: one recording, the two newest finished, one a pending sequence may use.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"

// Records real frames as replayable commands plus triangle records. fg_capture sees a command
// before it runs, lets route pick the list from where it draws, copies it, and hands triangles to
// add_raw, which joins them with the positions, depths and source that earlier commands left
// waiting. fg_rotate turns those raw triangles into buffer-relative records as the list closes,
// then picks a free list and opens it. The state is shared without locks, so another thread may
// call in only while the render thread is held.
FgDrawList s_fg_l[4] = {};
int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0;
int32_t s_fg_buf[4][4] = {};
int s_fg_nbuf = 0;

namespace {

FgRawSource* s_fg_raw = nullptr;
uint32_t s_fg_nraw = 0, s_fg_rawcap = 0;
// Per-triangle extras of the next triangle: precise positions (16.16) and depths.
int32_t s_fg_pc[6] = {};
int s_fg_pc_valid = 0;
float s_fg_dz[3] = {};
int s_fg_dz_valid = 0;

double f64(const uint8_t* p, int off) {
    double v;
    std::memcpy(&v, p + off, 8);
    return v;
}

}  // namespace

// Values are matched to FgSnapshot's fields by position, and all of those are int32_t, so a
// changed order there must be changed here too.
void fg_snapshot_take(FgSnapshot* s) {
    *s = FgSnapshot{s_semi_en,  s_semi_mode, s_mask_set, s_mask_check, s_tw_mask_x, s_tw_mask_y, s_tw_off_x,
                    s_tw_off_y, s_mod_r,     s_mod_g,    s_mod_b,      s_mod_raw,   s_area_x1,   s_area_y1,
                    s_area_x2,  s_area_y2,   s_off_x,    s_off_y,      glw::g_wide_cur ? 1 : 0,
                    glw::g_wide_cur_base, glw::view_enabled, glw::view_shift, glw::view_pad_left,
                    glw::view_pad_right, s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full};
}

// Restores all but wide_active: the snapshot knows whether a wide target was current, not which
// one, so g_wide_cur is left as it stands.
void fg_snapshot_apply(const FgSnapshot& s) {
    s_semi_en = s.semi_en;
    s_semi_mode = s.semi_mode;
    s_mask_set = s.mask_set;
    s_mask_check = s.mask_check;
    s_tw_mask_x = s.tw_mask_x;
    s_tw_mask_y = s.tw_mask_y;
    s_tw_off_x = s.tw_off_x;
    s_tw_off_y = s.tw_off_y;
    s_mod_r = s.mod_r;
    s_mod_g = s.mod_g;
    s_mod_b = s.mod_b;
    s_mod_raw = s.mod_raw;
    s_area_x1 = s.area_x1;
    s_area_y1 = s.area_y1;
    s_area_x2 = s.area_x2;
    s_area_y2 = s.area_y2;
    s_off_x = s.off_x;
    s_off_y = s.off_y;
    glw::g_wide_cur_base = s.wide_base;
    glw::view_enabled = s.view_enabled;
    glw::view_shift = s.view_shift;
    glw::view_pad_left = s.view_pad_left;
    glw::view_pad_right = s.view_pad_right;
    s_rths_flat_bd = s.flat_bd;
    s_rths_vp_w = s.vp_w;
    s_rths_bg_full = s.bg_full;
}

namespace {

// Doubles from 1 MiB, so a need of 3 MiB gives 4. On failure the old block and capacity stay
// valid, and fg_capture leaves the command out.
bool grow_bytes(FgDrawList* l, uint64_t need) {
    if (need <= l->capacity) return true;
    uint64_t cap = l->capacity ? l->capacity : (1u << 20);
    while (cap < need) cap *= 2;
    auto* p = static_cast<uint8_t*>(std::realloc(l->bytes, cap));
    if (!p) return false;
    l->bytes = p;
    l->capacity = cap;
    return true;
}

bool grow_offsets(FgDrawList* l) {
    if (l->count < l->offsets_capacity) return true;
    const uint32_t cap = l->offsets_capacity ? l->offsets_capacity * 2 : 8192;
    auto* p = static_cast<uint32_t*>(std::realloc(l->offsets, size_t(cap) * 4));
    if (!p) return false;
    l->offsets = p;
    l->offsets_capacity = cap;
    return true;
}

bool grow_raw() {
    if (s_fg_nraw < s_fg_rawcap) return true;
    const uint32_t cap = s_fg_rawcap ? s_fg_rawcap * 2 : 4096;
    auto* p = static_cast<FgRawSource*>(std::realloc(s_fg_raw, size_t(cap) * sizeof(FgRawSource)));
    if (!p) return false;
    s_fg_raw = p;
    s_fg_rawcap = cap;
    return true;
}

// Positions and key words of a captured triangle; false for any other opcode.
bool triangle_of(uint16_t op, const uint8_t* p, float* xs, float* ys, uint32_t* key) {
    // Word index of each vertex's x for opcodes 9 to 12, with y in the next word; a vertex takes
    // 2, 3, 4 or 5 words.
    static const int xw[4][3] = {{0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 5, 10}};
    // The key leaves positions out, so moving a triangle does not change it. Opcodes 12 and 28
    // fill all eight words.
    uint32_t k[8];
    int nk = 0;
    auto uv = [&](int u, int v) { return uint32_t(u & 0xFFFF) | uint32_t(v) << 16; };
    switch (op) {
        case 9:
            k[nk++] = 9;
            k[nk++] = uint32_t(rth_w32(p, 6));
            break;
        case 10: k[nk++] = 10; break;
        case 11:
            k[nk++] = uv(rth_w32(p, 2), rth_w32(p, 3));
            k[nk++] = uv(rth_w32(p, 6), rth_w32(p, 7));
            k[nk++] = uv(rth_w32(p, 10), rth_w32(p, 11));
            k[nk++] = 11;
            k[nk++] = uint32_t(rth_w32(p, 12));
            k[nk++] = uint32_t(rth_w32(p, 13));
            k[nk++] = uint32_t(rth_w32(p, 14));
            break;
        case 12:
            k[nk++] = uv(rth_w32(p, 2), rth_w32(p, 3));
            k[nk++] = uv(rth_w32(p, 7), rth_w32(p, 8));
            k[nk++] = uv(rth_w32(p, 12), rth_w32(p, 13));
            k[nk++] = 12;
            k[nk++] = uint32_t(rth_w32(p, 15));
            k[nk++] = uint32_t(rth_w32(p, 16));
            k[nk++] = uint32_t(rth_w32(p, 17));
            k[nk++] = uint32_t(rth_w32(p, 18));
            break;
        case 28:
            for (int i = 0; i < 3; i++) {
                xs[i] = float(f64(p, 64 * i));
                ys[i] = float(f64(p, 64 * i + 8));
                k[nk++] = uv(int(std::floor(f64(p, 64 * i + 24) * 16.0)), int(std::floor(f64(p, 64 * i + 32) * 16.0)));
            }
            k[nk++] = 28;
            for (int i = 0; i < 4; i++) k[nk++] = uint32_t(rth_w32(p, 48 + i));
            break;
        default: return false;
    }
    if (op != 28) {
        const int* w = xw[op - 9];
        for (int i = 0; i < 3; i++) {
            xs[i] = s_fg_pc_valid ? float(s_fg_pc[2 * i]) / 65536.0f : float(rth_w32(p, w[i]));
            ys[i] = s_fg_pc_valid ? float(s_fg_pc[2 * i + 1]) / 65536.0f : float(rth_w32(p, w[i] + 1));
        }
    }
    *key = fg_hash(0x811C9DC5u, k, nk);
    return true;
}

void add_raw(uint32_t cmd, uint16_t op, const uint8_t* p) {
    FgRawSource r{};
    if (!triangle_of(op, p, r.sx, r.sy, &r.key)) return;
    r.cmd = cmd;
    if (s_fg_dz_valid)
        for (int i = 0; i < 3; i++) r.depth[i] = s_fg_dz[i] >= 1.0f ? s_fg_dz[i] : 0.0f;
    // Copied now because the drawing area may change before fg_rotate compares it with the buffer.
    r.area[0] = s_area_x1;
    r.area[1] = s_area_y1;
    r.area[2] = s_area_x2;
    r.area[3] = s_area_y2;
    // The waiting source belongs to this triangle if all three corners lie within 1.5 pixels on
    // both axes: against a source x of 100, 101.2 passes and 101.6 does not. Otherwise ids, view
    // and projection stay zero.
    if (s_fg_src_valid) {
        bool near = true;
        for (int i = 0; i < 3 && near; i++)
            near = std::fabs(r.sx[i] - float(s_fg_src.screen[2 * i])) <= 1.5f &&
                   std::fabs(r.sy[i] - float(s_fg_src.screen[2 * i + 1])) <= 1.5f;
        if (near) {
            for (int i = 0; i < 3; i++) {
                r.src_id[i] = uint32_t(s_fg_src.src_id[i]);
                r.proj[i] = float(s_fg_src.proj[i]);
            }
            for (int i = 0; i < 9; i++) r.view[i] = float(s_fg_src.view[i]);
        }
    }
    // If memory runs out the command stays recorded, and its cmd_prim entry stays -1.
    if (grow_raw()) s_fg_raw[s_fg_nraw++] = r;
    // Cleared even when the source did not match, so the extras cannot reach a later triangle.
    s_fg_pc_valid = s_fg_dz_valid = s_fg_src_valid = 0;
}

// The display buffer holding (x, y), -1 none.
int buffer_at(int x, int y) {
    for (int i = 0; i < s_fg_nbuf; i++) {
        const int32_t* b = s_fg_buf[i];
        if (b[0] <= x && x < b[0] + b[2] && b[1] <= y && y < b[1] + b[3]) return i;
    }
    return -1;
}

// A draw outside the known buffers stays in the current list. The first draw into a known buffer
// discards what was recorded before it, and a draw into a different one closes the list.
void route(int x, int y) {
    if (!s_fg_nbuf) return;
    const int b = buffer_at(x, y);
    if (b < 0 || b == s_fg_cur_buf) return;
    if (s_fg_cur_buf < 0) {
        fg_list_open();
        s_fg_partial = 0;
    } else {
        fg_rotate();
    }
    // Set after fg_rotate, which still reads the old index to stamp the list it closes.
    s_fg_cur_buf = b;
}

}  // namespace

int fg_captured_op(int op) {
    return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
           op == 33 || op == 39 || op == 41 || op == 44;
}

void fg_list_open() {
    FgDrawList& l = s_fg_l[s_fg_cur];
    l.used = 0;
    l.count = 0;
    l.closed = 0;
    fg_prims_reset(&l.prims);
    fg_snapshot_take(&l.open);
    s_fg_nraw = 0;
    // The pending precise positions and depths stay: a list is opened by the triangle they belong to.
}

void fg_rotate() {
    FgDrawList& l = s_fg_l[s_fg_cur];
    const int32_t* b = s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf ? s_fg_buf[s_fg_cur_buf] : nullptr;
    // Starts at 1 and drops back to 0 below if the records cannot be stored or the list is marked
    // partial.
    l.closed = 1;
    if (b) std::memcpy(l.display, b, sizeof l.display);
    else std::memset(l.display, 0, sizeof l.display);
    l.wide_width = glw::g_wide_w;
    l.wide_offset = glw::g_wide_off;
    l.out_scale = s_out_scale;
    fg_prims_reset(&l.prims);
    bool ok = true;
    if (l.count > l.cmd_prim_capacity) {
        auto* p = static_cast<int32_t*>(std::realloc(l.cmd_prim, size_t(l.count) * 4));
        if (p) {
            l.cmd_prim = p;
            l.cmd_prim_capacity = l.count;
        } else {
            ok = false;
        }
    }
    if (ok) {
        for (uint32_t i = 0; i < l.count; i++) l.cmd_prim[i] = -1;
        for (uint32_t i = 0; i < s_fg_nraw && b; i++) {
            const FgRawSource& r = s_fg_raw[i];
            // Skips triangles whose drawing area misses the buffer. Area corners are inclusive:
            // with a buffer 320 wide at x 0, an area starting at x 320 is left out.
            if (!(r.area[2] >= b[0] && r.area[0] < b[0] + b[2] && r.area[3] >= b[1] && r.area[1] < b[1] + b[3]))
                continue;
            FgPrim pr{};
            pr.cmd = r.cmd;
            // Taken from the buffer's origin, so the same triangle hashes alike in either buffer:
            // y 240 in a buffer at 240 and y 0 in one at 0 both give 0. The cast to int32_t below
            // recovers negative offsets.
            const uint32_t rel[4] = {uint32_t(r.area[0] - b[0]), uint32_t(r.area[1] - b[1]), uint32_t(r.area[2] - b[0]),
                                     uint32_t(r.area[3] - b[1])};
            pr.key_hash = fg_hash(r.key, rel, 4);
            pr.area_hash = fg_hash(0x811C9DC5u, rel, 4);
            for (int k = 0; k < 4; k++) pr.area[k] = float(int32_t(rel[k]));
            for (int v = 0; v < 3; v++) {
                pr.src_id[v] = r.src_id[v];
                pr.sx[v] = r.sx[v] - float(b[0]);
                pr.sy[v] = r.sy[v] - float(b[1]);
                for (int c = 0; c < 3; c++) pr.view[v][c] = r.view[3 * v + c];
                pr.proj[v] = r.proj[v];
                pr.depth[v] = r.depth[v];
            }
            if (!fg_prims_add(&l.prims, &pr)) {
                l.closed = 0;
                break;
            }
            if (r.cmd < l.count) l.cmd_prim[r.cmd] = int32_t(l.prims.count - 1);
        }
    } else {
        l.closed = 0;
    }
    if (s_fg_partial) {
        s_fg_partial = 0;
        l.closed = 0;
    }
    s_fg_older = s_fg_newer;
    s_fg_newer = s_fg_cur;
    auto free_index = [](bool avoid_pair) {
        for (int i = 0; i < 4; i++)
            if (i != s_fg_newer && i != s_fg_older && !(avoid_pair && (i == s_fg_pa || i == s_fg_pb))) return i;
        return -1;
    };
    // The newest pair and a pending pair can fill all four lists. With 0 and 1 pending, closing 2
    // leaves 3 free; closing 3 then makes 3 and 2 the newest pair, so the pending sequence is
    // ended and 0 is reused. The second search cannot fail, since it avoids just two lists.
    int next = free_index(s_fg_pending != 0);
    if (next < 0) {
        fg_finish_pending();
        next = free_index(false);
    }
    s_fg_cur = next;
    fg_list_open();
}

void fg_capture(uint16_t op, uint16_t flags, const uint8_t* p, uint32_t len) {
    if (op == 38) return fg_exec_source(p);
    if (!fg_captured_op(op)) return;
    // Routing comes before l is taken, as it may switch lists. Opcode 7 goes by its own position,
    // the drawing opcodes by the drawing area's corner, and the rest stay in the current list.
    if (op == 7) route(rth_w32(p, 0), rth_w32(p, 1));
    else if ((op >= 9 && op <= 17) || op == 28) route(s_area_x1, s_area_y1);
    FgDrawList& l = s_fg_l[s_fg_cur];
    const uint64_t padded = (uint64_t(len) + 3) & ~uint64_t(3);
    if (grow_bytes(&l, l.used + 8 + padded) && grow_offsets(&l)) {
        const uint32_t cmd = l.count;
        l.offsets[l.count++] = uint32_t(l.used);
        // Opcode in bits 0 to 15, flags in 16 to 31, length in 32 to 63. The length is the
        // unpadded one: a 5-byte payload takes 8 + 8 bytes in the list.
        const uint64_t head = uint64_t(op) | uint64_t(flags) << 16 | uint64_t(len) << 32;
        std::memcpy(l.bytes + l.used, &head, 8);
        if (len) std::memcpy(l.bytes + l.used + 8, p, len);
        if (padded > len) std::memset(l.bytes + l.used + 8 + len, 0, size_t(padded - len));
        l.used += 8 + padded;
        if (op == 9 || op == 10 || op == 11 || op == 12 || op == 28) return add_raw(cmd, op, p);
    }
    // Commands 5 and 39 are recorded for replay and also kept here for the next triangle; word 0
    // says whether the values after it count.
    if (op == 5) {
        s_fg_pc_valid = rth_w32(p, 0) != 0;
        for (int i = 0; i < 6; i++) s_fg_pc[i] = rth_w32(p, 1 + i);
    } else if (op == 39) {
        s_fg_dz_valid = rth_w32(p, 0) != 0;
        for (int i = 0; i < 3; i++) s_fg_dz[i] = std::bit_cast<float>(rth_w32(p, 1 + i));
    }
}

void fg_buffers_note(int x, int y, int w, int h) {
    for (int i = 0; i < s_fg_nbuf; i++) {
        int32_t* b = s_fg_buf[i];
        if (b[0] == x && b[1] == y && b[2] == w && b[3] == h) return;
    }
    // A new size at a known origin is updated in place, so s_fg_cur_buf still points at the same
    // buffer.
    for (int i = 0; i < s_fg_nbuf; i++) {
        int32_t* b = s_fg_buf[i];
        if (b[0] == x && b[1] == y) {
            b[2] = w;
            b[3] = h;
            return;
        }
    }
    // A fifth buffer pushes out the oldest. The other indexes shift by one, so s_fg_cur_buf is
    // dropped and the next draw into a known buffer opens its list afresh.
    if (s_fg_nbuf == 4) {
        std::memmove(s_fg_buf[0], s_fg_buf[1], sizeof s_fg_buf[0] * 3);
        s_fg_nbuf = 3;
        s_fg_cur_buf = -1;
    }
    int32_t* b = s_fg_buf[s_fg_nbuf++];
    b[0] = x;
    b[1] = y;
    b[2] = w;
    b[3] = h;
}

void fg_lists_free() {
    for (FgDrawList& l : s_fg_l) {
        std::free(l.bytes);
        std::free(l.offsets);
        std::free(l.cmd_prim);
        fg_prims_free(&l.prims);
        // Null pointers and zero capacities let the grow functions start over if recording
        // resumes.
        l = FgDrawList{};
    }
    std::free(s_fg_raw);
    s_fg_raw = nullptr;
    s_fg_nraw = s_fg_rawcap = 0;
}
