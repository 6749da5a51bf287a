// Debug commands that plugins register with the mod runtime.
#pragma once

#include <cstddef>

// A plugin command: writes its reply text (terminated, at most cap bytes) and returns its result.
using PsxModCommand = int (*)(const char* args, char* reply, size_t cap, void* user);

// Registers (or replaces) the command called name; 0 when the registry's 16 places are taken or the
// name is empty or longer than 63 characters.
int psx_mod_register_command(const char* name, PsxModCommand command, void* user);
void psx_mod_unregister_command(const char* name);
int psx_mod_command_registered(const char* name);
// Runs the command called name with args (empty when null), outside the registry's lock; its result,
// or -1 when the name is unknown or the reply buffer is unusable. The reply is cut to cap - 1.
int psx_mod_run_command(const char* name, const char* args, char* reply, size_t cap);
