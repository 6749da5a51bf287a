// The dashboard's storage rows: the PS1 memory-card slots, the audio device, the virtual stylus
// and the game password kept in a save file. Model operations, UI thread only.
#pragma once

#include <cstdint>

struct LauncherModel;

// Slot 0 or 1. Stores the path (at most 511 characters, null for none) and inspects the card.
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
// Reads both slots' cards as they are on disk now (the dashboard's counts at start).
void launcher_model_inspect_memcards(LauncherModel* model);
// Writes a blank formatted card to path (nothing changes when that fails), then selects it.
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
int launcher_model_memcard_slot_count(const LauncherModel* model, int n);
// Bit i: directory block i of 15 is used.
int launcher_model_memcard_blocks_used(const LauncherModel* model, int slot);
int launcher_model_dashboard_tabbed(const LauncherModel* model);
int launcher_model_card_tabs(const LauncherModel* model);
int launcher_model_card_tab(const LauncherModel* model);
void launcher_model_set_card_tab(LauncherModel* model, int tab);

int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);

void launcher_model_set_audio_device(LauncherModel* model, const char* name);
// MSU-1 music and HD texture packs (sibling consoles): each toggle works only when the host offers
// the row; a folder keeps at most 511 characters.
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);
const char* launcher_model_audio_device_label(const LauncherModel* model);

// The password of the save file's 22-byte record, shown as three groups of four digits 1..8.
void launcher_model_password_reload(LauncherModel* model);
// Twelve digits 1..8, with spaces, tabs, line ends and "-" between them; anything else is not
// written.
void launcher_model_password_commit(LauncherModel* model, const char* text);
