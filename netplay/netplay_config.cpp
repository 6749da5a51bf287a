#include "netplay/netplay_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void psx_netplay_config_defaults(PsxNetplayConfig* config) {
    std::memset(config, 0, sizeof *config);
    config->slot_count = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    std::snprintf(config->bind_addr, sizeof config->bind_addr, "%s", "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* config) {
    // Same switch rule as the rest of the host: set, not empty and not starting with '0'.
    if (const char* v = std::getenv("PSX_NETPLAY"); v && *v && *v != '0') config->enabled = 1;
}
