// Choosing the image and the disc of a set: matching a picked file to its disc entry, switching
// discs, the start-from choice, finding the other discs of a set and the disc mismatch note.
#pragma once

#include <cstddef>

struct LauncherModel;

// Selects an image (null or empty clears the selection) and verifies it.
void launcher_model_set_rom(LauncherModel* model, const char* path);
// An image the player picked: selected as above and, when usable, remembered at once through the
// host, as a pick during setup is (closing the launcher without PLAY keeps it).
void launcher_model_pick_rom(LauncherModel* model, const char* path);
void launcher_model_select_disc(LauncherModel* model, int index);
// An index naming no selectable entry means power on.
void launcher_model_select_start(LauncherModel* model, int index);
// The number of disc entries filled from files beside a found disc.
int launcher_model_autofill_sibling_discs(LauncherModel* model);
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int index);
const char* launcher_model_disc_label(LauncherModel* model, int index);
const char* launcher_model_disc_path(const LauncherModel* model, int index);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int index);
// Found and not refused: an empty file, or the selected disc whose verification refused it, is not.
int launcher_model_disc_ready(const LauncherModel* model, int index);
// The disc's file is there but it cannot be played with (empty, or refused by its verification).
int launcher_model_disc_refused(const LauncherModel* model, int index);
int launcher_model_discs_ready_count(const LauncherModel* model);
const char* launcher_model_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
int launcher_model_disc_serial_ok(const LauncherModel* model);
int launcher_model_disc_serial_refused(const LauncherModel* model);
const char* launcher_model_disc_note(const LauncherModel* model, char* buffer, size_t size, int* error);
// 1 while a new mismatch note is to be scrolled into view.
int launcher_model_disc_note_reveal(LauncherModel* model);
// Matching keys of a path: 1 when one was made.
int lm_path_key(const char* path, char key[512]);
int lm_path_stem(const char* path, char stem[128]);
