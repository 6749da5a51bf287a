// Replay files from untrusted bytes through the replay reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "psx/replay_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The step and checkpoint arrays live on the heap and are allocated once; they, the markers,
    // meta and info are reused without clearing between inputs.
    static std::unique_ptr<InputRouteDualStep[]> steps(new InputRouteDualStep[kInputRouteMaxSteps]);
    static std::unique_ptr<InputRouteCheckpoint[]> checkpoints(new InputRouteCheckpoint[kInputRouteTableSize]);
    static InputRouteMarker markers[kInputRouteTableSize];
    static InputRouteMeta meta;
    static ReplayFileInfo info;
    if (size == 0) return 0;
    // Read-only mode means the fuzzer's const buffer is not written through the cast.
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    input_route_v3_read_impl_capacity(f, &meta, steps.get(), markers, checkpoints.get(), &info);
    std::fclose(f);
    return 0;
}
