/*
 * Encodes 8-bit RGB or RGBA pixels as a PNG in memory, without compressing them. The rows are
 * gathered with a filter byte in front of each, wrapped in a zlib stream of stored blocks, and
 * written out by put_chunk, which adds length and CRC. Unusable arguments give an empty string.
 */
#include "platform/png.h"

#include "psx/checksum.h"

namespace {

void put_be32(std::string& s, uint32_t v) {
    s.push_back(char(v >> 24));
    s.push_back(char(v >> 16));
    s.push_back(char(v >> 8));
    s.push_back(char(v));
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
    put_be32(png, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so start is taken after the length.
    const size_t start = png.size();
    png.append(type, 4);
    png += data;
    put_be32(png, crc32_compute(png.data() + start, png.size() - start));
}

}  // namespace

std::string psx_png_encode_rgb(const uint8_t* rgb, int width, int height) {
    return psx_png_encode(rgb, width, height, 3);
}

std::string psx_png_encode(const uint8_t* rgb, int width, int height, int channels) {
    if (width <= 0 || height <= 0 || !rgb || (channels != 3 && channels != 4)) return {};
    const size_t row = size_t(width) * size_t(channels);
    std::string raw;
    raw.reserve((row + 1) * size_t(height));
    for (int y = 0; y < height; y++) {
        raw.push_back('\0');  // filter: none
        raw.append(reinterpret_cast<const char*>(rgb + row * size_t(y)), row);
    }
    std::string z;
    z.push_back(char(0x78));
    z.push_back(char(0x01));
    size_t off = 0;
    do {
        // A stored block holds at most 65535 bytes; its length and the complement follow the flag
        // byte, low byte first: 14 bytes give 0E 00 F1 FF.
        const size_t n = raw.size() - off < 65535 ? raw.size() - off : 65535;
        const bool last = off + n == raw.size();
        z.push_back(char(last ? 1 : 0));
        z.push_back(char(n & 0xFF));
        z.push_back(char(n >> 8));
        z.push_back(char(~n & 0xFF));
        z.push_back(char((~n >> 8) & 0xFF));
        z.append(raw, off, n);
        off += n;
    } while (off < raw.size());
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < raw.size();) {
        // 5552 bytes is the longest run for which b cannot overflow 32 bits before the Adler-32
        // remainder is taken.
        const size_t run = raw.size() - i < 5552 ? raw.size() - i : 5552;
        for (size_t k = 0; k < run; k++, i++) {
            a += uint8_t(raw[i]);
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    put_be32(z, (b << 16) | a);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr, uint32_t(height));
    // The explicit 5 keeps the zero bytes, which would otherwise end the string early.
    ihdr += std::string(channels == 4 ? "\x08\x06\x00\x00\x00" : "\x08\x02\x00\x00\x00", 5);
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", std::string());
    return png;
}
