// The reference (cycle-exact) timing profile's GPU runtime: the GP0 FIFO, the drawing-time budget,
// the NTSC raster on the GPU clock, frame returns at CPU step boundaries and the runtime's state
// records. It decides when each GP0 command runs and hands it to a dispatch sink that draws it.
#pragma once

#include <cstdint>

#include "psx/icache.h"

struct CPUState;

// One NTSC raster (80 bytes, the raster wire record).
struct SourceGpuRaster {
    uint64_t raster_cycle, vblank_cycle;
    uint32_t fraction, remaining, line_phase, line_parity, scanline, lines, field, mode, start, end, blank,
        vblank_count, y_start, y_offset, readout_y, readout_field;
};
static_assert(sizeof(SourceGpuRaster) == 80);

// The clock raster and the runtime's service clocks (128 bytes).
struct SourceGpuClock {
    SourceGpuRaster raster;
    uint64_t service_cycle, gpu_due, dma_due, frame_request;
    uint32_t zero_line_seen, frame_request_pending, frame_returns, reserved;
};
static_assert(sizeof(SourceGpuClock) == 128);

// A command the runtime hands to the sink. Kinds: 0 nothing, 1 a complete command, 2 a quad's
// first triangle, 3 a quad's second triangle (all its words), 4 one CPU-to-VRAM data word.
struct SourceGpuRelease {
    uint32_t kind, count, words[12];
};

// The command side (344 bytes).
struct SourceGpuCommandState {
    int32_t budget;
    uint32_t fifo[32];
    uint32_t queued, phase, last_op;
    uint64_t budget_cycle;
    uint32_t clip_x0, clip_y0, clip_x1, clip_y1;
    int32_t offset_x, offset_y;
    uint32_t texpage, texwindow, mask_bits, display_mode, dma_direction, interlace_polygons, skip_parity;
    uint32_t polygon_count, quad_count;
    uint32_t polyline_active, polyline_op, polyline_color, polyline_vertex;
    uint32_t words[12];
    uint32_t transfer_words;
    SourceGpuRelease release;
    uint32_t error;
};
static_assert(sizeof(SourceGpuCommandState) == 344);

// Executes a released command; answers the extra drawing cost taken from the budget.
typedef int (*GpuSourceDispatchSink)(const SourceGpuRelease* release);

// What the runtime reaches in the clock, the scheduler, the DMA models and the input-route
// observer. The machine bring-up fills it; a null entry answers as a machine without that part.
struct SourceGpuRuntimeLinks {
    uint64_t (*cycle)();
    // The scheduler works out its next service point afresh.
    void (*scheduler_refresh)();
    uint32_t (*interrupt_mask)();
    void (*devices_service_to_now)();
    void (*dma_source_gpu_service_at)(uint64_t cycle);
    int (*dma_source_transfer_active)();
    uint32_t (*dma_channels_busy_mask)();
    int (*dma_cpu_source_halted)();
    void (*dma_cpu_read_wait_boundary)();
    int (*dma_cpu_read_wait_settled)();
    uint32_t (*terminal_frame)();
    PsxStepBoundaryCallback* step_boundary;
    const uint32_t* guest_time_frozen;
    const uint32_t* render_pass_active;
    uint64_t* device_gen;
    // The interrupt hand-off at native instruction boundaries.
    const uint32_t* slice_irq_handoff;
    const uint32_t* slice_slot_take;
    const uint32_t* precise_mode;
    int (*irq_before_public)(CPUState* cpu, uint32_t pc);
    void (*check_interrupts)(CPUState* cpu);
    int (*check_interrupts_delay_slot)(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken, uint32_t slot_word);
    int (*peek_instruction)(uint32_t addr, uint32_t* out);
    int (*bltz_taken)(uint32_t pc, uint32_t word, uint32_t value);
    // The branch's fetch after an interrupt taken at its delay slot; the hand-off has already run
    // the branch's boundary, so this fetch runs no step-boundary callback.
    void (*icache_fetch)(CPUState* cpu, uint32_t pc);
    // The CPU waiting one step while DMA holds the bus: the fetch's miss timing, one charged
    // cycle, and the batched cycles folded into the count.
    void (*icache_fetch_miss)(CPUState* cpu, uint32_t pc);
    void (*advance_cycles)(uint32_t n);
    void (*fold_pending_cycles)();
    uint32_t* dirty_safe_resume_pc;
    const uint64_t* irq_deliver_count;
    // The state save a frame return may owe (the machine fills it from the state library) and the
    // input-route frames consumed so far, which that save records (the debug server fills it).
    void (*frame_return_save)(const CPUState* cpu, uint32_t r, uint64_t cycle, uint32_t input_consumed);
    uint32_t (*input_route_consumed)();
    // The comparison probes and the state survey of frame returns and instruction boundaries.
    void (*return_probe)(const CPUState* cpu, uint32_t pc, uint64_t cycle, uint32_t r);
    void (*ram_page_probe)(uint32_t r, uint64_t cycle);
    void (*boundary_probe)(const CPUState* cpu, uint32_t pc, uint64_t cycle);
    void (*survey)();
    // Names how the process is leaving, for the run report.
    void (*set_exit_origin)(const char* origin);
};
extern SourceGpuRuntimeLinks g_source_gpu_links;

// ---- the runtime ----

// Cold start; only at guest cycle 0 with no step-boundary callback installed.
void source_gpu_runtime_init();
namespace sgr {
// Set where the runtime starts; read in line, as the interpreter, the DMA and the GPU ask at every step.
extern uint32_t g_source_gpu_runtime_enabled;
}  // namespace sgr
// 1 while the reference profile's GPU runtime is active.
inline int source_gpu_runtime_active() { return sgr::g_source_gpu_runtime_enabled ? 1 : 0; }
void source_gpu_runtime_set_dispatch_sink(GpuSourceDispatchSink sink);
void source_gpu_runtime_gp0(uint32_t word);
void source_gpu_runtime_gp1(uint32_t word);
// GPUSTAT bits 25 to 28 while active.
uint32_t source_gpu_runtime_status_bits();
// -2 inactive; 1 when a DMA block may be sent, else 0.
int source_gpu_runtime_ready();
// 1 while another GP0 word fits in the FIFO (always 1 when inactive).
int source_gpu_runtime_fifo_room();
void source_gpu_runtime_read();
void source_gpu_runtime_dma_write();
// Brings the runtime up to the current cycle when it is on.
void source_gpu_runtime_advance();
// Cycles until the next service event; 0xFFFFFFFF when off, 0 while a frame return waits.
uint32_t source_gpu_runtime_cycles_to_event();
uint32_t source_gpu_runtime_cycles_to_slice_deadline();
// The device scheduler's question: cycles until the runtime's next service that anything outside it
// may see. That is the next service event, but while the runtime is idle (no word queued, nothing
// drawing, no frame request, DMA quiet as for the slice deadline) the end of the clock raster's
// line part, the first cycle a frame request can come at: the services before it change only the
// runtime's own budget and raster, which service_to brings along in order at the next advance.
uint32_t source_gpu_runtime_cycles_to_device_event();
// 1 while the runtime and the reference DMA model change only at their service events and at
// register accesses: no frame request waits, no DMA transfer runs or holds the CPU, no channel is
// busy, and no slice hand-off looks at each CPU boundary; 0 otherwise and while inactive.
int source_gpu_runtime_quiet();
// 1 while the CPU boundary would do nothing at any instruction until one of the runtime's inputs
// moves (a device event or a register access): no frame request waits, the route has no terminal
// frame, no branch latch, no slice hand-off, the CPU not held and its DMA read wait settled.
int source_gpu_runtime_boundary_quiet();
int source_gpu_service_queue_empty();
void source_gpu_runtime_copy(SourceGpuClock* clock, SourceGpuCommandState* command);
void source_gpu_runtime_copy_return(SourceGpuClock* clock, SourceGpuCommandState* command);
void source_gpu_runtime_rederive_returns();
int source_gpu_runtime_set_frame_returns(uint32_t n);
// Test hook: "service_cycle", "service_frame_returns", "service_budget", "service_budget_debt".
int source_gpu_service_perturb(const char* key);

// ---- the CPU boundary and the state records ----

// Interrupts the hand-off delivered outside delay slots (and the first one's PC), at delay slots,
// and delay-slot hand-offs not attempted.
extern uint64_t g_sd_handoff_taken, g_sd_handoff_slot_taken, g_sd_handoff_slot_skipped;
extern uint32_t g_sd_handoff_first_pc;

void cpu_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle);
// Latches a conditional-branch outcome of native code; answers taken as 0 or 1.
int source_gpu_runtime_latch_bltz(uint32_t pc, int taken);
void source_gpu_runtime_cpu_boundary();

// The raster pair (160 bytes) and the service record (384 bytes) of a machine state. Write
// returns the position after the bytes (null for a null buffer); read answers 1 when the bytes
// were consistent and loaded.
uint32_t source_gpu_raster_wire_bytes();
uint8_t* source_gpu_raster_wire_write(uint8_t* buffer);
int source_gpu_raster_wire_read(const uint8_t* buffer, uint32_t size);
uint32_t source_gpu_service_wire_bytes();
uint8_t* source_gpu_service_wire_write(uint8_t* buffer);
int source_gpu_service_wire_read(const uint8_t* buffer, uint32_t size);

// The "SGR1" section in the GPU's state block: 552 bytes while active, else none.
uint32_t source_gpu_runtime_snapshot_bytes();
int source_gpu_runtime_snapshot_write(void* out);
// 1 when the bytes were accepted (and applied when apply is set).
int source_gpu_runtime_snapshot_read(const void* data, uint32_t size, int apply);
