// The command line: options, the usage text and the parse into StartOptions.
#pragma once

#include <deque>
#include <string>
#include <vector>

struct PsxNetplayConfig;

struct StartOptions {
    const char* disc_path = nullptr;
    const char* bios_path = "bios/SCPH1001.BIN";
    bool bios_chosen = false;
    const char* game_config_path = nullptr;
    const char* data_dir = nullptr;
    const char* memcard_dir = nullptr;
    std::vector<std::string> run_overrides;
    int window_mode = -1;  // 1 --fullscreen, 0 --windowed
    int renderer = -1;     // 0 software, 1 OpenGL, 2 Vulkan
    const char* window_title = nullptr;
    int debug_port = -1;
    int game_mode_choice = -1;
    bool launcher_forced = false;
    bool launcher_skipped = false;
    const char* netplay_query = nullptr;
    bool disc_check = false;
    std::deque<std::string> path_values;  // deque: texts stay put as values are added
    std::string active_config_storage;
};

extern const char kCliUsage[];
extern const char* const kTakesValue[18];

// True when the arguments ask for help ("-h" or "--help", never as an option's value).
bool cli_help_requested(int argc, char** argv);

// Runs the option loop and the steps after it. Returns -1 to go on, or the exit code.
int parse_command_line(int argc, char** argv, StartOptions& options, PsxNetplayConfig& netplay);
