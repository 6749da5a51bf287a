// The hashes both sides of the pack use, lookup by key, and matching a draw to the tracked upload
// that supplies every texel it samples.
#include <algorithm>
#include <bit>

#include "psx/checksum.h"
#include "render/hd_texture_pack_internal.h"

using namespace hd_texture_pack_detail;

// Finds which pack image, if there is one, replaces the texture a draw samples. The draw becomes
// VRAM rectangles, the cell index gives the uploads near them, and an upload matches when its CRC
// and the draw's palette hash lead to an entry and its fragments cover all the rectangles. Columns
// and widths are counted in 16-bit VRAM words, which hold 4, 2 or 1 texels by depth. CRCs are
// taken over raw memory, hence the little-endian requirement.
static_assert(std::endian::native == std::endian::little, "VRAM words are hashed as they lie in memory");

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
    if (!words || count == 0) return 0;
    return crc32_compute(words, count * 2);
}

// Reads 16 palette words for depth 0 and 256 for depth 1. A palette near the right edge wraps
// within its row: clut_x 1020 takes columns 1020 to 1023, then 0 onwards. The words are copied out
// so that the CRC sees one continuous run.
uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y,
                              uint32_t depth) {
    if (!vram || vram_words < kVramWords || depth > 1) return 0;
    const uint32_t n = depth == 0 ? 16 : 256;
    const uint16_t* row = vram + static_cast<size_t>(clut_y % kVramHeight) * kVramWidth;
    uint16_t clut[256];
    for (uint32_t i = 0; i < n; ++i) clut[i] = row[(clut_x + i) % kVramWidth];
    return hd_texture_crc32_words_le(clut, n);
}

// Returns -1 without a pack, 0 for an unknown key, 2 for a key that several files claim and 1 for
// a usable entry; out is filled for 1 alone.
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_hash,
                           HdTextureEntryInfo* out) {
    if (out) *out = HdTextureEntryInfo{};
    if (!pack) return -1;
    const auto found = pack->entries.find(entry_key(texture_crc, clut_hash));
    if (found == pack->entries.end()) return 0;
    const EntryRecord& e = found->second;
    if (e.ambiguous) return 2;
    if (out) *out = {e.texture_crc, e.clut_hash, e.path.c_str(), e.hashes_value.c_str()};
    return 1;
}

int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_crc) {
    return pack && pack->texture_crcs.count(texture_crc) ? 1 : 0;
}

namespace {

struct Span {
    uint32_t a, b;
};

// One sampled extent of the draw in halfwords: n columns from column c of the page, m rows from
// row va.
struct SampledBlock {
    uint32_t c, n, va, m;
};

// Both ends are inclusive, and hi below lo means a range that wraps at 256: 250 to 5 becomes
// 250..255 and 0..5.
int spans(uint8_t lo, uint8_t hi, Span out[2]) {
    if (hi >= lo) {
        out[0] = {lo, hi};
        return 1;
    }
    out[0] = {lo, 255};
    out[1] = {0, hi};
    return 2;
}

// Texel columns become word columns, rounded outwards: at t = 4, u 5..18 gives c = 1 and n = 4 - 1
// + 1 = 4. Wrapping in both u and v gives the maximum of four blocks.
int sampled_blocks(const HdTextureDrawQuery& q, uint32_t t, SampledBlock out[4]) {
    Span vs[2], us[2];
    const int nv = spans(q.v_min, q.v_max, vs), nu = spans(q.u_min, q.u_max, us);
    int count = 0;
    for (int i = 0; i < nv; ++i)
        for (int j = 0; j < nu; ++j)
            out[count++] = {us[j].a / t, us[j].b / t - us[j].a / t + 1, vs[i].a, vs[i].b - vs[i].a + 1};
    return count;
}

// Each block is cut at the right and bottom edges of VRAM and continued from 0, in up to four
// pieces, hence the 16 slots. Page x 960 with 256 columns gives 64 at x 960 and 192 at x 0.
int sampled_rects(const HdTextureDrawQuery& q, uint32_t t, Rect out[16]) {
    SampledBlock blocks[4];
    const int nb = sampled_blocks(q, t, blocks);
    int count = 0;
    for (int i = 0; i < nb; ++i) {
        const SampledBlock& b = blocks[i];
        const uint32_t x = (q.page_x + b.c) % kVramWidth, y = (q.page_y + b.va) % kVramHeight;
        const uint32_t w = std::min(b.n, kVramWidth - x), h = std::min(b.m, kVramHeight - y);
        out[count++] = {x, y, w, h};
        if (b.n > w) out[count++] = {0, y, b.n - w, h};
        if (b.m > h) {
            out[count++] = {x, 0, w, b.m - h};
            if (b.n > w) out[count++] = {0, 0, b.n - w, b.m - h};
        }
    }
    return count;
}

// Serials in the index cells under the rectangles, sorted and unique. The common case fits a
// fixed list; more than 64 falls back to the exact, growing collection.
void candidate_serials(const HdTexturePack& pack, const HdTextureDrawQuery& q, uint32_t t, const Rect* rects,
                       int rect_count, std::vector<uint64_t>& out) {
    uint64_t fixed[64];
    size_t n = 0;
    bool overflow = false;
    for (int i = 0; i < rect_count && !overflow; ++i) {
        const Rect& r = rects[i];
        const uint32_t row_end = std::min((r.y + r.h - 1) / 32, kCellRows - 1);
        const uint32_t col_end = std::min((r.x + r.w - 1) / 32, kCellColumns - 1);
        for (uint32_t row = r.y / 32; row <= row_end && !overflow; ++row) {
            for (uint32_t col = r.x / 32; col <= col_end && !overflow; ++col) {
                for (uint64_t serial : pack.upload_cells[upload_index_cell(col, row)]) {
                    // The limit applies before duplicates are removed, so one serial met in many
                    // cells can trigger the fallback.
                    if (n == 64) {
                        overflow = true;
                        break;
                    }
                    fixed[n++] = serial;
                }
            }
        }
    }
    if (!overflow) {
        std::sort(fixed, fixed + n);
        out.assign(fixed, std::unique(fixed, fixed + n));
        return;
    }
    SampledBlock blocks[4];
    const int nb = sampled_blocks(q, t, blocks);
    std::vector<Rect> exact;
    for (int i = 0; i < nb; ++i) {
        const auto pieces = physical_rects(q.page_x + blocks[i].c, q.page_y + blocks[i].va, blocks[i].n, blocks[i].m);
        exact.insert(exact.end(), pieces.begin(), pieces.end());
    }
    upload_index_collect(pack, exact, out);
}

// Cuts each fragment out of what is left of the rectangle, so several fragments can cover it
// together; success means nothing remains.
bool rect_covered(const Rect& r, const std::vector<Fragment>& fragments) {
    if (fragments.empty()) return false;
    std::vector<Fragment> remaining{{r.x, r.y, r.w, r.h, 0, 0}};
    for (const Fragment& f : fragments) {
        const Rect cut{f.x, f.y, f.w, f.h};
        std::vector<Fragment> next;
        for (const Fragment& piece : remaining) {
            const auto parts = subtract_fragment(piece, cut);
            next.insert(next.end(), parts.begin(), parts.end());
        }
        remaining = std::move(next);
        if (remaining.empty()) return true;
    }
    return false;
}

}  // namespace

// Returns -1 for unusable input, 0 for no match, 1 for a single match and 2 when the choice is
// ambiguous. out is cleared first and filled for 1 alone; its strings belong to the pack.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out) {
    if (out) *out = HdTextureMatch{};
    if (!pack || !query || query->depth > 2 || !query->vram || query->vram_words < kVramWords) return -1;
    const HdTextureDrawQuery& q = *query;
    const uint32_t t = q.depth == 0 ? 4 : q.depth == 1 ? 2 : 1;
    Rect rects[16];
    const int rect_count = sampled_rects(q, t, rects);
    std::vector<uint64_t> candidates;
    candidate_serials(*pack, q, t, rects, rect_count, candidates);
    if (candidates.empty()) return 0;

    const bool known = std::any_of(candidates.begin(), candidates.end(), [&](uint64_t serial) {
        const auto u = pack->upload_by_serial.find(serial);
        return u != pack->upload_by_serial.end() && pack->texture_crcs.count(u->second->crc);
    });
    // Stops before the palette is read and hashed when no nearby upload has a CRC in the pack.
    if (!known) return 0;
    const uint32_t clut_hash = q.depth == 2 ? 0 : hd_texture_hash_clut(q.vram, q.vram_words, q.clut_x, q.clut_y, q.depth);

    const EntryRecord* entry = nullptr;
    const Upload* upload = nullptr;
    for (uint64_t serial : candidates) {
        const auto found = pack->upload_by_serial.find(serial);
        if (found == pack->upload_by_serial.end()) continue;
        const Upload& u = *found->second;
        auto e = pack->entries.find(entry_key(u.crc, clut_hash));
        // An entry for the exact palette wins over the "-index" one. Depth 2 has no palette and
        // looks up hash 0 alone.
        if (e == pack->entries.end() && q.depth != 2) e = pack->entries.find(entry_key(u.crc, kHdTextureIndexClut));
        if (e == pack->entries.end()) continue;
        bool covered = true;
        for (int i = 0; i < rect_count && covered; ++i) covered = rect_covered(rects[i], u.fragments);
        if (!covered) continue;
        // Tested after coverage, so an ambiguous key counts only if its upload supplies the whole
        // draw. A second covering upload ends the search too, as neither is preferred.
        if (e->second.ambiguous || upload) return 2;
        entry = &e->second;
        upload = &u;
    }
    if (!upload) return 0;
    if (!out) return 1;
    out->texture_crc = entry->texture_crc;
    out->clut_hash = entry->clut_hash;
    out->path = entry->path.c_str();
    out->hashes_value = entry->hashes_value.c_str();
    out->upload_serial = upload->serial;
    out->upload_width = upload->width;
    out->upload_height = upload->height;
    // The origin is the place inside the upload of the draw's first sampled word. With page_x 320,
    // depth 0 and u_min 8, px is 322; a fragment at x 320 with src_x 16 gives origin_x 2 + 16 =
    // 18.
    const uint32_t px = (q.page_x + q.u_min / t) % kVramWidth, py = (q.page_y + q.v_min) % kVramHeight;
    for (const Fragment& f : upload->fragments) {
        if (f.x <= px && px < f.x + f.w && f.y <= py && py < f.y + f.h) {
            out->origin_x = static_cast<uint16_t>(px - f.x + f.src_x);
            out->origin_y = static_cast<uint16_t>(py - f.y + f.src_y);
            break;
        }
    }
    return 1;
}

int hd_texture_pack_match_draw(const HdTexturePack* pack, uint32_t texpage, uint32_t clut_x, uint32_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               uint64_t vram_words, HdTextureMatch* out) {
    // For example, 0x95 holds depth 1 in bits 7 and 8, page x 5 * 64 = 320 in the low four bits
    // and page y 256 in bit 4.
    const uint32_t depth = (texpage >> 7) & 3;
    if (depth == 3) {
        if (out) *out = HdTextureMatch{};
        return -1;
    }
    HdTextureDrawQuery q{};
    q.page_x = static_cast<uint16_t>((texpage & 0xF) * 64);
    q.page_y = (texpage & 0x10) ? 256 : 0;
    q.depth = static_cast<uint8_t>(depth);
    q.u_min = u_min;
    q.u_max = u_max;
    q.v_min = v_min;
    q.v_max = v_max;
    q.clut_x = static_cast<uint16_t>(clut_x);
    q.clut_y = static_cast<uint16_t>(clut_y);
    q.vram = vram;
    q.vram_words = vram_words;
    return hd_texture_pack_match(pack, &q, out);
}
