// Stage 10 of start-up: the title's game.toml pushed into host state and the emulation, then the
// player's settings.toml, the memory-card folder, the game options and the mod runtime.
#pragma once

struct StartOptions;

// Each returns -1 to go on, or the process exit code.
int push_game_config(const char* argv0, StartOptions& options);
int apply_user_settings(StartOptions& options);

// Pad-code rule of the hotkeys: 0, 1..26, 100..111 or 1001 and above are kept.
unsigned hotkey_pad_code(long code, unsigned fallback);
// A shortcut slot's pad code when the player chose none: the title's direct shortcut for its slot,
// else the Select chords when the title allows them (none for the fast-forward toggle).
unsigned hotkey_pad_default(int slot);
void apply_presentation_env_overrides();
