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
// The player's view features only (in a lobby session the host-only ones); vanilla when there are
// none or they cannot be installed. Always true towards the caller.
bool commit_netplay_own_features(const std::filesystem::path& disc_image, std::string* error, bool lobby);
// Without a profile: the own-view commit; with one: the profile commit.
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc_image, const PsxLobbyMatchCaps* caps,
                                     std::string* error);
// An own-view plan is committed and holds a plugin (one with the netplay policy "input").
bool mod_runtime_netplay_view_active();
bool mod_runtime_netplay_input_active();
// A lobby session: the player's catalog reshaped to the host's offer (host-only features keep the
// player's setting) and committed against the offer's fingerprint; without valid caps the direct
// commit. Every failure leaves the catalog and the session fingerprint as they were.
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc_image, const PsxLobbyMatchCaps* caps,
                                    std::string* error);
// A LAN or direct session: the player's own plan, whose portable fingerprint becomes the session's.
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc_image, std::string* error);
// After a session: a committed profile is cleared again and the catalog from before the first session
// commit that changed it is put back.
void mod_runtime_end_netplay();

}  // namespace KestrivelV4
