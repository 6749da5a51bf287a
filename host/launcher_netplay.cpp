/*
 * Connects the launcher's lobby to a running session. The table is set up before the launcher
 * opens; when the player presses Play, the launch record is copied here, and applying it turns
 * that copy into the session's configuration and BIOS path. During play the pause service keeps
 * the lobby pumped, and a flag shared with the menu return tells whether a pending match should
 * start at once. The BIOS offer, name and lobby address travel through the lobby client and
 * globals shared with the launcher.
 */
#include "host/launcher_netplay.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/bios_setup.h"
#include "host/disc_setup.h"
#include "host/netplay_glue.h"
#include "host/paths.h"
#include "host/start_refusal.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_session_bios.h"
#include "netplay/lobby/lan_state.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/netplay_session.h"
#include "psx/bios.h"

namespace fs = std::filesystem;

namespace {

// A copy of the launch record, valid while s_have_launch is true; each take replaces or clears
// both.
DravikLauncherCNetplayLaunch s_launch{};
bool s_have_launch = false;
int s_players = 2;

// The CRC of a retail image at p, 0 when p is none.
uint32_t retail_crc(const fs::path& p) {
    // The error code keeps a failed lookup from throwing. A path that is empty, missing, unmatched
    // or matched to a bundled image gives 0, which the callers read as no retail BIOS.
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec)) return 0;
    uint32_t crc = 0;
    const PsxBiosBackend* b = bios_backend_for_file(p, &crc, nullptr);
    if (!b || !b->image || b->image->bundled) return 0;
    return crc;
}

}  // namespace

// The globals and slots are set for any player count; the count just decides whether the caller
// gets the table or null.
DravikLauncherCNetplayCallbacks* launcher_netplay_table(int players, const char* title) {
    s_players = players;
    g_lnch_game_players = players;
    g_lnch_netplay_game_name = title && *title ? title : "PSX";
    g_lnch_session_disc_fp = session_lobby_disc_fp();
    g_lnch_netplay_available = players == 2;
    // The saved name is the player's in every room, LAN ones included, until the launcher sets another.
    const char* shown = psx_lobby_display_name();
    // A name already set in the lobby client wins over the saved one.
    if (!g_run.netplay_player_name.empty() && (!shown || !*shown))
        psx_lobby_set_display_name(g_run.netplay_player_name.c_str());
    zq_np_set_bios_offer_refresher(launcher_netplay_refresh_bios_offer);
    zq_np_set_disc_verifier(zq_disc_verify);
    zq_np_install_runtime_slots(&g_lnch_netplay_callbacks, g_netplay_content_negotiation);
    return players == 2 ? &g_lnch_netplay_callbacks : nullptr;
}

int g_ovl_launch_to_start = 0;

bool launcher_netplay_pause_pump() {
    if (!g_lnch_netplay_available || psx_netplay_active() || g_ovl_launch_to_start) return false;
    // Tested before the pump, so a match that is ready is reported without the lobby being
    // advanced once more.
    if (launcher_netplay_match_pending()) return true;
    const DravikLauncherCNetplayCallbacks& t = g_lnch_netplay_callbacks;
    if (t.pump) t.pump(t.user);
    return false;
}

bool launcher_netplay_match_pending() {
    const DravikLauncherCNetplayCallbacks& t = g_lnch_netplay_callbacks;
    // The slot may be null, in which case nothing counts as pending.
    return g_lnch_netplay_available && t.launch_pending && t.launch_pending(t.user) != 0;
}

void launcher_netplay_menu_return(bool match_pending) {
    g_ovl_launch_to_start = match_pending ? 1 : 0;
}

void launcher_netplay_back_from_session() {
    // Reads the flag before the next line clears it; in the other order a match about to start
    // would have its room reset for a rematch.
    if (!g_ovl_launch_to_start && (s_have_launch || g_lnch_netplay_available)) zq_np_prepare_lobby_rematch();
    g_ovl_launch_to_start = 0;
    // Fetched once and used twice: the lobby gets an empty text when there is no reason, while the
    // automatch step gets the null itself.
    const char* why = netplay_take_exit_reason_text();
    psx_lobby_set_last_error(why ? why : "");
    zq_np_leave_automatch_room_after_match(why);
}

// The CRC comes from the given path, then the cached one, then a search nearby, and the first that
// is not 0 wins.
void launcher_netplay_refresh_bios_offer(const char* bios_path) {
    PsxLobbyBiosOffer offer{};
    offer.valid = 1;
    offer.can_openbios = s_openbios_allowed && psx_bios_bundled() ? 1 : 0;
    const bool given = bios_path && *bios_path;
    const uint32_t given_crc = given ? retail_crc(resolve_bios_path(bios_path)) : 0;
    const uint32_t cached_crc = retail_crc(read_cached_path("bios.cfg"));
    uint32_t crc = given_crc ? given_crc : cached_crc;
    if (!crc) crc = retail_crc(discover_retail_bios_near());
    offer.can_scph1001 = crc && psx_bios_has_selectable() ? 1 : 0;
    // The CRC is offered together with the capability, so a build without a selectable BIOS
    // reports 0 even when an image was found.
    offer.retail_crc = offer.can_scph1001 ? crc : 0;
    offer.prefer_openbios = 1;
    // The preference follows the player's own choice. With an empty field and no cached path, an
    // image found by the search can be offered, but OpenBIOS stays preferred if it is available. A
    // given path that is no retail image also keeps that preference, even if the cached one is
    // good.
    if (given ? given_crc != 0 : cached_crc != 0) offer.prefer_openbios = 0;
    if (!offer.can_openbios && offer.can_scph1001) offer.prefer_openbios = 0;
    psx_lobby_set_bios_offer(&offer);
}

void launcher_netplay_take(const DravikLauncherCSettings* settings) {
    // A null record or one without a pending launch drops the earlier copy, so an old match cannot
    // be applied again.
    s_have_launch = settings && settings->netplay_launch.pending;
    s_launch = s_have_launch ? settings->netplay_launch : DravikLauncherCNetplayLaunch{};
}

bool launcher_netplay_from_lobby() { return s_have_launch; }

// Fills gaps and overwrites nothing: a name already in the record or an address already set stays.
void launcher_netplay_identity_fill(DravikLauncherCSettings* settings, const KestrivelV4::UserSettings& saved) {
    if (!settings) return;
    if (saved.has_player_name && !saved.player_name.empty() && !settings->player_name[0])
        std::snprintf(settings->player_name, sizeof settings->player_name, "%s", saved.player_name.c_str());
    if (saved.has_lobby_url && !saved.lobby_url.empty() && g_lnch_lobby_url.empty()) g_lnch_lobby_url = saved.lobby_url;
}

// An empty name or address is skipped, so clearing it in the launcher leaves the saved one in
// place.
void launcher_netplay_identity_keep(const DravikLauncherCSettings& settings, KestrivelV4::UserSettings& saved) {
    if (settings.player_name[0]) {
        saved.player_name = settings.player_name;
        saved.has_player_name = true;
    }
    if (!g_lnch_lobby_url.empty()) {
        saved.lobby_url = g_lnch_lobby_url;
        saved.has_lobby_url = true;
    }
}

// Without a kept launch it returns -1 and leaves options and configuration untouched. The session
// BIOS is settled first, so a refusal happens before the configuration is changed.
int launcher_netplay_apply(StartOptions& o, PsxNetplayConfig& config) {
    if (!s_have_launch) return -1;
    const DravikLauncherCNetplayLaunch& l = s_launch;
    if (g_lnch_session_bios[0]) {
        fs::path out;
        std::string label;
        resolve_match_session_bios_path(g_lnch_session_bios, g_lnch_session_bios_crc, fs::path(o.bios_path ? o.bios_path : ""), o.bios_path, out, &label);
        // Static because o.bios_path keeps a pointer into this string after the function returns.
        static std::string chosen;
        // An empty result is fatal for this token alone; for others it selects OpenBIOS below.
        if (out.empty() && std::strcmp(g_lnch_session_bios, "scph1001") == 0) {
            std::fprintf(stderr,
                         "kestrivel: session BIOS scph1001 (crc %08x) required but no validated dump found — aborting "
                         "launch (mixed BIOS images would desync)\n",
                         unsigned(g_lnch_session_bios_crc));
            char text[320];
            std::snprintf(text, sizeof text,
                          "This match uses a retail PlayStation BIOS (CRC32 %08X), and no such BIOS file was found on "
                          "this computer, so the match cannot start. Players on different BIOS images do not stay in "
                          "step.",
                          unsigned(g_lnch_session_bios_crc));
            refuse_start("netplay_session_bios", "Match could not start", text, s_player_message_seq);
            // The refused match is forgotten everywhere it was kept, including the session's BIOS
            // token, before the exit code is returned.
            g_lnch_pending_direct_launch = DravikLauncherCNetplayLaunch{};
            s_have_launch = false;
            zq_np_set_session_bios_token(nullptr, 0);
            SDL_Quit();
            return 1;
        }
        if (out.empty()) {
            std::printf("kestrivel: netplay session BIOS = OpenBIOS (match only; preference unchanged)\n");
            chosen = "bios/openbios.bin";
        } else {
            std::printf("kestrivel: netplay session BIOS = %s (%s; match only; preference unchanged)\n",
                        out.string().c_str(), label.empty() ? "retail" : label.c_str());
            chosen = out.string();
        }
        o.bios_path = chosen.c_str();
        o.bios_chosen = true;
    }
    config.enabled = 1;
    config.local_slot = l.local_slot;
    config.spectator = l.local_spectator;
    config.relay_slot = l.spectator_wire_slot;
    config.host_spectates = l.host_spectates;
    config.input_player = l.input_player;
    config.delay = l.input_delay;
    config.prediction = l.input_prediction;
    config.force_input_relay = l.force_input_relay;
    config.force_turn = l.force_turn;
    config.host_relay = l.host_relay_transport;
    config.host_relay_ice = zq_np_launch_is_ice_hub(l.host_relay_transport);
    config.guest_memcard = l.guest_memcard_active;
    // Otherwise the transport stays as the caller set it.
    if (g_lnch_hosting_lan || g_lnch_joined_lan) config.transport = 2;
    config.port_map_valid = l.slot_map_present ? 1 : 0;
    // Without a slot map each of the nine entries becomes -1.
    for (int i = 0; i < 9; ++i) config.port_of_slot[i] = l.slot_map_present ? l.slot_map[i] : -1;
    int slots;
    // Counts enough slots to include the local one, then caps them at 2, or 3 when the host
    // spectates. A slot count of 2 with local slot 2 and a spectating host gives 3; no slot or
    // seat count with a two-player title gives 2.
    if (l.slot_count >= 2) {
        slots = l.local_slot < l.slot_count ? l.slot_count : l.local_slot + 1;
    } else {
        slots = l.seat_count >= 2 ? l.seat_count : s_players >= 2 ? s_players : 2;
        if (slots < l.local_slot + 1) slots = l.local_slot + 1;
    }
    const int limit = 2 + (l.host_spectates ? 1 : 0);
    if (slots > limit) slots = limit;
    config.slots = slots;
    // A positive count set by the caller is kept.
    if (config.seated_players <= 0) config.seated_players = slots;
    // Without a mask from the lobby every slot counts as occupied: 2 slots give 3, 3 slots give 7.
    config.occupied_mask = l.slot_mask > 0 ? uint32_t(l.slot_mask) : (1u << slots) - 1u;
    // Copies at most 63 characters of each endpoint, and fewer if the destination is smaller.
    std::snprintf(config.bind, sizeof config.bind, "%.63s", l.bind_endpoint);
    std::snprintf(config.peer, sizeof config.peer, "%.63s", l.peer_endpoint);
    config.session_id = uint32_t(l.session_id);
    std::printf("kestrivel: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n",
                config.local_slot, config.slots, unsigned(config.occupied_mask), config.bind, config.peer,
                unsigned(config.session_id));
    std::fflush(stdout);
    return -1;
}
