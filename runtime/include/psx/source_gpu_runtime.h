// The reference (cycle-exact) timing profile's GPU runtime and its light GPU queue, as the core,
// the GPU and the machine bring-up use them.
#pragma once

#include <cstdint>

// 1 while the reference profile's GPU runtime is active.
int source_gpu_runtime_active();
// Cycles until the reference GPU timing model's next event; 0xFFFFFFFF when that model is off.
uint32_t source_gpu_runtime_cycles_to_event();
// Brings the reference GPU timing model up to the current cycle when it is on.
void source_gpu_runtime_advance();
// When the reference GPU queue model is on, credits the queue for the elapsed cycles and consumes
// queued GPU commands.
void gpu_queue_service();
// Consumes the GPU commands the queue model has credit for.
void gpu_queue_consume();

// The GPU ports as the reference runtime sees them.
typedef void (*GpuSourceDispatchSink)(const uint32_t* words, int count, int kind);
void source_gpu_runtime_gp0(uint32_t word);
void source_gpu_runtime_gp1(uint32_t word);
void source_gpu_runtime_read();
uint32_t source_gpu_runtime_status_bits();
void source_gpu_runtime_set_dispatch_sink(GpuSourceDispatchSink sink);

// Latches a conditional-branch outcome of native code; answers taken as 0 or 1.
int source_gpu_runtime_latch_bltz(uint32_t pc, int taken);

// The runtime's bytes in the GPU's state section.
uint32_t source_gpu_runtime_snapshot_bytes();
void source_gpu_runtime_snapshot_write(void* out);
// 1 when the bytes were accepted (and applied when apply is set).
int source_gpu_runtime_snapshot_read(const void* data, uint32_t size, int apply);

// The runtime's records in a machine state: its two raster records (160 bytes) of the raster
// section and its 384-byte service section. Write returns the position after the bytes (null for
// a null buffer); read answers 1 when the bytes were consistent and loaded.
uint8_t* source_gpu_raster_wire_write(uint8_t* buffer);
int source_gpu_raster_wire_read(const uint8_t* buffer, uint32_t size);
uint8_t* source_gpu_service_wire_write(uint8_t* buffer);
int source_gpu_service_wire_read(const uint8_t* buffer, uint32_t size);
// After a machine state was loaded: the runtime derives its pending frame returns again.
void source_gpu_runtime_rederive_returns();
