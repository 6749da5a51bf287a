// Launch hand-off records of a build without them: a record from another process is refused.
#include <cstdio>

#include "netplay/lobby/lobby_internal.h"

extern "C" int psx_lobby_ingest_record(const char*, char* error, size_t size) {
    if (error && size) std::snprintf(error, size, "%s", "this build cannot take over a lobby launch record");
    return -1;
}
