// Which parts of VRAM still hold the pixels of each upload the game made, and the grid index
// that finds the uploads under a rectangle.
#include <algorithm>
#include <cstdio>

#include "render/hd_texture_pack_internal.h"

using namespace hd_texture_pack_detail;

namespace hd_texture_pack_detail {

namespace {

// Calls f(cell) for every index cell a non-empty rectangle touches, row by row.
template <typename F>
void for_each_cell(uint32_t x, uint32_t y, uint32_t w, uint32_t h, F&& f) {
    // The last pixel is y + h - 1, so a rectangle ending on a cell edge stays out of the next
    // cell: y = 30, h = 2 ends at 31 and touches row 0, while h = 3 also touches row 1. An h of 0
    // at y = 0 would wrap around, hence the non-empty precondition. The clamp drops cells beyond
    // the grid.
    const uint32_t row_end = std::min((y + h - 1) / 32, kCellRows - 1);
    const uint32_t col_end = std::min((x + w - 1) / 32, kCellColumns - 1);
    for (uint32_t row = y / 32; row <= row_end; ++row)
        for (uint32_t col = x / 32; col <= col_end; ++col) f(upload_index_cell(col, row));
}

// Grows bounds to enclose r as well. Empty bounds are replaced, not merged, because merging would
// pull the result towards their meaningless origin.
void widen(Rect& bounds, const Rect& r) {
    if (bounds.w == 0 || bounds.h == 0) {
        bounds = r;
        return;
    }
    // The far edges must be taken before x and y move, since w and h are measured from the old
    // origin.
    const uint32_t right = std::max(bounds.x + bounds.w, r.x + r.w);
    const uint32_t bottom = std::max(bounds.y + bounds.h, r.y + r.h);
    bounds.x = std::min(bounds.x, r.x);
    bounds.y = std::min(bounds.y, r.y);
    bounds.w = right - bounds.x;
    bounds.h = bottom - bounds.y;
}

// Edges are half-open, so rectangles that merely touch do not overlap: one covering 0 to 31 and
// one starting at 32 give false.
bool overlaps(const Rect& a, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return a.x < x + w && x < a.x + a.w && a.y < y + h && y < a.y + a.h;
}

void set_rect(Upload& u, const Rect& r) {
    u.x = r.x;
    u.y = r.y;
    u.w = r.w;
    u.h = r.h;
}

}  // namespace

// Cells are numbered row by row, so this number is also the position in pack->upload_cells.
uint16_t upload_index_cell(uint32_t column, uint32_t row) { return static_cast<uint16_t>(column + row * kCellColumns); }

// Splits a rectangle that runs over the right or bottom edge of VRAM into up to four pieces that
// lie inside it. Each piece carries the offset of its first pixel within the upload. For example,
// a 30-wide upload starting 10 pixels before the right edge gives a piece 10 wide at offset 0 and
// one 20 wide at x = 0 with offset 10. A zero or oversized dimension gives no pieces.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Fragment> out;
    if (w == 0 || w > kVramWidth || h == 0 || h > kVramHeight) return out;
    const uint32_t x0 = x % kVramWidth, y0 = y % kVramHeight;
    const uint32_t w0 = std::min(w, kVramWidth - x0), h0 = std::min(h, kVramHeight - y0);
    out.push_back({x0, y0, w0, h0, 0, 0});
    if (w > w0) out.push_back({0, y0, w - w0, h0, w0, 0});
    if (h > h0) {
        out.push_back({x0, 0, w0, h - h0, 0, h0});
        if (w > w0) out.push_back({0, 0, w - w0, h - h0, w0, h0});
    }
    return out;
}

std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Rect> out;
    for (const Fragment& f : physical_fragments(x, y, w, h)) out.push_back({f.x, f.y, f.w, f.h});
    return out;
}

// Returns what is left of f once r is cut out, as up to four pieces that do not overlap. A 10x10
// fragment at the origin minus a 2x2 hole at (4,4) leaves 10x4 strips above and below, and 4x2
// pieces left and right: 96 pixels. If r covers f, the result is empty.
std::vector<Fragment> subtract_fragment(const Fragment& f, const Rect& r) {
    if (f.x >= r.x + r.w || r.x >= f.x + f.w || f.y >= r.y + r.h || r.y >= f.y + f.h) return {f};
    const uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.h, r.y + r.h);
    const uint32_t left = std::max(f.x, r.x), right = std::min(f.x + f.w, r.x + r.w);
    std::vector<Fragment> out;
    // The strips above and below take the full width, so the side pieces are limited to the rows
    // between top and bottom. Each source offset moves by the same distance as its piece, which
    // keeps every pixel paired with its place in the upload.
    if (top > f.y) out.push_back({f.x, f.y, f.w, top - f.y, f.src_x, f.src_y});
    if (f.y + f.h > bottom) out.push_back({f.x, bottom, f.w, f.y + f.h - bottom, f.src_x, f.src_y + bottom - f.y});
    if (left > f.x) out.push_back({f.x, top, left - f.x, bottom - top, f.src_x, f.src_y + top - f.y});
    if (f.x + f.w > right)
        out.push_back({right, top, f.x + f.w - right, bottom - top, f.src_x + right - f.x, f.src_y + top - f.y});
    return out;
}

// The bounds can enclose pixels that no fragment holds. An upload wrapped over the right edge has
// pieces at both sides of VRAM, so its bounds span the full width.
Rect fragments_bounds(const std::vector<Fragment>& fragments) {
    Rect bounds;
    for (const Fragment& f : fragments) widen(bounds, {f.x, f.y, f.w, f.h});
    return bounds;
}

// Gives candidates, not proven hits: sharing a 32-pixel cell does not mean overlapping, so the
// caller still has to compare rectangles. Earlier contents of out are discarded.
void upload_index_collect(const HdTexturePack& pack, const std::vector<Rect>& rects, std::vector<uint64_t>& out) {
    out.clear();
    for (const Rect& r : rects) {
        if (r.w == 0 || r.h == 0) continue;
        for_each_cell(r.x, r.y, r.w, r.h, [&](uint16_t cell) {
            const auto& serials = pack.upload_cells[cell];
            out.insert(out.end(), serials.begin(), serials.end());
        });
    }
    // An upload lying in several cells is gathered once per cell. Sorting puts the repeats side by
    // side for unique, so {7,3,7} becomes {3,7}.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Stores the address of the upload, so the entry goes stale as soon as the elements of
// pack->uploads move; a rebuild must follow. The upload must have no recorded cells yet, or its
// serial would be listed twice.
void upload_index_add(HdTexturePack* pack, Upload& upload) {
    if (!pack || upload.fragments.empty() || upload.w == 0 || upload.h == 0) return;
    pack->upload_by_serial[upload.serial] = &upload;
    for_each_cell(upload.x, upload.y, upload.w, upload.h, [&](uint16_t cell) {
        pack->upload_cells[cell].push_back(upload.serial);
        upload.cells.push_back(cell);
    });
}

// Walks the cells recorded when the upload was added, not its current rectangle, so it still finds
// every entry after the fragments have changed.
void upload_index_remove(HdTexturePack* pack, Upload& upload) {
    if (!pack) return;
    for (uint16_t cell : upload.cells) {
        auto& serials = pack->upload_cells[cell];
        serials.erase(std::remove(serials.begin(), serials.end(), upload.serial), serials.end());
    }
    upload.cells.clear();
    pack->upload_by_serial.erase(upload.serial);
}

void upload_index_clear(HdTexturePack* pack) {
    if (!pack) return;
    for (auto& serials : pack->upload_cells) serials.clear();
    pack->upload_by_serial.clear();
    for (Upload& u : pack->uploads) u.cells.clear();
}

// Builds the index again from pack->uploads, refreshing the stored addresses.
void upload_index_rebuild(HdTexturePack* pack) {
    if (!pack) return;
    for (auto& serials : pack->upload_cells) serials.clear();
    pack->upload_by_serial.clear();
    // widen can only grow a non-empty rectangle, so starting from an empty one is what lets the
    // bounds shrink after uploads have gone.
    pack->upload_bounds = Rect{};
    for (Upload& u : pack->uploads) {
        u.cells.clear();
        upload_index_add(pack, u);
        widen(pack->upload_bounds, {u.x, u.y, u.w, u.h});
    }
}

}  // namespace hd_texture_pack_detail

// Records an upload and returns 1, or returns 0 for unusable arguments, with the checksum output
// already set to zero. Pixels beyond w * h are ignored.
int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* pixels, size_t pixel_count, uint32_t* crc_out) {
    if (crc_out) *crc_out = 0;
    if (!pack || !pixels || w < 1 || w > kVramWidth || h < 1 || h > kVramHeight) return 0;
    const size_t count = static_cast<size_t>(w) * h;
    if (pixel_count < count) return 0;
    const uint32_t crc = hd_texture_crc32_words_le(pixels, count);
    // Older uploads must lose these pixels before the new one is added; afterwards, the cut would
    // remove the new upload too.
    hd_texture_pack_invalidate(pack, x, y, w, h);

    Upload upload;
    upload.serial = pack->next_serial++;
    upload.crc = crc;
    // width and height keep the size as uploaded, while x, y, w and h follow the bounds of what is
    // still intact.
    upload.width = w;
    upload.height = h;
    upload.fragments = physical_fragments(x, y, w, h);
    set_rect(upload, fragments_bounds(upload.fragments));
    widen(pack->upload_bounds, {upload.x, upload.y, upload.w, upload.h});
    pack->uploads.push_back(std::move(upload));
    // push_back can move the existing elements, which would leave the addresses in
    // upload_by_serial dangling.
    upload_index_rebuild(pack);
    if (crc_out) *crc_out = crc;
    return 1;
}

// Cuts the rectangle out of every tracked upload and drops the uploads that have nothing left.
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    if (!pack || w < 1 || w > kVramWidth || h < 1 || h > kVramHeight) return;
    const Rect& bounds = pack->upload_bounds;
    if (bounds.w == 0 || bounds.h == 0) return;
    // The quick exit applies only to a rectangle that does not wrap, because a wrapped one also
    // covers pixels at the opposite edge that this comparison would miss.
    if (static_cast<uint32_t>(x) + w <= kVramWidth && static_cast<uint32_t>(y) + h <= kVramHeight &&
        !overlaps(bounds, x, y, w, h))
        return;
    const std::vector<Rect> rects = physical_rects(x, y, w, h);
    std::vector<uint64_t> serials;
    upload_index_collect(*pack, rects, serials);
    // The serials were copied out beforehand because the loop edits the cell lists they came from.
    for (uint64_t serial : serials) {
        auto found = pack->upload_by_serial.find(serial);
        if (found == pack->upload_by_serial.end()) continue;
        Upload& u = *found->second;
        for (const Rect& r : rects) {
            if (!overlaps({u.x, u.y, u.w, u.h}, r.x, r.y, r.w, r.h)) continue;
            std::vector<Fragment> kept;
            for (const Fragment& f : u.fragments) {
                if (overlaps({f.x, f.y, f.w, f.h}, r.x, r.y, r.w, r.h)) {
                    const auto pieces = subtract_fragment(f, r);
                    kept.insert(kept.end(), pieces.begin(), pieces.end());
                } else {
                    kept.push_back(f);
                }
            }
            u.fragments = std::move(kept);
            // The upload leaves the index under its old cells and returns under its new bounds.
            // The reference u stays valid, as it points into pack->uploads and not into the map.
            upload_index_remove(pack, u);
            if (u.fragments.empty()) {
                // An emptied upload stays in the container until the loop ends, since erasing it
                // here would move elements that other index entries point to.
                set_rect(u, Rect{});
                break;
            }
            set_rect(u, fragments_bounds(u.fragments));
            upload_index_add(pack, u);
        }
    }
    const size_t before = pack->uploads.size();
    pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                       [](const Upload& u) { return u.fragments.empty(); }),
                        pack->uploads.end());
    // Erasing shifts the later uploads, so their stored addresses need renewing; with nothing
    // erased, the index is already up to date.
    if (pack->uploads.size() != before) upload_index_rebuild(pack);
}

// next_serial is left running, so serials from before the reset are not handed out again.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
    if (!pack) return;
    pack->uploads.clear();
    upload_index_clear(pack);
    pack->upload_bounds = Rect{};
}

uint64_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

// Writes the uploads holding pixel (x, y), newest first, as JSON objects separated by commas
// without enclosing brackets, and returns how many were written. Coordinates are not wrapped.
int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* out, size_t out_size) {
    if (!out || out_size == 0) return 0;
    out[0] = '\0';
    if (!pack || pack->uploads.empty()) return 0;
    size_t used = 0;
    int count = 0;
    for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
        const Upload& u = *it;
        const Fragment* hit = nullptr;
        for (const Fragment& f : u.fragments) {
            if (f.x <= x && x < f.x + f.w && f.y <= y && y < f.y + f.h) {
                hit = &f;
                break;
            }
        }
        if (!hit) continue;
        const size_t left = out_size - used;
        const int n = std::snprintf(
            out + used, left,
            "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],\"src\":[%u,%u],\"in_pack\":%d}",
            count == 0 ? "" : ",", static_cast<unsigned long long>(u.serial), u.crc, static_cast<unsigned>(u.width),
            static_cast<unsigned>(u.height), hit->x, hit->y, hit->w, hit->h, hit->src_x, hit->src_y,
            hd_texture_pack_has_texture(pack, u.crc));
        // snprintf returns the length it needed, so n equal to left already means the terminator
        // did not fit. Cutting back to used removes the partial object and leaves the complete
        // ones.
        if (n < 0 || static_cast<size_t>(n) >= left) {
            out[used] = '\0';
            return count;
        }
        used += static_cast<size_t>(n);
        ++count;
    }
    return count;
}
