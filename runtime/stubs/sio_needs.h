// What the SIO port, controllers and memory cards use of their neighbours. Weak stand-ins for the
// ones without an owner yet live in sio_needs.cpp.
#pragma once

#include <cstdint>

#include "psx/debug_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

// ---- interrupt controller registers (the core's own, no public header) ----
extern uint32_t g_core_i_stat;
extern uint32_t g_core_i_mask;

// ---- frame timing ----
void starvation_ring_record(uint32_t kind, uint32_t byte, uint32_t width, uint32_t ctrl, uint32_t stat,
                            uint32_t shift_active, uint32_t shift_remaining, uint32_t buffered, uint32_t ack_pending,
                            uint32_t ack_remaining, uint32_t bus_owner, uint32_t byte_index, uint32_t active_device,
                            uint32_t card_state, uint32_t pad_state, uint32_t slot, uint32_t timing_active);

// ---- debug server ----
