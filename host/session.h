// From the settled choices to a running console and back: the launcher disc check, game mode,
// the session bring-up, the guest run and the shutdown.
#pragma once

struct StartOptions;
struct PsxNetplayConfig;

// Stage 12: prints the check line; returns the exit code.
int run_launcher_disc_check(const char* argv0, const StartOptions& options);
// Stage 13 (game mode, window mode, skip rule). True when the launcher window is to open.
bool run_launcher_stage(const StartOptions& options);
// Stages 14 to 17; returns the exit code.
int run_game_session(int argc, char** argv, StartOptions& options, const PsxNetplayConfig& netplay);
void shutdown_runtime();
