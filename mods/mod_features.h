// The mods' features and options as the in-game menu reads and changes them.
#pragma once

// 1 when the feature is chosen in the player's selection / running now.
int psx_mod_feature_selected(const char* mod, const char* feature);
int psx_mod_feature_active(const char* mod, const char* feature);
// The option's current value text into buf; 1 when there is one.
int psx_mod_option_value(const char* mod, const char* feature, const char* option, char* buf, int size);
// 1 when the option can change while the game runs / may change on the host alone during netplay.
int psx_mod_option_live_capable(const char* mod, const char* feature, const char* option);
int psx_mod_option_live_host_only(const char* mod, const char* feature, const char* option);
// Changes the selection (takes effect at the next start unless live) and saves it; 1 when both
// succeeded. The mod runtime implements these.
extern "C" int psx_mod_feature_enable(const char* mod, const char* feature, int on);
extern "C" int psx_mod_feature_set_option(const char* mod, const char* feature, const char* option,
                                          const char* value);
// Applies an option to the running game; 1 when it took effect.
int psx_mod_set_option_live(const char* mod, const char* feature, const char* option, const char* value);
// Writes the selection to the player's mod settings; 1 when state.toml was written.
extern "C" int psx_mod_save_selection();
