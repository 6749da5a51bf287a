// Scheduling hints: for background threads that must not compete with emulation and drawing, and for
// the thread that paces a match.
#pragma once

#include <cstdint>

namespace platform {

// Lowers the calling thread's own priority one step below where it stands (one nice level on
// Linux). Failures are ignored: the thread simply keeps its priority.
void lower_current_thread_priority();
// Asks the scheduler to give the calling thread a processor soon after it wakes: a short time slice
// (Linux 6.12 and later run the earliest virtual deadline first, a slice's length away), its share of
// processor time unchanged. Returns whether the kernel took it.
bool request_short_slice_current_thread(uint32_t slice_us);

}  // namespace platform
