// Whether a folder the player picked holds a usable DuckStation-format pack for the running game.
#pragma once

#include <cstddef>
#include <string>

// 1 when usable, with the absolute pack folder in resolved; message gets one status sentence in
// every case. Nothing on disk changes and no session opens.
int gpu_hd_textures_validate_install(const char* folder, const char* game_id, char* resolved, size_t resolved_size,
                                     char* message, size_t message_size);

namespace texture_pack_install {
// Only ASCII letters and digits, upper-cased: the form in which game IDs are compared.
std::string normalized(const char* text);
}  // namespace texture_pack_install
