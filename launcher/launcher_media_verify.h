// What the launcher knows about the chosen image: the cartridge verdict with its sentence, the
// copy of the host's disc verification, the path files that carry the choice over a restart and
// the atomic import of a save file.
#pragma once

#include <cstddef>

struct LauncherModel;

// The verdict's headline; the length written.
int launcher_model_rom_headline(const LauncherModel* model, char* buffer, size_t size);
// The multi-line report; its length, 0 for a null buffer or size 0.
int launcher_model_rom_report(const LauncherModel* model, char* buffer, size_t size);
// 1 when the title has a CRC-32, a SHA-256 or SHA-1 list, or an accepted known dump.
int launcher_model_rom_has_fingerprint(const LauncherModel* model);

// Hashes rom_path for a cartridge profile, or only measures it for a disc profile.
void lm_verify_rom(LauncherModel* model);
// The phrase after "needs" in the verdict sentences (at most 639 characters).
void lm_rom_requirement(const LauncherModel* model, char* out, size_t size);
// Replaces destination with a copy of source, keeping the old one as "<destination>.bak".
void lm_import_file_atomic(const char* source, const char* destination);
// 1 with the remembered image of a cache file (the name as given, then in the program folder).
int lm_try_cached_rom_name(const char* cache_name, char* out, size_t size);
// Remembers a verified cartridge ROM for the next start (after launcher_model_commit).
void lm_persist_cart_rom(const LauncherModel* model);
