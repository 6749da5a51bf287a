// Process-wide start-up state: written by the early start-up stages, read afterwards.
#pragma once

#include <cstdint>
#include <string>

extern int g_main_argc;
extern char** g_main_argv;
extern int g_headless;
extern int g_headless_opengl;
extern int g_hidden_window;
extern bool s_start_interactive;
extern const char* g_active_config_path;
// The replay options of the command line, kept as copies: the caller's argument vector may go.
extern std::string g_replay_cli_path;
extern std::string g_replay_cli_verdict;
extern bool g_replay_cli_fast;

// The latest player-facing message; writers bump the counter and replace both texts.
extern uint32_t s_player_message_seq;
extern std::string s_player_message_title;
extern std::string s_player_message_text;

// Whether a player is expected at the screen (refusal boxes, the launcher).
bool start_is_interactive(bool launcher_forced, bool launcher_skipped, bool settings_skip_launcher);

// The build identity printed in the banner: 64 lowercase hexadecimal characters.
extern const char kBuildIdentity[65];
