// Overlay capture's settings, snapshots of RAM and evidence, and the table of blocks CD-ROM DMA
// wrote into RAM.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codegen/overlay_capture_internal.h"
#include "codegen/overlay_loader.h"
#include "platform/log.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"

// Holds the shared capture settings and presents guest RAM plus the interpreter's evidence bitmaps
// as views, either over a heap snapshot or straight over the live arrays. Both kinds of view end
// in capture_write_and_commit_view, and snapshots and whole-RAM requests draw their sequence
// numbers from one counter. The path has to be set before the first commit, because that step
// creates the lock which committing dereferences. Separately, the DMA hook keeps a table of
// written blocks, from which a region's CRC can be rebuilt.
CaptureSettings& g_capture = *new CaptureSettings;

namespace {

// Limits the number of start addresses, not bytes. A full table still updates the blocks it holds
// but takes no new address.
constexpr size_t kDmaBlockCap = 4096;

// One entry per exact start address. Blocks with different starts may overlap; each keeps its own
// bytes.
struct DmaBlock {
    uint32_t address;
    std::vector<uint8_t> bytes;
};
std::vector<DmaBlock> s_dma_blocks;

}  // namespace

int overlay_capture_set_path(const char* path) {
    const size_t n = path ? std::strlen(path) : 0;
    if (n > kCapturePathMax) {
        platform::log_error("overlay capture path is too long (%zu bytes)", n);
        return 0;
    }
    // n is 0 for null and for an empty string alike, so a null pointer never reaches the string
    // assignment.
    g_capture.path = n ? path : "overlay_captures.json";
    // Made once and kept over later path changes. It must exist before the writer starts, since a
    // commit locks it.
    if (!g_capture.commit_lock) g_capture.commit_lock = new std::mutex;
    preserve_writer_start();
    return 1;
}

void overlay_capture_set_out_dir(const char* folder) {
    const std::string path = std::string(folder ? folder : ".") + "/overlay_captures.json";
    overlay_capture_set_path(path.c_str());
}

void overlay_capture_init(const char* folder) { overlay_capture_set_out_dir(folder); }

void overlay_capture_set_enabled(int on) { g_capture.enabled = on != 0; }

// Code reaches RAM from the boot loader, the kernel's file reads, LoadExec, DMA or the program's
// own stores alike; the interpreter's evidence covers all of it, so capture turns active as soon
// as the game's own code has started, whatever brought it.
int overlay_capture_is_active() {
    // A latch: once active is set, turning capture off again does not clear it here.
    if (!g_capture.active && g_capture.enabled && g_debug_hooks.fntrace_is_game_started()) g_capture.active = 1;
    return g_capture.active;
}

const char* overlay_capture_path() { return g_capture.path.c_str(); }

// Marks each 4 KiB page touched by [start, end) that has at least one executed word. For 0x11000
// to 0x12001 these are pages 17 and 18; widen extends the search to 16 and 19, but a neighbour
// without executed words stays unmarked.
void capture_executed_pages(const uint32_t* executed_words, uint32_t ram_size, uint32_t start, uint32_t end, bool widen,
                            uint32_t* out, uint32_t word_count) {
    std::memset(out, 0, size_t(word_count) * 4);
    if (end > ram_size) end = ram_size;
    // Also keeps end - 1 below from wrapping when end is 0.
    if (start >= end) return;
    uint32_t first = start / 4096, last = (end - 1) / 4096;
    if (widen) {
        if (first > 0) --first;
        if ((last + 1) * 4096u < ram_size) ++last;
    }
    for (uint32_t page = first; page <= last && page / 32 < word_count; ++page) {
        // A bitmap word covers 32 instructions, or 128 bytes, so a page owns 32 consecutive bitmap
        // words.
        const uint32_t* words = executed_words + page * 32;  // 1,024 word bits
        for (uint32_t i = 0; i < 32; ++i) {
            if (words[i]) {
                out[page / 32] |= 1u << (page % 32);
                break;
            }
        }
    }
}

// The view borrows the snapshot's arrays, so it must not be used after overlay_snapshot_free.
CaptureView capture_view_of(const OverlaySnapshot& s) {
    return {s.ram, s.ram_size, s.dispatch_entries, s.dispatch_segments, s.executed_words, s.executed_pages,
            s.word_count};
}

// Nothing is copied: the guest must not run while this view is being written, and the caller's
// page bitmap must live until the commit returns.
CaptureView capture_view_live(const uint32_t* pages) {
    return {memory_get_ram_ptr(),          g_psx_ram_size,
            g_dirty_ram_dispatch_pc_bitmap, &g_dirty_ram_dispatch_seg_bitmap[0][0],
            g_dirty_ram_exec_pc_bitmap,     pages,
            dirty_ram_get_bitmap_word_count()};
}

// Also takes a half-built snapshot, because members not yet allocated are null and free ignores
// null.
void overlay_snapshot_free(OverlaySnapshot* s) {
    if (!s) return;
    std::free(s->ram);
    std::free(s->dispatch_entries);
    std::free(s->dispatch_segments);
    std::free(s->executed_words);
    std::free(s->executed_pages);
    std::free(s);
}

OverlaySnapshot* capture_snapshot_create(uint32_t start, uint32_t end) {
    // Zeroed memory lets the failure path free everything, and starts signature, retry_frame and
    // attempts at 0.
    auto* s = static_cast<OverlaySnapshot*>(std::calloc(1, sizeof(OverlaySnapshot)));
    if (!s) return nullptr;
    s->ram_size = g_psx_ram_size;
    s->word_count = dirty_ram_get_bitmap_word_count();
    s->ram = static_cast<uint8_t*>(std::malloc(s->ram_size));
    s->dispatch_entries = static_cast<uint32_t*>(std::malloc(sizeof g_dirty_ram_dispatch_pc_bitmap));
    s->dispatch_segments = static_cast<uint32_t*>(std::malloc(sizeof g_dirty_ram_dispatch_seg_bitmap));
    s->executed_words = static_cast<uint32_t*>(std::malloc(sizeof g_dirty_ram_exec_pc_bitmap));
    // At least one element, since a zero-size request may return null and would pass for a failure
    // below.
    s->executed_pages = static_cast<uint32_t*>(std::calloc(s->word_count ? s->word_count : 1, 4));
    if (!s->ram || !s->dispatch_entries || !s->dispatch_segments || !s->executed_words || !s->executed_pages) {
        overlay_snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, memory_get_ram_ptr(), s->ram_size);
    std::memcpy(s->dispatch_entries, g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memcpy(s->dispatch_segments, g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memcpy(s->executed_words, g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    // Computed from the copied words, so the page bits agree with the word bits in the same
    // snapshot.
    capture_executed_pages(s->executed_words, s->ram_size, start, end, true, s->executed_pages, s->word_count);
    s->sequence = ++g_capture.sequence;
    return s;
}

// Null gives 0, the same as a failed commit. The snapshot is not freed; the caller still owns it.
uint64_t write_and_commit_snapshot(const OverlaySnapshot* snapshot, const char* reason, uint64_t sequence) {
    if (!snapshot) return 0;
    return capture_write_and_commit_view(capture_view_of(*snapshot), reason, sequence);
}

void overlay_capture_clear_live_evidence() {
    dirty_ram_note_ram_rewritten();
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

void overlay_capture_write_json() {
    if (!overlay_capture_is_active()) return;
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    std::vector<uint32_t> pages(words ? words : 1);
    // The range is already all of RAM, so widening would add nothing.
    capture_executed_pages(g_dirty_ram_exec_pc_bitmap, g_psx_ram_size, 0, g_psx_ram_size, false, pages.data(), words);
    capture_write_and_commit_view(capture_view_live(pages.data()), "shutdown-or-manual", ++g_capture.sequence);
}

void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes) {
    const uint64_t span = g_debug_hooks.host_span_begin();
    if (g_capture.enabled && length != 0 && bytes) {
        if (!g_capture.active && g_debug_hooks.fntrace_is_game_started()) g_capture.active = 1;
        if (g_capture.active) {
            DmaBlock* found = nullptr;
            for (DmaBlock& b : s_dma_blocks) {
                // Only an exact start matches: a transfer to 0x10800 gets its own entry even if
                // the block at 0x10000 reaches past it.
                if (b.address == address) {
                    found = &b;
                    break;
                }
            }
            if (found) {
                // Reloading identical bytes costs only this comparison; the loader's cache check
                // runs for new or changed blocks.
                if (found->bytes.size() != length || std::memcmp(found->bytes.data(), bytes, length) != 0) {
                    try {
                        // Replaces the block whole: 2,048 bytes arriving where 4,096 were held
                        // leave a block of 2,048.
                        found->bytes.assign(bytes, bytes + length);
                        overlay_loader_check_cache(address, length);
                    } catch (const std::bad_alloc&) {
                        // The old copy stays.
                    }
                }
            } else if (s_dma_blocks.size() < kDmaBlockCap) {
                try {
                    s_dma_blocks.push_back({address, std::vector<uint8_t>(bytes, bytes + length)});
                    overlay_loader_check_cache(address, length);
                } catch (const std::bad_alloc&) {
                    // The entry is dropped again.
                }
            }
        }
    }
    g_debug_hooks.host_span_end(kHostSpanCaptureOnDma, span, int(address));
}

int overlay_capture_count() { return int(s_dma_blocks.size()); }

uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const DmaBlock& b : s_dma_blocks) {
        // The first test keeps the unsigned subtraction in the second from wrapping.
        if (b.address < address || b.address - address >= size) continue;
        const uint32_t at = b.address - address;
        // Clips a block at the region's end. For address 0x1000 and size 0x800, a block of 0x400
        // bytes at 0x1600 has at = 0x600 and gives only 0x200 bytes.
        const size_t n = std::min<size_t>(b.bytes.size(), size - at);
        std::memcpy(buffer.data() + at, b.bytes.data(), n);
    }
    return crc32_compute(buffer.data(), buffer.size());
}
