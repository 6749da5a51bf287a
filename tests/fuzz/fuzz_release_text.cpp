// A pack's version file and a pack repository's answers are outside input: any bytes give a
// bounded, terminated text or nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codegen/release_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    char version[64];
    if (pack_version_from_text(text, size, version, sizeof version) && std::strlen(version) >= sizeof version)
        std::abort();
    char tag[8];  // small, so long values are cut
    if (release_version_from_text(text, size, tag, sizeof tag) && (!tag[0] || std::strlen(tag) >= sizeof tag))
        std::abort();
    char digest[65];
    if (release_asset_sha256(text, size, "cmake-clang-v1-linux-x64.zip", digest) && std::strlen(digest) != 64)
        std::abort();
    return 0;
}
