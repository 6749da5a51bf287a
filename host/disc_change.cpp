/*
 * Carries a disc switch through the host. The install function records where the session keeps its
 * disc and gives the tray a hook with that record as its context. When the hook runs, it ends the
 * replay session, identifies the new image and moves the replay identity to it, then updates the
 * session's variables and the settings file, and last shows a message.
 */
#include "host/disc_change.h"

#include <cstdio>

#include "config/user_settings.h"
#include "host/menus/disc_tray.h"
#include "host/osd/host_osd.h"
#include "host/replay/replay_host.h"
#include "platform/log.h"
#include "psx/disc_digest.h"
#include "psx/disc_identity.h"
#include "psx/replay.h"

namespace {

struct DiscTrayContext {
    int* selected_disc = nullptr;
    std::string* session_disc_text = nullptr;
    std::string settings_path;
} s_context;

}  // namespace

// The two pointers are stored, not what they point to, so both targets must outlive the hook. Null
// pointers and an empty settings path each switch off their own update.
void disc_change_session_install(int* selected_disc, std::string* session_disc_text, const std::string& settings_path) {
    s_context.selected_disc = selected_disc;
    s_context.session_disc_text = session_disc_text;
    s_context.settings_path = settings_path;
    psx_disc_tray_set_host_hook(disc_change_host_hook, &s_context);
}

void disc_change_host_hook(void* context, int disc, const char* path, int) {
    auto* ctx = static_cast<DiscTrayContext*>(context);
    const std::string image = path ? path : "";
    replay_session_shutdown();
    replay_overlay_unpin_if_idle();
    const KestrivelV4::DiscIdentity id = KestrivelV4::identify_disc(image, "", 0, false, false, nullptr);
    // The digest of the old disc is of no use any more; the identity moves under the replay lock
    // once the digest thread has stopped.
    disc_digest_cache_cancel(1);
    replay_identity_follow_disc(id.boot_serial.c_str(), image.c_str());
    if (ctx) {
        if (ctx->selected_disc) *ctx->selected_disc = disc;
        if (ctx->session_disc_text) *ctx->session_disc_text = image;
        // A failed save is only logged: the session already uses the new disc.
        if (!ctx->settings_path.empty() &&
            !KestrivelV4::update_user_settings(ctx->settings_path, [&](KestrivelV4::UserSettings& s) {
                s.disc_path = image;
                s.has_disc_path = true;
                s.disc_selected = disc;
                s.has_disc_selected = true;
            }))
            platform::log_error("could not save the disc choice to %s", ctx->settings_path.c_str());
    }
    char text[32];
    std::snprintf(text, sizeof text, "Disc %d inserted", disc);
    host_osd_push(text, 2500);
}
