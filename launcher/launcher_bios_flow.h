// The BIOS choice: verifying a path through the host, deciding whether a new path is taken, needs
// "Switch BIOS?" or is refused, and carrying an accepted switch through preparation or a rebuild
// with the previous path as the safety net.
#pragma once

struct LauncherModel;

void launcher_model_refresh_bios_status(LauncherModel* model);
// The player picked a BIOS image (null or empty: the open BIOS).
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
// Stores a path without any decision, refreshes and writes the path files.
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
int launcher_model_bios_applies(const LauncherModel* model);
int launcher_model_bundled_bios_offered(const LauncherModel* model);
int launcher_model_bios_missing(const LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
int launcher_model_setup_bios_blocks_generate(const LauncherModel* model);
int launcher_model_setup_needs_bios_regen(const LauncherModel* model);
// The reason generating is blocked, or null.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
int launcher_model_can_start_bios_regen(const LauncherModel* model);
int launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
