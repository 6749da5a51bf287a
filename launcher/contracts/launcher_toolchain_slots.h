// The toolchain callbacks a setup host hands the launcher, in the shapes the launcher's flat
// game-information record declares them. The launcher calls them from its background job
// thread, one job at a time, with a message buffer of 640 bytes.
#pragma once

#include <cstddef>

extern "C" {

// A job's progress: its context, the completed fraction (0 to 1; -1 when the text alone is new)
// and a status text.
typedef void (*DravikLauncherCProgressFn)(void* context, float fraction, const char* text);

// Nonzero when a usable toolchain is active (repairs first; may take seconds).
typedef int (*DravikLauncherCToolchainIsReadyFn)(void);
// mode 0 installs only from archive, 1 may download, 2 updates; nonzero on success, otherwise a
// sentence for the player in message.
typedef int (*DravikLauncherCEnsureToolchainFn)(int mode, const char* archive, char* message, size_t message_size,
                                                DravikLauncherCProgressFn progress, void* context);
// The explanation of a failed toolchain check, or null when there is none.
typedef const char* (*DravikLauncherCToolchainRepairNoteFn)(void);
// Nonzero when a newer pack is published; both versions are written (empty when unknown).
typedef int (*DravikLauncherCToolchainUpdateFn)(char* local_version, size_t local_size, char* remote_version,
                                                size_t remote_size);

}  // extern "C"

// The four toolchain slots of the game-information record; null slots mean the host offers
// no toolchain handling.
struct DravikLauncherCToolchainSlots {
    DravikLauncherCToolchainIsReadyFn toolchain_is_ready;
    DravikLauncherCEnsureToolchainFn ensure_toolchain;
    DravikLauncherCToolchainRepairNoteFn toolchain_repair_note;
    DravikLauncherCToolchainUpdateFn toolchain_update_available;
};
