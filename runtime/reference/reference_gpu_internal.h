// The reference GPU runtime's records and steps shared by its runtime and CPU boundary files.
#pragma once

#include <cstdint>

#include "psx/source_gpu_runtime.h"

namespace sgr {

extern SourceGpuClock clock_state, return_clock;
extern SourceGpuCommandState command_state, return_command;
extern SourceGpuRaster draw_raster;
extern GpuSourceDispatchSink dispatch_sink;

// Prints "[source-gpu-service] <message> at <cycle>" and ends the process with status 2.
[[noreturn]] void fail(const char* message);
uint64_t now();
void scheduler_refresh();
// A raster as GPU start-up leaves it.
SourceGpuRaster initial_raster();
// Cycles until the raster's current line part ends.
uint64_t cycles_to_part_end(const SourceGpuRaster& raster);
// Moves a raster on by `span` CPU cycles; true when a vertical blank began on the way.
bool raster_advance(SourceGpuRaster& raster, uint64_t span);
// Advances the clock raster to `cycle` and notes a frame boundary.
void clock_advance_to(uint64_t cycle);
// Takes at most one command, data word or polyline segment from the FIFO head.
void command_process();
// Hands a released command to the sink and charges its extra cost.
void deliver_release();
// Kinds: 1 GPU event, 2 DMA event, 3 DMA write, 4 frame return.
void service(uint64_t cycle, int kind);
void service_to(uint64_t cycle);
// The next GPU event: at most 128 cycles on and never past the clock raster's line part.
void next_gpu_due();
// Clears the branch latch and the hand-off state of the CPU boundary.
void boundary_reset();

}  // namespace sgr
