// Decoding replacement images ahead of time, on a few threads, for both texture-pack kinds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

struct HdTexturePreloadStats {
    int32_t total;          // images considered
    int32_t preloaded;      // pinned when the preload ended, earlier preloads included
    int32_t over_cap;       // left out because they would have exceeded the cap
    int32_t failed;         // total - preloaded - over_cap
    int32_t worker_errors;  // jobs that ended with an exception (also in failed)
    uint64_t bytes;         // RGBA bytes pinned when the preload ended
};

namespace psx_texpreload {

// Runs job(i) once for every i below job_count on the calling thread and up to thread_limit - 1
// worker threads (never more threads than jobs, none when the platform reports no hardware
// threads). Returns how many jobs ended with an exception.
uint64_t run(uint64_t job_count, uint32_t thread_limit, const std::function<void(uint64_t)>& job);

// How one preload job ended.
enum JobStatus : uint8_t { kNotRun = 0, kDecoded = 1, kJobFailed = 2, kOverCap = 3 };

// The bytes the jobs of one preload may decode together, reserved from header sizes before
// decoding so that an image beyond the cap is never decoded.
class ByteCap {
public:
    explicit ByteCap(uint64_t cap) : cap_(cap) {}
    // False (nothing reserved) when need no longer fits.
    bool reserve(uint64_t need);
    void release(uint64_t need) { reserved_.fetch_sub(need); }

private:
    uint64_t cap_;
    std::atomic<uint64_t> reserved_{0};
};

}  // namespace psx_texpreload
