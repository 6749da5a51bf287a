// What the DMA controller records for the debug server: its trace ring and the read-outs.
#include "dma_internal.h"
#include "platform/clock.h"
#include "platform/zero_pages.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/source_gpu_runtime.h"

namespace dma {

// Holds the DMA logs that the rest of the controller writes, and hands them to a debug reader.
// Writers append to rings indexed by a running sequence number, while the read-outs lend a pointer
// to the live ring plus its counter, so a reader works out the newest slot itself. State queries
// instead copy the controller's current registers and progress into the caller's struct.
DmaLogs g_logs;

void trace(uint32_t kind, int ch, uint32_t words, uint32_t address, uint32_t value, uint32_t mask, uint32_t dicr_before,
           uint32_t istat_before) {
    // Masking replaces a modulo, so kDmaTraceEntries must be a power of two. Once the ring is
    // full, each new entry overwrites the oldest.
    DmaTraceEntry& e = g_logs.dma_trace[g_logs.dma_trace_seq & (kDmaTraceEntries - 1)];
    e.seq = g_logs.dma_trace_seq++;
    e.cycle = psx_get_cycle_count();
    e.frame = static_cast<uint32_t>(debug_frame_count());
    e.kind = kind;
    e.channel = ch;
    e.words = words;
    e.address = address;
    e.value = value;
    e.mask = mask;
    // A negative channel marks an event tied to no channel; its registers are recorded as 0 rather
    // than indexing out of bounds.
    e.madr = ch >= 0 ? g_state.channels[ch][MADR] : 0;
    e.bcr = ch >= 0 ? g_state.channels[ch][BCR] : 0;
    e.chcr = ch >= 0 ? g_state.channels[ch][CHCR] : 0;
    e.dpcr = g_state.dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_read();
    e.istat_before = istat_before;
    e.istat_after = interrupts_get_i_stat();
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
}

}  // namespace dma

using namespace dma;

// ---- diagnostics ----

uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
    if (ring) *ring = g_logs.dma_trace;
    // This is the next sequence number: after 3 entries it returns 3 and the newest has seq 2.
    return g_logs.dma_trace_seq;
}

void dma_debug_clear_trace() {
    platform::zero_pages(g_logs.dma_trace, sizeof g_logs.dma_trace);
    g_logs.dma_trace_seq = 0;
}

// The newest hold sits at (holds - 1) masked by the ring size, so a reader needs the stats to find
// it.
void dma_debug_get_gpu_hold(DmaGpuHoldStats* stats, const DmaGpuHoldEntry** ring) {
    if (stats) *stats = g_logs.hold_stats;
    if (ring) *ring = g_logs.hold_ring;
}

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* stats) {
    if (!stats) return;
    *stats = g_logs.gpu_ot_stats;
    // These two come from live controller state and overwrite whatever the logged copy held.
    stats->walker_active = g_state.gpu_linked_list.active;
    stats->initiator_pc = g_state.dma_ch_initiator_pc[2];
}

void dma_debug_host_draw(uint64_t* nodes, uint64_t* words) {
    if (nodes) *nodes = g_logs.host_draw_nodes;
    if (words) *words = g_logs.host_draw_words;
}

uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring) {
    if (ring) *ring = g_logs.cdrom_dma_history;
    return g_logs.cdrom_dma_history_next_seq;
}

void dma_debug_clear_cdrom_history() {
    platform::zero_pages(g_logs.cdrom_dma_history, sizeof g_logs.cdrom_dma_history);
    g_logs.cdrom_dma_active_entry = CdromDmaHistoryEntry{};
    g_logs.cdrom_dma_history_next_seq = 0;
    g_logs.cdrom_dma_history_open = false;
}

void dma_debug_get_state(DmaDebugState* state) {
    if (!state) return;
    state->dpcr = g_state.dpcr;
    state->dicr = dicr_read();
    for (int n = 0; n < 7; ++n) {
        DmaDebugChannel& c = state->ch[n];
        c.madr = g_state.channels[n][MADR];
        c.bcr = g_state.channels[n][BCR];
        c.chcr = g_state.channels[n][CHCR];
        const DelayedComplete& d = g_state.delayed_complete[n];
        c.pending = d.active;
        c.count = d.words;
        c.progress = d.cycles_left;
        // Only channels 0, 1 and 3 have an async job here; an active one replaces the
        // delayed-completion figures.
        const DmaAsyncJob* job = n < 2 ? &g_state.mdec_async[n] : (n == 3 ? &g_state.cdrom_async : nullptr);
        if (job && job->active) {
            c.pending = 1;
            c.count = job->remaining;
            c.progress = job->credit;
        }
        if (n == 2 && g_state.gpu_linked_list.active) {
            c.pending = 1;
            // Covers the current node only: with 10 words and word_index 4 it reports 6, whatever
            // nodes follow.
            c.count = g_state.gpu_linked_list.word_count - g_state.gpu_linked_list.word_index;
            c.progress = g_state.gpu_linked_list.delay;
        }
    }
}
