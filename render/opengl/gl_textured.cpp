// Textured primitives on the GPU: sprites and triangles into the textured batch, with the texel
// limits that keep sampling inside what the PS1 reads, flipped mappings, the one-pixel strips of
// raised scales, the batch keys, and the cache of uploaded replacement textures.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "mods/texture_banks.h"
#include "psx/gpu_attribute_plane.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/texture_replacement.h"

// Turns PS1 textured primitives into vertices of one growing batch. A draw call runs the software
// renderer where it is chosen and the GPU path where GL works; that path clips, computes texel
// limits, flushes whatever the texture read depends on, picks a replacement image and joins the
// batch. The batch's keys are shared state: a primitive whose keys differ flushes it first.
// Rectangles become two triangles, with shortcuts for plain ones. Replacement textures live in a
// fixed cache that evicts the least recently used entry, and external bank and image calls go
// through this table.
GlTextureServices g_gl_texture_services = {mod_texture_bank_batchable, mod_texture_bank_pixels,
                                           gpu_hd_textures_acquire_gl_draw, gpu_hd_textures_release_image,
                                           gpu_hd_textures_note_applied, gpu_hd_textures_note_gl_cache};

// Packs two answers into one value: the low 32 bits are the batch key and the high 32 bits say
// whether the primitive must be drawn alone.
uint64_t gl_batch_classify(int semi, int mask_check, int bank_batchable);

namespace {

enum FlushSite : int {
    SITE_HD_EVICT = 3764,
    SITE_TEX_FLAT_FIRST = 5107,
    SITE_TEX_KEY = 5140,
    SITE_TEX_FULL = 5142,
    SITE_TEX_ALONE = 5202,
};

// The hint table stores an index plus one in 16 bits, so this count must stay below 65536.
constexpr int kHdEntries = 4096;
// A texture name of 0 marks a free entry. Key and generation together identify the image, stamp
// orders entries by last use, and bytes is what the entry counts toward the budget, without its
// mipmaps.
struct HdEntry {
    uint64_t generation, key, stamp;
    GLuint tex;
    uint64_t bytes;
    int w, h;
};
HdEntry s_hd_gl_cache[kHdEntries];
// Maps a hash to an entry index plus one, with 0 for no hint. It is a shortcut only: a lookup
// compares the entry's full identity before using it.
uint16_t s_hd_gl_hint[8192];
uint64_t s_hd_gl_cache_clock = 0, s_hd_gl_cache_bytes = 0;

// The shift by 51 leaves the top 13 bits of the product, 0 to 8191, which is exactly the hint
// table's range. Changing the size of one means changing the other.
int hint_slot(uint64_t key, uint64_t generation) {
    return int(((generation * 0x9E3779B97F4A7C15ull) ^ key) * 0xD6E8FEB86659FD93ull >> 51);
}

// Returns -1 for an opaque primitive, which keeps it apart from semi-transparency mode 0.
int blend_mode() { return s_semi_en ? s_semi_mode : -1; }

struct TexVertex {
    float x, y, u, v, r, g, b;
};

// Limits of one axis from the start texel a and the (exclusive) end texel b, with the page rule.
void axis_limits(int a, int b, int* lo, int* hi) {
    // The end texel is left out on whichever side it lies: 10 to 26 gives 10..25, and the mirrored
    // 15 to -1 gives 0..15. Equal ends give that single texel.
    if (b > a) {
        *lo = a;
        *hi = b - 1;
    } else if (b < a) {
        *lo = b + 1;
        *hi = a;
    } else {
        *lo = *hi = a;
    }
}

void page_rule(int* lo, int* hi) {
    if ((*lo >> 8) != (*hi >> 8)) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo &= 255;
        *hi &= 255;
    }
}

int sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Triangle limits from the three texture coordinates: trimmed toward the side the PS1 never
// reaches, with the coordinates moved by one where the mapping runs right to left.
void triangle_limits(const int* xs, const int* ys, int* us, int* vs, int32_t lim[4]) {
    int umin = std::min({us[0], us[1], us[2]}), umax = std::max({us[0], us[1], us[2]});
    int vmin = std::min({vs[0], vs[1], vs[2]}), vmax = std::max({vs[0], vs[1], vs[2]});
    // With perspective weights the coordinates don't change linearly across the screen, so the
    // trimming below, which rests on constant gradients, is skipped.
    if (!s_pq_valid) {
        // This is twice the signed area. Zero means a degenerate triangle with no gradients, whose
        // limits stay untrimmed.
        const int64_t A = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
        if (A != 0) {
            const int s = sign_of(A);
            // These four are the screen gradients of u and v multiplied by A. The division is left
            // out because only their signs and zeros matter; multiplying by the sign of A recovers
            // the true direction.
            const int64_t Ux = int64_t(us[2]) * (ys[0] - ys[1]) + int64_t(us[0]) * (ys[1] - ys[2]) +
                               int64_t(us[1]) * (ys[2] - ys[0]);
            const int64_t Uy = int64_t(us[0]) * (xs[2] - xs[1]) + int64_t(us[1]) * (xs[0] - xs[2]) +
                               int64_t(us[2]) * (xs[1] - xs[0]);
            const int64_t Vx = int64_t(vs[2]) * (ys[0] - ys[1]) + int64_t(vs[0]) * (ys[1] - ys[2]) +
                               int64_t(vs[1]) * (ys[2] - ys[0]);
            const int64_t Vy = int64_t(vs[0]) * (xs[2] - xs[1]) + int64_t(vs[1]) * (xs[0] - xs[2]) +
                               int64_t(vs[2]) * (xs[1] - xs[0]);
            // True where the coordinate changes along at most one screen axis, as in an upright
            // sprite or one turned by 90 degrees. Other mappings keep their full limits.
            const bool u_single = Ux == 0 || Uy == 0;
            const bool v_single = Vx == 0 || Vy == 0;
            // Picks the gradient that isn't zero; if both are zero the result is zero and nothing
            // is trimmed.
            const int64_t g = Ux != 0 ? (Uy == 0 ? Ux : Uy) : Uy;
            const int64_t h = Vx == 0 ? Vy : (Vy == 0 ? Vx : 0);
            // Corners (0,0), (8,0), (0,8) with u 0, 8, 0 give A = 64 and Ux = 64, so the limits
            // become 0..7. With u 8, 0, 8 the gradient is negative and they become 1..8.
            if (u_single) {
                const int d = s * sign_of(g);
                if (d > 0 && umin < umax) umax--;
                if (d < 0 && umin < umax) umin++;
            }
            if (v_single) {
                const int d = s * sign_of(h);
                if (d > 0 && vmin < vmax) vmax--;
                if (d < 0 && vmin < vmax) vmin++;
            }
            // A mapping that runs backwards is moved up by one: u 8, 0, 8 becomes 9, 1, 9. This
            // matches the limits 1..8 found above, which are themselves not moved.
            if (u_single && s * sign_of(g) < 0)
                for (int i = 0; i < 3; i++) us[i]++;
            if (v_single && s * sign_of(Vx != 0 ? Vx : Vy) < 0)
                for (int i = 0; i < 3; i++) vs[i]++;
        }
    }
    // The page rule comes after the trimming: 248..256 trimmed to 248..255 stays within one page,
    // while the untrimmed span would have opened to 0..255.
    page_rule(&umin, &umax);
    page_rule(&vmin, &vmax);
    lim[0] = umin;
    lim[1] = vmin;
    lim[2] = umax;
    lim[3] = vmax;
}

// Frees the entry with the lowest stamp and returns its index, or -1 when the cache is empty.
int evict_one() {
    int victim = -1;
    for (int i = 0; i < kHdEntries; i++)
        if (s_hd_gl_cache[i].tex && (victim < 0 || s_hd_gl_cache[i].stamp < s_hd_gl_cache[victim].stamp)) victim = i;
    if (victim < 0) return -1;
    // Queued primitives may still sample the victim, so they are drawn before its texture is
    // deleted.
    flush_pending_work(SITE_HD_EVICT);
    HdEntry& e = s_hd_gl_cache[victim];
    glDeleteTextures(1, &e.tex);
    g_gl_texture_services.hd_note_gl_cache(1);
    s_hd_gl_cache_bytes -= e.bytes;
    // GL can hand a deleted name out again, so the batch must not keep it as a key that a new
    // texture could match.
    if (s_tb_hd_tex == e.tex) s_tb_hd_tex = 0;
    e = HdEntry{};
    return victim;
}

int free_entry() {
    for (int i = 0; i < kHdEntries; i++)
        if (!s_hd_gl_cache[i].tex) return i;
    return -1;
}

// Ends the textured batch where this primitive's keys differ or it has no room for three more
// vertices, and takes its keys into an empty one.
void join_tex_batch(int key, int alone, int filter, int gate, int zmode, int b3d, GLuint hd_tex, int clut_saved) {
    // The texture window takes part as four numbers: two masks and two offsets.
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    if (s_tb_n > 0) {
        int reason = -1;
        const bool twin_differs = !std::equal(twin, twin + 4, s_tb_twin);
        // The first difference found is the one counted, so the counters add up to one reason per
        // flush. A primitive that must be alone ends the batch before it here, and its own draw
        // ends the batch after it.
        if (s_tb_bank_tex != s_selected_bank_tex || s_tb_bank_live_clut != s_selected_bank_live_clut ||
            s_tb_hd_tex != hd_tex || s_tb_clut_saved != clut_saved || alone)
            reason = 0;
        else if (s_tb_semi != key)
            reason = 1;
        else if (s_tb_mask != s_mask_set)
            reason = 2;
        else if (s_mask_check && s_tb_filter != filter)
            reason = 3;
        else if (s_tb_gate != gate)
            reason = 4;
        else if (twin_differs && (s_mask_check || !s_twin_batching))
            reason = 5;
        else if (s_tb_depth != zmode || s_tb_b3d != b3d)
            reason = 7;
        // Filter and window are also stored in each vertex, which is why a difference in them ends
        // the batch only under the conditions tested above.
        if (reason >= 0) {
            s_batch_reason[reason]++;
            tex_site_note(SITE_TEX_KEY);
            flush_tex_batch_impl();
        }
    }
    // Triangles are never split over two batches, so there must be room for all three vertices.
    if (s_tb_n > kBatchMax - 3) {
        s_batch_reason[6]++;
        tex_site_note(SITE_TEX_FULL);
        flush_tex_batch_impl();
    }
    // Reached with an empty batch, either from the start or after a flush above. The keys then
    // hold until the next flush.
    if (s_tb_n == 0) {
        s_tb_semi = key;
        s_tb_mask = s_mask_set;
        s_tb_filter = filter;
        s_tb_gate = gate;
        std::copy(twin, twin + 4, s_tb_twin);
        s_tb_depth = zmode;
        s_tb_b3d = b3d;
        s_tb_bank_tex = s_selected_bank_tex;
        s_tb_bank_live_clut = s_selected_bank_live_clut;
        s_tb_hd_tex = hd_tex;
        s_tb_clut_saved = clut_saved;
    }
}

// The fields every vertex of a textured primitive shares, from 8 on (the page, CLUT, depth, raw
// flag, limits, code word, window word, replacement source and mode, filter), with field 19's
// perspective weight 0 and fields 4 to 7 a colour of 0 and no depth; hd_mode 0 for no replacement.
inline void shared_tex_fields(float v[kTexFloats], int page, int clut_x, int clut_y, int raw, const int32_t lim[4],
                              int blend, int dith, int hd_mode, const float hd_source[4], int filter) {
    // Bits 7 and 8 of the page word select the texel depth, and the value 3 is treated as 2. Page
    // word 0x105 gives depth 2, page x 320 and page y 0.
    int depth = (page >> 7) & 3;
    if (depth == 3) depth = 2;
    v[4] = v[5] = v[6] = 0.0f;
    v[7] = 1.0f;
    v[8] = float((page & 15) * 64);
    v[9] = float(((page >> 4) & 1) * 256);
    v[10] = float(clut_x);
    v[11] = float(clut_y);
    v[12] = float(depth);
    v[13] = raw ? 1.0f : 0.0f;
    v[14] = float(lim[0]);
    v[15] = float(lim[1]);
    v[16] = float(lim[2]);
    v[17] = float(lim[3]);
    // Opaque is 0 and blend modes 0 to 3 become 1 to 4, with 8 added for dithering: mode 1 with
    // dithering gives 10.
    v[18] = float((blend >= 0 ? blend + 1 : 0) + (dith ? 8 : 0));
    v[19] = 0.0f;
    // Four 5-bit values share one float. The 20 bits fit in a float's 24-bit significand, so the
    // shader receives the exact number.
    v[20] = float(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
    // The source rectangle is read only when hd_mode is set, so a caller without a replacement may
    // pass null or an unfilled array.
    for (int k = 0; k < 4; k++) v[21 + k] = hd_mode ? hd_source[k] : 0.0f;
    v[25] = float(hd_mode);
    v[26] = float(filter);
}

}  // namespace

// Missing text gives 2048 MiB. Text that isn't a number parses as 0 and is raised to the minimum
// of 64, and larger values stop at 16384.
uint64_t hd_gl_parse_cache_budget(const char* mib_text) {
    long mib = mib_text ? std::strtol(mib_text, nullptr, 10) : 2048;
    mib = std::clamp(mib, 64L, 16384L);
    return uint64_t(mib) * 1048576ull;
}

uint64_t hd_gl_cache_budget() {
    // The variable is read once, at the first call; later changes to the environment have no
    // effect.
    static const uint64_t budget = hd_gl_parse_cache_budget(std::getenv("PSX_HD_GL_CACHE_MIB"));
    return budget;
}

int hd_gl_find(uint64_t key, uint64_t generation) {
    const int slot = hint_slot(key, generation);
    // An empty hint gives -1 here and falls through to the scan. So does a hint left by another
    // image in the same slot or by an evicted entry, and a successful scan then renews it.
    const int hinted = int(s_hd_gl_hint[slot]) - 1;
    if (hinted >= 0 && s_hd_gl_cache[hinted].tex && s_hd_gl_cache[hinted].key == key &&
        s_hd_gl_cache[hinted].generation == generation)
        return hinted;
    for (int i = 0; i < kHdEntries; i++) {
        const HdEntry& e = s_hd_gl_cache[i];
        if (e.tex && e.key == key && e.generation == generation) {
            s_hd_gl_hint[slot] = uint16_t(i + 1);
            return i;
        }
    }
    return -1;
}

// Without a context the names are just forgotten. The batch is not flushed here, so a caller with
// queued work must do that first.
void hd_gl_cache_clear() {
    for (HdEntry& e : s_hd_gl_cache) {
        if (e.tex && s_ctx) glDeleteTextures(1, &e.tex);
        e = HdEntry{};
    }
    std::fill(std::begin(s_hd_gl_hint), std::end(s_hd_gl_hint), uint16_t(0));
    s_hd_gl_cache_bytes = 0;
    s_tb_hd_tex = 0;
}

// Returns the GL texture for an image, uploading it when it isn't cached. A result of 0 means that
// the image can't be used, and the primitive is then drawn from its ordinary texels.
GLuint hd_gl_texture_for(GpuHdTextureImage* image) {
    const int found = hd_gl_find(image->key, image->generation);
    if (found >= 0) {
        HdEntry& e = s_hd_gl_cache[found];
        e.stamp = ++s_hd_gl_cache_clock;
        return e.tex;
    }
    const uint64_t budget = hd_gl_cache_budget();
    // Only the base level is counted; the mipmaps made below come on top of the budget.
    const uint64_t bytes = uint64_t(image->height) * uint64_t(image->stride);
    // Rows must be exactly width * 4 bytes because the upload assumes no gap between them. An
    // image larger than the whole budget is refused here, before it could empty the cache for
    // nothing.
    if (!image->rgba || image->width <= 0 || image->height <= 0 || image->source[2] <= 0 || image->source[3] <= 0 ||
        image->stride != image->width * 4 || std::max(image->width, image->height) > s_gl_max_dim || bytes > budget)
        return 0;
    int slot = free_entry();
    // Entries are evicted until there is both a free slot and enough budget, so one large image
    // can push out several small ones.
    while (slot < 0 || s_hd_gl_cache_bytes + bytes > budget) {
        if (evict_one() < 0) break;
        slot = free_entry();
    }
    if (slot < 0 || s_hd_gl_cache_bytes + bytes > budget) return 0;
    gl_drain_errors();
    GLuint tex = 0;
    glGenTextures(1, &tex);
    // The upload is done on unit 2 and unit 0 is made active again afterwards, which leaves unit
    // 0's binding undisturbed.
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, tex);
    gl_texture_sampling(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
    if (s_tex_aniso > 1) glTexParameterf(GL_TEXTURE_2D, 0x84FE /* max anisotropy */, float(s_tex_aniso));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image->rgba);
    // The minifying filter reads mipmaps, and without a full chain the texture would be incomplete
    // and sample as black.
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        return 0;
    }
    // The entry is filled only after the error check, so a failed upload leaves the slot free and
    // the byte count unchanged.
    s_hd_gl_cache[slot] = HdEntry{image->generation, image->key, ++s_hd_gl_cache_clock, tex, bytes, image->width,
                                  image->height};
    s_hd_gl_hint[hint_slot(image->key, image->generation)] = uint16_t(slot + 1);
    s_hd_gl_cache_bytes += bytes;
    g_gl_texture_services.hd_note_gl_cache(0);
    return tex;
}

int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height) {
    rth_hold("hd_texture_cached");
    // A query does not renew the entry's stamp, so asking about an image does not protect it from
    // eviction.
    const int i = hd_gl_find(key, generation);
    if (i < 0) return 0;
    if (width) *width = s_hd_gl_cache[i].w;
    if (height) *height = s_hd_gl_cache[i].h;
    return 1;
}

// One textured triangle into the textured batch; lim is null for free-form triangles.
void gpu_textured_triangle(const int* xs_in, const int* ys_in, const int* us_in, const int* vs_in,
                           const float col[3][3], int page, int clut_x, int clut_y, int raw, int blend,
                           const int32_t* lim_in) {
    // Clipped triangles leave before the primitive count goes up. The rectangle path relies on
    // this to tell whether its first half joined.
    if (early_clip(xs_in, ys_in, 3)) return;
    // Working copies, because triangle_limits may move the texture coordinates; the planes further
    // down are built from the originals.
    int xs[3] = {xs_in[0], xs_in[1], xs_in[2]}, ys[3] = {ys_in[0], ys_in[1], ys_in[2]};
    int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    const int dith = s_dither_mode && s_dither_bit && !raw && !s_prim_rect ? 1 : 0;
    int filter;
    // Bank texels are read unfiltered. The full filter setting applies to primitives with precise
    // or perspective inputs, and setting 2 falls back to 0 for the rest.
    if (s_selected_bank_tex)
        filter = 0;
    else if (s_pc_valid || s_pq_valid)
        filter = s_tex_filter + (s_tex_lod ? 16 : 0);
    else
        filter = s_tex_filter == 2 ? 0 : s_tex_filter;
    int32_t lim[4];
    if (lim_in)
        std::copy(lim_in, lim_in + 4, lim);
    else
        triangle_limits(xs, ys, us, vs, lim);
    const int page_x = (page & 15) * 64, page_y = ((page >> 4) & 1) * 256;
    int depth = (page >> 7) & 3;
    if (depth == 3) depth = 2;
    s_scene_prims_tex++;
    // Pending CPU writes may hold the very texels this triangle samples, so they reach the GPU
    // first.
    if (s_raster_ok && s_up_nrects) flush_cpu_upload();
    if (s_pack_dirty.valid) {
        // A bank replaces the VRAM page, so its page needs no packing. With a live CLUT the
        // palette still comes from VRAM, and a page x of -1 leaves just the CLUT to check.
        if (!s_selected_bank_tex)
            flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
        else if (s_selected_bank_live_clut)
            flush_pack_if_sampling(-1, 0, depth, clut_x, clut_y);
    }
    // After the flushes, which save the cached entries if they change the packed texture's copy.
    int clut_saved = 0;
    // Depth 2 holds direct colours and has no CLUT to look up. The lookup also runs for a selected
    // bank, but the result is then recorded as 0.
    if (depth < 2 && !s_fg_drawing) clut_saved = gl_clut_cache_use(clut_x, clut_y, depth) && !s_selected_bank_tex;
    GpuHdTextureImage image;
    GLuint hd_tex = 0;
    bool acquired = false;
    if (s_hd_native_authority && !s_selected_bank_tex) {
        const uint32_t window = uint32_t(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
        // A successful acquire is matched by the release at the end, even where no texture could
        // be made from the image.
        acquired = g_gl_texture_services.hd_acquire(page, clut_x, clut_y, lim, window, blend >= 0, &image) != 0;
        if (acquired) hd_tex = hd_gl_texture_for(&image);
        if (hd_tex) g_gl_texture_services.hd_note_applied();
    }
    const int hd_mode = hd_tex ? image.mode : 0;
    // Unfiltered free-form triangles read their texels from the console's u and v planes, as the
    // software renderer does: each vertex carries the planes' values at its position.
    const bool planar = !lim_in && filter == 0 && !hd_mode && !s_selected_bank_tex && !s_pq_valid &&
                        !s_projected_uv_valid;
    GpuAttributePlane uv_plane[2] = {};
    if (planar) {
        uv_plane[0] = gpu_attribute_plane(xs_in, ys_in, us_in);
        uv_plane[1] = gpu_attribute_plane(xs_in, ys_in, vs_in);
        // The vertices will carry plane values built from the unmoved coordinates, so the trimmed
        // limits no longer apply and are opened to the whole page.
        lim[0] = lim[1] = 0;
        lim[2] = lim[3] = 255;
    }

    float fx[3], fy[3];
    for (int i = 0; i < 3; i++) {
        fx[i] = s_pc_valid ? s_pc_x[i] : float(xs[i]);
        fy[i] = s_pc_valid ? s_pc_y[i] : float(ys[i]);
    }
    note_gpu_prim(fx, fy, 3);
    // Flat and textured primitives are queued separately. Queued flat ones were issued earlier and
    // must be drawn first to keep the drawing order.
    if (s_fb_n > 0) {
        batch_site_note(SITE_TEX_FLAT_FIRST);
        flush_flat_batch_impl();
    }
    const int gate = glw::bd_prim_gate(xs, 3, 1);
    const uint64_t cls =
        gl_batch_classify(blend, s_mask_check, g_gl_texture_services.bank_batchable(s_selected_bank_tex != 0,
                                                                                    s_mask_check, blend));
    const int key = int(int32_t(uint32_t(cls)));
    const int alone = int(cls >> 32);
    const int zmode = pgxp_tri_depth_mode(blend);
    if (zmode == 1) depth_before_tri();
    const int b3d = s_bcls_on && s_pc_valid && s_pz_valid ? 1 : 0;
    // Everything that may flush has to come before the vertex pointer is taken below, because a
    // flush changes s_tb_n and with it where the vertices belong.
    join_tex_batch(key, alone, filter, gate, zmode, b3d, hd_tex, clut_saved);
    float zs[3] = {s_pz[0], s_pz[1], s_pz[2]}, bary[9];
    // Only depth-tested triangles are widened, and only when the expansion succeeds. The depths
    // are then recomputed for the moved corners.
    const bool widened = zmode == 1 && s_pgxp_seam && seam_expand(fx, fy, pgxp_seam_width(), bary);
    if (widened) seam_sz(bary, zs);
    float shared[kTexFloats];
    shared_tex_fields(shared, page, clut_x, clut_y, raw, lim, blend, dith, hd_mode, image.source, filter);
    // Replaces the filter field with 32 to mark vertices whose u and v are plane values.
    if (planar) shared[26] = 32.0f;
    float* first = s_tb + s_tb_n * kTexFloats;
    for (int i = 0; i < 3; i++) {
        float* v = s_tb + (s_tb_n + i) * kTexFloats;
        // Fields 8 onwards are the same for all three vertices and are copied as a block;
        // position, coordinates, colour and depth are written one by one.
        std::memcpy(v + 8, shared + 8, sizeof(float) * (kTexFloats - 8));
        v[0] = fx[i];
        v[1] = fy[i];
        v[2] = s_projected_uv_valid ? s_projected_u[i] : float(us[i]);
        v[3] = s_projected_uv_valid ? s_projected_v[i] : float(vs[i]);
        v[4] = col[i][0];
        v[5] = col[i][1];
        v[6] = col[i][2];
        v[7] = s_pc_valid && s_pz_valid ? fold_tex_depth(zs[i], s_pgxp_cpersp) : 1.0f;
        // Overrides the weight of 0 from the shared fields, so it must come after the copy.
        if (s_pq_valid) v[19] = s_pq[i];
        if (planar) {
            // The planes are evaluated at the position actually drawn, which may be a precise one
            // between whole pixels.
            v[2] = float(gpu_plane_at(uv_plane[0], fx[i], fy[i]));
            v[3] = float(gpu_plane_at(uv_plane[1], fx[i], fy[i]));
        }
    }
    if (widened) {
        float w[3];
        const float* weights = seam_colour_weights(w);
        // Texture coordinates follow the perspective weights; colours as the untextured path has them.
        float uv[9];
        // u and v are packed into triples with an unused third value, the layout seam_attr is
        // given here, and copied back once adjusted.
        for (int i = 0; i < 3; i++) uv[i * 3] = first[i * kTexFloats + 2], uv[i * 3 + 1] = first[i * kTexFloats + 3];
        for (int i = 0; i < 3; i++) uv[i * 3 + 2] = 0.0f;
        seam_attr(bary, uv, 3, s_pq_valid ? s_pq : nullptr);
        for (int i = 0; i < 3; i++) first[i * kTexFloats + 2] = uv[i * 3], first[i * kTexFloats + 3] = uv[i * 3 + 1];
        seam_attr(bary, first + 4, kTexFloats, weights);
    }
    pgxp_log_triangle('T', zmode, blend, fx, fy, zs);
    // The vertices count as queued from here on, after all their fields are final.
    s_tb_n += 3;
    if (acquired) g_gl_texture_services.hd_release(&image);
    // Flushing at once keeps the next primitive from joining this one.
    if (alone) {
        tex_site_note(SITE_TEX_ALONE);
        flush_tex_batch_impl();
    }
}

namespace {

// At raised scales a triangle that is half of a one-pixel strip covers only half of each pixel:
// it is drawn as the whole strip, with P's texture coordinates (and colour) on the moved side.
void textured_triangle_or_strip(const int* xs, const int* ys, const int* us, const int* vs, const float col[3][3],
                                int page, int clut_x, int clut_y, int raw, int blend) {
    if (s_out_scale > 1) {
        // All six orders of the corners are tried, since the right-angle corner P may be any of
        // them. The first match is drawn and ends the function.
        static const int kPairs[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
        for (const auto& pr : kPairs) {
            const int P = pr[0], Q = pr[1], R = pr[2];
            // P and Q are neighbours in one row and R lies straight above or below P. The next
            // test is the same with the axes exchanged.
            const bool row = ys[P] == ys[Q] && std::abs(xs[Q] - xs[P]) == 1 && xs[R] == xs[P] && ys[R] != ys[P];
            const bool col_pair =
                xs[P] == xs[Q] && std::abs(ys[Q] - ys[P]) == 1 && ys[R] == ys[P] && xs[R] != xs[P];
            if (!row && !col_pair) continue;
            // One of these is 0 and the other 1 or -1. Adding them to R gives the missing fourth
            // corner: P (10,0), Q (11,0), R (10,8) yields (11,8).
            const int mx = xs[Q] - xs[P], my = ys[Q] - ys[P];
            const int ax[3] = {xs[P], xs[Q], xs[R]}, ay[3] = {ys[P], ys[Q], ys[R]};
            const int au[3] = {us[P], us[P], us[R]}, av[3] = {vs[P], vs[P], vs[R]};
            const float ac[3][3] = {{col[P][0], col[P][1], col[P][2]},
                                    {col[P][0], col[P][1], col[P][2]},
                                    {col[R][0], col[R][1], col[R][2]}};
            // The strip is two triangles, P Q R and Q R R+m. Q takes P's coordinates, so the
            // texture doesn't change across the strip's width.
            gpu_textured_triangle(ax, ay, au, av, ac, page, clut_x, clut_y, raw, blend, nullptr);
            const int bx[3] = {xs[Q], xs[R], xs[R] + mx}, by[3] = {ys[Q], ys[R], ys[R] + my};
            const int bu[3] = {us[P], us[R], us[R]}, bv[3] = {vs[P], vs[R], vs[R]};
            const float bc[3][3] = {{col[P][0], col[P][1], col[P][2]},
                                    {col[R][0], col[R][1], col[R][2]},
                                    {col[R][0], col[R][1], col[R][2]}};
            gpu_textured_triangle(bx, by, bu, bv, bc, page, clut_x, clut_y, raw, blend, nullptr);
            return;
        }
    }
    gpu_textured_triangle(xs, ys, us, vs, col, page, clut_x, clut_y, raw, blend, nullptr);
}

// The primitive's modulation colour at the 5 bits the software renderer keeps, in the shader's
// 20.12 form over 255.
// The whole 8-bit colour: the console modulates by it, not by its 5-bit levels.
void modulation(float c[3]) {
    // Half a step is added before dividing, so 128 becomes about 0.504 and 255 slightly more than
    // 1.
    c[0] = (float(s_mod_r) + 0.5f) / 255.0f;
    c[1] = (float(s_mod_g) + 0.5f) / 255.0f;
    c[2] = (float(s_mod_b) + 0.5f) / 255.0f;
}

// The rectangle's second half made from the first one's vertices where its own set-up could find
// nothing else: the same bounds, page, CLUT and keys, so only the packing of its page is asked again.
// `joined` is the textured count the first half reached if it joined the batch.
bool second_half_from_first(uint64_t joined, int clut_x, int clut_y, int blend) {
    // The count differs from `joined` when the first half was clipped, and the batch is empty when
    // it was drawn alone. In these cases, as with any special input, the general path sets up the
    // second half.
    if (s_scene_prims_tex != joined || s_tb_n < 3 || s_tb_n > kBatchMax - 3 || s_tb_depth != 0 || s_pc_valid ||
        s_pq_valid || s_pz_valid || s_projected_uv_valid || s_hd_native_authority)
        return false;
    const int first = s_tb_n - 3;
    if (s_pack_dirty.valid) {
        const float* v = s_tb + size_t(first) * kTexFloats;
        // Page x, page y and depth are read back from fields 8, 9 and 12 of the first half's
        // vertex.
        flush_pack_if_sampling(int(v[8]), int(v[9]), int(v[12]), clut_x, clut_y);
        // If the packing flushed the batch, the first half's vertices are gone and can't be built
        // on. The count hasn't moved yet, so the general path can still add to it once.
        if (s_tb_n != first + 3) return false;
    }
    s_scene_prims_tex++;
    // Its vertices are written when the batch's triangles are read (rect_points_write_halves).
    const float* a = s_tb + size_t(first) * kTexFloats;
    // Its bounds are the first half's.
    note_gpu_prim_again();
    // The three corners are top right, bottom left and bottom right, put together from the first
    // half's second and third vertices.
    const float fx[3] = {a[kTexFloats], a[2 * kTexFloats], a[kTexFloats]};
    const float fy[3] = {a[kTexFloats + 1], a[2 * kTexFloats + 1], a[2 * kTexFloats + 1]};
    pgxp_log_triangle('T', 0, blend, fx, fy, s_pz);
    // The space is claimed before it is filled; the mark on the next line is what gets the
    // vertices written later.
    s_tb_n += 3;
    rect_points_mark(first);
    return true;
}

// A rectangle's first half where the general triangle set-up finds nothing to do: no precise,
// perspective or projected inputs, no replacement image, no texture bank. Its vertices share one
// copy of their fields. False, having done nothing, for any other rectangle; true with *clipped
// where the drawing area drops the whole rectangle, whose second half has its bounds.
bool plain_first_half(int x, int y, int w, int h, int u0, int v0, int u1, int v1, const float c[3], int page,
                      int clut_x, int clut_y, int blend, const int32_t lim[4], bool* clipped) {
    // Nothing has been changed when this returns false, so the caller can send the same rectangle
    // through the general path.
    if (s_pc_valid || s_pq_valid || s_pz_valid || s_projected_uv_valid || s_hd_native_authority || s_selected_bank_tex)
        return false;
    *clipped = early_clip_box(x, y, x + w, y + h);
    if (*clipped) return true;
    const int raw = s_mod_raw;
    // The same dithering and filter rules as in the general path, reduced to the cases possible
    // here. Both must agree, since the second half may take the other path.
    const int dith = s_dither_mode && s_dither_bit && !raw && !s_prim_rect ? 1 : 0;
    const int filter = s_tex_filter == 2 ? 0 : s_tex_filter;
    int depth = (page >> 7) & 3;
    if (depth == 3) depth = 2;
    s_scene_prims_tex++;
    if (s_raster_ok && s_up_nrects) flush_cpu_upload();
    if (s_pack_dirty.valid) flush_pack_if_sampling((page & 15) * 64, ((page >> 4) & 1) * 256, depth, clut_x, clut_y);
    const int clut_saved = depth < 2 && !s_fg_drawing ? gl_clut_cache_use(clut_x, clut_y, depth) : 0;
    // The whole rectangle's bounds are noted at once, so the second half just repeats them.
    note_gpu_box(x, y, x + w, y + h);
    if (s_fb_n > 0) {
        batch_site_note(SITE_TEX_FLAT_FIRST);
        flush_flat_batch_impl();
    }
    const int xs[3] = {x, x + w, x};
    const int gate = glw::bd_prim_gate(xs, 3, 1);
    const uint64_t cls =
        gl_batch_classify(blend, s_mask_check, g_gl_texture_services.bank_batchable(0, s_mask_check, blend));
    const int alone = int(cls >> 32);
    join_tex_batch(int(int32_t(uint32_t(cls))), alone, filter, gate, 0, 0, 0, clut_saved);
    float shared[kTexFloats];
    shared_tex_fields(shared, page, clut_x, clut_y, raw, lim, blend, dith, 0, nullptr, filter);
    // The shared fields come with a colour of 0, and the modulation colour is put in before the
    // copies are made.
    shared[4] = c[0];
    shared[5] = c[1];
    shared[6] = c[2];
    const float corners[3][4] = {{float(x), float(y), float(u0), float(v0)},
                                 {float(x + w), float(y), float(u1), float(v0)},
                                 {float(x), float(y + h), float(u0), float(v1)}};
    float* v = s_tb + size_t(s_tb_n) * kTexFloats;
    for (int i = 0; i < 3; i++, v += kTexFloats) {
        // The first four fields are the corner's own and the rest come from the shared copy, so
        // each vertex is complete after these two copies.
        std::memcpy(v, corners[i], sizeof corners[i]);
        std::memcpy(v + 4, shared + 4, sizeof(float) * (kTexFloats - 4));
    }
    const float fx[3] = {corners[0][0], corners[1][0], corners[2][0]};
    const float fy[3] = {corners[0][1], corners[1][1], corners[2][1]};
    pgxp_log_triangle('T', 0, blend, fx, fy, s_pz);
    s_tb_n += 3;
    // The flush empties the batch, which makes second_half_from_first refuse and the second half
    // go through the general path.
    if (alone) {
        tex_site_note(SITE_TEX_ALONE);
        flush_tex_batch_impl();
    }
    return true;
}

}  // namespace

// Draws a rectangle as two triangles with the same limits. u1 and v1 are exclusive ends, and an
// end below its start mirrors that axis.
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y, int page,
                       int blend) {
    int32_t lim[4];
    int ulo, uhi, vlo, vhi;
    axis_limits(u0, u1, &ulo, &uhi);
    axis_limits(v0, v1, &vlo, &vhi);
    page_rule(&ulo, &uhi);
    page_rule(&vlo, &vhi);
    lim[0] = ulo;
    lim[1] = vlo;
    lim[2] = uhi;
    lim[3] = vhi;
    // Mirrored axes are moved up by one after the limits are taken: 15 to -1 gives limits 0..15
    // and then runs from 16 to 0. The centre of the first of 16 pixels thus lands at 15.5, inside
    // texel 15.
    if (u1 < u0) {
        u0++;
        u1++;
    }
    if (v1 < v0) {
        v0++;
        v1++;
    }
    float c[3];
    modulation(c);
    const float col[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
    // The count is taken before the first half is drawn; a first half that joins raises it by
    // exactly one.
    const uint64_t joined = s_scene_prims_tex + 1;
    bool clipped = false;
    if (!plain_first_half(x, y, w, h, u0, v0, u1, v1, c, page, clut_x, clut_y, blend, lim, &clipped))
        gpu_textured_triangle(xa, ya, ua, va, col, page, clut_x, clut_y, s_mod_raw, blend, lim);
    else if (clipped)
        return;
    if (!second_half_from_first(joined, clut_x, clut_y, blend))
        gpu_textured_triangle(xb, yb, ub, vb, col, page, clut_x, clut_y, s_mod_raw, blend, lim);
}

namespace {

// The software draw (first, or after the GPU draw in HD-texture mode) around the GPU draw.
template <typename Sw, typename Gpu>
void textured_draw(Sw sw, Gpu gpu) {
    const bool sw_draws = renderer_choice_sw();
    // The software draw moves behind the GPU draw in HD-texture mode, and exactly one of the two
    // places runs it. Both wrap it in the same begin and end pair, which passes on a saved value.
    const bool gpu_first = sw_draws && s_hd_native_authority;
    if (sw_draws && !gpu_first) {
        const int saved = faithful_begin();
        sw();
        faithful_end(saved);
    }
    if (s_raster_ok) gpu();
    if (gpu_first) {
        const int saved = faithful_begin();
        sw();
        faithful_end(saved);
    }
}

}  // namespace

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    if (s_pass_active && pass_draw_refused()) return;
    textured_draw([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                                  texpage); },
                  [&] {
                      const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2},
                                vs[3] = {v0, v1, v2};
                      float c[3];
                      modulation(c);
                      const float col[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
                      textured_triangle_or_strip(xs, ys, us, vs, col, texpage, clut_x, clut_y, s_mod_raw,
                                                 blend_mode());
                  });
    // Precise inputs belong to this one triangle and must not carry over into the next primitive.
    clear_precise_inputs();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    if (s_pass_active && pass_draw_refused()) return;
    textured_draw([&] { sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                         clut_x, clut_y, texpage, raw); },
                  [&] {
                      const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2},
                                vs[3] = {v0, v1, v2};
                      // Each vertex carries the value of the console's colour plane at its position.
                      float col[3][3];
                      for (int k = 0; k < 3; k++) {
                          // Takes one channel from each packed colour: k of 0 is the lowest byte,
                          // then the next two.
                          const int a[3] = {int((c0 >> (8 * k)) & 255), int((c1 >> (8 * k)) & 255),
                                            int((c2 >> (8 * k)) & 255)};
                          // The plane is built from the whole-pixel corners but evaluated at the
                          // precise position when there is one, so a moved corner takes the colour
                          // the plane has there.
                          const GpuAttributePlane plane = gpu_attribute_plane(xs, ys, a);
                          for (int i = 0; i < 3; i++) {
                              const double px = s_pc_valid ? double(s_pc_x[i]) : double(xs[i]);
                              const double py = s_pc_valid ? double(s_pc_y[i]) : double(ys[i]);
                              col[i][k] = float(gpu_plane_at(plane, px, py) / 255.0);
                          }
                      }
                      textured_triangle_or_strip(xs, ys, us, vs, col, texpage, clut_x, clut_y, raw, blend_mode());
                  });
    clear_precise_inputs();
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    if (s_pass_active && pass_draw_refused()) return;
    textured_draw([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage); },
                  [&] {
                      // An empty rectangle skips the GPU draw alone; the software renderer has its
                      // own call and still receives it.
                      if (w <= 0 || h <= 0) return;
                      // The flag turns dithering off for both halves and is cleared right after,
                      // so later triangles are not treated as rectangles.
                      s_prim_rect = 1;
                      // Adding the size gives exclusive ends: u 250 with width 16 ends at 266, and
                      // since that crosses the page boundary the limits open to 0..255.
                      gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage, blend_mode());
                      s_prim_rect = 0;
                  });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    if (s_pass_active && pass_draw_refused()) return;
    textured_draw([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage); },
                  [&] {
                      if (w <= 0 || h <= 0) return;
                      s_prim_rect = 1;
                      // The ends come from the caller, so the texture may be stretched, or
                      // mirrored where an end lies below its start.
                      gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, blend_mode());
                      s_prim_rect = 0;
                  });
}
