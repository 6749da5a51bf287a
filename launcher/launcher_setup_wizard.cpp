/*
 * Derives from the shared LauncherModel whether the setup is open and at which step it starts,
 * whether it may be finished, and whether mods, netplay and a launch are allowed. Initialisation
 * reads the image, BIOS and offer fields, so these must be filled in before it runs, and it needs
 * a non-null model. The gates only read the model and answer 0 for a null one. A launch then moves
 * through launch_state by request, a due check that is polled, and a finish call.
 */
#include "launcher/launcher_setup_wizard.h"

#include <cstring>

#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

bool image_selected(const LauncherModel* m) { return m->rom_loaded && m->rom_path[0]; }
bool size_known(const LauncherModel* m) { return std::strcmp(m->rom_size_text, "--") != 0; }
// Statuses 0 and 3 block a disc; a status such as 2 still passes here, while mods and netplay
// insist on exactly 1.
bool disc_usable(const LauncherModel* m) { return m->disc_status != 0 && m->disc_status != 3; }

}  // namespace

void lm_setup_wizard_init(LauncherModel* m) {
    m->setup_open = false;
    m->setup_step = 1;
    m->toolchain_auto_download = true;
    m->toolchain_ready = m->toolchain_update_offered = m->toolchain_update_skipped = false;
    m->toolchain_installed_version[0] = m->toolchain_latest_version[0] = m->toolchain_zip_path[0] = 0;
    m->setup_build_done = false;
    m->product_build_path[0] = 0;
    const DravikLauncherCGameInfo* g = m->game;
    // A disc handed over and refused is said by name, in the setup and on the dashboard.
    m->handed_disc_note[0] = 0;
    if (g && g->setup_note && *g->setup_note) safe_copy(m->handed_disc_note, g->setup_note);
    m->setup_disc_gone = g && g->setup_disc_gone;
    // Without offer_setup the setup stays closed whatever is absent. A BIOS that only needs
    // preparing does not open it by itself.
    if (m->offer_setup)
        m->setup_open = !image_selected(m) || !size_known(m) ||
                        (m->title_uses_bios && !m->bios_ok && !m->bios_needs_prepare) || (g && g->setup_required);
    if (!m->offer_toolchain) {
        m->toolchain_ready = true;
    } else if (g && g->toolchain_is_ready && g->toolchain_is_ready()) {
        m->toolchain_ready = true;
        if (g->toolchain_update_available) {
            char installed[64] = "", latest[64] = "";
            if (g->toolchain_update_available(installed, sizeof installed, latest, sizeof latest))
                m->toolchain_update_offered = true;
            // The versions are copied even when no update is reported; an empty one leaves the
            // field cleared above.
            if (installed[0]) safe_copy(m->toolchain_installed_version, installed);
            if (latest[0]) safe_copy(m->toolchain_latest_version, latest);
        }
    } else if (g && g->toolchain_repair_note) {
        const char* note = g->toolchain_repair_note();
        if (note && *note) safe_copy(m->job_status_text, note);
    }
    // Step 0 is the toolchain step, used only in an open setup. A ready toolchain with an update
    // offered still starts at 0; with no update it starts at 1.
    m->setup_step = m->setup_open && m->offer_toolchain && (!m->toolchain_ready || m->toolchain_update_offered) ? 0 : 1;
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->job_running || !image_selected(m)) return 0;
    if (m->title_uses_bios && !m->bios_ok) return 0;
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return 0;
    if (m->setup_requires_build && !m->setup_build_done) return 0;
    if (lm_disc_profile(m)) {
        if (!disc_usable(m)) return 0;
        if (m->netplay_available && !m->disc_identity_ready) return 0;
    }
    return 1;
}

void launcher_model_finish_setup(LauncherModel* m) {
    if (!launcher_model_can_finish_setup(m)) return;
    // Runs only once the gate has passed, so an incomplete setup is never persisted.
    lm_persist_setup_sidecars(m);
    m->setup_open = false;
    m->job_status_text[0] = 0;
    m->setup_error_text[0] = 0;
}

int launcher_model_can_open_mods(const LauncherModel* m) {
    if (!m || m->regional_handoff || m->job_running) return 0;
    if (!lm_disc_profile(m)) return 1;
    return image_selected(m) && m->disc_status == 1 ? 1 : 0;
}

int launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !image_selected(m) || !size_known(m)) return 0;
    if (m->game && m->game->offer_rom_patch && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0])
        return 0;
    if (lm_disc_profile(m)) {
        if (!disc_usable(m)) return 0;
    } else if (launcher_model_rom_has_fingerprint(m) && m->rom_verdict != 1) {
        return 0;
    }
    if (m->title_uses_bios && !m->bios_ok) return 0;
    return m->job_running ? 0 : 1;
}

void launcher_model_launch_request(LauncherModel* m) {
    // A repeated request during a launch is ignored, so the state cannot fall back to 1.
    if (m && m->launch_state == 0) m->launch_state = 1;
}

int launcher_model_launch_announced(const LauncherModel* m) { return m && m->launch_state != 0 ? 1 : 0; }

int launcher_model_launch_due(LauncherModel* m) {
    if (!m) return 0;
    if (m->launch_state == 1) {
        m->launch_state = 2;  // one frame is drawn in the launching state first
        return 0;
    }
    // Gives 1 once per request: polls after a request return 0, 1, then 0, as state 3 matches
    // neither branch. A non-zero outcome holds the launch at 2.
    if (m->launch_state == 2 && m->outcome == 0) {
        m->launch_state = 3;
        return 1;
    }
    return 0;
}

void launcher_model_launch_finish(LauncherModel* m, int launched) {
    // A failed launch returns to 0, which lets the next request in; a successful one stays at 3.
    if (m) m->launch_state = launched ? 3 : 0;
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_available) return 0;
    if (!lm_disc_profile(m)) return 1;
    return image_selected(m) && m->disc_status == 1 && m->disc_identity_ready && m->disc_identity[0] ? 1 : 0;
}

int launcher_model_disc_refused_by_setup(const LauncherModel* m) {
    return m && image_selected(m) && m->disc_refused_by_setup && m->disc_status == 3 ? 1 : 0;
}
