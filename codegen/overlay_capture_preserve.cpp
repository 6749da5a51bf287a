// Preserve before DMA: RAM code that a CD-ROM DMA is about to overwrite is snapshotted and queued
// for a low-priority writer, so an overlay that is being replaced is not lost; at the queue's
// cap the emulation thread commits it itself.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "codegen/overlay_capture_internal.h"
#include "platform/log.h"
#include "platform/thread_priority.h"
#include "psx/code_guard.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"

namespace {

// Saves executed RAM code before a CD-ROM DMA replaces it. overlay_capture_before_dma widens the
// target to whole pages; if they hold executed words, it queues a snapshot for the writer thread.
// With no writer, no snapshot or kCap snapshots already held, it commits the live evidence on the
// calling thread instead. It then clears those pages' evidence. One mutex guards the queue, its
// flags and its counters, and is not held during file writes. overlay_capture_wait_pending lets
// the writer drain the queue, then joins it.
constexpr uint32_t kCap = 64;

struct PreserveItem {
    OverlaySnapshot* snapshot;
    // Failed commits of this snapshot so far, including those before shutdown; sets the retry
    // delay and counts towards the shutdown limit.
    uint32_t attempts;
};

struct PreserveQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<PreserveItem> items;
    bool stop = false;
    // Set while a writer accepts snapshots; cleared in the same locked step that moves its thread
    // handle out.
    bool running = false;
    std::thread writer;
    PreserveCounters n{};
};
// Never destroyed: the writer may still run while the process exits.
PreserveQueue& s_queue = *new PreserveQueue;

// The caller holds s_queue.lock. Only the first loss is logged, while the counter goes on.
void count_drop_locked() {
    if (s_queue.n.dropped++ == 0) {
        platform::log_error(
            "ERROR: could not preserve outgoing overlay evidence; discarding stale epoch (further losses are counted, "
            "not printed)");
    }
}

void preserve_write_thread_main() {
    // Linux allows a thread name 15 characters and a terminator; this one has exactly 15, and a
    // longer one would be refused.
    pthread_setname_np(pthread_self(), "ovl-preserve-wr");  // "overlay-preserve-write"
    platform::lower_current_thread_priority();
    uint32_t consecutive = 0;
    for (;;) {
        PreserveItem item;
        {
            std::unique_lock<std::mutex> lock(s_queue.lock);
            while (s_queue.items.empty()) {
                if (s_queue.stop) return;
                s_queue.wake.wait(lock);
            }
            item = s_queue.items.front();
            s_queue.items.pop_front();
        }
        // Runs without the lock, so the emulation thread can enqueue meanwhile. The item still
        // counts in held, which falls only after a commit or a give-up.
        if (write_and_commit_snapshot(item.snapshot, "preserve-outgoing", item.snapshot->sequence) != 0) {
            overlay_snapshot_free(item.snapshot);
            std::lock_guard<std::mutex> lock(s_queue.lock);
            if (s_queue.n.held) --s_queue.n.held;
            consecutive = 0;
            continue;
        }
        ++item.attempts;
        ++consecutive;
        std::unique_lock<std::mutex> lock(s_queue.lock);
        ++s_queue.n.writer_failed_attempts;
        // Until stop is set, a failed snapshot is retried without limit. Afterwards it is given up
        // at its fifth failure, or at any failure once five have come in a row. With ten fresh
        // items and a store that rejects everything, the first four are requeued, the next six are
        // given up at once, then the four: 14 writes in all.
        if (!s_queue.stop || (item.attempts <= 4 && consecutive <= 4)) {
            s_queue.items.push_back(item);
            lock.unlock();
            // The wait is 100, 200 and 300 ms after the first three failures, then 1000 ms.
            const uint32_t ms = item.attempts < 4 ? item.attempts * 100 : 1000;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            continue;
        }
        if (s_queue.n.given_up_at_quit++ == 0) {
            platform::log_error(
                "ERROR: outgoing overlay snapshot could not be retained after shutdown retries (further ones are "
                "counted, not printed)");
        }
        lock.unlock();
        overlay_snapshot_free(item.snapshot);
        lock.lock();
        if (s_queue.n.held) --s_queue.n.held;
    }
}

// The live evidence of [start, end) committed on this thread. at_cap: counted as a commit at the cap.
void commit_synchronously(uint32_t start, uint32_t end, bool at_cap) {
    bool ok = false;
    if (g_capture.active) {
        std::vector<uint32_t> pages;
        try {
            // The extra word keeps the vector non-empty even for a word count of 0, so empty below
            // means that the allocation failed.
            pages.resize(dirty_ram_get_bitmap_word_count() + 1);
        } catch (const std::bad_alloc&) {
            pages.clear();
        }
        if (!pages.empty()) {
            capture_executed_pages(g_dirty_ram_exec_pc_bitmap, g_psx_ram_size, start, end, true, pages.data(),
                                   dirty_ram_get_bitmap_word_count());
            ok = capture_write_and_commit_view(capture_view_live(pages.data()), "preserve-sync-fallback",
                                               ++g_capture.sequence) != 0;
        }
    }
    std::lock_guard<std::mutex> lock(s_queue.lock);
    if (at_cap) ++(ok ? s_queue.n.committed_at_cap : s_queue.n.commit_at_cap_failed);
    if (!ok) count_drop_locked();
}

// A bitmap word has 32 bits, one per 4-byte RAM word, and so covers 128 bytes. Both bounds must be
// page-aligned, since a partial word at the end would be missed.
bool range_executed(uint32_t start, uint32_t end) {
    for (uint32_t w = start / 128; w < end / 128; ++w) {
        if (g_dirty_ram_exec_pc_bitmap[w]) return true;
    }
    return false;
}

// The evidence of the pages [start, end) belongs to code that is about to be overwritten.
void discard_stale_epoch(uint32_t start, uint32_t end) {
    // first counts 32-bit bitmap words, while bytes is a memset length: one bitmap byte covers 32
    // bytes of RAM, so each page clears 128 bytes.
    const size_t first = start / 128, bytes = (end - start) / 32;
    dirty_ram_note_ram_rewritten();
    std::memset(&g_dirty_ram_exec_pc_bitmap[first], 0, bytes);
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[first], 0, bytes);
    for (int plane = 0; plane < 3; ++plane) std::memset(&g_dirty_ram_dispatch_seg_bitmap[plane][first], 0, bytes);
    for (uint32_t page = start / 4096; page < end / 4096; ++page)
        g_dirty_ram_exec_page_bitmap[page / 32] &= ~(1u << (page % 32));
}

}  // namespace

// Answers 1 when a writer runs, 0 when the thread cannot be created. The lock is held throughout,
// so a new writer cannot look at the queue before running is set.
int preserve_writer_start() {
    std::lock_guard<std::mutex> lock(s_queue.lock);
    if (s_queue.running) return 1;
    s_queue.stop = false;
    try {
        s_queue.writer = std::thread(preserve_write_thread_main);
    } catch (const std::system_error&) {
        return 0;
    }
    s_queue.running = true;
    return 1;
}

// Takes ownership only when it answers 1; on 0 the snapshot stays the caller's to free.
int preserve_snapshot_enqueue_owned(OverlaySnapshot* snapshot) {
    if (!snapshot) return 0;
    std::lock_guard<std::mutex> lock(s_queue.lock);
    if (!s_queue.running) return 0;
    try {
        s_queue.items.push_back({snapshot, 0});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    ++s_queue.n.queued;
    if (++s_queue.n.held > s_queue.n.most_held) s_queue.n.most_held = s_queue.n.held;
    s_queue.wake.notify_one();
    return 1;
}

PreserveCounters preserve_counters() {
    std::lock_guard<std::mutex> lock(s_queue.lock);
    return s_queue.n;
}

void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    const uint64_t span = g_debug_hooks.host_span_begin();
    const uint32_t off = address & g_psx_ram_mask & 0x7FFFFFu;
    if (length != 0 && off < g_psx_ram_size && overlay_capture_is_active()) {
        uint32_t end = off + length;
        // length is not bounded, so the 32-bit sum can wrap. A wrapped end is cut to the end of
        // RAM, like one past it.
        if (end < off || end > g_psx_ram_size) end = g_psx_ram_size;
        const uint32_t start = off / 4096 * 4096;
        // Subtracting 1 keeps an end already on a page boundary from adding a page. For off
        // 0x10F00 and length 0x200, end is 0x11100 and the range becomes 0x10000 to 0x12000.
        end = (end - 1) / 4096 * 4096 + 4096;
        if (range_executed(start, end)) {
            bool at_cap;
            {
                std::lock_guard<std::mutex> lock(s_queue.lock);
                // The lock is released before the commit, because commit_synchronously takes the
                // same non-recursive mutex.
                at_cap = s_queue.n.held > kCap - 1;
            }
            if (at_cap) {
                commit_synchronously(start, end, true);
            } else {
                OverlaySnapshot* snapshot = preserve_writer_start() ? capture_snapshot_create(start, end) : nullptr;
                if (!preserve_snapshot_enqueue_owned(snapshot)) {
                    overlay_snapshot_free(snapshot);
                    commit_synchronously(start, end, false);
                }
            }
            // Must follow the capture, which reads these bitmaps. It runs even when the capture
            // failed, as the old bits would otherwise pass for evidence about the bytes the DMA
            // brings in.
            discard_stale_epoch(start, end);
        }
    }
    g_debug_hooks.host_span_end(kHostSpanCaptureBeforeDma, span, int(address));
}

void overlay_capture_wait_pending() {
    bool written = false;
    // Handled before stop is set, so the writer still tries this job in its final drain.
    if (OverlaySnapshot* job = overlay_autocapture_release_job(&written)) {
        if (written) {
            overlay_snapshot_free(job);
        } else if (!preserve_writer_start() || !preserve_snapshot_enqueue_owned(job)) {
            platform::log_error("ERROR: periodic overlay snapshot could not be queued for shutdown retry");
            overlay_snapshot_free(job);
        }
    }
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(s_queue.lock);
        if (s_queue.running) {
            s_queue.stop = true;
            s_queue.running = false;
            s_queue.wake.notify_all();
            writer = std::move(s_queue.writer);
        }
    }
    // Joined without the lock, which the writer needs to take its remaining items.
    if (writer.joinable()) writer.join();
    const PreserveCounters n = preserve_counters();
    if (n.queued || n.committed_at_cap || n.dropped) {
        platform::log_notice(
            "overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed on the emulation "
            "thread at the cap, %u dropped and %u given up at quit because the store could not be written",
            n.queued, n.most_held, kCap, n.committed_at_cap, n.dropped, n.given_up_at_quit);
    }
}

int overlay_capture_queue_report_json(char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    const PreserveCounters n = preserve_counters();
    const int len = std::snprintf(buffer, size_t(size),
                                  "{\"cap\": %u, \"queued\": %u, \"held_now\": %u, \"most_at_once\": %u, "
                                  "\"committed_at_cap\": %u, \"commit_at_cap_failed\": %u, "
                                  "\"writer_failed_attempts\": %u, \"dropped\": %u, \"given_up_at_quit\": %u}",
                                  kCap, n.queued, n.held, n.most_held, n.committed_at_cap, n.commit_at_cap_failed,
                                  n.writer_failed_attempts, n.dropped, n.given_up_at_quit);
    // snprintf returns the length the full text needs, so a len equal to size already means a cut.
    // The buffer is then emptied rather than left with broken JSON.
    if (len < 0 || len >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return len;
}
