// The monotonic clock of the state code (restore timing, save deferrals).
#include <ctime>

#include "psx/boot_state.h"

double boot_state_mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}
