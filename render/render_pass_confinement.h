// What a running render pass may do to the machine: which guest stores land, which device
// registers it may write or read, and which VRAM writes outside its rectangle are journaled first.
#pragma once

#include <cstdint>

struct RenderPassStoreTarget {
    uint8_t* ram;
    uint32_t ram_size;  // a power of two
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    uint32_t isolated;  // the store is swallowed
    void (*device_write)(uint32_t phys, uint32_t value, uint32_t width);
};

// Drop classes of device writes, as the dropped-write counters number them.
enum RenderPassDropClass { kRpDropSpu = 0, kRpDropCd, kRpDropTimer, kRpDropDma, kRpDropGpu, kRpDropOther };

// -1 when the store was made, forwarded or swallowed; else the class of the dropped write.
int render_pass_store_to(const RenderPassStoreTarget* target, uint32_t address, uint32_t value, uint32_t width);
// -1 for a device write a pass may make, else its class.
int render_pass_mmio_class(uint32_t phys, uint32_t value, uint32_t width);
// 1 when a device read at phys would consume or advance an uncheckpointed device.
int render_pass_device_read_faults(uint32_t phys);

// The transaction's answer to a faulting device read (it may leave by a long jump); 0 when none is
// installed, which refuses the read.
extern int (*g_render_pass_device_read_fault)(uint32_t phys, uint32_t width);

constexpr int kRenderPassJournalEntries = 64;

struct RenderPassJournal {
    int32_t count;
    int32_t x[kRenderPassJournalEntries], y[kRenderPassJournalEntries];
    int32_t w[kRenderPassJournalEntries], h[kRenderPassJournalEntries];
    uint16_t* saved[kRenderPassJournalEntries];
    uint64_t capacity[kRenderPassJournalEntries];
};

// 0 the write may go ahead, 1 journal the (possibly widened) rectangle first, 2 refuse it. The
// write rectangle is clipped in place.
int render_pass_vram_policy(const RenderPassJournal* journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int journal_allowed, int* x, int* y, int* w, int* h);
// The entry index, or -1 when full, empty or out of memory (the journal is then unchanged).
int render_pass_journal_add(RenderPassJournal* journal, const uint16_t* image, int stride, int x, int y, int w, int h);
// Writes every saved rectangle back, newest first, and empties the journal.
void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* image, int stride);
void render_pass_journal_free(RenderPassJournal* journal);
