// The frame report (PSX_FRAME_REPORT_MS): at the interval one line on standard output with the
// frame rate, how busy the emulation and render threads were, the dynamic-resolution level and
// load, and the rates of generated and real presents.
#pragma once

#include <cstdint>

// Performance-counter ticks spent in the host frame's wall-clock pacing wait.
extern uint64_t g_frame_report_wait_ticks;

// Once per host frame; the switch is read at the first call.
void frame_report_tick();
