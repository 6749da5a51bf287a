// The hook record behind netplay_session.h: the machine, the renderers and the debug server sit below
// the netplay driver and reach it only through these entries. The defaults answer as a run without a
// session; the driver fills its entries when it is installed, the host glue the soft exit.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

struct NetplaySessionHooks {
    int (*active)();
    void (*pump)();
    void (*poll_snap)(CPUState* cpu, uint32_t resume_pc);
    uint32_t (*sim_tick)();
    int (*is_resimulating)();
    uint32_t (*rb_recover_null_pc)(CPUState* cpu);
    uint32_t (*rb_sticky_bb_pc)();
    int (*is_host)();
    void (*soft_exit)(const char* origin);
    void (*diag_snapshot)(char* text, size_t cap, int* max_players, int* players);
    void (*admit_wait_info)(char* text, size_t cap, uint32_t* tick, int32_t* remote_lead);
    int (*input_desync)(uint32_t* tick, uint64_t* local_hash, uint64_t* remote_hash);
    int (*games_differ)(uint32_t* tick);
    uint32_t (*resolved_through)();
    uint32_t (*round_trip_ms)();
    int (*peer_pace)(uint32_t* clock_ms, uint32_t* waited_ms);
    int (*rollback_mode)();
    int (*request_save)(int slot);
    int (*request_load)(int slot);
    int (*fallback_notice_count)();
    const char* (*fallback_notice)(int index);
};

extern NetplaySessionHooks g_netplay_session_hooks;

// Puts every entry back to its default (no session).
void netplay_session_hooks_reset();
