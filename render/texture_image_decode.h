// Replacement images of texture packs: PNG, JPEG or WebP bytes identified, checked against fixed
// limits and turned into RGBA8 pixels. Both calls enforce the same limits, so a pack can never
// make the runtime allocate without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;  // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedTextureImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;  // red, green, blue, alpha; rows top to bottom, packed
};

inline constexpr uint64_t kTextureImageMaxEncodedBytes = 67108864;
inline constexpr uint64_t kTextureImageMaxDecodedBytes = 67108864;
inline constexpr int32_t kTextureImageMaxSide = 8192;

// Reads the header only. False with one sentence in error and an all-zero probe on failure.
bool texture_image_probe(const uint8_t* data, size_t size, uint64_t decoded_limit, TextureImageProbe& out,
                         std::string& error);
// Decodes to RGBA8. False with one sentence in error and an empty image on failure.
bool texture_image_decode(const uint8_t* data, size_t size, uint64_t decoded_limit, DecodedTextureImage& out,
                          std::string& error);
