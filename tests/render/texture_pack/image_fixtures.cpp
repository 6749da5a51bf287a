/*
 * Makes the images, file names and packs that the texture tests use, entirely in memory until
 * write_png stores a file. The encoders for PNG, JPEG and WebP share one generated pixel pattern,
 * so a test can regenerate the pixels and compare them with a decoded result. Encoding failures
 * that are detected throw std::runtime_error, which ends the test at that point. Packs are
 * returned in an owning pointer that destroys them.
 */
#include "image_fixtures.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <stdexcept>

#include <stb_image_write.h>

#include "test_support.h"

namespace texfix {

namespace {

// The stb writers call this with successive chunks of output, so it has to append and not replace.
// The context is the vector passed to the writer.
void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> pattern_rgba(int w, int h, uint32_t seed) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    // The term i >> 7 keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0
    // but byte 256 is 2.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i * 31 + seed * 7 + (i >> 7)) & 0xFF);
    // Every pixel is opaque. The lossless WebP encoder may change the colour under fully
    // transparent pixels, which would break an exact comparison.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

std::vector<uint8_t> png_bytes(int w, int h, uint32_t seed) {
    std::vector<uint8_t> out;
    const auto rgba = pattern_rgba(w, h, seed);
    if (!stbi_write_png_to_func(append, &out, w, h, 4, rgba.data(), w * 4)) throw std::runtime_error("png encode");
    return out;
}

const std::vector<uint8_t>& large_png() {
    static const std::vector<uint8_t> bytes = png_bytes(8192, 2048, 3);
    return bytes;
}

std::vector<uint8_t> jpeg_bytes(int w, int h) {
    std::vector<uint8_t> out;
    const auto rgba = pattern_rgba(w, h);
    if (!stbi_write_jpg_to_func(append, &out, w, h, 4, rgba.data(), 90)) throw std::runtime_error("jpeg encode");
    return out;
}

std::vector<uint8_t> webp_bytes(int w, int h, uint32_t seed) {
    const auto rgba = pattern_rgba(w, h, seed);
    uint8_t* data = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &data);
    if (!size) throw std::runtime_error("webp encode");
    std::vector<uint8_t> out(data, data + size);
    WebPFree(data);
    return out;
}

std::vector<uint8_t> animated_webp_bytes(int w, int h) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("webp anim options");
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
    if (!enc) throw std::runtime_error("webp anim encoder");
    WebPConfig config;
    WebPConfigInit(&config);
    for (int frame = 0; frame < 2; ++frame) {
        // The seeds 0 and 50 make the two frames differ, since the animation encoder can merge
        // identical frames.
        const auto rgba = pattern_rgba(w, h, static_cast<uint32_t>(frame * 50));
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.width = w;
        pic.height = h;
        // Must be set before the import, which then fills the ARGB buffer instead of YUV planes.
        pic.use_argb = 1;
        WebPPictureImportRGBA(&pic, rgba.data(), w * 4);
        WebPAnimEncoderAdd(enc, &pic, frame * 100, &config);
        WebPPictureFree(&pic);
    }
    // A null frame marks the end of the animation and gives the second frame its duration, from
    // 100 to 200 ms.
    WebPAnimEncoderAdd(enc, nullptr, 200, nullptr);
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(enc, &data)) throw std::runtime_error("webp anim assemble");
    std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    return out;
}

PackPtr create_pack(const std::filesystem::path& root, std::string* error) {
    HdTexturePack* pack = nullptr;
    char message[256];
    hd_texture_pack_create(root.c_str(), &pack, message, sizeof message);
    if (error) *error = message;
    // The returned pointer takes ownership; a null pack makes an empty pointer, on which the
    // deleter does not run.
    return PackPtr(pack);
}

void write_png(const std::filesystem::path& file, int w, int h, uint32_t seed) {
    testsupport::write_file(file, png_bytes(w, h, seed));
}

std::string key_name(uint32_t crc, uint32_t clut) {
    char name[40];
    // With crc 0xAB the index form gives 000000AB-index.png, and a clut of 0x12 gives
    // 000000AB-00000012.png.
    if (clut == kHdTextureIndexClut)
        std::snprintf(name, sizeof name, "%08X-index.png", crc);
    else
        std::snprintf(name, sizeof name, "%08X-%08X.png", crc, clut);
    return name;
}

}  // namespace texfix
