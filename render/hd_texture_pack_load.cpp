// Finding the pack folder, reading its numeric PNG names and Hashes.ini, the pack identity and
// the record's life cycle.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "platform/input_file.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "render/hd_texture_pack_internal.h"

namespace fs = std::filesystem;
using namespace hd_texture_pack_detail;

namespace hd_texture_pack_detail {

namespace {

// Turns a pack folder into a loaded HdTexturePack and answers simple questions about it.
// hd_texture_pack_create runs build_pack, which resolves the folder, picks one of two layouts,
// reads Hashes.ini and then records each numeric PNG under the 64-bit key of its two hashes. The
// same key reader serves file names and Hashes.ini, which is how a value finds its image. Problems
// inside build_pack travel as exceptions and become a message and a 0 result in
// hd_texture_pack_create.
bool parse_hex_field(const std::string& text, uint32_t& value) {
    // Eight hex digits fill 32 bits exactly, so the length limit keeps the shifts below from
    // pushing a digit out.
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        const int d = platform::text_hex_digit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

}  // namespace

// Both outputs stay untouched unless the whole text parses. "1A2B-index" gives 0x1A2B and
// kHdTextureIndexClut, the value that draw matching falls back to when no entry has the exact
// palette hash.
bool parse_key_text(const std::string& text, uint32_t& texture_crc, uint32_t& clut_hash) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
    const std::string before = text.substr(0, dash);
    const std::string after = text.substr(dash + 1);
    uint32_t crc = 0, clut = 0;
    if (!parse_hex_field(before, crc)) return false;
    if (platform::text_lower(after) == "index") {
        clut = kHdTextureIndexClut;
    } else if (!parse_hex_field(after, clut)) {
        return false;
    }
    texture_crc = crc;
    clut_hash = clut;
    return true;
}

// Looks at the last path element alone, so a full path works as well as a bare name.
bool parse_png_filename(const fs::path& name, uint32_t& texture_crc, uint32_t& clut_hash) {
    const fs::path file = name.filename();
    if (platform::text_lower(psx_path::utf8(file.extension())) != ".png") return false;
    return parse_key_text(psx_path::utf8(file.stem()), texture_crc, clut_hash);
}

std::unordered_map<uint64_t, std::string> parse_hashes_ini(const std::string& text) {
    std::unordered_map<uint64_t, std::string> values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = platform::text_trim(line);
        // Section headings are skipped rather than tracked, so keys from all sections share one
        // map.
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        uint32_t crc = 0, clut = 0;
        if (!parse_key_text(platform::text_trim(line.substr(0, eq)), crc, clut)) continue;
        std::string value = platform::text_trim(line.substr(eq + 1));
        // An empty value is passed over before the store, so it does not erase an earlier value of
        // the same key.
        if (value.empty()) continue;
        values[entry_key(crc, clut)] = std::move(value);
    }
    return values;
}

}  // namespace hd_texture_pack_detail

namespace {

// A failure with one of the fixed messages of pack loading.
struct LoadFailure {
    const char* message;
};

bool regular_file_at(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_numeric_png(const fs::directory_entry& e) {
    std::error_code ec;
    if (!e.is_regular_file(ec)) return false;
    uint32_t crc = 0, clut = 0;
    return parse_png_filename(e.path(), crc, clut);
}

// A null or empty argument falls back to the environment variable. The result is an absolute,
// normalized path that was a directory when tested.
fs::path resolve_root(const char* root) {
    const char* text = root && *root ? root : std::getenv("KESTRIVEL_HD_TEXTURE_ROOT");
    if (!text || !*text) throw LoadFailure{"HD asset root is unset (KESTRIVEL_HD_TEXTURE_ROOT)"};
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(text), ec);
    if (ec) throw LoadFailure{"HD asset root is not a directory"};
    p = p.lexically_normal();
    // "a/b/" names the folder b: drop the empty last element so that its parent is a.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    if (!fs::is_directory(p, ec)) throw LoadFailure{"HD asset root is not a directory"};
    return p;
}

struct Layout {
    fs::path replacement_dir;
    fs::path hashes_ini;
};

// One numeric PNG directly in the root makes the root itself the replacement directory; otherwise
// the root must hold Hashes.ini and a single subdirectory with the suffix.
Layout find_layout(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_numeric_png(*it)) {
            const fs::path own = root / "Hashes.ini";
            // Hashes.ini may lie one level above the PNGs. That second path is not tested here,
            // because a file that cannot be read just yields no values.
            return {root, regular_file_at(own) ? own : root.parent_path() / "Hashes.ini"};
        }
    }
    const fs::path own = root / "Hashes.ini";
    if (!regular_file_at(own)) throw LoadFailure{"no numeric PNGs or Hashes.ini + replacement directory found"};
    static const std::string kSuffix = "-texture-replacements";
    std::vector<fs::path> found;
    ec.clear();
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dir_ec;
        if (!it->is_directory(dir_ec)) continue;
        const std::string name = platform::text_lower(psx_path::utf8(it->path().filename()));
        // The length test comes first because the subtraction would wrap for a name shorter than
        // the suffix.
        if (name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
            found.push_back(it->path());
    }
    if (found.size() != 1) throw LoadFailure{"pack root must contain exactly one *-texture-replacements directory"};
    return {found[0], own};
}

// A missing or unreadable file (or one that is no regular file) has no lines.
std::string read_hashes_ini(const fs::path& path) {
    std::string text, why;
    if (!platform::read_input_file(path.native(), kMaxFileBytes, text, why)) return {};
    return text;
}

// FNV-1a over the keys, each fed low byte first. Paths and Hashes.ini values do not alter the
// result.
uint32_t pack_identity(const std::unordered_map<uint64_t, EntryRecord>& entries) {
    std::vector<uint64_t> keys;
    keys.reserve(entries.size());
    for (const auto& [key, entry] : entries) keys.push_back(key);
    // The map's iteration order is unspecified; sorting makes equal key sets give equal
    // identities.
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t key : keys) {
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<uint8_t>(key >> (8 * i));
            h *= 0x01000193u;
        }
    }
    // 0 is what hd_texture_pack_identity returns for a null pack, so a real pack must not have it.
    return h == 0 ? 1 : h;
}

std::unique_ptr<HdTexturePack> build_pack(const char* root_text) {
    const fs::path root = resolve_root(root_text);
    const Layout layout = find_layout(root);
    auto pack = std::make_unique<HdTexturePack>();
    pack->root = psx_path::utf8(root);
    pack->replacement_dir = psx_path::utf8(layout.replacement_dir.lexically_normal());
    const auto hashes = parse_hashes_ini(read_hashes_ini(layout.hashes_ini));
    pack->hashes_ini_count = hashes.size();

    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(layout.replacement_dir, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
        if (is_numeric_png(*it)) files.push_back(it->path());
    // Covers both a failed open and a failed step, so a partly read directory is not taken for the
    // whole pack.
    if (ec) throw LoadFailure{"failed to scan replacement directory"};
    if (files.empty()) throw LoadFailure{"replacement directory has no numeric PNGs"};
    // Directory order is unspecified; sorting fixes which of several files with one key supplies
    // the stored path.
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        uint32_t crc = 0, clut = 0;
        parse_png_filename(file, crc, clut);
        ++pack->png_count;
        const uint64_t key = entry_key(crc, clut);
        auto found = pack->entries.find(key);
        // Different names can give one key, as "1A-2B.png" and "001a-2b.png" do. The entry is
        // marked and counted once: three such files give png_count 3, one entry and
        // ambiguous_count 1.
        if (found != pack->entries.end()) {
            if (!found->second.ambiguous) {
                found->second.ambiguous = true;
                ++pack->ambiguous_count;
            }
            continue;
        }
        EntryRecord entry;
        entry.texture_crc = crc;
        entry.clut_hash = clut;
        entry.path = psx_path::utf8(file.lexically_normal());
        if (auto value = hashes.find(key); value != hashes.end()) entry.hashes_value = value->second;
        pack->entries.emplace(key, std::move(entry));
        // Holds the CRCs of ambiguous entries too, so that matching can get far enough to report
        // the ambiguity.
        pack->texture_crcs.insert(crc);
    }
    pack->identity = pack_identity(pack->entries);
    return pack;
}

void put_error(char* error, size_t error_size, const char* message) {
    if (error && error_size > 0) std::snprintf(error, error_size, "%s", message);
}

}  // namespace

int hd_texture_pack_create(const char* root, HdTexturePack** out, char* error, size_t error_size) {
    if (!out) {
        put_error(error, error_size, "out_pack is null");
        return 0;
    }
    *out = nullptr;
    try {
        *out = build_pack(root).release();
        put_error(error, error_size, "");
        return 1;
    } catch (const LoadFailure& failure) {
        put_error(error, error_size, failure.message);
    } catch (const std::exception& e) {
        put_error(error, error_size, e.what());
    }
    return 0;
}

// The strings in the result are borrowed from the pack and must not be used after it is destroyed.
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info) {
    if (!info) return;
    *info = HdTexturePackInfo{};
    if (!pack) return;
    info->root = pack->root.c_str();
    info->replacement_dir = pack->replacement_dir.c_str();
    info->png_count = pack->png_count;
    info->replacement_count = pack->entries.size() - pack->ambiguous_count;
    info->ambiguous_count = pack->ambiguous_count;
    info->hashes_ini_count = pack->hashes_ini_count;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

void hd_texture_pack_destroy(HdTexturePack* pack) {
    if (!pack) return;
    // Destroying a std::thread that is still joinable ends the program, so the worker has to stop
    // before the delete.
    stop_decode_worker(pack->decode);
    delete pack;
}
