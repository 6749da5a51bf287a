// DMA controller: registers, channel starts and completions, job timing against guest cycles,
// the GPU linked-list hold, the media jobs and the save-state section.
#include "psx/dma.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "codegen/overlay_capture.h"
#include "dma_internal.h"
#include "mods/function_hooks.h"
#include "platform/clock.h"
#include "platform/zero_pages.h"
#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/dma_gpu_ll.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/mod_arenas.h"
#include "psx/source_gpu_runtime.h"
#include "psx/spu.h"
#include "psx/state_section.h"
#include "psx/switches.h"
#include "render/frame_timing.h"

static_assert(sizeof(DmaTraceEntry) == 88);
static_assert(sizeof(DmaGpuHoldEntry) == 48);

namespace {

constexpr uint32_t kBase = 0x1F801080;
constexpr uint32_t kDpcrAddr = 0x1F8010F0;
constexpr uint32_t kDicrAddr = 0x1F8010F4;
constexpr uint32_t kBusy = 1u << 24;
constexpr uint32_t kTrigger = 1u << 28;
constexpr uint32_t kEndOfList = 0x00FFFFFF;
constexpr uint32_t kMaxWords = 0x80000;
constexpr uint32_t kHoldNodeLimit = 0x7FFFF;
constexpr uint32_t kLlCost = 0x40000;

enum : uint32_t {
    kEvDmaKick = 5,
    kEvDmaDone = 6,
    kEvDmaSched = 8,
    kEvEnq = 9,
    kEvDeq = 10,
};

enum { MADR = 0, BCR = 1, CHCR = 2 };

struct DmaAsyncJob {
    uint8_t active;
    uint8_t started;
    uint32_t words;
    uint32_t remaining;
    uint32_t credit;
    uint32_t address;
};

struct DelayedComplete {
    uint8_t active;
    uint32_t words;
    uint32_t cycles_left;
};

// Mod host-draw ranges.
struct HostDrawRange {
    uint32_t base;
    uint32_t length;
};

struct CdDmaLogRecord {
    uint32_t lba, addr, length;
};

// The controller's state, reset whole by dma_init; the section saves most of it.
struct DmaState {
    uint32_t channels[7][3];
    uint32_t dpcr;
    uint32_t dicr;
    uint32_t dma_ch_initiator_pc[7];

    DmaAsyncJob mdec_async[2];
    DmaAsyncJob cdrom_async;
    DmaAsyncJob gpu_block;
    DelayedComplete delayed_complete[7];
    DmaGpuLlWalker gpu_linked_list;

    HostDrawRange host_draw[2];
    const uint8_t* host_draw_view[2];
};
DmaState s_dma;

// Console timing (PSX_CONSOLE_TIMING): a GPU block from RAM ends when the console's transfer would,
// not when its last word has moved.
bool s_console = false;
uint64_t s_gpu_block_console_due = 0;

// The console's time for a GPU block from RAM, measured for 2,048 and 38,400 words: about 1.07
// cycles a word in sync mode 0; in sync mode 1 about 60 to start, 1.1 a word and 9.8 a block;
// chopping adds the CPU window and about 6 cycles between each two DMA windows (none after the last).
uint64_t console_gpu_block_cycles(uint32_t words, uint32_t chcr, uint32_t bcr) {
    const uint32_t mode = (chcr >> 9) & 3;
    uint64_t t;
    if (mode == 1) {
        const uint32_t bs = (bcr & 0xFFFF) ? (bcr & 0xFFFF) : 0x10000u;
        t = 59 + uint64_t(words) * 1101 / 1000 + 98ull * ((words + bs - 1) / bs) / 10;
    } else {
        t = uint64_t(words) * 2196 / 2048;
    }
    if (chcr & 0x100) {
        const uint32_t dma_window = 1u << ((chcr >> 16) & 7);
        const uint32_t cpu_window = 1u << ((chcr >> 20) & 7);
        const uint32_t windows = (words + dma_window - 1) / dma_window;
        if (windows) t += uint64_t(windows - 1) * (cpu_window + 6);
    }
    return t;
}

// On the console's timing a GPU transfer takes the bus as soon as it starts: the program's next
// load sees the words it moved until the GPU stopped taking them (a draw with words behind it).
constexpr uint32_t kConsoleStartBurst = 64;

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

// What the controller records for the debug server. dma_init clears the trace ring and the CD-ROM
// history; the statistics, the host-draw counters and the CD-ROM DMA log run on for the whole run.
struct DmaLogs {
    DmaTraceEntry dma_trace[kDmaTraceEntries];
    uint64_t dma_trace_seq;
    DmaGpuHoldStats hold_stats;
    DmaGpuHoldEntry hold_ring[kDmaGpuHoldEntries];
    DmaGpuOtStats gpu_ot_stats;
    uint64_t gpu_ot_start_cycle;
    uint32_t gpu_ot_polls_this_walk;
    uint64_t host_draw_nodes;
    uint64_t host_draw_words;

    CdDmaLogRecord cd_dma_log[65536];
    uint16_t cd_dma_log_next;
    uint32_t cd_dma_log_total;

    CdromDmaHistoryEntry cdrom_dma_history[kCdromDmaHistoryEntries];
    CdromDmaHistoryEntry cdrom_dma_active_entry;
    uint64_t cdrom_dma_history_next_seq;
    bool cdrom_dma_history_open;
};
DmaLogs s_dma_logs;

// ---- small helpers ----

bool ref_model_selected() { return dma_src_active() != 0; }

// A model row may run: none can while no model is selected, except the MDEC's, whose model the
// MDEC selects on its own reset.
inline bool rows_may_run() { return g_dsm_live || mdec_source_active(); }

// The CD-ROM channel's row runs (only the CD-ROM model, or a restored state, starts it).
inline bool cd_row_running() { return g_dsm_live && dsm_channel_running(3); }

// The model is served at the catch-up: selected, and the source GPU runtime not serving it.
inline bool model_served() {
    return (g_dsm_live ? dma_src_active() != 0 : mdec_source_active() != 0) && !source_gpu_runtime_active();
}

uint32_t dicr_read() {
    uint32_t v = s_dma.dicr & 0x7FFFFFFF;
    const bool signal = (v & 0x8000) || ((v & 0x800000) && (v & 0x7F000000));
    return v | (signal ? 0x80000000u : 0);
}

bool dpcr_enabled(int n) { return (s_dma.dpcr >> (4 * n + 3)) & 1; }
uint32_t sync_mode(int n) { return (s_dma.channels[n][CHCR] >> 9) & 3; }
uint32_t ram_addr(uint32_t madr) { return madr & g_psx_ram_mask & 0x7FFFFC; }
uint32_t ram_step(uint32_t addr, uint32_t chcr) {
    return ((chcr & 2) ? addr - 4 : addr + 4) & g_psx_ram_mask & 0x7FFFFF;
}
bool in_overlay_window(uint32_t addr) { return addr >= 0x1C0000 && addr <= 0x1FFFFF; }

uint32_t transfer_words(int n) {
    const uint32_t bs = s_dma.channels[n][BCR] & 0xFFFF;
    const uint32_t ba = s_dma.channels[n][BCR] >> 16;
    if (n == 3 && bs == 0) return cdrom_dma_sector_word_count();
    if (sync_mode(n) == 1) return (bs ? bs : 0x10000u) * (ba ? ba : 1u);
    return bs ? bs : 0x10000u;
}

void trace(uint32_t kind, int ch, uint32_t words, uint32_t address, uint32_t value, uint32_t mask, uint32_t dicr_before,
           uint32_t istat_before) {
    DmaTraceEntry& e = s_dma_logs.dma_trace[s_dma_logs.dma_trace_seq & (kDmaTraceEntries - 1)];
    e.seq = s_dma_logs.dma_trace_seq++;
    e.cycle = psx_get_cycle_count();
    e.frame = static_cast<uint32_t>(debug_frame_count());
    e.kind = kind;
    e.channel = ch;
    e.words = words;
    e.address = address;
    e.value = value;
    e.mask = mask;
    e.madr = ch >= 0 ? s_dma.channels[ch][MADR] : 0;
    e.bcr = ch >= 0 ? s_dma.channels[ch][BCR] : 0;
    e.chcr = ch >= 0 ? s_dma.channels[ch][CHCR] : 0;
    e.dpcr = s_dma.dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_read();
    e.istat_before = istat_before;
    e.istat_after = interrupts_get_i_stat();
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
}

// Raises line 3 only on a rising edge of the computed bit 31.
void raise_on_rising(uint32_t before) {
    const uint32_t after = dicr_read();
    if (!(before >> 31) && (after >> 31)) psx_irq_raise(3, (s_dma.dicr >> 24) & 0x7F);
}

void exec_enter(int n, uint32_t address) {
    g_dma_cur_ch = n;
    g_dma_cur_bcr = s_dma.channels[n][BCR];
    g_dma_cur_madr = address;
    g_dma_initiator_pc = s_dma.dma_ch_initiator_pc[n];
    ++g_dma_exec_depth;
}
void exec_leave() {
    --g_dma_exec_depth;
    g_dma_cur_ch = -1;
}

// ---- completion, bus error, cancel ----

void complete_transfer(int n) {
    const uint32_t before = dicr_read();
    const uint32_t istat = interrupts_get_i_stat();
    s_dma.channels[n][CHCR] &= 0xEEFFFFFF;
    // Block mode counts the blocks down to none.
    if (sync_mode(n) == 1) s_dma.channels[n][BCR] &= 0xFFFF;
    const bool enabled = (s_dma.dicr >> (16 + n)) & 1;
    const bool flag = ref_model_selected() ? enabled : (enabled && (s_dma.dicr & 0x800000));
    if (flag) {
        s_dma.dicr |= 1u << (24 + n);
        raise_on_rising(before);
    }
    trace('C', n, 0, s_dma.channels[n][MADR], 0, 0, before, istat);
    g_debug_hooks.event_ring_record_aux(kEvDmaDone, static_cast<uint32_t>(n), s_dma.channels[n][CHCR]);
    g_debug_hooks.event_ring_record_aux(kEvDeq, static_cast<uint32_t>(n + 1), s_dma.channels[n][CHCR]);
}

void bus_error(int n) {
    const uint32_t before = dicr_read();
    s_dma.channels[n][CHCR] &= 0xEEFFFFFF;
    s_dma.dicr |= 0x8000;
    raise_on_rising(before);
}

void walk_stats_close() {
    DmaGpuOtStats& s = s_dma_logs.gpu_ot_stats;
    s.last_nodes = s_dma.gpu_linked_list.node_count;
    s.last_words = s_dma.gpu_linked_list.step_count;
    s.last_cycles = psx_get_cycle_count() - s_dma_logs.gpu_ot_start_cycle;
    if (s.last_nodes > s.max_nodes) s.max_nodes = s.last_nodes;
    if (s.last_words > s.max_words) s.max_words = s.last_words;
    if (s.last_cycles > s.max_cycles) s.max_cycles = s.last_cycles;
}

void history_close(bool completed, uint32_t end_addr);

void cancel_async_transfer(int n) {
    if (n == 0 || n == 1) s_dma.mdec_async[n] = DmaAsyncJob{};
    if (n == 2) {
        s_dma.gpu_block = DmaAsyncJob{};
        if (s_dma.gpu_linked_list.active) {
            walk_stats_close();
            DmaGpuOtStats& s = s_dma_logs.gpu_ot_stats;
            DmaGpuOtCancelRecord& r = s.cancelled[s.cancel_next & 7];
            s.cancel_next = (s.cancel_next + 1) & 7;
            r.store_pc = g_debug_last_store_pc;
            r.chcr = s_dma.channels[2][CHCR];
            r.nodes = s.last_nodes;
            r.words = s.last_words;
            r.cycles = s.last_cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(s.last_cycles);
            r.polls = s_dma_logs.gpu_ot_polls_this_walk;
            ++s.walks_cancelled;
            g_gpu_ws.gpu_ws_end_linked_list();
            dma_gpu_ll_cancel(&s_dma.gpu_linked_list);
        }
    }
    if (n == 3 && s_dma.cdrom_async.active) {
        history_close(false, ram_addr(s_dma.channels[3][MADR]));
        s_dma.cdrom_async = DmaAsyncJob{};
    }
    s_dma.delayed_complete[n] = DelayedComplete{};
}

void schedule_completion(int n, uint32_t words, uint64_t cycles) {
    if (g_psx_render_pass_active) {
        complete_transfer(n);
        return;
    }
    s_dma.delayed_complete[n].active = 1;
    s_dma.delayed_complete[n].words = words;
    s_dma.delayed_complete[n].cycles_left = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
    g_debug_hooks.event_ring_record_aux(kEvDmaSched, static_cast<uint32_t>(n), s_dma.channels[n][CHCR]);
}

// ---- GPU linked lists ----

bool host_draw_lookup(uint32_t addr, uint32_t bytes, int* index) {
    for (int i = 0; i < 2; ++i) {
        const HostDrawRange& r = s_dma.host_draw[i];
        if (!r.length || !s_dma.host_draw_view[i]) continue;
        if (addr >= r.base && addr - r.base <= r.length - 4 && r.length - (addr - r.base) >= bytes) {
            *index = i;
            return true;
        }
    }
    return false;
}

uint32_t host_draw_word(int i, uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, s_dma.host_draw_view[i] + (addr - s_dma.host_draw[i].base), 4);
    return v;
}

uint32_t gpu_ll_resolve_address(void*, uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }
uint32_t gpu_ll_read_word(void*, uint32_t addr) {
    int i;
    if (host_draw_lookup(addr, 4, &i)) return host_draw_word(i, addr);
    return psx_read_word(addr);
}
void gpu_ll_observe_header(void*, uint32_t addr, uint32_t header) {
    g_dma_cur_madr = addr;
    g_gpu_ws.gpu_ws_validate_linked_list_header(addr, header);
}
int gpu_ll_begin_node(void*, uint32_t addr, uint32_t words) {
    g_gpu_ws.gpu_ws_validate_linked_list_node(addr, words);
    gpu_set_gp0_linked_list_node(addr, static_cast<int>(words));
    return 1;
}
void gpu_ll_emit_word(void*, uint32_t addr, uint32_t word) {
    g_dma_cur_madr = addr;
    gpu_set_gp0_source(addr);
    gpu_write_gp0(word);
}
void gpu_ll_complete(void*, int aborted) {
    DmaGpuOtStats& s = s_dma_logs.gpu_ot_stats;
    ++s.walks_completed;
    walk_stats_close();
    gpu_timeline_note(5, static_cast<int>(s.last_nodes), static_cast<int>(s.last_words));
    const uint32_t link = s_dma.gpu_linked_list.next_addr;
    s_dma.channels[2][MADR] = aborted ? (s_dma.gpu_linked_list.node_addr & 0x00FFFFFF) : link;
    g_gpu_ws.gpu_ws_end_linked_list();
    // Any link past RAM other than 0xFFFFFF is a bus error on top of the channel's completion.
    if (!aborted && link != kEndOfList) {
        const uint32_t before = dicr_read();
        s_dma.dicr |= 0x8000;
        raise_on_rising(before);
    }
    complete_transfer(2);
}

int gpu_ll_link_ends(void*, uint32_t link) { return psx_mod_gpu_dma_link_ends(link); }

const DmaGpuLlOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                                gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete,
                                gpu_ll_link_ends};

void ll_step(uint32_t cycles) { dma_gpu_ll_advance(&s_dma.gpu_linked_list, cycles, &gpu_ll_ops, nullptr); }

// Console timing: the walk runs beside the CPU and holds the bus for each header
// (kConsoleHeaderHold cycles) and each word it moves; after a header the next step waits
// kConsoleNodeCycles, so that a list of empty nodes leaves the CPU 5 cycles in 8.
constexpr uint32_t kConsoleHeaderHold = 3;
constexpr uint32_t kConsoleNodeCycles = 8;

// The cycles the walk held the bus over the step that moved from (nodes, steps) to now, charged to
// the CPU; a header also spaces the next step.
void console_ll_bus_hold(uint32_t nodes, uint32_t steps) {
    DmaGpuLlWalker& w = s_dma.gpu_linked_list;
    const uint32_t headers = w.node_count - nodes;
    const uint32_t words = w.step_count - steps - headers;
    if (headers && w.active) w.delay += kConsoleNodeCycles - 1;
    const uint32_t held = headers * kConsoleHeaderHold + words;
    if (held) psx_cycles_hold_bus(held);
}

// Walks the list by up to `budget` cycles, one step at a time so a full GPU queue stops it.
void ll_advance_budget(uint32_t budget) {
    DmaGpuLlWalker& w = s_dma.gpu_linked_list;
    while (budget > 0 && w.active && (w.phase != 3 || gpu_queue_has_space())) {
        uint32_t step = dma_gpu_ll_cycles_to_event(&w);
        if (step > budget) step = budget;
        const uint32_t nodes = w.node_count, steps = w.step_count;
        ll_step(step);
        budget -= step;
        if (s_console) console_ll_bus_hold(nodes, steps);
    }
}

// Moves up to n words of a GPU block from RAM while the GPU takes them.
void gpu_block_move(uint32_t n) {
    uint32_t& madr = s_dma.channels[2][MADR];
    for (uint32_t i = 0; i < n && s_dma.gpu_block.remaining > 0 && gpu_queue_has_space(); ++i) {
        const uint32_t address = madr & 0x1FFFFC;
        g_dma_cur_madr = address;
        gpu_set_gp0_source(address);
        gpu_write_gp0(psx_read_word(address));
        madr = ((s_dma.channels[2][CHCR] & 2) ? address - 4 : address + 4) & 0x1FFFFC;
        --s_dma.gpu_block.remaining;
    }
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
    DmaGpuLlWalker& w = s_dma.gpu_linked_list;
    if (!s_dma.host_draw[0].length && !s_dma.host_draw[1].length) return false;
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
    ++s_dma_logs.host_draw_nodes;
    s_dma_logs.host_draw_words += w.step_count - before;
    return true;
}

void hold_record(uint64_t start_cycle, uint64_t start_ns, uint32_t words, uint32_t passes) {
    const uint64_t cycles = psx_get_cycle_count() - start_cycle;
    const uint64_t us = (platform::mono_ns() - start_ns) / 1000;
    const bool in_exc = psx_get_in_exception() != 0;
    DmaGpuHoldStats& s = s_dma_logs.hold_stats;
    DmaGpuHoldEntry& e = s_dma_logs.hold_ring[s.holds & (kDmaGpuHoldEntries - 1)];
    e.hold = s.holds;
    e.start_cycle = start_cycle;
    e.cycles = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
    e.words = words;
    e.passes = passes;
    e.host_us = us > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
    e.frame = static_cast<uint32_t>(debug_frame_count());
    e.store_pc = g_debug_last_store_pc;
    e.madr_end = s_dma.channels[2][MADR];
    e.in_exception = in_exc;
    e.walk_active = s_dma.gpu_linked_list.active;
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

// The CPU waits while the list is walked as far as it can go.
void gpu_ll_hold() {
    DmaGpuLlWalker& w = s_dma.gpu_linked_list;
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
    while ((s_dma.channels[2][CHCR] & kBusy) && dpcr_enabled(2) && w.active && w.node_count <= kHoldNodeLimit &&
           (w.phase != 3 || gpu_queue_has_space())) {
        ++passes;
        if (host_draw_node()) continue;
        const uint32_t before = w.step_count;
        charge_and_service(dma_gpu_ll_cycles_to_event(&w));
        if (!w.active || w.step_count == before) break;
    }
    hold_record(start_cycle, start_ns, w.step_count - start_words, passes);
}

void start_gpu_linked_list() {
    DmaGpuLlWalker& w = s_dma.gpu_linked_list;
    const uint32_t madr = s_dma.channels[2][MADR];
    if (w.active) {
        if (madr != (w.node_addr & 0x00FFFFFF)) ++s_dma_logs.gpu_ot_stats.walks_restarted;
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
        g_debug_hooks.event_ring_record_aux(kEvDmaSched, 2, s_dma.channels[2][CHCR]);
        s_dma_logs.gpu_ot_polls_this_walk = 0;
        ++s_dma_logs.gpu_ot_stats.walks_started;
        s_dma_logs.gpu_ot_start_cycle = psx_get_cycle_count();
    }
    psx_next_service_cycle = 0;
    // On the console's timing the walk holds the bus node by node instead of all at once.
    if (s_console && !g_psx_render_pass_active) return;
    // The hold charges guest time and re-enters the scheduler with its own context.
    const int32_t depth = g_dma_exec_depth;
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    gpu_ll_hold();
    g_dma_exec_depth = depth;
    g_dma_cur_ch = 2;
}

// ---- CD-ROM ----

void history_open() {
    CdromDmaHistoryEntry& e = s_dma_logs.cdrom_dma_active_entry;
    e = CdromDmaHistoryEntry{};
    e.seq = s_dma_logs.cdrom_dma_history_next_seq++;
    e.frame_start = static_cast<uint32_t>(debug_frame_count());
    e.addr_start = s_dma.cdrom_async.address;
    e.words = s_dma.cdrom_async.words;
    e.bcr = s_dma.channels[3][BCR];
    e.chcr = s_dma.channels[3][CHCR];
    e.dpcr = s_dma.dpcr;
    e.dicr_start = dicr_read();
    e.istat_start = interrupts_get_i_stat();
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    s_dma_logs.cdrom_dma_history_open = true;
}

void history_note_word(uint32_t word) {
    if (!s_dma_logs.cdrom_dma_history_open) return;
    CdromDmaHistoryEntry& e = s_dma_logs.cdrom_dma_active_entry;
    if (e.first_kept < 16) e.first[e.first_kept++] = word;
    if (e.last_kept < 16) {
        e.last[e.last_kept++] = word;
    } else {
        std::memmove(e.last, e.last + 1, 15 * sizeof(uint32_t));
        e.last[15] = word;
    }
    ++e.words_moved;
}

void history_close(bool completed, uint32_t end_addr) {
    if (!s_dma_logs.cdrom_dma_history_open) return;
    CdromDmaHistoryEntry& e = s_dma_logs.cdrom_dma_active_entry;
    e.frame_end = static_cast<uint32_t>(debug_frame_count());
    e.addr_end = end_addr;
    e.dicr_end = dicr_read();
    e.istat_end = interrupts_get_i_stat();
    e.completed = completed;
    s_dma_logs.cdrom_dma_history[e.seq & (kCdromDmaHistoryEntries - 1)] = e;
    s_dma_logs.cdrom_dma_history_open = false;
}

void cd_log_append(int32_t lba, uint32_t addr, uint32_t length) {
    if (lba < 0) return;
    s_dma_logs.cd_dma_log[s_dma_logs.cd_dma_log_next] = {static_cast<uint32_t>(lba), addr, length};
    ++s_dma_logs.cd_dma_log_next;  // wraps at 65536 with the u16
    ++s_dma_logs.cd_dma_log_total;
}

void finish_async_cdrom_transfer(uint32_t end_addr) {
    const uint32_t start = s_dma.cdrom_async.address;
    const uint32_t words = s_dma.cdrom_async.words;
    if (!(s_dma.channels[3][CHCR] & 2) && words != 0 && !in_overlay_window(start)) {
        const uint64_t want = 4ull * words;
        const uint32_t room = g_psx_ram_size > start ? g_psx_ram_size - start : 0;
        const uint32_t length = want < room ? static_cast<uint32_t>(want) : room;
        cd_log_append(cdrom_get_setloc_lba(), start, length);
        overlay_capture_on_dma(start, length, memory_get_ram_ptr() + start);
    }
    s_dma.channels[3][MADR] = end_addr & 0x00FFFFFF;
    history_close(true, end_addr);
    s_dma.cdrom_async = DmaAsyncJob{};
    s_dma.delayed_complete[3] = DelayedComplete{};
    complete_transfer(3);  // clears bits 24 and 28, sets the flag, writes the records
}

void start_async_cdrom_transfer() {
    if (s_dma.cdrom_async.active) return;
    s_dma.cdrom_async.active = 1;
    s_dma.cdrom_async.started = 0;
    s_dma.cdrom_async.words = transfer_words(3);
    s_dma.cdrom_async.remaining = s_dma.cdrom_async.words;
    s_dma.cdrom_async.credit = 0;
    s_dma.cdrom_async.address = ram_addr(s_dma.channels[3][MADR]);
    history_open();
    if (s_dma.cdrom_async.words == 0) finish_async_cdrom_transfer(s_dma.cdrom_async.address);
}

void advance_cdrom(uint32_t n) {
    DmaAsyncJob& j = s_dma.cdrom_async;
    const uint32_t chcr = s_dma.channels[3][CHCR];
    if (!j.active || !(chcr & kBusy) || (chcr & 1) || !dpcr_enabled(3) || !cdrom_dma_ready()) return;
    const uint64_t credit = static_cast<uint64_t>(j.credit) + n;
    j.credit = credit > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(credit);
    uint32_t addr = ram_addr(s_dma.channels[3][MADR]);
    if (j.remaining == j.words && !in_overlay_window(j.address)) {
        const uint64_t want = 4ull * j.words;
        const uint32_t room = g_psx_ram_size > j.address ? g_psx_ram_size - j.address : 0;
        overlay_capture_before_dma(j.address, want < room ? static_cast<uint32_t>(want) : room);
    }
    uint32_t moved = 0;
    exec_enter(3, addr);
    while (moved < j.credit && j.remaining > 0 && cdrom_dma_ready()) {
        const uint32_t word = cdrom_dma_read();
        g_dma_cur_madr = addr;
        psx_write_word(addr, word);
        history_note_word(word);
        dirty_ram_mark_executable_range(addr, 4);
        addr = ram_step(addr, chcr);
        --j.remaining;
        ++moved;
    }
    exec_leave();
    j.credit -= moved;
    s_dma.channels[3][MADR] = addr & 0x00FFFFFF;
    if (j.remaining == 0) finish_async_cdrom_transfer(addr);
}

// ---- MDEC ----

void mdec_finish(int ch, uint32_t addr) {
    DmaAsyncJob& j = s_dma.mdec_async[ch];
    if (ch == 0) {
        mdec_debug_dma_in_end(addr, j.words);
    } else {
        mdec_debug_dma_out_end(addr, j.words);
    }
    j = DmaAsyncJob{};
    s_dma.delayed_complete[ch] = DelayedComplete{};
    complete_transfer(ch);
}

void advance_mdec_channel(int ch, uint32_t n) {
    DmaAsyncJob& j = s_dma.mdec_async[ch];
    const uint32_t chcr = s_dma.channels[ch][CHCR];
    if (!(chcr & kBusy) || !dpcr_enabled(ch)) return;
    const bool to_device = chcr & 1;
    if ((ch == 0) != to_device) {
        mdec_finish(ch, s_dma.channels[ch][MADR]);
        return;
    }
    if (ch == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) return;
    const uint32_t cost = ch == 0 ? 1 : 14;
    const uint64_t sum = static_cast<uint64_t>(j.credit) + n;
    const bool unlimited = sum > 0xFFFFFFFFull;
    j.credit = unlimited ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
    const uint32_t batch = j.remaining < 32 ? j.remaining : 32;
    uint32_t affordable = unlimited ? 0xFFFFFFFFu : j.credit / cost;
    if (affordable < batch) return;
    if (affordable > j.remaining) affordable = j.remaining;
    uint32_t addr = ram_addr(s_dma.channels[ch][MADR]);
    uint32_t moved = 0;
    if (ch == 0 && !(chcr & 2)) {
        uint8_t* ram = memory_get_ram_ptr();
        while (moved < affordable && mdec_dma_write_ready()) {
            const uint32_t left_in_ram = (g_psx_ram_size - addr) / 4;
            if (left_in_ram == 0) break;
            uint32_t count = affordable - moved;
            if (count > left_in_ram) count = left_in_ram;
            const uint32_t took = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(ram + addr), count);
            if (took == 0) break;
            moved += took;
            const uint32_t next = addr + 4 * took;
            addr = next & g_psx_ram_mask & 0x7FFFFF;
            // A run never wraps past the end of RAM.
            if (moved >= j.remaining || next >= g_psx_ram_size) break;
        }
    } else if (ch == 0) {
        while (moved < affordable && mdec_dma_write_ready()) {
            mdec_dma_write_word(psx_read_word(addr));
            addr = ram_step(addr, chcr);
            ++moved;
        }
    } else {
        exec_enter(1, addr);
        while (moved < affordable && mdec_dma_read_ready()) {
            g_dma_cur_madr = addr;
            psx_write_word(addr, mdec_dma_read_word());
            addr = ram_step(addr, chcr);
            ++moved;
        }
        exec_leave();
    }
    j.remaining -= moved;
    if (!unlimited) j.credit -= moved * cost;
    s_dma.channels[ch][MADR] = addr & 0x00FFFFFF;
    if (j.remaining == 0) mdec_finish(ch, addr);
}

// ---- channel start ----

void try_execute(int n) {
    uint32_t& chcr = s_dma.channels[n][CHCR];
    if (!(chcr & kBusy)) return;
    if (n == 5 && ref_model_selected()) return;
    if (!dpcr_enabled(n)) return;
    if (n == 6 && !(chcr & kTrigger)) return;
    if (!ref_model_selected()) chcr &= ~kTrigger;
    // A transfer the reference model runs already goes on; a store only changed the register.
    if (dsm_channel_running(n)) return;

    const uint32_t words = transfer_words(n);
    s_dma.dma_ch_initiator_pc[n] = g_debug_last_store_pc;
    trace('S', n, words, s_dma.channels[n][MADR], 0, 0, dicr_read(), interrupts_get_i_stat());
    g_debug_hooks.event_ring_record_aux(kEvDmaKick, static_cast<uint32_t>(n), chcr);
    g_debug_hooks.event_ring_record_aux(kEvEnq, static_cast<uint32_t>(n + 1), words);

    const uint32_t bs = s_dma.channels[n][BCR] & 0xFFFF;
    if ((sync_mode(n) == 1 || (n == 3 && bs == 0)) && words > kMaxWords) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", n, words,
                      s_dma.channels[n][MADR], s_dma.channels[n][BCR], chcr);
        psx_debug_fatal(msg);
    }

    if (const int row = dsm_kick_machine(n); row >= 0) {
        dsm_start(row);
        g_dma_cur_ch = -1;
        return;
    }

    uint32_t addr = ram_addr(s_dma.channels[n][MADR]);
    exec_enter(n, addr);
    const bool from_ram = chcr & 1;
    switch (n) {
        case 0:
        case 1:
            if (!s_dma.mdec_async[n].active) {
                s_dma.mdec_async[n] = DmaAsyncJob{1, 0, words, words, 0, 0};
                if (n == 0) {
                    mdec_debug_dma_in_start(addr);
                } else {
                    mdec_debug_dma_out_start(addr);
                }
                s_dma.mdec_async[n].started = 1;
            }
            break;
        case 2:
            if (sync_mode(2) == 2) {
                if (!from_ram) {
                    complete_transfer(2);
                } else {
                    start_gpu_linked_list();
                    if (s_console && !g_psx_render_pass_active) ll_advance_budget(kConsoleStartBurst);
                }
            } else if (from_ram) {
                s_dma.gpu_block = DmaAsyncJob{1, 0, words, words, 0, 0};
                s_gpu_block_console_due =
                    s_console ? psx_get_cycle_count() + console_gpu_block_cycles(words, chcr, s_dma.channels[2][BCR]) : 0;
                if (s_console) gpu_block_move(std::min(words, kConsoleStartBurst));
                psx_next_service_cycle = 0;
            } else if (sync_mode(2) == 1) {
                const uint32_t count = bs * (s_dma.channels[2][BCR] >> 16);
                for (uint32_t i = 0; i < count; ++i) {
                    g_dma_cur_madr = addr;
                    psx_write_word(addr, gpu_read_gpuread());
                    addr = ram_step(addr, chcr);
                }
                s_dma.channels[2][MADR] = addr & 0x00FFFFFF;
                if (count == 0) {
                    complete_transfer(2);
                } else {
                    schedule_completion(2, count, s_console ? console_gpu_read_cycles(count, chcr, s_dma.channels[2][BCR]) : count);
                }
            } else {
                complete_transfer(2);
            }
            break;
        case 3:
            if (!from_ram) {
                start_async_cdrom_transfer();
            } else {
                chcr &= ~(kBusy | kTrigger);
            }
            break;
        case 4: {
            const uint32_t start = addr;
            for (uint32_t i = 0; i < words; ++i) {
                g_dma_cur_madr = addr;
                if (from_ram) {
                    spu_dma_write(psx_read_word(addr));
                } else {
                    psx_write_word(addr, spu_dma_read());
                }
                addr = ram_step(addr, chcr);
            }
            audio_trace_event(from_ram ? 8 : 11, static_cast<int>(words), start);
            s_dma.channels[4][MADR] = addr & 0x00FFFFFF;
            schedule_completion(4, words, 48ull * words);
            break;
        }
        case 5:
            for (uint32_t i = 0; i < words; ++i) {
                g_dma_cur_madr = addr;
                if (from_ram) {
                    (void)psx_read_word(addr);
                } else {
                    psx_write_word(addr, 0);
                }
                addr = ram_step(addr, chcr);
            }
            s_dma.channels[5][MADR] = addr & 0x00FFFFFF;
            complete_transfer(5);
            break;
        case 6: {
            const uint32_t count = bs ? bs : 0x10000u;
            for (uint32_t i = 0; i < count; ++i) {
                g_dma_cur_madr = addr;
                psx_write_word(addr, i + 1 == count ? kEndOfList : ((addr - 4) & 0x00FFFFFF));
                addr = (addr - 4) & g_psx_ram_mask & 0x7FFFFF;
            }
            complete_transfer(6);
            break;
        }
        default: break;
    }
    exec_leave();
}

// ---- CHCR 2 stores while the walker is active ----

void wait_for_node_end() {
    DmaGpuLlWalker& w = s_dma.gpu_linked_list;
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

void chcr2_store_during_walk(uint32_t merged, uint32_t mask) {
    DmaGpuLlWalker& w = s_dma.gpu_linked_list;
    const uint32_t old = s_dma.channels[2][CHCR];
    const bool covers = mask & kBusy;
    if ((old & kBusy) && dpcr_enabled(2)) {
        if (!covers) {
            s_dma.channels[2][CHCR] = merged;
            return;
        }
        if (merged & kBusy) {
            s_dma.channels[2][CHCR] = merged;
            try_execute(2);
            return;
        }
        if (w.phase == 3) {
            if (!gpu_queue_has_space() && gpu_queue_cycles_to_event() == 0xFFFFFFFFu) {
                s_dma.channels[2][CHCR] = merged;
                s_dma.channels[2][MADR] = w.node_addr & 0x00FFFFFF;
                return;  // the queue never drains: leave the walk suspended
            }
            wait_for_node_end();
            if (w.active && w.phase == 3) {
                s_dma.channels[2][CHCR] = merged;
                s_dma.channels[2][MADR] = w.node_addr & 0x00FFFFFF;
                return;
            }
        }
        if (w.active && w.phase == 1) s_dma.channels[2][MADR] = w.node_addr & 0x00FFFFFF;
        s_dma.channels[2][CHCR] = merged;
        cancel_async_transfer(2);
        return;
    }
    if (old & kBusy) {  // channel 2 disabled in DPCR
        s_dma.channels[2][CHCR] = merged;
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
        const bool resume = ((merged >> 9) & 3) == 2 && s_dma.channels[2][MADR] == (w.node_addr & 0x00FFFFFF);
        if (!resume) cancel_async_transfer(2);
        s_dma.channels[2][CHCR] = merged;
        try_execute(2);
        return;
    }
    s_dma.channels[2][CHCR] = merged;
}

// ---- snapshot helpers ----

constexpr uint32_t kBaseBytes = 271;

void job_fields(StateSection& io, DmaAsyncJob& j) {
    io.field(j.active);
    io.field(j.started);
    for (uint32_t* v : {&j.words, &j.remaining, &j.credit, &j.address}) io.field(*v);
}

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
    if (g.delay > ((g.phase == 1 || g.phase == 3) ? 1u : 0u)) return false;
    for (const DelayedComplete& c : d.delayed_complete)
        if (!flag_ok(c.active)) return false;
    if (mdec_source_active() && (d.mdec_async[0].active || d.mdec_async[1].active)) return false;
    const uint32_t flags = dsm_flags();
    if ((flags & 3) >= 2 && g.active) return false;
    if ((flags & 16) && d.delayed_complete[4].active) return false;
    return true;
}

// The section read into a copy of the live state; false when it is refused. A walker in an
// unknown phase or past the end of its node is refused before anything changes.
bool parse_section(const uint8_t* buffer, uint32_t size, DmaState& d) {
    if (!buffer || size != dma_snapshot_bytes()) return false;
    d = s_dma;
    StateSection io = StateSection::reading(buffer, kBaseBytes);
    section_fields(io, d);
    const DmaGpuLlWalker& g = d.gpu_linked_list;
    if (!io.consumed_all() || g.phase >= 4 || g.word_index > g.word_count) return false;
    if (size == kBaseBytes) return true;
    return base_fits_model(d) && dsm_tail_read(buffer + kBaseBytes, size - kBaseBytes, d.channels, 0);
}

}  // namespace

// ---- what the reference model uses ----

uint32_t& dma_channel_reg(int ch, int reg) { return s_dma.channels[ch][reg]; }
void dma_exec_enter(int ch, uint32_t address) { exec_enter(ch, address); }
void dma_exec_leave() { exec_leave(); }
void dma_complete_transfer(int ch) { complete_transfer(ch); }
void dma_bus_error(int ch) { bus_error(ch); }
void dma_cdrom_job_open() { start_async_cdrom_transfer(); }
void dma_cdrom_job_finish(uint32_t end_address) { finish_async_cdrom_transfer(end_address); }

void dma_cdrom_job_drop() {
    if (s_dma.cdrom_async.active) history_close(false, ram_addr(s_dma.channels[3][MADR]));
    s_dma.cdrom_async = DmaAsyncJob{};
    s_dma.delayed_complete[3] = DelayedComplete{};
}

void dma_cdrom_job_word(uint32_t word) {
    history_note_word(word);
    if (s_dma.cdrom_async.remaining) --s_dma.cdrom_async.remaining;
}

bool dma_charge_and_service(uint32_t cycles) {
    if (time_cannot_pass() || g_psx_render_pass_active) return false;
    charge_and_service(cycles);
    return true;
}

// ---- public interface ----

void dma_init() {
    s_dma = DmaState{};
    s_console = psx_switches().core.console_timing;
    s_gpu_block_console_due = 0;
    dsm_select();
    // The machine resets the MDEC after the DMA controller, so its reference model counts as
    // selected by its switch (a name the MDEC does not know ends the run there).
    const bool mdec_model = !psx_switches().mdec.source_model.empty();
    s_dma.dpcr = dsm_flags() != 0 || mdec_model ? 0 : 0x07654321;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    g_dma_cur_madr = g_dma_cur_bcr = g_dma_initiator_pc = 0;
    g_dma_cpu_read_wait = 0;
}

uint32_t dma_read(uint32_t addr) {
    if (addr == kDpcrAddr) return s_dma.dpcr;
    if (addr == kDicrAddr) return dicr_read();
    if (addr >= kBase && addr < kBase + 0x70 && !(addr & 3)) {
        const int n = static_cast<int>((addr - kBase) >> 4);
        switch (addr & 0xF) {
            case 0: return s_dma.channels[n][MADR];
            case 4: return s_dma.channels[n][BCR];
            case 8:
                if (n == 2) {
                    ++s_dma_logs.gpu_ot_stats.chcr_reads;
                    if (s_dma.gpu_linked_list.active) {
                        ++s_dma_logs.gpu_ot_stats.chcr_reads_in_walk;
                        ++s_dma_logs.gpu_ot_polls_this_walk;
                    }
                }
                return s_dma.channels[n][CHCR] | (n == 6 ? 2u : 0u);
            default: return ref_model_selected() ? s_dma.channels[n][CHCR] : 0;
        }
    }
    ++g_io_openbus_reads;
    return 0;
}

int dma_read_ahead(uint32_t addr, uint32_t* value) {
    if (addr < kBase || addr >= kBase + 0x70 || (addr & 0xF) != 8 || ref_model_selected() || rows_may_run()) return 0;
    const int n = static_cast<int>((addr - kBase) >> 4);
    const uint32_t chcr = s_dma.channels[n][CHCR];
    // Stepping ends a transfer only by clearing bits 24 and 28; with both clear only a store changes
    // the word. A started channel ends at a delayed completion, an event of the DMA's own that no
    // stepping short of the deadline reaches, unless a job moves its words as the devices step. The
    // GPU's block and walk move theirs only at their next step or when the GPU takes words again,
    // both events of the DMA's own.
    if (chcr & 0x11000000u) {
        if (n < 2 && s_dma.mdec_async[n].active) return 0;
        if (n == 3 && s_dma.cdrom_async.active) return 0;
    }
    if (value) *value = dma_read(addr);
    return 1;
}

namespace {

void store_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    auto merge = [&](uint32_t old) { return (value & mask) | (old & ~mask); };
    if (addr == kDpcrAddr) {
        const uint32_t before = s_dma.dpcr;
        s_dma.dpcr = merge(s_dma.dpcr);
        // A channel started while its enable was off starts when the enable comes on.
        for (int n = 0; n < 7; ++n)
            if (!((before >> (4 * n + 3)) & 1) && dpcr_enabled(n) && (s_dma.channels[n][CHCR] & kBusy)) try_execute(n);
        return;
    }
    if (addr == kDicrAddr) {
        const uint32_t before = dicr_read();
        const uint32_t istat = interrupts_get_i_stat();
        if (ref_model_selected()) value &= ~0x40u;
        const uint32_t old = s_dma.dicr;
        // Bits 6-14 do not exist and read 0.
        s_dma.dicr = (old ^ ((value ^ old) & mask & 0x00FF803F)) & ~(value & mask & 0x7F000000);
        raise_on_rising(before);
        trace('W', -1, 0, kDicrAddr, value, mask, before, istat);
        return;
    }
    if (addr < kBase || addr >= kBase + 0x70 || (addr & 3)) {
        ++g_io_openbus_writes;
        return;
    }
    const int n = static_cast<int>((addr - kBase) >> 4);
    switch (addr & 0xF) {
        case 0: s_dma.channels[n][MADR] = merge(s_dma.channels[n][MADR]) & 0x00FFFFFF; return;
        case 4: s_dma.channels[n][BCR] = merge(s_dma.channels[n][BCR]); return;
        case 12:
            if (!ref_model_selected()) return;
            break;
        default: break;
    }
    uint32_t merged = merge(s_dma.channels[n][CHCR]);
    // The order-table channel only has its start, trigger and pause bits; it always counts down.
    if (n == 6) merged = (merged & 0x51000000u) | 2u;
    if (n == 2 && s_dma.gpu_linked_list.active) {
        chcr2_store_during_walk(merged, mask);
        return;
    }
    s_dma.channels[n][CHCR] = merged;
    if (!(mask & kBusy)) return;
    if (dsm_channel_running(n)) {
        if (!(merged & kBusy)) dsm_stop_channel(n);
        return;
    }
    if (merged & kBusy) {
        try_execute(n);
    } else {
        cancel_async_transfer(n);
    }
}

}  // namespace

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    if (!dma_src_active()) {
        store_masked(addr, value, mask);
        return;
    }
    dsm_before_store();
    store_masked(addr, value, mask);
    dsm_after_store();
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }
uint32_t dma_get_dpcr() { return s_dma.dpcr; }
uint32_t dma_get_dicr() { return dicr_read(); }

uint32_t dma_channels_busy_mask() {
    uint32_t m = 0;
    for (int n = 0; n < 7; ++n)
        if (s_dma.channels[n][CHCR] & kBusy) m |= 1u << n;
    return m;
}

uint32_t dma_cdrom_transfer_active() {
    const uint32_t chcr = s_dma.channels[3][CHCR];
    return (s_dma.cdrom_async.active && (chcr & kBusy) && !(chcr & 1) && dpcr_enabled(3)) ? 1 : 0;
}

uint32_t dma_gpu_linked_list_active() { return s_dma.gpu_linked_list.active ? 1 : 0; }

void dma_advance(uint32_t n) {
    if (n == 0) return;
    if (model_served()) {
        ++g_dma_exec_depth;
        dsm_service_edges(psx_get_cycle_count());
        --g_dma_exec_depth;
        g_dma_cur_ch = -1;
    }
    ++g_dma_exec_depth;
    for (int ch = 0; ch < 2; ++ch)
        if (s_dma.mdec_async[ch].active) advance_mdec_channel(ch, n);

    if (s_dma.gpu_linked_list.active && (s_dma.channels[2][CHCR] & kBusy) && dpcr_enabled(2)) {
        g_dma_cur_ch = 2;
        g_dma_cur_madr = s_dma.gpu_linked_list.node_addr;
        g_dma_cur_bcr = s_dma.channels[2][BCR];
        g_dma_initiator_pc = s_dma.dma_ch_initiator_pc[2];
        ll_advance_budget(n);
    }

    if (s_dma.gpu_block.active && dpcr_enabled(2) && (s_dma.channels[2][CHCR] & kBusy)) {
        g_dma_cur_ch = 2;
        g_dma_cur_bcr = s_dma.channels[2][BCR];
        g_dma_initiator_pc = s_dma.dma_ch_initiator_pc[2];
        gpu_block_move(n);
        if (s_dma.gpu_block.remaining == 0) {
            s_dma.gpu_block = DmaAsyncJob{};
            const uint64_t now = psx_get_cycle_count();
            if (s_gpu_block_console_due > now)
                schedule_completion(2, 0, s_gpu_block_console_due - now);
            else
                complete_transfer(2);
            s_gpu_block_console_due = 0;
        }
    }

    // A CD-ROM transfer the reference model runs moves its own words.
    if (!cd_row_running()) advance_cdrom(n);

    for (int ch = 0; ch < 7; ++ch) {
        DelayedComplete& d = s_dma.delayed_complete[ch];
        if (!d.active) continue;
        if (n < d.cycles_left) {
            d.cycles_left -= n;
        } else {
            d = DelayedComplete{};
            complete_transfer(ch);
        }
    }
    --g_dma_exec_depth;
    g_dma_cur_ch = -1;
}

uint32_t dma_cycles_to_internal_event() {
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t v) {
        if (v < best) best = v;
    };
    if (s_dma.gpu_block.active && dpcr_enabled(2)) take(gpu_queue_has_space() ? 1 : gpu_queue_cycles_to_event());
    for (int ch = 0; ch < 2; ++ch) {
        const DmaAsyncJob& j = s_dma.mdec_async[ch];
        const uint32_t chcr = s_dma.channels[ch][CHCR];
        if (!j.active || !j.remaining || !(chcr & kBusy) || !dpcr_enabled(ch)) continue;
        if ((ch == 0) != static_cast<bool>(chcr & 1)) {
            take(1);
            continue;
        }
        if (ch == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) continue;
        const uint32_t cost = (j.remaining < 32 ? j.remaining : 32) * (ch == 0 ? 1 : 14);
        take(cost > j.credit ? cost - j.credit : 1);
    }
    if (s_dma.cdrom_async.active && s_dma.cdrom_async.remaining && (s_dma.channels[3][CHCR] & kBusy) &&
        dpcr_enabled(3) && !cd_row_running()) {
        if ((s_dma.channels[3][CHCR] & 1) || cdrom_dma_ready()) take(1);
    }
    if (s_dma.gpu_linked_list.active && (s_dma.channels[2][CHCR] & kBusy) && dpcr_enabled(2)) {
        take((s_dma.gpu_linked_list.phase != 3 || gpu_queue_has_space())
                 ? dma_gpu_ll_cycles_to_event(&s_dma.gpu_linked_list)
                 : gpu_queue_cycles_to_event());
    }
    for (const DelayedComplete& d : s_dma.delayed_complete)
        if (d.active) take(d.cycles_left);
    if (model_served()) take(dsm_cycles_to_service());
    return best;
}

namespace {

uint32_t cycles_to_irq_terms(bool deliverable_only) {
    auto deliverable = [&](int ch) {
        return !deliverable_only || ((s_dma.dicr & 0x800000) && (s_dma.dicr & (1u << (16 + ch))));
    };
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t v) {
        if (v < best) best = v;
    };
    if (s_dma.gpu_block.active && dpcr_enabled(2) && deliverable(2))
        take(gpu_queue_has_space() ? 1 : gpu_queue_cycles_to_event());
    auto job_term = [&](const DmaAsyncJob& j, int ch) {
        if (!j.active || !j.remaining || !deliverable(ch)) return;
        take(j.credit >= j.remaining ? 0 : j.remaining - j.credit);
    };
    job_term(s_dma.mdec_async[0], 0);
    job_term(s_dma.mdec_async[1], 1);
    if (!cd_row_running()) job_term(s_dma.cdrom_async, 3);
    if (s_dma.gpu_linked_list.active && deliverable(2)) take(dma_gpu_ll_cycles_to_event(&s_dma.gpu_linked_list));
    for (int ch = 0; ch < 7; ++ch)
        if (s_dma.delayed_complete[ch].active && deliverable(ch)) take(s_dma.delayed_complete[ch].cycles_left);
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

int psx_mod_set_host_gpu_draw_range(int index, uint32_t addr, uint32_t length) {
    if (index < 0 || index > 1 || addr > 0xBFFFFFFFu || psx_mod_host_output_scope()) return 0;
    if (length == 0) {
        s_dma.host_draw[index] = HostDrawRange{};
        s_dma.host_draw_view[index] = nullptr;
        return 1;
    }
    if ((addr & 3) || (length & 3) || !psx_mod_gpu_dma_memory_contains(addr, length)) return 0;
    const uint8_t* view = psx_mod_gpu_dma_read_view(addr, length);
    if (!view) return 0;
    s_dma.host_draw[index] = HostDrawRange{addr & 0x00FFFFFF, length};
    s_dma.host_draw_view[index] = view;
    return 1;
}

int dma_host_cdrom_write(uint32_t addr, const uint8_t* bytes, uint32_t length, int32_t lba) {
    if ((addr & 3) || (length & 3) || (!bytes && length)) return 0;
    const uint32_t start = ram_addr(addr);
    if (length > g_psx_ram_size || start > g_psx_ram_size - length) return 0;
    if (length == 0) return 1;
    const int32_t saved_ch = g_dma_cur_ch;
    const uint32_t saved_bcr = g_dma_cur_bcr, saved_madr = g_dma_cur_madr;
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = length / 4;
    ++g_dma_exec_depth;
    if (!in_overlay_window(start)) overlay_capture_before_dma(start, length);
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        g_dma_cur_madr = start + i;
        psx_write_word(start + i, word);
    }
    dirty_ram_mark_executable_range(start, length);
    if (!in_overlay_window(start)) {
        cd_log_append(lba, start, length);
        overlay_capture_on_dma(start, length, memory_get_ram_ptr() + start);
    }
    --g_dma_exec_depth;
    g_dma_cur_ch = saved_ch;
    g_dma_cur_bcr = saved_bcr;
    g_dma_cur_madr = saved_madr;
    return 1;
}

uint32_t cd_dma_log_get_total() { return s_dma_logs.cd_dma_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* addr, uint32_t* length) {
    const bool lost = s_dma_logs.cd_dma_log_total > 65536 && index < s_dma_logs.cd_dma_log_total - 65536;
    if (lost || index >= s_dma_logs.cd_dma_log_total) {
        if (lba) *lba = -1;
        if (addr) *addr = 0;
        if (length) *length = 0;
        return;
    }
    const CdDmaLogRecord& r = s_dma_logs.cd_dma_log[index & 0xFFFF];
    if (lba) *lba = static_cast<int32_t>(r.lba);
    if (addr) *addr = r.addr;
    if (length) *length = r.length;
}

// ---- snapshot ----

uint32_t dma_snapshot_bytes() { return kBaseBytes + dsm_tail_bytes(); }

void dma_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    const uint32_t size = dma_snapshot_bytes();
    StateSection io = StateSection::writing(buffer, kBaseBytes);
    section_fields(io, s_dma);
    if (size > kBaseBytes) dsm_tail_write(buffer + kBaseBytes);
}

int dma_snapshot_validate(const uint8_t* buffer, uint32_t size) {
    DmaState d;
    return parse_section(buffer, size, d) ? 1 : 0;
}

int dma_snapshot_read(const uint8_t* buffer, uint32_t size) {
    DmaState d;
    if (!parse_section(buffer, size, d)) return 0;
    d.dicr &= 0x7FFFFFFF;
    // The running walk ends before the saved one takes its place.
    const bool was_walking = s_dma.gpu_linked_list.active;
    const DmaGpuLlWalker g = d.gpu_linked_list;
    d.gpu_linked_list = s_dma.gpu_linked_list;
    s_dma = d;
    if (was_walking) g_gpu_ws.gpu_ws_end_linked_list();
    s_dma.gpu_linked_list = g;
    if (g.active) {
        g_gpu_ws.gpu_ws_begin_linked_list();
        g_gpu_ws.gpu_ws_prepass_linked_list(g.start_addr);
        g_gpu_ws.gpu_ws_restore_linked_list_rank(g.empty_node_index);
    }
    if (size > kBaseBytes) dsm_tail_read(buffer + kBaseBytes, size - kBaseBytes, s_dma.channels, 1);
    return 1;
}

// ---- diagnostics ----

uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
    if (ring) *ring = s_dma_logs.dma_trace;
    return s_dma_logs.dma_trace_seq;
}

void dma_debug_clear_trace() {
    platform::zero_pages(s_dma_logs.dma_trace, sizeof s_dma_logs.dma_trace);
    s_dma_logs.dma_trace_seq = 0;
}

void dma_debug_get_gpu_hold(DmaGpuHoldStats* stats, const DmaGpuHoldEntry** ring) {
    if (stats) *stats = s_dma_logs.hold_stats;
    if (ring) *ring = s_dma_logs.hold_ring;
}

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* stats) {
    if (!stats) return;
    *stats = s_dma_logs.gpu_ot_stats;
    stats->walker_active = s_dma.gpu_linked_list.active;
    stats->initiator_pc = s_dma.dma_ch_initiator_pc[2];
}

void dma_debug_host_draw(uint64_t* nodes, uint64_t* words) {
    if (nodes) *nodes = s_dma_logs.host_draw_nodes;
    if (words) *words = s_dma_logs.host_draw_words;
}

uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring) {
    if (ring) *ring = s_dma_logs.cdrom_dma_history;
    return s_dma_logs.cdrom_dma_history_next_seq;
}

void dma_debug_clear_cdrom_history() {
    platform::zero_pages(s_dma_logs.cdrom_dma_history, sizeof s_dma_logs.cdrom_dma_history);
    s_dma_logs.cdrom_dma_active_entry = CdromDmaHistoryEntry{};
    s_dma_logs.cdrom_dma_history_next_seq = 0;
    s_dma_logs.cdrom_dma_history_open = false;
}

void dma_debug_get_state(DmaDebugState* state) {
    if (!state) return;
    state->dpcr = s_dma.dpcr;
    state->dicr = dicr_read();
    for (int n = 0; n < 7; ++n) {
        DmaDebugChannel& c = state->ch[n];
        c.madr = s_dma.channels[n][MADR];
        c.bcr = s_dma.channels[n][BCR];
        c.chcr = s_dma.channels[n][CHCR];
        const DelayedComplete& d = s_dma.delayed_complete[n];
        c.pending = d.active;
        c.count = d.words;
        c.progress = d.cycles_left;
        const DmaAsyncJob* job = n < 2 ? &s_dma.mdec_async[n] : (n == 3 ? &s_dma.cdrom_async : nullptr);
        if (job && job->active) {
            c.pending = 1;
            c.count = job->remaining;
            c.progress = job->credit;
        }
        if (n == 2 && s_dma.gpu_linked_list.active) {
            c.pending = 1;
            c.count = s_dma.gpu_linked_list.word_count - s_dma.gpu_linked_list.word_index;
            c.progress = s_dma.gpu_linked_list.delay;
        }
    }
}
