// Save-state sections of the SPU (device snapshot and CD-audio ring) from untrusted bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/spu.h"

// The guest clock, interrupt line and frame counter, held still for the fuzzer.
uint64_t psx_get_cycle_count() { return 100000; }
void psx_irq_raise(uint32_t, uint32_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        spu_init();
        ready = true;
    }
    if (size == 0) return 0;
    // The first byte picks the section; the rest is its content.
    const uint8_t* body = data + 1;
    uint32_t length = (uint32_t)(size - 1);
    if (data[0] & 1) {
        if (spu_cd_snapshot_read(body, length)) {
            std::vector<uint8_t> out((size_t)spu_cd_snapshot_bytes());
            spu_cd_snapshot_write(out.data());
        }
    } else if (spu_snapshot_read(body, length)) {
        // A loaded state must render and save without fault.
        spu_catch_up();
        std::vector<uint8_t> out((size_t)spu_snapshot_bytes());
        spu_snapshot_write(out.data());
        for (int i = 0; i < 64; ++i) spu_write(0x1F801DA8, (uint16_t)i);
    }
    return 0;
}
