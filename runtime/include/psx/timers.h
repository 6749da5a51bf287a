// Root counters: three 16-bit timers at 0x1F801100..0x1F80112F raising lines 4, 5 and 6.
#pragma once

#include <cstdint>

void timers_init();
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
// Device interface of the catch-up scheduler.
void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t mask);
// What timers_read(address) would return after timers_advance(cycles), worked out without changing
// anything: a count or a target, whose load has no side effect. 0 when the counter cannot tell
// alone (a mode word, the reference counters, a counter that follows the console's blanking).
int timers_read_ahead(uint32_t address, uint32_t cycles, uint32_t* value);

// Five arrays of three: counts, mode words (bits 0-12, fired flag in bit 16, hold in bits 17-18,
// in sync mode 3 released in bit 19 and seen outside its blank in bit 20), targets, toggle states,
// fractional accumulators. Null arrays are skipped.
void timers_get_snapshot(uint16_t* counts, uint32_t* modes, uint16_t* targets, uint32_t* toggles, uint32_t* fracs);
void timers_set_snapshot(const uint16_t* counts, const uint32_t* modes, const uint16_t* targets,
                         const uint32_t* toggles, const uint32_t* fracs);
// Copies counter n's values into the out-arguments that are not null; n above 2 does nothing.
void timers_get_debug(uint32_t n, uint32_t* count, uint32_t* target, uint32_t* mode, uint32_t* fired);

// Reference-timing models of counters 1 and 2 (PSX_TIMER1_MODEL, PSX_TIMER2_MODEL).
int timers_source_active();
uint32_t timers_source_wire_bytes();
void timers_source_wire_write(uint8_t* buffer);
int timers_source_wire_read(const uint8_t* buffer, uint32_t size);
int timers_source_raster_enabled();
void timers_source_raster_event(void* context, uint64_t clock, uint32_t kind, uint32_t level);
void timers_source_raster_finish(uint64_t clock);
int timers_source_perturb(const char* name);
uint32_t timers_source_hblank_counter_read(uint32_t address);
