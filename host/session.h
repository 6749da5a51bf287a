// From the settled choices to a running console and back: the launcher disc check, game mode,
// the session bring-up, the guest run and the shutdown.
#pragma once

struct StartOptions;
struct PsxNetplayConfig;

// Stage 12: prints the check line; returns the exit code.
int run_launcher_disc_check(const StartOptions& options);
// Stage 13 (game mode, window mode, skip rule). True when the launcher window is to open.
bool run_launcher_stage(const StartOptions& options);
// DRAVIK_NETPLAY_LAUNCH names a launch hand-off record.
bool launch_record_named();
// Whether the launcher may open again when a lobby match ends: not in a headless run, unless
// --launcher asked for it.
bool launcher_reopens_after_match();
// What run_game_session answers when the player went back to the launcher from the in-game menu.
constexpr int kSessionBackToLauncher = -2;
// Stages 14 to 17; returns the exit code, or kSessionBackToLauncher.
int run_game_session(int argc, char** argv, StartOptions& options, const PsxNetplayConfig& netplay);
// Ends the running session (netplay, rewind, cards flushed, audio and players, window and picture
// output) without the steps of a process exit: the debug server, the heartbeat and SDL stay.
void teardown_game_session_keep_lobby();
// Writes what the run captured of the game's code and, when the interpreter ran enough of it,
// compiles it before returning (bounded), so the next run starts native. Part of shutdown_runtime;
// every ending of a run passes here.
void compile_captured_code_at_quit();
void shutdown_runtime();
