// The private environment every test runs programs in: a HOME and an XDG_RUNTIME_DIR of its own under
// the test's temporary folder, SDL's dummy audio driver, and none of the user's display, sound server
// or XDG folders. Every test binary enters one when it starts (private_env_main.cpp), so whatever it
// starts (psx-run, the program, debug clients, shell scripts) and every SDL audio device it opens in
// process inherits it; a run that wants a fresh one of its own adds private_env_entries to its
// environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// "NAME=value" entries for a run kept under `base`: HOME=base/home and XDG_RUNTIME_DIR=base/run
// (both made here, the latter with owner-only access) and SDL_AUDIODRIVER=dummy. A test that records
// sound names another driver after them.
std::vector<std::string> private_env_entries(const std::filesystem::path& base);

// The variables a private environment takes away: they lead to the user's display, sound server and
// folders.
const std::vector<std::string>& private_env_removed();

// Gives this process a private environment in a fresh folder under the temporary folder, removed
// when the process ends. Does nothing in a process whose parent entered one already (the parent
// removes it).
void enter_private_environment();

// Removes the private folders under `temp` whose owning process has ended without removing them (a
// kill at a timeout, an abort). Folders of live processes, of other users and without an owner
// record stay. Every new private environment sweeps first.
void sweep_abandoned_private_folders(const std::filesystem::path& temp);

}  // namespace testsupport
