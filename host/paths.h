// Program and data folders, the host's absolute-path rule, and the remembered path files.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "host/state/startup_state.h"
#include "platform/path_rules.h"

// The run's folders, worked out once at start and read by every caller.
struct RunFolders {
    // The program's folder: that of the running executable, else of $APPIMAGE, else of argv[0];
    // "." when none can be told.
    std::filesystem::path program;
    // The --data-dir folder; empty when there is none.
    std::filesystem::path user_data;
    // Where the player's files go: user_data, else the program folder.
    std::filesystem::path data;
    // Where the run's own files go (platform/run_files.h): user_data, empty for the working folder.
    std::filesystem::path run_files;
};

// Fills the program folder, argv0 being the last resort; the first thing start-up does. A process
// that never calls it (a test) has the record filled from the running executable on first read.
void run_folders_start(const char* argv0);
// Names the data folder (absolute and normalised; empty: none), which takes the run's own files too.
// Set once by the command line.
void run_folders_set_data_dir(const std::filesystem::path& dir);
const RunFolders& run_folders();

std::filesystem::path exe_file_from_argv(const char* argv0);
void seed_user_file_from_exe_dir(const char* name);
std::filesystem::path resolve_existing_runtime_path(const char* text);
std::filesystem::path find_upward(std::filesystem::path start, const std::filesystem::path& rel);
// filter: description and pattern pairs, each NUL-terminated, ending with an empty string.
bool pick_runtime_file(const char* title, const char* filter, std::filesystem::path& out, const char* option);
std::filesystem::path anchor_on_exe_dir(const std::filesystem::path& p);
std::filesystem::path anchor_card_path(const std::filesystem::path& p);
std::filesystem::path sidecar_cfg_path(const char* name);
std::filesystem::path exe_specific_game_config(const char* argv0);

// bios.cfg / disc.cfg: one remembered path, relative to the data folder when inside it.
std::filesystem::path read_cached_path(const char* name);
void write_cached_path(const char* name, const std::filesystem::path& p);


