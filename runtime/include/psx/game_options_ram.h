// Player options a title keeps only in guest RAM, made persistent through a small values file.
#pragma once

#include <cstdint>

// Binds the first 32 options (1- or 2-byte RAM fields) and reads the values saved at store_path.
// minimums / maximums may be null (no range).
void game_options_configure(const char* store_path, const uint32_t* addresses, const uint32_t* sizes,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums, int count);
// The value to store when the game writes an option's default: the saved one when there is one.
uint32_t psx_game_option_store(uint32_t address, uint32_t value);
// Writes the fields' current values to the values file (registered to run at exit).
void game_options_save_now();
// The options' state as a JSON object (count, file, match and reject counters, fields with address,
// size, range, saved and current value); its length.
int game_options_debug_json(char* buf, int cap);
