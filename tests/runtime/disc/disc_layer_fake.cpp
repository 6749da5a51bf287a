// The scripted mod disc layer of the disc tests (see disc_layer_fake.h).
#include "tests/runtime/disc/disc_layer_fake.h"

#include <cstring>

#include "mods/disc_layer.h"

namespace {
// One instance for the whole process: settings and the patch count stay until a test changes them.
DiscLayerFake g_fake;

// Sector count to BCD minute, second, frame, at 75 frames a second. LBA 750 is passed as 900 and
// gives 00 12 00.
void bcd_msf(uint8_t* p, uint32_t t) {
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); };
    p[0] = bcd(t / 4500);
    p[1] = bcd(t / 75 % 60);
    p[2] = bcd(t % 75);
}
}  // namespace

DiscLayerFake& disc_layer_fake() { return g_fake; }

uint32_t mod_runtime_disc_extent_start() {
    return g_fake.enabled && g_fake.extent_count ? g_fake.extent_start : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t stock) {
    // An extent can lengthen the disc but not shorten it: start 500 and count 10 give 510 for a
    // stock of 505, but 600 for 600.
    if (!g_fake.enabled || !g_fake.extent_count || !g_fake.extent_start) return stock;
    const uint32_t end = g_fake.extent_start + g_fake.extent_count;
    return end > stock ? end : stock;
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* dst, uint32_t size) {
    if (!dst || size < (raw ? 2352u : 2048u) || !g_fake.enabled || !g_fake.extent_count) return 0;
    // The lower bound goes first, or the unsigned subtraction would wrap.
    if (lba < g_fake.extent_start || lba - g_fake.extent_start >= g_fake.extent_count) return 0;
    // Raw layout: 12 sync, 4 header, 8 subheader, 2048 user and 280 trailing bytes, 2352 together.
    if (raw) {
        static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::memcpy(dst, sync, 12);
        bcd_msf(dst + 12, lba + 150);
        dst[15] = 2;
        std::memset(dst + 16, 0, 8);
        std::memset(dst + 24, g_fake.extent_fill, 2048);
        std::memset(dst + 2072, 0, 280);
    } else {
        std::memset(dst, g_fake.extent_fill, 2048);
    }
    return 1;
}

void mod_runtime_patch_disc_sector(uint32_t, int raw, uint8_t* sector, uint32_t) {
    if (!g_fake.enabled) return;
    ++g_fake.patch_calls;
    if (g_fake.patch_xor && sector) sector[raw ? 24 : 0] ^= g_fake.patch_xor;
}

// The extra one is data track 1, so cdda[0] is track 2.
int mod_runtime_cdda_track_count() {
    return g_fake.enabled && !g_fake.cdda.empty() ? int(g_fake.cdda.size()) + 1 : 0;
}

uint32_t mod_runtime_cdda_track_start(int track) {
    if (!g_fake.enabled || g_fake.cdda.empty()) return 0;
    // Track 0 asks for the lead-out, the end of the last scripted track.
    if (track == 0) return g_fake.cdda.back().start + g_fake.cdda.back().count;
    if (track >= 2 && std::size_t(track - 2) < g_fake.cdda.size()) return g_fake.cdda[std::size_t(track - 2)].start;
    return 0;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* dst, uint32_t size, int* stock_lba) {
    if (size < 2352 || !dst || !stock_lba || !g_fake.enabled) return 0;
    for (const DiscLayerFakeCdda& t : g_fake.cdda) {
        if (lba < t.start || lba - t.start >= t.count) continue;
        // Returning 2 redirects the caller to a stock sector and leaves dst untouched; 1 means dst
        // was filled. With start 1000 and stock_lba 200, LBA 1005 maps to 205.
        if (t.from_stock) {
            *stock_lba = int(t.stock_lba + (lba - t.start));
            return 2;
        }
        std::memset(dst, t.fill_byte, 2352);
        return 1;
    }
    return 0;
}
