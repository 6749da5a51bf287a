// bios_digests: writes the header that holds the bundled BIOS image's CRC-32, word sum and SHA-256,
// computed once per build from the bytes mkbios writes. A start that finds its file to be this
// image byte for byte takes them from there.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "psx/bios_bundled.h"
#include "psx/checksum.h"

int main(int argc, char** argv) {
    // An option is never taken for the output path.
    if (argc != 2 || argv[1][0] == '-') {
        const bool help = argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help");
        std::fprintf(help ? stdout : stderr, "usage: bios_digests OUTPUT.H\n");
        return help ? 0 : 1;
    }
    std::vector<uint8_t> image(kBundledBiosSize);
    psx_bundled_bios_build(image.data());
    // The little-endian words, as the console's bus reads the ROM.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kBundledBiosSize; i += 4)
        sum += uint32_t(image[i]) | uint32_t(image[i + 1]) << 8 | uint32_t(image[i + 2]) << 16 |
               uint32_t(image[i + 3]) << 24;
    uint8_t digest[32];
    psx_sha256_compute(image.data(), image.size(), digest);
    char sha[65];
    for (int i = 0; i < 32; ++i) std::snprintf(sha + 2 * i, 3, "%02x", digest[i]);
    char text[512];
    std::snprintf(text, sizeof text,
                  "// Written by bios_digests at build time: the checks of this build's bundled BIOS image.\n"
                  "#pragma once\n\n#include <cstdint>\n\nnamespace bundled_image_digests {\n"
                  "constexpr uint32_t kCrc32 = 0x%08Xu;\nconstexpr uint32_t kWordSum = 0x%08Xu;\n"
                  "constexpr char kSha256[65] = \"%s\";\n}  // namespace bundled_image_digests\n",
                  crc32_compute(image.data(), image.size()), sum, sha);
    std::string error;
    if (!platform::atomic_write_file(argv[1], text, error)) {
        std::fprintf(stderr, "bios_digests: cannot write %s\n", error.c_str());
        return 1;
    }
    return 0;
}
