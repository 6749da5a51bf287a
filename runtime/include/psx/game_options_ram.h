// Game options bound to guest RAM: the title's option variables, kept in a store file.
#pragma once

#include <cstdint>

void game_options_configure(const char* store_path, const uint32_t* addresses, const uint32_t* sizes,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums, int count);
void game_options_save_now();
