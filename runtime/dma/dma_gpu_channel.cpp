// The GPU channel: the linked-list walk and its hold, block transfers from RAM, mod host-draw
// ranges and CHCR stores while a walk runs.
#include <cstring>

#include "dma_internal.h"
#include "gpu_linked_list_steps.h"
#include "mods/function_hooks.h"
#include "platform/clock.h"
#include "platform/zero_pages.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/dma_gpu_ll.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "psx/source_gpu_runtime.h"
#include "render/frame_timing.h"

namespace dma {

namespace {

bool host_draw_lookup(uint32_t addr, uint32_t bytes, int* index) {
    for (int i = 0; i < 2; ++i) {
        const HostDrawRange& r = g_state.host_draw[i];
        if (!r.length || !g_state.host_draw_view[i]) continue;
        if (addr >= r.base && addr - r.base <= r.length - 4 && r.length - (addr - r.base) >= bytes) {
            *index = i;
            return true;
        }
    }
    return false;
}

uint32_t host_draw_word(int i, uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, g_state.host_draw_view[i] + (addr - g_state.host_draw[i].base), 4);
    return v;
}

// Out of line: host-draw ranges are rare, and the plain read below then needs no frame.
__attribute__((noinline)) uint32_t host_draw_or_bus_word(uint32_t addr) {
    int i;
    return host_draw_lookup(addr, 4, &i) ? host_draw_word(i, addr) : psx_read_word(addr);
}

// A walked word.
inline uint32_t gpu_ll_read_word(uint32_t addr) {
    if (g_state.host_draw[0].length | g_state.host_draw[1].length) return host_draw_or_bus_word(addr);
    return gpu_ll_plain_read(addr) ? gpu_ll_ram_word(addr) : psx_read_word(addr);
}
void gpu_ll_emit_word(uint32_t addr, uint32_t word) {
    g_dma_cur_madr = addr;
    gpu_set_gp0_source(addr);
    gpu_write_gp0(word);
}
void gpu_ll_complete(int aborted) {
    DmaGpuOtStats& s = g_logs.gpu_ot_stats;
    ++s.walks_completed;
    walk_stats_close();
    gpu_timeline_note(5, static_cast<int>(s.last_nodes), static_cast<int>(s.last_words));
    const uint32_t link = g_state.gpu_linked_list.next_addr;
    g_state.channels[2][MADR] = aborted ? (g_state.gpu_linked_list.node_addr & 0x00FFFFFF) : link;
    g_gpu_ws.gpu_ws_end_linked_list();
    // Any link past RAM other than 0xFFFFFF is a bus error on top of the channel's completion.
    if (!aborted && link != kEndOfList) {
        const uint32_t before = dicr_read();
        g_state.dicr |= 0x8000;
        raise_on_rising(before);
    }
    complete_transfer(2);
}

// The walk's callbacks, called directly by its steps.
struct ChannelOps {
    uint32_t resolve(uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }
    uint32_t read(uint32_t addr) { return gpu_ll_read_word(addr); }
    void observe(uint32_t addr, uint32_t header) {
        g_dma_cur_madr = addr;
        g_gpu_ws.gpu_ws_validate_linked_list_header(addr, header);
    }
    int begin(uint32_t addr, uint32_t words) {
        g_gpu_ws.gpu_ws_validate_linked_list_node(addr, words);
        gpu_set_gp0_linked_list_node(addr, static_cast<int>(words));
        return 1;
    }
    void emit(uint32_t addr, uint32_t word) { gpu_ll_emit_word(addr, word); }
    void complete(int aborted) { gpu_ll_complete(aborted); }
    bool link_ends(uint32_t link) { return psx_mod_gpu_dma_link_ends(link) != 0; }
};

void ll_step(uint32_t cycles) {
    ChannelOps ops;
    dma_gpu_ll_steps::advance(&g_state.gpu_linked_list, cycles, ops);
}

// Console timing: the walk runs beside the CPU and holds the bus for each header
// (kConsoleHeaderHold cycles) and each word it moves; after a header the next step waits
// kConsoleNodeCycles, so that a list of empty nodes leaves the CPU 5 cycles in 8.
constexpr uint32_t kConsoleHeaderHold = 3;
constexpr uint32_t kConsoleNodeCycles = 8;

// The cycles the walk held the bus over the step that moved from (nodes, steps) to now, charged to
// the CPU; a header also spaces the next step.
void console_ll_bus_hold(uint32_t nodes, uint32_t steps) {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    const uint32_t headers = w.node_count - nodes;
    const uint32_t words = w.step_count - steps - headers;
    if (headers && w.active) w.delay += kConsoleNodeCycles - 1;
    const uint32_t held = headers * kConsoleHeaderHold + words;
    if (held) psx_cycles_hold_bus(held);
}

// Length of the whole GP0 packet starting with `word` for the kinds a host-draw node may hold,
// 0 for anything else.
uint32_t host_draw_packet_words(uint32_t word) {
    const uint32_t op = word >> 24;
    if (op >= 0xE1 && op <= 0xE6) return 1;
    if (op < 0x20 || op > 0x3F) return 0;
    const bool quad = op & 0x08, shaded = op & 0x10, textured = op & 0x04;
    uint32_t n = shaded ? (quad ? 8 : 6) : (quad ? 5 : 4);
    if (textured) n += quad ? 4 : 3;
    return n;
}

// Draws the current node at once when it lies wholly in a mod host-draw range and holds only
// simple packets. Returns true when the node was drawn.
bool host_draw_node() {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    if (!g_state.host_draw[0].length && !g_state.host_draw[1].length) return false;
    if (!w.active || w.phase < 1 || w.phase > 3) return false;
    const uint32_t node = psx_mod_gpu_dma_resolve_address(w.node_addr);
    int r;
    if (!host_draw_lookup(node, 4, &r)) return false;
    const uint32_t words = w.phase == 1 ? host_draw_word(r, node) >> 24 : w.word_count;
    if (words == 0 && w.phase != 1) return false;
    if (!host_draw_lookup(node, 4 + 4 * words, &r)) return false;
    for (uint32_t i = 0; i < words;) {
        const uint32_t n = host_draw_packet_words(host_draw_word(r, node + 4 + 4 * i));
        if (n == 0 || i + n > words) return false;
        i += n;
    }
    const uint32_t steps = w.phase == 1 ? 1 + words : (w.phase == 2 ? 1 : 0) + words - w.word_index;
    const uint32_t before = w.step_count;
    ll_step(steps);
    ++g_logs.host_draw_nodes;
    g_logs.host_draw_words += w.step_count - before;
    return true;
}

void hold_record(uint64_t start_cycle, uint64_t start_ns, uint32_t words, uint32_t passes) {
    const uint64_t cycles = psx_get_cycle_count() - start_cycle;
    const uint64_t us = (platform::mono_ns() - start_ns) / 1000;
    const bool in_exc = psx_get_in_exception() != 0;
    DmaGpuHoldStats& s = g_logs.hold_stats;
    DmaGpuHoldEntry& e = g_logs.hold_ring[s.holds & (kDmaGpuHoldEntries - 1)];
    e.hold = s.holds;
    e.start_cycle = start_cycle;
    e.cycles = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
    e.words = words;
    e.passes = passes;
    e.host_us = us > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
    e.frame = static_cast<uint32_t>(debug_frame_count());
    e.store_pc = g_debug_last_store_pc;
    e.madr_end = g_state.channels[2][MADR];
    e.in_exception = in_exc;
    e.walk_active = g_state.gpu_linked_list.active;
    ++s.holds;
    s.cycles += cycles;
    s.host_us += us;
    s.words += words;
    s.passes += passes;
    if (in_exc) {
        ++s.holds_in_exception;
        s.cycles_in_exception += cycles;
        s.host_us_in_exception += us;
    }
}

// The CPU waits while the list is walked as far as it can go.
void gpu_ll_hold() {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    if (g_psx_render_pass_active) {
        exec_enter(2, w.node_addr);
        ll_step(0xFFFFFFFFu);
        exec_leave();
        return;
    }
    if (time_cannot_pass()) return;
    const uint64_t start_cycle = psx_get_cycle_count();
    const uint64_t start_ns = platform::mono_ns();
    const uint32_t start_words = w.step_count;
    uint32_t passes = 0;
    while ((g_state.channels[2][CHCR] & kBusy) && dpcr_enabled(2) && w.active && w.node_count <= kHoldNodeLimit &&
           (w.phase != 3 || gpu_queue_has_space())) {
        ++passes;
        if (host_draw_node()) continue;
        const uint32_t before = w.step_count;
        charge_and_service(dma_gpu_ll_cycles_to_event(&w));
        if (!w.active || w.step_count == before) break;
    }
    hold_record(start_cycle, start_ns, w.step_count - start_words, passes);
}

void wait_for_node_end() {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    while (w.active && w.phase == 3) {
        const uint32_t before = w.step_count;
        if (time_cannot_pass()) {
            // No guest time can pass here: finish the node directly.
            exec_enter(2, w.node_addr);
            ll_step(1);
            exec_leave();
        } else {
            const uint32_t q = gpu_queue_has_space() ? 1 : gpu_queue_cycles_to_event();
            charge_and_service(q);
        }
        if (w.active && w.step_count == before && !gpu_queue_has_space() && gpu_queue_cycles_to_event() == 0xFFFFFFFFu)
            return;
    }
}

}  // namespace

void walk_stats_close() {
    DmaGpuOtStats& s = g_logs.gpu_ot_stats;
    s.last_nodes = g_state.gpu_linked_list.node_count;
    s.last_words = g_state.gpu_linked_list.step_count;
    s.last_cycles = psx_get_cycle_count() - g_logs.gpu_ot_start_cycle;
    if (s.last_nodes > s.max_nodes) s.max_nodes = s.last_nodes;
    if (s.last_words > s.max_words) s.max_words = s.last_words;
    if (s.last_cycles > s.max_cycles) s.max_cycles = s.last_cycles;
}

// Walks the list by up to `budget` cycles, one step at a time so a full GPU queue stops it.
void ll_advance_budget(uint32_t budget) {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    while (budget > 0 && w.active && (w.phase != 3 || gpu_queue_has_space())) {
        uint32_t step = dma_gpu_ll_cycles_to_event(&w);
        if (step > budget) step = budget;
        const uint32_t nodes = w.node_count, steps = w.step_count;
        ll_step(step);
        budget -= step;
        if (g_console) console_ll_bus_hold(nodes, steps);
    }
}

void ll_due_step() {
    const DmaGpuLlWalker& w = g_state.gpu_linked_list;
    const uint32_t nodes = w.node_count, steps = w.step_count;
    ll_step(1);
    if (g_console) console_ll_bus_hold(nodes, steps);
}

// A word inside the current node (not its last, which reads the link) as one cycle of
// ll_advance_budget moves it, without the walker's general step: false, moving nothing, when the
// walk stands anywhere else or the GPU takes no word now.
bool ll_inner_word() {
    const DmaGpuLlWalker& w = g_state.gpu_linked_list;
    if (w.phase != 3 || w.delay != 1 || !w.forward || w.word_index + 1 >= w.word_count || !gpu_queue_has_space())
        return false;
    ll_next_inner_word();
    return true;
}

bool ll_next_inner_word() {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    w.delay = 0;
    const uint32_t address = psx_mod_gpu_dma_resolve_address(w.node_addr + 4 + 4 * w.word_index);
    const uint32_t word = gpu_ll_read_word(address);
    g_dma_cur_madr = address;
    const bool packet = gpu_write_gp0_packet_word(address, word) != 0;
    if (!packet) {
        gpu_set_gp0_source(address);
        gpu_write_gp0(word);
    }
    ll_inner_word_moved(w);
    return packet;
}

// Moves up to n words of a GPU block from RAM while the GPU takes them.
void gpu_block_move(uint32_t n) {
    uint32_t& madr = g_state.channels[2][MADR];
    for (uint32_t i = 0; i < n && g_state.gpu_block.remaining > 0 && gpu_queue_has_space(); ++i) {
        const uint32_t address = madr & 0x1FFFFC;
        g_dma_cur_madr = address;
        if (gpu_fifo_keeps_word()) {
            gpu_set_gp0_source(address);
            gpu_write_gp0(psx_read_word(address));
        }
        madr = ((g_state.channels[2][CHCR] & 2) ? address - 4 : address + 4) & 0x1FFFFC;
        --g_state.gpu_block.remaining;
    }
}

void gpu_block_hold() {
    DmaAsyncJob& j = g_state.gpu_block;
    if (!j.spread_words || j.remaining > j.spread_words) return;
    const uint64_t hold = (uint64_t(j.words) * 17 + 15) / 16;
    const uint32_t due = static_cast<uint32_t>(hold * (j.spread_words - j.remaining) / j.spread_words);
    if (due <= j.held) return;
    psx_cycles_hold_bus(due - j.held);
    j.held = due;
}

void gpu_burst_hold() {
    if (time_cannot_pass() || g_psx_render_pass_active) return;
    const uint64_t now = psx_get_cycle_count();
    if (g_gpu_block_console_due <= now) return;
    // The charge re-enters the scheduler with its own context, as the list walk's hold does.
    const int32_t depth = g_dma_exec_depth;
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    charge_and_service(static_cast<uint32_t>(g_gpu_block_console_due - now));
    g_dma_exec_depth = depth;
    g_dma_cur_ch = 2;
}

// Charges guest time from outside the device service and lets the devices (the walker among
// them) catch up.
void charge_and_service(uint32_t cycles) {
    uint64_t n = static_cast<uint64_t>(cycles) + g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    while (n > 0) {
        const uint32_t part = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        psx_advance_cycles_slow(part);
        n -= part;
    }
    psx_devices_service_to_now();
}

bool time_cannot_pass() { return psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen; }

void start_gpu_linked_list() {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    const uint32_t madr = g_state.channels[2][MADR];
    if (w.active) {
        if (madr != (w.node_addr & 0x00FFFFFF)) ++g_logs.gpu_ot_stats.walks_restarted;
    } else {
        if ((madr & 0x800000) && !psx_mod_gpu_dma_memory_contains((madr & 0xFFFFFC) | 0x80000000u, 4)) {
            bus_error(2);
            return;
        }
        const uint32_t address = psx_mod_gpu_dma_resolve_address(madr);
        g_gpu_ws.gpu_ws_begin_linked_list();
        g_gpu_ws.gpu_ws_prepass_linked_list(address);
        dma_gpu_ll_start(&w, address, kLlCost);
        gpu_timeline_note(4, static_cast<int>(address), 0);
        g_debug_hooks.event_ring_record_aux(kEvDmaSched, 2, g_state.channels[2][CHCR]);
        g_logs.gpu_ot_polls_this_walk = 0;
        ++g_logs.gpu_ot_stats.walks_started;
        g_logs.gpu_ot_start_cycle = psx_get_cycle_count();
    }
    psx_next_service_cycle = 0;
    // On the console's timing the walk holds the bus node by node instead of all at once.
    if (g_console && !g_psx_render_pass_active) return;
    // The hold charges guest time and re-enters the scheduler with its own context.
    const int32_t depth = g_dma_exec_depth;
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    gpu_ll_hold();
    g_dma_exec_depth = depth;
    g_dma_cur_ch = 2;
}

void chcr2_store_during_walk(uint32_t merged, uint32_t mask) {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    const uint32_t old = g_state.channels[2][CHCR];
    const bool covers = mask & kBusy;
    if ((old & kBusy) && dpcr_enabled(2)) {
        if (!covers) {
            g_state.channels[2][CHCR] = merged;
            return;
        }
        if (merged & kBusy) {
            g_state.channels[2][CHCR] = merged;
            try_execute(2);
            return;
        }
        if (w.phase == 3) {
            if (!gpu_queue_has_space() && gpu_queue_cycles_to_event() == 0xFFFFFFFFu) {
                g_state.channels[2][CHCR] = merged;
                g_state.channels[2][MADR] = w.node_addr & 0x00FFFFFF;
                return;  // the queue never drains: leave the walk suspended
            }
            wait_for_node_end();
            if (w.active && w.phase == 3) {
                g_state.channels[2][CHCR] = merged;
                g_state.channels[2][MADR] = w.node_addr & 0x00FFFFFF;
                return;
            }
        }
        if (w.active && w.phase == 1) g_state.channels[2][MADR] = w.node_addr & 0x00FFFFFF;
        g_state.channels[2][CHCR] = merged;
        cancel_async_transfer(2);
        return;
    }
    if (old & kBusy) {  // channel 2 disabled in DPCR
        g_state.channels[2][CHCR] = merged;
        if (covers) {
            if (merged & kBusy) {
                try_execute(2);
            } else {
                cancel_async_transfer(2);
            }
        }
        return;
    }
    if (covers && (merged & kBusy)) {
        const bool resume = ((merged >> 9) & 3) == 2 && g_state.channels[2][MADR] == (w.node_addr & 0x00FFFFFF);
        if (!resume) cancel_async_transfer(2);
        g_state.channels[2][CHCR] = merged;
        try_execute(2);
        return;
    }
    g_state.channels[2][CHCR] = merged;
}

}  // namespace dma

using namespace dma;

int psx_mod_set_host_gpu_draw_range(int index, uint32_t addr, uint32_t length) {
    if (index < 0 || index > 1 || addr > 0xBFFFFFFFu || psx_mod_host_output_scope()) return 0;
    if (length == 0) {
        g_state.host_draw[index] = HostDrawRange{};
        g_state.host_draw_view[index] = nullptr;
        return 1;
    }
    if ((addr & 3) || (length & 3) || !psx_mod_gpu_dma_memory_contains(addr, length)) return 0;
    const uint8_t* view = psx_mod_gpu_dma_read_view(addr, length);
    if (!view) return 0;
    g_state.host_draw[index] = HostDrawRange{addr & 0x00FFFFFF, length};
    g_state.host_draw_view[index] = view;
    return 1;
}
