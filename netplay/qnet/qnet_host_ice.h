// What the lobby client runs on ICE agents before a match: the host's agent per seated guest (and each
// guest's towards the host) with round trips and path reports, the hold for signals that arrive before
// their agent exists, and the waiting room's round-trip measurement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/qnet/qnet_ice.h"

// ---- held signals ----
struct QNetSigHoldEntry {
    QNetSignal signal;
    int32_t seat;
};

struct QNetSigHoldSlot {
    char player_id[64];
    QNetSigHoldEntry* entries;  // 24, allocated when the slot is taken
    int count;
    uint64_t taken_ms;
};

struct QNetSigHold {
    QNetSigHoldSlot slots[8];
    uint32_t overflows;
};

int qnet_sig_hold_push(QNetSigHold* hold, const char* player_id, int seat, const QNetSignal* signal, uint64_t now);
int qnet_sig_hold_count(const QNetSigHold* hold, const char* player_id);
const QNetSigHoldEntry* qnet_sig_hold_get(const QNetSigHold* hold, const char* player_id, int index);
void qnet_sig_hold_drop(QNetSigHold* hold, const char* player_id);
void qnet_sig_hold_clear(QNetSigHold* hold);
void qnet_sig_hold_expire(QNetSigHold* hold, uint64_t now, uint64_t max_age);

// ---- host ICE ----
struct QNetHostIceMember {
    const char* player_id;
    int32_t seat;
};

// Sends one signal to a player through the lobby server.
using QNetHostIceSignalFn = void (*)(const char* player_id, int lobby_type, int generation, const char* text,
                                     void* user);
// Sends one message to the lobby server; 0 when queued.
using QNetHostIcePathFn = int (*)(const char* json, void* user);

struct QNetHostIceParams {
    int32_t enabled;
    int32_t hosting;
    int32_t local_seat;
    const QNetHostIceMember* members;  // the host passes the other players, a guest only the host
    int32_t member_count;
    const char* stun_host;  // null: the built-in public server on port 19302
    uint16_t stun_port;
    const char* bind_address;
    QNetHostIceSignalFn on_signal;
    QNetHostIcePathFn on_path;
    void* user;
};

struct QNetHostIce;

struct QNetHostIcePeer {
    int used;
    QNetHostIce* table;
    char player_id[64];
    int32_t seat;
    int32_t local_seat;
    QNetIceAgent* agent;
    uint32_t generation;
    uint64_t built_ms;
    char path[8];
    uint64_t next_direct_ms;
    uint64_t restart_ms;
    int32_t rtt_ms;
    uint64_t next_probe_ms;
};

struct QNetHostIce {
    int role;  // 0 none, 1 host, 2 guest
    QNetHostIcePeer peers[8];
    QNetSigHold hold;
    QNetHostIceSignalFn on_signal;
    QNetHostIcePathFn on_path;
    void* user;
    char stun_host[128];
    int stun_given;
    uint16_t stun_port;
    char bind_address[64];
    char host_player_id[64];
    uint32_t rejected;
    uint32_t path_reports;
    char last_path[8];
};

struct QNetHostIceStatusEntry {
    char player_id[64];
    int32_t seat;
    int32_t ice_state;
    char path[8];
    uint32_t generation;
};

struct QNetHostIceStatus {
    int32_t role;
    int32_t entries;
    int32_t completed;
    QNetHostIceStatusEntry entry[8];
    int32_t held_overflows;
    int32_t rejected;
    int32_t path_reports;
    char last_path[8];
};

int qnet_host_ice_available();
QNetHostIce* qnet_host_ice_create();
void qnet_host_ice_destroy(QNetHostIce** table);
void qnet_host_ice_update(QNetHostIce* table, const QNetHostIceParams* params);
int qnet_host_ice_push_signal(QNetHostIce* table, const char* player_id, int seat, int lobby_type, int generation,
                              const char* text);
int qnet_host_ice_sig_is_ours(int lobby_type);
int qnet_host_ice_peer_completed(const QNetHostIce* table, const char* player_id);
QNetIceAgent* qnet_host_ice_take_completed(QNetHostIce* table, const char* player_id);
void qnet_host_ice_destroy_agent(QNetIceAgent* agent);
int qnet_host_ice_peer_rtt_ms(const QNetHostIce* table, int seat);
int qnet_host_ice_held_count(const QNetHostIce* table, const char* player_id);
void qnet_host_ice_status(const QNetHostIce* table, QNetHostIceStatus* out);

// ---- probe datagrams ("QNETHP1" host ICE, "QNETIR2" waiting room) ----
// Writes "<magic><kind><stamp> <wait>" into 48 bytes; the length.
int qnet_ice_probe_format(char* out, size_t size, const char* magic, char kind, uint64_t stamp, uint32_t wait_ms);
// 0 when the datagram is a probe of that magic (kind, stamp and wait filled), else -1.
int qnet_ice_probe_parse(const uint8_t* data, size_t length, const char* magic, char* kind, uint64_t* stamp,
                         uint32_t* wait_ms);
// A pong's round trip: (arrival - stamp) minus the wait the peer reported; -1 when the stamp is after
// the arrival or the difference is 60 s or more.
int qnet_ice_probe_sample(uint64_t stamp, uint64_t arrival, uint32_t wait_ms);

// ---- waiting-room round trip ----
struct QNetIceRtt {
    QNetIceAgent* agent;
    QNetIceSignalFn on_signal;
    void* user;
    int prober;  // the offering side sends the pings
    int32_t rtt_ms;
    uint32_t samples;
    uint64_t next_ping_ms;
    uint64_t start_ms;
    int relay_fallback_tried;
    char path[16];
};

int qnet_ice_rtt_open(QNetIceRtt** out, const QNetIceConfig* config, QNetIceSignalFn on_signal, void* user);
void qnet_ice_rtt_close(QNetIceRtt** rtt);
void qnet_ice_rtt_push_signal(QNetIceRtt* rtt, const QNetSignal* signal);
void qnet_ice_rtt_pump(QNetIceRtt* rtt);
int qnet_ice_rtt_state(const QNetIceRtt* rtt);
int qnet_ice_rtt_ms(const QNetIceRtt* rtt);
uint32_t qnet_ice_rtt_samples(const QNetIceRtt* rtt);
void qnet_ice_rtt_selected_path(const QNetIceRtt* rtt, char* out, size_t size);
