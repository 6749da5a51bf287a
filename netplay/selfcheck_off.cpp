// The determinism self-check is not part of this build: never enabled, never holds the input.
#include "netplay/selfcheck.h"
#include "psx/cpu_state.h"

int psx_selfcheck_enabled() { return 0; }
void psx_selfcheck_poll(CPUState*, uint32_t) {}
bool selfcheck_input_locked() { return false; }
bool psx_selfcheck_mash_override(uint16_t*) { return false; }
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
