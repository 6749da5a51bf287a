// The texture cache and palette cache the reference raster path samples through: 256 lines of
// four VRAM pixels and one palette, filled from VRAM on demand with every fill charged to the draw.
#include "psx/gpu_sw_renderer.h"

#include <cstring>

#include "psx/state_section.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_reference.h"

namespace {

// The tag is the VRAM index of the first of four consecutive pixels, a multiple of 4. It
// identifies the data without regard to page or depth.
struct TextureCacheLine {
    uint32_t tag;
    uint16_t pixels[4];
    uint32_t valid;
};
static_assert(sizeof(TextureCacheLine) == 16);

struct TextureCacheState {
    TextureCacheLine t172_texture_lines[256];
    uint16_t t172_palette[256];
    uint32_t t172_palette_key, t172_palette_size, t172_palette_valid, t172_control_page;
};
// Lines take 4096 bytes, the palette 512 and the four words 16. The snapshot reports this size but
// goes field by field, so padding would make the two disagree.
static_assert(sizeof(TextureCacheState) == 4624);
// Kept between draws, so the cost of a draw depends on what earlier draws left here.
TextureCacheState s_cache;

void invalidate_lines() {
    for (TextureCacheLine& l : s_cache.t172_texture_lines) l.valid = 0;
}

void apply_page(uint32_t page) {
    invalidate_lines();
    s_cache.t172_control_page = page;
}

// Reading and writing share this one field list, so the two cannot drift apart. The order of the
// fields is the snapshot format.
template <class Io>
void image_fields(Io& io, TextureCacheState& c) {
    for (TextureCacheLine& l : c.t172_texture_lines) {
        io.field(l.tag);
        io.field(l.pixels);
        io.field(l.valid);
    }
    io.field(c.t172_palette);
    io.field(c.t172_palette_key);
    io.field(c.t172_palette_size);
    io.field(c.t172_palette_valid);
    io.field(c.t172_control_page);
}

uint16_t vram_at(uint32_t index) { return g_vram[index & 0x7FFFFu]; }

}  // namespace

uint16_t source_texel(SourceRasterContext* ctx, uint32_t u, uint32_t v, uint32_t window, uint32_t texpage) {
    const uint32_t mask_x = window & 0x1F, mask_y = (window >> 5) & 0x1F;
    const uint32_t off_x = (window >> 10) & 0x1F, off_y = (window >> 15) & 0x1F;
    // Window fields count in units of 8 texels: coordinate bits under the mask are replaced by the
    // offset's bits. With mask 1 and offset 1, u = 5 becomes 13.
    u = ((u & ~(mask_x * 8)) | ((off_x & mask_x) * 8)) & 0xFF;
    v = ((v & ~(mask_y * 8)) | ((off_y & mask_y) * 8)) & 0xFF;
    const int depth = ctx->depth;
    // Halfword column of the texel: four texels share a halfword at 4-bit, two at 8-bit. It can
    // pass 1023; page 15 with a 15-bit u of 255 gives 1215, which the tag's mask wraps to column
    // 188 of the same row.
    const uint32_t hx = (texpage & 0xF) * 64 + (u >> (2 - depth));
    const uint32_t row = ((texpage >> 4) & 1) * 256 + v;
    const uint32_t tag = row * 1024 + (hx & 0x3FC);
    // Direct mapped: 4 lines across by 64 rows at 4-bit, 8 by 32 otherwise. The page is not part
    // of the index, so pages compete for lines and the tag tells them apart.
    const uint32_t index = depth == 0 ? ((u >> 4) & 3) + (v & 0x3F) * 4 : ((u >> (4 - depth)) & 7) + (v & 0x1F) * 8;
    TextureCacheLine& line = s_cache.t172_texture_lines[index];
    // A hit returns the pixels as they were loaded, even if VRAM has been written since.
    if (!line.valid || line.tag != tag) {
        line.tag = tag;
        for (uint32_t i = 0; i < 4; i++) line.pixels[i] = vram_at(tag + i);
        line.valid = 1;
        ctx->cost += 4;
    }
    const uint16_t h = line.pixels[hx & 3];
    if (depth == 2) return h;
    if (depth == 1) return s_cache.t172_palette[(h >> ((u & 1) * 8)) & 0xFF];
    // Texels are packed from the low bits up, so u & 3 = 0 reads the lowest nibble.
    return s_cache.t172_palette[(h >> ((u & 3) * 4)) & 0xF];
}

void source_texture_palette(SourceRasterContext* ctx) {
    const SourceTextureInfo* t = ctx->texture;
    if (!t || ctx->depth == 2 || !t->palette_load) return;
    const uint32_t n = ctx->depth == 1 ? 256 : 16;
    const uint32_t key = t->clut & 0x7FFFu;
    // The size must match as well as the key, so a 256-entry palette is not reused for a 16-entry
    // request at the same place.
    if (s_cache.t172_palette_valid && s_cache.t172_palette_key == key && s_cache.t172_palette_size == n) return;
    // The key holds the row above bit 6 and the column in steps of 16 below it: 0x41 is row 1,
    // column 16. Entries running past column 1023 wrap within the row.
    for (uint32_t i = 0; i < n; i++)
        s_cache.t172_palette[i] = vram_at((key >> 6) * 1024 + (((key & 0x3F) * 16 + i) & 0x3FF));
    ctx->cost += n;
    s_cache.t172_palette_key = key;
    s_cache.t172_palette_size = n;
    s_cache.t172_palette_valid = 1;
}

void sw_source_texture_control(int event, uint32_t value) {
    const uint32_t page = value & 0x19F;
    switch (event) {
        case 0:
            invalidate_lines();
            s_cache.t172_palette_valid = 0;
            std::memset(s_cache.t172_palette, 0, sizeof s_cache.t172_palette);
            s_cache.t172_control_page = 0;
            break;
        case 1:
            invalidate_lines();
            s_cache.t172_palette_valid = 0;
            break;
        case 2: invalidate_lines(); break;
        case 3:
            if (page != s_cache.t172_control_page) apply_page(page);
            break;
        case 4:
            apply_page(page);
            s_cache.t172_palette_valid = 0;
            break;
        case 5: {
            const uint32_t old = s_cache.t172_control_page;
            if (page == old) break;
            if ((page & 0x1F) != (old & 0x1F)) {
                apply_page(page);
            } else if (((page >> 7) & 3) && ((old >> 7) & 3)) {
                // The base is unchanged and both depths are 8-bit or 15-bit, which share the 8 by
                // 32 line layout in source_texel, so the lines are kept. Moving to or from 4-bit
                // flushes them.
                s_cache.t172_control_page = page;
            } else {
                apply_page(page);
            }
            break;
        }
        default: break;
    }
}

uint32_t sw_source_texture_snapshot_bytes() { return sizeof(TextureCacheState); }

void sw_source_texture_snapshot_write(void* out) {
    if (!out) return;
    StateSection io = StateSection::writing(out, sizeof(TextureCacheState));
    image_fields(io, s_cache);
}

int sw_source_texture_snapshot_read(const void* data, uint32_t size, int apply) {
    if (!data || size != sizeof(TextureCacheState)) return 0;
    // Decoded and checked here first, so a refused snapshot leaves the live cache as it was. With
    // apply at 0 the call only validates. Being static, the buffer is shared between calls, which
    // must not overlap.
    static TextureCacheState image;
    StateSection io = StateSection::reading(data, size);
    image_fields(io, image);
    if (!io.consumed_all()) return 0;
    for (const TextureCacheLine& l : image.t172_texture_lines)
        if (l.tag > 0x7FFFF || l.valid > 1) return 0;
    // Size 0 is accepted because it is the state before any palette has been loaded.
    const uint32_t n = image.t172_palette_size;
    if (image.t172_palette_key > 0xFFFF || (n != 0 && n != 16 && n != 256) || image.t172_palette_valid > 1 ||
        (image.t172_control_page & ~0x19Fu))
        return 0;
    if (apply) s_cache = image;
    return 1;
}
