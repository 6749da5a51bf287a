// The hook record behind selfcheck.h: the core and the host frame sit below or beside the driver that
// implements the check, and reach it only through these entries. The defaults answer "never enabled".
#pragma once

#include <cstdint>

struct CPUState;

struct SelfcheckHooks {
    void (*init)(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
    int (*enabled)();
    bool (*defer_present)();
    bool (*resim_active)();
    bool (*input_locked)();
    bool (*replay_input)();
    void (*note_pad)(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type);
    bool (*mash_override)(uint16_t* word);
    void (*finish_frame)(int no_new_window);
    void (*flush_load)();
    void (*poll)(CPUState* cpu, uint32_t resume_pc);
};

extern SelfcheckHooks g_selfcheck_hooks;

// Puts every entry back to its default (no self-check).
void selfcheck_hooks_reset();
