// The channels' timing against guest cycles: stepping the jobs, the next event and interrupt,
// and the console's transfer times.
#include <cstring>

#include "dma_internal.h"
#include "psx/cdrom.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/dma_gpu_ll.h"
#include "psx/gpu.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "psx/source_gpu_runtime.h"

namespace dma {

// The console's time for a GPU block from RAM: sync mode 0 reads RAM in hyper page mode, 17 cycles
// for 16 words (a row address load each); sync mode 1, measured for 2,048 and 38,400 words, takes
// about 70 to start, 1.1 a word and 9.8 a block; chopping adds the CPU window and about 6 cycles
// between each two DMA windows (none after the last). A chopped block of sync mode 0 runs its
// windows against the CPU's accesses instead (g_dma_chop_bus).
uint64_t console_gpu_block_cycles(uint32_t words, uint32_t chcr, uint32_t bcr) {
    const uint32_t mode = (chcr >> 9) & 3;
    uint64_t t;
    if (mode == 1) {
        const uint32_t bs = (bcr & 0xFFFF) ? (bcr & 0xFFFF) : 0x10000u;
        t = 69 + uint64_t(words) * 1101 / 1000 + 98ull * ((words + bs - 1) / bs) / 10;
    } else {
        t = (uint64_t(words) * 17 + 15) / 16;
    }
    if (chcr & 0x100) {
        const uint32_t dma_window = 1u << ((chcr >> 16) & 7);
        const uint32_t cpu_window = 1u << ((chcr >> 20) & 7);
        const uint32_t windows = (words + dma_window - 1) / dma_window;
        if (windows) t += uint64_t(windows - 1) * (cpu_window + 6);
    }
    return t;
}

// The console's time for a GPU block to RAM (VRAM to CPU): the GPU hands out a word about every
// 2 cycles, and each block of sync mode 1 adds 3.5.
uint64_t console_gpu_read_cycles(uint32_t words, uint32_t chcr, uint32_t bcr) {
    uint64_t t = uint64_t(words) * 2;
    if (((chcr >> 9) & 3) == 1) {
        const uint32_t bs = (bcr & 0xFFFF) ? (bcr & 0xFFFF) : 0x10000u;
        t += 7ull * ((words + bs - 1) / bs) / 2;
    }
    return t;
}

}  // namespace dma

using namespace dma;

namespace {

// Whether any channel's completion counts down, asked at every walked word.
bool any_delayed_complete() { return g_state.delayed_mask != 0; }

// dma_walk_alone as the walked cycles ask it: the channel's own fields before the models' question.
inline bool walk_alone_now() {
    const DmaGpuLlWalker& w = g_state.gpu_linked_list;
    if (!w.active || !(g_state.channels[2][CHCR] & kBusy) || !dpcr_enabled(2)) return false;
    if (g_state.gpu_block.active | g_state.cdrom_async.active | g_state.mdec_async[0].active |
        g_state.mdec_async[1].active)
        return false;
    return !model_served();
}

// The walk stands outside a node or the GPU's queue has room for its next word.
inline bool walk_room() { return g_state.gpu_linked_list.phase != 3 || gpu_queue_has_space(); }

// The running walk's next step: its delay, or the GPU queue's next event while the queue keeps a
// word inside a node out (room: walk_room(), where the caller asked it already).
inline uint32_t walk_cycles_to_event(bool room = walk_room()) {
    const DmaGpuLlWalker& w = g_state.gpu_linked_list;
    if (room) return w.delay ? w.delay : 1;
    return gpu_queue_cycles_to_event();
}

// The context a step of the GPU channel runs in, as the jobs' round gives it.
inline void walk_enter() {
    ++g_dma_exec_depth;
    g_dma_cur_ch = 2;
    g_dma_cur_madr = g_state.gpu_linked_list.node_addr;
    g_dma_cur_bcr = g_state.channels[2][BCR];
    g_dma_initiator_pc = g_state.dma_ch_initiator_pc[2];
}
inline void walk_leave() {
    --g_dma_exec_depth;
    g_dma_cur_ch = -1;
}

// n cycles of dma_advance while the walk is the only job and no completion counts down, in which it
// moves at most a word inside its node: that word (n of 1, due now, with room in the GPU's queue),
// its delay counting down, or nothing while the queue has no room, as the jobs' round would leave
// them. False, moving nothing, where that round is needed.
bool walk_alone_cycles(uint32_t n) {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    // The walker's own fields first: most cycles that need the round fail here.
    if (w.phase != 3 && n >= w.delay) return false;
    if (!walk_alone_now() || any_delayed_complete()) return false;
    const bool room = w.phase != 3 || gpu_queue_has_space();
    if (room && n >= w.delay) {
        if (n != 1 || w.phase != 3 || w.delay != 1 || !w.forward || w.word_index + 1 >= w.word_count) return false;
        if (ll_quiet_packet_word()) return true;
        walk_enter();
        ll_next_inner_word();
        walk_leave();
        return true;
    }
    g_dma_cur_madr = w.node_addr;
    g_dma_cur_bcr = g_state.channels[2][BCR];
    g_dma_initiator_pc = g_state.dma_ch_initiator_pc[2];
    g_dma_cur_ch = -1;
    if (room) w.delay -= n;
    return true;
}

// The jobs' round past the walk: the GPU block, the CD-ROM job and the completions counting down.
void advance_jobs_after_walk(uint32_t n) {
    if (g_state.gpu_block.active && dpcr_enabled(2) && (g_state.channels[2][CHCR] & kBusy)) {
        g_dma_cur_ch = 2;
        g_dma_cur_bcr = g_state.channels[2][BCR];
        g_dma_initiator_pc = g_state.dma_ch_initiator_pc[2];
        gpu_block_move(n);
        // The CPU runs between the blocks of sync mode 1.
        if (g_console && sync_mode(2) == 1) gpu_block_hold();
        if (g_state.gpu_block.remaining == 0) {
            g_state.gpu_block = DmaAsyncJob{};
            const uint64_t now = psx_get_cycle_count();
            if (gpu_block_due() > now)
                schedule_completion(2, 0, gpu_block_due() - now);
            else
                complete_transfer(2);
            g_gpu_block_console_due = 0;
        }
    }

    // A CD-ROM transfer the reference model runs moves its own words.
    if (g_state.cdrom_async.active && !cd_row_running()) advance_cdrom(n);

    if (!any_delayed_complete()) return;
    for (int ch = 0; ch < 7; ++ch) {
        DelayedComplete& d = g_state.delayed_complete[ch];
        if (!d.active) continue;
        if (n < d.cycles_left) {
            d.cycles_left -= n;
        } else if (ch == 2 && g_dma_chop_bus.end > psx_get_cycle_count()) {
            // The CPU's accesses held a window off since the completion was set.
            d.cycles_left = static_cast<uint32_t>(g_dma_chop_bus.end - psx_get_cycle_count());
        } else {
            clear_delayed_complete(ch);
            complete_transfer(ch);
        }
    }
}

// advance_jobs_after_walk where most steps find nothing for it: no GPU block or CD-ROM job, no
// completion counting down.
inline void jobs_after_walk(uint32_t n) {
    if (g_state.gpu_block.active | g_state.cdrom_async.active || any_delayed_complete()) advance_jobs_after_walk(n);
}

void advance_jobs(uint32_t n) {
    if (model_served()) {
        ++g_dma_exec_depth;
        dsm_service_edges(psx_get_cycle_count());
        --g_dma_exec_depth;
        g_dma_cur_ch = -1;
    }
    ++g_dma_exec_depth;
    for (int ch = 0; ch < 2; ++ch)
        if (g_state.mdec_async[ch].active) advance_mdec_channel(ch, n);

    if (g_state.gpu_linked_list.active && (g_state.channels[2][CHCR] & kBusy) && dpcr_enabled(2)) {
        g_dma_cur_ch = 2;
        g_dma_cur_madr = g_state.gpu_linked_list.node_addr;
        g_dma_cur_bcr = g_state.channels[2][BCR];
        g_dma_initiator_pc = g_state.dma_ch_initiator_pc[2];
        ll_advance_budget(n);
    }

    advance_jobs_after_walk(n);
    --g_dma_exec_depth;
    g_dma_cur_ch = -1;
}

}  // namespace

void dma_advance(uint32_t n) {
    if (n == 0 || walk_alone_cycles(n)) return;
    advance_jobs(n);
}

int dma_walk_alone() { return walk_alone_now() ? 1 : 0; }

namespace {

// Whether the walk's next step, one cycle on, may be taken without the questions (dma_walk_node_cycle):
// no completion counts down and the step is due in one cycle, at a header or inside a node with room
// in the GPU's queue that the queue's service cannot take away before then (it only drains, and room
// behind a draw comes with the clock), short of the reference GPU runtime's FIFO. room: walk_room().
bool next_step_settled(bool room) {
    const DmaGpuLlWalker& w = g_state.gpu_linked_list;
    if (w.delay != 1 || any_delayed_complete()) return false;
    if (w.phase == 1) return true;
    return w.phase == 3 && room && !source_gpu_runtime_active();
}

// After a word inside a node, the jobs as they were: only the GPU's queue decides when the walk steps
// next, and the next step is another word of the node.
int after_inner_word() {
    if (!gpu_queue_has_space()) return gpu_queue_cycles_to_event() <= 1 ? 1 : 0;
    return !source_gpu_runtime_active() ? 2 : 1;
}

// After any other step: 1 where dma_cycles_to_internal_event() <= 1 && dma_walk_alone(), with the walk
// alone only its own step and the completions counting; 2 where besides the next step is settled.
int after_step() {
    if (!walk_alone_now()) return 0;
    // The queue's room asked once, for the settled step and the walk's next event both.
    const bool room = walk_room();
    if (next_step_settled(room)) return 2;
    if (walk_cycles_to_event(room) <= 1) return 1;
    if (any_delayed_complete())
        for (const DelayedComplete& d : g_state.delayed_complete)
            if (d.active && d.cycles_left <= 1) return 1;
    return 0;
}

// The walk's step due now, alone, with no completion counting down and room for a word in the GPU's
// queue: that step is all the jobs' round would move before the completions.
int settled_step() {
    const DmaGpuLlWalker& w = g_state.gpu_linked_list;
    if (w.phase == 3 && w.forward && w.word_index + 1 < w.word_count) {
        // A word that only joins a packet leaves the room it found, and no reference runtime runs.
        if (ll_quiet_packet_word()) return 2;
        walk_enter();
        const bool room_stands = ll_next_inner_word();
        walk_leave();
        return room_stands ? 2 : after_inner_word();
    }
    walk_enter();
    ll_due_step();
    jobs_after_walk(1);
    walk_leave();
    return after_step();
}

}  // namespace

int dma_walk_cycle() {
    const DmaGpuLlWalker& w = g_state.gpu_linked_list;
    if (w.delay == 1 && (w.phase == 1 || w.phase == 3) && walk_alone_now() && !any_delayed_complete() &&
        (w.phase == 1 || gpu_queue_has_space()))
        return settled_step();
    advance_jobs(1);
    return after_step();
}

// Nothing but the queue's service ran since the answer of 2: the jobs, the completions, the walker's
// place and the queue's room stand as that step left them.
int dma_walk_node_cycle() { return settled_step(); }

int dma_walk_waits_alone() {
    return g_state.gpu_linked_list.phase == 3 && !gpu_queue_has_space() && walk_alone_now() && !any_delayed_complete()
               ? 1
               : 0;
}

int dma_walk_delay_after_room() {
    const DmaGpuLlWalker& w = g_state.gpu_linked_list;
    return dma_walk_waits_alone() && w.delay >= 2 ? int(w.delay - 1) : 0;
}

uint32_t dma_walk_empty_nodes_ahead(uint32_t most) {
    const DmaGpuLlWalker& w = g_state.gpu_linked_list;
    if (most == 0 || w.phase != 1 || !walk_alone_now() || any_delayed_complete()) return 0;
    if (g_state.host_draw[0].length || g_state.host_draw[1].length) return 0;
    uint32_t header = psx_read_word(psx_mod_gpu_dma_resolve_address(w.node_addr));
    auto empty = [](uint32_t h) { return h >> 24 == 0 && !psx_mod_gpu_dma_link_ends(h & 0x00FFFFFFu); };
    if (!empty(header)) return 0;
    // The headers after it are read where the walk will read them, only where the bus would do no
    // more than read the word (main RAM, no lockstep, data-shard capture or read watch).
    if (g_ls_mode | g_ds_recording | uint32_t(g_ram_read_watch_active)) return 1;
    uint32_t n = 1;
    while (n < most) {
        const uint32_t link = psx_mod_gpu_dma_resolve_address(header & 0x00FFFFFCu);
        const uint32_t address = psx_mod_gpu_dma_resolve_address(link);
        if (address & 0x1F800000u) break;
        std::memcpy(&header, g_psx_ram + (address & g_psx_ram_mask), 4);
        if (!empty(header)) break;
        ++n;
    }
    return n;
}

uint32_t dma_cycles_to_internal_event() {
    // Most often the walk is the only job: no other channel moves, none completes and no model serves.
    if (!(g_state.gpu_block.active | g_state.mdec_async[0].active | g_state.mdec_async[1].active |
          g_state.cdrom_async.active) &&
        !any_delayed_complete() && !model_served()) {
        const DmaGpuLlWalker& w = g_state.gpu_linked_list;
        return w.active && (g_state.channels[2][CHCR] & kBusy) && dpcr_enabled(2) ? walk_cycles_to_event()
                                                                                  : 0xFFFFFFFFu;
    }
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t v) {
        if (v < best) best = v;
    };
    if (g_state.gpu_block.active && dpcr_enabled(2)) take(gpu_queue_has_space() ? 1 : gpu_queue_cycles_to_event());
    for (int ch = 0; ch < 2; ++ch) {
        const DmaAsyncJob& j = g_state.mdec_async[ch];
        const uint32_t chcr = g_state.channels[ch][CHCR];
        if (!j.active || !j.remaining || !(chcr & kBusy) || !dpcr_enabled(ch)) continue;
        if ((ch == 0) != static_cast<bool>(chcr & 1)) {
            take(1);
            continue;
        }
        if (!mdec_channel_ready(ch)) continue;
        const uint32_t cost = (j.remaining < 32 ? j.remaining : 32) * (ch == 0 ? 1 : 14);
        take(cost > j.credit ? cost - j.credit : 1);
    }
    if (g_state.cdrom_async.active && g_state.cdrom_async.remaining && (g_state.channels[3][CHCR] & kBusy) &&
        dpcr_enabled(3) && !cd_row_running()) {
        if ((g_state.channels[3][CHCR] & 1) || cdrom_dma_ready()) take(1);
    }
    if (g_state.gpu_linked_list.active && (g_state.channels[2][CHCR] & kBusy) && dpcr_enabled(2)) {
        take((g_state.gpu_linked_list.phase != 3 || gpu_queue_has_space())
                 ? dma_gpu_ll_cycles_to_event(&g_state.gpu_linked_list)
                 : gpu_queue_cycles_to_event());
    }
    if (any_delayed_complete())
        for (const DelayedComplete& d : g_state.delayed_complete)
            if (d.active) take(d.cycles_left);
    if (model_served()) take(dsm_cycles_to_service());
    return best;
}

namespace {

uint32_t cycles_to_irq_terms(bool deliverable_only) {
    auto deliverable = [&](int ch) {
        return !deliverable_only || ((g_state.dicr & 0x800000) && (g_state.dicr & (1u << (16 + ch))));
    };
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t v) {
        if (v < best) best = v;
    };
    if (g_state.gpu_block.active && dpcr_enabled(2) && deliverable(2))
        take(gpu_queue_has_space() ? 1 : gpu_queue_cycles_to_event());
    auto job_term = [&](const DmaAsyncJob& j, int ch) {
        if (!j.active || !j.remaining || !deliverable(ch)) return;
        take(j.credit >= j.remaining ? 0 : j.remaining - j.credit);
    };
    job_term(g_state.mdec_async[0], 0);
    job_term(g_state.mdec_async[1], 1);
    if (!cd_row_running()) job_term(g_state.cdrom_async, 3);
    // A walk held on the GPU queue's room ends its list no sooner than the room comes.
    if (g_state.gpu_linked_list.active && deliverable(2))
        take((g_state.gpu_linked_list.phase != 3 || gpu_queue_has_space())
                 ? dma_gpu_ll_cycles_to_event(&g_state.gpu_linked_list)
                 : gpu_queue_cycles_to_event());
    for (int ch = 0; ch < 7; ++ch)
        if (g_state.delayed_complete[ch].active && deliverable(ch)) take(g_state.delayed_complete[ch].cycles_left);
    // A model transfer may end at any grid edge.
    const uint32_t running = rows_may_run() ? dma_source_transfer_active_mask() : 0;
    for (int ch = 0; ch < 7; ++ch)
        if ((running >> ch) & 1 && deliverable(ch)) take(dsm_cycles_to_service());
    return best;
}

}  // namespace

uint32_t dma_cycles_to_irq(uint32_t mask) {
    if (!(mask & 8)) return 0xFFFFFFFFu;
    return cycles_to_irq_terms(false);
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t mask) {
    if (!(mask & 8)) return 0xFFFFFFFFu;
    return cycles_to_irq_terms(true);
}
