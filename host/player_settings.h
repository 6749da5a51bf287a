// The player settings kept as text in settings.toml's extra keys, applied to the running program.
#pragma once

#include <cstdint>

#include "config/user_settings.h"

// Applies every extra key that settings holds and that passes its check; invalid values are
// skipped without a word and the program keeps its own.
void apply_extra_player_settings(const KestrivelV4::UserSettings& settings, bool& keep_intro,
                                 int32_t& audio_buffer_ms);
