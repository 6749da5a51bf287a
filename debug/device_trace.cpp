// The device trace (see parity_trace.h): every interrupt request the devices raise.
#include <cstring>

#include "debug/parity_trace.h"

namespace {

// While armed, keeps the newest interrupt requests in a fixed ring: s_seq counts the records since
// the last reset and, modulo the capacity, picks the slot the next one overwrites.
int s_armed = 0;
uint64_t s_seq = 0;
DeviceRecord s_ring[kDeviceRingCapacity];

}  // namespace

const char* device_source_str(uint32_t source) {
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return source < sizeof kNames / sizeof kNames[0] ? kNames[source] : "?";
}

void device_trace_arm(int on) { s_armed = on != 0; }
int device_trace_is_armed() { return s_armed; }
uint64_t device_trace_total() { return s_seq; }

// Arming is left as it is; only the count and the records are cleared.
void device_trace_reset() {
    s_seq = 0;
    std::memset(static_cast<void*>(s_ring), 0, sizeof s_ring);
}

void device_trace_note(uint32_t source, uint32_t detail) {
    if (!s_armed) return;
    s_ring[s_seq % kDeviceRingCapacity] = {s_seq, parity_host_cycle(), parity_host_frame(), source, detail};
    s_seq++;
}

uint32_t device_trace_get(DeviceRecord* out, uint32_t n) {
    if (!out || n == 0) return 0;
    uint64_t count = s_seq < kDeviceRingCapacity ? s_seq : kDeviceRingCapacity;
    if (count > n) count = n;
    // Copies oldest first: with s_seq at 10 and count 3, out receives records 7, 8 and 9.
    for (uint64_t k = 0; k < count; k++) out[k] = s_ring[(s_seq - count + k) % kDeviceRingCapacity];
    return static_cast<uint32_t>(count);
}
