// Media the player owns that a mod package uses as a resource: a PS1 disc, a disc with its raw
// Mode 2 sectors, an N64 ROM or a plain file, loaded, normalised and checked against its digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KestrivelV4 {

// Formats "psx-disc", "psx-mode2", "n64-rom" and "file". On failure out is empty and error (when
// given) holds the reason.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& out, std::string* error);

// A read-only ISO 9660 view over the 2,336-byte stored sectors of a "psx-mode2" donor.
struct ModMode2Disc {
    const uint8_t* data = nullptr;
    uint64_t size = 0;

    bool find(const std::string& path, uint32_t& lba, uint32_t& size) const;
    // Fails for files in Form 2 sectors (movies, XA audio), whose bytes are not plain data.
    bool read(const std::string& path, std::vector<uint8_t>& out) const;
};

}  // namespace KestrivelV4
