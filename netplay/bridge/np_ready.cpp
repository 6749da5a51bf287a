// The pump's online readiness upkeep: a seated online player stays marked ready, and every change
// of its BIOS, memory-card or mod offer reaches the lobby server within one frame.
#include <cstring>

#include "host/state/host_state.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lobby_client.h"
#include "platform/clock.h"

namespace {

constexpr uint64_t kUnreadyResendMs = 1000;

bool s_bios_sent = false;
PsxLobbyBiosOffer s_last_offer{};
bool s_memcard_sent = false;
PsxLobbyMemcardOffer s_last_memcard{};
bool s_mod_sent = false;
PsxLobbyModOffer s_last_mod_offer{};
uint64_t s_ready_sent_ms = 0;

bool bios_changed(const PsxLobbyBiosOffer* bios) {
    // A record that never becomes valid counts as sent once, so it cannot trigger a send per frame.
    return !bios || !s_bios_sent || bios->can_openbios != s_last_offer.can_openbios ||
           bios->can_scph1001 != s_last_offer.can_scph1001 || bios->prefer_openbios != s_last_offer.prefer_openbios;
}

bool memcard_changed(const PsxLobbyMemcardOffer* card) {
    if (!card || !card->valid) return false;
    return !s_memcard_sent || card->has_card != s_last_memcard.has_card || card->share != s_last_memcard.share;
}

bool mod_changed(const PsxLobbyModOffer* mods) {
    return g_netplay_content_negotiation && mods && s_mod_sent &&
           std::memcmp(mods, &s_last_mod_offer, sizeof s_last_mod_offer) != 0;
}

}  // namespace

void zq_np_pump_ready_resend() {
    if (zq_np_in_lan_room() || !psx_lobby_in_lobby()) return;
    zq_np_refresh_bios_offer(nullptr);
    zq_np_refresh_mod_offer();
    const PsxLobbyBiosOffer* bios = psx_lobby_bios_offer();
    const PsxLobbyMemcardOffer* card = psx_lobby_memcard_offer();
    const PsxLobbyModOffer* mods = psx_lobby_mod_offer();
    const uint64_t now = platform::mono_ms();
    const bool unready_due = !psx_lobby_local_ready() && now - s_ready_sent_ms >= kUnreadyResendMs;
    if (!bios_changed(bios) && !memcard_changed(card) && !mod_changed(mods) && !unready_due) return;
    psx_lobby_set_ready(1);
    s_ready_sent_ms = now;
    if (bios) {
        s_last_offer = *bios;
        s_bios_sent = true;
    }
    if (card) {
        s_last_memcard.valid = card->valid;
        s_last_memcard.has_card = card->has_card;
        s_last_memcard.share = card->share;
        s_memcard_sent = true;
    }
    if (mods) {
        s_last_mod_offer = *mods;
        s_mod_sent = true;
    }
}
