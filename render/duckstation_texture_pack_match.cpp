// Draw matching: the replacement parts that cover a draw's sampled texels, found through the
// tracked uploads and through hashes of texture-page rectangles, remembered until VRAM changes.
#include <algorithm>

#include "render/duckstation_texture_pack_internal.h"

using namespace duck_texture_detail;

namespace {

// These limits bound one uncached search. Tracked uploads are searched first, then page
// rectangles; both append candidates to one list, which is merged, checked for ambiguity and
// sorted. Exceeding a limit makes the result -1 rather than a partial list. The result, whatever
// it is, goes into the match cache.
constexpr uint64_t kMaxCandidateEntries = 4096;
constexpr uint64_t kMaxHeldCandidates = 256;
constexpr uint64_t kMaxPageRects = 4096;
// Equal to four full VRAM images of 1048576 bytes each. Rectangles whose hash is already cached
// cost nothing here.
constexpr uint64_t kMaxHashBytes = 4194304;
// Also the size of the array in duck_texture_pack_match_draw, which therefore has room for any
// successful result.
constexpr uint64_t kMaxParts = 64;

// State of a single search; t is the number of texels per VRAM word at the draw's depth. Once
// over_budget is set it stays set, and the search gives up.
struct Search {
    DuckTexturePack& pack;
    const HdTextureDrawQuery& q;
    Rect draw;
    uint32_t t;
    std::vector<DuckTextureMatch> found;
    uint64_t examined = 0, page_rects = 0, hash_bytes = 0;
    bool over_budget = false;
};

bool palette_matches(const HdTextureDrawQuery& q, const DuckTextureKey& k) {
    // Direct-colour texels use no palette, so only keys with a zero palette hash fit.
    if (q.depth == 2) return k.palette_hash == 0;
    if (k.palette_first > k.palette_last || (q.depth == 0 && k.palette_last > 15)) return false;
    // A palette must start on a 16-word boundary inside VRAM; this also keeps the row pointer
    // below within the image.
    if (q.clut_x > 1023 || q.clut_x % 16 || q.clut_y > 511) return false;
    const uint32_t full = q.depth == 0 ? 15 : 255;
    const uint16_t* row = q.vram + size_t(q.clut_y) * 1024 + q.clut_x;
    uint64_t hash;
    if (k.palette_first == 0 && k.palette_last == full) {
        // A full 256-colour palette near the right edge is cut there instead of wrapping: at
        // clut_x 960 only 64 words are hashed.
        hash = duck_texture_hash_words_le(row, std::min<uint32_t>(full + 1, 1024 - q.clut_x));
    } else {
        // A partial range is refused when its last index leaves the row: with clut_x 1008, index
        // 15 reaches word 1023 and passes, 16 does not.
        if (uint32_t(q.clut_x) + k.palette_last > 1023) return false;
        hash = duck_texture_hash_words_le(row, uint32_t(k.palette_last) - k.palette_first + 1);
    }
    return hash == k.palette_hash;
}

// Counts one examined entry; false once that budget is exceeded.
bool count_candidate(Search& s) {
    if (++s.examined > kMaxCandidateEntries) s.over_budget = true;
    return !s.over_budget;
}

// False when the list of held candidates is already full.
bool room_for_candidate(Search& s) {
    // Tested before the palette check and the clipping, so with 256 candidates held the next one
    // ends the search even if it would have been rejected.
    if (s.found.size() >= kMaxHeldCandidates) s.over_budget = true;
    return !s.over_budget;
}

void append(Search& s, uint64_t index, int32_t u_origin, int32_t v_origin, int32_t left, int32_t top, int32_t right,
            int32_t bottom) {
    // An empty intersection adds nothing. The rest can be narrowed safely to unsigned, since
    // callers clip left and top to the draw's minimum.
    if (left >= right || top >= bottom) return;
    const DuckTextureEntry& e = s.pack.entries[index];
    DuckTextureMatch m{};
    m.key = e.key;
    // One more than the entry's index, so 0 is left for a cleared match; search subtracts it
    // again.
    m.image_key = index + 1;
    // Borrowed from the entry, and kept in cached parts too, so entries must not be moved or
    // changed while matches are in use.
    m.path = e.path.c_str();
    m.u_origin = u_origin;
    m.v_origin = v_origin;
    m.texel_width = e.key.texel_width;
    m.texel_height = e.key.texel_height;
    m.u_start = left;
    m.v_start = top;
    m.u_count = uint16_t(right - left);
    m.v_count = uint16_t(bottom - top);
    s.found.push_back(m);
}

void upload_candidates(Search& s) {
    const HdTextureDrawQuery& q = s.q;
    const int32_t t = int32_t(s.t);
    const auto& index = s.pack.upload_index[q.depth];
    for (const Upload& upload : s.pack.uploads) {
        const Rect& u = upload.rect;
        if (!overlaps(u, s.draw)) continue;
        // Set before the lookup, so a source counts as drawn even when the pack has no replacement
        // for it.
        upload.source->drawn = 1;
        const Rect& src = upload.source->rect;
        const auto list = index.find(upload.source->hash);
        if (list == index.end()) continue;
        for (uint64_t i : list->second) {
            const DuckTextureKey& k = s.pack.entries[i].key;
            if (!count_candidate(s)) return;
            // The entry's position is relative to the whole original upload, so the upload must
            // have the size recorded in the name.
            if (k.source_width != src.width || k.source_height != src.height) continue;
            const Rect entry_rect{src.x + k.texel_x / s.t, src.y + k.texel_y, k.texel_width / s.t, k.texel_height};
            if (!overlaps(entry_rect, s.draw)) continue;
            if (!room_for_candidate(s)) return;
            // Hashing the palette is the costly test and comes after the cheap geometry checks.
            if (!palette_matches(q, k)) continue;
            // Page-relative texels, signed because an upload may begin left of or above the page.
            // With t 4, source x 352, page_x 320 and texel_x 8 the origin is (352 - 320) * 4 + 8 =
            // 136.
            const int32_t u_origin = (int32_t(src.x) - q.page_x) * t + k.texel_x;
            const int32_t v_origin = int32_t(src.y) - q.page_y + k.texel_y;
            // Clips to three things: the draw, the entry, and the upload's tracked rectangle,
            // which may differ from its source's. Upper bounds are exclusive: a draw of u 130 to
            // 199 over a 64-texel entry at 136 gives 136 to 200.
            const int32_t left = std::max({int32_t(q.u_min), u_origin, (int32_t(u.x) - q.page_x) * t});
            const int32_t top = std::max({int32_t(q.v_min), v_origin, int32_t(u.y) - q.page_y});
            const int32_t right = std::min(
                {int32_t(q.u_max) + 1, u_origin + int32_t(k.texel_width), (int32_t(u.x + u.width) - q.page_x) * t});
            const int32_t bottom = std::min(
                {int32_t(q.v_max) + 1, v_origin + int32_t(k.texel_height), int32_t(u.y + u.height) - q.page_y});
            append(s, i, u_origin, v_origin, left, top, right, bottom);
        }
    }
}

void page_candidates(Search& s) {
    const HdTextureDrawQuery& q = s.q;
    DuckTexturePack& pack = s.pack;
    for (const auto& [rect_key, g] : pack.page_index[q.depth]) {
        const Rect vr{q.page_x + g.texel_x / s.t, q.page_y + g.texel_y, g.texel_width / s.t, g.texel_height};
        if (!overlaps(vr, s.draw)) continue;
        const RectHash* cached = nullptr;
        // The key is the image pointer and the rectangle, not the contents, so this cache must be
        // emptied whenever VRAM is written.
        for (const RectHash& r : pack.rect_hash_cache)
            if (r.vram == q.vram && r.x == vr.x && r.y == vr.y && r.width == vr.width && r.height == vr.height) {
                cached = &r;
                break;
            }
        if (!cached) s.hash_bytes += uint64_t(vr.width) * vr.height * 2;
        if (++s.page_rects > kMaxPageRects || s.hash_bytes > kMaxHashBytes) {
            s.over_budget = true;
            return;
        }
        uint64_t hash;
        if (cached) {
            hash = cached->hash;
        } else {
            // A rectangle reaching outside VRAM hashes to 0, which is then looked up like any
            // other value.
            hash = duck_texture_hash_rect(q.vram, q.vram_words, uint16_t(vr.x), uint16_t(vr.y), uint16_t(vr.width),
                                          uint16_t(vr.height));
            // A limit of 0 turns the cache off; otherwise the oldest hash makes room.
            if (pack.rect_hash_cache_limit) {
                if (pack.rect_hash_cache.size() >= pack.rect_hash_cache_limit) pack.rect_hash_cache.pop_front();
                pack.rect_hash_cache.push_back(RectHash{vr.x, vr.y, vr.width, vr.height, hash, q.vram});
            }
        }
        const auto list = g.by_hash.find(hash);
        if (list == g.by_hash.end()) continue;
        for (uint64_t i : list->second) {
            const DuckTextureKey& k = pack.entries[i].key;
            if (!count_candidate(s) || !room_for_candidate(s)) return;
            if (!palette_matches(q, k)) continue;
            const int32_t gx = int32_t(g.texel_x), gy = int32_t(g.texel_y);
            const int32_t left = std::max(int32_t(q.u_min), gx);
            const int32_t top = std::max(int32_t(q.v_min), gy);
            // The last bound keeps the part within the whole words that were hashed. A 30-texel
            // width at 4 texels per word covers 7 words, so a rectangle at u 0 ends at 28.
            const int32_t right = std::min({int32_t(q.u_max) + 1, gx + int32_t(k.texel_width),
                                            (int32_t(vr.x + vr.width) - q.page_x) * int32_t(s.t)});
            const int32_t bottom =
                std::min({int32_t(q.v_max) + 1, gy + int32_t(g.texel_height), gy + int32_t(k.texel_height)});
            append(s, i, gx, gy, left, top, right, bottom);
        }
    }
}

// The semi-transparency flag is left out on purpose of the comparison, so variants differing only
// in it count as one part and merge can choose between them.
bool same_part(const DuckTextureMatch& a, const DuckTextureMatch& b) {
    return a.key.kind == b.key.kind && a.key.format == b.key.format && a.key.texture_hash == b.key.texture_hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_first == b.key.palette_first &&
           a.key.palette_last == b.key.palette_last && a.u_origin == b.u_origin && a.v_origin == b.v_origin &&
           a.texel_width == b.texel_width && a.texel_height == b.texel_height && a.u_start == b.u_start &&
           a.v_start == b.v_start && a.u_count == b.u_count && a.v_count == b.v_count;
}

std::vector<DuckTextureMatch> merge(const std::vector<DuckTextureMatch>& found, uint32_t semi) {
    std::vector<DuckTextureMatch> parts;
    for (const DuckTextureMatch& c : found) {
        auto same =
            std::find_if(parts.begin(), parts.end(), [&](const DuckTextureMatch& p) { return same_part(p, c); });
        // The first candidate stays unless a later one has the draw's semi-transparency and it
        // does not. If neither variant fits the draw, the first is still used.
        if (same == parts.end())
            parts.push_back(c);
        else if (c.key.semi_transparent == semi && same->key.semi_transparent != semi)
            *same = c;
    }
    return parts;
}

// Page entries come before uploads, then larger areas first. The remaining keys separate pieces of
// one entry, so the order does not depend on how the unordered page index is walked.
bool part_before(const DuckTextureMatch& a, const DuckTextureMatch& b) {
    if (a.key.kind != b.key.kind) return a.key.kind > b.key.kind;
    const uint32_t area_a = uint32_t(a.texel_width) * a.texel_height, area_b = uint32_t(b.texel_width) * b.texel_height;
    if (area_a != area_b) return area_a > area_b;
    if (a.image_key != b.image_key) return a.image_key < b.image_key;
    if (a.v_start != b.v_start) return a.v_start < b.v_start;
    return a.u_start < b.u_start;
}

// Returns 1 with parts, 0 for no match, 2 when a part's name is ambiguous and -1 when a limit is
// passed. Parts are left empty unless the result is 1.
int32_t search(DuckTexturePack& pack, const HdTextureDrawQuery& q, const Rect& draw, uint32_t semi,
               std::vector<DuckTextureMatch>& parts) {
    Search s{pack, q, draw, texels_per_word(q.depth), {}};
    upload_candidates(s);
    if (!s.over_budget) page_candidates(s);
    if (s.over_budget) {
        // Noted once per pack, so repeated failures do not fill the notes.
        if (!pack.page_budget_noted) {
            note(pack, "page candidate geometry/hash budget exceeded");
            pack.page_budget_noted = true;
        }
        return -1;
    }
    parts = merge(s.found, semi);
    if (parts.empty()) return 0;
    if (parts.size() > kMaxParts) {
        parts.clear();
        return -1;
    }
    // Checked after merging, so an ambiguous variant that lost to a better one does not spoil the
    // result.
    for (const DuckTextureMatch& p : parts)
        if (pack.entries[p.image_key - 1].ambiguous) {
            parts.clear();
            return 2;
        }
    std::sort(parts.begin(), parts.end(), part_before);
    return 1;
}

int32_t hand_out(const std::vector<DuckTextureMatch>& parts, int32_t result, DuckTextureMatch* list, uint64_t capacity,
                 uint64_t* count) {
    // A list that is too small receives nothing, and the count stays at the 0 set by the caller.
    if (capacity < parts.size()) return -1;
    std::copy(parts.begin(), parts.end(), list);
    *count = parts.size();
    return result;
}

}  // namespace

namespace duck_texture_detail {

bool query_rect(const HdTextureDrawQuery* q, Rect& out) {
    out = Rect{};
    if (!q) return false;
    const uint32_t t = texels_per_word(q->depth > 2 ? 2 : q->depth);
    // Inclusive texel bounds become whole words: u 5 to 12 at 4 texels per word touches words 1 to
    // 3, a width of 3. The rectangle is filled in even when a check below then refuses the query.
    out = Rect{q->page_x + q->u_min / t, uint32_t(q->page_y) + q->v_min, q->u_max / t + 1u - q->u_min / t,
               uint32_t(q->v_max) - q->v_min + 1u};
    if (!q->vram || q->vram_words < kVramWords || q->depth > 2) return false;
    if (q->u_max < q->u_min || q->v_max < q->v_min) return false;
    // Accepts only multiples of 64 below 1024.
    if (q->page_x & 0xFC3F) return false;
    if (q->page_y != 0 && q->page_y != 256) return false;
    // An 8-bit page is 128 words wide and a 16-bit page 256, so page_x 960 is valid only for 4-bit
    // draws.
    if ((q->depth == 1 && q->page_x + 128 > 1024) || (q->depth == 2 && q->page_x + 256 > 1024)) return false;
    return out.x + out.width <= 1024 && out.y + out.height <= 512;
}

}  // namespace duck_texture_detail

int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi_transparent,
                                  DuckTextureMatch* list, uint64_t capacity, uint64_t* count) {
    if (!count) return -1;
    *count = 0;
    if (!pack || !query || (!list && capacity > 0)) return -1;
    try {
        Rect draw;
        if (!query_rect(query, draw)) return 0;
        const uint32_t semi = semi_transparent ? 1 : 0;
        const HdTextureDrawQuery& q = *query;
        // VRAM is compared by address alone, so these entries hold only while its contents and the
        // tracked uploads stay the same. Results without parts are remembered too, which spares
        // repeating a failed search.
        for (const MatchCache& m : pack->match_caches)
            if (m.semi_transparent == semi && m.vram == q.vram && m.page_x == q.page_x && m.page_y == q.page_y &&
                m.depth == q.depth && m.clut_x == q.clut_x && m.clut_y == q.clut_y && m.u_min == q.u_min &&
                m.u_max == q.u_max && m.v_min == q.v_min && m.v_max == q.v_max)
                return hand_out(m.parts, m.result, list, capacity, count);
        std::vector<DuckTextureMatch> parts;
        const int32_t result = search(*pack, q, draw, semi, parts);
        if (pack->match_caches.size() >= kMaxMatchCaches) pack->match_caches.pop_front();
        MatchCache m;
        m.page_x = q.page_x;
        m.page_y = q.page_y;
        m.depth = q.depth;
        m.u_min = q.u_min;
        m.u_max = q.u_max;
        m.v_min = q.v_min;
        m.v_max = q.v_max;
        m.clut_x = q.clut_x;
        m.clut_y = q.clut_y;
        m.vram = q.vram;
        m.vram_words = q.vram_words;
        m.semi_transparent = semi;
        m.result = result;
        m.parts = parts;
        pack->match_caches.push_back(std::move(m));
        // The complete list was cached first, so a caller refused for lack of capacity can retry
        // with a larger list without a new search.
        return hand_out(parts, result, list, capacity, count);
    } catch (...) {
        *count = 0;
        return -1;
    }
}

int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi_transparent,
                                 DuckTextureMatch* out) {
    if (!out) return -1;
    *out = DuckTextureMatch{};
    if (!pack || !query) return -1;
    DuckTextureMatch parts[kMaxParts];
    uint64_t count = 0;
    const int result = duck_texture_pack_match_parts(pack, query, semi_transparent, parts, kMaxParts, &count);
    if (result != 1) return result;
    const DuckTextureMatch* covering = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        const DuckTextureMatch& p = parts[i];
        // One part must cover the whole draw; two halves do not add up to a match. A part starting
        // at 136 with 64 texels covers u_max 199 but not 200. A second covering part makes the
        // answer ambiguous.
        if (p.u_start <= query->u_min && p.v_start <= query->v_min && query->u_max < p.u_start + p.u_count &&
            query->v_max < p.v_start + p.v_count) {
            if (covering) return 2;
            covering = &p;
        }
    }
    if (!covering) return 0;
    *out = *covering;
    return 1;
}

int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out) {
    // Passing 0 prefers the opaque variant where both exist.
    return duck_texture_pack_match_draw(pack, query, 0, out);
}
