// Texture image probe and decode: identification, the fixed limits and the pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.h"
#include "render/texture_image_decode.h"

namespace {

// Serves both as the largest encoded size and as the largest decoded size, which are two separate
// limits.
constexpr uint64_t k64MiB = 67108864;

// Zero bytes with as much of the 12-byte RIFF/WEBP signature as fits. The tag contains zero bytes,
// so it is copied by count; a string copy would stop after RIFF.
std::vector<uint8_t> riff(size_t size) {
    std::vector<uint8_t> b(size, 0);
    const char* tag = "RIFF\0\0\0\0WEBP";
    for (size_t i = 0; i < size && i < 12; ++i) b[i] = static_cast<uint8_t>(tag[i]);
    return b;
}

// One input, the decoded-size limit passed by the caller, and the complete error text expected for
// it.
struct Refusal {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t limit;
    const char* message;
};

// A decode into an image that held pixels: a failure must leave it empty, the probe all zero.
void expect_refused(const Refusal& c) {
    SCOPED_TRACE(c.name);
    DecodedTextureImage image;
    image.width = 3;
    image.height = 3;
    image.rgba.assign(36, 7);
    std::string error = "stale";
    EXPECT_FALSE(texture_image_decode(c.bytes.data(), c.bytes.size(), c.limit, image, error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_TRUE(image.rgba.empty());
    // Checks the capacity as well as the size: a failed decode has to release the old pixel
    // memory, not just clear the vector.
    EXPECT_EQ(image.rgba.capacity(), 0u);

    // Nonzero start values show that a refused probe resets its output.
    TextureImageProbe probe{5, 5, 2};
    const bool probed = texture_image_probe(c.bytes.data(), c.bytes.size(), c.limit, probe, error);
    // Payload faults lie beyond the header, which the probe alone reads.
    if (std::string(c.message).find("payload") != std::string::npos) {
        EXPECT_TRUE(probed);
        return;
    }
    EXPECT_FALSE(probed);
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(probe.width, 0);
    EXPECT_EQ(probe.height, 0);
    EXPECT_EQ(probe.format, 0);
}

}  // namespace

// Two digits make one byte, so "8950" gives 0x89 and 0x50. A single digit left at the end is
// ignored.
static std::vector<uint8_t> bytes_of_hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(TextureImageDecode, RefusesWithOneExactSentence) {
    std::vector<uint8_t> truncated_png = texfix::png_bytes(64, 64);
    truncated_png.resize(60);  // the header chunk survives, the pixel data does not
    std::vector<uint8_t> truncated_webp = texfix::webp_bytes(64, 64);
    // Leaves enough for the header to be read, so the fault is reported for the payload.
    truncated_webp.resize(40);
    std::vector<uint8_t> bad_png_header = texfix::png_bytes(4, 4);
    // The 8-byte signature and 4 bytes of the next chunk remain: enough to recognise a PNG, too
    // little to read its size.
    bad_png_header.resize(12);
    // All zeros and one byte too long. The error names the size and not the unknown signature, so
    // the size check has to come first.
    std::vector<uint8_t> oversized(k64MiB + 1, 0);
    // An 8x8 PNG whose image data the PNG library would inflate without end (found by fuzzing: it
    // asked for 2 GiB).
    const std::string endless_hex =
        "89504e470d0a1a0a0000000d4948445200000008000000080806000000c40fbe8b0000003d49444154785e636090b7fb"
        "5f337b266ffaff815fef7f4ef7aaff2fd8d5fea7342ffacff4e0c103067c980a0a1e3e7cc8800fd3c10d00968ca5b758"
        "9529820000000049454e44ae423d49444154785e636090b7fb5f337bd7ff1f66e2ff4b266ffaff815fef7f4ef7aaff2f"
        "d8d5fea7342ffacff4e0c103067c980a0a1e3e7cc8800fd3c10d00968ca5b7589529820000000049fea7342ffacff4e0"
        "c103067c980a0a1e3e7cc8800fd3c10d00968ca5b7589529820000000049454e44454e44ae42ae4260826082";
    const std::vector<uint8_t> endless_stream = bytes_of_hex(endless_hex);
    // A complete stream, then a chunk whose length runs far past the file.
    const std::vector<uint8_t> chunk_past_end = bytes_of_hex(
        "89504e470d0a1a0a0000000d4948445200000008000000080806000000c40fbe8b0000003d49444154785e636090b7fb"
        "5f337bd7ff1fe266ff4b266ffaff815fef7f4ef7aaff2fd8d5fea7342ffacff4e0c103067c980a0a1e3e7cc8800fd3c1"
        "0d00968ca5b70300454e44ae423d49444154785e636090b7fb5f337bd7ff1fe266ff4b266ffaff815fef7f6082");

    // Several cases sit next to a boundary. FF alone is not recognised, while FF D8 counts as a
    // JPEG with a bad header; 11 bytes of RIFF are unknown, while 12 count as WebP. The 16 x 16
    // image needs 1024 bytes decoded and is allowed 1023. Both images with a side of 8193 are tiny
    // in total, so it is the side limit that refuses them and not the budget.
    const Refusal cases[] = {
        {"no bytes", {}, k64MiB, "texture image is empty"},
        {"FF", {0xFF}, k64MiB, "texture image must be PNG, JPEG, or WebP"},
        {"FF D8", {0xFF, 0xD8}, k64MiB, "malformed JPEG texture image header"},
        {"11-byte RIFF", riff(11), k64MiB, "texture image must be PNG, JPEG, or WebP"},
        {"RIFF WEBP without chunks", riff(12), k64MiB, "malformed WebP texture image header"},
        {"cut PNG signature and header", bad_png_header, k64MiB, "malformed PNG texture image header"},
        {"animated WebP", texfix::animated_webp_bytes(8, 8), k64MiB, "animated WebP texture images are unsupported"},
        {"8193 x 1", texfix::png_bytes(8193, 1), k64MiB, "texture image dimensions exceed 8192 pixels per side"},
        {"1 x 8193", texfix::png_bytes(1, 8193), k64MiB, "texture image dimensions exceed 8192 pixels per side"},
        {"over the caller's limit", texfix::png_bytes(16, 16), 16 * 16 * 4 - 1, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"64 MiB + 1 encoded bytes", oversized, k64MiB, "texture image exceeds 64 MiB encoded limit"},
        {"truncated PNG payload", truncated_png, k64MiB, "malformed PNG/JPEG texture image payload"},
        {"truncated WebP payload", truncated_webp, k64MiB, "malformed WebP texture image payload"},
        {"PNG data stream without end", endless_stream, k64MiB, "malformed PNG/JPEG texture image payload"},
        {"PNG chunk running past the file", chunk_past_end, k64MiB, "malformed PNG/JPEG texture image payload"},
    };
    for (const Refusal& c : cases) expect_refused(c);

    // Exactly 64 MiB passes the size check and is then judged by its signature.
    std::vector<uint8_t> exact(k64MiB, 0);
    DecodedTextureImage image;
    std::string error;
    EXPECT_FALSE(texture_image_decode(exact.data(), exact.size(), k64MiB, image, error));
    EXPECT_EQ(error, "texture image must be PNG, JPEG, or WebP");
    // A null pointer is treated as an empty image even when the length says 10.
    EXPECT_FALSE(texture_image_decode(nullptr, 10, k64MiB, image, error));
    EXPECT_EQ(error, "texture image is empty");
}

TEST(TextureImageDecode, DecodedBudgetIsTheSmallerOfTheCallersLimitAnd64MiB) {
    // 8192 x 2048 RGBA is exactly 64 MiB.
    const std::vector<uint8_t>& big = texfix::large_png();
    std::string error;
    TextureImageProbe probe;
    // One byte below the 67108864 that the image needs, and the probe refuses it from the header
    // without decoding any pixels.
    EXPECT_FALSE(texture_image_probe(big.data(), big.size(), k64MiB - 1, probe, error));
    EXPECT_EQ(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");

    DecodedTextureImage image;
    // A limit equal to the decoded size is accepted, so the limit is inclusive.
    ASSERT_TRUE(texture_image_decode(big.data(), big.size(), k64MiB, image, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(image.width, 8192);
    EXPECT_EQ(image.height, 2048);
    EXPECT_EQ(image.rgba.size(), k64MiB);
    // A caller's limit above 64 MiB does not lift the fixed maximum.
    const std::vector<uint8_t> taller = texfix::png_bytes(8192, 2049);
    EXPECT_FALSE(texture_image_probe(taller.data(), taller.size(), 4 * k64MiB, probe, error));
    EXPECT_EQ(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
}

TEST(TextureImageDecode, ProbesAndDecodesEachFormat) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t format;
        bool lossless;
    };
    const Case cases[] = {
        {"PNG", texfix::png_bytes(7, 5), 0, true},
        {"JPEG", texfix::jpeg_bytes(7, 5), 1, false},
        {"WebP", texfix::webp_bytes(7, 5), 2, true},
    };
    // The encoders use seed 0 by default, so this is the exact pixel data that went into all three
    // images.
    const std::vector<uint8_t> expected = texfix::pattern_rgba(7, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful call has to clear the error text left by an earlier one.
        std::string error = "stale";
        TextureImageProbe probe;
        ASSERT_TRUE(texture_image_probe(c.bytes.data(), c.bytes.size(), k64MiB, probe, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(probe.width, 7);
        EXPECT_EQ(probe.height, 5);
        EXPECT_EQ(probe.format, c.format);

        DecodedTextureImage image;
        // The limit is exactly the 140 bytes that a 7 x 5 RGBA image needs.
        ASSERT_TRUE(texture_image_decode(c.bytes.data(), c.bytes.size(), 7 * 5 * 4, image, error)) << error;
        EXPECT_EQ(image.width, 7);
        EXPECT_EQ(image.height, 5);
        ASSERT_EQ(image.rgba.size(), expected.size());
        // JPEG changes pixel values, so for that format only the dimensions and the byte count are
        // compared.
        if (c.lossless) {
            EXPECT_EQ(image.rgba, expected);
        }
    }
}
