// One image for a DuckStation-format draw that no single replacement covers: the native texels as
// background with every decoded part resampled on top, cached by the draw's identity and parts.
#include <algorithm>
#include <cmath>
#include <vector>

#include "render/gpu_hd_textures_internal.h"

namespace gpu_hd_textures {
namespace {

constexpr size_t kMaxCompositions = 256;
// This equals one 4096 x 4096 RGBA image, so a single composition of that size fills the whole
// cache.
constexpr uint64_t kMaxCompositionBytes = 67108864;
constexpr uint32_t kMaxSide = 8192;
// Kept outside Session so that the numbering continues when a session is replaced and a cache key
// does not come back for different pixels.
uint64_t g_composition_serial = 0;

// Builds the identity under which a composition is cached. Texels and palette enter as content
// hashes, so a draw whose VRAM data changed misses the cache, while the palette's position stays
// out and equal palettes at different places share an entry. Parts are added in draw order because
// a later part overwrites an earlier one.
std::vector<uint64_t> key_words(DuckTexturePack* pack, const HdTextureDrawQuery& q, const DuckTextureMatch* parts,
                                uint64_t count) {
    // Texels per VRAM word: 4, 2 or 1 for depth 0, 1 or 2.
    const int t = 4 >> q.depth;
    std::vector<uint64_t> k;
    k.reserve(5 + 10 * count);
    k.push_back(uint64_t(q.page_x) | uint64_t(q.page_y) << 16 | uint64_t(q.depth) << 32);
    k.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 | uint64_t(q.v_max) << 24);
    // Hashes only the words the draw samples. With 4-bit texels and u from 6 to 13 these are words
    // 6 / 4 = 1 to 13 / 4 = 3, a width of 3.
    k.push_back(duck_texture_hash_rect(q.vram, q.vram_words, uint16_t(q.page_x + q.u_min / t),
                                       uint16_t(q.page_y + q.v_min), uint16_t(q.u_max / t + 1 - q.u_min / t),
                                       uint16_t(q.v_max - q.v_min + 1)));
    // Direct colour has no palette: zero words are hashed and the CLUT coordinates are not read.
    const int entries = q.depth == 0 ? 16 : q.depth == 1 ? 256 : 0;
    uint16_t palette[256];
    for (int i = 0; i < entries; ++i) palette[i] = q.vram[size_t(q.clut_y % 512) * 1024 + size_t((q.clut_x + i) % 1024)];
    k.push_back(duck_texture_hash_words_le(palette, uint64_t(entries)));
    // The filter changes the composed pixels, so it has to be part of the key.
    k.push_back(duck_texture_pack_linear_filter(pack) ? 1 : 0);
    for (uint64_t i = 0; i < count; ++i) {
        const DuckTextureMatch& m = parts[i];
        k.insert(k.end(), {m.image_key, uint64_t(uint32_t(m.u_origin)), uint64_t(uint32_t(m.v_origin)),
                           uint64_t(m.texel_width), uint64_t(m.texel_height), uint64_t(uint32_t(m.u_start)),
                           uint64_t(uint32_t(m.v_start)), uint64_t(m.u_count), uint64_t(m.v_count),
                           uint64_t(m.key.semi_transparent)});
    }
    return k;
}

// The mask must match exactly: an image built while some parts were still undecoded is a different
// entry from the complete one. A hit renews last_use, which protects the entry from eviction in
// compose().
std::shared_ptr<Composition> find_composition(Session& s, const std::vector<uint64_t>& key, uint64_t mask) {
    for (const auto& c : s.compositions) {
        if (c->part_mask != mask || c->key_words != key) continue;
        ++s.counters.composition_hits;
        c->last_use = ++s.use_clock;
        return c;
    }
    return nullptr;
}

// Scales 0..31 to 0..255 with rounding: 31 gives 7920 / 31 = 255 and 16 gives 4095 / 31 = 132.
uint8_t expand5(uint16_t c, int shift) { return uint8_t(((c >> shift & 31) * 255 + 15) / 31); }

uint16_t native_texel(const HdTextureDrawQuery& q, int u, int v) {
    const int t = 4 >> q.depth;
    const uint16_t word = q.vram[size_t((q.page_y + v) % 512) * 1024 + size_t((q.page_x + u / t) % 1024)];
    if (q.depth == 2) return word;
    // The leftmost texel sits in the lowest bits: with 4-bit texels, u = 6 reads word 1 and shifts
    // it right by 8.
    const int index = q.depth == 0 ? (word >> ((u % 4) * 4)) & 15 : (word >> ((u % 2) * 8)) & 255;
    return q.vram[size_t(q.clut_y % 512) * 1024 + size_t((q.clut_x + index) % 1024)];
}

// 0 no class (transparent), 128 semi-transparent, 255 opaque.
int alpha_class(const uint8_t* p, bool semi) {
    // In a semi-transparent part, alpha up to 242 gives 128 unless all four bytes are zero; above
    // 242 the texel is opaque, except that black counts as transparent. Other parts are simply cut
    // at alpha 128.
    if (semi) {
        if (!p[0] && !p[1] && !p[2] && !p[3]) return 0;
        if (p[3] <= 242) return 128;
        return (p[0] || p[1] || p[2]) ? 255 : 0;
    }
    return p[3] >= 128 ? 255 : 0;
}

// Maps each output pixel centre back to page texels and from there into the part's image, so parts
// of different scales can share one canvas. Pixels outside the part's range keep what was drawn
// before.
void draw_part(Composition& c, const HdTextureDrawQuery& q, const DuckTextureMatch& m, const DuckTexturePixels& px,
               bool linear) {
    const double uc = q.u_max - q.u_min + 1, vc = q.v_max - q.v_min + 1;
    const auto clamp_to = [](double v, uint32_t hi) { return int(std::min<double>(std::max(v, 0.0), hi)); };
    // Floor and ceil give a box that may be slightly too large. The half-open centre tests in the
    // loops decide which pixels belong, so two adjoining parts do not both claim a pixel on their
    // common edge.
    const int x0 = clamp_to(std::floor((m.u_start - q.u_min) * double(c.width) / uc), c.width);
    const int y0 = clamp_to(std::floor((m.v_start - q.v_min) * double(c.height) / vc), c.height);
    const int x1 = clamp_to(std::ceil((m.u_start + m.u_count - q.u_min) * double(c.width) / uc), c.width);
    const int y1 = clamp_to(std::ceil((m.v_start + m.v_count - q.v_min) * double(c.height) / vc), c.height);
    const bool semi = m.key.semi_transparent != 0;
    const auto texel = [&](int x, int y) {
        x = std::clamp(x, 0, int(px.width) - 1);
        y = std::clamp(y, 0, int(px.height) - 1);
        return px.rgba + size_t(y) * px.stride + size_t(x) * 4;
    };
    for (int y = y0; y < y1; ++y) {
        const double sv = q.v_min + (y + 0.5) * vc / c.height;
        if (sv < m.v_start || sv >= m.v_start + m.v_count) continue;
        const double fy = (sv - m.v_origin) * px.height / m.texel_height;
        for (int x = x0; x < x1; ++x) {
            const double su = q.u_min + (x + 0.5) * uc / c.width;
            if (su < m.u_start || su >= m.u_start + m.u_count) continue;
            const double fx = (su - m.u_origin) * px.width / m.texel_width;
            const uint8_t* near = texel(int(std::floor(fx)), int(std::floor(fy)));
            uint8_t* out = c.rgba.data() + (size_t(y) * c.width + size_t(x)) * 4;
            const int cls = alpha_class(near, semi);
            // A transparent replacement texel erases the native background instead of letting it
            // show through.
            if (!cls) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            // Alpha is the class of the nearest texel and is not interpolated, so linear filtering
            // blends colours but leaves the borders between classes sharp.
            out[3] = uint8_t(cls);
            out[0] = near[0], out[1] = near[1], out[2] = near[2];
            if (!linear) continue;
            const double fxl = fx - 0.5, fyl = fy - 0.5, bx = std::floor(fxl), by = std::floor(fyl);
            const double dx = fxl - bx, dy = fyl - by;
            double sum[3] = {0, 0, 0}, weights = 0;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const uint8_t* p = texel(int(bx) + i, int(by) + j);
                    // Neighbours of another class are skipped and the sum is divided by the
                    // weights that remain, which keeps the colour of transparent texels from
                    // bleeding into visible edges.
                    if (alpha_class(p, semi) != cls) continue;
                    const double w = (i ? dx : 1 - dx) * (j ? dy : 1 - dy);
                    for (int k = 0; k < 3; ++k) sum[k] += p[k] * w;
                    weights += w;
                }
            if (weights > 0)
                for (int k = 0; k < 3; ++k) out[k] = uint8_t(std::min(255.0, std::max(0.0, sum[k] / weights + 0.5)));
        }
    }
}

}  // namespace

// Looks first for the complete image, then gathers whichever parts are decoded and looks again for
// that subset before building. A draw can therefore show a partial composition now and get a
// fuller one later, as more decodes finish.
std::shared_ptr<Composition> compose(Session& s, const HdTextureDrawQuery& q, const DuckTextureMatch* parts,
                                     uint64_t count) {
    if (!count || count > 64) return nullptr;
    const std::vector<uint64_t> key = key_words(s.duck, q, parts, count);
    // Shifting a 64-bit value by 64 is undefined, so 64 parts need their own case. Three parts
    // give binary 111.
    const uint64_t full = count == 64 ? ~0ull : (1ull << count) - 1;
    if (auto hit = find_composition(s, key, full)) return hit;

    std::vector<DuckTexturePixels> ready(count);
    // Releases the acquired pixels on every way out, including the early returns below.
    struct Releaser {
        std::vector<DuckTexturePixels>& list;
        ~Releaser() {
            for (DuckTexturePixels& p : list)
                if (p.holder) duck_texture_pixels_release(&p);
        }
    } releaser{ready};
    uint64_t mask = 0;
    double sx = 1.0, sy = 1.0;
    for (uint64_t i = 0; i < count; ++i) {
        duck_texture_pack_request_decode(s.duck, parts[i].image_key);
        if (duck_texture_pack_acquire_decoded(s.duck, parts[i].image_key, &ready[i]) != 1) {
            ready[i] = DuckTexturePixels{};
            continue;
        }
        mask |= 1ull << i;
        // The densest part sets the scale of the canvas, starting from 1 so that it is never below
        // native size. A 256-pixel image over 64 texels gives 4, and a draw 32 texels wide then
        // becomes 128 pixels wide.
        sx = std::max(sx, double(ready[i].width) / parts[i].texel_width);
        sy = std::max(sy, double(ready[i].height) / parts[i].texel_height);
    }
    if (!mask) return nullptr;
    const int t = 4 >> q.depth;
    // Sampled ranges past the right or bottom edge of VRAM are refused. At page_x 960, u_max 255
    // ends at word 1023 with 4-bit texels and passes, but at 1087 with 8-bit texels and fails.
    if (q.page_x + q.u_max / t >= 1024 || q.page_y + q.v_max >= 512) return nullptr;
    if (auto hit = find_composition(s, key, mask)) return hit;
    const uint32_t uc = uint32_t(q.u_max - q.u_min + 1), vc = uint32_t(q.v_max - q.v_min + 1);
    const double w = std::ceil(sx * uc), h = std::ceil(sy * vc);
    if (w > kMaxSide || h > kMaxSide || w * h * 4 > double(kMaxCompositionBytes)) return nullptr;
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;

    // Evicts the least recently used entries until the new one fits. The size check above
    // guarantees that it fits an empty cache, so the loop ends. An evicted image stays alive while
    // a holder still shares it.
    while (!s.compositions.empty() &&
           (s.compositions.size() > kMaxCompositions - 1 || s.composition_bytes + bytes > kMaxCompositionBytes)) {
        auto victim = s.compositions.begin();
        for (auto it = s.compositions.begin(); it != s.compositions.end(); ++it)
            if ((*it)->last_use < (*victim)->last_use) victim = it;
        s.composition_bytes -= (*victim)->rgba.size();
        s.compositions.erase(victim);
    }
    ++s.counters.composition_builds;
    s.counters.composition_pixels += uint64_t(w) * uint64_t(h);

    auto c = std::make_shared<Composition>();
    c->key_words = key;
    c->part_mask = mask;
    c->width = uint32_t(w);
    c->height = uint32_t(h);
    c->rgba.assign(bytes, 0);
    for (uint32_t y = 0; y < c->height; ++y) {
        // Samples at the pixel centre in integer arithmetic: for 16 texels on 32 rows, row 0 gives
        // 16 / 64 = 0 and row 31 gives 1008 / 64 = 15, so v stays in range.
        const int v = q.v_min + int((2 * y + 1) * vc / (2 * c->height));
        for (uint32_t x = 0; x < c->width; ++x) {
            const int u = q.u_min + int((2 * x + 1) * uc / (2 * c->width));
            const uint16_t texel = native_texel(q, u, v);
            uint8_t* out = c->rgba.data() + (size_t(y) * c->width + x) * 4;
            out[0] = expand5(texel, 0);
            out[1] = expand5(texel, 5);
            out[2] = expand5(texel, 10);
            // Only the word 0 is transparent; 0x8000 is also black but has bit 15 set and becomes
            // 128.
            out[3] = texel == 0 ? 0 : (texel & 0x8000) ? 128 : 255;
        }
    }
    const bool linear = duck_texture_pack_linear_filter(s.duck) != 0;
    for (uint64_t i = 0; i < count; ++i)
        if (mask >> i & 1) draw_part(*c, q, parts[i], ready[i], linear);

    c->cache_key = ++g_composition_serial | (1ull << 63);
    c->last_use = ++s.use_clock;
    c->u_origin = q.u_min;
    c->v_origin = q.v_min;
    c->u_span = int32_t(uc);
    c->v_span = int32_t(vc);
    s.compositions.push_back(c);
    s.composition_bytes += bytes;
    return c;
}

}  // namespace gpu_hd_textures
