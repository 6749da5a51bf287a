// Resident pack files ("PSXRES01"): the cache key that names and guards them, the cache folder,
// publication through a temporary file, the verifying loader and the pruning of older packs.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "mods/runtime/resident_pack_store.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "psx/checksum.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint64_t kFileLimit = 2147483648ull;

// Writes the low byte first whatever the host's byte order: 0x00000800 becomes 00 08 00 00. get32
// and get64 read the same order back.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}
void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

// A variable that is set but empty counts as unset, so the choice of cache folder moves on to the
// next one.
const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

ResidentDigest resident_cache_key(const std::string& fingerprint, const PSXResidentSpec& spec) {
    PsxSha256Context context;
    psx_sha256_init(&context);
    // Each text is hashed with its NUL, which keeps neighbouring fields from running together:
    // "ab","c" and "a","bc" give different keys.
    auto text = [&](const std::string& t) { psx_sha256_update(&context, t.c_str(), t.size() + 1); };
    text("PSXRES01");
    text(fingerprint);
    text(spec.title);
    text(spec.format);
    // The derive callback is not part of the hash. When what it emits changes, the key changes
    // only if the fingerprint or another hashed field, such as the format, changes too.
    text(std::to_string(spec.policy) + "/" + std::to_string(spec.max_file_bytes));
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        text(spec.files[i].path);
        text(std::to_string(spec.files[i].size));
        text(spec.files[i].sha256 ? spec.files[i].sha256 : "");
    }
    ResidentDigest key{};
    psx_sha256_final(&context, key.data());
    return key;
}

fs::path resident_cache_path(const PSXResidentSpec& spec, const ResidentDigest& key) {
    fs::path folder;
    // The explicit override comes first and gets no "seamless" subfolder, unlike the two
    // fallbacks.
    if (const char* cache = env("PSX_RESIDENT_CACHE")) {
        folder = fs::path(cache) / spec.title;
    } else if (const char* local = env("LOCALAPPDATA")) {
        folder = fs::path(local) / spec.title / "seamless";
    } else if (const char* xdg = env("XDG_CACHE_HOME")) {
        folder = fs::path(xdg) / spec.title / "seamless";
    } else {
        throw std::runtime_error("no cache directory");
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = std::string(spec.format) + "-";
    // Only the first 16 key bytes, 32 hex digits, go into the name. The full 32 bytes are in the
    // file header, where resident_load compares them.
    for (int i = 0; i < 16; ++i) {
        name += digits[key[size_t(i)] >> 4];
        name += digits[key[size_t(i)] & 15];
    }
    return folder / (name + ".pack");
}

void resident_publish(const fs::path& path, const PSXResidentPack& pack, const ResidentDigest& key) {
    fs::create_directories(path.parent_path());
    // The process id keeps two processes from writing the same temporary file, and placing it
    // beside the target keeps the replacement within one folder.
    const fs::path temp = path.string() + "." + std::to_string(getpid()) + ".tmp";
    const uint64_t length = resident_data_length(pack);
    std::string out;
    // Header 64 bytes, digest 32, then 20, 28 and 48 bytes per file, derived and blob record.
    // These sizes and the field order must change together with resident_load.
    out.reserve(size_t(96 + 20 * pack.files.size() + 28 * pack.derived.size() + 48 * pack.blobs.size() + length));
    out.append(kMagic, 8);
    put32(out, 1);
    put32(out, uint32_t(pack.files.size()));
    put32(out, uint32_t(pack.derived.size()));
    put32(out, uint32_t(pack.blobs.size()));
    out.append(reinterpret_cast<const char*>(key.data()), key.size());
    put64(out, length);
    for (const PSXResidentPack::FileRec& f : pack.files)
        for (uint32_t v : {f.lba, f.size, f.bytes, f.stock, f.blob}) put32(out, v);
    for (const PSXResidentPack::DerivedRec& d : pack.derived) {
        put32(out, d.file);
        put32(out, d.kind);
        for (uint32_t w : d.tag.words) put32(out, w);
        put32(out, d.blob);
    }
    for (const PSXResidentPack::Blob& b : pack.blobs) {
        put64(out, b.offset);
        put32(out, b.size);
        // Padding that brings the blob record to 48 bytes and puts the digest at offset 16, where
        // the loader reads it.
        put32(out, 0);
        out.append(reinterpret_cast<const char*>(b.sha256), 32);
    }
    // Covers the header and the tables, but not the data, whose blobs carry their own digests.
    const ResidentDigest head = resident_sha(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    out.append(reinterpret_cast<const char*>(head.data()), head.size());
    if (pack.separate_blobs) {
        const size_t region = out.size();
        for (size_t k = 0; k < pack.blobs.size(); ++k) {
            // Fills the alignment gap with zeros up to the blob's recorded offset. Blobs are added
            // with rising offsets, so this grows the text and does not cut off what an earlier
            // blob wrote.
            out.resize(region + size_t(pack.blobs[k].offset), '\0');
            out.append(reinterpret_cast<const char*>(pack.blob_buffers[k].data()), pack.blobs[k].size);
        }
    } else {
        out.append(reinterpret_cast<const char*>(pack.data.data()), pack.data.size());
    }
    switch (psx::atomic_replace_file(path, temp, out)) {
        case psx::ReplaceFailure::none: return;
        case psx::ReplaceFailure::rename: throw std::runtime_error("cannot publish " + path.string());
        default: throw std::runtime_error("cannot write " + temp.string());
    }
}

// Any mismatch gives null, which a caller can treat as having no cached pack. The checks run from
// cheap to costly: file size, header and key, table digest, record ranges, then the digest of each
// blob.
std::unique_ptr<PSXResidentPack> resident_load(const fs::path& path, const ResidentDigest& key, uint32_t file_count) {
    std::error_code ec;
    const uint64_t file_size = fs::file_size(path, ec);
    if (ec || file_size < 64 || file_size > kFileLimit) return nullptr;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::open_input_file(path.string()), std::fclose);
    if (!file) return nullptr;
    const auto read = [&](void* out, uint64_t bytes) { return std::fread(out, 1, size_t(bytes), file.get()) == bytes; };
    uint8_t head[64];
    if (!read(head, 64)) return nullptr;
    const uint32_t files = get32(head + 12), derived = get32(head + 16), blobs = get32(head + 20);
    if (std::memcmp(head, kMagic, 8) != 0 || get32(head + 8) != 1 || files != file_count ||
        std::memcmp(head + 24, key.data(), 32) != 0)
        return nullptr;
    const uint64_t tables = 20ull * files + 28ull * derived + 48ull * blobs;
    const uint64_t length = get64(head + 56);
    // The first comparison keeps the subtraction from wrapping, and both come before the
    // allocation, so the counts in the header cannot ask for more than the file holds. One file,
    // one blob and 2048 data bytes make 96 + 68 + 2048 = 2212 bytes.
    if (file_size < 96 + tables || file_size - 96 - tables != length) return nullptr;
    std::vector<uint8_t> all(size_t(64 + tables + 32));
    std::memcpy(all.data(), head, 64);
    if (!read(all.data() + 64, tables + 32)) return nullptr;
    const ResidentDigest digest = resident_sha(all.data(), 64 + tables);
    if (std::memcmp(digest.data(), all.data() + 64 + tables, 32) != 0) return nullptr;
    auto pack = std::make_unique<PSXResidentPack>();
    // A loaded pack keeps its data as one block, and blobs are found by offset, not through
    // separate buffers.
    pack->separate_blobs = false;
    const uint8_t* p = all.data() + 64;
    for (uint32_t i = 0; i < files; ++i, p += 20)
        pack->files.push_back({get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)});
    for (uint32_t i = 0; i < derived; ++i, p += 28) {
        PSXResidentPack::DerivedRec d{};
        d.file = get32(p);
        d.kind = get32(p + 4);
        for (int w = 0; w < 4; ++w) d.tag.words[w] = get32(p + 8 + 4 * w);
        d.blob = get32(p + 24);
        pack->derived.push_back(d);
    }
    for (uint32_t i = 0; i < blobs; ++i, p += 48) {
        PSXResidentPack::Blob b{};
        b.offset = get64(p);
        b.size = get32(p + 8);
        std::memcpy(b.sha256, p + 16, 32);
        // The offset is tested first so that the subtraction cannot wrap; adding offset and size
        // could.
        if (b.offset > length || length - b.offset < b.size) return nullptr;
        pack->blobs.push_back(b);
    }
    for (const PSXResidentPack::FileRec& f : pack->files)
        if (f.blob >= blobs || f.bytes != pack->blobs[f.blob].size || f.bytes % 2048 != 0 || f.bytes < f.size ||
            f.bytes - f.size > 2047)
            return nullptr;
    for (const PSXResidentPack::DerivedRec& d : pack->derived)
        if (d.blob >= blobs || d.file >= files) return nullptr;
    pack->data.resize(size_t(length));
    if (length && !read(pack->data.data(), length)) return nullptr;
    for (const PSXResidentPack::Blob& b : pack->blobs) {
        const ResidentDigest d = resident_sha(pack->data.data() + b.offset, b.size);
        if (std::memcmp(d.data(), b.sha256, 32) != 0) return nullptr;
    }
    // Rebuilt here because the index is not stored in the file; resident_build ends with the same
    // step.
    resident_index_lba(*pack);
    return pack;
}

void resident_prune(const fs::path& path, const std::string& format, uint32_t keep) {
    const std::string prefix = format + "-";
    std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
    std::error_code ec;
    // Errors end the scan instead of throwing, so a missing folder simply leaves nothing to
    // remove.
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        // The pack at path is left out of the candidates, so it survives in addition to the number
        // kept.
        if (name.compare(0, prefix.size(), prefix) != 0 || entry.extension() != ".pack" || entry == path) continue;
        std::error_code time_ec;
        const fs::file_time_type time = fs::last_write_time(entry, time_ec);
        // A pack whose time cannot be read counts as the oldest, and so is among the first to go.
        candidates.emplace_back(time_ec ? fs::file_time_type::min() : time, entry);
    }
    if (candidates.size() <= keep) return;
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The list is sorted newest first, so removal starts after the kept ones: with keep 2 and five
    // candidates, the three oldest go. A failed removal is ignored and the rest are still tried.
    for (size_t i = keep; i < candidates.size(); ++i) {
        std::error_code remove_ec;
        fs::remove(candidates[i].second, remove_ec);
    }
}

}  // namespace KestrivelV4
