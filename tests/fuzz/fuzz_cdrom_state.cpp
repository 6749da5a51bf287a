// The CD-ROM state section from untrusted bytes: a loaded section must drive and save without fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/spu.h"
#include "psx/video_timing.h"

// The guest clock, interrupt line and sound input, held still for the fuzzer.
uint64_t psx_cycle_count = 100000;
uint32_t g_core_i_stat = 0;
uint32_t interrupts_get_i_stat() { return g_core_i_stat; }
void psx_irq_raise(uint32_t, uint32_t) {}
uint32_t interrupts_get_cycles_since_vblank() { return 0; }
void spu_cd_audio_push(const int16_t*, int) {}
void spu_cd_audio_reset() {}
void audio_trace_event(uint32_t, int, uint32_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        cdrom_init(nullptr);
        ready = true;
    }
    if (!cdrom_snapshot_read(data, uint32_t(size))) return 0;
    for (int i = 0; i < 4; ++i) {
        psx_cycle_count += 200000;
        cdrom_advance(200000);
        cdrom_cycles_to_irq(0xFF);
    }
    for (uint32_t port = 0; port < 4; ++port)
        for (uint32_t index = 0; index < 4; ++index) {
            cdrom_write(0x1F801800, index);
            cdrom_read(0x1F801800 + port);
        }
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801801, 0x01);  // GetStat
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    for (int i = 0; i < 600; ++i) cdrom_dma_read_padded();
    std::vector<uint8_t> out(cdrom_snapshot_bytes());
    cdrom_snapshot_write(out.data());
    return 0;
}
