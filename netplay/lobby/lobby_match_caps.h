// The lobby client's records of what a player's game will run a match with, and of one mod
// package offered for it. The lobby client that encodes and compares them is not in this build;
// the launcher fills them for its netplay callbacks.
#pragma once

#include <cstdint>

extern "C" {

struct PsxLobbyModPkg {
    char id[96];
    char ver[32];
    char name[64];
    char feats[384];
    int32_t builtin;
    uint32_t size;
};

struct PsxLobbyMatchCaps {
    int32_t valid;
    int32_t aspect_num, aspect_den;
    int32_t turbo_loads;
    int32_t bios_hle;
    int32_t fast_boot;
    int32_t auto_skip_fmv;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t force_input_relay;
    int32_t relay_host;
    int32_t relay_via_ice;
    int32_t force_turn;
    int32_t rollback;
    int32_t multitap_analog;
    int32_t guest_memcard;
    int32_t guest_memcard_active;
    char language[16];
    char session_bios[16];
    uint32_t session_bios_crc;
    char mod_plan_fp[72];
    int32_t mod_count;
    PsxLobbyModPkg mods[12];
};

}  // extern "C"
