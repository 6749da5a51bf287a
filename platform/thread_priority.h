// Scheduling hints for background threads that must not compete with emulation and drawing.
#pragma once

namespace platform {

// Lowers the calling thread's own priority one step below where it stands (one nice level on
// Linux). Failures are ignored: the thread simply keeps its priority.
void lower_current_thread_priority();

}  // namespace platform
