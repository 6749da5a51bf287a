// The CRC32-keyed pack's readers of untrusted bytes. First byte even: the rest is a Hashes.ini
// read by a real pack folder. Odd: the rest is a tracking-state blob; a blob that loads must
// save back to the same bytes, and one that is refused must leave the tracking as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/hd_texture_pack.h"

namespace {

const std::string& pack_folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/kestrivel-fuzz-pack-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        // Static storage lets the captureless exit handler use the path. It is built before the
        // handler is registered, so it is destroyed only after the handler has run.
        static std::string keep = tmpl;
        // rmdir removes only an empty folder, so both files go first.
        std::atexit([] {
            unlink((keep + "/1-2.png").c_str());
            unlink((keep + "/Hashes.ini").c_str());
            rmdir(keep.c_str());
        });
        FILE* f = std::fopen((keep + "/1-2.png").c_str(), "wb");
        if (!f) abort();
        std::fclose(f);
        return keep;
    }();
    return dir;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string& dir = pack_folder();
    // Odd inputs truncate Hashes.ini to nothing, so entries from an earlier even input cannot leak
    // into the tracking test.
    write(dir + "/Hashes.ini", (data[0] & 1) ? nullptr : data + 1, (data[0] & 1) ? 0 : size - 1);
    HdTexturePack* pack = nullptr;
    char error[256];
    if (!hd_texture_pack_create(dir.c_str(), &pack, error, sizeof error)) abort();
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    HdTextureEntryInfo entry;
    // The image named 1-2.png must be found under 1, 2 whatever Hashes.ini holds.
    if (hd_texture_pack_lookup(pack, 1, 2, &entry) != 1 || !entry.hashes_value) abort();
    if (data[0] & 1) {
        const uint8_t* blob = data + 1;
        const size_t blob_size = size - 1;
        const uint16_t px[4] = {1, 2, 3, 4};
        // The upload covers rows 510 and 511, the last ones inside the 512-row area invalidated
        // below.
        hd_texture_pack_track_upload(pack, 1000, 510, 2, 2, px, 4, nullptr);
        uint8_t* before = nullptr;
        size_t before_size = 0;
        // Saved before the load, as the reference for a refused blob.
        if (!hd_texture_pack_tracking_state_save(pack, &before, &before_size)) abort();
        const int valid = hd_texture_pack_tracking_state_check(blob, blob_size);
        // The check and the load must give the same verdict on a blob.
        if (hd_texture_pack_tracking_state_load(pack, blob, blob_size) != valid) abort();
        uint8_t* after = nullptr;
        size_t after_size = 0;
        if (!hd_texture_pack_tracking_state_save(pack, &after, &after_size)) abort();
        const uint8_t* expected = valid ? blob : before;
        const size_t expected_size = valid ? blob_size : before_size;
        // Sizes are compared first, so memcmp stays within both buffers.
        if (after_size != expected_size || std::memcmp(after, expected, after_size) != 0) abort();
        std::free(before);
        std::free(after);
        char text[512];
        // The blob size doubles as a position: 600 bytes query 600, 88.
        hd_texture_pack_debug_uploads_at(pack, blob_size % 1024, blob_size % 512, text, sizeof text);
        hd_texture_pack_invalidate(pack, 0, 0, 1024, 512);
    }
    hd_texture_pack_destroy(pack);
    return 0;
}
