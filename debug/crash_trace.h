// Crash and exit reporting: the exit origin of the run and the process's signal handlers.
#pragma once

// Installs the SIGINT/SIGTERM handlers, SIGHUP (the console going away), the fault handlers
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE on their own stack, and SIGABRT), which write the run report and
// end the process with the signal, and the run report written when the process exits without a
// fatal stop; the at-exit registration result. The signal handlers record the exit origin and end the process with 0 at once, until a
// run loop calls psx_crash_trace_poll_stop_signals(): from then on the first signal only raises a
// request that the loop reads at its next poll point, so the run ends through its normal shutdown
// and exit handlers; a second signal still ends the process at once.
int psx_crash_trace_install_handlers();
void psx_crash_trace_poll_stop_signals();
// Turns the polled mode on or off for a while (a message box shown before the run loop polls);
// the mode it replaced.
int psx_crash_trace_set_stop_polling(int on);
// The pending request: 0, SIGINT, SIGTERM or SIGHUP; its name ("SIGINT", "SIGTERM", "SIGHUP") or null.
int psx_crash_trace_stop_signal();
const char* psx_crash_trace_stop_signal_name();
// Records why the process ends; a null origin is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin();
// Notes the settings file's format for the run report.
void psx_crash_trace_note_settings(int settings_format, int expected_format, int legacy_boot_keys_ignored);
void psx_crash_trace_settings(int* settings_format, int* expected_format, int* legacy_boot_keys_ignored);
