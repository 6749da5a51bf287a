// I/O window decode, physical 0x1F801000-0x1F803FFF.
#pragma once

#include <cstdint>

extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_mmio_access_count;
// Of those, loads whose value only a device event can change (I_STAT, I_MASK, a still GPUSTAT): a
// loop that only polls them waits for that event.
extern uint64_t g_mmio_event_wait_reads;
// Of those, GPUSTAT's: a draw's end changes it at no device event.
extern uint64_t g_mmio_status_wait_reads;
// Of all accesses, loads of a DMA register: they change nothing in any device, so no device's next
// event moves at them.
extern uint64_t g_mmio_inert_reads;
// The last of those loads read a DMA channel's control word, which reads the same now.
bool mmio_wait_read_reads_the_same();
// The word the last of those loads read.
uint32_t mmio_wait_read_value();
extern uint64_t g_shadow_mmio_hits;
extern uint64_t g_vblank_ack_count;
// The last word the CPU's data bus carried to or from I/O: lanes a register does not drive read
// back as it.
extern uint32_t g_io_bus_word;

uint32_t mmio_read32(uint32_t phys);
void mmio_write32(uint32_t phys, uint32_t value);
// Narrow stores get the whole CPU register: a register on a wider bus takes all of it.
void mmio_write16(uint32_t phys, uint32_t value);
// Half loads, byte loads and byte stores (the bus's inline decode, exposed for render passes).
uint32_t mmio_read16(uint32_t phys);
uint32_t mmio_read8(uint32_t phys);
void mmio_write8(uint32_t phys, uint32_t value);
// A store that enables only some byte lanes of a word (SWL, SWR): bus is the word the CPU drives
// (the register shifted to the addressed lanes), lanes bit n set when byte n is written.
void mmio_write_lanes(uint32_t phys, uint32_t bus, uint32_t lanes);

// Loads and stores of expansion region 3 (physical 0x1FA00000-0x1FBFFFFF); reg is the whole CPU
// register.
uint32_t mmio_exp3_load(uint32_t phys, uint32_t w);
void mmio_exp3_store(uint32_t phys, uint32_t reg, uint32_t w);
// The data lines as at power-on: nothing carried yet.
void mmio_reset_bus();
// The data lines' state in a save state: the last I/O word and expansion region 3's halfword.
constexpr uint32_t kMmioBusSnapshotBytes = 8;
void mmio_bus_snapshot_write(uint8_t* out);
void mmio_bus_snapshot_read(const uint8_t* in);

// I_MASK write with its trace record; value and mask already shifted into place.
void interrupt_write_mask_masked(uint32_t value, uint32_t mask, uint32_t width_bits);

struct ImaskTraceRecord {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func_addr;
    uint32_t store_pc;
    uint8_t width_bits;
    uint8_t bit7_on;
    uint8_t bit7_off;
    uint8_t in_exception;
};
enum { kImaskTraceSize = 4096 };
const ImaskTraceRecord* memory_get_imask_trace(uint32_t* out_index, uint32_t* out_total);
uint32_t memory_get_imask_bit7_set_count();
uint32_t memory_get_imask_bit7_clear_count();
