// The launcher's long operations on one background thread: disc preparation, rebuilds, the
// toolchain, movie optimisation, BIOS preparation. One job slot; the poll on the UI thread frees it
// and applies the result to the model.
#pragma once

struct LauncherModel;

void launcher_model_start_prepare_disc(LauncherModel* model, const char* image_path);
void launcher_model_start_rebuild(LauncherModel* model);
// A rebuild without the start checks (also chained after a disc preparation).
void launcher_model_begin_rebuild_locked(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
void launcher_model_begin_bios_prepare(LauncherModel* model);
// Queues a mod resource import; this build's mod provider offers no import, so nothing is queued.
void launcher_model_import_mod_resource(LauncherModel* model, const char* package, const char* feature,
                                        const char* resource, const char* file);
void launcher_model_start_pending_mod_import(LauncherModel* model);
// Takes progress and a finished result; once per frame while a job runs or the wizard is open.
void launcher_model_poll_prepare_disc(LauncherModel* model);
// 1 when setup_error_text is new and should be scrolled into view.
int launcher_model_setup_error_reveal(LauncherModel* model);
