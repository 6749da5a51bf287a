// What the console's kernel takes on the paths the host serves in its place, in guest cycles on
// top of the host work's own charges, under the console's timing (PSX_CONSOLE_TIMING). The
// console's handler saves and restores every register and walks every element of its priority
// chains; a system call goes through the same handler. Both figures are solved from the sector
// gaps one program measures at the two drive speeds (docs/features.md).
#pragma once

#include <cstdint>

// An interrupt the kernel dispatches.
constexpr uint32_t kKernelInterruptCycles = 4176;
// A system call: EnterCriticalSection, ExitCriticalSection, ChangeThread and the rest.
constexpr uint32_t kKernelSyscallCycles = 391;
