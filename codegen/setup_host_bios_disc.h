// The setup host's BIOS and disc set-up: the retail BIOS check and the per-user copy every port
// shares, the remembered choices in bios.cfg and disc.cfg, the multi-disc roster of game.toml,
// the disc check that also reports a disc the recompiler refused, and the files handed to a
// freshly built product.
#pragma once

#include <cstdint>

#include "launcher/contracts/launcher_game_info.h"

// The disc paths the wizard handed over, in disc order; the count is the position (from 1) of
// the last non-empty one.
extern char g_wizard_discs[8][1024];
extern int32_t g_wizard_disc_count;
// The launcher's own disc check, which host_disc_verify wraps.
extern DravikLauncherCDiscVerifyFn g_inner_disc_verify;
// The roster handed to the launcher; g_num_discs is 0 unless game.toml lists several discs.
extern DravikLauncherCDisc g_disc_roster[8];
extern char g_disc_paths[8][1024];
extern int32_t g_num_discs;

// The expected retail image: 524,288 bytes with this standard CRC-32 (the SCPH-1001 dump).
constexpr uint32_t kRetailBiosSize = 524288;
constexpr uint32_t kRetailBiosCrc32 = 0x37157331u;

// 1 when the file is the retail BIOS image.
int retail_bios_file_ok_c(const char* path);
// "SCPH1001.BIN": the name of the stored copy and of the dump the player is asked for.
const char* psx_expected_bios_label();

// The shared per-user BIOS folder as text; 0 when there is none.
int shared_bios_folder_text(char (&out)[1100]);
// 1 with the full path of a retail BIOS in the shared folder.
int shared_bios_find(char (&out)[1100]);
// Copies g_wizard_bios into the shared folder when it is retail and none is stored yet.
void shared_bios_store();

// Launcher callbacks remembering the setup choices (context unused); both return 0.
int host_persist_setup(void* context, const char* disc, const char* bios);
int host_persist_setup_discs(void* context, const char* const* discs, int count, const char* bios);

// 1 and the BIOS file for the generate run; 0 and an empty text when there is none.
int resolve_bios_arg(char (&out)[1100]);

// Fills g_disc_roster and g_num_discs from the [game] discs array of g_game_toml.
void load_game_toml_disc_roster();
// The launcher's disc check, which also reports the disc the last generate run had refused.
int host_disc_verify(const char* path, DravikLauncherCDiscVerify* record);

// 1 when the generated BIOS sources under <project root>/kestrivel/generated are incomplete.
int bios_backends_missing();

// Copies the project's settings.toml / disc.cfg beside the product when it has none.
void sync_project_settings_to_product(const char* exe_path);
void sync_project_disc_cfg_to_product(const char* exe_path);
