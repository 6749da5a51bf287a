// Lockstep shadow comparison: what the bus and the debug server call while g_ls_mode
// (psx/cpu_hooks.h) is set.
#pragma once

#include <cstdint>

uint32_t ls_read_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_note_exception_entry();
void ls_shadow_record_unreplayable();
// The debug server's requests are kept out of the recording.
void ls_suppress_begin();
void ls_suppress_end();
