// Building resident packs from the disc, their "PSXRES01" cache files, and their preparation.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mods/resident_pack_model.h"

namespace KestrivelV4 {
using ResidentDigest = std::array<uint8_t, 32>;

ResidentDigest resident_sha(const uint8_t* bytes, uint64_t length);
// Reads every file the pack request lists through the patched disc and runs the derive callback; null with
// error set on failure. Throws "pack size limit".
std::unique_ptr<PSXResidentPack> resident_build(const PSXResidentSpec& spec, std::string& error);
// The blob holding these bytes (stored when new); take is moved in when it holds them.
uint32_t resident_add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t length, const ResidentDigest* digest,
                           std::vector<uint8_t>* take);

ResidentDigest resident_cache_key(const std::string& fingerprint, const PSXResidentSpec& spec);
// The pack file's path; throws "no cache directory".
std::filesystem::path resident_cache_path(const PSXResidentSpec& spec, const ResidentDigest& key);
// Writes the pack to path through "<path>.<pid>.tmp"; throws "cannot write ..." / "cannot publish ...".
void resident_publish(const std::filesystem::path& path, const PSXResidentPack& pack, const ResidentDigest& key);
std::unique_ptr<PSXResidentPack> resident_load(const std::filesystem::path& path, const ResidentDigest& key,
                                               uint32_t file_count);
// Keeps the keep most recently written other packs of the format beside path.
void resident_prune(const std::filesystem::path& path, const std::string& format, uint32_t keep);
}  // namespace KestrivelV4

extern "C" {
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const PSXResidentTag* tag,
                      const uint8_t* bytes, uint32_t length);
// The pack for the request, from the cache when it still fits the disc, else built; owned by the registry.
const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
// 1 when the SHA-256 of the guest bytes of every range, in order, is the text.
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* sha256);
}
