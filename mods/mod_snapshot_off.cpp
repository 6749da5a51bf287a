// No mod registers a snapshot guard or section in this build: states may always be taken, the blob
// is empty, the layout cookie is 0 and a container that carries a mod blob is refused.
#include "mods/mod_snapshot.h"

int psx_mod_snapshot_ready() { return 1; }
int psx_mod_snapshot_capture(uint8_t** out_blob, uint32_t* out_size) {
    if (out_blob) *out_blob = nullptr;
    if (out_size) *out_size = 0;
    return 1;
}
uint32_t psx_mod_snapshot_layout_cookie() { return 0; }
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0 ? 1 : 0; }
int psx_mod_snapshot_validate(const uint8_t*, uint32_t) { return 0; }
int psx_mod_snapshot_read(const uint8_t*, uint32_t) { return 0; }
void psx_mod_snapshot_notify_loaded(const uint8_t*, size_t) {}
