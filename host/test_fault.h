// Faults on request, for the tests of the crash handlers and the freeze watchdog:
// PSX_TEST_FAULT=<what>@<frame> with what "segv" (a write through a null pointer), "abort", "hang"
// (the emulation thread stops in the host for good) or "fatal" (a fatal emulation stop) once the
// host frame counter reaches the frame. Anything else is named and ignored.
#pragma once

#include <cstdint>

void test_fault_tick(uint64_t frame);
