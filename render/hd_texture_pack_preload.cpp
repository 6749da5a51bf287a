// Decoding the pack's images ahead of time and pinning them in its decode cache.
#include <stb_image.h>

#include <atomic>
#include <exception>
#include <mutex>

#include "render/hd_texture_pack_internal.h"

using namespace hd_texture_pack_detail;
using namespace psx_texpreload;

namespace {

// Decodes the unambiguous images of a pack that are not pinned yet and stores them as pinned items
// in the decode cache. The job list is built under the cache mutex, the mutex is released while
// run_job reads and decodes, and it is taken again to publish the results. Jobs share one ByteCap,
// but each writes its own status and slot, so those need no lock. The statistics are derived from
// the statuses at the end.
struct PreloadJob {
    uint64_t key = 0;
    std::string path;
};

void run_job(const PreloadJob& job, uint64_t budget_bytes, ByteCap& cap, uint8_t& status,
             std::shared_ptr<DecodedImage>& slot) {
    status = kJobFailed;
    std::string data;
    if (!read_image_file(job.path, data)) return;
    int w = 0, h = 0, comp = 0;
    // Reads the size before decoding, so an image above the budget costs no pixel memory. At four
    // bytes per pixel, a budget of 67108864 allows 16777216 pixels, such as 4096 x 4096.
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()), &w, &h,
                               &comp) ||
        w <= 0 || h <= 0 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > budget_bytes / 4)
        return;
    const uint64_t need = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
    // Reserved before decoding so that jobs running together count against one cap; a failed
    // decode gives the bytes back.
    if (!cap.reserve(need)) {
        status = kOverCap;
        return;
    }
    std::shared_ptr<DecodedImage> image = decode_with_stb(data);
    if (!image || image->width != static_cast<uint32_t>(w) || image->height != static_cast<uint32_t>(h)) {
        cap.release(need);
        return;
    }
    slot = std::move(image);
    status = kDecoded;
}

}  // namespace

int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, uint32_t thread_limit,
                            HdTexturePreloadStats* stats) {
    HdTexturePreloadStats s{};
    if (stats) *stats = s;
    if (!pack) return -1;
    DecodeCache& cache = pack->decode;
    uint64_t pinned_bytes = 0;
    auto report = [&] {
        // Whatever was neither preloaded nor over the cap counts as failed, including jobs left at
        // kNotRun.
        s.failed = s.total - s.preloaded - s.over_cap;
        s.bytes = pinned_bytes;
        if (stats) *stats = s;
    };
    std::unique_lock<std::mutex> lock(cache.mutex, std::defer_lock);
    try {
        lock.lock();
        const uint64_t budget = cache.budget_bytes;
        for (const auto& [key, item] : cache.items)
            if (item.pinned) pinned_bytes += item.bytes;
        auto pinned = [&](uint64_t key) {
            const auto found = cache.items.find(key);
            return found != cache.items.end() && found->second.pinned;
        };
        for (const auto& [key, entry] : pack->entries) {
            if (entry.ambiguous) continue;
            ++s.total;
            if (pinned(key)) ++s.preloaded;
        }
        // Besides refusing the call, this keeps cap_bytes - pinned_bytes below from wrapping.
        if (pinned_bytes > cap_bytes) {
            lock.unlock();
            report();
            return -1;
        }
        std::vector<PreloadJob> jobs;
        for (const auto& [key, entry] : pack->entries)
            if (!entry.ambiguous && !pinned(key)) jobs.push_back({key, entry.path});
        // Other users of the cache can go on during the slow decoding. Its items may change
        // meanwhile, which is why each key is looked up again before publishing.
        lock.unlock();

        ByteCap cap(cap_bytes - pinned_bytes);
        std::vector<uint8_t> status(jobs.size(), kNotRun);
        std::vector<std::shared_ptr<DecodedImage>> slots(jobs.size());
        const uint64_t errors = psx_texpreload::run(
            jobs.size(), thread_limit, [&](uint64_t i) { run_job(jobs[i], budget, cap, status[i], slots[i]); });
        s.worker_errors = static_cast<int32_t>(errors);

        lock.lock();
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (status[i] == kOverCap) {
                ++s.over_cap;
                continue;
            }
            if (status[i] != kDecoded) continue;
            if (const auto found = cache.items.find(jobs[i].key); found != cache.items.end()) {
                const DecodeItem& old = found->second;
                // The worker owns queued and decoding items; an earlier pin stays as it is.
                if (old.pinned || old.state == kQueued || old.state == kDecoding) continue;
                // The old bytes come off and the new ones are not added, since a pinned image
                // stored here is not counted in used_bytes.
                if (old.state == kReady) cache.used_bytes -= old.bytes;
            }
            const uint64_t bytes = slots[i]->rgba.size();
            DecodeItem& item = cache.items[jobs[i].key];
            item.state = kReady;
            item.path = jobs[i].path;
            item.image = std::move(slots[i]);
            item.bytes = bytes;
            item.last_use = ++cache.use_clock;
            item.pinned = true;
            pinned_bytes += bytes;
            ++s.preloaded;
        }
        report();
        lock.unlock();
        return s.preloaded == s.total ? 1 : 0;
    } catch (const std::exception&) {
        // An exception can arrive with the mutex held or released, so ownership is tested first.
        if (lock.owns_lock()) lock.unlock();
        report();
        return -1;
    }
}
