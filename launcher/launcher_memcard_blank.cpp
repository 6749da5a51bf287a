#include "launcher/launcher_memcard_blank.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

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

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < kCardSize) {
        const ssize_t n = ::write(fd, card + done, kCardSize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool flushed = done == kCardSize && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    return flushed && closed ? 0 : -1;
}
