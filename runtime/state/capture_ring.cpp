// Machine-state captures straight into a snapshot ring's spare buffer.
#include <cstdlib>

#include "netplay/snap_ring.h"
#include "psx/boot_state.h"

namespace {

// Gives the ring a callback that captures the machine state straight into the buffer the ring
// supplies, with the fixed inputs of the capture passed through the opaque user pointer.
struct CaptureUser {
    const CPUState* cpu;
    uint32_t bios_checksum;
    uint32_t entry_word;
};

int capture(void* user, uint32_t, uint8_t** buffer, uint64_t* capacity, uint64_t* out_size) {
    const CaptureUser* u = static_cast<const CaptureUser*>(user);
    size_t cap = size_t(*capacity);
    // A null buffer counts as zero capacity whatever figure came with it, so a stale size is not
    // passed on as usable room.
    if (!*buffer) cap = 0;
    size_t size = 0;
    const int ok = boot_state_capture_raw(u->cpu, u->bios_checksum, u->entry_word, buffer, &cap, &size);
    *capacity = *buffer ? cap : 0;
    *out_size = ok ? size : 0;
    return ok;
}

}  // namespace

int psx_capture_ring_save(ZizSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_checksum,
                          uint32_t entry_word) {
    if (!ring || !cpu) return 0;
    CaptureUser user{cpu, bios_checksum, entry_word};
    return ziz_snap_ring_capture(ring, tick, capture, &user);
}
