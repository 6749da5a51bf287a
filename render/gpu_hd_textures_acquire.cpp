// A textured draw's texture state turned into the query every pack matches by, the dump offer,
// and the replacement image handed to the renderer with a holder that keeps its pixels alive.
#include <new>

#include "render/gpu_hd_textures_internal.h"
#include "render/opengl_hooks.h"

using namespace gpu_hd_textures;

namespace {

// A draw passes through here in a fixed order: its page, palette and window become one query, the
// query is offered for dumping, and only then is a replacement looked for. The first pack kind
// answers alone when it is open; otherwise the second returns one image or a set of parts to be
// composed. A hit hands the renderer borrowed pixels plus a holder, which must come back through
// gpu_hd_textures_release_image. A miss leaves the image cleared and returns 0.
constexpr uint64_t kMaxParts = 64;

// The sampled range of one axis after the texture window: every coordinate maps to
// (c AND NOT (mask * 8)) OR ((offset AND mask) * 8).
void window_range(int lo, int hi, uint32_t mask, uint32_t offset, uint8_t* out_min, uint8_t* out_max) {
    const int clear = int(mask * 8), set = int((offset & mask) * 8);
    int mn = 255, mx = 0;
    // Each coordinate is mapped because the ends alone do not bound the result. With mask 1 and
    // offset 0, bit 3 is cleared: 4 to 9 becomes 4, 5, 6, 7, 0, 1, so the range is 0 to 7, while
    // the ends would give 4 and 1.
    for (int c = lo; c <= hi; ++c) {
        const int m = (c & ~clear) | set;
        if (m < mn) mn = m;
        if (m > mx) mx = m;
    }
    *out_min = uint8_t(mn);
    *out_max = uint8_t(mx);
}

}  // namespace

namespace gpu_hd_textures {
bool build_query(int texpage, int clut_x, int clut_y, const int32_t* limits, uint32_t window,
                 HdTextureDrawQuery* q) {
    uint16_t* vram = native_vram();
    if (!vram || !limits) return false;
    const int depth = (texpage >> 7) & 3;
    // Only depths 0 to 2 go on. This also protects from_hd_pack, where 4 >> 3 would be a zero
    // divisor.
    if (depth == 3) return false;
    const int u0 = limits[0], v0 = limits[1], u1 = limits[2], v1 = limits[3];
    // Both ends are inclusive and must fit a 256-texel page, which also keeps the byte-sized
    // results of window_range from overflowing.
    if (u0 < 0 || v0 < 0 || u1 > 255 || v1 > 255 || u1 < u0 || v1 < v0) return false;
    *q = HdTextureDrawQuery{};
    window_range(u0, u1, window & 31, (window >> 10) & 31, &q->u_min, &q->u_max);
    window_range(v0, v1, (window >> 5) & 31, (window >> 15) & 31, &q->v_min, &q->v_max);
    // The low four bits step by 64 words and bit 4 picks the lower half: texpage 0x118 gives
    // page_x 512, page_y 256 and depth 2.
    q->page_x = uint16_t((texpage & 15) * 64);
    q->page_y = uint16_t(texpage & 16 ? 256 : 0);
    q->depth = uint8_t(depth);
    q->clut_x = uint16_t(clut_x);
    q->clut_y = uint16_t(clut_y);
    q->vram = vram;
    q->vram_words = kVramWords;
    return true;
}

}  // namespace gpu_hd_textures

namespace {

void offer_dump(Session& s, const HdTextureDrawQuery& q, int semi) {
    // After one failed dump no more are offered until dumping is switched off and on again or a
    // new session is installed.
    if (!s.dump || s.dump_failed || dumps_suppressed()) return;
    char text[256] = "";
    if (duck_texture_pack_dump_draw(s.duck, &q, semi ? 1u : 0u, text, sizeof text) < 0) {
        s.dump_failed = true;
        s.diag_text = text;
    }
}

void release_holder(ImageHolder* holder) {
    if (!holder) return;
    // A holder may have neither pixel set, as when the image was composed or the renderer already
    // had it, so each is tested before its release.
    if (holder->hd.holder) hd_texture_pixels_release(&holder->hd);
    if (holder->duck.holder) duck_texture_pixels_release(&holder->duck);
    delete holder;
}

int from_hd_pack(Session& s, const HdTextureDrawQuery& q, GpuHdTextureImage* image, ImageHolder** out) {
    HdTextureMatch match{};
    if (hd_texture_pack_match(s.hd, &q, &match) != 1) return 0;
    auto* holder = new (std::nothrow) ImageHolder;
    if (!holder) return 0;
    ++s.counters.matched_draws;
    // The decode is requested before the pixels are asked for. If they cannot be had yet, this
    // draw goes without a replacement and a later one can match again.
    hd_texture_pack_request_decode(s.hd, match.texture_crc, match.clut_hash);
    if (hd_texture_pack_acquire_decoded(s.hd, match.texture_crc, match.clut_hash, &holder->hd) != 1) {
        release_holder(holder);
        return 0;
    }
    // Texels per 16-bit memory word: 4, 2 or 1 for depths 0, 1 and 2.
    const int t = 4 >> q.depth;
    image->rgba = holder->hd.rgba;
    image->width = int(holder->hd.width);
    image->height = int(holder->hd.height);
    image->stride = int(holder->hd.stride);
    // Finds the upload's left edge in page texels. At depth 0 with u_min 37 and origin_x 3, the
    // draw starts 3 * 4 + 1 = 13 texels into the upload, so the edge is 37 - 13 = 24. Rows need no
    // scaling.
    image->source[0] = float(int(q.u_min) - (int(match.origin_x) * t + int(q.u_min) % t));
    image->source[1] = float(int(q.v_min) - int(match.origin_y));
    image->source[2] = float(int(match.upload_width) * t);
    image->source[3] = float(match.upload_height);
    // The texture checksum fills the high 32 bits and the palette hash the low ones, so the same
    // texture under two palettes gets two keys.
    image->key = uint64_t(match.texture_crc) << 32 | match.clut_hash;
    image->mode = match.clut_hash == kHdTextureIndexClut ? 5 : 1;
    *out = holder;
    return 1;
}

int from_duck_pack(Session& s, const HdTextureDrawQuery& q, int semi, bool ask_renderer, GpuHdTextureImage* image,
                   ImageHolder** out) {
    DuckTextureMatch parts[kMaxParts];
    uint64_t count = 0;
    if (duck_texture_pack_match_parts(s.duck, &q, semi ? 1u : 0u, parts, kMaxParts, &count) != 1 || count == 0)
        return 0;
    auto* holder = new (std::nothrow) ImageHolder;
    if (!holder) return 0;
    // Counted before the pixels are known to be available, so matched_draws can exceed
    // ready_draws.
    ++s.counters.matched_draws;
    const DuckTextureMatch& one = parts[0];
    // One part can serve alone only if it holds the whole sampled range. The ends are exclusive: a
    // start of 0 and a count of 64 cover u_max 63 but not 64. Anything else is composed.
    const bool covers = count == 1 && one.u_start <= q.u_min && one.v_start <= q.v_min &&
                        q.u_max < one.u_start + one.u_count && q.v_max < one.v_start + one.v_count;
    if (covers) {
        int w = 0, h = 0;
        // When the renderer already holds this key for the current generation, no decode is
        // needed: rgba stays null, only the size is filled in, and the empty holder still goes out
        // as owner.
        if (ask_renderer && g_gl_renderer_hooks.hd_texture_cached(one.image_key, generation(), &w, &h)) {
            image->width = w;
            image->height = h;
            image->stride = w * 4;
        } else {
            duck_texture_pack_request_decode(s.duck, one.image_key);
            if (duck_texture_pack_acquire_decoded(s.duck, one.image_key, &holder->duck) != 1) {
                release_holder(holder);
                return 0;
            }
            image->rgba = holder->duck.rgba;
            image->width = int(holder->duck.width);
            image->height = int(holder->duck.height);
            image->stride = int(holder->duck.stride);
        }
        // The rectangle is the part's own, not the draw's range, so draws sampling different areas
        // of it share one image and key.
        image->source[0] = float(one.u_origin);
        image->source[1] = float(one.v_origin);
        image->source[2] = float(one.texel_width);
        image->source[3] = float(one.texel_height);
        image->key = one.image_key;
        image->mode = one.key.semi_transparent ? 3 : 2;
        *out = holder;
        return 1;
    }
    holder->composition = compose(s, q, parts, count);
    if (!holder->composition) {
        release_holder(holder);
        return 0;
    }
    const Composition& c = *holder->composition;
    image->rgba = c.rgba.data();
    image->width = int(c.width);
    image->height = int(c.height);
    image->stride = int(c.width) * 4;
    image->key = c.cache_key;
    image->source[0] = float(c.u_origin);
    image->source[1] = float(c.v_origin);
    image->source[2] = float(c.u_span);
    image->source[3] = float(c.v_span);
    image->mode = 4;
    *out = holder;
    return 1;
}

int acquire(int texpage, int clut_x, int clut_y, const int32_t* limits, uint32_t window, int semi,
            GpuHdTextureImage* image, bool ask_renderer) {
    if (!image) return 0;
    *image = GpuHdTextureImage{};
    Session* s = current();
    if (!s) return 0;
    ++s->counters.draw_queries;
    HdTextureDrawQuery q;
    if (!build_query(texpage, clut_x, clut_y, limits, window, &q)) return 0;
    // Offered before the replacement test, so a session that only dumps still records its draws.
    offer_dump(*s, q, semi);
    if (!s->replacements) return 0;
    ImageHolder* holder = nullptr;
    const int found = s->hd ? from_hd_pack(*s, q, image, &holder) : from_duck_pack(*s, q, semi, ask_renderer, image, &holder);
    if (!found) {
        *image = GpuHdTextureImage{};
        return 0;
    }
    image->generation = generation();
    image->owner = holder;
    ++s->counters.ready_draws;
    return 1;
}

}  // namespace

void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int32_t rect[4], uint32_t window,
                                  int semi) {
    Session* s = current();
    // Skips building the query when its only use, the dump, is off or has failed.
    if (!s || !s->dump || s->dump_failed) return;
    HdTextureDrawQuery q;
    if (!build_query(texpage, clut_x, clut_y, rect, window, &q)) return;
    ++s->counters.draw_queries;
    offer_dump(*s, q, semi);
}

int gpu_hd_textures_acquire_gl_draw(int texpage, int clut_x, int clut_y, const int32_t limits[4], uint32_t window,
                                    int semi, GpuHdTextureImage* image) {
    // Lets the lookup answer from the renderer's cache, so the image may come back with a size and
    // key but null pixels. gpu_hd_textures_acquire_draw never asks the cache.
    return acquire(texpage, clut_x, clut_y, limits, window, semi, image, true);
}

int gpu_hd_textures_acquire_draw(int texpage, int clut_x, int clut_y, const int32_t limits[4], uint32_t window,
                                 int semi, GpuHdTextureImage* image) {
    return acquire(texpage, clut_x, clut_y, limits, window, semi, image, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    if (!image) return;
    // Clearing the image afterwards makes a second release of the same struct harmless. Copies of
    // it share one holder, so only one of them may be released.
    release_holder(static_cast<ImageHolder*>(const_cast<void*>(image->owner)));
    *image = GpuHdTextureImage{};
}
