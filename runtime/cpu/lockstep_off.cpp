// Lockstep comparison is not part of this build: nothing is recorded or replayed, and a load
// returns the value the bus read.
#include "psx/lockstep.h"

uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
void ls_note_exception_entry() {}
void ls_shadow_record_unreplayable() {}
void ls_suppress_begin() {}
void ls_suppress_end() {}
