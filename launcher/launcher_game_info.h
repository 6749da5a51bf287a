// The launcher's flat records that a host fills before the launcher window opens: the game
// information with the host's callbacks, one disc of a multi-disc roster and the disc check's
// result, and the program path the launcher keeps for a relaunch after a rebuild.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_toolchain_slots.h"

extern "C" {

// One disc of the roster: number counted from 1 (0 means its position + 1), a label ("Disc %d"
// when null) and the disc image's path.
struct DravikLauncherCDisc {
    int32_t number;
    const char* label;
    const char* path;
};

// The launcher's disc verification record.
struct DravikLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t iso_header;
    int32_t verdict;  // 1 ok, 2 warning, 3 refused
    int32_t tracks;
    int32_t netplay_disc;
    char fingerprint[65];
    char note[160];
    int32_t regional;
    int32_t serial_check;
    char expected[96];
};

// Fills the record for a non-empty path and returns nonzero; 0 otherwise.
typedef int (*DravikLauncherCDiscVerifyFn)(const char* path, DravikLauncherCDiscVerify* record);
// A background job (generate, rebuild, optimise): disc, out buffer (512 bytes from the launcher),
// message buffer (640 bytes), progress function and its context. Nonzero on success.
typedef int (*DravikLauncherCJobFn)(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                                    DravikLauncherCProgressFn progress, void* context);
// Stores the setup choices; a null disc or BIOS means that choice was not made.
typedef int (*DravikLauncherCPersistSetupFn)(void* user, const char* disc, const char* bios);
// Stores the choices of a multi-disc title: up to 8 discs in disc order.
typedef int (*DravikLauncherCPersistDiscsFn)(void* user, const char* const* discs, int count, const char* bios);

// The game information, as far as this program fills it. Flags are nonzero for on; absent texts
// and callbacks are null. Texts stay valid while the launcher runs.
struct DravikLauncherCGameInfo {
    DravikLauncherCDiscVerifyFn disc_verify;
    int32_t setup_required;  // the launcher opens its setup wizard
    DravikLauncherCPersistSetupFn persist_setup;
    void* persist_setup_user;  // passed to persist_setup and persist_setup_discs
    int32_t offer_generate;
    const char* prepare_media_label;  // the setup action
    const char* prepare_media_note;   // and its description
    const char* prepare_title;        // the generate button
    const char* prepare_status_text;  // while generating
    const char* prepare_done_text;    // after a successful generate
    DravikLauncherCJobFn prepare_media_progress;  // generate
    DravikLauncherCJobFn rebuild_game;
    int32_t rebuild_after_prepare;
    int32_t relaunch_after_build;  // a successful build ends the launcher with its relaunch result
    const char* rebuild_progress_text;
    const char* rebuild_exit_text;
    DravikLauncherCJobFn pgo_optimize;
    const char* pgo_progress_text;
    const char* pgo_exit_text;
    int32_t setup_wizard_required;  // after a job the launcher returns to setup
    int32_t toolchain_needed;       // builds can run here: rebuild is offered
    DravikLauncherCToolchainIsReadyFn toolchain_is_ready;
    DravikLauncherCEnsureToolchainFn ensure_toolchain;
    int32_t offer_setup;  // a setup host is present: the setup group is shown
    DravikLauncherCToolchainUpdateFn toolchain_update_available;
    DravikLauncherCToolchainRepairNoteFn toolchain_repair_note;
    const DravikLauncherCDisc* discs;
    int32_t disc_count;
    DravikLauncherCPersistDiscsFn persist_setup_discs;
};

// Copies the program path kept for a relaunch after code generation into buffer (cut to size)
// and returns 1; 0 when buffer is null, size is 0 or no path is kept.
int dravik_launcher_relaunch_exe(char* buffer, size_t size);

}  // extern "C"

// Keeps the path a successful rebuild job wrote into its out buffer (the product, or the helper
// script when the rebuild was deferred), at most 511 characters; null or empty forgets it.
void dravik_launcher_keep_relaunch_exe(const char* path);
