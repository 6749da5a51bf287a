// The job runner both pack kinds preload through.
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "render/texture_preload.h"

namespace psx_texpreload {

// All threads draw indices from one shared counter, so a slow job does not hold up the rest and no
// index is taken twice.
uint64_t run(uint64_t job_count, uint32_t thread_limit, const std::function<void(uint64_t)>& job) {
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> errors{0};
    auto loop = [&] {
        for (;;) {
            const uint64_t i = next.fetch_add(1);
            if (i >= job_count) return;
            try {
                job(i);
            } catch (...) {
                errors.fetch_add(1);
            }
        }
    };
    const unsigned hardware = std::thread::hardware_concurrency();
    uint32_t n = thread_limit < 1 ? 1 : thread_limit;
    if (n > hardware) n = hardware;  // no worker at all when the platform cannot tell
    std::vector<std::thread> workers;
    // The calling thread counts as one, hence k starts at 1: a limit of 4 on 8 hardware threads
    // with 3 jobs starts two workers.
    for (uint32_t k = 1; k < n && k < job_count; ++k) {
        try {
            workers.emplace_back(loop);
        } catch (...) {
            break;  // fewer threads do the work
        }
    }
    loop();
    for (std::thread& t : workers) t.join();
    return errors.load();
}

bool ByteCap::reserve(uint64_t need) {
    uint64_t r = reserved_.load();
    do {
        // Written as a subtraction so that r + need cannot overflow. With a cap of 100 and 70
        // reserved, 30 fits exactly and 40 does not. A failed exchange reloads r, and the test
        // runs again.
        if (cap_ < need || cap_ - need < r) return false;
    } while (!reserved_.compare_exchange_weak(r, r + need));
    return true;
}

}  // namespace psx_texpreload
