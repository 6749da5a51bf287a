// What the local game will run a match with, in the lobby's records: the match capabilities from
// the launcher settings, local mod packages as lobby packages, and whether an offered package is
// usable here.
#pragma once

#include <cstddef>

#include "launcher/contracts/launcher_mod_provider.h"
#include "launcher/contracts/launcher_settings.h"
#include "netplay/lobby/lobby_match_caps.h"

// settings may be null (4:3, turbo loads and movie skip off).
PsxLobbyMatchCaps zq_netplay_caps_from_settings(const DravikLauncherCSettings* settings);
// Aligns the aspect with the title's netplay profile: the new denominator (9 or 3), 0 when unchanged.
int title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps);
// Clears pkg and copies id, version and name; returns the "builtin" flag.
int zq_fill_lobby_mod_pkg_from_package(PsxLobbyModPkg* pkg, const DravikLauncherCModPackage& package);
// The installed package with exactly this id: 1 and its record, else 0.
int zq_mod_package_get_by_id(const char* id, DravikLauncherCModPackage* out);
// 1 when the offered package can be used here, else 0 with a reason ("not installed", "version
// mismatch", "does not match your game image" or the provider's text).
int zq_mod_pkg_installed(const PsxLobbyModPkg* pkg, char* reason, size_t reason_size);
// The same two answers from a given provider table (null: none).
int launcher_mod_package_by_id(const DravikLauncherCModProvider* provider, const char* id,
                               DravikLauncherCModPackage* out);
int launcher_mod_pkg_usable(const DravikLauncherCModProvider* provider, const PsxLobbyModPkg* pkg, char* reason,
                            size_t reason_size);
// Appends "=" and the feature's options as key "~" value joined by "+" to text (384 bytes); all of
// them or none.
void zq_append_feature_options(char* text, const DravikLauncherCModProvider* provider,
                               const DravikLauncherCModFeature& feature);
