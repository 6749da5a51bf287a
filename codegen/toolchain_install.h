// Putting toolchain packs into place and keeping them usable: installs from a ZIP archive,
// downloads, the latest pointers, folders set aside during an install, repairs, and the
// launcher's toolchain callbacks. Shares the state of toolchain_pack.h: one job at a time.
#pragma once

#include <cstddef>

// A job's progress: context, completed fraction (0 to 1) and a status text. May be null.
using ToolchainProgressFn = void (*)(void* context, float fraction, const char* text);

// The explanation of the last failed check, for the launcher; empty when none.
extern char g_tc_repair_note[320];

// Points link at target (a symbolic link). 1 when link holds a usable pack afterwards.
int junction_dir(const char* link, const char* target);
// Points <base>/latest at the pack in (or one level below) pack.
int set_toolchain_latest_pointer(const char* base, const char* pack);
// Puts back packs that an interrupted install left set aside.
void toolchain_put_back_set_aside();
// Checks every latest pointer; nonzero when one names an unhealthy pack (which is kept).
int heal_broken_toolchain_pointers();
// Links the pack of the old per-user cache into the preferred root.
int migrate_legacy_kestrivel_toolchain();
// Packs inside a store-installed Python's package folder: there are none on this system.
int harvest_store_python_toolchain(int promote);
// Makes an installed pack the active one; 1 when it is healthy.
int activate_installed_pack_root(const char* folder);

// The launcher's callbacks.
int host_toolchain_is_ready();
const char* host_toolchain_repair_note();
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* message, size_t size,
                                        ToolchainProgressFn progress, void* context);
int host_toolchain_update_available(char* local_version, size_t local_size, char* remote_version,
                                    size_t remote_size);

int host_install_toolchain_from_zip(const char* archive, ToolchainProgressFn progress, void* context, char* message,
                                    size_t size);
int host_download_and_install_toolchain(ToolchainProgressFn progress, void* context, char* message, size_t size);
int host_local_toolchain_version(char* out, size_t size);
int host_remote_toolchain_version(char* out, size_t size);

// Where packs are published: KESTRIVEL_TOOLCHAIN_RELEASES_URL is the pack repository's web
// address (its releases are under <url>/releases/...), KESTRIVEL_TOOLCHAIN_API_URL the address of
// the same repository in the service's API (<url>/releases/latest answers JSON). Only https
// addresses are used, and plain http on the loopback interface.
struct ToolchainEndpoint {
    const char* url;  // null when unset or refused
    bool loopback;    // http allowed: the address is this machine's own
};
ToolchainEndpoint toolchain_endpoint(const char* variable);
