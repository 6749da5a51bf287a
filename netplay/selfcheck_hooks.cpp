// Forwarders of selfcheck.h through the hook record, and its defaults: a build without the driver
// never enables the check, never holds the input and never snapshots.
#include "netplay/selfcheck_hooks.h"

#include "netplay/selfcheck.h"

namespace {

void off_init(CPUState*, uint32_t, uint32_t) {}
int off_enabled() { return 0; }
// Stands in for the four bool queries that take no argument: defer_present, resim_active,
// input_locked and replay_input.
bool off_query() { return false; }
void off_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
bool off_mash(uint16_t*) { return false; }
void off_finish_frame(int) {}
void off_flush_load() {}
void off_poll(CPUState*, uint32_t) {}

// The entries are matched by position, so their order must follow SelfcheckHooks. The four queries
// in a row share one signature, and the compiler would not notice two of them swapped.
constexpr SelfcheckHooks kDefaults = {off_init,     off_enabled, off_query,       off_query,      off_query,
                                      off_query,    off_note_pad, off_mash,       off_finish_frame, off_flush_load,
                                      off_poll};

}  // namespace

// Constant-initialised, so a call made from another file's static constructor already finds the
// defaults. The forwarders call through it without a null test: code that installs its own record
// must fill each entry.
SelfcheckHooks g_selfcheck_hooks = kDefaults;

void selfcheck_hooks_reset() { g_selfcheck_hooks = kDefaults; }

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    g_selfcheck_hooks.init(cpu, bios_checksum, entry_pc);
}
int psx_selfcheck_enabled() { return g_selfcheck_hooks.enabled(); }
bool psx_selfcheck_defer_present() { return g_selfcheck_hooks.defer_present(); }
bool psx_selfcheck_resim_active() { return g_selfcheck_hooks.resim_active(); }
bool psx_selfcheck_input_locked() { return g_selfcheck_hooks.input_locked(); }
bool psx_selfcheck_replay_input() { return g_selfcheck_hooks.replay_input(); }
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type) {
    g_selfcheck_hooks.note_pad(port, buttons, a0, a1, a2, a3, type);
}
// With the default hook the answer is false and *word keeps the caller's value.
bool psx_selfcheck_mash_override(uint16_t* word) { return g_selfcheck_hooks.mash_override(word); }
void psx_selfcheck_finish_frame(int no_new_window) { g_selfcheck_hooks.finish_frame(no_new_window); }
void psx_selfcheck_flush_load() { g_selfcheck_hooks.flush_load(); }
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc) { g_selfcheck_hooks.poll(cpu, resume_pc); }
