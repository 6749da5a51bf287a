/*
 * Runs the launcher's long tasks (disc preparation, builds, toolchain install, FMV optimization,
 * BIOS preparation) through host callbacks on a detached worker thread. A start function checks
 * its preconditions and claims the single job slot; the worker calls the host and stores progress
 * and result in that slot under a mutex. The model that started the job must keep polling: the
 * poll copies progress into the model, frees the slot when the worker is done and applies the
 * result. Applying a disc result may start a rebuild at once, so the slot has to be free before
 * results are handled.
 */
#include "launcher/launcher_jobs.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// The one job slot. The paths, kind and mode are written before the thread starts and stay
// unchanged while it runs, so the worker reads them without the lock; progress and results are
// exchanged under it.
struct LauncherPrepJob {
    // Non-null marks the slot as taken, from the start until this same model polls the finished
    // job.
    LauncherModel* model;
    char input_path[512];
    char output[512];
    char message[640];
    char progress_text[256];
    char toolchain_zip[512];
    // Negative while no fraction is known; the poll then leaves the model's value alone.
    float progress;
    // 1 rebuild, 2 toolchain, 3 PGO optimize, 4 FMV timing, 5 BIOS; any other value prepares the
    // disc.
    int kind;
    // For kind 2 only: 0 installs from the chosen zip, 1 downloads a first install, 2 downloads an
    // update.
    int toolchain_mode;
    int result;
    int start_pending;
    int done;
    int progress_dirty;
    // The host's callbacks, copied at the start so the worker never reads the model.
    const DravikLauncherCGameInfo* game;
};

LauncherPrepJob g_prep_job;
std::mutex g_prep_lock;

// Handed to the host callbacks with the job as context. Null or empty text keeps the previous
// line, so a host can report a new fraction alone.
void prep_progress_cb(void* context, float progress, const char* text) {
    auto* job = static_cast<LauncherPrepJob*>(context);
    if (!job) return;
    std::lock_guard<std::mutex> hold(g_prep_lock);
    job->progress = progress;
    if (text && *text) safe_copy(job->progress_text, text);
    job->progress_dirty = 1;
}

// Calls the host without holding g_prep_lock: the progress callback takes that same non-recursive
// mutex, so holding it here would deadlock at the first report.
void prep_thread_main(LauncherPrepJob* job) {
    // The worker owns output, message and result until it publishes done.
    char output[512] = "", message[640] = "";
    int result = 0;
    // Only the pointer was copied, so the host's record has to outlive the worker.
    const DravikLauncherCGameInfo* g = job->game;
    auto missing = [&](const char* text) { safe_copy(message, text); };
    // Without a callback result stays 0, so the text passed here reaches the user as the job's
    // failure message.
    auto build = [&](DravikLauncherCJobFn fn, const char* text) {
        if (fn)
            result = fn(job->input_path, output, sizeof output, message, sizeof message, prep_progress_cb, job);
        else
            missing(text);
    };
    switch (job->kind) {
        case 1: build(g ? g->rebuild_game : nullptr, "No rebuild callback."); break;
        case 2:
            if (g && g->ensure_toolchain) {
                result = g->ensure_toolchain(job->toolchain_mode, job->toolchain_zip[0] ? job->toolchain_zip : nullptr,
                                             message, sizeof message, prep_progress_cb, job);
                // This callback yields no path, so output gets a marker; for this kind the poll
                // looks at result alone.
                if (result) safe_copy(output, "ok");
            } else {
                missing("No toolchain ensure callback.");
            }
            break;
        case 3: build(g ? g->pgo_optimize : nullptr, "No PGO optimize callback."); break;
        case 4: build(g ? g->fmv_timing_optimize : nullptr, "No FMV timing optimize callback."); break;
        case 5:
            if (g && g->bios_prepare) {
                result = g->bios_prepare(job->input_path, message, sizeof message, prep_progress_cb, job);
                if (result) safe_copy(output, "ok");
            } else {
                missing("No BIOS prepare callback.");
            }
            break;
        default:
            // The variant with progress is preferred; the plain one runs without any report, so
            // the status text stays as it was at the start.
            if (g && g->prepare_media_progress)
                build(g->prepare_media_progress, "");
            else if (g && g->prepare_media)
                result = g->prepare_media(job->input_path, output, sizeof output, message, sizeof message);
            else
                missing("No prepare callback.");
            break;
    }
    // Output, message, result and done change under one lock, so a poll sees either an unfinished
    // job or the complete result. The worker must not touch the slot after this block, because the
    // poll may already have given it to the next job.
    std::lock_guard<std::mutex> hold(g_prep_lock);
    std::memcpy(job->output, output, sizeof output);
    std::memcpy(job->message, message, sizeof message);
    job->result = result ? 1 : 0;
    job->done = 1;
}

// The thread is detached and never joined; done is the only sign that it finished.
void start_thread(LauncherModel* m) {
    try {
        std::thread(prep_thread_main, &g_prep_job).detach();
    } catch (const std::system_error&) {
        {
            // Without this release the slot would stay taken by a job that never ran, and every
            // later start would be refused.
            std::lock_guard<std::mutex> hold(g_prep_lock);
            g_prep_job.model = nullptr;
        }
        m->job_running = false;
        safe_copy(m->setup_error_text, "Failed to start prepare thread.");
        m->job_status_text[0] = 0;
    }
}

const char* host_text(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// The common start: the slot is taken for this model and the worker started.
bool start_job(LauncherModel* m, int kind, const char* input, const char* title, const char* status,
               int toolchain_mode = 0, const char* zip = nullptr) {
    // A refused start returns false and leaves the model as it was.
    if (!m || m->job_running) return false;
    {
        std::lock_guard<std::mutex> hold(g_prep_lock);
        if (g_prep_job.model) return false;  // another model's result is still unpolled
        // Wipes the previous job's done flag and texts, which the next poll would otherwise take
        // for the new job's result.
        std::memset(&g_prep_job, 0, sizeof g_prep_job);
        g_prep_job.model = m;
        g_prep_job.kind = kind < 0 || kind > 6 ? 0 : kind;
        g_prep_job.progress = -1;
        g_prep_job.toolchain_mode = toolchain_mode;
        g_prep_job.game = m->game;
        safe_copy(g_prep_job.input_path, input);
        safe_copy(g_prep_job.toolchain_zip, zip);
    }
    // The model is marked as running before the thread is started, because start_thread clears the
    // mark again when no thread can be created; the other order would leave it set with no job
    // behind it.
    m->job_running = true;
    m->job_pulse = 0;
    m->job_progress = -1;
    m->setup_error_text[0] = 0;
    // A null title keeps the current one, as the rebuild that follows a disc preparation does; an
    // empty title is still copied.
    if (title) safe_copy(m->job_title, title);
    safe_copy(m->job_status_text, status);
    // Forgetting the shown text lets the same error from a new job count as new in
    // launcher_model_setup_error_reveal.
    m->setup_error_shown[0] = 0;
    m->setup_error_reveal_frames = 0;
    start_thread(m);
    return true;
}

// Brings the wizard back at step 1 when the job came from setup or setup still needs a build. The
// regeneration flag serves one result and is cleared either way.
void reopen_wizard(LauncherModel* m) {
    if (m->bios_regen_from_setup || m->setup_requires_build) {
        m->setup_open = true;
        m->setup_step = 1;
    }
    m->bios_regen_from_setup = false;
}

// The earlier BIOS is restored first, so the error text written afterwards is what remains on
// screen. The host's message wins over the fallback unless it is empty.
void failed(LauncherModel* m, const char* message, const char* fallback) {
    if (m->bios_revert_pending) lm_restore_previous_bios(m);
    m->job_status_text[0] = 0;
    safe_copy(m->setup_error_text, message[0] ? message : fallback);
}

// Success needs an output path as well as a good result, since that path becomes the new ROM; a
// good result with empty output is handled as a failure.
void disc_result(LauncherModel* m, bool ok, const char* output, const char* message) {
    const DravikLauncherCGameInfo* g = m->game;
    if (ok && output[0]) {
        launcher_model_set_rom(m, output);
        m->setup_error_text[0] = 0;
        if (g && g->rebuild_after_prepare && g->rebuild_game) {
            safe_copy(m->job_status_text, host_text(g->prepare_done_text, "Sources ready — starting build…"));
            // The pending BIOS change is left open here: the rebuild's own result later drops the
            // way back or restores the earlier BIOS.
            launcher_model_begin_rebuild_locked(m);
            return;
        }
        m->bios_revert_pending = false;
        m->bios_previous_path[0] = m->bios_pending_path[0] = 0;
        lm_persist_setup_sidecars(m);
        m->bios_regen_from_setup = false;
        m->setup_build_done = true;
        safe_copy(m->job_status_text, host_text(g ? g->prepare_done_text : nullptr, "Disc ready."));
        return;
    }
    // Taken before the failure handling and the new verification, which may change the status.
    const int before = m->disc_status;
    failed(m, message, "Disc prepare failed.");
    reopen_wizard(m);
    if (lm_disc_profile(m)) {
        run_verify(m);
        // True only if the status is 3 now and either was not 3 before this failure or had already
        // been put down to setup. A disc that was at 3 beforehand with the flag clear keeps it
        // clear.
        m->disc_refused_by_setup = m->disc_status == 3 && (before != 3 || m->disc_refused_by_setup);
    }
}

// Shared ending of kinds 1, 3 and 4, which differ only in their texts. On success the way back to
// the earlier BIOS is dropped before the sidecars are saved.
void build_result(LauncherModel* m, int kind, bool ok, const char* output, const char* message) {
    const DravikLauncherCGameInfo* g = m->game;
    struct Texts {
        const char* done;
        const char* host_done;
        const char* restarting;
        const char* fail;
    };
    const Texts t = kind == 1   ? Texts{"Build complete.", g ? g->rebuild_exit_text : nullptr,
                                      "Build complete — restarting…", "Rebuild failed."}
                    : kind == 3 ? Texts{"FMV optimize complete.", g ? g->pgo_exit_text : nullptr,
                                        "FMV optimize complete — restarting…", "FMV optimize failed."}
                                : Texts{"FMV timing applied.", g ? g->fmv_timing_exit_text : nullptr,
                                        "FMV timing applied — restarting…", "FMV timing apply failed."};
    // The output is the path of the built product, so an empty one fails the job whatever the
    // result says.
    if (!ok || !output[0]) {
        failed(m, message, t.fail);
        reopen_wizard(m);
        return;
    }
    safe_copy(m->product_build_path, output);
    lm_drop_bios_revert(m);
    m->bios_regen_from_setup = false;
    lm_persist_setup_sidecars(m);
    m->setup_build_done = true;
    safe_copy(m->job_status_text, host_text(t.host_done, t.done));
    m->setup_error_text[0] = 0;
    if (g && g->relaunch_after_build) {
        // Replaces the completion text set just above, since the launcher is about to hand over
        // through outcome.
        safe_copy(m->job_status_text, t.restarting);
        m->outcome = 3;
    }
}

}  // namespace

void launcher_model_start_prepare_disc(LauncherModel* m, const char* image_path) {
    if (!m || m->job_running || !image_path || !*image_path) return;
    if (!m->game || !(m->game->prepare_media_progress || m->game->prepare_media)) return;
    // An unchanged path, which may be m->rom_path itself, is not set again.
    if (std::strcmp(image_path, m->rom_path) != 0) launcher_model_set_rom(m, image_path);
    lm_persist_setup_sidecars(m);
    start_job(m, 0, image_path, "", host_text(m->game->prepare_status_text, "Preparing disc image…"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
    if (!m || m->job_running || !m->game || !m->game->rebuild_game) return;
    if (!m->rom_path[0]) {
        safe_copy(m->setup_error_text, "Select a ROM before rebuilding.");
        return;
    }
    start_job(m, 1, m->rom_path, "", host_text(m->game->rebuild_progress_text, "Building game…"));
}

// Used when a disc result leads straight into a build. start_job takes g_prep_lock itself, so the
// caller must not hold it. A missing rebuild callback is not checked here; the worker reports it
// as a failed job.
void launcher_model_begin_rebuild_locked(LauncherModel* m) {
    if (!m) return;
    start_job(m, 1, m->rom_path, nullptr,
              host_text(m->game ? m->game->rebuild_progress_text : nullptr, "Building game…"));
}

// Settles the toolchain step in order: nothing offered or already usable moves on to step 1
// without a job, otherwise a download or a zip install starts. An update that is offered and not
// skipped bypasses the "already usable" exit.
void launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->job_running) return;
    if (!m->offer_toolchain) {
        m->toolchain_ready = true;
        m->setup_step = 1;
        return;
    }
    const DravikLauncherCGameInfo* g = m->game;
    const bool update = m->toolchain_update_offered && !m->toolchain_update_skipped;
    if (!update) {
        if (m->toolchain_ready || (g && g->toolchain_is_ready && g->toolchain_is_ready())) {
            m->toolchain_ready = true;
            m->setup_step = 1;
            safe_copy(m->job_status_text, "Using existing portable toolchain.");
            m->setup_error_text[0] = 0;
            return;
        }
    } else if (!m->toolchain_ready && g && g->toolchain_is_ready) {
        g->toolchain_is_ready();
    }
    if (!g || !g->ensure_toolchain) {
        safe_copy(m->setup_error_text, "Toolchain install is not available in this build.");
        return;
    }
    const char* title = update ? "Updating build tools…" : "Installing build tools…";
    // Automatic download takes precedence, so a zip path that is also set is ignored while it is
    // on.
    if (m->toolchain_auto_download)
        start_job(m, 2, "", title, update ? "Downloading toolchain update…" : "Downloading portable cmake/clang…",
                  update ? 2 : 1);
    else if (m->toolchain_zip_path[0])
        start_job(m, 2, "", title, "Installing toolchain from zip…", 0, m->toolchain_zip_path);
    else
        safe_copy(m->setup_error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
}

// Skipping requires a toolchain that is already ready, because it moves on to step 1 without
// installing anything.
void launcher_model_skip_toolchain_update(LauncherModel* m) {
    if (!m || !m->offer_toolchain || !m->toolchain_ready || !m->toolchain_update_offered) return;
    m->toolchain_update_skipped = true;
    m->setup_step = 1;
    m->setup_error_text[0] = 0;
    safe_copy(m->job_status_text, "Keeping current toolchain — continue with BIOS and disc.");
}

// Also 1 when the step can still start an install. With a ready toolchain, a pending update, no
// automatic download and no zip it gives 0; once the update is skipped the same model gives 1.
int launcher_model_can_advance_toolchain(const LauncherModel* m) {
    if (!m) return 0;
    if (!m->offer_toolchain) return 1;
    if (m->job_running) return 0;
    const bool update = m->toolchain_update_offered && !m->toolchain_update_skipped;
    if (!update && m->toolchain_ready) return 1;
    return m->toolchain_auto_download || m->toolchain_zip_path[0] ? 1 : 0;
}

// Only opens the confirmation; the job starts in launcher_model_pgo_confirm_accept.
void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->game && m->game->pgo_optimize) m->pgo_confirm_open = true;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->pgo_confirm_open = false;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
    // Checked again because a job may have started while the confirmation was open; in that case
    // the confirmation stays open.
    if (!m || m->job_running || !m->game || !m->game->pgo_optimize) return;
    m->pgo_confirm_open = false;
    if (!m->rom_path[0]) {
        safe_copy(m->setup_error_text, "Select a disc image before optimizing FMV.");
        return;
    }
    start_job(m, 3, m->rom_path, "Optimize FMV Playback",
              host_text(m->game->pgo_progress_text, "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->game && m->game->fmv_timing_optimize) m->fmv_timing_confirm_open = true;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m) m->fmv_timing_confirm_open = false;
}

// Follows the same steps as the PGO confirmation: the dialog closes before the ROM check, so a
// missing disc image shows as a setup error, not behind an open dialog.
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->game || !m->game->fmv_timing_optimize) return;
    m->fmv_timing_confirm_open = false;
    if (!m->rom_path[0]) {
        safe_copy(m->setup_error_text, "Select a disc image before applying FMV timing.");
        return;
    }
    start_job(m, 4, m->rom_path, "Apply FMV Timing Opt",
              host_text(m->game->fmv_timing_status_text, "Regenerating sources and rebuilding…"));
}

// Does nothing, and reports nothing, when no BIOS path is set.
void launcher_model_begin_bios_prepare(LauncherModel* m) {
    if (!m || m->job_running || !m->game || !m->game->bios_prepare || !m->settings.bios_path[0]) return;
    char title[128];
    safe_copy(title, host_text(m->game->bios_prepare_title, "Prepare this BIOS"));
    start_job(m, 5, m->settings.bios_path, title,
              host_text(m->game->bios_prepare_progress_text, "Compiling your BIOS for this build…"));
}

void launcher_model_import_mod_resource(LauncherModel*, const char*, const char*, const char*, const char*) {}

void launcher_model_start_pending_mod_import(LauncherModel*) {}

// Meant to be called repeatedly while a job runs. A finished job holds the slot until its own
// model polls here, and until then no other model can start one.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->job_running) return;
    // The pulse grows by 0.02 a call and wraps past 1, so one sweep takes about 50 calls.
    m->job_pulse += 0.02f;
    if (m->job_pulse > 1.0f) m->job_pulse = 0;
    int kind, result;
    char output[512], message[640];
    {
        std::lock_guard<std::mutex> hold(g_prep_lock);
        if (g_prep_job.model != m) return;
        // Runs before the done check, so the last report is still taken over when the job finishes
        // between two polls.
        if (g_prep_job.progress_dirty) {
            if (g_prep_job.progress >= 0) m->job_progress = g_prep_job.progress;
            if (g_prep_job.progress_text[0]) safe_copy(m->job_status_text, g_prep_job.progress_text);
            g_prep_job.progress_dirty = 0;
        }
        if (!g_prep_job.done) return;
        kind = g_prep_job.kind;
        result = g_prep_job.result;
        safe_copy(output, g_prep_job.output);
        safe_copy(message, g_prep_job.message);
        // Everything needed is in locals by now, so the slot can go. Results are handled after the
        // lock is released, because a disc result may call start_job, which locks again and needs
        // a free slot.
        g_prep_job.model = nullptr;
    }
    // Has to be cleared before the result is handled, or start_job would refuse the follow-up
    // rebuild.
    m->job_running = false;
    m->job_progress = -1;
    const bool ok = result != 0;
    switch (kind) {
        case 1:
        case 3:
        case 4: build_result(m, kind, ok, output, message); break;
        case 2:
            if (ok) {
                m->toolchain_ready = true;
                m->toolchain_update_offered = m->toolchain_update_skipped = false;
                m->setup_step = 1;
                m->setup_error_text[0] = 0;
                safe_copy(m->job_status_text, "Build tools ready — continue with BIOS and disc.");
            } else {
                m->job_status_text[0] = 0;
                safe_copy(m->setup_error_text, message[0] ? message : "Toolchain install failed.");
            }
            m->job_title[0] = 0;
            break;
        case 5:
            if (ok) {
                // The new BIOS is kept from here on; the failure branch goes back to the earlier
                // one through failed.
                lm_drop_bios_revert(m);
                launcher_model_refresh_bios_status(m);
                m->setup_error_text[0] = 0;
                safe_copy(m->job_status_text, host_text(m->game ? m->game->bios_prepare_done_text : nullptr, "BIOS ready."));
            } else {
                failed(m, message, "BIOS prepare failed.");
            }
            reopen_wizard(m);
            m->job_title[0] = 0;
            break;
        default: disc_result(m, ok, output, message); break;
    }
}

// Returns 1 on two calls in a row for a new error: the first stores the text and sets the counter
// to 1, the second counts it down to 0, the third returns 0. setup_error_shown must hold the whole
// text, since a shortened copy would differ on each call and the reveal would not end.
int launcher_model_setup_error_reveal(LauncherModel* m) {
    if (!m) return 0;
    if (!m->setup_error_text[0]) {
        m->setup_error_shown[0] = 0;
        m->setup_error_reveal_frames = 0;
        return 0;
    }
    if (std::strcmp(m->setup_error_text, m->setup_error_shown) != 0) {
        safe_copy(m->setup_error_shown, m->setup_error_text);
        m->setup_error_reveal_frames = 1;
        return 1;
    }
    if (m->setup_error_reveal_frames > 0) {
        --m->setup_error_reveal_frames;
        return 1;
    }
    return 0;
}
