// Building a resident pack: every file read once through the patched disc, stored as a blob
// deduplicated by SHA-256, and the blobs the plugin derives from each file.
#include <cstring>
#include <stdexcept>

#include "mods/runtime/disc_files.h"
#include "mods/runtime/resident_pack_store.h"
#include "psx/checksum.h"

namespace KestrivelV4 {
namespace {

constexpr uint64_t kDataLimit = 2147483648ull;

// Lower-case digits, so the expected sha256 texts in a spec must be lower-case as well to compare
// equal.
std::string hex(const ResidentDigest& d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

ResidentDigest resident_sha(const uint8_t* bytes, uint64_t length) {
    ResidentDigest d{};
    PsxSha256Context context;
    psx_sha256_init(&context);
    psx_sha256_update(&context, bytes, size_t(length));
    psx_sha256_final(&context, d.data());
    return d;
}

// Returns the index of a blob with these contents, adding one only when the digest is new. A
// caller that already has the digest passes it to save hashing again. A buffer given in take is
// moved from only when a new blob is stored separately; for known contents it is left alone.
uint32_t resident_add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t length, const ResidentDigest* digest,
                           std::vector<uint8_t>* take) {
    const ResidentDigest d = digest ? *digest : resident_sha(bytes, length);
    const std::string key(reinterpret_cast<const char*>(d.data()), d.size());
    const auto known = sink.by_hash.find(key);
    if (known != sink.by_hash.end()) return known->second;
    PSXResidentPack& pack = *sink.pack;
    const uint64_t end = pack.separate_blobs ? pack.data_size : pack.data.size();
    // Rounds up to a multiple of 16: an end of 20 gives 32, and 32 stays 32. The offsets describe
    // the joined layout even when blobs are held separately, so publishing can use them unchanged.
    const uint64_t offset = (end + 15) / 16 * 16;
    // Thrown before anything is added, so the pack and the hash map still agree afterwards.
    if (offset + length > kDataLimit) throw std::runtime_error("pack size limit");
    if (pack.separate_blobs) {
        if (take) {
            pack.blob_buffers.push_back(std::move(*take));
        } else if (length == 0) {
            // An empty blob gets a one-byte buffer, so its data pointer is not null; its recorded
            // size remains 0.
            pack.blob_buffers.emplace_back(1, 0);
        } else {
            pack.blob_buffers.emplace_back(bytes, bytes + length);
        }
        pack.data_size = offset + length;
    } else {
        pack.data.resize(offset);
        pack.data.insert(pack.data.end(), bytes, bytes + length);
    }
    PSXResidentPack::Blob blob{};
    blob.offset = offset;
    blob.size = length;
    std::memcpy(blob.sha256, d.data(), 32);
    pack.blobs.push_back(blob);
    const uint32_t index = uint32_t(pack.blobs.size() - 1);
    sink.by_hash.emplace(key, index);
    return index;
}

// Returns null with an error text when a read, the policy or a derivation fails. Exceeding the
// size limit while adding a file throws instead, so callers must be ready for both.
std::unique_ptr<PSXResidentPack> resident_build(const PSXResidentSpec& spec, std::string& error) {
    auto pack = std::make_unique<PSXResidentPack>();
    PSXResidentSink sink{pack.get(), {}, spec.file_count, {}};
    const uint32_t cap = spec.max_file_bytes ? spec.max_file_bytes : 737280000u;
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        const PSXResidentFile& entry = spec.files[i];
        std::vector<uint8_t> buffer;
        uint32_t lba = 0, size = 0;
        if (!mod_runtime_read_disc_file_sectors(entry.path, cap, buffer, lba, size, &error)) return nullptr;
        const ResidentDigest digest = resident_sha(buffer.data(), buffer.size());
        // Stock needs an expected digest that matches; an expected size of 0 means any size. The
        // digest covers the whole buffer as read, including whatever follows the file's own size
        // in its last sector.
        const bool stock = entry.sha256 && (entry.size == 0 || entry.size == size) && hex(digest) == entry.sha256;
        // Only policy 1 rejects a changed file, and only where a digest was given. Otherwise the
        // file is taken and recorded as not stock.
        if (!stock && entry.sha256 && spec.policy == 1) {
            error = std::string(entry.path) + ": differs from the original disc";
            return nullptr;
        }
        const uint32_t length = uint32_t(buffer.size());
        // The length was taken beforehand because this call may empty the buffer.
        const uint32_t blob = resident_add_blob(sink, buffer.data(), length, &digest, &buffer);
        pack->files.push_back({lba, size, length, stock ? 1u : 0u, blob});
        if (!spec.derive) continue;
        const size_t before = pack->derived.size();
        const uint32_t b = pack->files.back().blob;
        // Buffers and blobs grow together here, so the blob index also finds the buffer; for a
        // duplicate it is the earlier file's. Blobs emitted during derive may move the outer
        // vector, but the bytes of each buffer stay where they are.
        const uint8_t* bytes = pack->blob_buffers[b].data();
        if (!spec.derive(&sink, i, bytes, length, stock ? 1 : 0, spec.user)) {
            // A failed emit leaves its message in the sink, but it is used only when the derive
            // callback itself returns 0.
            error = !sink.error.empty() ? sink.error : std::string(entry.path) + ": derive failed";
            return nullptr;
        }
        // psx_resident_emit checks only that the file number is in range. This limits the records
        // added by this call to the file being derived.
        for (size_t k = before; k < pack->derived.size(); ++k)
            if (pack->derived[k].file != i) {
                error = std::string(entry.path) + ": derived blob names another file";
                return nullptr;
            }
    }
    resident_index_lba(*pack);
    return pack;
}

}  // namespace KestrivelV4

using namespace KestrivelV4;

extern "C" int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const PSXResidentTag* tag,
                                 const uint8_t* bytes, uint32_t length) {
    if (!sink || file >= sink->file_count || (!bytes && length != 0)) return 0;
    static const uint8_t none = 0;
    // Exceptions stop here, so none crosses the C interface into the plugin; the text is kept in
    // the sink for resident_build.
    try {
        const uint32_t blob = resident_add_blob(*sink, bytes ? bytes : &none, length, nullptr, nullptr);
        PSXResidentPack::DerivedRec record{};
        record.file = file;
        record.kind = kind;
        if (tag) record.tag = *tag;
        record.blob = blob;
        sink->pack->derived.push_back(record);
        return 1;
    } catch (const std::exception& e) {
        sink->error = e.what();
        return 0;
    }
}
