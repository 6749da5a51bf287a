// On-screen texts of save-state results and refusals, and the submission of a slot from the quick
// hotkeys: the host's side of the save-state requests.
#include "host/savestate_frontend.h"

#include <cstdio>

#include "debug/debug_server.h"
#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "host/post_load_probe.h"
#include "host/savestate_remount.h"
#include "host/video/gl_window.h"
#include "mods/mod_snapshot.h"
#include "mods/mod_netplay.h"
#include "netplay/netplay_session.h"
#include "psx/gpu.h"
#include "psx/savestate.h"
#include "psx/savestate_frontend.h"
#include "mods/runtime/mod_runtime.h"
#include "render/opengl_renderer.h"
#include "render/render_passes/render_pass_projection.h"
#include "render/vulkan_renderer.h"
#include "render/texture_replacement.h"

namespace {

void on_notify(int is_load, int slot, int ok) {
    char text[64];
    if (slot == kSavestateQuickSlot) {
        const char* quick =
            is_load ? (ok ? "Quick loaded" : "Quick load failed") : (ok ? "Quick saved" : "Quick save failed");
        std::snprintf(text, sizeof text, "%s", quick);
    } else {
        if (is_load)
            std::snprintf(text, sizeof text, ok ? "Loaded slot %d" : "Load failed slot %d", slot + 1);
        else
            std::snprintf(text, sizeof text, ok ? "Saved slot %d" : "Save failed slot %d", slot + 1);
    }
    host_osd_push(text, 2000);
    if (!is_load && ok && slot != kSavestateQuickSlot) psx_savestate_menu_note_slots_changed();
    if (is_load && ok) {
        psx_local_mouse_reset();
        savestate_input_guard_arm();
    }
}

void on_refused(int, int, const char* message) { host_osd_push(message, 3000); }

void on_loaded() {
    debug_server_note_savestate_loaded();
    post_load_probe_arm();
    psx_local_mouse_reset();
    gpu_hd_textures_restage();
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_window_new_timeline();
    psx_projection_reset_session();  // captures never pair across a load
    KestrivelV4::mod_runtime_on_savestate_loaded();
    psx_netplay_on_state_loaded();
}

}  // namespace

void savestate_frontend_install() {
    PsxSavestateFrontend f = psx_savestate_frontend_defaults();
    f.on_notify = on_notify;
    f.on_refused = on_refused;
    f.on_loaded = on_loaded;
    f.mount_disc = psx_frontend_savestate_mount_disc;
    f.mount_result = psx_frontend_savestate_mount_result;
    f.show_message = host_osd_push;
    g_savestate_frontend = f;
}

int savestate_submit_slot(int slot, int save) {
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return 0;
    }
    const bool netplay = psx_netplay_active() != 0;
    if (slot == kSavestateQuickSlot && netplay) {
        host_osd_push("Use the Save states menu during netplay", 1800);
        return 0;
    }
    if (netplay) {
        // The host's save or load becomes a barrier every machine passes together; guests defer to it.
        if (!psx_netplay_is_host()) {
            host_osd_push("Save states are host-only in netplay", 1500);
            return 0;
        }
        return save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    }
    if (save) return savestate_request_save(slot);
    if (!savestate_slot_exists(slot)) {
        char text[32];
        if (slot == kSavestateQuickSlot)
            std::snprintf(text, sizeof text, "No quick save exists");
        else
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
        host_osd_push(text, 1200);
        return 0;
    }
    psx_local_mouse_reset();
    savestate_input_guard_arm();
    return savestate_request_load(slot);
}
