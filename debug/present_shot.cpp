/*
 * Hands a picture request from one thread to another through a single path slot.
 * present_shot_request fills the slot and marks it pending, present_shot_take copies the path out
 * and clears the mark, and present_shot_done publishes the outcome. A poster should read
 * present_shot_seq before its request, wait for it to change, then read present_shot_ok. The
 * on-screen display's image source is a separate atomic pointer that shares none of this state.
 */
#include "debug/present_shot.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "psx/gpu_renderer.h"

namespace {

// Guards the path and the pending flag together, so a taker can't see a half-written path.
std::mutex s_present_shot_mtx;
char s_present_shot_path[512];
bool s_present_shot_pending = false;
std::atomic<int> s_present_shot_ok{0};
// Posters wait for it to change, so it is bumped after the result is stored.
std::atomic<uint32_t> s_present_shot_seq{0};
std::atomic<int> s_headless{1};

constexpr int kVulkanBackend = 2;

}  // namespace

void present_shot_set_headless(int headless) { s_headless.store(headless ? 1 : 0); }

int present_shot_request(const char* path) {
    if (!path || !*path) return 0;
    // Only a presenter with a read-back serves the slot; a request nobody takes would never complete.
    if (s_headless.load() || gr_backend() == kVulkanBackend) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    // The bound leaves the last byte for the terminator, so a longer path is cut.
    const size_t n = strnlen(path, sizeof s_present_shot_path - 1);
    std::memcpy(s_present_shot_path, path, n);
    s_present_shot_path[n] = '\0';
    s_present_shot_pending = true;
    return 1;
}

int present_shot_take(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    const size_t n = strnlen(s_present_shot_path, size_t(size) - 1);
    std::memcpy(buf, s_present_shot_path, n);
    buf[n] = '\0';
    // Cleared under the lock that covered the copy, so one request is served once.
    s_present_shot_pending = false;
    return 1;
}

int present_shot_pending() {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    return s_present_shot_pending ? 1 : 0;
}

void present_shot_done(int ok) {
    s_present_shot_ok.store(ok ? 1 : 0);
    s_present_shot_seq.fetch_add(1);
}

uint32_t present_shot_seq() { return s_present_shot_seq.load(); }

int present_shot_ok() { return s_present_shot_ok.load(); }

namespace {
std::atomic<OsdImageSource> s_osd_source{nullptr};
}  // namespace

void debug_set_osd_image_source(OsdImageSource source) { s_osd_source.store(source); }

OsdImageSource debug_osd_image_source() { return s_osd_source.load(); }
