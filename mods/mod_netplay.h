// What the mod runtime asks the mod netplay layer: whether a session runs and under which options.
#pragma once

#include <cstdint>

// Whether a netplay session with mods runs now.
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_active();
// The identity of the session's mod options (empty when none).
void psx_mod_netplay_set_options_identity(const char* identity);
// 1 when the title has a netplay profile selected for the session.
int psx_mod_netplay_has_profile();

// A title's netplay profile, registered by the plugin that simulates the title.
struct PSXModNetplayProfile {
    const char* id;
    const char* version;
    int rollback;
    int savestates;
    int fast_boot;
    unsigned int aspects;  // bit n: session aspect n (0 4:3, 1 16:9, 2 21:9) is allowed
    const char* renderer_plugin;
    uint32_t (*state_digest)(void);
    int texture_banks;
    const char* settings_package;
    const char* settings_feature;
    const char* renderer_option;
    const char* renderer_option_value;
    const char* loading_package;
    const char* loading_feature;
    const char* loading_plugin;
    int opt_in;
    unsigned int min_players;
    unsigned int max_players;
    const char* player_count_option;
};

// The title's netplay profile in force, or null.
const PSXModNetplayProfile* psx_mod_netplay_profile();
// Selects the session aspect (0 4:3, 1 16:9, 2 21:9); 1 when the profile allows it.
int psx_mod_netplay_set_aspect(int aspect);
int psx_mod_netplay_aspect();
// 1 unless the title's profile forbids rollback.
int psx_mod_netplay_rollback_supported();
