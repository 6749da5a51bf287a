// The start's check of the bundled image file: only this build's bytes are taken, and the
// descriptor then carries the CRC-32, word sum and SHA-256 of exactly those bytes (the build
// computes them once; a stale or wrong answer shows here).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "psx/bios_bundled.h"
#include "psx/checksum.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> bundled_image() {
    std::vector<uint8_t> image(kBundledBiosSize);
    psx_bundled_bios_build(image.data());
    return image;
}

std::string prepare(const std::string& path, int* result) {
    char err[512] = {};
    *result = psx_bundled_bios_prepare(path.c_str(), err, sizeof err);
    return err;
}

TEST(BundledImageFile, TheImageGetsTheDigestsOfItsBytes) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> image = bundled_image();
    testsupport::write_file(dir / "image.bin", image);
    int result = 0;
    const std::string err = prepare((dir / "image.bin").string(), &result);
    ASSERT_EQ(result, 1) << err;

    uint32_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 4) {
        uint32_t word;
        std::memcpy(&word, &image[i], 4);
        sum += word;
    }
    uint8_t digest[32];
    psx_sha256_compute(image.data(), image.size(), digest);
    std::string sha;
    for (uint8_t b : digest) sha += "0123456789abcdef"[b >> 4], sha += "0123456789abcdef"[b & 15];

    EXPECT_EQ(psx_bundled_image.size, kBundledBiosSize);
    EXPECT_EQ(psx_bundled_image.crc32, crc32_compute(image.data(), image.size()));
    EXPECT_EQ(psx_bundled_image.image_wordsum, sum);
    ASSERT_NE(psx_bundled_image.sha256, nullptr);
    EXPECT_EQ(std::string(psx_bundled_image.sha256), sha);
}

// Anything else is refused with the file named, and leaves the descriptor as it was.
TEST(BundledImageFile, OtherFilesAreRefusedAndChangeNothing) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> image = bundled_image();
    const std::vector<uint8_t> empty;
    std::vector<uint8_t> changed_first = image, changed_last = image, shorter = image, longer = image;
    changed_first[0] ^= 1;
    changed_last.back() ^= 0x80;
    shorter.pop_back();
    longer.push_back(0);
    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;  // null: no file
        const char* said;                   // after the path; null: cannot open
    } cases[] = {
        {"missing.bin", nullptr, nullptr},
        {"empty.bin", &empty, " is not this build's bundled BIOS image (0 bytes)"},
        {"first.bin", &changed_first, " is not this build's bundled BIOS image (524288 bytes)"},
        {"last.bin", &changed_last, " is not this build's bundled BIOS image (524288 bytes)"},
        {"shorter.bin", &shorter, " is not this build's bundled BIOS image (524287 bytes)"},
        {"longer.bin", &longer, " is not this build's bundled BIOS image (524289 bytes)"},
    };
    const PsxBiosImage before = psx_bundled_image;
    const std::string sha_before = psx_bundled_image.sha256 ? psx_bundled_image.sha256 : "";
    for (const auto& c : cases) {
        const std::string path = (dir / c.name).string();
        if (c.bytes) testsupport::write_file(path, *c.bytes);
        int result = 1;
        const std::string err = prepare(path, &result);
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(err, c.said ? path + c.said : "cannot open the bundled BIOS image " + path) << c.name;
        EXPECT_EQ(psx_bundled_image.crc32, before.crc32) << c.name;
        EXPECT_EQ(psx_bundled_image.image_wordsum, before.image_wordsum) << c.name;
        EXPECT_EQ(psx_bundled_image.size, before.size) << c.name;
        EXPECT_EQ(std::string(psx_bundled_image.sha256 ? psx_bundled_image.sha256 : ""), sha_before) << c.name;
    }
}

}  // namespace
