// Drawing settings of the OpenGL renderer with their setters and getters, the batch-merge policy,
// and the diagnostic counters the debug server reads. A setter called before the context exists
// only stores its value; the context set-up pushes the stored values into the programs it builds.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "psx/gpu_renderer.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl_renderer.h"

// Holds the switches that steer drawing and keeps them consistent with work already queued. A
// setter first calls rth_hold, reduces its argument to a supported value and stores it in state
// shared with the rest of the renderer; the ones that affect queued primitives flush before the
// store and push uniforms after it. Getters return the reduced value, not the one passed in. The
// counter readers copy shared totals into the caller's buffers, and the policy functions pack a
// blend key and a draw-alone flag into one 64-bit word.
int s_wide_fast = 1, s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0, s_pgxp_render_wanted = 0, s_tex_lod = 0,
    s_twin_batching = 0, s_ws_ablate = 0;
float s_pgxp_depth_threshold = 4096.0f;

namespace {

enum FlushSite : int {
    SITE_TEXTURE_LOD = 5462,
    SITE_ACCURATE_BLENDING = 5482,
    SITE_DITHERING = 5525,
};

// A cached OR of four switches, so a setter that changes one of them has to call this after its
// store.
void derive_render_wanted() {
    s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on) ? 1 : 0;
}

}  // namespace

// Call this before changing a setting, so that primitives already queued are drawn with the old
// value.
void flush_pending_work(int site) {
    flush_batches(site, site);
    hiw_flush();
}

void gl_renderer_set_wide_fast(int on) {
    rth_hold("set_wide_fast");
    s_wide_fast = on != 0;
}
void gl_renderer_set_pgxp_depth(int on) {
    rth_hold("set_pgxp_depth");
    // Compares truth values against the old setting, so it must precede the store; going from 1 to
    // 5 is no change and requests no clear.
    if ((on != 0) != (s_pgxp_depth != 0)) pgxp_depth_request_clear(0);
    s_pgxp_depth = on != 0;
    s_pz_valid = 0;
    derive_render_wanted();
}
void gl_renderer_set_pgxp_color_perspective(int on) {
    rth_hold("set_pgxp_color_perspective");
    s_pgxp_cpersp = on != 0;
    derive_render_wanted();
}
void gl_renderer_set_pgxp_seam(int mode) {
    rth_hold("set_pgxp_seam");
    s_pgxp_seam = std::clamp(mode, 0, 2);
    derive_render_wanted();
}
void gl_renderer_set_pgxp_depth_threshold(float t) {
    rth_hold("set_pgxp_depth_threshold");
    s_pgxp_depth_threshold = t;
}
void gl_renderer_set_texture_window_batching(int on) {
    rth_hold("set_texture_window_batching");
    s_twin_batching = on != 0;
}

void gl_renderer_set_texture_lod(int mode, int aniso) {
    rth_hold("set_texture_lod");
    if (s_ctx) flush_pending_work(SITE_TEXTURE_LOD);
    s_tex_lod = mode != 0;
    s_tex_aniso = std::clamp(aniso, 1, 16);
    if (s_ctx) lod_apply_uniforms();
}

void gl_renderer_set_accurate_blending(int on) {
    rth_hold("set_accurate_blending");
    if (s_ctx) flush_pending_work(SITE_ACCURATE_BLENDING);
    s_accurate_blend = on != 0;
    if (s_ctx) accurate_apply_uniforms();
}

void gl_renderer_set_dithering(int mode) {
    // The player's choice holds for the software and Vulkan renderers too.
    gr_set_dithering_mode(mode);
    rth_hold("set_dithering");
    // Unknown modes turn dithering off: 3 becomes 0. Comparing the reduced value then spares a
    // flush when nothing changes.
    const int value = mode == 1 || mode == 2 ? mode : 0;
    if (value == s_dither_mode) return;
    if (s_ctx) flush_pending_work(SITE_DITHERING);
    s_dither_mode = value;
    if (s_ctx && s_geo_prog && s_tex_prog) dither_apply_uniforms();
}

void gl_renderer_set_ws_ablate(unsigned mode) {
    rth_hold("set_ws_ablate");
    s_ws_ablate = mode < 4 ? int(mode) : 0;
}

int gl_renderer_get_wide_fast() { return s_wide_fast; }
int gl_renderer_get_pgxp_depth() { return s_pgxp_depth; }
int gl_renderer_get_pgxp_color_perspective() { return s_pgxp_cpersp; }
int gl_renderer_get_pgxp_seam() { return s_pgxp_seam; }
int gl_renderer_get_texture_window_batching() { return s_twin_batching; }
int gl_renderer_texture_lod() { return s_tex_lod; }
int gl_renderer_anisotropy() { return s_tex_aniso; }
int gl_renderer_accurate_blending() { return s_accurate_blend; }
int gl_renderer_dithering() { return s_dither_mode; }
int gl_renderer_get_ws_ablate() { return s_ws_ablate; }

uint64_t s_rt_up_diag[6] = {};

void gl_renderer_runtime_diag(uint64_t out[6]) {
    rth_hold("runtime_diag");
    // The size comes from the source array because out is really a pointer; the caller must supply
    // six elements.
    std::memcpy(out, s_rt_up_diag, sizeof s_rt_up_diag);
}
void gl_renderer_readback_diag(uint64_t out[2]) {
    rth_hold("readback_diag");
    std::memcpy(out, s_readback_diag, sizeof s_readback_diag);
}

// A difference of two tick values divided by the frequency gives seconds.
uint64_t gl_renderer_perf_ticks() { return SDL_GetPerformanceCounter(); }
uint64_t gl_renderer_perf_frequency() { return SDL_GetPerformanceFrequency(); }

void gl_renderer_batch_diag(uint64_t out[9]) {
    rth_hold("batch_diag");
    out[0] = s_batch_total[0];
    std::memcpy(out + 1, s_batch_reason, sizeof s_batch_reason);
}

int gl_renderer_batch_sites(int flat, int* sites, uint64_t* counts, int max) {
    rth_hold("batch_sites");
    int n = 0;
    // The table holds two halves of 128 slots, the flat one second. Empty slots are skipped and
    // results packed: slots 0 and 5 in use fill entries 0 and 1.
    const int base = flat ? 128 : 0;
    for (int i = 0; i < 128 && n < max; i++) {
        const GlBatchSite& s = s_batch_sites[base + i];
        if (!s.site) continue;
        if (sites) sites[n] = int(s.site);
        if (counts) counts[n] = s.count;
        n++;
    }
    return n;
}

void gl_renderer_scene_prim_counts(uint64_t* prims, uint64_t* textured) {
    rth_hold("scene_prim_counts");
    if (prims) *prims = s_scene_prims;
    if (textured) *textured = s_scene_prims_tex;
}

uint64_t gl_renderer_perf_prim_split(double* tex_frac) {
    rth_hold("perf_prim_split");
    // 30 textured of 120 primitives give 0.25; an empty scene gives 0.0 instead of dividing by
    // zero.
    if (tex_frac) *tex_frac = s_scene_prims ? double(s_scene_prims_tex) / double(s_scene_prims) : 0.0;
    return s_scene_prims;
}

uint64_t gl_batch_policy_lle(int semi, int mask_check, int bank_batchable) {
    const int key = semi < 0 ? -1 : ((mask_check || semi == 2) ? semi : 4);
    const int alone = semi >= 0 && !bank_batchable ? 1 : 0;
    // The low half is the key, the high half the flag. Casting through uint32_t stops key -1 from
    // spreading into the flag. Mode 1 without mask checking or a batchable bank gives key 4, flag
    // 1: 0x100000004.
    return uint64_t(uint32_t(key)) | uint64_t(uint32_t(alone)) << 32;
}

uint64_t gl_batch_policy_hle(int semi, int mask_check, int bank_batchable) {
    // Opaque primitives (semi below 0) also get key 4 here, so they can share a batch with blended
    // ones, and the bank is ignored.
    if (!mask_check && semi != 2) return uint64_t(4u);
    return gl_batch_policy_lle(semi, mask_check, bank_batchable);
}

uint64_t gl_batch_classify(int semi, int mask_check, int bank_batchable) {
    return gl_batch_policy_hle(semi, mask_check, bank_batchable);
}
