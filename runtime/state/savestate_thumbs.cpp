// Save-state thumbnails: the displayed picture sampled down to 128x96 and kept beside the slot
// file as "PSTH", width, height and the pixels (0xFFRRGGBB, top row first).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "psx/gpu.h"
#include "psx/savestate.h"
#include "runtime/state/savestate_internal.h"

namespace {
// On a little-endian host this word is stored as the bytes 50 53 54 48, which read "PSTH". The
// header is copied in host byte order, on writing and on reading alike.
constexpr uint32_t kThumbMagic = 0x48545350u;  // "PSTH"
constexpr size_t kThumbPixels = size_t(kSavestateThumbWidth) * kSavestateThumbHeight;
// Three 4-byte header words, then 4 bytes per pixel: at 128x96 that is 12 + 49152 = 49164 bytes.
constexpr size_t kThumbBytes = 12 + 4 * kThumbPixels;
}  // namespace

// The caller's buffer must hold kThumbPixels words. A disabled display gives opaque black instead
// of stale picture data.
void savestate_render_thumb(uint32_t* pixels) {
    if (!pixels) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled) {
        for (size_t i = 0; i < kThumbPixels; ++i) pixels[i] = 0xFF000000u;
        return;
    }
    // A reported size of zero falls back to 320x240, so the scaling below still spans a picture.
    // Each thumbnail pixel takes one source pixel, without averaging: at width 320, x = 127 reads
    // column 127 * 320 / 128 = 317, and the result stays below w.
    const unsigned w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    for (unsigned y = 0; y < unsigned(kSavestateThumbHeight); ++y)
        for (unsigned x = 0; x < unsigned(kSavestateThumbWidth); ++x)
            pixels[y * kSavestateThumbWidth + x] =
                gpu_display_pixel_argb(&info, (x * w) / kSavestateThumbWidth, (y * h) / kSavestateThumbHeight) |
                0xFF000000u;
}

int savestate_capture_thumb(int slot) {
    char path[600];
    if (!savestate_slot_file(slot, savestate_config().disc_number, "thumb", path, sizeof path)) return 0;
    std::string bytes(kThumbBytes, '\0');
    const uint32_t header[3] = {kThumbMagic, uint32_t(kSavestateThumbWidth), uint32_t(kSavestateThumbHeight)};
    std::memcpy(bytes.data(), header, sizeof header);
    std::vector<uint32_t> pixels(kThumbPixels);
    savestate_render_thumb(pixels.data());
    std::memcpy(bytes.data() + 12, pixels.data(), 4 * kThumbPixels);
    std::string error;
    if (!platform::atomic_write_file(path, bytes, error)) {
        platform::log_raw("savestate: thumbnail not written: %s\n", error.c_str());
        return 0;
    }
    return 1;
}

// The caller states its buffer's dimensions, and any other size is refused before a pixel is
// written. On 0 the buffer may already be partly filled by a short read, so its content counts
// only when 1 is returned.
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    if (!pixels || width != kSavestateThumbWidth || height != kSavestateThumbHeight) return 0;
    // The disc recorded for the slot takes precedence; the configured disc number serves only when
    // that is zero or negative.
    int32_t disc = savestate_slot_disc(slot);
    if (disc <= 0) disc = savestate_config().disc_number;
    char path[600];
    if (!savestate_slot_file(slot, disc, "thumb", path, sizeof path)) return 0;
    FILE* f = platform::open_input_file(path);
    if (!f) return 0;
    uint32_t header[3] = {0, 0, 0};
    bool ok = std::fread(header, 1, sizeof header, f) == sizeof header && header[0] == kThumbMagic &&
              header[1] == uint32_t(kSavestateThumbWidth) && header[2] == uint32_t(kSavestateThumbHeight);
    ok = ok && std::fread(pixels, 4, kThumbPixels, f) == kThumbPixels;
    std::fclose(f);
    return ok ? 1 : 0;
}
