// Where textures in VRAM came from: snapshots of CPU uploads (and of texture pages captured for
// dumping), cut or dropped by the VRAM writes, fills and copies that touch them.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "render/duckstation_texture_pack_internal.h"
#include "render/vram_wrap.h"

using namespace duck_texture_detail;

namespace {

// capture_source reads VRAM without checking it, so the entry points that capture must pass this
// test first.
bool vram_usable(const uint16_t* vram, uint64_t vram_words) { return vram && vram_words >= kVramWords; }

// Width is in VRAM words: 256 texels take 64 words at depth 0, 128 at depth 1 and 256 otherwise.
Rect page_area(const MatchCache& m) {
    return Rect{m.page_x, m.page_y, m.depth == 0 ? 64u : m.depth == 1 ? 128u : 256u, 256};
}

// A palette is one line high and is clamped at the right edge of VRAM. A clut_x of 1020 with 16
// entries gives 4 words, and 1024 or more gives an empty width.
Rect palette_row(uint32_t clut_x, uint32_t clut_y, uint32_t count) {
    const uint32_t x = std::min<uint32_t>(clut_x, 1024);
    return Rect{x, clut_y, std::min<uint32_t>(count, 1024 - x), 1};
}

// A cached match rests on the page's texels and, below depth 2, on its palette too, so a write to
// either makes it stale.
bool match_cache_overlaps(const MatchCache& m, const Rect& piece) {
    if (overlaps(page_area(m), piece)) return true;
    return m.depth < 2 && overlaps(palette_row(m.clut_x, m.clut_y, m.depth == 0 ? 16 : 256), piece);
}

// Besides its own pixels, a page source depends on the palette of each recorded paletted usage.
// Overwriting one of those palettes is enough to drop the page.
bool page_source_overlaps(const PageSource& page, const Rect& piece) {
    if (overlaps(page.source->rect, piece)) return true;
    for (const SourceUsage& usage : page.source->usages)
        if (usage.format < 2 && overlaps(palette_row(usage.clut_x, usage.clut_y, usage.palette_count), piece))
            return true;
    return false;
}

// A test that changes nothing, letting invalidate leave early for the writes that touch no record.
// It must cover each list that invalidate trims, or stale entries would survive.
bool anything_overlaps(const DuckTexturePack& pack, const Rect& piece) {
    for (const Upload& upload : pack.uploads)
        if (overlaps(upload.rect, piece)) return true;
    for (const PageSource& page : pack.page_sources)
        if (page_source_overlaps(page, piece)) return true;
    for (const RectHash& r : pack.rect_hash_cache)
        if (overlaps(Rect{r.x, r.y, r.width, r.height}, piece)) return true;
    for (const MatchCache& m : pack.match_caches)
        if (match_cache_overlaps(m, piece)) return true;
    return false;
}

// Rebuilds the upload list around one written piece; true when a record was dropped or cut.
bool cut_uploads(DuckTexturePack& pack, const Rect& piece) {
    bool changed = false;
    std::vector<Upload> rebuilt;
    rebuilt.reserve(pack.uploads.size());
    for (Upload& upload : pack.uploads) {
        const Rect& r = upload.rect;
        if (!overlaps(r, piece)) {
            // Cutting one upload can add up to four records, so the rebuilt list may reach the
            // limit before the old one is used up. Later uploads are then dropped, which counts as
            // a change.
            if (rebuilt.size() >= kMaxRecords)
                changed = true;
            else
                rebuilt.push_back(std::move(upload));
            continue;
        }
        changed = true;
        // The upload is dropped whole if it has been cut as often as the configuration allows, if
        // the write covers it entirely, or if fewer than four free slots remain for its parts.
        if (upload.splits >= pack.config.max_vram_write_splits || contains(piece, r) ||
            rebuilt.size() > kMaxRecords - 4)
            continue;
        const uint32_t ix0 = std::max(r.x, piece.x), iy0 = std::max(r.y, piece.y);
        const uint32_t ix1 = std::min(r.x + r.width, piece.x + piece.width);
        const uint32_t iy1 = std::min(r.y + r.height, piece.y + piece.height);
        // Full-width bands above and below the written area, then what is left to its left and
        // right. A 64x64 upload at 0,0 hit by a 32x32 write at 16,16 leaves 64x16 at the top,
        // 64x16 at y 48, and 16x32 strips at x 0 and x 48.
        const Rect parts[4] = {
            {r.x, r.y, r.width, iy0 - r.y},
            {r.x, iy1, r.width, r.y + r.height - iy1},
            {r.x, iy0, ix0 - r.x, iy1 - iy0},
            {ix1, iy0, r.x + r.width - ix1, iy1 - iy0},
        };
        // Parts with no width or height are skipped. The rest share the original source, whose
        // snapshot stays whole; only the rectangle that is still valid shrinks.
        for (const Rect& part : parts)
            if (part.width && part.height) rebuilt.push_back(Upload{upload.source, part, upload.splits + 1});
    }
    pack.uploads = std::move(rebuilt);
    return changed;
}

// Removes the uploads and page sources that hold this source, so that no record refers to it once
// it has left the source list.
void remove_records_of(DuckTexturePack& pack, const Source* source) {
    pack.uploads.erase(std::remove_if(pack.uploads.begin(), pack.uploads.end(),
                                      [&](const Upload& u) { return u.source.get() == source; }),
                       pack.uploads.end());
    pack.page_sources.erase(std::remove_if(pack.page_sources.begin(), pack.page_sources.end(),
                                           [&](const PageSource& p) { return p.source.get() == source; }),
                            pack.page_sources.end());
}

void invalidate(DuckTexturePack& pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    int parts[4][4];
    // A write may wrap round the edges of VRAM, giving up to four plain rectangles. Their corners
    // are inclusive, hence the + 1 when they become sizes.
    const int n = vram_wrap_split(x, y, width, height, parts);
    std::vector<Rect> pieces;
    for (int i = 0; i < n; ++i)
        pieces.push_back(Rect{uint32_t(parts[i][0]), uint32_t(parts[i][1]), uint32_t(parts[i][2] - parts[i][0] + 1),
                              uint32_t(parts[i][3] - parts[i][1] + 1)});
    bool any = false;
    for (const Rect& piece : pieces) any = any || anything_overlaps(pack, piece);
    if (!any) return;
    // Raised once per write that touches a record, however many pieces it has. Writes that touch
    // nothing leave the revision as it was.
    ++pack.revision;
    bool changed = false;
    for (const Rect& piece : pieces) {
        // The call stands before the || so that it runs for every piece. The other way round, the
        // first change would stop later pieces from being cut.
        changed = cut_uploads(pack, piece) || changed;
        const size_t pages = pack.page_sources.size();
        pack.page_sources.erase(std::remove_if(pack.page_sources.begin(), pack.page_sources.end(),
                                               [&](const PageSource& p) { return page_source_overlaps(p, piece); }),
                                pack.page_sources.end());
        changed = changed || pages != pack.page_sources.size();
        pack.rect_hash_cache.erase(std::remove_if(pack.rect_hash_cache.begin(), pack.rect_hash_cache.end(),
                                                  [&](const RectHash& r) {
                                                      return overlaps(Rect{r.x, r.y, r.width, r.height}, piece);
                                                  }),
                                   pack.rect_hash_cache.end());
        pack.match_caches.erase(std::remove_if(pack.match_caches.begin(), pack.match_caches.end(),
                                               [&](const MatchCache& m) { return match_cache_overlaps(m, piece); }),
                                pack.match_caches.end());
    }
    // Only uploads and page sources keep a source in use. Losing cached hashes or matches alone
    // cannot free one, so the sweep is skipped then.
    if (changed) retire_unused(pack);
}

// Tells whether a write continues the latest upload, as when a texture arrives in strips. After
// 64x16 at 320,0, a 64x16 write at 320,16 joins it if the configured height limit is at least 16.
// The earlier upload must be uncut and its source not marked drawn.
bool coalesces(const DuckTexturePack& pack, const Rect& n) {
    if (pack.uploads.empty()) return false;
    const Upload& p = pack.uploads.back();
    const Rect& s = p.source->rect;
    const bool below = n.height <= pack.config.max_vram_write_coalesce_height && n.x == s.x && n.width == s.width &&
                       s.y + s.height == n.y;
    const bool beside = n.width <= pack.config.max_vram_write_coalesce_width && n.y == s.y && n.height == s.height &&
                        n.x == s.x + s.width;
    return (below || beside) && p.splits == 0 && !p.source->drawn;
}

}  // namespace

namespace duck_texture_detail {

// Copies a rectangle out of VRAM and registers it as the newest source, making room first if
// needed. The rectangle must lie inside VRAM. The result is null when room cannot be made; the
// caller adds the upload or page record.
SourcePtr capture_source(DuckTexturePack& pack, const Rect& rect, const uint16_t* vram, uint8_t kind) {
    const uint64_t need = uint64_t(rect.width) * rect.height * 2;
    // A snapshot larger than the whole budget would not fit even with everything else gone, so it
    // is refused before any older source is given up.
    if (pack.snapshot_budget < need) {
        pack.dump_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    // New sources go to the back of the list, so the front is the oldest. Both the byte budget and
    // the record limits must have room before the loop ends.
    while (pack.snapshot_bytes + need > pack.snapshot_budget || pack.uploads.size() > kMaxRecords - 1 ||
           pack.sources.size() > kMaxRecords - 1) {
        if (pack.sources.empty()) return nullptr;
        // This copy of the pointer keeps the source alive while its records and its list entry are
        // removed.
        SourcePtr oldest = pack.sources.front();
        // Finalizing comes before removal: if it fails, the source and its records stay in place
        // and the capture is given up.
        if (!finalize_source(pack, *oldest, false)) return nullptr;
        remove_records_of(pack, oldest.get());
        pack.snapshot_bytes -= oldest->snapshot.size() * 2;
        pack.sources.pop_front();
        // Cached matches were made while the removed records still existed, so they are all
        // discarded.
        pack.match_caches.clear();
    }
    auto source = std::make_shared<Source>();
    source->rect = rect;
    source->kind = kind;
    source->owner = &pack;
    source->snapshot.resize(size_t(rect.width) * rect.height);
    // VRAM rows are 1024 words apart, while the snapshot packs its rows with no gap.
    for (uint32_t row = 0; row < rect.height; ++row)
        std::copy_n(vram + size_t(rect.y + row) * 1024 + rect.x, rect.width,
                    source->snapshot.data() + size_t(row) * rect.width);
    source->hash = duck_texture_hash_words_le(source->snapshot.data(), source->snapshot.size());
    pack.snapshot_bytes += need;
    pack.sources.push_back(source);
    return source;
}

// Collects the sources that uploads and page sources still point to, then finalizes and frees the
// others. A source that cannot be finalized stays in the list and keeps its share of the byte
// count, so its data is not lost.
void retire_unused(DuckTexturePack& pack) {
    std::unordered_set<const Source*> used;
    for (const Upload& u : pack.uploads) used.insert(u.source.get());
    for (const PageSource& p : pack.page_sources) used.insert(p.source.get());
    for (auto it = pack.sources.begin(); it != pack.sources.end();) {
        if (used.count(it->get())) {
            ++it;
            continue;
        }
        if (finalize_source(pack, **it, false)) {
            pack.snapshot_bytes -= (*it)->snapshot.size() * 2;
            it = pack.sources.erase(it);
        } else {
            // Keeps an earlier, perhaps more exact, message instead of replacing it.
            if (pack.dump_error.empty()) pack.dump_error = "texture dump could not be finalized";
            ++it;
        }
    }
}

}  // namespace duck_texture_detail

// VRAM must already hold the uploaded pixels, since the snapshot is read from there. A write that
// crosses the edge is not tracked and gives 0, but the records under it are still invalidated.
int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                   const uint16_t* vram, uint64_t vram_words) {
    if (!pack) return 0;
    try {
        duck_texture_pack_invalidate(pack, x, y, width, height);
        if (!vram_usable(vram, vram_words) || !width || !height || uint32_t(x) + width > 1024 ||
            uint32_t(y) + height > 512)
            return 0;
        const Rect rect{x, y, width, height};
        Rect area = rect;
        // The earlier strip has had no cut, so VRAM still holds its pixels. Its record is taken
        // off, its source retired if nothing else uses it, and both strips are captured again as
        // one area with one hash.
        if (coalesces(*pack, rect)) {
            area = bounding(pack->uploads.back().source->rect, rect);
            pack->uploads.pop_back();
            retire_unused(*pack);
        }
        SourcePtr source = capture_source(*pack, area, vram, 0);
        if (!source) return 0;
        pack->uploads.push_back(Upload{source, area, 0});
        // The new upload may answer lookups that found nothing before, so remembered results
        // cannot stand.
        pack->match_caches.clear();
        return 1;
    } catch (...) {
        return 0;
    }
}

void duck_texture_pack_invalidate(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    if (!pack || !width || !height) return;
    // A write larger than VRAM would wrap onto itself, so all tracking is reset instead of being
    // split into pieces.
    if (width > 1024 || height > 512) {
        duck_texture_pack_reset_tracking(pack);
        return;
    }
    try {
        invalidate(*pack, x, y, width, height);
    } catch (...) {
        // An exception can strike while the list is half rebuilt and entries have been moved out
        // of it. Clearing the records is the way to keep stale ones from being matched; the
        // sources and their byte count remain.
        pack->uploads.clear();
        pack->page_sources.clear();
        pack->rect_hash_cache.clear();
        pack->match_caches.clear();
    }
}

// Call this before the copy changes VRAM and duck_texture_pack_end_copy after it. The first half
// notes which uploads to restore; the second captures them with their new pixels.
int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint16_t src_x, uint16_t src_y, uint16_t dst_x, uint16_t dst_y,
                                 uint16_t width, uint16_t height, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !vram_usable(vram, vram_words)) return 0;
    try {
        // Discards what an earlier copy left behind if it was begun but never ended.
        pack->pending_copy_sources.clear();
        pack->copy_pending = false;
        if (!width || !height || uint32_t(src_x) + width > 1024 || uint32_t(src_y) + height > 512 ||
            uint32_t(dst_x) + width > 1024 || uint32_t(dst_y) + height > 512) {
            duck_texture_pack_invalidate(pack, dst_x, dst_y, width, height);
            return 0;
        }
        const Rect dst{dst_x, dst_y, width, height};
        if (pack->config.convert_copies_to_writes) {
            for (const Upload& upload : pack->uploads) {
                if (!overlaps(upload.rect, dst)) continue;
                if (!finalize_source(*pack, *upload.source, false)) return 0;
                // Only an upload that encloses the whole destination is restored later. It is
                // noted as rectangles and a split count, because its present snapshot will no
                // longer match VRAM. Uploads that overlap in part are left to the normal cutting.
                if (contains(upload.rect, dst))
                    pack->pending_copy_sources.push_back(PendingCopy{upload.source->rect, upload.rect, upload.splits});
            }
            // Must come before the invalidation below, which would otherwise cut these uploads
            // into pieces. They return whole, with the same split count.
            pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                               [&](const Upload& u) { return contains(u.rect, dst); }),
                                pack->uploads.end());
        }
        duck_texture_pack_invalidate(pack, dst_x, dst_y, width, height);
        pack->copy_pending = true;
        return 1;
    } catch (...) {
        pack->pending_copy_sources.clear();
        return 0;
    }
}

int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !pack->copy_pending || !vram_usable(vram, vram_words)) return 0;
    // Cleared before any work, so each begun copy can be ended just once, even if a capture fails.
    pack->copy_pending = false;
    try {
        for (const PendingCopy& copy : pack->pending_copy_sources) {
            // The whole source rectangle is captured again, not just the upload's part of it, so
            // the snapshot and hash cover the same area as before.
            SourcePtr source = capture_source(*pack, copy.source_rect, vram, 0);
            if (!source) {
                pack->pending_copy_sources.clear();
                return 0;
            }
            pack->uploads.push_back(Upload{source, copy.upload_rect, copy.splits});
        }
        pack->pending_copy_sources.clear();
        pack->match_caches.clear();
        ++pack->revision;
        return 1;
    } catch (...) {
        pack->pending_copy_sources.clear();
        return 0;
    }
}

// Builds the new lists on the side and swaps them in once the budget check and the dump flush have
// both succeeded; until then the pack keeps its own records. Copying a pack to itself does nothing
// and counts as success.
int duck_texture_pack_copy_tracking(DuckTexturePack* pack, DuckTexturePack* from) {
    if (!pack || !from) return 0;
    if (pack == from) return 1;
    try {
        // Maps each original to its single clone, so that parts cut from one upload go on sharing
        // a source. Sources that no record uses are not copied.
        std::unordered_map<const Source*, SourcePtr> clones;
        std::deque<SourcePtr> sources;
        uint64_t bytes = 0, usages = 0;
        const bool same_root = pack->root == from->root;
        auto clone_of = [&](const SourcePtr& old) {
            auto& slot = clones[old.get()];
            if (!slot) {
                slot = std::make_shared<Source>(*old);
                // The cloned source still points to the pack it came from, so its owner has to be
                // replaced.
                slot->owner = pack;
                // With a different root the dump history is not taken over, so sources that have
                // usages are marked dirty again.
                if (!same_root && !slot->usages.empty()) slot->dirty = 1;
                sources.push_back(slot);
                bytes += slot->snapshot.size() * 2;
                usages += slot->usages.size();
            }
            return slot;
        };
        std::vector<Upload> uploads;
        for (const Upload& u : from->uploads) uploads.push_back(Upload{clone_of(u.source), u.rect, u.splits});
        std::vector<PageSource> pages;
        for (const PageSource& p : from->page_sources)
            pages.push_back(PageSource{clone_of(p.source), p.format, p.clut_x, p.clut_y});
        if (bytes > pack->snapshot_budget) return 0;
        // The pack's own sources are about to be replaced, so their dumps have to be flushed
        // first.
        if (duck_texture_pack_flush_dumps(pack, nullptr, 0) != 1) return 0;
        pack->uploads = std::move(uploads);
        pack->page_sources = std::move(pages);
        pack->sources = std::move(sources);
        pack->snapshot_bytes = bytes;
        pack->usage_record_count = usages;
        if (same_root) pack->dump_history = from->dump_history;
        pack->pending_copy_sources.clear();
        pack->copy_pending = false;
        pack->rect_hash_cache.clear();
        pack->match_caches.clear();
        ++pack->revision;
        return 1;
    } catch (...) {
        return 0;
    }
}

void duck_texture_pack_reset_tracking(DuckTexturePack* pack) {
    if (!pack) return;
    const bool flushed = duck_texture_pack_flush_dumps(pack, nullptr, 0) == 1;
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->pending_copy_sources.clear();
    pack->copy_pending = false;
    // If the flush failed, the sources stay, and so do the counters that describe them. The
    // records go either way, so nothing can match the old VRAM contents.
    if (flushed) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->usage_record_count = 0;
    }
    pack->rect_hash_cache.clear();
    pack->match_caches.clear();
    ++pack->revision;
}
