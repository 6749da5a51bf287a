// Launcher services the host start-up and the launcher window share: start-up timing marks, the
// launcher's own command-line options, the game version text, browse descriptors for mod text
// options and the user-interface text lookup.
#pragma once

#include <cstdint>

// "[boot-timing]" lines when the first of PSX_LAUNCHER_BOOT_TIMING and LNG_BOOT_TIMING that is
// set to a non-empty text does not start with '0'.
void launcher_boot_timing_mark(const char* name);
// A player-facing warning: becomes the latest player message, goes to stderr and, with a
// player at the screen, into a message box.
void launcher_warning(const char* title, const char* text);

// Removes "--launcher", "--no-launcher" and "--skip-launcher" (up to a "--") from the argument
// vector and returns the choice: 0 none, 1 show the launcher, 2 skip it (the last one wins).
int dravik_launcher_parse_cli_args(int* argc, char** argv);
// 1 when the launcher is skipped: choice 2, or skipping by default without choice 1.
int dravik_launcher_cli_should_skip(int choice, int skip_by_default);
// The game version the launcher shows (at most 127 characters).
void dravik_launcher_set_game_version(const char* version);
const char* dravik_launcher_get_game_version();

struct DravikLauncherCModProvider;

// How the launcher's browse button of one mod text option asks for a file.
struct DravikLauncherCModTextPath {
    char description[128];
    int32_t pattern_count;  // 0..8
    char patterns[8][64];
};

// Registers (or with a null desc removes) the descriptor of one option; 1 on success.
int dravik_launcher_register_mod_text_path_v1(const DravikLauncherCModProvider* provider, const char* package,
                                              const char* feature, const char* option,
                                              const DravikLauncherCModTextPath* desc);
// Clears out and copies the registered descriptor; 1 when one is registered.
int dravik_launcher_get_mod_text_path_v1(const DravikLauncherCModProvider* provider, const char* package,
                                         const char* feature, const char* option, DravikLauncherCModTextPath* out);
void dravik_launcher_unregister_mod_text_paths(const DravikLauncherCModProvider* provider);

// The launcher's language and the lookup every user-visible text passes through.
const char* launcher_i18n_language();
const char* launcher_i18n_text(const char* text);
