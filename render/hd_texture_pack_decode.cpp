// The pack's decode cache: images decoded on demand by one low-priority worker thread, held
// under a byte budget with least-recently-used eviction.
#include <new>
#include <system_error>

#include <stb_image.h>

#include "platform/input_file.h"
#include "platform/thread_priority.h"
#include "render/hd_texture_pack_internal.h"

using namespace hd_texture_pack_detail;

namespace hd_texture_pack_detail {

// An empty file counts as a failure, so the decoder is not handed zero bytes.
bool read_image_file(const std::string& path, std::string& data) {
    std::string why;
    if (!platform::read_input_file(path, kMaxFileBytes, data, why)) return false;
    return !data.empty();
}

std::shared_ptr<DecodedImage> decode_with_stb(const std::string& data) {
    int w = 0, h = 0, comp = 0;
    // The final 4 asks for RGBA whatever channels the file has, which is why the copy below takes
    // four bytes per pixel.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()),
                                            &w, &h, &comp, 4);
    if (!pixels) return nullptr;
    std::shared_ptr<DecodedImage> image;
    if (w > 0 && h > 0) {
        // Caught here so that running out of memory cannot skip the stbi_image_free() below.
        try {
            image = std::make_shared<DecodedImage>();
            image->rgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
            image->width = static_cast<uint32_t>(w);
            image->height = static_cast<uint32_t>(h);
        } catch (const std::bad_alloc&) {
            image.reset();
        }
    }
    stbi_image_free(pixels);
    return image;
}

// Makes room for incoming bytes; the callers hold the cache mutex. Only ready, unpinned images can
// go, so it may return with the budget still exceeded, and a caller that adds bytes must check
// again.
void evict_decode_cache(DecodeCache& cache, uint64_t incoming) {
    while (cache.used_bytes + incoming > cache.budget_bytes) {
        auto oldest = cache.items.end();
        for (auto it = cache.items.begin(); it != cache.items.end(); ++it) {
            if (it->second.state != kReady || it->second.pinned) continue;
            if (oldest == cache.items.end() || it->second.last_use < oldest->second.last_use) oldest = it;
        }
        if (oldest == cache.items.end()) return;
        cache.used_bytes -= oldest->second.bytes;
        // Drops only the cache's reference; pixels handed out by hd_texture_pack_acquire_decoded()
        // live on through their holder.
        cache.items.erase(oldest);
    }
}

namespace {

// Takes keys in request order and holds the mutex except while reading and decoding, so requests
// do not wait for a slow image.
void decode_worker(DecodeCache* cache) {
    platform::lower_current_thread_priority();
    std::unique_lock<std::mutex> lock(cache->mutex);
    for (;;) {
        cache->wake.wait(lock, [&] { return cache->stop || !cache->queue.empty(); });
        // Stop takes precedence over queued work, which is left undone.
        if (cache->stop) return;
        const uint64_t key = cache->queue.front();
        cache->queue.pop_front();
        auto item = cache->items.find(key);
        if (item == cache->items.end()) continue;
        item->second.state = kDecoding;
        // Copied because the item may disappear once the lock is released.
        const std::string path = item->second.path;
        lock.unlock();

        std::shared_ptr<DecodedImage> image;
        try {
            std::string data;
            if (read_image_file(path, data)) image = decode_with_stb(data);
        } catch (const std::exception&) {
            image.reset();  // out of memory while reading: the item fails like an unreadable file
        }

        lock.lock();
        // Looked up afresh, since the cache may have changed during the decode; if the item is
        // gone, the result is discarded.
        item = cache->items.find(key);
        if (item == cache->items.end()) continue;
        DecodeItem& it = item->second;
        const uint64_t bytes = image ? image->rgba.size() : 0;
        // An image larger than the entire budget fails before eviction, which would otherwise
        // empty the cache for nothing.
        if (!image || bytes > cache->budget_bytes) {
            it.state = kFailed;
            continue;
        }
        evict_decode_cache(*cache, bytes);
        // Pinned images may have kept the eviction from freeing enough.
        if (cache->used_bytes + bytes > cache->budget_bytes) {
            it.state = kFailed;
            continue;
        }
        it.image = std::move(image);
        it.bytes = bytes;
        it.last_use = ++cache->use_clock;
        cache->used_bytes += bytes;
        it.state = kReady;
    }
}

const EntryRecord* usable_entry(const HdTexturePack& pack, uint64_t key) {
    const auto found = pack.entries.find(key);
    if (found == pack.entries.end() || found->second.ambiguous) return nullptr;
    return &found->second;
}

}  // namespace

// Must be called without the mutex held, or the join would deadlock. The worker tests stop only
// between images, so the call waits for a decode under way.
void stop_decode_worker(DecodeCache& cache) {
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep.
        cache.stop = true;
    }
    cache.wake.notify_all();
    if (cache.worker.joinable()) cache.worker.join();
}

}  // namespace hd_texture_pack_detail

// Returns 1 when the image is ready, 0 when it is pending or should be asked for again, and -1
// when it cannot be had. A key that failed is not queued again here.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_hash) {
    if (!pack) return -1;
    const uint64_t key = entry_key(texture_crc, clut_hash);
    const EntryRecord* entry = usable_entry(*pack, key);
    if (!entry) return -1;
    DecodeCache& cache = pack->decode;
    std::unique_lock<std::mutex> lock(cache.mutex);
    if (auto found = cache.items.find(key); found != cache.items.end()) {
        DecodeItem& item = found->second;
        if (item.state == kReady) {
            item.last_use = ++cache.use_clock;
            return 1;
        }
        return item.state == kFailed ? -1 : 0;
    }
    if (cache.budget_bytes == 0) return -1;
    // With 32 keys waiting, the request is not recorded, so the caller has to repeat it.
    if (cache.queue.size() >= 32) return 0;
    DecodeItem item;
    item.path = entry->path;
    cache.items.emplace(key, std::move(item));
    cache.queue.push_back(key);
    // The thread starts with the first accepted request. It blocks on the mutex held here until
    // the key is fully queued.
    if (!cache.worker_started) {
        try {
            cache.worker = std::thread(decode_worker, &cache);
            cache.worker_started = true;
        } catch (const std::system_error&) {
            // No thread now: forget the key so that a later request tries again.
            cache.queue.pop_back();
            cache.items.erase(key);
            return 0;
        }
    }
    // Unlocked first so that the woken worker does not run straight into a held mutex.
    lock.unlock();
    cache.wake.notify_one();
    return 0;
}

// Does not start a decode: a key that was never requested gives 0, just like one in progress.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_hash,
                                    HdTexturePixels* out) {
    if (!out) return -1;
    *out = HdTexturePixels{};
    if (!pack) return -1;
    DecodeCache& cache = pack->decode;
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto found = cache.items.find(entry_key(texture_crc, clut_hash));
    if (found == cache.items.end()) return 0;
    DecodeItem& item = found->second;
    if (item.state == kFailed) return -1;
    if (item.state != kReady || !item.image) return 0;
    // A heap-allocated shared pointer keeps the pixels valid after eviction, until
    // hd_texture_pixels_release() deletes it.
    auto* holder = new (std::nothrow) std::shared_ptr<DecodedImage>(item.image);
    if (!holder) return -1;
    item.last_use = ++cache.use_clock;
    out->rgba = item.image->rgba.data();
    out->width = item.image->width;
    out->height = item.image->height;
    out->stride = item.image->width * 4;
    out->holder = holder;
    return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
    if (!pixels) return;
    // Deleting a null holder is harmless, and the clearing below makes a second release of the
    // same struct a no-op. A copy of the struct must not be released as well.
    delete static_cast<std::shared_ptr<DecodedImage>*>(pixels->holder);
    *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    pack->decode.budget_bytes = bytes;
    // Applies a smaller budget at once, though pinned images can keep usage above it. A budget of
    // 0 also makes new requests return -1.
    evict_decode_cache(pack->decode, 0);
}
