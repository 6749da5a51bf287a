// The title netplay profile's say in a session start: it must be committed, the seated players must
// match its roster, and a profile that forbids rollback turns a rollback request into delay-sync.
#include <cstdio>

#include "mods/mod_netplay.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/netplay_config.h"

// Copies the config to the output first, so the caller has a full copy on every return, then
// returns 0 to go on or -1 to refuse. Without a profile the copy passes unchanged, and only the
// last step alters it.
int np_profile_gate(const PsxNetplayConfig* config, PsxNetplayConfig* out) {
    *out = *config;
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile) return 0;
    if (!psx_mod_netplay_is_active()) {
        std::printf("kestrivel: title netplay profile was not committed\n");
        std::fflush(stdout);
        return -1;
    }
    if (profile->min_players || profile->max_players) {
        // An explicit positive seat count wins; otherwise it is derived from the slots, less one
        // for a spectating host: 3 slots then seat 2.
        const int seated = config->seated_players > 0 ? config->seated_players
                           : config->host_spectates   ? config->slots - 1
                                                      : config->slots;
        const unsigned roster = unsigned(psx_mod_netplay_player_count());
        // The exact roster match applies only when a minimum is set: with minimum 2, maximum 4 and
        // roster 3, 2 seated players are in range yet refused.
        const bool refused = seated < int(profile->min_players) ||
                             (profile->max_players && seated > int(profile->max_players)) ||
                             (profile->min_players && unsigned(seated) != roster);
        if (refused) {
            std::printf("kestrivel: roster requires %u seated players (received %u)\n", roster,
                        unsigned(seated < 0 ? 0 : seated));
            std::fflush(stdout);
            return -1;
        }
    }
    if (config->mode != 0 && !psx_mod_netplay_rollback_supported()) {
        // Only the output changes; the caller's request keeps its mode.
        out->mode = 0;
        qnet_fallback_note(QNetFallback::delay_sync_forced);
        std::printf("kestrivel: trusted netplay profile forces delay-sync\n");
        std::fflush(stdout);
    }
    return 0;
}
