// The per-frame performance ring: the counts of the frame being built collect in one record,
// which every present that shows a frame closes into a ring of the last 256.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "render/vulkan/vk_internal.h"
#include "render/vulkan_renderer.h"

namespace vkr {

// Gathers timings and counts for the frame being built and hands recent frames out as JSON text.
// s_perf_cur fills up until perf_close stamps it with a frame number and a counter value, copies
// it into the ring and starts an empty one. vk_perf_json then reads the ring back, oldest record
// first.
PerfRecord s_perf_cur{};

namespace {
PerfRecord s_perf_ring[256];
uint64_t s_perf_head = 0;
uint32_t s_present_idx = 0;
}  // namespace

uint64_t perf_now_us() {
    const uint64_t f = SDL_GetPerformanceFrequency();
    const uint64_t c = SDL_GetPerformanceCounter();
    // Seconds and remainder are scaled apart so the raw counter is not multiplied directly, which
    // could overflow: f 10000000 and c 25000000 give 2000000 + 500000.
    return f ? (c / f) * 1000000u + (c % f) * 1000000u / f : 0;
}

void perf_close() {
    s_perf_cur.f = s_present_idx++;
    s_perf_cur.qpc = SDL_GetPerformanceCounter();
    s_perf_ring[s_perf_head & 255] = s_perf_cur;
    s_perf_head++;
    s_perf_cur = PerfRecord{};
}

void perf_reset() {
    s_perf_cur = PerfRecord{};
    // A zero head hides the old ring entries without clearing them.
    s_perf_head = 0;
    s_present_idx = 0;
}

}  // namespace vkr

int vk_perf_json(char* buffer, size_t size, int max) {
    using namespace vkr;
    if (!buffer || size == 0) return 0;
    uint64_t n = s_perf_head;
    if (max < 0) max = 0;
    if (n > uint64_t(max)) n = uint64_t(max);
    if (n > 256) n = 256;
    int total = 0;
    size_t at = 0;
    auto put = [&](int len) {
        if (len < 0) return;
        total += len;
        at += size_t(len);
        // snprintf returns the length it wanted, so the write position is held on the terminator.
        if (at >= size) at = size - 1;
    };
    put(std::snprintf(buffer, size, "["));
    for (uint64_t i = 0; i < n; i++) {
        if (size < 256 || at >= size - 256) break;
        // The head is never wrapped, only masked: head 300 with n 10 reads slots 34 to 43.
        const PerfRecord& r = s_perf_ring[(s_perf_head - n + i) & 255];
        put(std::snprintf(buffer + at, size - at,
                          "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,"
                          "\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,"
                          "\"upload\":%u,\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
                          i ? "," : "", r.f, (unsigned long long)r.qpc, r.wait_us, r.acquire_us, r.present_us, r.alloc,
                          r.alloc_kb, r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo, r.tex,
                          r.wide, r.wclr));
    }
    put(std::snprintf(buffer + at, size - at, "]"));
    return total;
}
