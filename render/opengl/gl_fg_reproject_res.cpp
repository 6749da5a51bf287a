// Depth reprojection's resources on the render thread: its programs and buffers, the two
// depth-class targets, the last-scene captures the present step takes, and the CPU-side helpers
// (depth scale, independently moving prims, the unplaced-area share) the passes and the tick ask.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/opengl/gl_fg_reproject_internal.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_shader_sources.h"

// Creates the GL objects that depth reprojection draws with, on first need, and measures draw
// lists on the CPU. rp_resources() comes first; the ensure functions then size the grid, depth and
// corner storage, reuse it while it fits, and return 0 on failure so that the caller can fall
// back. rp_capture_take() fills two colour slots in turn, and rp_capture_slot() finds the one
// holding a given draw list. Class, view and vertex layouts here must agree with the shader
// sources. rp_free() and rp_forget_context() both end in forget(), so the next use starts from
// nothing.
uint64_t s_rp_frames = 0, s_rp_fallback = 0, s_rp_older_frames = 0;
uint32_t s_rp_zn = 0;
float s_rp_pzs_last = 0.0f;
double s_rp_t_z = 0.0, s_rp_t_w = 0.0;
int s_rp_dbg = 0, s_rp_noprev = 0;
uint8_t* s_rp_needle = nullptr;
uint32_t s_rp_needle_n = 0, s_rp_needle_cap = 0;
int s_fg_replay_objects_only = 0;
GLuint s_rp_ls_tex[2] = {}, s_rp_ls_fbo[2] = {};
// A list index of -1 marks an empty slot. The newest slot starts as 1, so the first capture goes
// into slot 0.
int s_rp_ls_w[2] = {}, s_rp_ls_h[2] = {}, s_rp_ls_S[2] = {}, s_rp_ls_li[2] = {-1, -1}, s_rp_ls_new = 1;

RpProgram s_rp_zprog{}, s_rp_wprog{}, s_rp_rprog{}, s_rp_cprog{};
GLuint s_rp_vao = 0, s_rp_vbo = 0, s_rp_empty_vao = 0;
GLuint s_rp_grid_vao = 0, s_rp_grid_ebo = 0;
uint32_t s_rp_grid_cells = 0;
RpTarget s_rp_zt[2] = {}, s_rp_ct[2] = {};
uint64_t s_rp_key = 0, s_rp_key2 = 0;
// Five floats a vertex: x, y, inverse depth, class, view. The capacity beside it counts vertices,
// not floats.
float* s_rp_v = nullptr;
uint32_t s_rp_v_cap = 0;

namespace {

float* s_rp_pzr = nullptr;
uint32_t s_rp_pzr_cap = 0;

// The cost state is shared with fg_surface_warm(), and whichever runs first sets it up. The clip
// is refreshed on each call because s_fg_reproject can change at run time, as rp_resources() does
// when a program fails.
void cost_cold(int n) {
    if (!s_fg_cost_init) {
        fg_cost_init(&s_fg_cost, 2.0, 16.0);
        s_fg_cost_init = 1;
    }
    s_fg_cost.clip = s_fg_reproject;
    fg_cost_cold(&s_fg_cost, n);
}

// One struct serves four programs. A uniform that a program lacks gets location -1, which the
// glUniform calls ignore, so callers need not know which program has which.
void locate(RpProgram* p) {
    const GLuint g = p->prog;
    p->size = glGetUniformLocation(g, "u_size");
    p->zc = glGetUniformLocation(g, "u_zc");
    p->zs = glGetUniformLocation(g, "u_zs");
    p->grid = glGetUniformLocation(g, "u_grid");
    p->cell = glGetUniformLocation(g, "u_cell");
    p->offset = glGetUniformLocation(g, "u_offset");
    p->V = glGetUniformLocation(g, "u_V");
    p->M = glGetUniformLocation(g, "u_M");
    p->bias = glGetUniformLocation(g, "u_bias");
    p->cap = glGetUniformLocation(g, "u_cap");
    p->src_origin = glGetUniformLocation(g, "u_src_origin");
    p->S = glGetUniformLocation(g, "u_S");
    p->debug = glGetUniformLocation(g, "u_debug");
    p->prev = glGetUniformLocation(g, "u_prev");
    p->origin = glGetUniformLocation(g, "u_origin");
    p->has_prev = glGetUniformLocation(g, "u_has_prev");
    p->zc_other = glGetUniformLocation(g, "u_zc_other");
    p->mode = glGetUniformLocation(g, "u_mode");
    p->corners = glGetUniformLocation(g, "u_corners");
}

void delete_program(RpProgram* p) {
    if (p->prog) glDeleteProgram(p->prog);
    *p = RpProgram{};
}

void delete_target(RpTarget* t) {
    if (t->fbo) glDeleteFramebuffers(1, &t->fbo);
    if (t->rb) glDeleteRenderbuffers(1, &t->rb);
    if (t->tex) glDeleteTextures(1, &t->tex);
    *t = RpTarget{};
}

// Resetting the list index along with the names keeps rp_capture_slot() from finding a slot whose
// texture is gone.
void delete_capture(int i) {
    if (s_rp_ls_fbo[i]) glDeleteFramebuffers(1, &s_rp_ls_fbo[i]);
    if (s_rp_ls_tex[i]) glDeleteTextures(1, &s_rp_ls_tex[i]);
    s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
    s_rp_ls_w[i] = s_rp_ls_h[i] = s_rp_ls_S[i] = 0;
    s_rp_ls_li[i] = -1;
}

bool starts_with_zero(const char* v) { return v && v[0] == '0'; }

}  // namespace

// Builds everything or nothing. The early return needs all four programs and the vertex array, so
// after a failure or a forgotten context the whole set is built again.
int rp_resources() {
    if (s_rp_zprog.prog && s_rp_wprog.prog && s_rp_rprog.prog && s_rp_cprog.prog && s_rp_vao) return 1;
    cost_cold(4);
    s_rp_rprog.prog = build_program(kRpResolveVs, kRpResolveFs);
    s_rp_zprog.prog = build_program(kRpDepthVs, kRpDepthFs);
    s_rp_wprog.prog = build_program(kRpWarpVs, kRpWarpFs);
    s_rp_cprog.prog = build_program(kRpResolveVs, kRpCornerFs);
    // glUniform4fv is tested too, being the call that sets vec4 arrays such as u_V and u_M. On
    // failure reprojection is switched off, so later ticks use the real frame as background
    // instead of trying to build again.
    if (!s_rp_rprog.prog || !s_rp_zprog.prog || !s_rp_wprog.prog || !s_rp_cprog.prog || !glUniform4fv) {
        delete_program(&s_rp_rprog);
        delete_program(&s_rp_zprog);
        delete_program(&s_rp_wprog);
        delete_program(&s_rp_cprog);
        s_fg_reproject = 0;
        return 0;
    }
    locate(&s_rp_zprog);
    locate(&s_rp_wprog);
    locate(&s_rp_rprog);
    locate(&s_rp_cprog);
    const char* dbg = std::getenv("PSX_RP_DEBUG");
    s_rp_dbg = dbg ? std::atoi(dbg) : 0;
    const char* noprev = std::getenv("PSX_RP_NOPREV");
    // Unset, empty or starting with 0 means off, so "0" and "01" both leave it off while "1" or
    // "yes" turns it on.
    s_rp_noprev = noprev && noprev[0] && !starts_with_zero(noprev) ? 1 : 0;
    glGenVertexArrays(1, &s_rp_vao);
    glGenBuffers(1, &s_rp_vbo);
    glBindVertexArray(s_rp_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    // The stride of 20 bytes is the five floats of s_rp_v: four go to a_p, and the view follows at
    // byte 16 for a_view. Changing one side means changing the shader, rp_grow() and
    // rp_push_quad() with it.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The warp and resolve vertex shaders work from gl_VertexID and read no attributes, but a core
    // profile still needs a vertex array bound to draw.
    glGenVertexArrays(1, &s_rp_empty_vao);
    glGenVertexArrays(1, &s_rp_grid_vao);
    glGenBuffers(1, &s_rp_grid_ebo);
    s_rp_grid_cells = 0;
    return 1;
}

// Makes the index buffer cover at least this many cells. It only grows, since a smaller grid can
// draw from the front of the same indices. The limit of 2^24 cells keeps the highest vertex number
// below 2^26, well inside 32 bits.
int rp_grid_ensure(uint32_t cells) {
    if (cells <= s_rp_grid_cells) return 1;
    if (!s_rp_grid_vao || !s_rp_grid_ebo || cells > (1u << 24)) return 0;
    std::vector<uint32_t> idx(size_t(cells) * 6);
    // Corner bit 0 is x and bit 1 is y, as kRpWarpVs decodes gl_VertexID. Cell 2 owns vertices 8
    // to 11 and gets the triangles 8, 9, 10 and 9, 11, 10.
    static constexpr uint32_t kCorner[6] = {0, 1, 2, 1, 3, 2};
    for (uint32_t c = 0; c < cells; c++)
        for (int i = 0; i < 6; i++) idx[size_t(c) * 6 + i] = 4 * c + kCorner[i];
    cost_cold(2);
    // Errors left by earlier calls are drained first, so the check after the upload speaks for
    // this upload alone.
    gl_drain_errors();
    glBindVertexArray(s_rp_grid_vao);
    // The element buffer binding belongs to the vertex array, so it is made while the array is
    // bound and stays with it after the array is unbound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_rp_grid_ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(uint32_t)), idx.data(), GL_STATIC_DRAW);
    glBindVertexArray(0);
    if (glGetError() != GL_NO_ERROR) return 0;
    s_rp_grid_cells = cells;
    return 1;
}

namespace {

// Names and CPU arrays dropped; the GL objects are deleted (or gone) already.
void forget() {
    for (int i = 0; i < 2; i++) {
        s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
        s_rp_ls_w[i] = s_rp_ls_h[i] = s_rp_ls_S[i] = 0;
        s_rp_ls_li[i] = -1;
        s_rp_zt[i] = RpTarget{};
        s_rp_ct[i] = RpTarget{};
    }
    s_rp_zprog = s_rp_wprog = s_rp_rprog = s_rp_cprog = RpProgram{};
    s_rp_vao = s_rp_vbo = s_rp_empty_vao = 0;
    s_rp_grid_vao = s_rp_grid_ebo = 0;
    s_rp_grid_cells = 0;
    s_rp_key = s_rp_key2 = 0;
    std::free(s_rp_v);
    s_rp_v = nullptr;
    s_rp_v_cap = 0;
    std::free(s_rp_needle);
    s_rp_needle = nullptr;
    s_rp_needle_n = s_rp_needle_cap = 0;
    std::free(s_rp_pzr);
    s_rp_pzr = nullptr;
    s_rp_pzr_cap = 0;
    rp_passes_free();
}

}  // namespace

// Deletes the GL objects only while a context exists; otherwise just the names and CPU arrays go.
// The statistics counters survive, unlike in rp_forget_context().
void rp_free() {
    if (s_ctx) {
        for (int i = 0; i < 2; i++) {
            delete_capture(i);
            delete_target(&s_rp_zt[i]);
            delete_target(&s_rp_ct[i]);
        }
        delete_program(&s_rp_zprog);
        delete_program(&s_rp_wprog);
        delete_program(&s_rp_rprog);
        delete_program(&s_rp_cprog);
        if (s_rp_vao) glDeleteVertexArrays(1, &s_rp_vao);
        if (s_rp_empty_vao) glDeleteVertexArrays(1, &s_rp_empty_vao);
        if (s_rp_grid_vao) glDeleteVertexArrays(1, &s_rp_grid_vao);
        if (s_rp_vbo) glDeleteBuffers(1, &s_rp_vbo);
        if (s_rp_grid_ebo) glDeleteBuffers(1, &s_rp_grid_ebo);
    }
    forget();
}

// Makes no GL delete calls: the names belonged to the lost context, and in a new one the same
// numbers could belong to other objects.
void rp_forget_context() {
    forget();
    s_rp_frames = s_rp_fallback = s_rp_older_frames = 0;
    s_rp_zn = 0;
    s_rp_pzs_last = 0.0f;
    s_rp_t_z = s_rp_t_w = 0.0;
}

// Keeps target i at exactly w by h and rebuilds it on any change of size. The colour is 32-bit
// float because it stores inverse depth, class and view as plain numbers; the renderbuffer gives
// the depth pass its depth test.
int rp_target_ensure(int i, int w, int h) {
    RpTarget& t = s_rp_zt[i];
    if (t.fbo && t.w == w && t.h == h) return 1;
    delete_target(&t);
    cost_cold(3);
    gl_drain_errors();
    t.tex = gl_new_texture(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    glGenRenderbuffers(1, &t.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!t.tex || glGetError() != GL_NO_ERROR || !make_fbo(&t.fbo, t.tex, t.rb)) {
        delete_target(&t);
        return 0;
    }
    // The size is recorded only once the framebuffer is complete. A failed attempt leaves an empty
    // target, so the next call tries again.
    t.w = w;
    t.h = h;
    return 1;
}

// Holds the moved corners, a block of 2 by 2 texels for each cell. Float texels are needed because
// a corner may land outside the frame and a dropped cell is marked with -1. The corner pass writes
// each texel once, so there is no depth attachment.
int rp_corners_ensure(int i, int w, int h) {
    RpTarget& t = s_rp_ct[i];
    if (t.fbo && t.w == w && t.h == h) return 1;
    delete_target(&t);
    cost_cold(3);
    gl_drain_errors();
    t.tex = gl_new_texture(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    if (!t.tex || glGetError() != GL_NO_ERROR || !make_fbo(&t.fbo, t.tex, 0)) {
        delete_target(&t);
        return 0;
    }
    t.w = w;
    t.h = h;
    return 1;
}

// Makes room for n more vertices after count. The capacity starts at 65536 vertices and doubles:
// count 65530 with n 10 needs 65540, so it becomes 131072. The buffer may move, so pointers into
// s_rp_v must be taken after this call. On failure the old contents stay valid.
int rp_grow(uint32_t count, uint32_t n) {
    if (uint64_t(count) + n <= s_rp_v_cap) return 1;
    uint64_t cap = s_rp_v_cap ? s_rp_v_cap : 327680 / 5;
    while (cap < uint64_t(count) + n) cap *= 2;
    if (cap > (1u << 28)) return 0;
    auto* p = static_cast<float*>(std::realloc(s_rp_v, size_t(cap) * 5 * sizeof(float)));
    if (!p) return 0;
    s_rp_v = p;
    s_rp_v_cap = uint32_t(cap);
    return 1;
}

// Appends two triangles and advances the count by 6, or returns 0 with the count unchanged.
int rp_push_quad(uint32_t* count, float x0, float y0, float x1, float y1) {
    if (!rp_grow(*count, 6)) return 0;
    const float c[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    float* v = s_rp_v + size_t(*count) * 5;
    for (int i = 0; i < 6; i++, v += 5) {
        v[0] = c[i][0];
        v[1] = c[i][1];
        // Class 0 makes the corner pass drop cells that touch the quad and the resolve copy u_cap
        // there. With an inverse depth of 0, kRpDepthVs places the quad on the near plane.
        v[2] = v[3] = v[4] = 0.0f;
    }
    *count += 6;
    return 1;
}

int rp_capture_slot(int li) {
    // Without this test a negative index would match an empty slot, which also stores -1.
    if (li < 0) return -1;
    for (int i = 0; i < 2; i++)
        if (s_rp_ls_li[i] == li) return i;
    return -1;
}

void rp_capture_take(int li) {
    using namespace glw;
    if (li < 0 || li > 3 || !s_raster_ok || !s_fg_on) return;
    const int slot = 1 - s_rp_ls_new;
    // The slot being overwritten, the older of the two, is marked empty before anything can fail,
    // so an early return never leaves it claiming a list it no longer shows.
    s_rp_ls_li[slot] = -1;
    const FgDrawList& L = s_fg_l[li];
    // A wide frame is captured from its wide buffer, whole width.
    const int wslot = L.wide_present && g_wide_w > 0 ? wide_slot_for_base(L.display[0]) : -1;
    if (L.wide_present && wslot < 0) return;
    // Rows are clipped to the 512 of the surface. A display at y 300 with 240 rows keeps 300 to
    // 511, so H is 212 times the scale.
    const int y0 = std::max(L.display[1], 0), y1 = std::min(L.display[1] + L.display[3], 512);
    const int S = s_hr_scale;
    const int W = (wslot >= 0 ? g_wide_w : L.display[2]) * S, H = (y1 - y0) * S;
    if (S < 1 || W < 1 || H < 1) return;
    if (W != s_rp_ls_w[slot] || H != s_rp_ls_h[slot] || !s_rp_ls_fbo[slot]) {
        delete_capture(slot);
        cost_cold(3);
        s_rp_ls_tex[slot] = gl_new_texture(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!s_rp_ls_tex[slot] || !make_fbo(&s_rp_ls_fbo[slot], s_rp_ls_tex[slot], 0)) {
            delete_capture(slot);
            return;
        }
        s_rp_ls_w[slot] = W;
        s_rp_ls_h[slot] = H;
    }
    // Drawing still queued must reach the surface before it is copied.
    flush_batches(12686, 12687);
    if (wslot < 0) {
        fg_blit2(s_hr_fbo, s_rp_ls_fbo[slot], L.display[0] * S, y0 * S, 0, 0, W, H);
    } else {
        fg_blit2(s_wide_fbo[wslot], s_rp_ls_fbo[slot], 0, y0 * S, 0, 0, W, H);
        // On the fast path the centre lives in the VRAM surface only.
        const int C = g_wide_w - 2 * g_wide_off;
        if (wide_fast_path() && !s_hiw && C > 0)
            fg_blit2(s_hr_fbo, s_rp_ls_fbo[slot], L.display[0] * S, y0 * S, g_wide_off * S, 0, C * S, H);
    }
    s_rp_ls_S[slot] = S;
    s_rp_ls_li[slot] = li;
    s_rp_ls_new = slot;
}

// Compares instead of subtracting: a difference such as 0.4 would turn into the int 0 and make
// unequal values look equal.
int rp_float_cmp(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Orders elements by their first four bytes read as an unsigned integer. memcpy avoids any demand
// on alignment.
int rp_vm_cmp(const void* a, const void* b) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Returns the median ratio of view-space z to the prim's own depth, over vertices that have a
// source and where both values are at least 1. The median keeps a few odd vertices from pulling
// the scale.
float rp_pz_scale(const FgDrawList* list) {
    const FgPrimList& P = list->prims;
    const uint64_t most = uint64_t(P.count) * 3;
    if (most > s_rp_pzr_cap) {
        auto* p = static_cast<float*>(std::realloc(s_rp_pzr, size_t(most) * sizeof(float)));
        if (!p) return 1.0f;
        s_rp_pzr = p;
        s_rp_pzr_cap = uint32_t(most);
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < P.count; i++) {
        const FgPrim& pr = P.items[i];
        for (int k = 0; k < 3; k++)
            if (pr.src_id[k] && pr.view[k][2] >= 1.0f && pr.depth[k] >= 1.0f) s_rp_pzr[n++] = pr.view[k][2] / pr.depth[k];
    }
    // Fewer than 16 samples are too few to rely on, so the scale stays 1. With exactly 16 the
    // result is the ninth in order.
    if (n < 16) return 1.0f;
    std::qsort(s_rp_pzr, n, sizeof(float), rp_float_cmp);
    return s_rp_pzr[n / 2];
}

// Tells whether prim i moves apart from the camera. Each vertex goes through the fitted transform
// of its view and is compared with its stored place. All three must be of kind 2 and have a view,
// or the answer is 0 even if an earlier vertex deviated.
int rp_is_car(const FgPrimList* prims, uint32_t i) {
    if (!s_fg_verts || i >= prims->count || i >= s_fg_verts_cap) return 0;
    const FgPrim& pr = prims->items[i];
    int deviates = 0;
    for (int k = 0; k < 3; k++) {
        const FgPlaceItem& it = s_fg_verts[3 * size_t(i) + k];
        if (it.kind != 2 || it.view_index < 0) return 0;
        float M[9], T[3];
        if (!fg_view_affine(&s_fg_fit, it.view_index, 0.0f, M, T)) return 0;
        const float* p = pr.view[k];
        double d2 = 0.0;
        const float m[3] = {it.x, it.y, it.z};
        for (int r = 0; r < 3; r++) {
            const double q = double(M[3 * r]) * p[0] + double(M[3 * r + 1]) * p[1] + double(M[3 * r + 2]) * p[2] + T[r];
            d2 += (q - m[r]) * (q - m[r]);
        }
        // The tolerance grows with distance: at a view z of 99 it is 4 units, at 999 it is 40. One
        // vertex beyond it is enough.
        if (std::sqrt(d2) > 0.04 * (std::fabs(p[2]) + 1.0)) deviates = 1;
    }
    return deviates;
}

// Sums the area of triangles with neither a source nor full depth, as a share of the largest
// fitted view. generate() skips the frame when this exceeds fg_max_unplaced(). Overlapping
// triangles count each time, so the share can pass 1.
double fg_unplaced_fraction(const FgDrawList& L) {
    double A = 0.0;
    for (uint32_t v = 0; v < s_fg_fit.views && v < 4; v++) {
        const float* r = s_fg_fit.view_fit[v].area;
        A = std::max(A, double(r[2] - r[0]) * double(r[3] - r[1]));
    }
    if (A <= 0.0 || !L.count || !L.cmd_prim) return 0.0;
    double sum = 0.0;
    bool placed_seen = false;
    for (uint32_t e = 0; e < L.count && e < L.cmd_prim_capacity; e++) {
        uint16_t op;
        std::memcpy(&op, L.bytes + L.offsets[e], 2);
        if (!((op >= 9 && op <= 12) || op == 28)) continue;
        const int32_t pi = L.cmd_prim[e];
        if (pi < 0 || uint32_t(pi) >= L.prims.count) continue;
        const FgPrim& p = L.prims.items[pi];
        if (p.src_id[0] || p.src_id[1] || p.src_id[2]) {
            placed_seen = true;
            continue;
        }
        if (p.depth[0] >= 1.0f && p.depth[1] >= 1.0f && p.depth[2] >= 1.0f) continue;
        // List order matters: unplaced prims ahead of the first placed one are not counted.
        if (!placed_seen) continue;
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        // Small thin shapes are left out: 100 by 20 is skipped, while 100 by 30 counts, and so
        // does 200 by 10 because it is wider than 160.
        if (w <= 160.0f && h <= 120.0f && (w < 24.0f || h < 24.0f)) continue;
        // Half the cross product of two edges. A right triangle with legs of 40 and 30 adds 600,
        // which is about 0.008 of a 320 by 240 view.
        sum += std::fabs(double(p.sx[1] - p.sx[0]) * (p.sy[2] - p.sy[0]) - double(p.sx[2] - p.sx[0]) * (p.sy[1] - p.sy[0])) /
               2.0;
    }
    return sum / A;
}

// The environment is read once, on the first call. The whole text must be a finite number, so
// "0.05" is taken while "5%" falls back to 0.02.
double fg_max_unplaced() {
    static const double limit = [] {
        const char* v = std::getenv("PSX_FG_MAX_UNPLACED");
        if (!v || !*v) return 0.02;
        char* end = nullptr;
        const double d = std::strtod(v, &end);
        return end && *end == '\0' && std::isfinite(d) ? d : 0.02;
    }();
    return limit;
}
