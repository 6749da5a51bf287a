/*
 * Holds the start-up globals with their defaults, and decides whether a player is expected at the
 * screen.
 */
#include "host/state/startup_state.h"

#include <cstdlib>

int g_main_argc = 0;
char** g_main_argv = nullptr;
int g_headless = 0;
int g_headless_opengl = 0;
int g_hidden_window = 0;
bool s_start_interactive = false;
const char* g_active_config_path = nullptr;
std::string g_replay_cli_path;
std::string g_replay_cli_verdict;
bool g_replay_cli_fast = false;
uint32_t s_player_message_seq = 0;
std::string s_player_message_title;
std::string s_player_message_text;

#ifndef KESTRIVEL_BUILD_IDENTITY
#define KESTRIVEL_BUILD_IDENTITY "0000000000000000000000000000000000000000000000000000000000000000"
#endif
const char kBuildIdentity[65] = KESTRIVEL_BUILD_IDENTITY;

bool start_is_interactive(bool launcher_forced, bool launcher_skipped, bool settings_skip_launcher) {
    // With both flags set the forced launcher wins, and either flag alone settles the answer
    // before the setting or the environment is looked at.
    if (launcher_forced || launcher_skipped) return launcher_forced;
    // Set at all, even empty, counts.
    return !settings_skip_launcher && std::getenv("PSX_NO_LAUNCHER") == nullptr;
}
