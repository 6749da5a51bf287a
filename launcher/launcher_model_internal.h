// Helpers the launcher model's media, BIOS, job and setup modules share. Not for the pages.
#pragma once

#include <cstddef>
#include <string>

struct LauncherModel;

// Appends formatted text; nothing once the buffer is full.
void lm_appendf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Copies text into buffer, cut to its size (null copies "").
void safe_copy(char* buffer, size_t size, const char* text);
template <size_t N>
void safe_copy(char (&buffer)[N], const char* text) {
    safe_copy(buffer, N, text);
}
// 1 when the file-name parts of two non-empty paths are equal ignoring ASCII case.
int lm_same_cache_name(const char* a, const char* b);
// 1 when path is not empty and opens for reading.
bool lm_file_opens(const char* path);
// The folder of the running program ("" when it cannot be read).
std::string lm_program_dir();

// The host's disc verification of rom_path into the model's disc block.
void run_verify(LauncherModel* model);
// Writes rom.cfg, disc.cfg and bios.cfg and calls the host's persistence; the callback's result.
int lm_persist_setup_sidecars(LauncherModel* model);
// A disc-based profile (the PS1 one).
bool lm_disc_profile(const LauncherModel* model);
// The full form of a path (cut to 511 characters) into out.
void lm_full_path(const char* path, char out[512]);
// Restores bios_previous_path when a switch must be undone.
void lm_restore_previous_bios(LauncherModel* model);
// Drops a pending BIOS revert after a successful job and writes the path files.
void lm_drop_bios_revert(LauncherModel* model);
