// Game netplay hooks: compiled game code and plugins ask to observe (entry) or suppress (filter) guest
// function calls while a netplay session runs. The registrations are exported by the program.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {
// 1 when registered or already present; 0 for address 0 or a missing callback.
int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState*, uint32_t));
int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState*, uint32_t));
}

namespace KestrivelV4 {

int register_game_netplay_hook(uint32_t address, void (*entry)(CPUState*, uint32_t),
                               int (*filter)(CPUState*, uint32_t));
// Runs the hooks of a guest function entry; 1 when a filter suppressed the call (pc is then the return
// address).
int game_netplay_function_entry(CPUState* cpu, uint32_t address);
// Whether the hooks would run for the address now (a session runs or the offline probe is on).
bool game_netplay_watches(uint32_t address);
int game_netplay_hook_count();

}  // namespace KestrivelV4
