// Seek times of the reference drive: a short hop costs a floor, a long one grows with the distance,
// and a stopped motor pays its spin-up.
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

constexpr uint64_t kClampMax = 2147483647;

uint32_t clamp31(uint64_t v) { return uint32_t(v > kClampMax ? kClampMax : v); }

}  // namespace

uint32_t source_seek_base_cycles(const SourceSeek& s) {
    uint64_t d = 0, t = 0;
    if (s.motor) {
        const int64_t diff = int64_t(s.to) - int64_t(s.from);
        d = uint64_t(diff < 0 ? -diff : diff);
        t = d * 1568 < 300000 ? 20000 : d * 1568 / 15;
    } else {
        d = uint64_t(s.to < 0 ? 0 : s.to);
        t = d < 192 ? 33888800 : d * 1568 / 15 + 33868800;
    }
    if (d >= 2250)
        t += 10160640;
    else if (s.paused)
        t += s.double_speed ? 1237952 : 2475904;
    else if (s.drive && d >= 3 && d <= 11)
        t += 4 * uint64_t(s.double_speed ? kPeriodDouble : kPeriodSingle);
    return clamp31(t);
}

uint32_t source_seek_cycles(const SourceSeek& s) {
    const uint32_t t = source_seek_base_cycles(s);
    if (!cdrom_ctl().s_ref.source_clock) return t;
    return clamp31(uint64_t(t) + source_clock_random(25000));
}

}  // namespace cdrom
