// Crash and exit reporting: the exit origin of the run and the process's signal handlers.
#pragma once

// Installs handlers that end the process with 0 on SIGINT/SIGTERM, recording the origin, and the
// run report written when the process exits without a fatal stop.
void psx_crash_trace_install_handlers();
void bios_phase_report_install();
// Records why the process ends; a null origin is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin();
