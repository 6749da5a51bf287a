// What the DMA controller's files and its reference-timing model share inside the DMA module.
#pragma once

#include <cstdint>
#include <cstring>

#include "psx/cpu_hooks.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/dma_context.h"
#include "psx/dma_gpu_ll.h"
#include "psx/gpu.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "psx/source_gpu_runtime.h"

enum { DMA_MADR = 0, DMA_BCR = 1, DMA_CHCR = 2 };

// ---- the model's side (reference_dma_model.cpp) ----
// False while no reference model is selected and no row runs: the controller's per-step
// questions to the model are then skipped, as their answers are known.
extern bool g_dsm_live;
// Reads the model switches (may end the process) and resets the model to the current cycle.
void dsm_select();
// The model row a start of channel ch takes, or -1 for the controller's own timing.
int dsm_kick_machine(int ch);
int dsm_channel_running(int ch);
void dsm_start(int row);
void dsm_service_edges(uint64_t now);
// Around a register store while a model is selected.
void dsm_before_store();
void dsm_after_store();
// The guest cleared CHCR bit 24 of a channel whose row runs: the row stops without a completion.
void dsm_stop_channel(int ch);
// Cycles until the model wants the next service; 0xFFFFFFFF when it wants none.
uint32_t dsm_cycles_to_service();
// The section tails after the 271-byte base part.
uint32_t dsm_tail_bytes();
void dsm_tail_write(uint8_t* out);
// Checks the tails against the channel registers of the section being read; applies them when
// apply is set. 1 when accepted.
int dsm_tail_read(const uint8_t* tail, uint32_t size, const uint32_t (*channels)[3], int apply);

// ---- the controller's state and what its files share ----
namespace dma {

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

// The GPU block from RAM has no credit or address of its own: the same words keep the bus cycles it
// has held and the words left after the start burst, over which the burst's own hold is spread. A
// saved state keeps them in those places.
struct DmaAsyncJob {
    uint8_t active;
    uint8_t started;
    uint32_t words;
    uint32_t remaining;
    union {
        uint32_t credit;
        uint32_t held;
    };
    union {
        uint32_t address;
        uint32_t spread_words;
    };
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
    // Bit n while delayed_complete[n] counts down: the walked cycles ask it at every word.
    uint8_t delayed_mask;
    DmaGpuLlWalker gpu_linked_list;

    HostDrawRange host_draw[2];
    const uint8_t* host_draw_view[2];
};
extern DmaState g_state;

// Console timing (PSX_CONSOLE_TIMING): a GPU block from RAM ends when the console's transfer would,
// not when its last word has moved.
extern bool g_console;
extern uint64_t g_gpu_block_console_due;

// A sync-mode-0 block in chopped windows: on the console's timing its windows meet the CPU's
// accesses (g_dma_chop_bus), and it ends when their last one does.
inline bool chopped_burst(uint32_t chcr) { return ((chcr >> 9) & 3) == 0 && (chcr & 0x100); }
inline uint64_t gpu_block_due() {
    return g_dma_chop_bus.end > g_gpu_block_console_due ? g_dma_chop_bus.end : g_gpu_block_console_due;
}

// The GPU's FIFO as a block from RAM fills it with an image's words on the console's timing: its
// level in pixels over sixteenths of a CPU cycle, the block's word it stood at, and whether the
// scanout starved the GPU when the block started. A saved state keeps it in the timing record.
struct DmaGpuFifo {
    uint64_t level;
    uint32_t index;
    uint8_t starved;
};
extern DmaGpuFifo g_gpu_fifo;
// A GPU block from RAM starts: the FIFO is empty.
void gpu_fifo_start();
// Whether the GPU keeps the block's next word (gpu_block's words less those remaining); false when
// it finds the FIFO full and is lost.
bool gpu_fifo_keeps_word();

// On the console's timing a GPU transfer takes the bus as soon as it starts: the program's next
// load sees the words it moved until the GPU stopped taking them (a draw with words behind it).
constexpr uint32_t kConsoleStartBurst = 64;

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
extern DmaLogs g_logs;

inline bool ref_model_selected() { return dma_src_active() != 0; }

// A model row may run: none can while no model is selected, except the MDEC's, whose model the
// MDEC selects on its own reset.
inline bool rows_may_run() { return g_dsm_live || mdec_source_active(); }

// The CD-ROM channel's row runs (only the CD-ROM model, or a restored state, starts it).
inline bool cd_row_running() { return g_dsm_live && dsm_channel_running(3); }

// The model is served at the catch-up: selected, and the source GPU runtime not serving it.
inline bool model_served() {
    return (g_dsm_live ? dma_src_active() != 0 : mdec_source_active() != 0) && !source_gpu_runtime_active();
}

inline uint32_t dicr_read() {
    uint32_t v = g_state.dicr & 0x7FFFFFFF;
    const bool signal = (v & 0x8000) || ((v & 0x800000) && (v & 0x7F000000));
    return v | (signal ? 0x80000000u : 0);
}

inline bool dpcr_enabled(int n) { return (g_state.dpcr >> (4 * n + 3)) & 1; }
inline uint32_t sync_mode(int n) { return (g_state.channels[n][CHCR] >> 9) & 3; }
inline uint32_t ram_addr(uint32_t madr) { return madr & g_psx_ram_mask & 0x7FFFFC; }
inline uint32_t ram_step(uint32_t addr, uint32_t chcr) {
    return ((chcr & 2) ? addr - 4 : addr + 4) & g_psx_ram_mask & 0x7FFFFF;
}
inline bool in_overlay_window(uint32_t addr) { return addr >= 0x1C0000 && addr <= 0x1FFFFF; }

// ---- the controller (dma.cpp) ----
uint32_t transfer_words(int n);
void exec_enter(int n, uint32_t address);
void exec_leave();
// Raises line 3 only on a rising edge of the computed bit 31.
void raise_on_rising(uint32_t before);
void complete_transfer(int n);
void bus_error(int n);
void cancel_async_transfer(int n);
void schedule_completion(int n, uint32_t words, uint64_t cycles);
// Channel n's completion no longer counts down.
inline void clear_delayed_complete(int n) {
    g_state.delayed_complete[n] = DelayedComplete{};
    g_state.delayed_mask &= static_cast<uint8_t>(~(1u << n));
}
void try_execute(int n);

// ---- the GPU channel (dma_gpu_channel.cpp) ----
void walk_stats_close();
// Walks the list by up to `budget` cycles, one step at a time so a full GPU queue stops it.
void ll_advance_budget(uint32_t budget);
// One cycle of ll_advance_budget for a walk due this cycle (delay 1) that the GPU's queue lets step.
void ll_due_step();
// A word inside the current node as one cycle of ll_advance_budget moves it; false, moving
// nothing, where that cycle would take the walker's general step (a header, a node's last word, a
// delay) or the GPU takes no word now.
bool ll_inner_word();
// That word without the questions, for a caller that knows the walk stands inside its node, forward,
// before its last word, with room in the GPU's queue: true when the word only opened or joined a
// GPU packet, which leaves the queue's room as it was.
bool ll_next_inner_word();
// In main RAM, with no lockstep, data-shard capture or read watch to see the load, the bus would
// only read a walked word's bytes.
inline bool gpu_ll_plain_read(uint32_t addr) {
    return ((addr & 0x1F800000u) | g_ls_mode | g_ds_recording | uint32_t(g_ram_read_watch_active)) == 0;
}
inline uint32_t gpu_ll_ram_word(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & g_psx_ram_mask), 4);
    return v;
}
// After a node's inner word went to the GPU: the walk's counts, the next word's delay and, on the
// console, the bus held for the word.
inline void ll_inner_word_moved(DmaGpuLlWalker& w) {
    ++w.step_count;
    ++w.word_index;
    w.delay = 1;
    if (g_console) psx_cycles_hold_bus(1);
}
// That word where its read is a plain load of main RAM and it only opens or joins a GPU packet:
// nothing of it sees the channel's running context, so it moves outside it and leaves the context
// as the step inside it would. False, moving nothing, for any other word. In line: the walk's
// cycles ask it for most words of a node.
inline bool ll_quiet_packet_word() {
    DmaGpuLlWalker& w = g_state.gpu_linked_list;
    const uint32_t address = psx_mod_gpu_dma_resolve_address(w.node_addr + 4 + 4 * w.word_index);
    if ((g_state.host_draw[0].length | g_state.host_draw[1].length) != 0 || !gpu_ll_plain_read(address)) return false;
    if (!gpu_write_gp0_packet_word(address, gpu_ll_ram_word(address))) return false;
    g_dma_cur_madr = address;
    g_dma_cur_bcr = g_state.channels[2][BCR];
    g_dma_initiator_pc = g_state.dma_ch_initiator_pc[2];
    g_dma_cur_ch = -1;
    ll_inner_word_moved(w);
    return true;
}
// Moves up to n words of a GPU block from RAM while the GPU takes them.
void gpu_block_move(uint32_t n);
// On the console's timing a block of sync mode 1 holds the bus 17 cycles for every 16 words (a row
// address load each), the start burst's words included: the CPU is charged the share of that hold
// the words moved since the start burst have come to.
void gpu_block_hold();
// On the console's timing a sync-mode-0 block without chopping holds the bus to its end: the CPU's
// next read waits for all of it, so the CPU is charged the burst at its start.
void gpu_burst_hold();
void start_gpu_linked_list();
// A CHCR store while the walk runs.
void chcr2_store_during_walk(uint32_t merged, uint32_t mask);
// Charges guest time from outside the device service and lets the devices (the walker among
// them) catch up.
void charge_and_service(uint32_t cycles);
bool time_cannot_pass();

// ---- the CD-ROM and MDEC channels (dma_media_channels.cpp) ----
void history_close(bool completed, uint32_t end_addr);
void history_note_word(uint32_t word);
void finish_async_cdrom_transfer(uint32_t end_addr);
void start_async_cdrom_transfer();
void advance_cdrom(uint32_t n);
void advance_mdec_channel(int ch, uint32_t n);
// The MDEC channel has words to move: its request is up, or the output is inside a block.
bool mdec_channel_ready(int ch);

// ---- the channels' timing (dma_timing.cpp) ----
// The console's time for a GPU block from RAM, measured for 2,048 and 38,400 words: about 1.07
// cycles a word in sync mode 0; in sync mode 1 about 60 to start, 1.1 a word and 9.8 a block;
// chopping adds the CPU window and about 6 cycles between each two DMA windows (none after the last),
// a chopped block of sync mode 0 as its windows meet the CPU's accesses (g_dma_chop_bus).
uint64_t console_gpu_block_cycles(uint32_t words, uint32_t chcr, uint32_t bcr);
// The console's time for a GPU block to RAM (VRAM to CPU): the GPU hands out a word about every
// 2 cycles, and each block of sync mode 1 adds 3.5.
uint64_t console_gpu_read_cycles(uint32_t words, uint32_t chcr, uint32_t bcr);

// ---- the debug server's records (dma_debug.cpp) ----
void trace(uint32_t kind, int ch, uint32_t words, uint32_t address, uint32_t value, uint32_t mask, uint32_t dicr_before,
           uint32_t istat_before);

}  // namespace dma

// ---- the controller's side, as the model uses it ----
uint32_t& dma_channel_reg(int ch, int reg);
void dma_exec_enter(int ch, uint32_t address);
void dma_exec_leave();
void dma_complete_transfer(int ch);
void dma_bus_error(int ch);
// The CD-ROM job and its history entry, as the model's cd row runs them.
void dma_cdrom_job_open();
void dma_cdrom_job_finish(uint32_t end_address);
void dma_cdrom_job_drop();
void dma_cdrom_job_word(uint32_t word);
// Charges guest time from outside the device service; false when no time can pass here.
bool dma_charge_and_service(uint32_t cycles);
