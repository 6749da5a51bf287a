/*
 * Scales an RGBA picture into a transparent square and writes it as an ICO or PNG file, and reads
 * a game's own icon out of a memory card image. Both writers get their pixels from
 * launcher_icon_square, build the whole file in a string and hand it to save, so nothing is
 * written before the encoding is complete. The encoders use no image library: the ICO holds plain
 * bitmaps and the PNG holds uncompressed deflate blocks. The memory card reader yields 16x16 RGBA
 * pixels, a form the writers accept as their source.
 */
#include "launcher/launcher_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_digests.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

// The ICO writer goes through this list twice, for the directory and for the images; its count of
// 4 is also written out in the header and in the first offset.
constexpr int kIcoSizes[4] = {16, 32, 48, 256};
constexpr size_t kMaxPath = 1100;

// Weighted mean of RGBA pixels, with colours weighted by alpha so that transparent pixels do not
// tint the edges. Opaque red and a clear pixel at weight 0.5 each give red 255 and alpha 128, not
// a darkened red.
struct Acc {
    double r = 0, g = 0, b = 0, ca = 0, c = 0;
    void add(const uint8_t* p, double weight) {
        const double wa = weight * p[3];
        r += wa * p[0];
        g += wa * p[1];
        b += wa * p[2];
        ca += wa;
        c += weight;
    }
    void store(uint8_t* o) const {
        // Nothing visible was added; this also keeps the divisions below from dividing by zero.
        if (ca <= 0 || c <= 0) {
            std::memset(o, 0, 4);
            return;
        }
        auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
        o[0] = clamp(r / ca);
        o[1] = clamp(g / ca);
        o[2] = clamp(b / ca);
        o[3] = clamp(ca / c);
    }
};

bool path_ok(const char* path) { return path && *path && std::strlen(path) < kMaxPath; }

bool save(const char* path, const std::string& bytes) {
    const std::string part = std::string(path) + ".part";
    return psx::atomic_replace_file(path, part, bytes) == psx::ReplaceFailure::none;
}

void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 255);
    s += static_cast<char>((v >> 8) & 255);
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

void put32be(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (i * 8)) & 255);
}

// The length counts the data alone, while the CRC covers the type and the data, as PNG requires.
void chunk(std::string& png, const char* type, const std::string& data) {
    put32be(png, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    put32be(png, dravikui_crc32_compute(body.data(), body.size()));
}

// Reduces a serial to capital letters and digits, so "slus_012.34" and "SLUS-01234" both become
// "SLUS01234". Stops at a NUL or after n characters, so s need not be terminated.
std::string normalized(const char* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && s[i]; ++i) {
        const char c = s[i];
        if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 32);
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

void launcher_icon_square(const uint8_t* src, int w, int h, int size, int nearest, uint8_t* out) {
    if (!out || size <= 0) return;
    // Cleared first: the margins beside a picture that is not square stay transparent, and a bad
    // source leaves a blank icon.
    std::memset(out, 0, static_cast<size_t>(size) * size * 4);
    if (!src || w <= 0 || h <= 0) return;
    int rw = size, rh = size;
    // The longer side fills the square and the other is rounded: 300x400 into 32 gives 24x32, with
    // 4 clear columns on each side.
    if (h > w) rw = static_cast<int>((static_cast<int64_t>(w) * size + h / 2) / h);
    else rh = static_cast<int>((static_cast<int64_t>(h) * size + w / 2) / w);
    // A very thin picture can round to 0, which would divide by zero below.
    rw = std::max(rw, 1);
    rh = std::max(rh, 1);
    const int left = (size - rw) / 2, top = (size - rh) / 2;
    const bool reduce = rw < w || rh < h;
    for (int y = 0; y < rh; ++y) {
        for (int x = 0; x < rw; ++x) {
            uint8_t* o = out + (static_cast<size_t>(top + y) * size + left + x) * 4;
            if (nearest) {
                // Takes the source pixel under the centre of the target pixel: from 4 to 2 pixels,
                // x 0 and 1 read 1 and 3. The result stays below w.
                const int sx = static_cast<int>((2LL * x + 1) * w / (2LL * rw));
                const int sy = static_cast<int>((2LL * y + 1) * h / (2LL * rh));
                std::memcpy(o, src + (static_cast<size_t>(sy) * w + sx) * 4, 4);
                continue;
            }
            Acc acc;
            if (reduce) {
                // Reducing averages the source area under the target pixel, with partly covered
                // pixels counted by their share. From 5 to 2 pixels, x 0 spans 0 to 2.5: pixels 0
                // and 1 count fully, pixel 2 by half.
                const double x0 = static_cast<double>(x) * w / rw, x1 = static_cast<double>(x + 1) * w / rw;
                const double y0 = static_cast<double>(y) * h / rh, y1 = static_cast<double>(y + 1) * h / rh;
                for (int sy = static_cast<int>(y0); sy < std::min(h, static_cast<int>(std::ceil(y1))); ++sy) {
                    const double cy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                    if (cy <= 0) continue;
                    for (int sx = static_cast<int>(x0); sx < std::min(w, static_cast<int>(std::ceil(x1))); ++sx) {
                        const double cx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
                        if (cx <= 0) continue;
                        acc.add(src + (static_cast<size_t>(sy) * w + sx) * 4, cx * cy);
                    }
                }
            } else {
                // Enlarging blends the four nearest pixels. The clamp holds the sample point
                // between the outer pixel centres, so the border repeats the edge pixel and
                // nothing outside src is read.
                const double fx = std::clamp((x + 0.5) * w / rw - 0.5, 0.0, static_cast<double>(w - 1));
                const double fy = std::clamp((y + 0.5) * h / rh - 0.5, 0.0, static_cast<double>(h - 1));
                const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
                const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
                const double ax = fx - x0, ay = fy - y0;
                acc.add(src + (static_cast<size_t>(y0) * w + x0) * 4, (1 - ax) * (1 - ay));
                acc.add(src + (static_cast<size_t>(y0) * w + x1) * 4, ax * (1 - ay));
                acc.add(src + (static_cast<size_t>(y1) * w + x0) * 4, (1 - ax) * ay);
                acc.add(src + (static_cast<size_t>(y1) * w + x1) * 4, ax * ay);
            }
            acc.store(o);
        }
    }
}

int launcher_icon_write_ico(const char* path, const uint8_t* src, int w, int h, int nearest) {
    if (!path_ok(path) || !src || w <= 0 || h <= 0) return 0;
    std::string file;
    put16(file, 0);
    put16(file, 1);
    put16(file, 4);
    // The first image follows the 6-byte header and four 16-byte directory entries, at byte 70.
    uint32_t offset = 6 + 16 * 4;
    for (int s : kIcoSizes) {
        // The mask has one bit per pixel, with rows padded to 4 bytes: 4 bytes for 16 pixels, 8
        // for 48. The 16-pixel image takes 40 + 1024 + 64 = 1128 bytes, so the next starts at
        // 1198. The second loop must write exactly this many or the offsets are wrong.
        const uint32_t mask_row = static_cast<uint32_t>((s + 31) / 32) * 4;
        const uint32_t bytes = 40 + 4u * s * s + mask_row * s;
        // The size field is one byte, and ICO writes 256 as 0.
        file += static_cast<char>(s == 256 ? 0 : s);
        file += static_cast<char>(s == 256 ? 0 : s);
        file += '\0';
        file += '\0';
        put16(file, 1);
        put16(file, 32);
        put32(file, bytes);
        put32(file, offset);
        offset += bytes;
    }
    for (int s : kIcoSizes) {
        std::vector<uint8_t> px(static_cast<size_t>(s) * s * 4);
        launcher_icon_square(src, w, h, s, nearest, px.data());
        const uint32_t mask_row = static_cast<uint32_t>((s + 31) / 32) * 4;
        put32(file, 40);
        put32(file, static_cast<uint32_t>(s));
        // The height is doubled because it counts the colour rows and the mask rows together.
        put32(file, static_cast<uint32_t>(s * 2));
        put16(file, 1);
        put16(file, 32);
        put32(file, 0);
        put32(file, 4u * s * s + mask_row * s);
        for (int i = 0; i < 4; ++i) put32(file, 0);
        // Bitmap rows run from bottom to top, with the bytes of a pixel in the order blue, green,
        // red, alpha.
        for (int y = s - 1; y >= 0; --y)
            for (int x = 0; x < s; ++x) {
                const uint8_t* p = &px[(static_cast<size_t>(y) * s + x) * 4];
                file += static_cast<char>(p[2]);
                file += static_cast<char>(p[1]);
                file += static_cast<char>(p[0]);
                file += static_cast<char>(p[3]);
            }
        for (int y = s - 1; y >= 0; --y) {
            std::string row(mask_row, '\0');
            // A set mask bit means transparent, and the leftmost pixel is the highest bit. Only
            // alpha 0 sets it; partial alpha is left to the colour data.
            for (int x = 0; x < s; ++x)
                if (px[(static_cast<size_t>(y) * s + x) * 4 + 3] == 0) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
            file += row;
        }
    }
    return save(path, file) ? 1 : 0;
}

int launcher_icon_write_png(const char* path, const uint8_t* src, int w, int h, int size, int nearest) {
    if (!path_ok(path) || !src || w <= 0 || h <= 0 || size < 1 || size > 1024) return 0;
    std::vector<uint8_t> px(static_cast<size_t>(size) * size * 4);
    launcher_icon_square(src, w, h, size, nearest, px.data());
    std::string raw;
    raw.reserve(static_cast<size_t>(size) * (size * 4 + 1));
    for (int y = 0; y < size; ++y) {
        // Each PNG row starts with its filter type; 0 leaves the bytes unfiltered.
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&px[static_cast<size_t>(y) * size * 4]), static_cast<size_t>(size) * 4);
    }
    std::string z = "\x78\x01";
    for (size_t at = 0; at < raw.size() || at == 0;) {
        // A stored deflate block has a 16-bit length. Size 256 makes 262,400 raw bytes: four
        // blocks of 65,535 and one of 260.
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n >= raw.size();
        z += static_cast<char>(last ? 1 : 0);
        put16(z, static_cast<uint32_t>(n));
        // The length is followed by its complement, which decoders check.
        put16(z, static_cast<uint32_t>(~n & 0xFFFF));
        z.append(raw, at, n);
        at += n;
        if (last) break;
    }
    // Adler-32 over the raw rows, not over the blocks; it closes the zlib stream with its high
    // byte first.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32be(z, (b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32be(ihdr, static_cast<uint32_t>(size));
    put32be(ihdr, static_cast<uint32_t>(size));
    // Eight bits per channel, RGBA, no interlacing. The explicit length is needed because the text
    // contains NULs.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return save(path, png) ? 1 : 0;
}

// The lowest slot that matches any of the serials wins, whatever their order. out and out_slot are
// written only on success.
int launcher_icon_from_memcard(const char* card_path, const char** serials, int count, uint8_t out[1024],
                               int* out_slot) {
    if (!card_path || !out || !serials || count <= 0) return 0;
    FILE* f = platform::open_input_file(card_path);
    if (!f) return 0;
    // One byte more than the largest accepted size, so a longer file reads as 134,977 bytes and is
    // refused.
    std::vector<uint8_t> file(134977);
    const size_t n = std::fread(file.data(), 1, file.size(), f);
    std::fclose(f);
    if (n != 131072 && n != 131136 && n != 134976) return 0;
    // The card is the last 131,072 bytes; the two larger sizes carry 64 or 3,904 bytes in front of
    // it.
    const uint8_t* card = file.data() + (n - 131072);
    if (card[0] != 'M' || card[1] != 'C') return 0;
    std::vector<std::string> wanted;
    for (int i = 0; i < count; ++i) {
        if (!serials[i]) continue;
        const std::string s = normalized(serials[i], std::strlen(serials[i]));
        if (!s.empty() && s.size() <= 15) wanted.push_back(s);
    }
    for (int slot = 1; slot <= 15; ++slot) {
        const uint8_t* entry = card + slot * 128;
        if (le32(entry) != 0x51) continue;
        const char* name = reinterpret_cast<const char*>(entry + 10);
        // Twelve characters must be present: two that are skipped and the ten of the code.
        // "BASLUS-01234" yields "SLUS01234".
        if (std::memchr(name, 0, 12)) continue;
        const std::string code = normalized(name + 2, 10);
        if (code.empty() || std::find(wanted.begin(), wanted.end(), code) == wanted.end()) continue;
        const uint8_t* block = card + slot * 8192;
        if (block[0] != 'S' || block[1] != 'C' || block[2] < 0x11 || block[2] > 0x13) continue;
        const uint8_t* palette = block + 96;
        const uint8_t* pixels = block + 128;
        for (int i = 0; i < 256; ++i) {
            // Two pixels per byte, low half first: 0x21 gives index 1, then index 2.
            const int index = (pixels[i / 2] >> ((i & 1) * 4)) & 15;
            const uint32_t c = palette[index * 2] | (palette[index * 2 + 1] << 8);
            uint8_t* o = out + i * 4;
            // Only the word 0 is transparent; 0x8000 has the same black channels but comes out
            // opaque.
            if (c == 0) {
                std::memset(o, 0, 4);
                continue;
            }
            // Repeats the top bits at the bottom so the full range is reached: 31 becomes 255 and
            // 16 becomes 132.
            auto expand = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
            o[0] = expand(c & 31);
            o[1] = expand((c >> 5) & 31);
            o[2] = expand((c >> 10) & 31);
            o[3] = 255;
        }
        if (out_slot) *out_slot = slot;
        return 1;
    }
    return 0;
}
