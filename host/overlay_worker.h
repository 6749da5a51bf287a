// What start-up settles for native code before the game runs, when game.toml turns the overlay
// code cache on.
#pragma once

// Starts the shard loader on the code cache below the data folder for the title's id and
// code-generation hash, and seeds the native-block list of game.toml.
void run_overlay_worker(const char* argv0);
