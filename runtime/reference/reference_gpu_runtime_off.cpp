// The reference timing profile is not part of this build: its GPU runtime and queue model are
// never on, hold no state, keep no bytes in a state section and load no records.
#include "psx/source_gpu_runtime.h"

int source_gpu_runtime_active() { return 0; }
uint32_t source_gpu_runtime_cycles_to_event() { return 0xFFFFFFFFu; }
void source_gpu_runtime_advance() {}
void gpu_queue_service() {}
void gpu_queue_consume() {}
int source_gpu_runtime_latch_bltz(uint32_t, int taken) { return taken != 0; }
void source_gpu_runtime_gp0(uint32_t) {}
void source_gpu_runtime_gp1(uint32_t) {}
void source_gpu_runtime_read() {}
uint32_t source_gpu_runtime_status_bits() { return 0; }
void source_gpu_runtime_set_dispatch_sink(GpuSourceDispatchSink) {}
uint32_t source_gpu_runtime_snapshot_bytes() { return 0; }
void source_gpu_runtime_snapshot_write(void*) {}
int source_gpu_runtime_snapshot_read(const void*, uint32_t size, int) { return size == 0 ? 1 : 0; }
uint8_t* source_gpu_raster_wire_write(uint8_t* buffer) { return buffer ? buffer + 160 : nullptr; }
int source_gpu_raster_wire_read(const uint8_t*, uint32_t) { return 0; }
uint8_t* source_gpu_service_wire_write(uint8_t* buffer) { return buffer ? buffer + 384 : nullptr; }
int source_gpu_service_wire_read(const uint8_t*, uint32_t) { return 0; }
void source_gpu_runtime_rederive_returns() {}
