/*
 * Takes a BIOS path the player picked, has the host judge it, and then stores it, holds it for
 * confirmation or refuses it. All state lives in LauncherModel: settings.bios_path is the path in
 * force, bios_pending_path waits for the confirmation, and bios_previous_path with
 * bios_revert_pending is the way back. An accepted switch passes through continue_switch, which
 * starts a preparation, opens the wizard or restores the old path. The yes/no queries in the lower
 * half read flags that launcher_model_refresh_bios_status sets, so a change of path must be
 * followed by a refresh before they are asked.
 */
#include "launcher/launcher_bios_flow.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_profile_apply.h"

namespace {

const char kNeedsPrepare[] =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

// Must hold before verify is called, since verify goes through m->game and a callback without
// checking either.
bool has_callback(const LauncherModel* m) { return m->game && (m->game->bios_verify_ex || m->game->bios_verify); }

// The host's verdict on a path; the callback's answer. This family's callbacks take no image path:
// the host judges the BIOS against the disc it verified last.
int verify(const LauncherModel* m, const char* path, DravikLauncherCBiosVerify* r) {
    // Zeroed so that a field the callback leaves alone reads as "no" and the note as empty.
    std::memset(r, 0, sizeof *r);
    const DravikLauncherCGameInfo* g = m->game;
    // The extended callback wins when the host supplies both; it also gets the host's user
    // pointer.
    if (g->bios_verify_ex)
        return g->bios_verify_ex(g->bios_verify_user, path, r);
    return g->bios_verify(path, r);
}

bool image_selected(const LauncherModel* m) { return m->rom_loaded && m->rom_path[0]; }

bool prepare_callback(const LauncherModel* m) {
    return m->game && (m->game->prepare_media_progress || m->game->prepare_media);
}

// Settles whatever path is in settings.bios_path: the way back is dropped, then the flags are
// rebuilt and the path files written. Callers store the path first, and anything they still need
// from bios_previous_path must be copied before this call.
void apply(LauncherModel* m) {
    m->bios_pending_path[0] = 0;
    m->bios_revert_pending = false;
    m->bios_previous_path[0] = 0;
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// An accepted switch goes on to BIOS preparation, disc preparation or the wizard.
void continue_switch(LauncherModel* m) {
    // Without setup on offer nothing can be prepared from here, so a switch that still has a way
    // back is undone.
    if (!m->offer_setup) {
        if (m->bios_revert_pending) lm_restore_previous_bios(m);
        m->bios_regen_from_setup = false;
        return;
    }
    const bool from_setup = m->bios_regen_from_setup;
    m->setup_open = m->bios_confirm_open = m->bios_play_prompt_open = false;
    // Tried before the toolchain and disc checks, because this preparation depends on neither. The
    // way back stays pending on this return.
    if (m->game && m->game->bios_prepare && m->settings.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (m->offer_toolchain) {
        // Asks the host again, as the toolchain may have become ready since the flag was set. The
        // answer can raise the flag but not lower it.
        if (m->game && m->game->toolchain_is_ready && m->game->toolchain_is_ready()) m->toolchain_ready = true;
        if (!m->toolchain_ready) {
            // With no toolchain, the wizard opens at step 0 if the player came from it or the
            // setup needs a build, and the way back is kept. Otherwise the old BIOS returns and
            // the windows closed above stay closed.
            if (from_setup || m->setup_requires_build) {
                m->setup_open = true;
                m->setup_step = 0;
                m->bios_regen_from_setup = false;
            } else if (m->bios_revert_pending) {
                lm_restore_previous_bios(m);
            }
            return;
        }
    }
    if (image_selected(m) && prepare_callback(m)) {
        lm_persist_setup_sidecars(m);
        launcher_model_start_prepare_disc(m, m->rom_path);
        return;
    }
    // Reached when no disc is selected or the host cannot prepare one: nothing was started, so the
    // switch is undone and the wizard opens at step 1.
    if (m->bios_revert_pending) lm_restore_previous_bios(m);
    m->setup_open = true;
    m->setup_step = 1;
    m->bios_regen_from_setup = false;
}

}  // namespace

// Null or empty input gives an empty string, which callers use as "no BIOS image chosen". A
// relative path is resolved against the working folder and ".." is folded by text alone:
// "bios/../a.bin" in /games becomes "/games/a.bin".
void lm_full_path(const char* path, char out[512]) {
    out[0] = 0;
    if (!path || !*path) return;
    // The full path (the file need not exist) when it fits 260 characters, else the path unchanged.
    std::error_code ec;
    const std::string full = std::filesystem::absolute(std::filesystem::path(path), ec).lexically_normal().string();
    safe_copy(out, 512, !ec && full.size() < 260 ? full.c_str() : path);
}

// The copy has to come before apply, which empties bios_previous_path. An empty previous path is
// valid and means a return to having no image chosen.
void lm_restore_previous_bios(LauncherModel* m) {
    safe_copy(m->settings.bios_path, m->bios_previous_path);
    apply(m);
}

// The counterpart of lm_restore_previous_bios: the new path stays and the old one is forgotten.
// The path in force does not change, so the status is not refreshed.
void lm_drop_bios_revert(LauncherModel* m) {
    m->bios_revert_pending = false;
    m->bios_previous_path[0] = 0;
    m->bios_pending_path[0] = 0;
    lm_persist_setup_sidecars(m);
}

// Rebuilds the flags and the status text from settings.bios_path. Everything is cleared first, so
// each early return leaves a consistent set, and a refusal message from
// launcher_model_request_bios_path lasts until the next refresh.
void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    m->bios_status_text[0] = 0;
    m->bios_ok = m->bios_warning = m->bios_needs_prepare = m->bios_builtin = m->bios_refused = false;
    m->bios_bundled_ok = true;
    if (!m->title_uses_bios) {
        m->bios_ok = true;
        return;
    }
    const char* path = m->settings.bios_path;
    // With no host callback the one test left is whether the file opens; its content is not
    // judged.
    if (!has_callback(m)) {
        if (!path[0]) {
            m->bios_ok = true;
            safe_copy(m->bios_status_text, "Using OpenBIOS.");
        } else if (lm_file_opens(path)) {
            m->bios_ok = true;
        } else {
            safe_copy(m->bios_status_text, "BIOS file not found.");
        }
        return;
    }
    DravikLauncherCBiosVerify r;
    // The empty path asks about the bundled BIOS. It is asked even when an image is chosen,
    // because launcher_model_setup_bios_blocks_generate needs bios_bundled_ok as well. If this
    // call fails, the flag keeps the true set above.
    if (verify(m, "", &r)) {
        m->bios_bundled_ok = r.verdict || r.further;
        if (!path[0]) {
            m->bios_ok = r.verdict || r.further;
            m->bios_builtin = r.further != 0;
            m->bios_warning = r.crc_warning != 0;
            if (r.note[0])
                safe_copy(m->bios_status_text, r.note);
            else if (m->bios_bundled_ok && !m->bios_required_label)
                safe_copy(m->bios_status_text, "Using OpenBIOS.");
            return;
        }
    } else if (!path[0]) {
        safe_copy(m->bios_status_text, "BIOS verification failed.");
        return;
    }
    if (!verify(m, path, &r)) {
        safe_copy(m->bios_status_text, "BIOS verification failed.");
        return;
    }
    // Example: verdict 0, further 0 and fixable 1 give bios_ok false and bios_needs_prepare true,
    // so the image blocks play until it has been prepared.
    m->bios_builtin = r.further != 0;
    m->bios_ok = r.verdict || r.further;
    m->bios_warning = r.crc_warning != 0;
    m->bios_needs_prepare = r.fixable != 0;
    safe_copy(m->bios_status_text, r.note);
}

// Leaves early when the choice changes nothing. Otherwise an empty choice is stored whatever the
// host answers, a usable image is stored at once, an unusable one is refused, and a fixable one
// needs a preparation, even if it is usable too.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char candidate[512];
    lm_full_path(path, candidate);
    if (candidate[0] && lps_streq_ci(candidate, m->settings.bios_path)) return;
    if (!candidate[0] && !m->settings.bios_path[0]) return;
    if (!has_callback(m)) {
        safe_copy(m->settings.bios_path, candidate);
        apply(m);
        return;
    }
    DravikLauncherCBiosVerify r;
    if (!verify(m, candidate, &r)) {
        if (!candidate[0]) {
            m->settings.bios_path[0] = 0;
            apply(m);
            return;
        }
        // A failed call may have left r half filled, so it is rebuilt as "fixable": the player is
        // asked about the image instead of being refused.
        std::memset(&r, 0, sizeof r);
        r.fixable = 1;
        safe_copy(r.note, "BIOS verification failed.");
    }
    if (!candidate[0]) {
        m->settings.bios_path[0] = 0;
        apply(m);
        return;
    }
    const bool usable = r.verdict || r.further;
    // The path in force and its flags stay as they were; just the message and bios_refused change.
    if (!usable && !r.fixable) {
        safe_copy(m->bios_status_text, r.note[0] ? r.note : "That file is not a usable BIOS.");
        m->bios_refused = true;
        return;
    }
    if (!r.fixable) {
        safe_copy(m->settings.bios_path, candidate);
        apply(m);
        return;
    }
    safe_copy(m->bios_pending_path, candidate);
    const char* sentence = r.note[0] ? r.note : kNeedsPrepare;
    safe_copy(m->bios_status_text, sentence);
    // Outside the wizard settings.bios_path is untouched until launcher_model_bios_confirm_accept,
    // so cancelling has no path to restore.
    if (!m->setup_open) {
        m->bios_confirm_open = true;
        return;
    }
    // Inside the wizard the switch is taken at once; a failed preparation restores the old path.
    char kept[160];
    safe_copy(kept, sentence);
    // A second pick before the first is settled keeps the original way back: going from A to B to
    // C leaves A as the previous path, not the unprepared B.
    if (!m->bios_revert_pending) safe_copy(m->bios_previous_path, m->settings.bios_path);
    safe_copy(m->settings.bios_path, candidate);
    m->bios_revert_pending = true;
    launcher_model_refresh_bios_status(m);
    // The refresh rewrote the status text; the kept sentence fills in if it ended up empty.
    if (!m->bios_status_text[0]) safe_copy(m->bios_status_text, kept);
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char full[512];
    lm_full_path(path, full);
    safe_copy(m->settings.bios_path, full);
    apply(m);
}

// The old path must be saved before the pending one overwrites it. The way back is then left for
// continue_switch to use or keep.
void launcher_model_bios_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_confirm_open = false;
    safe_copy(m->bios_previous_path, m->settings.bios_path);
    safe_copy(m->settings.bios_path, m->bios_pending_path);
    m->bios_revert_pending = true;
    launcher_model_refresh_bios_status(m);
    continue_switch(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_open = false;
    m->bios_pending_path[0] = 0;
    if (m->bios_regen_from_setup) {
        m->bios_regen_from_setup = false;
        m->setup_open = true;
    }
    // Replaces the question's sentence with the status of the path still in force.
    launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = true;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_prompt_open = false;
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = false;
}

// The path is already in settings here, so no previous path is recorded; continue_switch restores
// one only if a switch was pending before.
void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_play_prompt_open = false;
    continue_switch(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
    if (!launcher_model_can_start_bios_regen(m)) return;
    // Noted before continue_switch closes the wizard, so that it knows where to return.
    if (m->setup_open) m->bios_regen_from_setup = true;
    continue_switch(m);
}

int launcher_model_bios_applies(const LauncherModel* m) { return m && m->title_uses_bios && !m->bios_builtin ? 1 : 0; }

int launcher_model_bundled_bios_offered(const LauncherModel* m) { return m && m->bios_bundled_ok ? 1 : 0; }

int launcher_model_bios_missing(const LauncherModel* m) {
    return m && m->title_uses_bios && !m->bios_builtin && !m->bios_ok ? 1 : 0;
}

// Answers 0 while a job runs or the disc itself is missing or not accepted, so the BIOS is not
// blamed for those. With no image chosen it also answers 0. When a label is set or a preparation
// is due, bios_needs_prepare alone decides; otherwise bios_ok does.
int launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->title_uses_bios || m->job_running) return 0;
    if (!image_selected(m) || std::strcmp(m->rom_size_text, "--") == 0) return 0;
    if (lm_disc_profile(m) && (m->disc_status == 0 || m->disc_status == 3)) return 0;
    if (!m->settings.bios_path[0]) return 0;
    if (m->bios_required_label || m->bios_needs_prepare) return m->bios_needs_prepare ? 1 : 0;
    return m->bios_ok ? 0 : 1;
}

int launcher_model_setup_bios_blocks_generate(const LauncherModel* m) {
    // Blocks only when nothing is left to build with: the bundled BIOS is not usable, and the
    // chosen image is neither usable nor preparable.
    return m && m->title_uses_bios && !m->bios_bundled_ok && !m->bios_ok && !m->bios_needs_prepare ? 1 : 0;
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
    return m && m->offer_setup && m->title_uses_bios && m->settings.bios_path[0] && m->bios_needs_prepare ? 1 : 0;
}

// Null means either "not blocked" or "nothing to regenerate", so
// launcher_model_can_start_bios_regen tests the need separately. The order follows
// continue_switch: with a bios_prepare callback the disc is irrelevant, without it the disc must
// be ready. A three-disc set with two discs located is still blocked.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
    if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    if (m->game && m->game->bios_prepare) return nullptr;
    if (!prepare_callback(m)) return "Generate is unavailable (project/SDK not found)";
    if (!image_selected(m) || std::strcmp(m->rom_size_text, "--") == 0) return "Select a disc image first";
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
        return "Locate every disc of the set first";
    if (lm_disc_profile(m) && (m->disc_status == 0 || m->disc_status == 3)) return "Disc image not accepted";
    return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
    return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m) ? 1 : 0;
}

int launcher_model_bios_prepare_available(const LauncherModel* m) {
    return m && m->offer_setup && m->game && m->game->bios_prepare ? 1 : 0;
}

// Null or empty host text falls back to the built-in wording, as in the next two functions. The
// result belongs to the host or is a literal, so callers must not free it.
const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
    const char* t = m && m->game ? m->game->bios_prepare_title : nullptr;
    return t && *t ? t : "Prepare this BIOS";
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
    const char* t = m && m->game ? m->game->bios_prepare_note : nullptr;
    return t && *t ? t
                   : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                     "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
    const char* t = m && m->game ? m->game->bios_prepare_button : nullptr;
    return t && *t ? t : "Prepare BIOS";
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->offer_setup && !m->setup_requires_build && prepare_callback(m) ? 1 : 0;
}
