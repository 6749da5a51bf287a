// The freeze watchdog is not part of this build: no heartbeat file is written.
#include "debug/crash_trace.h"

void freeze_heartbeat_start(const char*) {}
