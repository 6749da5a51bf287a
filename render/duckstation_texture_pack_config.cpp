// config.yaml of a pack: a line-based subset of YAML (top-level "Key: value" lines and an
// "Aliases:" block of indented "name: path" lines). Anything else is noted and skipped.
#include <cstring>
#include <sstream>
#include <system_error>

#include "platform/input_file.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "render/duckstation_texture_pack_internal.h"

namespace fs = std::filesystem;
using namespace duck_texture_detail;

namespace {

// Turns a pack's config.yaml into configuration fields, cache limits and extra replacement
// entries. read_config walks the text line by line, unquotes both halves of each pair and picks
// the target by indentation: top-level pairs go to apply_setting, indented ones below "Aliases" to
// read_alias. read_alias may take one more line from the same stream, so the two share the read
// position. A rejected line changes no setting and adds no entry, and reading goes on after it.
constexpr uint64_t kMaxConfigBytes = 1048576;
constexpr size_t kMaxLineChars = 4096;
constexpr uint64_t kMiB = 1048576;

std::string trim(const std::string& s) { return platform::text_trim(s, " \t\r\n"); }

enum class Kind { u16, flag, cache_entries, cache_mib_snapshot, cache_mib_decode };

// Ties an option name to the place its value is stored. The kind must match the type of the field
// at the offset, because apply_setting writes through a raw byte pointer: two bytes for u16, one
// for flag. A one-byte field listed as u16 would have its neighbour overwritten as well.
struct Setting {
    const char* key;
    Kind kind;
    size_t offset;  // into DuckTexturePackConfig, for u16 and flag
};

// The three cache options carry offset 0 only as a filler; their kinds select members of the pack
// or its worker instead of a configuration field.
const Setting kSettings[] = {
    {"MaxVRAMWriteSplits", Kind::u16, offsetof(DuckTexturePackConfig, max_vram_write_splits)},
    {"MaxVRAMWriteCoalesceWidth", Kind::u16, offsetof(DuckTexturePackConfig, max_vram_write_coalesce_width)},
    {"MaxVRAMWriteCoalesceHeight", Kind::u16, offsetof(DuckTexturePackConfig, max_vram_write_coalesce_height)},
    {"DumpTextureWidthThreshold", Kind::u16, offsetof(DuckTexturePackConfig, dump_texture_width_threshold)},
    {"DumpTextureHeightThreshold", Kind::u16, offsetof(DuckTexturePackConfig, dump_texture_height_threshold)},
    {"DumpVRAMWriteWidthThreshold", Kind::u16, offsetof(DuckTexturePackConfig, dump_vram_write_width_threshold)},
    {"DumpVRAMWriteHeightThreshold", Kind::u16, offsetof(DuckTexturePackConfig, dump_vram_write_height_threshold)},
    {"DumpTexturePages", Kind::flag, offsetof(DuckTexturePackConfig, dump_texture_pages)},
    {"DumpFullTexturePages", Kind::flag, offsetof(DuckTexturePackConfig, dump_full_texture_pages)},
    {"DumpTextureForceAlphaChannel", Kind::flag, offsetof(DuckTexturePackConfig, dump_texture_force_alpha_channel)},
    {"DumpVRAMWriteForceAlphaChannel", Kind::flag,
     offsetof(DuckTexturePackConfig, dump_vram_write_force_alpha_channel)},
    {"DumpC16Textures", Kind::flag, offsetof(DuckTexturePackConfig, dump_c16_textures)},
    {"ReducePaletteRange", Kind::flag, offsetof(DuckTexturePackConfig, reduce_palette_range)},
    {"ConvertCopiesToWrites", Kind::flag, offsetof(DuckTexturePackConfig, convert_copies_to_writes)},
    {"ReplacementScaleLinearFilter", Kind::flag, offsetof(DuckTexturePackConfig, replacement_scale_linear_filter)},
    {"MaxHashCacheEntries", Kind::cache_entries, 0},
    {"MaxHashCacheVRAMUsageMB", Kind::cache_mib_snapshot, 0},
    {"MaxReplacementCacheVRAMUsage", Kind::cache_mib_decode, 0},
};

// Option names must match in exact case, while boolean words are compared in lower case. An
// invalid value leaves the field as it was, so an option given twice ends up with its last valid
// value.
void apply_setting(DuckTexturePack& pack, const std::string& key, const std::string& value) {
    const Setting* setting = nullptr;
    for (const Setting& s : kSettings)
        if (key == s.key) setting = &s;
    if (!setting) {
        note(pack, "unsupported config.yaml option: " + key);
        return;
    }
    auto* base = reinterpret_cast<uint8_t*>(&pack.config);
    uint64_t n = 0;
    switch (setting->kind) {
        case Kind::u16:
            if (!parse_decimal(value, 0xFFFF, n)) {
                note(pack, "invalid config.yaml integer: " + key);
                return;
            }
            *reinterpret_cast<uint16_t*>(base + setting->offset) = uint16_t(n);
            return;
        case Kind::flag: {
            const std::string v = platform::text_lower(value);
            uint8_t flag;
            if (v == "true" || v == "1" || v == "yes" || v == "on")
                flag = 1;
            else if (v == "false" || v == "0" || v == "no" || v == "off")
                flag = 0;
            else {
                note(pack, "invalid config.yaml boolean: " + key);
                return;
            }
            base[setting->offset] = flag;
            return;
        }
        default:
            if (!parse_decimal(value, 0xFFFFFFFFu, n)) {
                note(pack, "invalid config.yaml cache limit: " + key);
                return;
            }
            // Large cache limits are clamped, not refused: 5000 entries become 4096, and 100 MiB
            // become 64 * 1048576 = 67108864 bytes. Clamping before the multiplication also keeps
            // the product small.
            if (setting->kind == Kind::cache_entries)
                pack.rect_hash_cache_limit = n > 4096 ? 4096 : n;
            else if (setting->kind == Kind::cache_mib_snapshot)
                pack.snapshot_budget = (n > 64 ? 64 : n) * kMiB;
            else
                pack.worker.decode_budget = (n > 64 ? 64 : n) * kMiB;
            return;
    }
}

// A relative path below the replacements folder naming an image: no drive or server, no leading
// separator, no ".." component.
bool alias_path_usable(const std::string& value) {
    if (value.empty() || platform::utf8_first_invalid(value) != std::string_view::npos) return false;
    if (value.size() >= 2 && value[1] == ':' &&
        ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z')))
        return false;
    // Joining with an absolute path makes std::filesystem drop the left side, so such a value
    // would leave the replacements folder.
    if (value[0] == '/' || value[0] == '\\') return false;
    // Compares whole components, with both separators accepted on every platform. "a/../b.png"
    // yields "a", then ".." and is refused, while "a..b/c.png" passes because no component equals
    // "..".
    size_t start = 0;
    for (;;) {
        const size_t sep = value.find_first_of("/\\", start);
        if (value.compare(start, sep == std::string::npos ? std::string::npos : sep - start, "..") == 0) return false;
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    return duck_texture_names::image_extension(value);
}

// Column of the first character that is neither a space nor a tab; npos for a blank line.
size_t indent_of(const std::string& line) { return line.find_first_not_of(" \t"); }

// Adds one alias as a further entry. The key must itself parse as a replacement name; the value is
// either the path or a YAML block marker that puts the path on the next line.
void read_alias(DuckTexturePack& pack, const std::string& key, std::string value, std::istringstream& in) {
    DuckTextureKey parsed{};
    if (!duck_texture_parse_name(key.c_str(), &parsed)) {
        note(pack, "invalid alias key");
        return;
    }
    if (value == "|" || value == "|-" || value == ">" || value == ">-") {
        // The path line is consumed here even when it is then refused, so read_config does not see
        // it as a pair of its own.
        std::string next;
        if (!std::getline(in, next)) {
            note(pack, "unsupported alias block");
            return;
        }
        const size_t indent = indent_of(next);
        // A block line needs at least four columns of indentation, a tab counting as one. A blank
        // line passes this test but becomes an empty value, which the path check below refuses.
        if (indent != std::string::npos && indent < 4) {
            note(pack, "unsupported alias block");
            return;
        }
        value = trim(next);
    }
    if (!alias_path_usable(value)) {
        note(pack, "unsupported alias path");
        return;
    }
    const fs::path target = pack.replacements_dir / value;
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) {
        note(pack, "alias target missing");
        return;
    }
    // A stem that already has an entry keeps it, and the alias is dropped without a note.
    if (pack.entry_by_stem.count(duck_texture_names::stem(parsed))) return;
    add_entry(pack, parsed, target);
}

}  // namespace

namespace duck_texture_detail {

// Quoted text is returned as it stands between the quotes, with no escapes processed, so 'a #
// b.png' keeps its hash sign. In unquoted text a comment needs a blank before the hash sign: "8 #
// rows" gives "8", but "a#b" stays whole.
std::string config_unquote(const std::string& text) {
    std::string t = trim(text);
    if (t.size() >= 2 && (t[0] == '\'' || t[0] == '"') && t.back() == t[0]) return t.substr(1, t.size() - 2);
    if (const size_t comment = t.find(" #"); comment != std::string::npos) t = trim(t.substr(0, comment));
    return t;
}

void read_config(DuckTexturePack& pack) {
    const fs::path file = fs::path(pack.root) / "config.yaml";
    std::error_code ec;
    // The file is optional, so a missing one leaves the configuration untouched and adds no note.
    if (!fs::exists(fs::status(file, ec)) || ec) return;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kMaxConfigBytes) {
        note(pack, "config.yaml exceeds 1 MiB");
        return;
    }
    std::string text, why;
    if (!platform::read_input_file(file.string(), kMaxConfigBytes, text, why)) return;
    std::istringstream in(text);
    std::string line;
    bool aliases = false;
    while (std::getline(in, line)) {
        const std::string trimmed = trim(line);
        // Blank and comment lines are skipped before the indentation test, so they do not end an
        // alias block. The test also ensures that line[0] below exists.
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (line.size() > kMaxLineChars) {
            note(pack, "oversized config.yaml line");
            continue;
        }
        // Splitting at the first colon lets the value contain further ones.
        const size_t colon = trimmed.find(':');
        if (colon == std::string::npos) {
            note(pack, "unsupported config.yaml syntax");
            continue;
        }
        const std::string key = config_unquote(trimmed.substr(0, colon));
        const std::string value = config_unquote(trimmed.substr(colon + 1));
        // Indentation has to be read from the raw line, since trimming has removed it from the
        // other copy.
        if (line[0] == ' ' || line[0] == '\t') {
            if (aliases)
                read_alias(pack, key, value, in);
            else
                note(pack, "unsupported nested config.yaml option: " + key);
            continue;
        }
        if (key == "Aliases") {
            aliases = true;
            continue;
        }
        // Any other top-level key closes the alias block; indented lines after it are noted as
        // unsupported nesting.
        aliases = false;
        apply_setting(pack, key, value);
    }
}

}  // namespace duck_texture_detail
