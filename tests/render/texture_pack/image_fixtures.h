// Encoded images and pack folders made by the tests themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "render/hd_texture_pack.h"

namespace texfix {

// w x h RGBA pixels of a fixed pattern (seed varies it).
std::vector<uint8_t> pattern_rgba(int w, int h, uint32_t seed = 0);
std::vector<uint8_t> png_bytes(int w, int h, uint32_t seed = 0);
std::vector<uint8_t> jpeg_bytes(int w, int h);
std::vector<uint8_t> webp_bytes(int w, int h, uint32_t seed = 0);  // lossless
std::vector<uint8_t> animated_webp_bytes(int w, int h);
// An 8192 x 2048 PNG (64 MiB decoded), made once per process: slow enough to decode that the
// decode worker stays busy while a test acts.
const std::vector<uint8_t>& large_png();

struct PackDeleter {
    void operator()(HdTexturePack* p) const { hd_texture_pack_destroy(p); }
};
using PackPtr = std::unique_ptr<HdTexturePack, PackDeleter>;

// The pack at root, or null with the message in error.
PackPtr create_pack(const std::filesystem::path& root, std::string* error = nullptr);

// A small valid PNG file under that name.
void write_png(const std::filesystem::path& file, int w = 4, int h = 4, uint32_t seed = 0);

// "<crc>-<clut>.png" with both halves as 8 hex digits, or "<crc>-index.png".
std::string key_name(uint32_t crc, uint32_t clut);

}  // namespace texfix
