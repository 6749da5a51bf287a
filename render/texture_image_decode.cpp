/*
 * Recognises an encoded image by its leading bytes, checks its dimensions against fixed limits and
 * decodes it to packed RGBA8. Both entry points first run read_header; the probe stops there,
 * while the decode passes the same Header on to decode_pixels. PNG data must also get through
 * png_stream_fits before stb_image decodes it. read_header and decode_pixels report failure as a
 * pointer to a string literal, null meaning success, and the entry points turn that into false
 * plus the error text. No state is kept between calls.
 */
#include "render/texture_image_decode.h"

#include <webp/decode.h>
#include <zlib.h>

#include <cstring>
#include <new>

#include <stb_image.h>

namespace {

enum Format : int32_t { kPng = 0, kJpeg = 1, kWebp = 2 };

struct Header {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
};

// Identification and the limits shared by probe and decode; null on success, else the sentence.
const char* read_header(const uint8_t* data, size_t size, uint64_t decoded_limit, Header& h) {
    static const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (!data || size == 0) return "texture image is empty";
    if (size > kTextureImageMaxEncodedBytes) return "texture image exceeds 64 MiB encoded limit";
    // The 64 MiB check above makes this narrowing lossless; stb_image takes its length as an int.
    const int len = static_cast<int>(size);
    int w = 0, hgt = 0, comp = 0;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        if (!stbi_info_from_memory(data, len, &w, &hgt, &comp)) return "malformed PNG texture image header";
        h.format = kPng;
    } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        if (!stbi_info_from_memory(data, len, &w, &hgt, &comp)) return "malformed JPEG texture image header";
        h.format = kJpeg;
    } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return "malformed WebP texture image header";
        if (features.has_animation) return "animated WebP texture images are unsupported";
        w = features.width;
        hgt = features.height;
        h.format = kWebp;
    } else {
        return "texture image must be PNG, JPEG, or WebP";
    }
    if (w < 1 || w > kTextureImageMaxSide || hgt < 1 || hgt > kTextureImageMaxSide)
        return "texture image dimensions exceed 8192 pixels per side";
    // The caller can lower the budget but not raise it past 64 MiB. The product is taken in 64
    // bits: 4096 x 4096 x 4 is 67108864 and just passes, while 8192 x 8192 x 4 is 268435456 and
    // fails although each side is allowed.
    const uint64_t limit = decoded_limit < kTextureImageMaxDecodedBytes ? decoded_limit : kTextureImageMaxDecodedBytes;
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(hgt) * 4 > limit)
        return "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
    h.width = w;
    h.height = hgt;
    return nullptr;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The PNG decoder grows its buffer for as long as the compressed stream yields bytes, reads a cut
// stream as endless zeros, and sizes its buffer from a chunk's length before it reads the chunk: a
// few hundred bytes could make it allocate gigabytes. So every chunk before IEND must lie inside
// the file, and the image data must be one complete zlib stream no longer than the header's rows
// can hold.
bool png_stream_fits(const uint8_t* data, size_t size, const Header& h) {
    // The 8 signature bytes and a 25-byte IHDR chunk (length 4, type 4, data 13, CRC 4) must be
    // present before bytes 24 and 25 are read below.
    if (size < 8 + 25 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    const uint8_t depth = data[24], colour = data[25];
    const uint64_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    // Bits per row rounded up to bytes, plus the filter byte. A 100 x 10 RGBA image at 8 bits
    // gives (3200 + 7) / 8 + 1 = 401 bytes a row and a limit of 4010 + 140 + 64 = 4214.
    const uint64_t row = (static_cast<uint64_t>(h.width) * channels * depth + 7) / 8 + 1;
    // Interlaced images add a filter byte and a partial byte per row of each of the seven passes.
    const uint64_t limit = static_cast<uint64_t>(h.height) * row + 14ull * static_cast<uint64_t>(h.height) + 64;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    uint8_t sink[16384];
    uint64_t produced = 0;
    int status = Z_OK;
    size_t at = 8;
    bool chunks_inside = false;
    // at never passes size, because a chunk's length is checked before at moves on, so the
    // subtraction cannot wrap. 12 is the length, type and CRC around a chunk's data.
    while (size - at >= 12) {
        const uint32_t length = be32(data + at);
        if (length > size - at - 12) break;
        const uint8_t* type = data + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0) {
            chunks_inside = true;
            break;
        }
        // One zlib stream may be split over several IDAT chunks, so z and status carry over from
        // chunk to chunk. The output in sink is only counted, and the count can pass limit by at
        // most one sink before the loop stops.
        if (std::memcmp(type, "IDAT", 4) == 0 && status != Z_STREAM_END) {
            z.next_in = const_cast<Bytef*>(data + at + 8);
            z.avail_in = length;
            while (z.avail_in > 0 && status == Z_OK && produced <= limit) {
                z.next_out = sink;
                z.avail_out = sizeof sink;
                status = inflate(&z, Z_NO_FLUSH);
                produced += sizeof sink - z.avail_out;
                if (status == Z_BUF_ERROR && z.avail_in > 0) status = Z_OK;
            }
            if (status != Z_OK && status != Z_STREAM_END) break;
            if (produced > limit) break;
        }
        at += 12 + static_cast<size_t>(length);
    }
    inflateEnd(&z);
    // Leaving the loop early on a broken chunk, a zlib error or too much output leaves
    // chunks_inside false; a stream cut before its end fails on status.
    return chunks_inside && status == Z_STREAM_END && produced <= limit;
}

const char* decode_pixels(const uint8_t* data, size_t size, const Header& h, std::vector<uint8_t>& rgba) {
    const size_t bytes = static_cast<size_t>(h.width) * static_cast<size_t>(h.height) * 4;
    try {
        if (h.format == kWebp) {
            rgba.assign(bytes, 0);
            if (!WebPDecodeRGBAInto(data, size, rgba.data(), bytes, h.width * 4))
                return "malformed WebP texture image payload";
            return nullptr;
        }
        if (h.format == kPng && !png_stream_fits(data, size, h)) return "malformed PNG/JPEG texture image payload";
        int w = 0, hgt = 0, comp = 0;
        stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &hgt, &comp, 4);
        if (!pixels) return "malformed PNG/JPEG texture image payload";
        if (w != h.width || hgt != h.height) {
            stbi_image_free(pixels);
            return "texture dimensions changed during decode";
        }
        // assign can throw while pixels is still owned here, so the buffer is freed before the
        // outer handler turns bad_alloc into a sentence.
        try {
            rgba.assign(pixels, pixels + bytes);
        } catch (...) {
            stbi_image_free(pixels);
            throw;
        }
        stbi_image_free(pixels);
        return nullptr;
    } catch (const std::bad_alloc&) {
        return "texture image allocation failed";
    }
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t size, uint64_t decoded_limit, TextureImageProbe& out,
                         std::string& error) {
    out = TextureImageProbe{};
    error.clear();
    Header h;
    if (const char* why = read_header(data, size, decoded_limit, h)) {
        error = why;
        return false;
    }
    out.width = h.width;
    out.height = h.height;
    out.format = h.format;
    return true;
}

bool texture_image_decode(const uint8_t* data, size_t size, uint64_t decoded_limit, DecodedTextureImage& out,
                          std::string& error) {
    out = DecodedTextureImage{};
    error.clear();
    Header h;
    const char* why = read_header(data, size, decoded_limit, h);
    // Pixels go into a local vector and reach out only on success, so a payload that fails halfway
    // leaves the empty image set above.
    std::vector<uint8_t> rgba;
    if (!why) why = decode_pixels(data, size, h, rgba);
    if (why) {
        error = why;
        return false;
    }
    out.width = h.width;
    out.height = h.height;
    out.rgba = std::move(rgba);
    return true;
}
