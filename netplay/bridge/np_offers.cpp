// This player's memory-card and mod offers, the host's match settings publication and the
// lobby-mod callbacks (mod transfer is not offered).
#include <cstdio>
#include <cstring>

#include "host/state/host_state.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_room.h"
#include "netplay/lobby/lan_session_bios.h"
#include "netplay/lobby/lobby_caps_mod_plan.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_local_caps.h"

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Gives null for settings not marked valid, so callers have one test before they fall back to
// local values.
const PsxLobbyMatchCaps* valid_caps() {
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    return caps && caps->valid ? caps : nullptr;
}

}  // namespace

void zq_np_refresh_mod_offer() {
    // The launcher's package list is offered by the mod runtime's provider when one is loaded;
    // without content negotiation nothing is offered.
    if (!g_netplay_content_negotiation) return;
    psx_lobby_set_mod_offer(nullptr);
}

// Publishes the host's match settings. A LAN host stores them as JSON in the room state and sends
// that to its guests; an online host hands them to the lobby client. For guests, and outside a
// room, it does nothing.
void zq_np_push_match_caps(const DravikLauncherCSettings* settings) {
    if (g_lnch_hosting_lan) {
        if (!g_netplay_content_negotiation) return;
        PsxLobbyMatchCaps caps = zq_netplay_caps_from_settings(settings);
        ZqLanLobbyState s;
        char json[8192];
        // The mod plan, the room state and the encoding into the fixed buffer must all succeed
        // before anything changes; otherwise the room keeps its earlier settings.
        if (!g_lnch_mod_plan_error.empty() || !zq_np_read_lan_state(&s) ||
            !psx_lobby_encode_match_caps(json, sizeof json, &caps))
            return;
        s.match_caps_json = json;
        psx_lobby_set_local_match_caps(&caps);
        // Guests are told after the write succeeds, so they are not sent settings that the host's
        // own room state lacks.
        if (zq_np_write_lan_state(s)) zq_np_lan_send_update_to_peers(s);
        return;
    }
    if (g_lnch_joined_lan || !psx_lobby_in_lobby() || !psx_lobby_is_host()) return;
    const PsxLobbyMatchCaps* current = valid_caps();
    // Starts from the settings already published, when valid, so fields not set below keep their
    // values. The settings argument then matters for multitap alone.
    PsxLobbyMatchCaps caps = current ? *current : zq_netplay_caps_from_settings(settings);
    caps.valid = 1;
    title_netplay_fix_caps_view(&caps);
    // Keeps the published values in range: an input delay of 1 goes out as 2, and one of 30 as 20.
    caps.input_delay = clamp(g_lnch_lobby_input_delay, 2, 20);
    caps.input_prediction = clamp(g_lnch_lobby_input_prediction, 2, 16);
    caps.force_input_relay = g_lnch_force_input_relay;
    caps.relay_host = g_lnch_relay_host;
    caps.force_turn = g_lnch_force_turn;
    caps.rollback = g_lnch_rollback && zq_np_rollback_get(nullptr) ? 1 : 0;
    // The callback and zq_np_guest_memcard_set pass null settings, in which case the stored
    // multitap choice is used.
    caps.multitap_analog = settings ? (settings->multitap_analog ? 1 : 0) : g_lnch_multitap_analog;
    caps.guest_memcard = g_lnch_guest_memcard;
    // Publishing states whether guest cards are allowed. Whether one is active depends on the
    // guest's offer too, and is settled later, as answer_settle does.
    caps.guest_memcard_active = 0;
    if (g_netplay_content_negotiation && !zq_np_fill_caps_mod_plan(&caps)) {
        std::fprintf(stderr, "kestrivel: cannot publish lobby mod plan: %s\n", g_lnch_mod_plan_error.c_str());
        return;
    }
    zq_np_refresh_mod_offer();
    psx_lobby_set_match_caps(&caps);
}

void zq_np_push_match_caps_cb(void*) { zq_np_push_match_caps(nullptr); }

// Records this player's card offer and tells the room if it changed. A negative share keeps the
// earlier choice: with a stored offer of 1, 1, 1, the arguments 1 and -1 give the same offer, so
// nothing is sent to the room.
int zq_np_memcard_offer_set(void*, int has_card, int share) {
    const int new_share = share < 0 ? g_lnch_memcard_offer[2] : (share != 0);
    const int new_has = has_card != 0;
    const bool same =
        g_lnch_memcard_offer[0] && g_lnch_memcard_offer[1] == new_has && g_lnch_memcard_offer[2] == new_share;
    g_lnch_memcard_offer[0] = 1;
    g_lnch_memcard_offer[1] = new_has;
    g_lnch_memcard_offer[2] = new_share;
    const PsxLobbyMemcardOffer offer{1, new_has, new_share};
    psx_lobby_set_memcard_offer(&offer);
    // Placed after the client has been given the offer, so a repeated offer still reaches the
    // client but causes no room traffic.
    if (same) return 0;
    if (g_lnch_hosting_lan) {
        zq_np_lan_sync_local_slot_memcard();
        ZqLanLobbyState s;
        if (zq_np_read_lan_state(&s)) zq_np_lan_send_update_to_peers(s);
    } else if (g_lnch_joined_lan) {
        zq_np_lan_sync_local_slot_memcard();
        zq_np_lan_send_memcard_offer_to_host();
    } else if (psx_lobby_in_lobby()) {
        // Marking the player ready again is how a changed offer is sent online, as in the pump's
        // step.
        psx_lobby_set_ready(1);
    }
    return 0;
}

// The answer comes from whoever decides: a LAN host's own choice, the value a LAN guest holds for
// its room, or the published online settings. Without valid settings the local choice is returned.
int zq_np_guest_memcard_get(void*) {
    if (g_lnch_hosting_lan) return g_lnch_guest_memcard;
    if (g_lnch_joined_lan) return g_lnch_lan_guest_memcard_allow;
    const PsxLobbyMatchCaps* caps = valid_caps();
    return caps ? (caps->guest_memcard ? 1 : 0) : g_lnch_guest_memcard;
}

// Guests are refused with -1. Outside a room the choice is still stored, and the push then returns
// without publishing.
int zq_np_guest_memcard_set(void*, int flag) {
    if (g_lnch_joined_lan) return -1;
    if (g_lnch_hosting_lan) {
        g_lnch_guest_memcard = flag ? 1 : 0;
        ZqLanLobbyState s;
        if (zq_np_read_lan_state(&s)) zq_np_lan_send_update_to_peers(s);
        return 0;
    }
    if (psx_lobby_in_lobby() && !psx_lobby_is_host()) return -1;
    g_lnch_guest_memcard = flag ? 1 : 0;
    zq_np_push_match_caps(nullptr);
    return 0;
}

int zq_np_lobby_mods_count(void*) {
    const PsxLobbyMatchCaps* caps = valid_caps();
    // The bound of 12 also limits the index accepted by zq_np_lobby_mods_get and the loop in
    // zq_np_lobby_mods_missing.
    return caps ? clamp(caps->mod_count, 0, 12) : 0;
}

int zq_np_lobby_mods_get(void* user, int index, DravikLauncherCNetplayLobbyMod* out) {
    const PsxLobbyMatchCaps* caps = valid_caps();
    if (!out || !caps || index < 0 || index >= zq_np_lobby_mods_count(user)) return 0;
    *out = DravikLauncherCNetplayLobbyMod{};
    const PsxLobbyModPkg& p = caps->mods[index];
    zq_np_copy(out->id, sizeof out->id, p.id);
    zq_np_copy(out->version, sizeof out->version, p.ver);
    zq_np_copy(out->name, sizeof out->name, p.name);
    out->builtin = p.builtin;
    out->size = int32_t(p.size);
    // Writes the reason into the record as well, so this must come after the record has been
    // cleared.
    out->installed = zq_mod_pkg_installed(&p, out->reason, sizeof out->reason);
    zq_np_copy(out->features, 192, p.feats);
    return 1;
}

int zq_np_lobby_mods_missing(void* user) {
    const PsxLobbyMatchCaps* caps = valid_caps();
    int missing = 0;
    for (int i = 0; caps && i < zq_np_lobby_mods_count(user); ++i) {
        char reason[96];
        if (!zq_mod_pkg_installed(&caps->mods[i], reason, sizeof reason)) ++missing;
    }
    return missing;
}

int zq_np_lobby_mods_download(void*) { return -1; }
int zq_np_lobby_mods_can_download(void*) { return 0; }
int zq_np_need_mods_count(void*) { return psx_lobby_need_mods_count(); }
int zq_np_need_mods_get(void*, int index, DravikLauncherCNetplayNeedMod* out) {
    PsxLobbyModPkg p{};
    if (!out || !psx_lobby_need_mods_get(index, &p)) return 0;
    *out = DravikLauncherCNetplayNeedMod{};
    zq_np_copy(out->id, sizeof out->id, p.id);
    zq_np_copy(out->version, sizeof out->version, p.ver);
    zq_np_copy(out->name, sizeof out->name, p.name);
    out->builtin = p.builtin;
    out->size = int32_t(p.size);
    return 1;
}
int zq_np_need_mods_can_transfer(void*) { return psx_lobby_need_mods_can_transfer(); }
int zq_np_mod_xfer_start(void*) { return psx_lobby_mod_xfer_start(); }
void zq_np_mod_xfer_cancel(void*) {}
int zq_np_mod_xfer_progress(void*) { return psx_lobby_mod_xfer_progress(); }
int zq_np_mod_xfer_failed(void*, char* buffer, size_t size) { return psx_lobby_mod_xfer_failed(buffer, size); }
