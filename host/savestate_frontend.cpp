// On-screen texts of save-state results and refusals, and the submission of a slot from the quick
// hotkeys: the host's side of the save-state requests.
#include "host/savestate_frontend.h"

#include <cstdio>
#include <cstring>

#include "debug/debug_server.h"
#include "host/audio/audio_out.h"
#include "host/fps_readout.h"
#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "host/post_load_probe.h"
#include "host/presentation.h"
#include "host/savestate_menu.h"
#include "host/savestate_remount.h"
#include "host/video/cadence.h"
#include "host/video/dynres_tick.h"
#include "host/video/gl_window.h"
#include "mods/mod_snapshot.h"
#include "mods/mod_netplay.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "psx/cdrom.h"
#include "psx/gpu.h"
#include "psx/mdec.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "psx/savestate_frontend.h"
#include "mods/runtime/mod_runtime.h"
#include "render/opengl_present.h"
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
        // The menus count slots from 1, the debug server from 0: its request is named both ways.
        if (debug_server_take_savestate_request(slot)) {
            const size_t n = std::strlen(text);
            std::snprintf(text + n, sizeof text - n, " (debug slot %d)", slot);
        }
    }
    host_osd_push(text, 2000);
    if (!is_load && ok && slot != kSavestateQuickSlot) psx_savestate_menu_note_slots_changed();
    if (is_load && ok) {
        psx_local_mouse_reset();
        savestate_input_guard_arm();
    }
}

void on_refused(int, int, const char* message) { host_osd_push(message, 3000); }

// Presentation starts over at the state: a present is forced, the pacer, the smoothing and the
// frame-rate counters forget the frames before it, dynamic resolution does not judge the catch-up
// frames, the sound queued before the load is dropped, and the renderers take the new VRAM.
void presentation_restart(bool movie_showing) {
    s_force_present_after_load = true;
    s_disabled_frame_presented = false;
    present_session_reset();
    fps_readout_counters_reset();
    g_dynres.pending_hold_s = 2.0;
    g_audio_cycle_resync = 1;
    presentation_movie_reset(movie_showing);
    gpu_hd_textures_restage();
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

void on_loaded() {
    debug_server_note_savestate_loaded();
    // The movie timeline, the projection captures (never paired across a load), the mouse and the
    // mods' per-load state start over.
    gl_window_new_timeline();
    psx_projection_reset_session();
    psx_local_mouse_reset();
    KestrivelV4::mod_runtime_on_savestate_loaded();
    psx_netplay_on_state_loaded();
    const bool depth24 = gpu_display_is_depth24() != 0;
    presentation_restart(depth24);
    platform::log_notice(
        "state loaded: queued sound dropped, 24-bit movie state reset (picture %s), dynamic resolution held for 2 s",
        depth24 ? "24-bit" : "15-bit");
    post_load_probe_arm();
}

// A rollback snapshot: the same restart without the pacing and mouse resets of a player's load; the
// movie state is reset only where a movie can be running (a 24-bit picture, the decoder busy lately,
// a movie or XA stream on the CD), and it keeps whether one is.
void on_rb_snap_loaded() {
    gl_window_new_timeline();
    g_audio_cycle_resync = 1;
    s_force_present_after_load = true;
    const bool movie = gpu_display_is_depth24() != 0 || mdec_recently_active(8) != 0;
    if (movie || cdrom_xa_stream_active()) presentation_movie_reset(movie);
    gpu_hd_textures_restage();
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

}  // namespace

void savestate_frontend_install() {
    PsxSavestateFrontend f = psx_savestate_frontend_defaults();
    f.on_notify = on_notify;
    f.on_refused = on_refused;
    f.on_loaded = on_loaded;
    f.on_rb_snap_loaded = on_rb_snap_loaded;
    f.mount_disc = psx_frontend_savestate_mount_disc;
    f.mount_result = psx_frontend_savestate_mount_result;
    f.show_message = host_osd_push;
    g_savestate_frontend = f;
    host_osd_set_message_sink(savestate_menu_take_message);
}

void psx_mod_set_savestate_blocked(int blocked) { savestate_set_title_blocked(blocked ? 1 : 0); }

void psx_mod_set_rewind_blocked(int blocked) { psx_rewind_set_title_blocked(blocked ? 1 : 0); }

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
    // Unconfigured, the request itself refuses and says why.
    if (save || !savestate_configured()) return save ? savestate_request_save(slot) : savestate_request_load(slot);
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
