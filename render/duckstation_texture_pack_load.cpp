// Loading a DuckStation-format pack: the root folder, the scan of its replacements folder, the
// notes of what was skipped, and the summary and settings queries.
#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "platform/path_utf8.h"
#include "platform/text.h"
#include "render/duckstation_texture_pack_internal.h"

namespace fs = std::filesystem;
using namespace duck_texture_detail;

namespace {

// Visited entries of every type count towards this limit, while kMaxFiles counts only collected
// images. Passing either one raises LoadError and ends the load, unlike a badly named file, which
// is only noted.
constexpr uint64_t kMaxScanEntries = 1048576;
constexpr uint64_t kMaxFiles = 262144;
constexpr int kMaxDepth = 16;

// The UTF-16 code units of well-formed UTF-8 text.
std::u16string utf16(const std::string& text) {
    // The sort in load compares these units, which order differently from UTF-8 bytes: characters
    // above U+FFFF become surrogates and so come before U+E000 to U+FFFF.
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        // The size test stops a sequence cut off at the end of the text from reading past it.
        for (int k = 0; k < extra && i < text.size(); ++k, ++i) cp = cp << 6 | (uint8_t(text[i]) & 0x3F);
        if (cp >= 0x10000) {
            // For U+1F600 the remainder is 0xF600, giving the pair 0xD83D, 0xDE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

// The components are converted once during the scan, so that the sort does not convert paths at
// each comparison.
struct Collected {
    fs::path path;
    std::vector<std::u16string> components;
};

// Matches at position 0 only and is case-sensitive. Files failing this test are passed over
// without a note, so unrelated files do not raise the ignored count.
bool replacement_prefix(const std::string& name) {
    return name.rfind("texupload-", 0) == 0 || name.rfind("texpage-", 0) == 0 || name.rfind("vram-write-", 0) == 0;
}

// Returns an empty text on success, else the load's failure message.
std::string scan(DuckTexturePack& pack, std::vector<Collected>& files) {
    std::error_code ec;
    const fs::file_status status = fs::status(pack.replacements_dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return "cannot inspect replacement directory: " + ec.message();
    // A missing replacements folder is a success with no files: the pack still loads, with an
    // empty table.
    if (ec || !fs::is_directory(status)) return {};
    fs::recursive_directory_iterator it(pack.replacements_dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return "cannot scan replacement directory: " + ec.message();
    uint64_t visited = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (++visited > kMaxScanEntries) throw LoadError("texture replacement directory scan limit exceeded");
        const fs::directory_entry& entry = *it;
        // Direct children of the folder have depth 0. At depth 16 a directory is not entered, but
        // a regular file still goes through the checks below.
        if (it.depth() >= kMaxDepth) {
            note(pack, "replacement nesting exceeds 16 levels");
            std::error_code dir_ec;
            if (entry.is_directory(dir_ec)) it.disable_recursion_pending();
        }
        // A separate error code keeps a failed query on one file from ending the loop, which tests
        // ec.
        std::error_code file_ec;
        if (!entry.is_regular_file(file_ec)) continue;
        const std::string name = psx_path::utf8(entry.path().filename());
        if (!replacement_prefix(name)) continue;
        if (!duck_texture_names::image_extension(name)) {
            note(pack, "unsupported replacement image format");
            continue;
        }
        if (files.size() >= kMaxFiles) throw LoadError("texture replacement file limit (262144) exceeded");
        Collected c;
        c.path = entry.path();
        for (const fs::path& part : c.path) c.components.push_back(utf16(psx_path::utf8(part)));
        files.push_back(std::move(c));
    }
    // A failed increment turns the iterator into the end iterator, so the loop can finish without
    // reaching its own ec test.
    if (ec) return "cannot scan replacement directory: " + ec.message();
    return {};
}

std::string load(DuckTexturePack& pack, const char* root_text) {
    const fs::path given(root_text);
    psx_path::utf8(given);  // refuses text that is not UTF-8
    std::error_code ec;
    fs::path root = fs::absolute(given, ec);
    if (ec) return "texture pack root is not a directory";
    root = root.lexically_normal();
    const fs::file_status status = fs::status(root, ec);
    // Only an existing non-directory is refused; a root that does not exist yet is accepted and
    // yields no replacements.
    if (!ec && fs::exists(status) && !fs::is_directory(status)) return "texture pack root is not a directory";
    // The caller may name either folder: "/packs/a/Replacements" gives the root "/packs/a", and
    // dumps then go to "/packs/a/dumps".
    if (platform::text_lower(psx_path::utf8(root.filename())) == "replacements") {
        pack.replacements_dir = root;
        root = root.parent_path();
    } else {
        pack.replacements_dir = root / "replacements";
    }
    pack.root = psx_path::utf8(root);
    pack.dumps_dir = root / "dumps";

    std::vector<Collected> files;
    if (std::string failure = scan(pack, files); !failure.empty()) return failure;
    // Directory iteration order is unspecified. Sorting fixes which of two files with one
    // canonical name is kept by add_entry, and also the entry numbers that later break ties
    // between matched parts.
    std::sort(files.begin(), files.end(),
              [](const Collected& a, const Collected& b) { return a.components < b.components; });
    for (const Collected& file : files) {
        const std::string name = psx_path::utf8(file.path.filename());
        DuckTextureKey key{};
        if (duck_texture_parse_name(name.c_str(), &key))
            add_entry(pack, key, file.path);
        else
            note(pack, "invalid or unsupported replacement filename");
    }
    read_config(pack);
    return {};
}

}  // namespace

namespace duck_texture_detail {

void copy_text(char* buffer, size_t size, const std::string& text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text.c_str());
}

void note(DuckTexturePack& pack, const std::string& message) {
    ++pack.ignored_count;
    // The length is tested before appending, so the last message may run past the limit but is
    // never cut. The count above still rises once the text is full.
    if (pack.notes.size() > 2047) return;
    if (!pack.notes.empty()) pack.notes += "; ";
    pack.notes += message;
}

}  // namespace duck_texture_detail

// The other settings start zeroed. These values must be in place before load calls read_config,
// which runs on the constructed pack.
DuckTexturePack::DuckTexturePack() {
    config.dump_texture_width_threshold = 16;
    config.dump_texture_height_threshold = 16;
    config.dump_vram_write_width_threshold = 128;
    config.dump_vram_write_height_threshold = 128;
    config.dump_vram_write_force_alpha_channel = 1;
    config.reduce_palette_range = 1;
}

int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size) {
    if (out) *out = nullptr;
    if (!out || !root || !*root) {
        copy_text(error, error_size, "texture pack root is unset");
        return 0;
    }
    std::string failure;
    DuckTexturePack* pack = nullptr;
    // No exception leaves this function: limits raised as LoadError and failed allocations all
    // become text in the error buffer.
    try {
        pack = new DuckTexturePack();
        failure = load(*pack, root);
    } catch (const std::exception& e) {
        failure = *e.what() ? e.what() : "texture pack allocation failed";
    } catch (...) {
        failure = "texture pack allocation failed";
    }
    if (!failure.empty()) {
        // The pointer is still null when the constructor's allocation failed, and deleting null
        // does nothing. The caller's pointer was already set to null at entry.
        delete pack;
        copy_text(error, error_size, failure);
        return 0;
    }
    *out = pack;
    return 1;
}

// The root and diagnostic pointers refer to strings inside the pack. They end with the pack, and
// the diagnostic is also replaced by the next call, so callers that keep it must copy it.
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info) {
    if (!info) return;
    *info = DuckTexturePackInfo{};
    if (!pack) return;
    info->root = pack->root.c_str();
    info->replacement_count = pack->entries.size();
    info->ambiguous_count = pack->ambiguous_count;
    info->ignored_count = pack->ignored_count;
    info->dumped_textures = pack->dumped_textures;
    info->snapshot_bytes = pack->snapshot_bytes;
    for (const SourcePtr& source : pack->sources) {
        // Pending means owned by this pack, dirty and with at least one usage recorded.
        if (source->owner != pack || !source->dirty || source->usages.empty()) continue;
        ++info->pending_dump_sources;
        info->pending_usage_records += source->usages.size();
    }
    std::string worker_error;
    {
        // The worker thread shares these fields. The error text is copied under the lock so that
        // the joining below runs without holding it.
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        info->decoded_images = pack->worker.decoded_images;
        info->decode_evictions = pack->worker.decode_evictions;
        info->decoded_bytes = pack->worker.decoded_bytes;
        worker_error = pack->worker.worker_error;
    }
    // Built from a fresh copy, so repeated calls do not pile the error texts up in notes.
    pack->info_text = pack->notes;
    for (const std::string* text : {&pack->dump_error, &worker_error}) {
        if (text->empty()) continue;
        if (!pack->info_text.empty()) pack->info_text += "; ";
        pack->info_text += *text;
    }
    info->diagnostic = pack->info_text.c_str();
}

void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* config) {
    if (!config) return;
    *config = pack ? pack->config : DuckTexturePackConfig{};
}

int duck_texture_pack_linear_filter(const DuckTexturePack* pack) {
    return pack && pack->config.replacement_scale_linear_filter ? 1 : 0;
}

// A pack's revision starts at 1, which keeps it apart from the 0 returned for no pack.
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack) { return pack ? pack->revision : 0; }
