// The title netplay profile as the mod runtime sees it: which profile and player count the user's
// selection asks for, the selection of a profile's settings package for a match (own or offered by the
// host) with its settings fingerprint, and the option values of a netplay feature list.
#pragma once

#include <string>

#include "mods/mod_netplay.h"
#include "mods/mod_packages/mod_packages.h"

struct PsxLobbyMatchCaps;

namespace KestrivelV4 {

// The selectors installed into the profile registry when the runtime initialises.
const PSXModNetplayProfile* requested_netplay_profile();
int requested_netplay_players();

// Builds the profile's settings selection into plan and its fingerprint (64 hex digits; empty without
// a settings package). With caps offering packages the host's offer decides, else the user's own
// choices. The user's catalog is never changed.
bool prepare_profile_settings(const PSXModNetplayProfile* profile, const PsxLobbyMatchCaps* caps, ModResolution* plan,
                              std::string* fingerprint, std::string* error);
// The fingerprint of an offer for the profile in force.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string* fingerprint,
                                              std::string* error);
// Sets the option values the list gives the feature ("feat=key~value+key~value,other").
bool feat_csv_apply_options(ModPackageManager& catalog, const std::string& package_id, const std::string& feature_id,
                            const std::string& list, std::string* error);
// Whether a feature of the selected package is host-only.
bool mod_runtime_feature_host_only(const std::string& package_id, const std::string& feature_id);
// The profile's player count when it names one, else the default.
int mod_runtime_netplay_player_limit(int default_count);

}  // namespace KestrivelV4
