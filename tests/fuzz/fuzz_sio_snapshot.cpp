// SIO save-state sections from untrusted bytes; a loaded state must keep running safely.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "psx/sio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Set-up runs once per process, so device state carries over from one input to the next.
    static bool ready = false;
    if (!ready) {
        sio_init();
        sio_connect_pad(0);
        sio_connect_pad(1);
        ready = true;
    }
    if (size == 0) return 0;
    const uint8_t* body = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    const int ok = (data[0] & 1) ? sio_replay_snapshot_read(body, length) : sio_snapshot_read(body, length);
    if (!ok) return 0;
    // The restored port runs for 300 rounds of 700, 210000 in total. The byte sent wraps: round 7
    // sends 259 - 256 = 3.
    for (int i = 0; i < 300; ++i) {
        sio_write(0x1F801040, static_cast<uint8_t>(i * 37));
        sio_advance(700);
        sio_read(0x1F801040);
        sio_read(0x1F801044);
    }
    std::vector<uint8_t> out(sio_snapshot_bytes());
    // Saving comes after the run, so it covers the advanced state.
    sio_snapshot_write(out.data());
    sio_write(0x1F80104A, 0x0040);
    return 0;
}
