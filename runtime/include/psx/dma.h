// DMA controller: seven channels at 0x1F801080..0x1F8010FF, DPCR and DICR, transfer jobs timed
// against guest cycles, save-state section and diagnostics.
#pragma once

#include <cstdint>

#include "psx/dma_context.h"

void dma_init();
uint32_t dma_read(uint32_t addr);
// A channel control word's load answered while the devices stand behind now: 1 with the value
// dma_read gives, when no stepping short of the devices' next event can change the word; 0 when
// the load needs them caught up (another register, a transfer that runs as they step, the models).
// A null value only asks (the load itself counts in the GPU channel's statistics).
int dma_read_ahead(uint32_t addr, uint32_t* value);
// A channel's control word as a load would read it now, counting no read.
uint32_t dma_control_word(uint32_t addr);
// mask has ones in the byte lanes written; value is already shifted into them.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_write(uint32_t addr, uint32_t value);
uint32_t dma_get_dpcr();
uint32_t dma_get_dicr();
uint32_t dma_channels_busy_mask();
uint32_t dma_cdrom_transfer_active();
uint32_t dma_gpu_linked_list_active();
// The reference DMA models selected (bit flags), 0 when none.
uint32_t dsm_flags();

// Device interface of the catch-up scheduler and the interrupt predictor.
void dma_advance(uint32_t cycles);
// 1 while a GPU list walk is the only transfer that moves and no DMA model serves the channels.
int dma_walk_alone();
// One cycle of a lone walk, the clock already at its end: what dma_advance(1) does then; 1 when
// the walk is still alone and due again next cycle (dma_cycles_to_internal_event() <= 1), 2 when
// besides no completion counts down and that next step is a header or a word of the node with room
// in the GPU's queue.
int dma_walk_cycle();
// The next cycle after an answer of 2, with nothing but the GPU queue's service between: that step,
// answered as dma_walk_cycle answers.
int dma_walk_node_cycle();
// 1 while such a walk waits for room in the GPU's queue inside a node and no completion counts
// down: dma_advance moves nothing before the queue's next event.
int dma_walk_waits_alone();
// While such a walk waits: the cycles from the one its room comes in to the one it moves its next
// word in (the delay a header left, counted down only once the queue has room); 0 where it moves a
// word as the room comes or waits otherwise.
int dma_walk_delay_after_room();
// While a lone walk's next step reads a header: how many of the nodes from there on (at most `most`)
// carry no words and link on, each a step that hands the GPU nothing and leaves the channel busy.
uint32_t dma_walk_empty_nodes_ahead(uint32_t most);
uint32_t dma_cycles_to_internal_event();
uint32_t dma_cycles_to_irq(uint32_t mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
void dma_cpu_read_wait_boundary();
// 1 when dma_cpu_read_wait_boundary would leave the CPU's read wait as it is.
int dma_cpu_read_wait_settled();

// Mod services.
int psx_mod_set_host_gpu_draw_range(int index, uint32_t addr, uint32_t length);
int dma_host_cdrom_write(uint32_t addr, const uint8_t* bytes, uint32_t length, int32_t lba);

// CD-ROM DMA log: lba is -1 for an entry overwritten or not yet written.
uint32_t cd_dma_log_get_total();
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* addr, uint32_t* length);

// Save-state section: 271 bytes, plus the reference-model tails when those models are selected.
uint32_t dma_snapshot_bytes();
void dma_snapshot_write(uint8_t* buffer);
int dma_snapshot_validate(const uint8_t* buffer, uint32_t size);
int dma_snapshot_read(const uint8_t* buffer, uint32_t size);
// When a GPU block from RAM ends on the console's timing, in guest cycles (0 for none), a chopped
// one's windows and the GPU's FIFO as the block fills it: a record of its own beside the section.
// dma_snapshot_read clears it, for a state without one; a record of the first size (the end alone)
// leaves no windows, one of the second (without the FIFO) an empty FIFO.
constexpr uint32_t kDmaTimingSnapshotBytes = 53;
constexpr uint32_t kDmaTimingSnapshotEndBytes = 8;
constexpr uint32_t kDmaTimingSnapshotChopBytes = 40;
void dma_timing_snapshot_write(uint8_t* out);
void dma_timing_snapshot_read(const uint8_t* in, uint32_t size);

// ---- diagnostics ----

struct DmaTraceEntry {  // 88 bytes
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t kind;  // 'S' start, 'C' completion, 'W' DICR store
    int32_t channel;
    uint32_t words;
    uint32_t address;
    uint32_t value;
    uint32_t mask;
    uint32_t madr, bcr, chcr;
    uint32_t dpcr;
    uint32_t dicr_before, dicr_after;
    uint32_t istat_before, istat_after;
    uint32_t func;
    uint32_t store_pc;
};
enum { kDmaTraceEntries = 4096 };
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);
void dma_debug_clear_trace();

struct DmaGpuHoldStats {
    uint64_t holds, cycles, host_us, words, passes;
    uint64_t holds_in_exception, cycles_in_exception, host_us_in_exception;
};
struct DmaGpuHoldEntry {  // 48 bytes
    uint64_t hold;
    uint64_t start_cycle;
    uint32_t cycles, words, passes, host_us, frame, store_pc, madr_end;
    uint8_t in_exception, walk_active;
};
enum { kDmaGpuHoldEntries = 4096 };
void dma_debug_get_gpu_hold(DmaGpuHoldStats* stats, const DmaGpuHoldEntry** ring);

struct DmaGpuOtCancelRecord {
    uint32_t store_pc, chcr, nodes, words, cycles, polls;
};
struct DmaGpuOtStats {
    uint64_t walks_started, walks_restarted, walks_completed, walks_cancelled;
    uint32_t last_nodes, max_nodes, last_words, max_words;
    uint64_t last_cycles, max_cycles;
    uint8_t walker_active;
    uint64_t chcr_reads, chcr_reads_in_walk;
    uint32_t initiator_pc;
    uint32_t cancel_next;
    DmaGpuOtCancelRecord cancelled[8];
};
void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* stats);
void dma_debug_host_draw(uint64_t* nodes, uint64_t* words);

struct CdromDmaHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end;
    uint32_t addr_start, addr_end;
    uint32_t words, words_moved;
    uint32_t bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end;
    uint32_t istat_start, istat_end;
    uint32_t func, store_pc;
    uint32_t cd_lba, cd_fill, cd_fifo_pos_start, cd_fifo_pos_end;
    uint8_t cd_mode, cd_unread_start, cd_unread_end;
    uint8_t completed;
    uint8_t first_kept, last_kept;
    uint32_t first[16];
    uint32_t last[16];
};
enum { kCdromDmaHistoryEntries = 2048 };
uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring);
void dma_debug_clear_cdrom_history();

struct DmaDebugChannel {
    uint32_t madr, bcr, chcr;
    uint32_t pending, count, progress;
};
struct DmaDebugState {
    uint32_t dpcr, dicr;
    DmaDebugChannel ch[7];
};
void dma_debug_get_state(DmaDebugState* state);

// The reference-timing DMA model (PSX_GPU_DMA_MODEL, PSX_CD_DMA_MODEL, PSX_INPUT_ROUTE_DMA_MODEL,
// and the MDEC reference model's channels): 1 when any of it is selected.
int dma_src_active();
// Its transfers in progress: any, by channel bit, holding the CPU, and the upload, linked-list and
// SPU rows' running flags.
int dma_source_transfer_active();
uint32_t dma_source_transfer_active_mask();
int dma_cpu_source_halted();
void dma_source_dma_live(int* upload, int* ll, int* spu);
// The reference GPU runtime's services: bring the model to cycle t (over the 128-cycle grid, or
// exactly at t).
void dma_source_gpu_service_at(uint64_t t);
void dma_source_gpu_service_at_exact(uint64_t t);
void dma_source_mdec_service_at_exact(uint64_t t);
// The model's 296-byte wire section (a null buffer only sizes it); read answers 1 when restored.
uint32_t dma_src_wire_bytes();
void dma_src_wire_write(uint8_t* buffer);
int dma_src_wire_read(const uint8_t* buffer, uint32_t size);
// Flips bit 0 of one model value ("ll.cursor", "wait.live", "mdec.clock" ...); 1 when the name is known.
int dma_src_perturb(const char* name);
