// The core and debug-server neighbours the SIO port reads, for fuzz targets that run it without
// the core: an idle clock and interrupt controller, an empty debug server.
#include <cstdint>

#include "debug/debug_server.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

uint32_t g_core_i_stat = 0;
uint32_t g_core_i_mask = 0;
uint32_t interrupts_get_i_stat() { return g_core_i_stat; }
uint32_t interrupts_get_i_mask() { return g_core_i_mask; }
decltype(g_psx_render_pass_active) g_psx_render_pass_active;
uint64_t psx_get_cycle_count() { return 0; }
void psx_irq_raise(uint32_t line, uint32_t) { g_core_i_stat |= 1u << line; }
uint32_t psx_read_byte(uint32_t) { return 0; }
uint32_t memory_get_sr() { return 0; }
uint32_t psx_get_in_exception() { return 0; }
