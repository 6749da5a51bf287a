// Preparing a resident pack: the request checked, the cache file loaded and compared with the disc,
// or the pack built, published and older packs pruned; the outcome kept in the registry.
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>

#include "mods/mod_counters.h"
#include "mods/runtime/disc_files.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/resident_pack_store.h"
#include "psx/checksum.h"
#include "psx/memory.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// A request is checked for shape, matched to a registry record by title and format, and answered
// with a pack or null. The pack comes from a cache file when its recorded extents still agree with
// the disc; otherwise it is built from the disc and published under the same key. Failures travel
// as exceptions up to the C entry point, which turns them into the record's state and error text.
// The record owns the pack, so a returned pointer lasts at most until the same title and format
// are prepared again.
bool valid_spec(const PSXResidentSpec* spec) {
    // struct_size is tested before the later fields are read, so a caller with a shorter struct is
    // turned away and a longer one passes.
    if (!spec || spec->struct_size < sizeof(PSXResidentSpec) || !spec->title || !*spec->title || !spec->format ||
        !*spec->format || !spec->files || spec->file_count == 0 || spec->policy > 1)
        return false;
    for (const char* c = spec->format; *c; ++c) {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
                        *c == '-' || *c == '.';
        if (!ok) return false;
    }
    for (const char* c = spec->title; *c; ++c)
        if (*c == '.' || *c == '/' || *c == ':' || *c == '\\') return false;
    for (uint32_t i = 0; i < spec->file_count; ++i) {
        const PSXResidentFile& f = spec->files[i];
        if (!f.path || !*f.path || (f.sha256 && std::strlen(f.sha256) != 64)) return false;
    }
    return true;
}

// One record exists per title and format pair. The list holds pointers, so a returned reference
// survives later growth of the list.
ResidentRecord& record_for(const PSXResidentSpec& spec) {
    for (auto& r : resident_records())
        if (r->title == spec.title && r->format == spec.format) return *r;
    resident_records().push_back(std::make_unique<ResidentRecord>());
    ResidentRecord& r = *resident_records().back();
    r.title = spec.title;
    r.format = spec.format;
    return r;
}

// The cached pack still describes the disc: every file at its recorded sector and size.
bool extents_match(const PSXResidentSpec& spec, const PSXResidentPack& pack) {
    // Only place and size are compared, not contents. Indexing pack.files by the request's count
    // relies on prepare having given resident_load that same count.
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        uint32_t lba = 0, size = 0;
        if (!psx_mod_disc_file_extent(spec.files[i].path, &lba, &size) || lba != pack.files[i].lba ||
            size != pack.files[i].size)
            return false;
    }
    return true;
}

void prepare(const PSXResidentSpec& spec, ResidentRecord& r) {
    const uint32_t keep = spec.keep ? spec.keep : 3;
    const std::string fingerprint = mod_runtime_fingerprint();
    const ResidentDigest key = resident_cache_key(fingerprint, spec);
    std::string build_error;
    // A null result becomes an exception. build_error lives outside the lambda so the handler
    // below can tell a failed build from cache trouble.
    auto build = [&] {
        r.pack = resident_build(spec, build_error);
        if (!r.pack) throw std::runtime_error(build_error);
    };
    // Without a fingerprint the key could not tell one mod plan from another, so the cache is
    // neither read nor written.
    if (fingerprint.empty()) {
        build();
        r.state = "prepared (uncached: no mod plan)";
        psx_mod_counter_add("resident.prepared", 1);
        return;
    }
    try {
        const fs::path path = resident_cache_path(spec, key);
        r.path = path.string();
        std::unique_ptr<PSXResidentPack> loaded = resident_load(path, key, spec.file_count);
        if (loaded && extents_match(spec, *loaded)) {
            r.pack = std::move(loaded);
            r.state = "verified";
            std::error_code ec;
            // Pruning goes by write time, so a loaded pack is marked as recent; otherwise one in
            // regular use would age like an abandoned one. A failure here is ignored.
            fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
            resident_prune(path, spec.format, keep);
            psx_mod_counter_add("resident.verified", 1);
            return;
        }
        loaded.reset();
        std::error_code ec;
        // Counts a file that exists but was refused, as opposed to a first run with no file.
        if (fs::exists(path, ec)) psx_mod_counter_add("resident.cache_rejected", 1);
        build();
        // Older packs go only once the new one is on disk; a throw here skips the pruning.
        resident_publish(path, *r.pack, key);
        resident_prune(path, spec.format, keep);
        r.state = "prepared";
        psx_mod_counter_add("resident.prepared", 1);
    } catch (const std::exception& e) {
        // A failed build goes on to "failed"; cache trouble keeps the pack in memory.
        if (!build_error.empty()) throw;
        const std::string reason = e.what();
        // When the path or the load failed, nothing is built yet; when publishing failed, the
        // finished pack is kept and not built twice.
        if (!r.pack) build();
        r.state = "prepared (memory only: " + reason + ")";
        psx_mod_counter_add("resident.cache_write_failed", 1);
        psx_mod_counter_add("resident.prepared", 1);
    }
}

}  // namespace
}  // namespace KestrivelV4

using namespace KestrivelV4;

extern "C" {

const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
    if (!valid_spec(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    ModDiscReadSession session;
    ResidentRecord& r = record_for(*spec);
    // The old pack is freed before the new one exists, so earlier pointers for this title and
    // format end here, even if preparation then fails.
    r.pack.reset();
    r.error.clear();
    r.path.clear();
    const auto started = std::chrono::steady_clock::now();
    try {
        prepare(*spec, r);
    } catch (const std::exception& e) {
        r.pack.reset();
        r.state = "failed";
        r.error = e.what();
        psx_mod_counter_add("resident.prepare_failed", 1);
    }
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return r.pack.get();
}

int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* sha256) {
    if (!ranges || !sha256 || count == 0) return 0;
    PsxSha256Context context;
    psx_sha256_init(&context);
    for (uint32_t i = 0; i < count; ++i) {
        const PSXResidentRange& range = ranges[i];
        if (range.end < range.begin) return 0;
        uint8_t piece[256];
        for (uint32_t at = range.begin; at < range.end;) {
            // A range of 600 bytes is hashed as 256, 256 and 88. The step never exceeds what is
            // left, so the address cannot run past end.
            const uint32_t n = range.end - at < 256 ? range.end - at : 256;
            for (uint32_t k = 0; k < n; ++k) piece[k] = uint8_t(psx_read_byte(at + k));
            psx_sha256_update(&context, piece, n);
            at += n;
        }
    }
    uint8_t digest[32];
    psx_sha256_final(&context, digest);
    static const char digits[] = "0123456789abcdef";
    char text[65];
    for (int i = 0; i < 32; ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    text[64] = 0;
    // The digits built above are lower case and the comparison is exact, so an expected text with
    // capital letters does not match.
    return std::strcmp(text, sha256) == 0 ? 1 : 0;
}

}  // extern "C"
