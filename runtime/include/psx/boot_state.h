// The machine-state container: one binary image of the whole emulated machine (CPU, RAM, VRAM,
// sound RAM and every device's state section), written by the capture side and checked and
// restored all-or-nothing by the restore side. Save-state slots, rewind, replay anchors and netplay
// rollback all use it. Captures and restores run on the emulation thread at a poll point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "psx/cpu_state.h"

struct CPUState;
struct ZizSnapRing;

// Section ids of the container.
enum BootStateSection : uint32_t {
    BS_SEC_CPU = 1,
    BS_SEC_RAM = 2,
    BS_SEC_SCRATCHPAD = 3,
    BS_SEC_IRQ = 4,
    BS_SEC_TIMERS = 5,
    BS_SEC_CYCLES = 6,
    BS_SEC_GPU = 7,
    BS_SEC_VRAM = 8,
    BS_SEC_SPU = 9,
    BS_SEC_SPU_RAM = 10,
    BS_SEC_CDROM = 11,
    BS_SEC_DMA = 12,
    BS_SEC_SIO = 13,
    BS_SEC_DIRTY_PAGES = 14,
    BS_SEC_MDEC = 15,
    BS_SEC_ICACHE = 16,
    BS_SEC_MOD_MEMORY = 17,
    BS_SEC_GAME_STARTED = 18,
    BS_SEC_CYCLE_SCALE = 19,
    BS_SEC_SPU_CD = 21,
    BS_SEC_MOD_SNAPSHOT = 22,
    BS_SEC_INTERP_CHECKPOINT = 23,
    BS_SEC_SCHEDULER = 24,
    BS_SEC_MEMORY_CONTROL = 26,
    BS_SEC_RASTER = 27,
    BS_SEC_GPU_SERVICE = 28,
    BS_SEC_TIMERS_SOURCE = 29,
    BS_SEC_DMA_SOURCE = 30,
    BS_SEC_IRQ_TIMING = 31,
    // The playing input route's position (input_route_session_position_*), while a route plays.
    // Readers before it skip ids from 32 up, so their states and ours load both ways.
    BS_SEC_INPUT_ROUTE = 32,
    // The console's bus (the last load's end, the write queue's drain) under PSX_CONSOLE_TIMING.
    BS_SEC_CONSOLE_BUS = 33,
    // What the I/O data lines last carried (mmio_bus_snapshot_*): lanes a register leaves undriven read it.
    BS_SEC_IO_LANES = 34,
    // The drawing-time model's running draw and the DMA's wait behind it (gpu_draw_timing_snapshot_*).
    BS_SEC_DRAW_TIMING = 35,
    // The end of a GPU block DMA on the console's timing (dma_timing_snapshot_*).
    BS_SEC_DMA_TIMING = 36,
    // The renderer's CLUT cache, the CLUT it holds and its entries as loaded (gpu_clut_cache_snapshot_*).
    BS_SEC_CLUT_CACHE = 37,
};

constexpr uint32_t kBootStateMagic = 0x50535842u;  // "BXSP"
constexpr uint32_t kBootStateCodegenHash = 0x68AD6057u;
constexpr uint32_t kBootStateAbiTag = 37;
constexpr uint32_t kBootStateCodegenVersion = 19;
constexpr uint32_t kBootStateHeaderBytes = 36;
constexpr uint32_t kBootStateCpuBytes = 592;
constexpr uint64_t kBootStateMaxBytes = 67108864;  // 64 MiB, also the cap of all inflated sections

// The writer's target: a file, or a memory buffer owned by the caller of the entry point.
struct BootStateStream {
    FILE* file = nullptr;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;
    uint32_t raw = 0;  // no compression, device payloads written in place, 64 KiB growth
};

// ---- capture ----
// One container into the sink; 1 on success.
int boot_state_save_to(BootStateStream* stream, const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word);
// A compressed container file, written through "<path>.tmp" and moved over path only on success.
int boot_state_save(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word, const char* path);
// A compressed / raw container in a new heap buffer the caller frees; nothing on failure.
int boot_state_save_buffer(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word, uint8_t** out_bytes,
                           size_t* out_size);
int boot_state_save_buffer_raw(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word, uint8_t** out_bytes,
                               size_t* out_size);
// A raw container into a reusable buffer: both io values null/0 or both set; grown as needed and
// handed back even on failure; out_size is the container length, 0 on failure.
int boot_state_capture_raw(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word, uint8_t** io_buffer,
                           size_t* io_capacity, size_t* out_size);
// A raw container into the slot of ring for tick, written in the ring's reusable capture buffer;
// 1 on success.
int psx_capture_ring_save(ZizSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_checksum,
                          uint32_t entry_word);
// How the last raw capture stored VRAM: the dirty rows it saw (512 after a full copy) and whether
// its mirror was refreshed row by row.
uint32_t boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();
// Forgets the VRAM mirror: the next raw capture copies the whole image.
void boot_state_vram_mirror_reset();
// A one-shot boot-state file capture, taken when the game's own code starts.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_word);
void boot_state_trigger_capture(const CPUState* cpu);
// Moves from over to (replacing it), durably: the moved file and its folder are synced.
int boot_state_replace_file(const char* from_path, const char* to_path);
int boot_state_raster_section_active();
// Milliseconds of a monotonic clock.
double boot_state_mono_ms();
// The running machine's layout cookie (header word 8).
uint32_t boot_state_layout_cookie();

// ---- checking and restore ----
// 1 when the container fits the running machine; else 0 with the reasons, comma-separated.
int boot_state_check_buffer(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word,
                            char* reasons, size_t reasons_size);
// Restores the container into the machine and cpu; 0 (machine untouched) when refused. The
// checked form also asks accept_pc about the restored PC (a refusal leaves the state applied);
// the quiet form does not tell the mods.
typedef int (*BootStateAcceptPc)(uint32_t pc);
int boot_state_load_buffer(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word,
                           CPUState* cpu);
int boot_state_load_buffer_checked(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word,
                                   CPUState* cpu, BootStateAcceptPc accept_pc);
int boot_state_load_buffer_quiet(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word,
                                 CPUState* cpu);
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_word, CPUState* cpu);
int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_word, CPUState* cpu,
                            BootStateAcceptPc accept_pc);
// After a load the guest resumes from: the clock's batches and the interrupt delivery start over
// from the loaded state, so that what runs next depends on the state alone.
void boot_state_resync_after_load();
// Every check a restore makes before it applies a byte (framing, rules, device validation), with
// the same refusal lines; nothing is applied. 1 when the container would load.
int boot_state_preflight_buffer(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word);
// The stored resume PC without touching the machine; 0 when none can be read.
int boot_state_peek_cpu_pc_buffer(const uint8_t* bytes, size_t size, uint32_t* out_pc);
int boot_state_peek_cpu_pc(const char* path, uint32_t* out_pc);
