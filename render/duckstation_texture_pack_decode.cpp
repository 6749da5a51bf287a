// The pack's decode cache: replacement images decoded on request by the worker thread or ahead
// of time by the preload, held under a byte budget with least-recently-used eviction. Pixel
// references keep an image alive after the cache lets it go.
#include <atomic>
#include <new>

#include "platform/input_file.h"
#include "render/duckstation_texture_pack_internal.h"
#include "render/texture_image_decode.h"

using namespace duck_texture_detail;
using namespace psx_texpreload;

namespace {

// Serves decoded replacement images from a map that the caller and the worker share under the
// worker's mutex. A request adds a record and queues its key, the worker is woken to process it,
// and a later acquire hands out the pixels once the record is ready. Preload bypasses that queue:
// it decodes in parallel with the mutex released, then merges the results as pinned records.
// Pinned images stay out of decoded_bytes, so the decode budget covers only the unpinned ones.
constexpr size_t kMaxDecodeQueue = 32;
constexpr uint64_t kMaxUnpinnedRecords = 512;

uint64_t image_bytes(const Decode& d) { return d.image ? d.image->rgba.size() : 0; }

// Decodes one file for the preload. The status is set to failed first, so each early return
// reports a failure without further work, and slot is filled only on success.
void run_job(const std::string& path, uint64_t budget, ByteCap& cap, uint8_t& status, ImagePtr& slot) {
    status = kJobFailed;
    std::string data, why;
    if (!platform::read_input_file(path, kMaxFileBytes, data, why) || data.empty()) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    TextureImageProbe probe;
    if (!texture_image_probe(bytes, data.size(), budget, probe, why)) return;
    const uint64_t need = uint64_t(probe.width) * uint64_t(probe.height) * 4;
    // The bytes are reserved before decoding, so jobs running side by side cannot exceed the cap
    // together. A 256 by 128 image needs 256 * 128 * 4 = 131072 bytes.
    if (!cap.reserve(need)) {
        status = kOverCap;
        return;
    }
    DecodedTextureImage decoded;
    // The size must equal the reservation exactly, otherwise the accounting would drift from the
    // memory held; a failed decode gives its share back to the other jobs.
    if (!texture_image_decode(bytes, data.size(), need, decoded, why) || decoded.rgba.size() != need) {
        cap.release(need);
        return;
    }
    slot = to_image(decoded);
    status = kDecoded;
}

}  // namespace

namespace duck_texture_detail {

// Moves the pixels out instead of copying them, so the decoded argument must not be used for its
// pixels afterwards.
ImagePtr to_image(DecodedTextureImage& decoded) {
    auto image = std::make_shared<Image>();
    image->width = uint32_t(decoded.width);
    image->height = uint32_t(decoded.height);
    image->rgba = std::move(decoded.rgba);
    return image;
}

}  // namespace duck_texture_detail

// Returns 1 when the image is ready, 0 when the caller should ask again later, and -1 when it
// cannot be had. Keys are entry index + 1, which leaves 0 free as an invalid key.
int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t image_key) {
    if (!image_key || !pack || image_key > pack->entries.size()) return -1;
    const DuckTextureEntry& entry = pack->entries[image_key - 1];
    if (entry.ambiguous) return -1;
    Worker& w = pack->worker;
    try {
        std::unique_lock<std::mutex> lock(w.mutex);
        // Asking for a known image also refreshes its age. A failed record answers -1 for as long
        // as it stays in the map, so a bad file is not decoded again on each draw.
        if (auto found = w.decodes.find(image_key); found != w.decodes.end()) {
            found->second.last_use = ++w.decode_clock;
            return found->second.state == kReady ? 1 : found->second.state == kFailed ? -1 : 0;
        }
        if (w.decode_budget == 0) return -1;
        // With a full queue no record is created, so the request is forgotten and has to be
        // repeated.
        if (w.decode_queue.size() >= kMaxDecodeQueue) return 0;
        // Limits the number of unpinned records, failed ones included, which hold no pixels and so
        // escape the byte budget. The least recently used finished record makes room; queued and
        // decoding ones still belong to the worker.
        if (w.decodes.size() - w.preloaded_images >= kMaxUnpinnedRecords) {
            auto oldest = w.decodes.end();
            for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
                const Decode& d = it->second;
                if (d.pinned || (d.state != kReady && d.state != kFailed)) continue;
                if (oldest == w.decodes.end() || d.last_use < oldest->second.last_use) oldest = it;
            }
            if (oldest == w.decodes.end()) return 0;
            if (oldest->second.state == kReady) w.decoded_bytes -= image_bytes(oldest->second);
            w.decodes.erase(oldest);
        }
        ensure_worker(w);
        Decode record;
        record.path = entry.path;
        w.decodes.emplace(image_key, std::move(record));
        w.decode_queue.push_back(image_key);
        w.wake.notify_one();
        return 0;
    } catch (...) {
        return -1;
    }
}

// Returns 1 with pixels, 0 when the image is unknown or unfinished, and -1 on failure. It never
// starts a decode; that takes a request first.
int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t image_key, DuckTexturePixels* out) {
    if (!out) return -1;
    *out = DuckTexturePixels{};
    if (!pack) return -1;
    Worker& w = pack->worker;
    try {
        std::lock_guard<std::mutex> lock(w.mutex);
        const auto found = w.decodes.find(image_key);
        if (found == w.decodes.end()) return 0;
        Decode& d = found->second;
        if (d.state == kFailed) return -1;
        if (d.state != kReady || !d.image) return 0;
        // The holder is a heap-allocated shared pointer, so the pixels outlive an eviction of the
        // record. Each successful acquire needs its own release.
        auto* holder = new ImagePtr(d.image);
        d.last_use = ++w.decode_clock;
        out->rgba = d.image->rgba.data();
        out->width = d.image->width;
        out->height = d.image->height;
        out->stride = d.image->width * 4;
        out->holder = holder;
        return 1;
    } catch (...) {
        return -1;
    }
}

void duck_texture_pixels_release(DuckTexturePixels* pixels) {
    if (!pixels) return;
    // Deleting a null holder does nothing, and the reset below makes a second release of the same
    // struct harmless. Releasing two copies of one struct would delete the holder twice.
    delete static_cast<ImagePtr*>(pixels->holder);
    *pixels = DuckTexturePixels{};
}

void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    Worker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    w.decode_budget = bytes;
    // Shrinking the budget takes effect at once. The loop stops when nothing more can be evicted,
    // even if the total is still above the budget.
    while (w.decoded_bytes > w.decode_budget)
        if (!evict_one_ready(w)) break;
}

// Decodes every unambiguous entry that is not pinned yet. Returns 1 if all of them end up pinned,
// 0 if some do not, and -1 on an error or when the cap is below what is already pinned.
int duck_texture_pack_preload(DuckTexturePack* pack, uint64_t cap_bytes, uint32_t thread_limit,
                              HdTexturePreloadStats* stats) {
    HdTexturePreloadStats s{};
    if (stats) *stats = s;
    if (!pack) return -1;
    Worker& w = pack->worker;
    uint64_t pinned_bytes = 0;
    auto report = [&] {
        // Failures are whatever remains: of 10 entries with 7 preloaded and 2 over the cap, 1
        // counts as failed. That includes jobs that never ran and results dropped in the merge.
        s.failed = s.total - s.preloaded - s.over_cap;
        s.bytes = pinned_bytes;
        if (stats) *stats = s;
    };
    std::unique_lock<std::mutex> lock(w.mutex, std::defer_lock);
    try {
        lock.lock();
        const uint64_t budget = w.decode_budget;
        for (const auto& [key, d] : w.decodes)
            if (d.pinned) pinned_bytes += image_bytes(d);
        auto pinned = [&](uint64_t key) {
            const auto found = w.decodes.find(key);
            return found != w.decodes.end() && found->second.pinned;
        };
        std::vector<uint64_t> jobs;
        for (uint64_t i = 0; i < pack->entries.size(); ++i) {
            if (pack->entries[i].ambiguous) continue;
            ++s.total;
            if (pinned(i + 1)) ++s.preloaded;
        }
        if (cap_bytes < pinned_bytes) {
            lock.unlock();
            report();
            return -1;
        }
        for (uint64_t i = 0; i < pack->entries.size(); ++i)
            if (!pack->entries[i].ambiguous && !pinned(i + 1)) jobs.push_back(i);
        lock.unlock();

        // Images pinned by an earlier preload count against the cap, so only the rest is available
        // to new ones.
        ByteCap cap(cap_bytes - pinned_bytes);
        // Both vectors are sized before the jobs start and each job writes only its own elements,
        // so the jobs need no lock here.
        std::vector<uint8_t> status(jobs.size(), kNotRun);
        std::vector<ImagePtr> slots(jobs.size());
        s.worker_errors = int32_t(psx_texpreload::run(jobs.size(), thread_limit, [&](uint64_t j) {
            run_job(pack->entries[jobs[j]].path, budget, cap, status[j], slots[j]);
        }));

        lock.lock();
        for (size_t j = 0; j < jobs.size(); ++j) {
            if (status[j] == kOverCap) {
                ++s.over_cap;
                continue;
            }
            if (status[j] != kDecoded) continue;
            const uint64_t key = jobs[j] + 1;
            // The map may have changed while the mutex was free, so each key is looked up again
            // before its result is stored.
            if (const auto found = w.decodes.find(key); found != w.decodes.end()) {
                const Decode& old = found->second;
                // The worker owns queued and decoding records; an earlier pin stays as it is.
                if (old.pinned || old.state == kQueued || old.state == kDecoding) continue;
                // The old image leaves the budgeted total because its replacement is pinned and is
                // never added to it.
                if (old.state == kReady) w.decoded_bytes -= image_bytes(old);
            }
            const uint64_t bytes = slots[j]->rgba.size();
            Decode& d = w.decodes[key];
            d.state = kReady;
            d.path = pack->entries[jobs[j]].path;
            d.image = std::move(slots[j]);
            d.last_use = ++w.decode_clock;
            d.pinned = true;
            pinned_bytes += bytes;
            ++s.preloaded;
            ++w.preloaded_images;
            ++w.decoded_images;
        }
        report();
        lock.unlock();
        return s.preloaded == s.total ? 1 : 0;
    } catch (...) {
        if (lock.owns_lock()) lock.unlock();
        report();
        return -1;
    }
}
