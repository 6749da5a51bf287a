// ICE agents over libnice: the signal record players exchange through the lobby, the settings an
// agent is made from, and the agent itself (a GLib loop on its own thread feeding locked queues that
// the owner drains from its own thread).
#pragma once

#include <cstddef>
#include <cstdint>

struct QNetSignal {
    uint32_t type;  // 1 local description, 2 remote description, 3 local candidate, 4 remote candidate,
                    // 5 gathering done, 6 set gather-at-once to the flag
    uint8_t flag;
    uint8_t seat;
    char text[2048];
};

struct QNetIceConfig {
    const char* stun_host;
    uint16_t stun_port;
    const char* turn_host;
    uint16_t turn_port;
    const char* turn_user;
    const char* turn_password;
    const char* bind_address;
    uint16_t local_port;
    uint8_t gather_at_once;
    uint8_t force_relay;
};

enum QNetIceState : int {
    QNET_ICE_IDLE = 0,
    QNET_ICE_GATHERING = 1,
    QNET_ICE_CONNECTING = 2,
    QNET_ICE_CONNECTED = 3,
    QNET_ICE_COMPLETED = 4,
    QNET_ICE_FAILED = 5,
};

struct QNetIceAgent;
using QNetIceSignalFn = void (*)(const QNetSignal* signal, void* user);

QNetIceAgent* qnet_ice_agent_create(const QNetIceConfig* config, QNetIceSignalFn on_signal, void* user);
int qnet_ice_agent_start_gathering(QNetIceAgent* agent);
void qnet_ice_agent_poll(QNetIceAgent* agent);
void qnet_ice_agent_push_signal(QNetIceAgent* agent, const QNetSignal* signal);
void qnet_ice_agent_set_emit(QNetIceAgent* agent, QNetIceSignalFn on_signal, void* user);
void qnet_ice_agent_freeze(QNetIceAgent* agent);
int qnet_ice_agent_is_frozen(const QNetIceAgent* agent);
int qnet_ice_agent_state(const QNetIceAgent* agent);
int qnet_ice_agent_send(QNetIceAgent* agent, const uint8_t* data, size_t length);
int qnet_ice_agent_recv(QNetIceAgent* agent, uint8_t* buffer, size_t size, size_t* out_length);
int qnet_ice_agent_recv_at(QNetIceAgent* agent, uint8_t* buffer, size_t size, size_t* out_length,
                           uint64_t* out_arrival_ms);
uint32_t qnet_ice_agent_recv_drops(QNetIceAgent* agent);
void qnet_ice_agent_selected_info(QNetIceAgent* agent, char* path, size_t path_size, char* local, size_t local_size,
                                  char* remote, size_t remote_size);
int qnet_ice_agent_has_turn(const QNetIceAgent* agent);
int qnet_ice_agent_is_force_relay(const QNetIceAgent* agent);
int qnet_ice_agent_relay_fallback_done(const QNetIceAgent* agent);
// A relay-only agent failed because its TURN server gave no relay candidate.
int qnet_ice_agent_relay_gather_failed(QNetIceAgent* agent);
void qnet_ice_agent_mark_relay_fallback_done(QNetIceAgent* agent);
int qnet_ice_agent_remote_only_private(const QNetIceAgent* agent);
int qnet_ice_agent_restart_force_relay(QNetIceAgent* agent);
void qnet_ice_agent_destroy(QNetIceAgent* agent);
const char* qnet_ice_state_name(int state);

// Test seam: until the agent is relay-only it keeps counting remote candidates but hands none to
// libnice, as if every check failed. Never set by the program.
void qnet_ice_agent_test_block_direct(QNetIceAgent* agent, int on);

// The millisecond clock of agents, host ICE and waiting-room measurements: monotonic, or a test's.
uint64_t qnet_ice_now_ms();
void qnet_ice_set_test_clock(uint64_t (*now)());

// ---- candidate and description text ----
// "relay", "srflx", "prflx", "host" or "unknown" from a candidate line.
const char* qnet_ice_candidate_type(const char* line);
// The path type of a selected pair from its two candidate lines (either may be empty): "relay" when
// either is a relay, else the remote's type when known, else the local's.
const char* qnet_ice_path_type(const char* local_line, const char* remote_line);
// Drops every candidate line without " typ relay"; 0, or -1 when the result would not fit 4094 bytes.
int qnet_ice_strip_non_relay(const char* sdp, char* out, size_t out_size);
// 1 when a candidate line's connection address is a public dotted quad, 0 for a private one, -1 for
// anything else.
int qnet_ice_candidate_address_public(const char* line);
