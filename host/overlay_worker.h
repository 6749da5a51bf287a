// What start-up settles for native code before the game runs, when game.toml turns the overlay
// code cache on: the capture file and its history, the shard loader, the compiler backend, the
// autocompile command and the code provider.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct OverlayWorkerInputs {
    const char* argv0 = nullptr;
    std::filesystem::path project_root;  // the folder of the loaded game.toml
    std::string game_id;
    bool capture_history = false;
    std::string history_folder;  // project-relative, may be empty
    uint32_t codegen_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;                  // empty: none requested
    const char* game_config_path = nullptr;  // may be null
    std::string game_command, tcc_command;   // empty: not set
};

// Settles everything in the order above. Throws std::runtime_error when the capture path cannot
// be held or a bundled compiler is missing; the start is then refused.
void run_overlay_worker(const OverlayWorkerInputs& in);

// The values the bundled toolchain's command line is made of.
struct AutocompileCommandContext {
    std::filesystem::path python, toolchain_folder, capture_file;
    const char* game_config_path = nullptr;  // null: "game.toml"
    std::filesystem::path cache_folder;
    std::string compiler_path;  // empty: the compiler found on PATH
};

// The command line that runs the toolchain's overlay compile script for the tier ("gcc" or
// "tcc"). Every path is one /bin/sh word whatever characters it holds.
std::string build_autocompile_command(const AutocompileCommandContext& c, const char* tier);

// The command line that runs the overlay translator shipped beside the program (shardc) for the
// tier on the title's game.toml; the capture file and the cache folder reach it through the
// autocompile's environment. Every path is one /bin/sh word.
std::string build_translator_command(const std::filesystem::path& shardc, const char* game_config_path,
                                     const char* tier);

// The capture file's variables of a dot-env file ("PSX_OVERLAY_CAPTURES",
// "PSX_OVERLAY_CAPTURE_ROOT"; a later line wins). False when the file cannot be read.
bool read_overlay_dotenv(const std::filesystem::path& file, std::string* captures, std::string* root);
