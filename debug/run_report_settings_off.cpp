// The run report does not carry the settings' format notes in this build.
#include "debug/crash_trace.h"

void psx_crash_trace_note_settings(int, int, int) {}
