// The VSync-query shortcut is not part of this build: the switches stay off and nothing is counted.
#include <cstdio>

#include "psx/vsync_query_hle.h"

void psx_vsync_query_hle_set_enabled(int) {}
void psx_vsync_query_hle_set_horizon_enabled(int) {}
void psx_vsync_query_hle_set_extra_horizon_enabled(int) {}

int psx_vsync_query_hle_stats_json(char* buffer, size_t size) {
    return std::snprintf(buffer, size,
                         "\"enabled\":0,\"horizon_enabled\":0,\"extra_horizon_enabled\":0,\"horizon_any\":0,\"calls\":0,"
                         "\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,"
                         "\"horizon_sites\":0,\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":0,"
                         "\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0");
}
