// What start-up gives the launcher in its settings record and takes back from it: host values
// converted to the launcher's and back, and the snapshot that is saved to settings.toml.
#pragma once

#include <cstdint>
#include <string>

#include "config/user_settings.h"
#include "launcher/contracts/launcher_settings.h"

// Host vsync -1, 0, 1, 2 show as launcher 3, 2, 1, 4; anything else as 1.
int32_t launcher_vsync_from_host(int host);
// Launcher 1, 2, 3, 4 give host 1, 0, -1, 2; other values keep host.
int host_vsync_from_launcher(int32_t launcher, int host);
// 16:9 shows as 1, 21:9 as 2, anything else 0.
int32_t launcher_aspect_from_host(int num, int den);
// 1 gives 16:9, 2 gives 21:9, anything else 4:3.
void host_aspect_from_launcher(int32_t aspect, int* num, int* den);
// Stick deadzone (0..32767) as a percent rounded to the nearest, and a percent back (rounded down).
int32_t deadzone_pct_from_host(int32_t deadzone);
int32_t deadzone_from_pct(int32_t pct);

// A player's input device text as the launcher's source number (the PS1 mouse and the GunCon are
// offered), and a source back to a device text: source 2 with a controller name keeps that name.
int32_t launcher_source_of_device(const std::string& device);
std::string launcher_device_of_source(int32_t source, const char* pad_name, const std::string& current);

// The snapshot: the player's settings.toml as read at start, with the host's current values.
KestrivelV4::UserSettings launcher_settings_snapshot();
// Fills the launcher record from the host state.
void launcher_settings_fill(DravikLauncherCSettings* settings);
// The width the game window opens at for a width setting (0: the game's own) at an aspect, on
// this display; the launcher's Window size row shows it.
int launcher_game_window_width(int width, int num, int den);
// Takes the launcher's choices into the host state and the snapshot.
void launcher_settings_read_back(const DravikLauncherCSettings& settings, KestrivelV4::UserSettings& snapshot);
// After Play: the player settings of the snapshot become the run's (the extra keys, boot choices,
// projection scale, input resampling and mouse).
void launcher_player_settings_apply(const KestrivelV4::UserSettings& snapshot);
// Saves the snapshot to the user's settings.toml, never over a file that failed to parse.
bool launcher_settings_persist(const KestrivelV4::UserSettings& snapshot);

struct StartOptions;
// The resolved, canonical path of a BIOS text; empty when it names no file.
std::string launcher_bios_canonical(const char* text);
// The BIOS the launcher shows: the chosen one, else the one remembered in bios.cfg; on a first
// run (no bios.cfg at all) a retail image found near the program is adopted and remembered.
std::string launcher_bios_shown(const StartOptions& options);
// The BIOS remembered in bios.cfg (resolved and canonical when it exists, else as read), shown
// when the player comes back to the launcher from the game.
std::string launcher_bios_remembered();
// After Play: the launcher's BIOS becomes the run's, is remembered and copied to the shared
// store; without one, bios.cfg is emptied and the run uses OpenBIOS.
void launcher_bios_persist(StartOptions& options, const char* launcher_bios);
// The launcher's setup choices (its wizard, a BIOS picked), kept as they are made in bios.cfg and
// disc.cfg of the data folder: an empty value leaves its file alone. Always 0.
int launcher_setup_persist(void* user, const char* disc, const char* bios);
// A disc picked on the dashboard while the launcher was open becomes the snapshot's disc, so the
// launcher's save at its close keeps the pick; once.
void launcher_disc_picked_keep(KestrivelV4::UserSettings& snapshot);
// The disc remembered in disc.cfg, resolved; empty when none or it no longer exists.
std::string launcher_disc_remembered();
// After Play: the disc the launcher returned becomes the run's and is remembered in disc.cfg; the
// selected position of a multi-disc set, and the cards folder the player settings chose (unless the
// command line named one), become the run's.
void launcher_disc_persist(StartOptions& options, const char* launcher_disc, int32_t disc_number, KestrivelV4::UserSettings& snapshot);
