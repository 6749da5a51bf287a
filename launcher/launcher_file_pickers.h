// The desktop's file and folder dialogs (zenity here), with the picker's file filter enforced on
// the chosen path. Every function empties out first and copies a chosen path cut to size - 1.
// The try functions: -1 for a null out or size 0, -2 when the dialog could not run (no zenity, or
// an exit status other than 0 and 1), 0 cancelled or refused, 1 chosen; the plain
// ones: 1 chosen, 0 otherwise. UI thread; the dialogs block it.
#pragma once

#include <cstddef>

int launcher_native_file_picker_available();
int launcher_pick_rom(char* out, size_t size);
int launcher_try_pick_folder(const char* title, char* out, size_t size);
int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* out, size_t size);
int launcher_pick_folder(const char* title, char* out, size_t size);
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, size_t size);
int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       size_t size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* out, size_t size);
// The save dialog opened on start_file (a folder joined with a proposed name; may be null).
int launcher_try_pick_save_file_at(const char* title, const char* start_file, const char* const* patterns, int count,
                                   const char* description, char* out, size_t size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* out, size_t size);
// 1 when one of the patterns accepts the file name of path ("*", "*.*", or "*.ext" over the
// whole extension, letters in any case).
int launcher_file_filter_accepts(const char* path, const char* const* patterns, int count);
// With DRAVIK_UI_PICKER_SELFTEST set (not "", "0" or "false"): opens the game-file dialog, prints
// the "[picker-selftest]" lines and returns 1; otherwise 0.
int launcher_file_picker_selftest();
