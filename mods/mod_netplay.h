// Title netplay profiles: the record with which a title's plugin declares how its game takes part in
// netplay, the registry of such records, the one in force for the session and the values peers compare
// (session id mix and content identity). Exported by the program for plugins and compiled game code.
#pragma once

#include <cstdint>

extern "C" {

// A title's netplay profile, owned by the plugin that registers it (normally a static record); the
// registry keeps its address, so the record and its texts must outlive the process's use of netplay.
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

// 1 when the profile was registered (or this very record already was); 0 when refused.
int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile);
unsigned psx_mod_netplay_profile_count(void);
const PSXModNetplayProfile* psx_mod_netplay_profile_at(unsigned index);
// The mod runtime's choice of profile and player count for the current selection.
void psx_mod_netplay_set_profile_selector(const PSXModNetplayProfile* (*selector)(void));
void psx_mod_netplay_set_player_count_selector(int (*selector)(void));
// The profile in force, or null; outside a session it follows the selector.
const PSXModNetplayProfile* psx_mod_netplay_profile(void);
// 1 when a profile is in force.
int psx_mod_netplay_has_profile(void);
const char* psx_mod_netplay_version(const char* fallback);
int psx_mod_netplay_player_count(void);
// 1 unless the title's profile forbids rollback.
int psx_mod_netplay_rollback_supported(void);
// 0 while an active profile forbids save states.
int psx_mod_netplay_savestates_supported(void);
// The profile is committed for a running session (frozen until set to 0).
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
uint32_t psx_mod_netplay_session_id(uint32_t base);
// 64 hex digits or empty; 1 when taken.
int psx_mod_netplay_set_options_identity(const char* identity);
// 64 lowercase hex digits and a NUL into out (65 characters); 0 for a malformed content hash.
int psx_mod_netplay_content_identity(const char* content_hash, char* out);
// Selects the session aspect (0 4:3, 1 16:9, 2 21:9); 1 when the profile allows it.
int psx_mod_netplay_set_aspect(int aspect);
int psx_mod_netplay_aspect(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
int psx_mod_netplay_renderer_allowed(int renderer);
int psx_mod_netplay_loading_feature(const char* package, const char* feature);
void psx_mod_netplay_set_loading(int on);
int psx_mod_netplay_loading(void);
}
