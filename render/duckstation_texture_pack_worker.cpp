// The pack's background thread: it writes queued texture dumps as PNG files (published under
// their final name only when complete, never over an existing file) and decodes the replacement
// images drawing asked for. Dumps go before decodes; at stop, queued dumps are still written.
#include <atomic>
#include <chrono>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/png.h"
#include "platform/thread_priority.h"
#include "render/duckstation_texture_pack_internal.h"
#include "render/texture_image_decode.h"

namespace fs = std::filesystem;
using namespace duck_texture_detail;

namespace {

// Shared by all packs, each of which has its own worker, so only one PNG is encoded at a time.
std::mutex png_writer_mutex;
// Starting from the clock makes it unlikely that a temporary name meets one left by an earlier
// run.
std::atomic<uint64_t> dump_sequence{uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};

struct DumpFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns normally if the file was written or already existed, and throws with a message
// otherwise. The temporary file sits beside the target, so "a.png" is first written as
// "a.png.partial-7", for example.
void write_dump(const Dump& dump) {
    const uint64_t seq = ++dump_sequence;
    fs::path temp = dump.path;
    temp += ".partial-" + std::to_string(seq);
    std::error_code ec;
    fs::create_directories(dump.path.parent_path(), ec);
    if (ec) throw DumpFailure("cannot create texture dump directory: " + ec.message());
    // Looking at the link itself makes even a dangling symlink count as existing. This early test
    // saves the encoding; a file that appears later is still caught when the new one is published.
    if (fs::exists(fs::symlink_status(dump.path, ec))) return;
    std::string png;
    {
        std::lock_guard<std::mutex> lock(png_writer_mutex);
        try {
            png = psx_png_encode(dump.image->rgba.data(), int(dump.image->width), int(dump.image->height), 4);
        } catch (const std::bad_alloc&) {
            throw DumpFailure("cannot write texture dump PNG");
        }
    }
    if (png.empty()) throw DumpFailure("cannot write texture dump PNG");
    switch (psx::atomic_create_file(dump.path, temp, png)) {
        case psx::NewFileResult::written:
        case psx::NewFileResult::exists: return;
        case psx::NewFileResult::temp_failed: throw DumpFailure("cannot create temporary texture dump PNG");
        case psx::NewFileResult::write_failed: throw DumpFailure("cannot write texture dump PNG");
        case psx::NewFileResult::publish_failed: throw DumpFailure("cannot publish texture dump PNG");
    }
}

// Every failure, exceptions included, becomes null, which the caller records as a failed decode.
ImagePtr decode_file(const std::string& path, uint64_t budget) {
    try {
        std::string data, why;
        if (!platform::read_input_file(path, kMaxFileBytes, data, why) || data.empty()) return nullptr;
        DecodedTextureImage decoded;
        if (!texture_image_decode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), budget, decoded, why))
            return nullptr;
        return to_image(decoded);
    } catch (...) {
        return nullptr;
    }
}

// Entered and left with the lock held, but the slow file work runs without it so that other
// threads can go on queueing.
void take_dump(Worker& w, std::unique_lock<std::mutex>& lock) {
    Dump dump = std::move(w.dump_queue.front());
    w.dump_queue.pop_front();
    // Set before unlocking, so that a thread waiting for the dumps does not take an empty queue
    // for finished work.
    w.dump_writing = true;
    w.wake.notify_all();
    lock.unlock();
    std::string error;
    try {
        write_dump(dump);
    } catch (const std::exception& e) {
        // An empty error means success below, so an exception with an empty message needs a text
        // of its own.
        error = *e.what() ? e.what() : "texture dump allocation failed";
    } catch (...) {
        error = "texture dump allocation failed";
    }
    lock.lock();
    if (!error.empty()) w.worker_error = error;
    w.dump_writing = false;
    // The image stays in memory until the write is over, so its bytes are released only now,
    // whether or not the write succeeded.
    w.queued_dump_bytes -= dump.image->rgba.size();
    w.wake.notify_all();
}

// Also entered and left with the lock held. Path and budget are copied out first, because the
// entry may be erased while the file is being decoded; a key that has gone by then is quietly
// dropped.
void take_decode(Worker& w, std::unique_lock<std::mutex>& lock) {
    const uint64_t key = w.decode_queue.front();
    w.decode_queue.pop_front();
    auto found = w.decodes.find(key);
    if (found == w.decodes.end()) return;
    found->second.state = kDecoding;
    const std::string path = found->second.path;
    const uint64_t budget = w.decode_budget;
    lock.unlock();
    ImagePtr image = decode_file(path, budget);
    lock.lock();
    found = w.decodes.find(key);
    if (found == w.decodes.end()) return;
    if (!image) {
        found->second.state = kFailed;
        return;
    }
    const uint64_t bytes = image->rgba.size();
    // Only ready, unpinned images can make room. When none is left and the new one still does not
    // fit, its entry is marked failed.
    while (w.decoded_bytes + bytes > w.decode_budget) {
        if (!evict_one_ready(w)) {
            found = w.decodes.find(key);
            if (found != w.decodes.end()) found->second.state = kFailed;
            return;
        }
    }
    found = w.decodes.find(key);
    if (found == w.decodes.end()) return;
    w.decoded_bytes += bytes;
    found->second.image = std::move(image);
    ++w.decoded_images;
    found->second.state = kReady;
    found->second.last_use = ++w.decode_clock;
}

}  // namespace

namespace duck_texture_detail {

// Scans all entries for the ready, unpinned one with the lowest last_use and erases it. False
// means nothing could be freed. The caller must hold the worker's lock.
bool evict_one_ready(Worker& w) {
    auto oldest = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it)
        if (it->second.state == kReady && !it->second.pinned &&
            (oldest == w.decodes.end() || it->second.last_use < oldest->second.last_use))
            oldest = it;
    if (oldest == w.decodes.end()) return false;
    w.decoded_bytes -= oldest->second.image ? oldest->second.image->rgba.size() : 0;
    ++w.decode_evictions;
    w.decodes.erase(oldest);
    return true;
}

// Looks at the queues afresh after each job or wake-up, so a spurious wake-up does no harm. The
// stop flag is tested after dumps but before decodes, so pending decodes are abandoned at stop.
void worker_main(Worker* worker) {
    platform::lower_current_thread_priority();
    Worker& w = *worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        if (!w.dump_queue.empty())
            take_dump(w, lock);
        else if (w.worker_stop)
            return;
        else if (!w.decode_queue.empty())
            take_decode(w, lock);
        else
            w.wake.wait(lock);
    }
}

// Starts the thread on first need; later calls find it joinable and do nothing.
void ensure_worker(Worker& worker) {
    if (!worker.worker_thread.joinable()) worker.worker_thread = std::thread(worker_main, &worker);
}

}  // namespace duck_texture_detail

DuckTexturePack::~DuckTexturePack() {
    {
        // Setting the flag under the lock keeps the worker from missing it between its test and
        // its wait. The join then lasts until the queued dumps are written.
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.worker_stop = true;
    }
    worker.wake.notify_all();
    if (worker.worker_thread.joinable()) worker.worker_thread.join();
}

void duck_texture_pack_destroy(DuckTexturePack* pack) {
    if (!pack) return;
    // Flushes while the pack is still whole, before the destructor stops the worker. The result is
    // not used: the pack is deleted either way.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    delete pack;
}
