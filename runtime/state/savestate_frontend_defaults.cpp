// The front-end record of the save-state requests before the host fills it: results go unseen and
// no other disc can be staged.
#include <cstdio>

#include "psx/savestate_frontend.h"

namespace {
void no_notify(int, int, int) {}
void no_refused(int, int, const char*) {}
void no_loaded() {}
int no_mount(int32_t, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    return 0;
}
void no_mount_result(int32_t, int) {}
void no_message(const char*, int) {}
}  // namespace

PsxSavestateFrontend psx_savestate_frontend_defaults() {
    return PsxSavestateFrontend{no_notify, no_refused, no_loaded, no_loaded, no_mount, no_mount_result, no_message};
}

PsxSavestateFrontend g_savestate_frontend = psx_savestate_frontend_defaults();
