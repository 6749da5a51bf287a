// The game-start marker (see game_start.h).
#include "debug/game_start.h"
#include "psx/bios.h"
#include "psx/cdrom.h"
#include "psx/boot_state.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/memory.h"

void (*g_fntrace_game_entry_hook)() = nullptr;

namespace {
int s_game_started = 0;
uint32_t s_game_entry_phys = 0;
}  // namespace

void fntrace_set_game_range(uint32_t entry) {
    s_game_entry_phys = entry & 0x1FFFFFFFu;
    s_game_started = 0;
}

int fntrace_is_game_started() { return s_game_started; }

void fntrace_restore_game_started(int flag) { s_game_started = flag != 0 ? 1 : 0; }

void fntrace_mark_game_started(CPUState* cpu) {
    if (s_game_started) return;
    s_game_started = 1;
    if (g_fntrace_game_entry_hook) g_fntrace_game_entry_hook();
    // The loaded image becomes the baseline the code guards compare against, the low RAM words the
    // run report shows are taken as the game found them, and the title's disc speed starts now
    // (the boot ran at the drive's own speed). The per-PC table's boot sample closes, and a boot
    // state asked for is taken at this instruction.
    dirty_ram_clear_image_baseline();
    memory_note_game_entry();
    dirty_ram_pc_table_game_load();
    cdrom_notify_game_started();
    if (cpu) boot_state_trigger_capture(cpu);
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t fn) {
    if (s_game_started || s_game_entry_phys == 0) return;
    const bool entry = (fn & 0x1FFFFFFFu) == s_game_entry_phys;
    const bool compiled_text =
        dirty_ram_text_image_registered() && psx_game_address_in_text(fn) && psx_game_text_native_ok(fn);
    if (entry || compiled_text) fntrace_mark_game_started(cpu);
}
