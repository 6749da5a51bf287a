// The program a run of the launcher asks to be relaunched into after code generation: the launcher
// keeps it, the setup host starts it.
#pragma once

#include <cstddef>

// Copies the program path kept for a relaunch after code generation into buffer (cut to size)
// and returns 1; 0 when buffer is null, size is 0 or no path is kept.
extern "C" int dravik_launcher_relaunch_exe(char* buffer, size_t size);
// Keeps the path a successful rebuild job wrote into its out buffer (the product, or the helper
// script when the rebuild was deferred), at most 511 characters; null or empty forgets it.
void dravik_launcher_keep_relaunch_exe(const char* path);
