// The netplay start configuration that start-up fills from defaults, the environment and the command line.
#pragma once

#include <cstdint>

struct PsxNetplayConfig {
    int enabled;
    int local_slot;
    int slot_count;
    int input_player;
    int delay;
    int prediction;
    uint32_t session_id;
    char bind_addr[64];
    char peer_addr[64];
};

void psx_netplay_config_defaults(PsxNetplayConfig* config);
void psx_netplay_apply_env(PsxNetplayConfig* config);
