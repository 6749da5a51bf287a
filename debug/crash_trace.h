// Crash and exit reporting: the exit origin of the run and the process's signal handlers.
#pragma once

// Installs handlers that end the process with 0 on SIGINT/SIGTERM, recording the origin.
void psx_crash_trace_install_handlers();
void bios_phase_report_install();
// Records why the process ends; a null origin is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin();
// Notes the settings file's format for the run report.
void psx_crash_trace_note_settings(int settings_format, int expected_format, int legacy_boot_keys_ignored);
// Starts the freeze watchdog's heartbeat under the given name.
void freeze_heartbeat_start(const char* name);
