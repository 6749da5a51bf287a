// The netplay start configuration that start-up fills from defaults, the environment and the command line.
#pragma once

#include <cstdint>

struct PsxNetplayConfig {
    int enabled;
    int local_slot;
    int spectator;
    int relay_slot;
    int host_spectates;
    int port_map_valid;
    int port_of_slot[9];
    int slots;
    int seated_players;
    uint32_t occupied_mask;
    int input_player;
    int delay;
    int delay_auto;   // delay-sync: the host raises the delay when the round trip needs more
    int delay_named;  // the player named the delay (--net-delay, PSX_NET_DELAY), not the default
    int prediction;
    int force_input_relay;
    int host_relay;
    int host_relay_ice;
    int force_turn;
    int transport;  // 0 automatic, 1 ICE, 2 LAN
    int mode;       // 0 delay-sync lockstep, 1 rollback
    int guest_memcard;
    char content_hash[65];
    uint32_t session_id;
    char bind[64];
    char peer[64];
};

void psx_netplay_config_defaults(PsxNetplayConfig* config);
void psx_netplay_apply_env(PsxNetplayConfig* config);
// A --net-delay or PSX_NET_DELAY value: a number of ticks, or "auto" (start at 2, let the host raise it).
void psx_netplay_parse_delay(const char* text, PsxNetplayConfig* config);
