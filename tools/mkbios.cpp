// mkbios: writes the bundled BIOS image (our own bytes only) to the given path.
#include <cstdio>
#include <vector>

#include "psx/bios_bundled.h"

int main(int argc, char** argv) {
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
