// Which mod commit a netplay session starts with, and this player's own framing of the shared frame.
#include "host/mod_presentation.h"
#include "host/netplay_glue.h"
#include "host/state/host_state.h"
#include "host/video/window.h"
#include "mods/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_commit.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_match_caps.h"
#include "psx/widescreen.h"

int netplay_aspect_code(int64_t num, int64_t den) {
    if (num <= 0 || den <= 0) return 0;
    return num * 9 == den * 21 ? 2 : num * 9 == den * 16 ? 1 : 0;
}

bool netplay_commit_mods(const std::filesystem::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) {
        // The lobby's aspect, else the configured one; a refused aspect falls back to 4:3.
        const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
        const int code = caps && caps->valid ? netplay_aspect_code(caps->aspect_num, caps->aspect_den)
                                             : netplay_aspect_code(g_video_aspect_num, g_video_aspect_den);
        if (!psx_mod_netplay_set_aspect(code)) psx_mod_netplay_set_aspect(0);
        return KestrivelV4::mod_runtime_commit_netplay(disc, caps && caps->valid ? caps : nullptr, error);
    }
    // Without content negotiation only this player's view features stay; with it the lobby's offer, or
    // for a direct match the player's own plan, is what both machines run.
    if (!g_netplay_content_negotiation) return KestrivelV4::mod_runtime_commit_netplay_view(disc, nullptr, error);
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (caps && caps->valid) return KestrivelV4::mod_runtime_commit_for_netplay(disc, caps, error);
    return KestrivelV4::mod_runtime_commit_for_direct_netplay(disc, error);
}

void apply_netplay_local_viewport_aspect(bool enable) {
    if (!enable || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    const bool wide21 = g_netplay_local_viewport_aspect == 2 ||
                        (g_netplay_local_viewport_aspect == 4 && netplay_aspect_code(g_video_aspect_num,
                                                                                      g_video_aspect_den) == 2);
    psx_mod_set_fixed_display_aspect(wide21 ? 21 : 16, 9);
    if (g_netplay_local_viewport_aspect == 3) psx_mod_set_adaptive_display_aspect(21, 9);
}
