// The census of drawing commands: its switch and the CSV dump of a frame range.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/atomic_file.h"

#include "psx/gpu_widescreen.h"
#include "runtime/gpu/gpu_internal.h"

// Switches a census of drawing commands on or off and writes its records for a frame range to a
// CSV file. The records sit in a ring, and the sequence number tells the dump which of them the
// ring still holds. The dump returns the rows written, 0 while no ring is allocated, or -1 on
// failure.
int gpu_ws_census_set(int on) { return gpu_state().ws_census_on = on != 0 ? 1 : 0; }

uint64_t gpu_ws_census_seq() { return gpu_state().ws_census_seq; }

int gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path) {
    const GpuState& gpu = gpu_state();
    if (!gpu.ws_census) return 0;
    char* text = nullptr;
    size_t size = 0;
    FILE* f = path ? open_memstream(&text, &size) : nullptr;
    if (!f) return -1;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const uint64_t end = gpu.ws_census_seq;
    // Record s lives in slot s % kWsCensusCapacity, so past one full ring the walk starts at the
    // oldest record not yet overwritten.
    const uint64_t begin = end > kWsCensusCapacity ? end - kWsCensusCapacity : 0;
    int rows = 0;
    for (uint64_t s = begin; s < end; s++) {
        const WsCensusRecord& r = gpu.ws_census[s % kWsCensusCapacity];
        if (r.frame < first || r.frame > last) continue;
        // Coordinates are stored as unsigned halves; the casts bring the sign back, so 0xFFF0
        // prints as -16.
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr,
                     static_cast<int16_t>(r.cam_x), static_cast<int16_t>(r.cam_y), static_cast<int16_t>(r.x),
                     static_cast<int16_t>(r.y), static_cast<int16_t>(r.xmin), static_cast<int16_t>(r.xmax),
                     static_cast<int16_t>(r.base_x), r.opcode, r.tagged);
        rows++;
    }
    // The stream must be closed before text and size are used, as closing flushes and settles
    // both.
    const bool closed = std::fclose(f) == 0;
    // Written whole by rename, so a link at the name is replaced rather than followed.
    const bool ok = closed && psx::atomic_write_file(path, std::string_view(text, size), nullptr);
    std::free(text);
    return ok ? rows : -1;
}
