// One player's end of a match: up to eight seats, the handshake to a common start tick, the per-tick
// input exchange with confirmation and admission, and liveness. Everything happens inside the calls,
// on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/qnet/qnet_proto.h"

struct QNetSession;
struct QNetSignal;
struct QNetIceConfig;
struct QNetIceAgent;

// One agent a hub session adopts for a guest seat (1 to 7).
struct QNetIceHubEntry {
    int seat;
    QNetIceAgent* agent;
};

struct QNetSessionConfig {
    uint8_t seats;
    uint8_t local_slot;  // == seats for an observer
    uint8_t relay_slot;  // observers: the wire slot (0 means seats)
    uint8_t input_delay;
    uint8_t redundancy;
    uint32_t session_id;
    uint32_t magic;
    uint32_t occupied_mask;  // 0: every seat
};

struct QNetSessionCallbacks {
    void (*sample_local)(uint32_t tick, QNetInputFrame* out, void* user);
    void (*publish)(uint32_t tick, const QNetInputFrame* frames, int seats, void* user);
    uint64_t (*now)(void* user);
    void (*emit_signal)(const QNetSignal* signal, void* user);
    void* user;
};

enum QNetAdmitResult : uint32_t {
    QNET_ADMIT_OK = 0,
    QNET_ADMIT_NOT_RUNNING = 1,
    QNET_ADMIT_STATE_XFER = 2,
    QNET_ADMIT_SIM_MISMATCH = 3,
    QNET_ADMIT_DESYNC = 4,
    QNET_ADMIT_WAIT_LOCAL_INPUT = 5,
    QNET_ADMIT_WAIT_REMOTE_INPUT = 6,
    QNET_ADMIT_WAIT_CONFIRM = 7,
};

struct QNetSessionStats {
    uint32_t sim_tick;
    uint8_t input_delay;
    uint8_t local_slot;
    uint8_t seats;
    uint32_t running;
    uint32_t bye;
    int64_t rx_age_ms;
    uint32_t remote_tip;
    int32_t remote_lead;
    // Two seats: the first of this side's wire ticks the peer said it lacks (0 before it said one).
    uint32_t peer_ack;
    uint32_t admit_result;
    uint32_t consecutive_stalls;
    uint32_t admitted_ticks;
    uint32_t stall_episodes;
    uint32_t wait_ms;
    uint32_t max_wait_ms;
    uint32_t input_desync;
    uint32_t desync_tick;
    uint32_t desync_local_sum;
    uint32_t desync_remote_sum;
    uint32_t ice_state;
    char path[16];
    char local_address[96];
    char remote_address[96];
    uint32_t ice_receive_drops;
    uint32_t state_busy;
    uint8_t xfer_kind;
    uint32_t xfer_sending;
    uint32_t xfer_size;
    uint32_t xfer_done_bytes;
    uint32_t datagrams_received;
    uint32_t bundles_sent;
    uint32_t xfer_receivers;
    uint32_t xfer_receivers_done;
    uint32_t inbound_mask;
    uint32_t probe_expected;
    uint32_t probe_replied;
    uint32_t bye_mask;
    int64_t seat_rx_age_ms[8];
};

// One seat's contribution to the session profile agreement, compared bytewise.
struct QNetSessionProfile {
    uint32_t profile_a;
    uint32_t profile_b;
    uint32_t capabilities;  // bit 0 must be set
    uint32_t profile_c;     // 0 to 255
};

// ---- life cycle ----
QNetSession* qnet_session_create(const QNetSessionConfig* config, const QNetSessionCallbacks* callbacks);
void qnet_session_destroy(QNetSession* session);
int qnet_session_start_lan(QNetSession* session, const char* bind_text, const char* peer_text);
int qnet_session_start_lan_hub(QNetSession* session, const char* bind_text);
// ICE links: one agent to the host, or a hub of agents for guest seats 1 to 7 (the mask's bits).
// Started sessions build their own agents; adopted agents must be completed and become the session's.
int qnet_session_start_ice(QNetSession* session, const QNetIceConfig* config);
int qnet_session_start_ice_hub(QNetSession* session, const QNetIceConfig* config, uint32_t seat_mask);
int qnet_session_start_ice_hub_adopt(QNetSession* session, const QNetIceHubEntry* entries, int count);
int qnet_session_adopt_ice_agent(QNetSession* session, QNetIceAgent* agent);
void qnet_session_push_signal(QNetSession* session, const QNetSignal* signal);
int qnet_session_push_signal_from(QNetSession* session, int seat, const QNetSignal* signal);
void qnet_session_pump(QNetSession* session);
int qnet_session_wait_recv(QNetSession* session, int ms);
// Until a datagram can be read or `deadline_ns` (monotonic) passes: 1 for a datagram.
int qnet_session_wait_recv_until(QNetSession* session, uint64_t deadline_ns);
int qnet_session_send_bye(QNetSession* session);

// ---- liveness ----
bool qnet_session_peer_disconnected(QNetSession* session, uint32_t timeout_ms);
int qnet_session_peer_slot_disconnected(QNetSession* session, int seat, uint32_t timeout_ms);
uint32_t qnet_session_disconnected_peers(QNetSession* session, uint32_t timeout_ms);
int qnet_session_peer_gone(QNetSession* session, int seat);
uint32_t qnet_session_peer_gone_mask(QNetSession* session);
int64_t qnet_session_peer_rx_age_ms(QNetSession* session, int seat);
void qnet_session_touch_peer_liveness(QNetSession* session);
int qnet_session_peer_wire_version_mismatch(QNetSession* session);

// ---- queries ----
int qnet_session_local_slot(const QNetSession* session);
int qnet_session_is_observer(const QNetSession* session);
uint32_t qnet_session_sim_tick(const QNetSession* session);
// The furthest tick reached since the timeline began: the sim tick, or above it while a correction replays.
uint32_t qnet_session_live_tick(const QNetSession* session);
int qnet_session_is_running(const QNetSession* session);
int qnet_session_committed_delay(const QNetSession* session);
// The single agent's QNetIceState; for a hub failed when any failed, else the least advanced.
int qnet_session_ice_state(const QNetSession* session);
// Whether linking over ICE has failed for good, with no relay fallback left to try: 0 not failed (or
// another try follows), 2 a relay-only agent whose TURN server gave no relay, 1 any other failure.
int qnet_session_ice_gave_up(QNetSession* session);
void qnet_session_get_stats(QNetSession* session, QNetSessionStats* stats);

// ---- input exchange, confirmation and admission ----
int qnet_session_try_admit(QNetSession* session, uint32_t tick);
// Sends again what the peer may still lack (the recent ticks' confirms, the unacknowledged inputs)
// without admitting a tick: for a machine that holds back admission while the peer catches up.
void qnet_session_resend_unanswered(QNetSession* session);
void qnet_session_advance(QNetSession* session);
void qnet_session_set_sim_tick(QNetSession* session, uint32_t tick);
int qnet_session_request_delay_change(QNetSession* session, int delay);
int qnet_session_prepare_local_tip(QNetSession* session, uint32_t tick);
// While a correction holds live play (its caller knows), the live ticks still take their local input
// at the time their admission would have read it: the first live tick whose input (at tick + D) is not
// read yet, at most `most_ahead` ticks past the live tick. 0 when none may be read ahead: not running,
// inputs held back, a delay change due at or before it, an input missing before it.
int qnet_session_held_read_next(QNetSession* session, uint32_t most_ahead, uint32_t* tick);
// Stores `sample` as held live tick `tick`'s input (at tick + D) and sends it; 0 unless `tick` is the
// one qnet_session_held_read_next names. Its admission later plays it and reads no other.
int qnet_session_store_held_read(QNetSession* session, uint32_t tick, uint32_t most_ahead,
                                 const QNetInputFrame* sample);
void qnet_session_prime_delay_inputs(QNetSession* session, const uint8_t* payload, int length);
void qnet_session_set_input_send_suppress(QNetSession* session, int on);
// On: the input bundles keep going out while a save's file is compared or transferred.
void qnet_session_set_inputs_through_saves(QNetSession* session, int on);
void qnet_session_hard_resync(QNetSession* session);
void qnet_session_clear_remote_inputs(QNetSession* session);
int qnet_session_remote_tip(QNetSession* session, int seat, uint32_t* out);
int qnet_session_peek_input(QNetSession* session, int seat, uint32_t tick, QNetInputFrame* out);
int qnet_session_peek_remote_input(QNetSession* session, int seat, uint32_t tick, QNetInputFrame* out);
// The local input stored for a tick (the sample of tick - D); 0 when none or for an observer.
int qnet_session_peek_local_input(QNetSession* session, uint32_t tick, QNetInputFrame* out);
int64_t qnet_session_remote_arrival_age_ms(QNetSession* session, int seat, uint32_t tick);
// The round trip to the slowest peer, from the acknowledgements of this side's input bundles
// (qnet_ack_rtt.h); 0 before the first.
uint32_t qnet_session_round_trip_ms(const QNetSession* session);
// What a peer told of its pace in its confirms: its clock and how long its admissions have waited so
// far, in ms (both wrap at 2^32; read them as differences). Of the slowest peer by the round trip;
// 0 while that peer has told nothing (an older build never does).
int qnet_session_peer_pace(const QNetSession* session, uint32_t* clock_ms, uint32_t* waited_ms);
int qnet_session_input_desync(QNetSession* session, uint32_t* tick, uint32_t* local_sum, uint32_t* remote_sum);
const char* qnet_admit_stall_name(uint32_t code);

// ---- episode control, frame commits, link transfers and mod sets ----
// Seal-row frames are 16-byte input-history records; bytes 4 to 12 travel.
int qnet_session_send_rb_sync(QNetSession* session, uint32_t epoch, uint32_t value1, uint32_t value2, uint32_t value3,
                              uint8_t seat, uint8_t kind, uint8_t flags);
int qnet_session_send_rb_seal_rows(QNetSession* session, uint32_t epoch, uint32_t base_tick, uint32_t target_tick,
                                   uint8_t seat, uint32_t first_tick, const uint8_t* frames, int count);
int qnet_session_send_rb_baseline(QNetSession* session, uint32_t epoch, uint32_t load_tick, uint32_t value1,
                                  uint32_t value2, uint32_t value3, uint32_t value4);
int qnet_session_send_rb_post(QNetSession* session, uint32_t epoch, uint32_t tick, uint32_t value1, uint32_t value2,
                              uint8_t flag);
// flags as qnet_proto_encode_rb_frame_commit takes them.
int qnet_session_send_rb_frame_commit(QNetSession* session, uint32_t tick, uint32_t digest, uint8_t flags);
int qnet_session_send_rb_resolved(QNetSession* session, uint32_t tick);
int qnet_session_send_sio_multi_xfer(QNetSession* session, uint8_t kind, uint32_t value, uint16_t aux_a,
                                     uint16_t aux_b);
int qnet_session_send_modset(QNetSession* session, const char* text);
int qnet_session_send_modset_ack(QNetSession* session, uint8_t status, const char* text);

int qnet_session_take_rb_sync(QNetSession* session, uint32_t* epoch, uint32_t* value1, uint32_t* value2,
                              uint32_t* value3, uint8_t* seat, uint8_t* kind, uint8_t* flags);
int qnet_session_take_rb_seal_rows(QNetSession* session, uint32_t* epoch, uint32_t* base_tick, uint32_t* target_tick,
                                   uint8_t* seat, uint32_t* first_tick, uint8_t* frames_out, uint16_t* count);
int qnet_session_take_rb_baseline(QNetSession* session, uint32_t* epoch, uint32_t* load_tick, uint32_t* value1,
                                  uint32_t* value2, uint32_t* value3, uint32_t* value4);
int qnet_session_take_rb_post(QNetSession* session, uint32_t* epoch, uint32_t* tick, uint32_t* value1,
                              uint32_t* value2, uint8_t* flag);
int qnet_session_take_rb_frame_commit(QNetSession* session, uint32_t* tick, uint32_t* digest, uint8_t* flags);
int qnet_session_take_rb_resolved(QNetSession* session, uint32_t* tick);
int qnet_session_poll_sio_multi_xfer(QNetSession* session, uint8_t* kind, uint32_t* value, uint16_t* aux_a,
                                     uint16_t* aux_b);
int qnet_session_take_modset(QNetSession* session, char* buffer, size_t capacity);
int qnet_session_take_modset_ack(QNetSession* session, uint8_t* status, char* buffer, size_t capacity);
int qnet_session_rb_last_take_from(QNetSession* session);
uint32_t qnet_session_rb_ctrl_dropped(QNetSession* session);
void qnet_session_set_rb_peer_slot(QNetSession* session, int slot);

// ---- session profile agreement (before the handshake starts) ----
int qnet_session_profiles_begin(QNetSession* session, uint32_t set_id, const QNetSessionProfile* profile);
int qnet_session_profiles_status(QNetSession* session, uint32_t* level, uint32_t* hash);
int qnet_session_profiles_peer(QNetSession* session, int seat, QNetSessionProfile* profile);

// ---- reliable state transfer (one blob of up to 8 MiB) ----
int qnet_session_state_begin(QNetSession* session, uint8_t kind, uint8_t tag, const void* data, uint32_t size);
int qnet_session_state_busy(QNetSession* session);
int qnet_session_state_take_ready(QNetSession* session, uint8_t* kind, uint8_t* tag, const uint8_t** data,
                                  uint32_t* size);
int qnet_session_state_take_ready_from(QNetSession* session, int* seat, uint8_t* kind, uint8_t* tag,
                                       const uint8_t** data, uint32_t* size);
void qnet_session_state_finish(QNetSession* session, int resync);
void qnet_session_state_finish_from(QNetSession* session, int seat, int resync);
int qnet_session_state_drop_peer(QNetSession* session, int seat);
int qnet_session_state_progress(QNetSession* session, int seat, uint32_t* acknowledged, uint32_t* size);
uint32_t qnet_session_state_pending_receivers(QNetSession* session);
uint32_t qnet_session_state_inbound_mask(QNetSession* session);

// ---- state probes: does the peer already hold this state? ----
int qnet_session_state_probe(QNetSession* session, uint8_t kind, uint8_t slot, uint32_t size, uint32_t sim_tick);
int qnet_session_state_probe_take_reply(QNetSession* session, int* all_match);
int qnet_session_state_probe_take_reply_from(QNetSession* session, int seat, int* match);
int qnet_session_state_probe_replies(QNetSession* session, uint32_t* expected, uint32_t* replied, uint32_t* matched);
void qnet_session_state_probe_finish(QNetSession* session);
int qnet_session_state_probe_pending(QNetSession* session, uint8_t* kind, uint8_t* slot, uint32_t* size,
                                     uint32_t* sim_tick);
int qnet_session_state_probe_reply(QNetSession* session, int match);
