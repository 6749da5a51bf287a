// Native-wide surfaces: one per displayed buffer (at most four), g_wide_w x 512 native pixels at the
// output scale, whose centre band is the 4:3 picture and whose margins take the geometry the
// widescreen layer lets reach past the 4:3 edges. Allocation against the GPU limit, the drawing
// target and view, clears, the centre-band fast path, lazy mask stencils, backdrop stretch, frame
// feedback and reading the finished picture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/log.h"
#include "psx/gpu_widescreen.h"
#include "psx/widescreen.h"
#include "psx/widescreen_tags.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"

namespace glw {

// Surface x and VRAM x differ by a fixed amount: surface x = VRAM x - g_wide_cur_base +
// g_wide_off, plus view_shift where a view applies. With a width of 426 and a margin of 53, the
// centre band covers surface columns 53 to 372, which is 320 wide.
int g_wide_w = 0, g_wide_off = 0;
GLuint g_wide_cur = 0;
int g_wide_cur_base = -1;
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
// The per-surface arrays share one slot index, and a nonzero s_wide_fbo marks a slot as in use.
// s_wide_as records the scale a surface was allocated at.
GLuint s_wide_tex[4] = {}, s_wide_rb[4] = {}, s_wide_fbo[4] = {};
int s_wide_base[4] = {-1, -1, -1, -1}, s_wide_as[4] = {};
// One rectangle per slot, in native surface pixels with exclusive upper bounds, where the stencil
// may no longer match the alpha channel. It is empty when x0 >= x1 or y0 >= y1.
int s_wst_x0[4] = {}, s_wst_y0[4] = {}, s_wst_x1[4] = {}, s_wst_y1[4] = {};
uint32_t s_cw_wide_sets = 0, s_cw_wide_clears = 0, s_cw_fbo_creates = 0;
double s_cw_wide_ms = 0.0;
uint64_t s_bdg_applied = 0;
int s_wide_refused_logged = 0;
int s_wide_suppress = 0;
int s_bd_gate = 0;
int g_ws_tex_edge_pct = 0;
// s_wst_rebuilds counts full rebuilds and s_wst_deferred the margin-only ones that left the centre
// marked. s_wst_px counts output pixels, not native ones.
uint64_t s_wst_rebuilds = 0, s_wst_px = 0, s_wst_deferred = 0;

namespace {

// The values lie ten apart, so the offsets of 1 to 3 added at the call sites stay clear of the
// next site.
enum FlushSite : int {
    SITE_WIDE_CFG = 6101,
    SITE_WIDE_TARGET = 6111,
    SITE_WIDE_DISABLE = 6121,
    SITE_WIDE_VIEW = 6131,
    SITE_WIDE_CLEAR = 6141,
    SITE_WIDE_MARGINS = 6151,
    SITE_WIDE_FEEDBACK = 6161,
    SITE_WIDE_READ = 6171,
};

// Built at the first feedback draw. The failure flag stops a program that did not build from being
// tried again at later draws.
GLuint s_fb_prog = 0;
int s_fb_prog_failed = 0;

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Adds the elapsed time in its destructor, so early returns are counted too. GL may queue work, so
// this is time spent in the calls, not GPU time.
struct Timed {
    double start = now_ms();
    ~Timed() { s_cw_wide_ms += now_ms() - start; }
};

// Zero or negative once the margins take up the whole width; callers test for that before dividing
// by it or blitting.
int centre_width() { return g_wide_w - 2 * g_wide_off; }

void empty_bounds(int slot) { s_wst_x0[slot] = s_wst_y0[slot] = s_wst_x1[slot] = s_wst_y1[slot] = 0; }

bool bounds_empty(int slot) { return s_wst_x0[slot] >= s_wst_x1[slot] || s_wst_y0[slot] >= s_wst_y1[slot]; }

// Must agree with the two expansions in the feedback shader. A full channel of 31 becomes 248/255
// with accurate blending and 1.0 without.
float channel(int c5) { return s_accurate_blend ? float(c5 * 8) / 255.0f : float(c5) / 31.0f; }

// Rows y .. y + h of a wide surface, scaled; full width unless a column range is given.
void clear_rows(GLuint fbo, int y, int h, uint16_t colour, int cx, int cw) {
    // y and h are native rows, while cx and cw are already scaled. At scale 2, y = 500 and h = 20
    // give rows 1000 to 1024, the end being cut from 1040.
    const int S = s_out_scale;
    const int y0 = y * S, y1 = std::min(512 * S, (y + h) * S);
    if (y1 <= y0) return;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, g_wide_w * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    glScissor(cx, y0, cw, y1 - y0);
    // Bit 15 goes into alpha and stencil alike, so a cleared area needs no stencil rebuild
    // afterwards.
    const float a = (colour & 0x8000) ? 1.0f : 0.0f;
    glClearColor(channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31), a);
    // glClear obeys the stencil write mask; a mask left narrower by an earlier draw would keep old
    // stencil bits.
    glStencilMask(0xFF);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Needs no vertex buffer: the two low bits of gl_VertexID pick the corner of u_rect, and vertices
// 0 to 3 form a strip.
const char* const kFeedbackVs = R"(#version 330 core
uniform vec4 u_rect;
uniform vec2 u_size;
void main() {
    vec2 c = vec2((gl_VertexID & 1) != 0 ? u_rect.z : u_rect.x, (gl_VertexID & 2) != 0 ? u_rect.w : u_rect.y);
    gl_Position = vec4(c / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Goes from destination pixel to native position to source texel. At scale 2 with a delta of 10,
// fragment x 101.5 becomes 60.75 native and reads texel 121. Black with low alpha is discarded as
// transparent, while black with its mask bit set is drawn. Colours drop to five bits before
// modulation, where 128 is roughly neutral, and the output alpha is 1.
const char* const kFeedbackFs = R"(#version 330 core
uniform sampler2D u_src;
uniform float u_dst_scale;
uniform vec2 u_src_delta;
uniform vec3 u_mod;
uniform int u_raw;
uniform int u_accurate;
out vec4 o_colour;
void main() {
    vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;
    float s = float(textureSize(u_src, 0).y) / 512.0;
    vec4 t = texelFetch(u_src, ivec2(floor(n * s)), 0);
    if (t == vec4(0.0) || (t.r + t.g + t.b == 0.0 && t.a < 0.5)) discard;
    vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);
    vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
    if (u_raw == 0) c = clamp(c * (u_mod / 255.0) * 2.0, 0.0, 1.0);
    o_colour = vec4(c, 1.0);
}
)";

}  // namespace

int wide_slot_for_base(int base) {
    for (int i = 0; i < 4; i++)
        if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
    return -1;
}

int wide_slot_of(GLuint fbo) {
    // Free slots hold framebuffer 0, so without this test 0 would match the first free one.
    if (!fbo) return -1;
    for (int i = 0; i < 4; i++)
        if (s_wide_fbo[i] == fbo) return i;
    return -1;
}

// A view shifts and insets the picture, so it rules the fast path out. On the render thread the
// viewport and background answers come from the s_rths_ values instead of the live widescreen
// state.
bool wide_fast_path() {
    if (!s_wide_fast || view_enabled) return false;
    const bool rt = s_rth_on && rt_on_render_thread();
    const int vp_w = rt ? s_rths_vp_w : gpu_ws_netplay_local_viewport_width();
    const int bg_full = rt ? s_rths_bg_full : gpu_ws_background_requires_full_composite();
    return vp_w <= 0 && !bg_full;
}

// Returns 1 with the three names filled in, or 0 with whatever was created deleted and the names
// zeroed, so the slot still reads as free.
int wide_alloc_surface(int scale, GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer) {
    s_cw_fbo_creates++;
    const int w = scale * g_wide_w, h = scale * 512;
    *framebuffer = 0;
    // Errors left by earlier calls would otherwise be taken for a failed allocation by the
    // glGetError below.
    gl_drain_errors();
    *texture = gl_new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glGetError() != GL_NO_ERROR || !make_fbo(framebuffer, *texture, *renderbuffer)) {
        if (*framebuffer) glDeleteFramebuffers(1, framebuffer);
        glDeleteRenderbuffers(1, renderbuffer);
        glDeleteTextures(1, texture);
        *texture = *renderbuffer = *framebuffer = 0;
        return 0;
    }
    // New storage has undefined contents, so colour, stencil and depth get a known start before
    // anything is drawn or read back.
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

void wide_free_all() {
    // Queued entries name their wide framebuffer, so they have to be replayed before it is
    // deleted.
    if (s_ctx) hiw_flush();
    for (int i = 0; i < 4; i++) {
        if (s_wide_fbo[i]) glDeleteFramebuffers(1, &s_wide_fbo[i]);
        if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
        if (s_wide_rb[i]) glDeleteRenderbuffers(1, &s_wide_rb[i]);
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        empty_bounds(i);
    }
    // The current target was one of the framebuffers just deleted; drawing must not mirror into a
    // stale name.
    g_wide_cur = 0;
}

// Finds the surface for a base column or makes one in the first free slot. Returns 0 when wide is
// off, the size is refused, allocation fails or the four slots are taken; no surface is evicted to
// make room.
GLuint wide_fbo_for(int base) {
    if (g_wide_w <= 0) return 0;
    if (const int slot = wide_slot_for_base(base); slot >= 0) return s_wide_fbo[slot];
    // The limit is checked at the larger of the two scales, although the surface is allocated at
    // s_out_scale. At width 426 and scale 8 that asks for 3408 x 4096.
    const int e = std::max(s_out_scale, s_alloc_scale);
    if (s_gl_max_dim > 0 && (s_gl_max_dim < g_wide_w * e || s_gl_max_dim < 512 * e)) {
        if (!s_wide_refused_logged) {
            platform::log_raw_stdout(
                "kestrivel: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                g_wide_w * e, 512 * e, e, s_gl_max_dim);
            s_wide_refused_logged = 1;
        }
        return 0;
    }
    for (int i = 0; i < 4; i++) {
        if (s_wide_fbo[i]) continue;
        if (!wide_alloc_surface(s_out_scale, &s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i])) return 0;
        s_wide_as[i] = s_out_scale;
        s_wide_base[i] = base;
        empty_bounds(i);
        return s_wide_fbo[i];
    }
    return 0;
}

// Columns come from the caller, rows from the drawing area, whose bottom is inclusive. An area of
// -4 to 99 becomes row 0 with height 100. The scissor test stays enabled, so the caller has to
// turn it off.
void wide_band_scissor_x(int x, int w) {
    int top = s_area_y1, bottom = s_area_y2;
    int h = bottom - top + 1;
    if (top < 0) {
        top = 0;
        h = bottom + 1;
    }
    if (bottom > 511) h = 512 - top;
    // An area wholly outside the 512 rows gives a negative height, which glScissor rejects as an
    // error, leaving the old box in force.
    if (h < 0) h = 0;
    const int S = s_out_scale;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x * S, top * S, w * S, h * S);
}

// Fills in the centre band that the fast path leaves out of the wide surface, and does nothing off
// that path. Without it a reader would see margins around an outdated centre.
void wide_blit_center(GLuint fbo, int base) {
    const int C = centre_width();
    if (!wide_fast_path() || g_wide_w <= 0 || C <= 0) return;
    const GLbitfield bits = GL_COLOR_BUFFER_BIT | (s_bcls_on && s_hiw ? GL_STENCIL_BUFFER_BIT : 0);
    const int slot = wide_slot_of(fbo);
    // The band's alpha is about to be replaced, so its stencil is marked stale, even where the
    // blit also carries stencil bits.
    if (slot >= 0) wst_add(slot, g_wide_off, 0, g_wide_off + C, 512);
    const int S = s_out_scale;
    // The scissor test also clips blits, so a box left enabled would cut the band.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    if (!s_hiw) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        glBlitFramebuffer(base * S, 0, (base + C) * S, 512 * S, g_wide_off * S, 0, (g_wide_off + C) * S, 512 * S, bits,
                          GL_NEAREST);
    } else {
        const HiwTile* t = s_raster_ok ? hiw_ensure(base, base + C) : nullptr;
        // With no single tile for the whole band, the VRAM surface is scaled in first as a base,
        // and the tiles that overlap the band are then laid over it. With such a tile, the loop
        // below copies from that one alone.
        if (!t) {
            const int R = s_hr_scale;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
            glBlitFramebuffer(base * R, 0, (base + C) * R, 512 * R, g_wide_off * S, 0, (g_wide_off + C) * S, 512 * S,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        for (int i = 0; i < s_hiw_n; i++) {
            const HiwTile& k = s_hiw_t[i];
            const int a = std::max(k.x0, base), b = std::min(k.x1, base + C);
            if (a >= b || (t && &k != t)) continue;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, k.fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
            // For base 320, a 320-wide band and a margin of 53, a tile covering 400 to 720 gives a
            // = 400 and b = 640, and lands on surface columns 133 to 373.
            const int d = g_wide_off + (a - base);
            glBlitFramebuffer((a - k.x0) * S, 0, (b - k.x0) * S, 512 * S, d * S, 0, (d + b - a) * S, 512 * S, bits,
                              GL_NEAREST);
        }
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// x1 is inclusive here, unlike the bounds given to wst_add: with base 0 and a 320-wide band, 319
// still counts as centre and 320 does not.
int mirror_x_center_only(int x0, int x1) {
    const int C = centre_width();
    return wide_fast_path() && C > 0 && x0 >= g_wide_cur_base && x1 < g_wide_cur_base + C ? 1 : 0;
}

// Clips to the surface and grows the slot's one rectangle to cover both. Two distant marks also
// take in what lies between them, which costs extra rebuilding but loses no stale pixel.
void wst_add(int slot, int x0, int y0, int x1, int y1) {
    if (slot < 0 || slot > 3) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, g_wide_w);
    y0 = std::max(y0, 0);
    y1 = std::min(y1, 512);
    if (x0 >= x1 || y0 >= y1) return;
    // An empty rectangle sits at the origin, so merging with it would stretch the mark to column 0
    // and row 0.
    if (bounds_empty(slot)) {
        s_wst_x0[slot] = x0, s_wst_y0[slot] = y0, s_wst_x1[slot] = x1, s_wst_y1[slot] = y1;
        return;
    }
    s_wst_x0[slot] = std::min(s_wst_x0[slot], x0);
    s_wst_y0[slot] = std::min(s_wst_y0[slot], y0);
    s_wst_x1[slot] = std::max(s_wst_x1[slot], x1);
    s_wst_y1[slot] = std::max(s_wst_y1[slot], y1);
}

// Marks the bounding box of a batch drawn into a wide surface; a framebuffer that is no wide
// surface is ignored. Vertices are six floats apart with x and y first.
void wst_note_draw(GLuint fbo, const float* vertices, int count, int x_offset, float x_stretch, float centre) {
    const int slot = wide_slot_of(fbo);
    if (slot < 0 || count <= 0) return;
    float x0 = vertices[0], x1 = vertices[0], y0 = vertices[1], y1 = vertices[1];
    for (int i = 1; i < count; i++) {
        const float* v = vertices + i * 6;
        x0 = std::min(x0, v[0]), x1 = std::max(x1, v[0]);
        y0 = std::min(y0, v[1]), y1 = std::max(y1, v[1]);
    }
    auto stretch = [&](float x) {
        if (x_stretch > 0.0f) return (x - centre) * x_stretch + centre;
        // A negative stretch leaves the middle alone and scales only what lies beyond h from the
        // centre. At width 426, stretch -1.5 and centre 160, h is 142, so x = 0 lies left of 18
        // and moves to -9.
        const float s = -x_stretch, h = (float(g_wide_w) / 2.0f) / s;
        if (x < centre - h) return (x - (centre - h)) * s + (centre - h);
        if (x > centre + h) return (x - (centre + h)) * s + (centre + h);
        return x;
    };
    // The mapping keeps the order of x values, so moving the two extremes is enough to bound the
    // batch.
    if (x_stretch != 1.0f) {
        x0 = stretch(x0);
        x1 = stretch(x1);
    }
    // Leaves two pixels of slack on each side, plus one above for the exclusive bound: 10.2 to
    // 20.5 becomes 8 to 24 before the offset.
    wst_add(slot, x_offset + int(std::floor(x0)) - 2, int(std::floor(y0)) - 2, x_offset + int(std::ceil(x1)) + 3,
            int(std::ceil(y1)) + 3);
}

// Takes target pixels, already scaled, and clips them to the target. The scratch texture is capped
// at 2048 a side however large the area; if it cannot be had, the stencil is left as it was.
void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, tw), y1 = std::min(y + h, th);
    if (x0 >= x1 || y0 >= y1) return;
    const int tile = 2048;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, std::min(tile, x1 - x0), std::min(tile, y1 - y0),
                        "copy/stencil scratch", &s_scratch_refused))
        return;
    stencil_from_alpha(fbo, tw, th, x0, y0, x1, y1, tile, tile);
}

// Bit 0 of flags limits the work to the margins. With stale columns 0 to 426 and a margin of 53,
// columns 0 to 53 and 373 to 426 are rebuilt, and 53 to 373 stay marked.
void wst_rebuild(int slot, int flags) {
    if (slot < 0 || bounds_empty(slot)) return;
    const int S = s_out_scale, R = g_wide_w - g_wide_off;
    const GLuint fbo = s_wide_fbo[slot];
    const int x0 = s_wst_x0[slot], y0 = s_wst_y0[slot], x1 = s_wst_x1[slot], y1 = s_wst_y1[slot];
    auto rebuild = [&](int a, int b) {
        if (a >= b) return;
        rebuild_target_stencil_tiled(fbo, S * g_wide_w, S * 512, a * S, y0 * S, (b - a) * S, (y1 - y0) * S);
        s_wst_px += uint64_t(b - a) * uint64_t(y1 - y0) * uint64_t(S) * uint64_t(S);
    };
    if ((flags & 1) && g_wide_off > 0 && g_wide_off < R) {
        rebuild(x0, std::min(x1, g_wide_off));
        rebuild(std::max(x0, R), x1);
        // What was stale in the centre stays recorded for a later full rebuild; a rectangle that
        // never reached the centre is finished and emptied.
        if (x1 > g_wide_off && x0 < R) {
            s_wst_deferred++;
            s_wst_x0[slot] = std::max(x0, g_wide_off);
            s_wst_x1[slot] = std::min(R, x1);
        } else {
            empty_bounds(slot);
        }
        return;
    }
    rebuild(x0, x1);
    s_wst_rebuilds++;
    empty_bounds(slot);
}

bool wide_stencil_full() {
    // Read once, at the first call; later changes to the environment have no effect.
    static const bool full = [] {
        const char* v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        return v && v[0] == '1';
    }();
    return full;
}

void wide_stencil_ready_for(GLuint target, int mask_check) {
    // At scale 1 or with full rebuilds selected, wide_rebuild_all_stencils redoes whole surfaces,
    // so the lazy step is skipped.
    if (!target || !mask_check || s_out_scale <= 1 || wide_stencil_full()) return;
    const int slot = wide_slot_of(target);
    if (slot < 0 || bounds_empty(slot)) return;
    // On the fast path the centre band comes from the VRAM surface, whose stencil is kept: only
    // the margins need theirs now, and the centre stays marked for a full rebuild later.
    const GLuint cur = g_wide_cur;
    // A replayed draw may aim at another surface than the current one, so the target is swapped
    // for the rebuild and put back afterwards.
    g_wide_cur = target;
    wst_rebuild(slot, wide_fast_path() ? 1 : 0);
    g_wide_cur = cur;
}

void wide_stencil_ready() {
    if (!g_wide_cur || !s_mask_check || s_out_scale <= 1 || wide_stencil_full()) return;
    const int slot = wide_slot_of(g_wide_cur);
    if (slot < 0 || bounds_empty(slot)) return;
    // Queued draws can still change the alpha the stencil is made from, so they go first. The
    // replay may itself rebuild this slot, which is why the callee tests the bounds again.
    hiw_flush();
    wide_stencil_ready_for(g_wide_cur, s_mask_check);
}

void wide_rebuild_all_stencils() {
    const bool fast = wide_fast_path();
    for (int i = 0; i < 4; i++) {
        if (!s_wide_fbo[i]) continue;
        if (s_out_scale <= 1) {
            rebuild_target_stencil_tiled(s_wide_fbo[i], g_wide_w * s_out_scale, 512 * s_out_scale, 0, 0,
                                         g_wide_w * s_out_scale, 512 * s_out_scale);
            empty_bounds(i);
        } else if (wide_stencil_full()) {
            // Marking the whole surface first makes the rebuild cover everything, whatever was
            // recorded as stale.
            wst_add(i, 0, 0, g_wide_w, 512);
            wst_rebuild(i, 0);
        } else {
            wst_rebuild(i, fast ? 1 : 0);
        }
    }
}

void wide_bd_scale(int gate, float* stretch, float* centre) {
    *stretch = 1.0f;
    *centre = 0.0f;
    // Identity values are already stored, so the early return below still gives the caller usable
    // numbers.
    const int C = centre_width();
    if (!gate || !g_ws_bd_stretch_on || g_wide_w <= 0 || C <= 0) return;
    *stretch = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / float(C);
    *centre = float(g_wide_cur_base) + float(C) / 2.0f;
    // The sign carries the mode: negative selects the edge stretch. With no percentages set, width
    // 426 over a centre of 320 gives 1.331 for gate 1 and -1.331 for gate 2.
    if (gate == 2) *stretch = g_ws_tex_edge_pct > 0 ? -(float(g_ws_tex_edge_pct) / 100.0f) : -*stretch;
    if (gate == 2 || *stretch != 1.0f) s_bdg_applied++;
}

void wide_set_bd_scale(GLint xscale, GLint xcenter) {
    float stretch, centre;
    wide_bd_scale(s_bd_gate, &stretch, &centre);
    glUniform1f(xscale, stretch);
    glUniform1f(xcenter, centre);
}

// Decides from a primitive's x values whether it is stretched as backdrop. The tests run in order:
// flat backdrops, then the phase mode's own answer, then tagged primitives, which are refused, and
// last the extent. xs needs at least two entries, and a third is read when n is 3.
int bd_prim_gate(const int* xs, int n, int flags) {
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (n == 2 && !(flags & 1)) return 0;
    const bool rt = s_rth_on && rt_on_render_thread();
    if (flags == 0) {
        const int flat = rt ? s_rths_flat_bd : gpu_ws_nw_flat_backdrop_enabled();
        if (flat) return 1;
    }
    // On the render thread the draw's record carries what the widescreen layer said when it was made.
    if (g_ws_bd_phase_mode) return rt ? (s_rthx_prim ? s_rthx_backdrop : 0) : g_gpu_ws.psx_ws_prim_in_backdrop();
    const int C = centre_width();
    if (C <= 0) return 0;
    if (rt ? s_rthx_prim && s_rthx_tagged : g_gpu_ws.psx_ws_prim_is_tagged()) return 0;
    int lo = std::min(xs[0], xs[1]), hi = std::max(xs[0], xs[1]);
    if (n == 3) lo = std::min(lo, xs[2]), hi = std::max(hi, xs[2]);
    // Accepts primitives that stay within the centre band widened by the threshold, ends included:
    // with base 0, a 320-wide band and a threshold of 8, x may run from -8 to 328.
    return lo >= g_wide_cur_base - g_ws_bd_phase_thresh && hi <= g_wide_cur_base + C + g_ws_bd_phase_thresh ? 1 : 0;
}

}  // namespace glw

using namespace glw;

// ---- the backend operations ----

void glb_wide_configure(int w, int margin) {
    if (!s_raster_ok) return;
    Timed t;
    if (s_tb_n > 0) {
        tex_site_note(SITE_WIDE_CFG + 1);
        flush_tex_batch_impl();
    }
    // Queued work was recorded for the old width and margin, so it is replayed before either
    // changes.
    hiw_flush();
    if (w < 1) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    // Surfaces are allocated at the old width and cannot be kept. A change of margin alone keeps
    // them. Clearing the log flag lets a refusal at the new width be reported again.
    if (w != g_wide_w) {
        wide_free_all();
        s_wide_refused_logged = 0;
    }
    g_wide_w = w;
    g_wide_off = margin;
}

void glb_wide_set_view(int enabled, int shift, int left, int right) {
    // With the view off the other arguments are ignored; zeroing them lets repeated disabling
    // calls match the stored state and return without a flush.
    if (!enabled) shift = left = right = 0;
    enabled = enabled != 0;
    if (enabled == view_enabled && shift == view_shift && left == view_pad_left && right == view_pad_right) return;
    // Batched primitives belong to the old view and must be drawn before the shift and insets
    // change.
    flush_batches(SITE_WIDE_VIEW, SITE_WIDE_VIEW + 1);
    view_enabled = enabled;
    view_shift = shift;
    view_pad_left = left;
    view_pad_right = right;
}

void* glb_wide_set_target(int base) {
    if (!s_raster_ok) {
        g_wide_cur = 0;
        return nullptr;
    }
    s_cw_wide_sets++;
    Timed t;
    // Pending batches mirror into the old target, so they are flushed before g_wide_cur moves.
    flush_batches(SITE_WIDE_TARGET, SITE_WIDE_TARGET + 1);
    g_wide_cur = wide_fbo_for(base);
    g_wide_cur_base = base;
    // The handle is the framebuffer name cast to a pointer, not an address to read through; null
    // means nothing is mirrored.
    return g_wide_cur ? reinterpret_cast<void*>(uintptr_t(g_wide_cur)) : nullptr;
}

void glb_wide_disable_target() {
    flush_batches(SITE_WIDE_DISABLE, SITE_WIDE_DISABLE + 1);
    g_wide_cur = 0;
}

void glb_wide_clear(int base, int y, int h, uint16_t colour) {
    if (!s_raster_ok || s_ws_ablate == 1) return;
    s_cw_wide_clears++;
    Timed t;
    if (s_tb_n > 0) {
        tex_site_note(SITE_WIDE_CLEAR);
        flush_tex_batch_impl();
    }
    // The clear runs at once, so draws still queued would otherwise land on top of it.
    hiw_flush();
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo) return;
    clear_rows(fbo, y, h, colour, 0, g_wide_w * s_out_scale);
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off < 1) return;
    s_cw_wide_clears++;
    Timed t;
    flush_batches(SITE_WIDE_MARGINS, SITE_WIDE_MARGINS + 1);
    hiw_flush();
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo) return;
    const int S = s_out_scale, m = g_wide_off * S, W = g_wide_w * S;
    // Margins that meet or overlap leave no centre band, so there is nothing to clear beside it.
    if (2 * m >= W) return;
    // Bit 0 of sides picks the left margin and bit 1 the right. At scale 2 with width 426 and
    // margin 53, these are columns 0 to 106 and 746 to 852.
    if (sides & 1) clear_rows(fbo, y, h, colour, 0, m);
    if (sides & 2) clear_rows(fbo, y, h, colour, W - m, m);
}

// Draws a rectangle of another display buffer's wide surface into the current one, modulated by r,
// g and b unless raw is set. Coordinates are VRAM pixels, and a source base with no surface draws
// nothing.
void glb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int blend) {
    if (!s_raster_ok || !g_wide_cur || w <= 0 || h <= 0 || g_wide_w <= 0) return;
    flush_batches(SITE_WIDE_FEEDBACK, SITE_WIDE_FEEDBACK + 1);
    hiw_flush();
    const int src = wide_slot_for_base(src_base);
    // Sampling a texture while drawing into it is undefined in GL, so a source that is also the
    // target is refused.
    if (src < 0 || s_wide_fbo[src] == g_wide_cur) return;
    if (!s_fb_prog && !s_fb_prog_failed) {
        s_fb_prog = build_program_ex(kFeedbackVs, kFeedbackFs, false);
        s_fb_prog_failed = s_fb_prog ? 0 : 1;
    }
    if (!s_fb_prog) return;
    const int S = s_out_scale;
    // Each side uses its own base: VRAM x 100 with base 0, margin 53 and no shift is surface
    // column 153.
    const int xd = dx + g_wide_off + view_shift - g_wide_cur_base;
    const int xs = sx + g_wide_off + view_shift - src_base;
    glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    glViewport(0, 0, g_wide_w * S, 512 * S);
    wide_band_scissor_x(view_pad_left, g_wide_w - view_pad_left - view_pad_right);
    glcap_disable(GL_STENCIL_TEST);
    glUseProgram(s_fb_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_wide_tex[src]);
    glUniform1i(glGetUniformLocation(s_fb_prog, "u_src"), 0);
    glUniform4f(glGetUniformLocation(s_fb_prog, "u_rect"), float(xd), float(dy), float(xd + w), float(dy + h));
    glUniform2f(glGetUniformLocation(s_fb_prog, "u_size"), float(g_wide_w), 512.0f);
    glUniform1f(glGetUniformLocation(s_fb_prog, "u_dst_scale"), float(S));
    glUniform2f(glGetUniformLocation(s_fb_prog, "u_src_delta"), float(xs - xd), float(sy - dy));
    glUniform3f(glGetUniformLocation(s_fb_prog, "u_mod"), float(r), float(g), float(b));
    glUniform1i(glGetUniformLocation(s_fb_prog, "u_raw"), raw);
    glUniform1i(glGetUniformLocation(s_fb_prog, "u_accurate"), s_accurate_blend);
    if (blend < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(blend);
    // The core profile refuses to draw without a vertex array bound, even when the shader reads no
    // attributes.
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glcap_disable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The shader wrote alpha 1 but left the stencil alone, so the rectangle is marked for
    // rebuilding.
    wst_add(wide_slot_of(g_wide_cur), xd, dy, xd + w, dy + h);
}

namespace {

// Flushes everything queued and completes the centre band before a read.
int wide_read_prepare(int base) {
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0) return -1;
    const int slot = wide_slot_for_base(base);
    if (slot < 0) return -1;
    // The order matters: batches, then pending uploads, then the queue, and the centre blit last,
    // since it copies what the earlier steps leave in VRAM and the tiles.
    flush_batches(SITE_WIDE_READ, SITE_WIDE_READ + 1);
    if (s_up_nrects) flush_cpu_upload();
    hiw_flush();
    wide_blit_center(s_wide_fbo[slot], base);
    glFinish();
    return slot;
}

}  // namespace

// y and h are native rows and stride is in bytes. Returns the number of pixels written, or 0 on
// failure. At scale 2, y = 480 and h = 64 start at row 960 and are cut to 64 output rows.
int glb_render_wide_display(uint32_t* out, int stride, int base, int y, int h) {
    if (!out) return 0;
    const int slot = wide_read_prepare(base);
    if (slot < 0) return 0;
    const int S = s_out_scale, W = S * g_wide_w;
    const int y0 = std::max(0, y * S);
    const int rows = std::min(h * S, 512 * S - y0);
    if (rows <= 0) return 0;
    std::vector<uint32_t> px(size_t(W) * size_t(rows));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, y0, W, rows, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int r = 0; r < rows; r++) {
        auto* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(r) * size_t(stride));
        const uint32_t* src = px.data() + size_t(r) * size_t(W);
        // Alpha holds the mask bit, not opacity, so the displayed picture gets it forced to
        // opaque.
        for (int x = 0; x < W; x++) dst[x] = src[x] | 0xFF000000u;
    }
    return W * rows;
}

// Unlike the display read, this keeps alpha as stored and packs rows without gaps. out_w and out_h
// are written only on success.
int glb_wide_dump_full(uint32_t* out, int limit, int* out_w, int* out_h, int base) {
    if (!out || !s_raster_ok || !s_ctx || g_wide_w <= 0) return 0;
    const int slot = wide_slot_for_base(base);
    if (slot < 0) return 0;
    // Flat-shaded primitives still in their batch belong to the picture as much as textured ones.
    flush_batches(SITE_WIDE_READ + 3, SITE_WIDE_READ + 2);
    if (s_up_nrects) flush_cpu_upload();
    hiw_flush();
    wide_blit_center(s_wide_fbo[slot], base);
    glFinish();
    const int W = s_out_scale * g_wide_w;
    int H = s_out_scale * 512;
    // limit counts pixels and cuts to whole rows: 100000 at width 426 leaves 234 rows. With zero
    // or less there is no cut, and out must hold the full surface.
    if (limit > 0 && int64_t(limit) < int64_t(W) * H) H = limit / W;
    if (H <= 0) return 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, out);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (out_w) *out_w = W;
    if (out_h) *out_h = H;
    return W * H;
}
