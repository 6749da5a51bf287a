// The mods' selection as the in-game menu changes it; what the running plan answers is in
// mods/runtime/plugin_options.h.
#pragma once

// Changes the selection (takes effect at the next start unless live) and saves it; 1 when both
// succeeded. The mod runtime implements these.
extern "C" int psx_mod_feature_enable(const char* mod, const char* feature, int on);
extern "C" int psx_mod_feature_set_option(const char* mod, const char* feature, const char* option,
                                          const char* value);
// Writes the selection to the player's mod settings; 1 when state.toml was written.
extern "C" int psx_mod_save_selection();
