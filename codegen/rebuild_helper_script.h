// The helper script that rebuilds the product after this program has exited: it waits for the
// program to end, makes sure of the toolchain, runs the recompiler's rebuild of its kind, hands
// the path files over to the product's folder and starts the product.
#pragma once

#include <cstddef>

// Writes <project root>/_scratch/dravik_deferred_rebuild.sh (normal or PGO rebuild) or
// dravik_diagnostic_rebuild.sh (the diagnostic product) and keeps its path in g_helper_path.
// 1 when written, else 0 with a message. pgo and diagnostic are never both set.
int write_windows_deferred_rebuild_helper(int pgo, int diagnostic, const char* disc, char* message, size_t size);

// Starts a helper script in a terminal window of its own when a display and x-terminal-emulator
// exist, else detached with its output in the script's ".log" beside it; cwd is its folder to run
// in (empty: inherited). False when it could not be started.
bool start_helper_script(const char* script, const char* cwd);
