// The DMA controller's save-state section: the base part and the reference model's tails.
#include <initializer_list>

#include "dma_internal.h"
#include "psx/dma_gpu_ll.h"
#include "psx/gpu_widescreen.h"
#include "psx/mdec.h"
#include "psx/state_section.h"

namespace dma {

namespace {

// The sum of what section_fields passes: 92 bytes of registers, 72 for the four jobs, 44 for the
// list walker and 63 for the seven delayed completions. A field added there must change this too.
constexpr uint32_t kBaseBytes = 271;

void job_fields(StateSection& io, DmaAsyncJob& j) {
    io.field(j.active);
    io.field(j.started);
    for (uint32_t* v : {&j.words, &j.remaining, &j.credit, &j.address}) io.field(*v);
}

// Reading and writing share these field functions, so the order of the calls is the saved format;
// moving one breaks existing states.
void walker_fields(StateSection& io, DmaGpuLlWalker& g) {
    for (uint8_t* v : {&g.active, &g.phase, &g.forward, &g.error}) io.field(*v);
    for (uint32_t* v : {&g.start_addr, &g.node_addr, &g.next_addr, &g.word_count, &g.word_index, &g.delay,
                        &g.node_count, &g.budget, &g.step_count})
        io.field(*v);
    io.field(g.empty_node_index);
}

// The base part of the section; the reference model's tails follow it.
void section_fields(StateSection& io, DmaState& d) {
    io.field(d.channels);
    io.field(d.dpcr);
    io.field(d.dicr);
    for (DmaAsyncJob* j : {&d.mdec_async[0], &d.mdec_async[1], &d.cdrom_async, &d.gpu_block}) job_fields(io, *j);
    walker_fields(io, d.gpu_linked_list);
    for (DelayedComplete& c : d.delayed_complete) {
        io.field(c.active);
        io.field(c.words);
        io.field(c.cycles_left);
    }
}

bool flag_ok(uint8_t v) { return v <= 1; }

// With a reference model selected the base part must describe a state the model can continue.
bool base_fits_model(const DmaState& d) {
    for (const DmaAsyncJob* j : {&d.mdec_async[0], &d.mdec_async[1], &d.cdrom_async, &d.gpu_block})
        if (!flag_ok(j->active) || !flag_ok(j->started) || j->words < j->remaining) return false;
    const DmaGpuLlWalker& g = d.gpu_linked_list;
    if (g.phase >= 4 || !flag_ok(g.active) || !flag_ok(g.forward) || !flag_ok(g.error)) return false;
    if (g.word_count >= 256 || g.word_count < g.word_index) return false;
    // The walker may wait at most one cycle, and only in phases 1 and 3; in the others the delay
    // must be 0.
    if (g.delay > ((g.phase == 1 || g.phase == 3) ? 1u : 0u)) return false;
    for (const DelayedComplete& c : d.delayed_complete)
        if (!flag_ok(c.active)) return false;
    // While the MDEC's own model is active it runs those channels, so an active controller job for
    // them is refused.
    if (mdec_source_active() && (d.mdec_async[0].active || d.mdec_async[1].active)) return false;
    const uint32_t flags = dsm_flags();
    if ((flags & 3) >= 2 && g.active) return false;
    if ((flags & 16) && d.delayed_complete[4].active) return false;
    return true;
}

// The section read into a copy of the live state; false when it is refused. A walker in an
// unknown phase or past the end of its node is refused before anything changes.
bool parse_section(const uint8_t* buffer, uint32_t size, DmaState& d) {
    // The size must match exactly, tails included, so a section whose tails differ in length from
    // those of the current model selection is refused.
    if (!buffer || size != dma_snapshot_bytes()) return false;
    // Starting from the live state keeps what the section does not hold, such as the initiator PCs
    // and the host-draw ranges.
    d = g_state;
    StateSection io = StateSection::reading(buffer, kBaseBytes);
    section_fields(io, d);
    const DmaGpuLlWalker& g = d.gpu_linked_list;
    if (!io.consumed_all() || g.phase >= 4 || g.word_index > g.word_count) return false;
    if (size == kBaseBytes) return true;
    // The last argument, 0, checks the tail without applying it, against the registers just parsed
    // and not the live ones.
    return base_fits_model(d) && dsm_tail_read(buffer + kBaseBytes, size - kBaseBytes, d.channels, 0);
}

}  // namespace

}  // namespace dma

using namespace dma;

// ---- snapshot ----

uint32_t dma_snapshot_bytes() { return kBaseBytes + dsm_tail_bytes(); }

void dma_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    const uint32_t size = dma_snapshot_bytes();
    StateSection io = StateSection::writing(buffer, kBaseBytes);
    section_fields(io, g_state);
    if (size > kBaseBytes) dsm_tail_write(buffer + kBaseBytes);
}

int dma_snapshot_validate(const uint8_t* buffer, uint32_t size) {
    // Parsing fills a local copy, so validation leaves g_state as it is.
    DmaState d;
    return parse_section(buffer, size, d) ? 1 : 0;
}

int dma_snapshot_read(const uint8_t* buffer, uint32_t size) {
    DmaState d;
    if (!parse_section(buffer, size, d)) return 0;
    // Bit 31 is worked out by dicr_read from the other bits, so the stored value is kept without
    // it.
    d.dicr &= 0x7FFFFFFF;
    // The console timing is not in this section and is cleared here. dma_timing_snapshot_read must
    // therefore run after this function, or its values would be lost.
    g_gpu_block_console_due = 0;
    g_dma_chop_bus = DmaChopBus{};
    g_gpu_fifo = DmaGpuFifo{};
    // The running walk ends before the saved one takes its place.
    const bool was_walking = g_state.gpu_linked_list.active;
    const DmaGpuLlWalker g = d.gpu_linked_list;
    // The live walker stays in g_state through the copy, so that it is still in place when the
    // widescreen code is told below that its list has ended.
    d.gpu_linked_list = g_state.gpu_linked_list;
    g_state = d;
    // The mask is not saved, so it is rebuilt from the active flags; a completion without its bit
    // would be missed by code that asks only the mask.
    g_state.delayed_mask = 0;
    for (int n = 0; n < 7; ++n)
        if (g_state.delayed_complete[n].active) g_state.delayed_mask |= static_cast<uint8_t>(1u << n);
    if (was_walking) g_gpu_ws.gpu_ws_end_linked_list();
    g_state.gpu_linked_list = g;
    // A walk restored in mid-list needs the widescreen state a normal start would have built:
    // begin, a prepass from the list's first node, then the saved rank.
    if (g.active) {
        g_gpu_ws.gpu_ws_begin_linked_list();
        g_gpu_ws.gpu_ws_prepass_linked_list(g.start_addr);
        g_gpu_ws.gpu_ws_restore_linked_list_rank(g.empty_node_index);
    }
    // Applied last, once the registers it belongs to are installed; parse_section has already
    // accepted this same tail.
    if (size > kBaseBytes) dsm_tail_read(buffer + kBaseBytes, size - kBaseBytes, g_state.channels, 1);
    return 1;
}

namespace {

void chop_fields(StateSection& io, DmaChopBus& b) {
    io.field(b.window_start);
    io.field(b.end);
    io.field(b.done);
    io.field(b.words);
    io.field(b.window_words);
    io.field(b.cpu_cycles);
}

void fifo_fields(StateSection& io, DmaGpuFifo& f) {
    io.field(f.level);
    io.field(f.index);
    io.field(f.starved);
}

}  // namespace

void dma_timing_snapshot_write(uint8_t* out) {
    StateSection io = StateSection::writing(out, kDmaTimingSnapshotBytes);
    io.field(g_gpu_block_console_due);
    chop_fields(io, g_dma_chop_bus);
    fifo_fields(io, g_gpu_fifo);
}

void dma_timing_snapshot_read(const uint8_t* in, uint32_t size) {
    StateSection io = StateSection::reading(in, size);
    io.field(g_gpu_block_console_due);
    // Both records are cleared first, so a shorter record that ends before the chop or FIFO fields
    // leaves them at their defaults and not at the values of the state being replaced.
    g_dma_chop_bus = DmaChopBus{};
    g_gpu_fifo = DmaGpuFifo{};
    if (size >= kDmaTimingSnapshotChopBytes) chop_fields(io, g_dma_chop_bus);
    if (size >= kDmaTimingSnapshotBytes) fifo_fields(io, g_gpu_fifo);
}
