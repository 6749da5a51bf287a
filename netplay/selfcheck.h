// The determinism self-check: at intervals it snapshots the machine, records a window of frames and
// replays it from the snapshot, comparing the state digests frame by frame. The machine and the host
// frame reach it through these entries; they answer "off" until the netplay driver installs it.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
int psx_selfcheck_enabled();
bool psx_selfcheck_defer_present();
// A window records or replays: live-only work (audio output, CD turbo, render passes) pauses.
bool psx_selfcheck_resim_active();
bool psx_selfcheck_input_locked();
// The recorded pads are applied by the check; the host frame samples none.
bool psx_selfcheck_replay_input();
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type);
// true with *word replaced while the check mashes the pad.
bool psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_finish_frame(int no_new_window);
void psx_selfcheck_flush_load();
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
