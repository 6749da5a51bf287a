// Replacement file names: "texupload-" or "texpage-", an optional "ST", the format, the hashes,
// the source size, the texel rectangle and, for paletted textures, the palette range.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/utf8.h"
#include "render/duckstation_texture_pack_internal.h"

namespace duck_texture_detail {

// Shifts in four bits per digit and writes out only when the whole text has passed, so a failed
// call leaves it untouched. Length is not fixed here; callers that need exactly 16 digits check
// that themselves.
bool parse_hex64(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        const int d = platform::text_hex_digit(c);
        if (d < 0) return false;
        // If the top four bits are already in use, another digit would push them out, so the text
        // is refused instead of wrapping. Leading zeros do not count towards this limit.
        if (v >> 60) return false;
        v = (v << 4) | uint64_t(d);
    }
    out = v;
    return true;
}

// Accepts digits only, without sign or space, and leaves out alone on failure. Leading zeros are
// allowed, so "007" gives 7.
bool parse_decimal(const std::string& text, uint64_t max, uint64_t& out) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
        // Testing after each digit stops a long number early. With the limits used here, 255 and
        // 65535, v cannot wrap before it is refused.
        if (v > max) return false;
    }
    out = v;
    return true;
}

}  // namespace duck_texture_detail

using namespace duck_texture_detail;

namespace {

// Bounds the names parse accepts and sizes the buffer in stem. The longest name a valid key can
// produce is under 100 characters, so that buffer also has room for the terminating null.
constexpr size_t kMaxNameBytes = 192;

bool parse_u16(const std::string& text, uint16_t& out) {
    uint64_t v = 0;
    if (!parse_decimal(text, 0xFFFF, v)) return false;
    out = uint16_t(v);
    return true;
}

// Splits at the first 'x', so "64x32" gives 64 and 32. A second 'x' lands in the height text and
// fails the digit test. Zero on either side is refused, and neither output changes on failure.
bool dimensions(const std::string& text, uint16_t& width, uint16_t& height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    uint16_t w = 0, h = 0;
    if (!parse_u16(text.substr(0, x), w) || !parse_u16(text.substr(x + 1), h) || !w || !h) return false;
    width = w;
    height = h;
    return true;
}

// Empty fields are kept: "a--b" gives three entries, the middle one empty. The field count in
// parse depends on this, because a doubled dash must not pass as a single one.
std::vector<std::string> split_fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t dash = text.find('-', start);
        fields.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) return fields;
        start = dash + 1;
    }
}

// Fills a local key and copies it out at the very end, so the caller's key keeps its old value
// when any field is refused.
bool parse(const char* name, DuckTextureKey& key) {
    const size_t length = std::strlen(name);
    if (length > kMaxNameBytes) return false;
    std::string text(name, length);
    if (text.find_first_of("/\\") != std::string::npos) return false;
    // The extension test looks at the last dot, while the cut is made at the first, so none of the
    // text between them reaches the fields.
    if (const size_t dot = text.find('.'); dot != std::string::npos) {
        if (!duck_texture_names::image_extension(text)) return false;
        text.resize(dot);
    }
    const std::vector<std::string> f = split_fields(text);
    // Direct colour names have 7 fields. Paletted names have 10: the palette hash after the
    // texture hash, and the first and last palette index at the end. The format then decides which
    // of the two counts is right.
    if (f.size() != 7 && f.size() != 10) return false;
    DuckTextureKey k{};
    if (f[0] == "texupload")
        k.kind = 0;
    else if (f[0] == "texpage")
        k.kind = 1;
    else
        return false;
    std::string format = f[1];
    // Needing a third character leaves a bare "ST" as it is, and it then fails the format test.
    // "STP8" sets the flag and goes on as "P8".
    if (format.size() >= 3 && format.compare(0, 2, "ST") == 0) {
        k.semi_transparent = 1;
        format.erase(0, 2);
    }
    if (format == "P4")
        k.format = 0;
    else if (format == "P8")
        k.format = 1;
    else if (format == "C16")
        k.format = 2;
    else
        return false;
    if (f[2].size() != 16 || !parse_hex64(f[2], k.texture_hash)) return false;
    // Index of the source size field. It moves to 4 when a palette hash comes first, which lets
    // both layouts share the geometry parsing below.
    size_t geometry = 3;
    if (k.format != 2) {
        if (f.size() != 10) return false;
        if (f[3].size() != 16 || !parse_hex64(f[3], k.palette_hash)) return false;
        geometry = 4;
        uint64_t first = 0, last = 0;
        if (f[8].empty() || f[8][0] != 'P' || !parse_decimal(f[8].substr(1), 255, first)) return false;
        if (!parse_decimal(f[9], 255, last)) return false;
        k.palette_first = uint8_t(first);
        k.palette_last = uint8_t(last);
    } else if (f.size() != 7) {
        return false;
    }
    if (!dimensions(f[geometry], k.source_width, k.source_height) || !parse_u16(f[geometry + 1], k.texel_x) ||
        !parse_u16(f[geometry + 2], k.texel_y) || !dimensions(f[geometry + 3], k.texel_width, k.texel_height))
        return false;
    if (!duck_texture_names::valid_key(k)) return false;
    key = k;
    return true;
}

}  // namespace

namespace duck_texture_names {

// Looks only at the part after the last '/', so a dot in a directory name is not taken for an
// extension. Case does not matter.
bool image_extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = platform::text_lower(name.substr(dot));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// The shared gate for both directions: parsing and formatting each refuse a key that fails here.
// Source sizes count 16-bit VRAM words across, while texel positions and sizes count texels, so
// horizontal checks go through t.
bool valid_key(const DuckTextureKey& k) {
    if (k.kind > 1 || k.format > 2 || k.semi_transparent > 1) return false;
    if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512) return false;
    if (k.texel_width < 1 || k.texel_height < 1) return false;
    const uint32_t t = texels_per_word(k.format);
    // The rectangle must start and end on a word boundary. With t of 4, a texel_x of 8 passes and
    // 6 does not.
    if (k.format != 2 && (k.texel_x % t || k.texel_width % t)) return false;
    if (uint32_t(k.texel_x) + k.texel_width > uint32_t(k.source_width) * t) return false;
    if (uint32_t(k.texel_y) + k.texel_height > k.source_height) return false;
    if (k.kind == 1) {
        // A page always spans 256 by 256 texels, so its width in words follows from the format:
        // with t of 4 it must be 64.
        if (k.source_height != 256 || k.source_width != 256 / t) return false;
        if (uint32_t(k.texel_y) + k.texel_height > 256 || uint32_t(k.texel_x) + k.texel_width > 256) return false;
    }
    if (k.format != 2) {
        if (k.palette_first > k.palette_last) return false;
        if (k.format == 0 && k.palette_last > 15) return false;
    } else if (k.palette_hash || k.palette_first || k.palette_last) {
        return false;
    }
    return true;
}

// Gives the name without an extension, or an empty string when the key is not valid.
std::string stem(const DuckTextureKey& key) {
    char buffer[kMaxNameBytes];
    if (!duck_texture_format_name(&key, buffer, sizeof buffer)) return {};
    return buffer;
}

}  // namespace duck_texture_names

int duck_texture_parse_name(const char* name, DuckTextureKey* out) {
    if (!name || !out) return 0;
    try {
        // Text after the first dot is dropped before the field checks, so this test is what covers
        // its bytes. Without a dot, every byte has to match an ASCII field anyway.
        if (std::strchr(name, '.') && platform::utf8_first_invalid(name) != std::string_view::npos) return 0;
        return parse(name, *out) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Hashes are padded to 16 digits because parse requires that exact length.
int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size) {
    if (!buffer || !size || !key || !duck_texture_names::valid_key(*key)) return 0;
    const char* kind = key->kind == 0 ? "texupload" : "texpage";
    const char* prefix = key->semi_transparent ? "ST" : "";
    int n;
    if (key->format == 2)
        n = std::snprintf(buffer, size, "%s-%s%s-%016" PRIX64 "-%ux%u-%u-%u-%ux%u", kind, prefix, "C16",
                          key->texture_hash, unsigned(key->source_width), unsigned(key->source_height),
                          unsigned(key->texel_x), unsigned(key->texel_y), unsigned(key->texel_width),
                          unsigned(key->texel_height));
    else
        n = std::snprintf(buffer, size, "%s-%s%s-%016" PRIX64 "-%016" PRIX64 "-%ux%u-%u-%u-%ux%u-P%u-%u", kind, prefix,
                          key->format == 0 ? "P4" : "P8", key->texture_hash, key->palette_hash,
                          unsigned(key->source_width), unsigned(key->source_height), unsigned(key->texel_x),
                          unsigned(key->texel_y), unsigned(key->texel_width), unsigned(key->texel_height),
                          unsigned(key->palette_first), unsigned(key->palette_last));
    // snprintf returns the length it wanted, so a result of size or more means the name was cut.
    // That counts as failure, although buffer then holds the shortened text.
    return n >= 0 && size_t(n) < size ? 1 : 0;
}
