// mkbios: writes the bundled BIOS image (our own bytes only) to the given path.
#include <cstdio>
#include <string_view>
#include <vector>

#include "psx/bios_bundled.h"

int main(int argc, char** argv) {
    // An option is never taken for the output path.
    if (argc == 2 && argv[1][0] == '-') {
        const bool help = std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help";
        std::fprintf(help ? stdout : stderr, "usage: mkbios OUTPUT.BIN\n");
        return help ? 0 : 1;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: mkbios OUTPUT.BIN\n");
        return 1;
    }
    std::vector<uint8_t> image(kBundledBiosSize);
    psx_bundled_bios_build(image.data());
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0) {
        fprintf(stderr, "mkbios: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
