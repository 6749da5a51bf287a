// Texture dumping: how draws sampled the tracked sources, turned into named RGBA images for the
// worker to write, at most once per name.
#include <algorithm>
#include <cstring>

#include "render/duckstation_texture_pack_internal.h"

using namespace duck_texture_detail;

namespace {

// Records which parts of the tracked sources the draws sample and turns these records into named
// images for the worker. dump_draw finds the sources under a draw and record_usage merges the
// sampled rectangle into a record per format and palette. finalize_source passes the records to
// dump_usage, which builds the name and, if it is new, sends the image through hand_off.
// Checkpoints do this for changed sources and keep the records so they can grow; a flush clears
// them and waits for the worker. Failures are kept as text and stop further dump draws until
// reset.
constexpr uint64_t kMaxQueuedDumps = 8;
constexpr uint64_t kMaxQueuedDumpBytes = 33554432;
// Bounds the names remembered; beyond this count the oldest is forgotten first.
constexpr size_t kMaxHistory = 8192;

// Scales 0..31 to 0..255 with rounding: 16 gives (4080 + 15) / 31 = 132, and 31 gives exactly 255.
uint8_t expand5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

// The palette index of texel j of word w.
uint32_t texel_index(uint32_t format, uint16_t w, uint32_t j) {
    // The leftmost texel sits in the lowest bits. Word 0x4321 yields 1, 2, 3, 4 as P4 and 0x21,
    // 0x43 as P8.
    return format == 0 ? (w >> (4 * (j % 4))) & 15 : (w >> (8 * (j % 2))) & 255;
}

// Renders rectangle r, in words relative to the source, from the source's snapshot and the
// recorded palette, so later writes to VRAM do not affect the image.
ImagePtr build_image(const DuckTexturePack& pack, const Source& source, const SourceUsage& usage, const Rect& r,
                     const DuckTextureKey& key) {
    const uint32_t t = texels_per_word(usage.format);
    auto image = std::make_shared<Image>();
    image->width = t * r.width;
    image->height = r.height;
    image->rgba.resize(size_t(image->width) * image->height * 4);
    uint8_t* out = image->rgba.data();
    const bool force_alpha = pack.config.dump_texture_force_alpha_channel;
    for (uint32_t i = 0; i < r.height; ++i)
        for (uint32_t j = 0; j < image->width; ++j) {
            // j counts texels and j / t selects the word. In a P4 source with t = 4, j = 5 reads
            // word 1 and, inside texel_index, texel 5 % 4 = 1. C16 words are the colours
            // themselves.
            const uint16_t w = source.snapshot[size_t(r.y + i) * source.rect.width + r.x + j / t];
            const uint16_t c = usage.format == 2 ? w : usage.palette[texel_index(usage.format, w, j)];
            *out++ = expand5(c & 31);
            *out++ = expand5((c >> 5) & 31);
            *out++ = expand5((c >> 10) & 31);
            *out++ = force_alpha ? 255 : c == 0 ? 0 : (c & 0x8000) && key.semi_transparent ? 143 : 255;
        }
    return image;
}

// The set answers lookups and the queue keeps the age order, so both must hold the same names.
// Callers check for the name first; a duplicate would enter the queue twice and be dropped from
// the set too early.
void remember(DumpHistory& history, const std::string& name) {
    if (history.order.size() > kMaxHistory - 1) {
        history.names.erase(history.order.front());
        history.order.pop_front();
    }
    history.names.insert(name);
    history.order.push_back(name);
}

// Queues one dump, waiting for room; false (with dump_error set) when the worker has failed.
bool hand_off(DuckTexturePack& pack, const std::string& name, ImagePtr image) {
    Worker& w = pack.worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    ensure_worker(w);
    const uint64_t bytes = image->rgba.size();
    // The error is checked on each pass, so a worker failure also ends a wait for room. The
    // largest source, 1024 by 512 words as P4, makes 4096 * 512 * 4 = 8388608 bytes, well under
    // the byte limit, so an emptied queue can take it.
    for (;;) {
        if (!w.worker_error.empty()) {
            pack.dump_error = w.worker_error;
            return false;
        }
        if (w.dump_queue.size() < kMaxQueuedDumps && w.queued_dump_bytes + bytes <= kMaxQueuedDumpBytes) break;
        w.wake.wait(lock);
    }
    // The name is remembered only once there is room for the image, so a failed hand-off can be
    // tried again later.
    remember(*pack.dump_history, name);
    w.queued_dump_bytes += bytes;
    w.dump_queue.push_back(Dump{pack.dumps_dir / (name + ".png"), std::move(image)});
    ++pack.dumped_textures;
    w.wake.notify_one();
    return true;
}

// Returns false only when the image could not be handed to the worker. A usage that is filtered
// out, cannot be named or was dumped before counts as done.
bool dump_usage(DuckTexturePack& pack, const Source& source, const SourceUsage& usage) {
    const DuckTexturePackConfig& cfg = pack.config;
    if (usage.format == 2 && !cfg.dump_c16_textures) return true;
    const uint32_t t = texels_per_word(usage.format);
    Rect r = usage.rect;
    if (source.kind == 1 && cfg.dump_full_texture_pages) r = Rect{0, 0, source.rect.width, source.rect.height};
    // The width threshold is compared in texels, not words: 16 words of P4 count as 64.
    if (t * r.width < cfg.dump_texture_width_threshold || r.height < cfg.dump_texture_height_threshold) return true;
    DuckTextureKey key{};
    // An upload is identified by the hash of its whole block, a page only by the words inside the
    // dumped rectangle, so changes elsewhere on the page do not alter its name.
    key.texture_hash = source.kind == 0 ? source.hash : snapshot_hash(source, r.x, r.y, r.width, r.height);
    key.palette_hash = usage.palette_hash;
    key.source_width = uint16_t(source.rect.width);
    key.source_height = uint16_t(source.rect.height);
    key.texel_x = uint16_t(t * r.x);
    key.texel_y = uint16_t(r.y);
    key.texel_width = uint16_t(t * r.width);
    key.texel_height = uint16_t(r.height);
    key.kind = source.kind;
    key.format = usage.format;
    // Forced alpha makes both variants look the same, so they share one name.
    key.semi_transparent = cfg.dump_texture_force_alpha_channel ? 0 : usage.semi_transparent;
    if (usage.format < 2) {
        key.palette_first = 0;
        key.palette_last = usage.format == 0 ? 15 : 255;
        if (cfg.reduce_palette_range) {
            // Finds the lowest and highest index in use; unused indices between them stay in the
            // range.
            uint32_t lo = 255, hi = 0;
            for (uint32_t y = r.y; y < r.y + r.height; ++y)
                for (uint32_t x = r.x; x < r.x + r.width; ++x) {
                    const uint16_t w = source.snapshot[size_t(y) * source.rect.width + x];
                    for (uint32_t j = 0; j < t; ++j) {
                        const uint32_t index = texel_index(usage.format, w, j);
                        lo = std::min(lo, index);
                        hi = std::max(hi, index);
                    }
                }
            // Indices past the recorded palette are clamped to its last colour. With 64 colours, a
            // highest index of 200 becomes 63.
            const uint32_t top = usage.palette_count ? usage.palette_count - 1u : 0u;
            key.palette_first = uint8_t(std::min(lo, top));
            key.palette_last = uint8_t(std::min(hi, top));
            key.palette_hash = duck_texture_hash_words_le(usage.palette, key.palette_last - key.palette_first + 1u);
        }
    }
    char name[192];
    if (!duck_texture_format_name(&key, name, sizeof name) || !*name) return true;
    // Checked before the image is built, since repeated checkpoints come here with names already
    // dumped.
    if (pack.dump_history->names.count(name)) return true;
    return hand_off(pack, name, build_image(pack, source, usage, r, key));
}

int fail(char* buffer, size_t size, const std::string& text) {
    copy_text(buffer, size, text);
    return -1;
}

// Returns 1 when the draw added something new to dump, 0 when it did not and -1 with a text in
// buffer on failure.
int dump_draw(DuckTexturePack& pack, const HdTextureDrawQuery& q, uint32_t semi, char* buffer, size_t size) {
    Rect draw;
    if (!query_rect(&q, draw)) return 0;
    {
        std::lock_guard<std::mutex> lock(pack.worker.mutex);
        if (!pack.worker.worker_error.empty()) return fail(buffer, size, pack.worker.worker_error);
    }
    // Marking comes before the C16 test, so uploads sampled as C16 count as drawn even when such
    // textures are not dumped.
    for (const Upload& u : pack.uploads)
        if (overlaps(u.rect, draw)) u.source->drawn = 1;
    if (q.depth == 2 && !pack.config.dump_c16_textures) return 0;
    int result = 0;
    if (pack.config.dump_texture_pages) {
        const uint32_t t = texels_per_word(q.depth);
        // A page is 256 texels wide in every format, so its width in words depends on the depth:
        // 64 for P4 at four texels per word.
        const Rect page{q.page_x, q.page_y, 256 / t, 256};
        SourcePtr source;
        // A paletted page gets a separate source for each palette position; for C16 the palette
        // position is ignored.
        for (const PageSource& p : pack.page_sources)
            if (p.format == q.depth && p.source->rect.x == page.x && p.source->rect.y == page.y &&
                (q.depth == 2 || (p.clut_x == q.clut_x && p.clut_y == q.clut_y))) {
                source = p.source;
                break;
            }
        if (!source) {
            source = capture_source(pack, page, q.vram, 1);
            if (!source) return 0;
            pack.page_sources.push_back(PageSource{source, q.depth, q.clut_x, q.clut_y});
        }
        result = record_usage(pack, *source, draw, q, semi);
    } else {
        // record_usage may finalize sources but never changes the upload list.
        for (const Upload& u : pack.uploads) {
            if (!overlaps(u.rect, draw)) continue;
            // Cuts the draw down to the part inside this upload. An upload at x 320 with width 64
            // and a draw at 300 with width 40 give x = 320 and width min(384, 340) - 320 = 20.
            const uint32_t x = std::max(u.rect.x, draw.x), y = std::max(u.rect.y, draw.y);
            const Rect part{x, y, std::min(u.rect.x + u.rect.width, draw.x + draw.width) - x,
                            std::min(u.rect.y + u.rect.height, draw.y + draw.height) - y};
            if (record_usage(pack, *u.source, part, q, semi) == 1) result = 1;
        }
    }
    if (!pack.dump_error.empty()) return fail(buffer, size, pack.dump_error);
    pack.dumps_pending = pack.dumps_pending || result == 1;
    // The clock is read only when something is pending or on every 256th draw, and checkpoints
    // start at least one second apart. After a failed one the pending flag stays set.
    if ((++pack.dump_draw_counter & 0xFF) == 0 || pack.dumps_pending) {
        const auto now = DuckTexturePack::Clock::now();
        if (now >= pack.next_checkpoint) {
            if (duck_texture_pack_checkpoint_dumps(&pack, buffer, size) == -1) return -1;
            pack.next_checkpoint = now + std::chrono::seconds(1);
            pack.dumps_pending = false;
        }
    }
    return result;
}

}  // namespace

namespace duck_texture_detail {

// Returns 1 if the source gained a record or an existing one grew, and 0 if nothing changed or the
// usage was refused. The rectangle is stored relative to the source, as the snapshot is indexed
// that way.
int record_usage(DuckTexturePack& pack, Source& source, const Rect& rect, const HdTextureDrawQuery& q, uint32_t semi) {
    source.drawn = 1;
    SourceUsage usage;
    usage.rect = Rect{rect.x - source.rect.x, rect.y - source.rect.y, rect.width, rect.height};
    usage.format = q.depth;
    usage.clut_x = q.clut_x;
    usage.clut_y = q.clut_y;
    usage.semi_transparent = semi ? 1 : 0;
    if (q.depth < 2) {
        if (q.clut_x % 16 || q.clut_x >= 1024 || q.clut_y >= 512) return 0;
        // A palette near the right edge of VRAM is cut off instead of running into the next row:
        // P8 at column 960 keeps 1024 - 960 = 64 colours.
        usage.palette_count = uint16_t(std::min<uint32_t>(q.depth == 0 ? 16 : 256, 1024u - q.clut_x));
        std::copy_n(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, usage.palette_count, usage.palette);
        usage.palette_hash = duck_texture_hash_words_le(usage.palette, usage.palette_count);
    }
    for (SourceUsage& u : source.usages) {
        // The palette words are compared as well as their hash, so a hash collision cannot merge
        // two different palettes.
        if (u.format != usage.format || u.palette_hash != usage.palette_hash ||
            std::memcmp(u.palette, usage.palette, sizeof u.palette) != 0)
            continue;
        if (usage.format < 2 && (u.clut_x != usage.clut_x || u.clut_y != usage.clut_y)) continue;
        // Merging keeps one bounding rectangle, which may include texels that were never drawn:
        // columns 0..15 and 32..47 become 0..47. A rectangle that grows after a checkpoint can
        // lead to another dump under a new name.
        const Rect merged = bounding(u.rect, usage.rect);
        int result = merged == u.rect ? 0 : 1;
        if (usage.semi_transparent && !u.semi_transparent) result = 1;
        u.rect = merged;
        u.semi_transparent |= usage.semi_transparent;
        source.dirty |= uint8_t(result);
        return result;
    }
    // When the record budget is used up, sources are dumped and their records cleared, in list
    // order, until one slot is free. Sources owned by another pack are passed over because their
    // records are not counted here.
    if (pack.usage_record_count >= kMaxUsageRecords) {
        for (const SourcePtr& s : pack.sources) {
            if (pack.usage_record_count <= kMaxUsageRecords - 1) break;
            if (s->owner != &pack || s->usages.empty()) continue;
            if (!finalize_source(pack, *s, false)) return 0;
        }
        if (pack.usage_record_count >= kMaxUsageRecords) {
            pack.dump_error = "palette record budget exhausted";
            return 0;
        }
    }
    source.usages.push_back(usage);
    ++pack.usage_record_count;
    source.dirty = 1;
    return 1;
}

// Dumps all usages of a source. With keep set the records stay open for later draws, and the name
// history prevents repeats. If any hand-off fails, records and dirty flag remain, so the next
// attempt covers them again.
bool finalize_source(DuckTexturePack& pack, Source& source, bool keep) {
    if (source.owner != &pack) return true;
    bool ok = true;
    for (const SourceUsage& usage : source.usages)
        if (!dump_usage(pack, source, usage)) ok = false;
    if (!ok) return false;
    source.dirty = 0;
    if (!keep) {
        pack.usage_record_count -= source.usages.size();
        source.usages.clear();
    }
    return true;
}

}  // namespace duck_texture_detail

int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi_transparent,
                                char* buffer, size_t size) {
    if (!pack || !query) return -1;
    try {
        return dump_draw(*pack, *query, semi_transparent, buffer, size);
    } catch (const std::exception& e) {
        return fail(buffer, size, *e.what() ? e.what() : "texture dump allocation failed");
    } catch (...) {
        return fail(buffer, size, "texture dump allocation failed");
    }
}

// Queues images for changed sources without waiting for them to be written, though it can block
// while the queue is full.
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* buffer, size_t size) {
    if (!pack) return -1;
    try {
        bool ok = true;
        for (const SourcePtr& s : pack->sources)
            if (s->dirty && !finalize_source(*pack, *s, true)) ok = false;
        return ok ? 1 : fail(buffer, size, pack->dump_error);
    } catch (const std::exception& e) {
        return fail(buffer, size, *e.what() ? e.what() : "texture dump checkpoint allocation failed");
    } catch (...) {
        return fail(buffer, size, "texture dump checkpoint allocation failed");
    }
}

int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* buffer, size_t size) {
    if (!pack) return -1;
    try {
        bool ok = true;
        // This runs before the mutex is taken, because hand_off locks the same non-recursive
        // mutex.
        for (const SourcePtr& s : pack->sources)
            if (!finalize_source(*pack, *s, false)) ok = false;
        Worker& w = pack->worker;
        std::unique_lock<std::mutex> lock(w.mutex);
        // An empty queue is not enough: the last image may already have been taken from it and
        // still be on its way to disk.
        w.wake.wait(lock, [&] { return w.dump_queue.empty() && !w.dump_writing; });
        if (!w.worker_error.empty()) return fail(buffer, size, w.worker_error);
        return ok ? 1 : fail(buffer, size, pack->dump_error);
    } catch (const std::exception& e) {
        return fail(buffer, size, *e.what() ? e.what() : "texture dump finalization allocation failed");
    } catch (...) {
        return fail(buffer, size, "texture dump finalization allocation failed");
    }
}

void duck_texture_pack_reset_dump(DuckTexturePack* pack) {
    if (!pack) return;
    // The flush comes first so that pending records are still checked against the old history. Its
    // result is ignored, as both error texts are cleared below.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    // A new object is created instead of clearing the old one, so another holder of the old
    // history keeps its names.
    pack->dump_history = std::make_shared<DumpHistory>();
    pack->dump_error.clear();
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.worker_error.clear();
}
