// Where a run's own files go (its report, heartbeat, freeze dumps, crash notes): the working folder,
// or the data folder the player named, so that nothing is written in the working folder then.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Set once at start-up, before any run file is written; empty: the working folder.
void set_run_files_folder(const std::string& folder);
// "<folder>/<name>", or name alone for the working folder.
std::string run_file_path(const char* name);
// The same into out without allocating (a signal handler may call it); false when it does not
// fit, out then empty.
bool run_file_path_into(const char* name, char* out, size_t size);
// The folder as set, "" for the working folder (static storage).
const char* run_files_folder();

}  // namespace platform
