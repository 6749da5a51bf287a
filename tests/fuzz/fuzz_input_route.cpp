// Input-route files of all three versions from untrusted bytes; the first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "psx/input_route_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both step arrays are allocated on the first call and reused, so stale steps from an earlier
    // input may remain in them.
    static std::unique_ptr<InputRouteStep[]> steps(new InputRouteStep[kInputRouteMaxStepsAdmitted]);
    static std::unique_ptr<InputRouteDualStep[]> dual(new InputRouteDualStep[kInputRouteMaxStepsAdmitted]);
    // Two bytes are the minimum: one picks the reader and the other keeps the memory stream from
    // being empty.
    if (size < 2 || !input_route_checkpoint_table_alloc()) return 0;
    // The cast is sound because the stream is opened for reading only.
    FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (!f) return 0;
    uint32_t n = 0, frames = 0;
    // A first byte of 7 gives 2, the digital v3 reader; remainder 4 falls to default.
    switch (data[0] % 5) {
    case 0:
        input_route_read_v1(f, steps.get(), &n, &frames);
        break;
    case 1:
        input_route_read_v2(f, dual.get(), &n, &frames);
        break;
    case 2:
        input_route_session_read_v3_digital(f, steps.get(), &n, &frames);
        break;
    case 3:
        input_route_session_read_v3_dualshock(f, dual.get(), &n, &frames);
        break;
    default:
        input_route_session_read_v3_two_digital(f, steps.get(), &n, &frames);
        break;
    }
    std::fclose(f);
    return 0;
}
