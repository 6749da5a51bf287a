#include "launcher/launcher_memcard_blank.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"

namespace {

constexpr size_t kFrame = 128;
constexpr size_t kCardSize = 131072;
constexpr size_t kBlock = 8192;

void seal_frame(uint8_t* frame) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrame - 1; ++i) x ^= frame[i];
    frame[kFrame - 1] = x;
}

}  // namespace

int dravikui_memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    std::vector<uint8_t> image;
    try {
        image.assign(kCardSize, 0);
    } catch (...) {
        return -1;
    }
    uint8_t* card = image.data();
    card[0] = 'M';
    card[1] = 'C';
    for (int f = 1; f <= 15; ++f) {
        uint8_t* frame = card + f * kFrame;
        frame[0] = 0xA0;
        frame[8] = frame[9] = 0xFF;
    }
    for (int f = 16; f <= 35; ++f) {
        uint8_t* frame = card + f * kFrame;
        std::memset(frame, 0xFF, 4);
        frame[8] = frame[9] = 0xFF;
    }
    for (int f = 0; f < 64; ++f) seal_frame(card + f * kFrame);
    std::memcpy(card + 63 * kFrame, card, kFrame);
    std::memset(card + kBlock, 0xFF, kCardSize - kBlock);

    // Replaced whole: a card cut short by a crash would be neither the old card nor a blank one. A
    // card replaced keeps its permission bits; a new one is the owner's alone.
    struct stat before {};
    const bool existed = ::lstat(path, &before) == 0;
    if (!psx::atomic_write_file(path, std::string_view(reinterpret_cast<const char*>(card), kCardSize), nullptr))
        return -1;
    if (!existed) ::chmod(path, 0600);
    return 0;
}
