// Committing mods for a netplay session and undoing it afterwards. Runs on the emulation thread or the
// launcher's mod-commit worker, one call at a time.
#pragma once

#include <filesystem>
#include <string>

struct PsxLobbyMatchCaps;

namespace KestrivelV4 {

// Resets the runtime to no mods ("mods cleared for netplay (vanilla session)"); always true.
bool mod_runtime_clear_for_netplay(std::string* error);
// Clears, then commits the title netplay profile's own plan (its settings from the lobby's offer when
// caps offer packages, else the player's own) and marks the profile active; true also without a
// profile (vanilla).
bool mod_runtime_commit_netplay(const std::filesystem::path& disc_image, const PsxLobbyMatchCaps* caps,
                                std::string* error);
// After a session: a committed profile is cleared again.
void mod_runtime_end_netplay();

}  // namespace KestrivelV4
