// The session record, shared by the life-cycle and the input-exchange modules.
#pragma once

#include "netplay/qnet/qnet_ack_rtt.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/qnet/qnet_transport.h"

// The newest pace a peer told (qnet_session_peer_pace).
struct QNetPeerPace {
    uint8_t known;
    uint32_t clock_ms, waited_ms;
};

struct QNetConfirmSlot {
    uint32_t tick;
    uint32_t checksum;
    uint8_t present;
};

template <typename T, int N>
struct QNetQueue {
    T entries[N];
    int read;
    int write;
    int count;
    static constexpr int kCapacity = N;
    T& oldest() { return entries[read]; }
    T& at(int i) { return entries[(read + i) % N]; }
    void push(const T& e) {
        entries[write] = e;
        write = (write + 1) % N;
        ++count;
    }
    void pop() {
        read = (read + 1) % N;
        --count;
    }
    void clear() { read = write = count = 0; }
};

struct QNetRbSyncEntry {
    int sender;
    uint32_t epoch, value1, value2, value3;
    uint8_t seat, kind, flags;
};
struct QNetSealEntry {
    int sender;
    uint32_t epoch, base, target, first;
    uint8_t seat;
    uint16_t count;
    uint8_t rows[kQNetMaxSealRows][10];
};
struct QNetBaselineEntry {
    int sender;
    uint32_t epoch, load_tick, value[4];
};
struct QNetPostEntry {
    int sender;
    uint32_t epoch, tick, value1, value2;
    uint8_t flag;
};
struct QNetResolvedEntry {
    int sender;
    uint32_t tick;
};
struct QNetCommitEntry {
    int sender;
    uint32_t tick, digest;
    uint8_t flags;
};
struct QNetSioEntry {
    int sender;
    uint32_t value;
    uint16_t aux_a, aux_b;
    uint8_t kind;
};

struct QNetEpisodeControl {
    int rb_peer_slot;
    QNetQueue<QNetRbSyncEntry, 32> sync;
    QNetQueue<QNetSealEntry, 32> seal;
    QNetQueue<QNetBaselineEntry, 32> baseline;
    QNetQueue<QNetPostEntry, 32> post;
    QNetQueue<QNetResolvedEntry, 32> resolved;
    QNetQueue<QNetCommitEntry, 256> commit;
    QNetQueue<QNetSioEntry, 32> sio;
    int last_take;
    uint32_t dropped;
    char modset[1024];
    int modset_received;
    char modset_ack[8][96];
    uint8_t modset_status[8];
    uint32_t modset_ack_mask;
};

// Reliable transfer of one blob: the own send, one receive slot per sending seat, and what each seat
// sent last (to answer repeated BEGINs and late chunks).
constexpr uint32_t kQNetMaxBlob = 8u * 1024u * 1024u;
constexpr int kQNetChunkBitmap = 937;

struct QNetXferWindow {
    uint32_t window_bytes;
    uint32_t chunks_per_step;
    uint32_t timeout_ms;
};

struct QNetXferSend {
    int active, complete;
    uint8_t kind, tag;
    uint32_t id, size, checksum;
    uint8_t* data;
    uint32_t receivers;
    uint32_t acked[8];
    uint64_t ack_ms[8];
    uint32_t next_offset;
    uint64_t begin_ms, log_ms, start_ms;
    uint32_t logged_ack;
    int logged;
    QNetXferWindow window;
};

struct QNetXferRecv {
    int active, complete;
    uint8_t kind, tag;
    uint32_t id, size, checksum, contiguous;
    uint8_t* data;
    uint64_t ack_ms, start_ms;
    uint8_t bitmap[kQNetChunkBitmap];
};

struct QNetXferRecord {
    int valid;
    uint32_t id, size, checksum;
    uint8_t kind, tag, done;
    uint64_t dup_ack_ms;
};

struct QNetProbeState {
    int active, host_side;
    uint32_t expected, replied, matched;
    int pending, answer;
    uint8_t kind, slot;
    uint32_t size, tick;
    uint64_t send_ms;
    int awaiting_done;
    int done_valid;
    uint8_t done_kind, done_slot;
    uint32_t done_size, done_tick;
};

struct QNetXferState {
    QNetXferSend send;
    QNetXferRecv recv[8];
    QNetXferRecord last[8];
    int current;
    uint32_t id_counter;
    QNetXferWindow learned;
    QNetProbeState probe;
};

struct QNetProfileAgreement {
    int active, failed, chosen;
    uint32_t set_id;
    uint32_t participants, received, agreed, confirmed;
    uint32_t level, hash;
    QNetSessionProfile profiles[8];
    uint64_t send_ms;
    int sent, dirty;
};

enum QNetSessionState : int { QNET_STATE_CONNECTING = 0, QNET_STATE_HELLO = 1, QNET_STATE_PEER_HEARD = 2, QNET_STATE_RUNNING = 3 };

struct QNetIceHubContext {
    QNetSession* session;
    int seat;
};

struct QNetSession {
    QNetSessionConfig config;
    QNetSessionCallbacks callbacks;
    // ICE links: the single agent, or hub agents for seats 1 to 7 (the session owns them all).
    QNetIceAgent* ice_agent;
    QNetIceAgent* hub_agents[8];
    QNetIceHubContext hub_context[8];
    uint32_t hub_mask;
    uint64_t ice_start_ms;
    uint64_t ice_connected_ms;
    uint32_t ice_datagram_base;
    uint8_t wire_slot;
    int host;
    int observer;
    QNetTransport transport;
    int state;
    QNetInputRing local_ring;
    QNetInputRing remote[8];
    uint8_t ready[8];
    int start_sent;
    // input delay and its coordinated change
    uint8_t delay;
    int pending_delay;
    uint8_t pending_delay_value;
    // The first tick after the old top once a raised delay applies: those ticks get a local sample.
    uint32_t raised_gap_from;
    uint32_t pending_delay_tick;
    uint64_t delay_sync_ms;
    uint32_t sim_tick;
    // The furthest tick this timeline reached: a correction's replay moves sim_tick back below it.
    uint32_t live_tick;
    // acknowledgements
    uint32_t peer_ack;
    uint32_t contiguous_tip[8];
    uint32_t seat_ack[8];
    uint8_t seat_ack_known[8];
    QNetAckRtt ack_rtt;
    // last bundle
    uint32_t bundle_top;
    int bundle_sent;
    uint64_t bundle_ms;
    // confirms
    QNetConfirmSlot local_confirm[128];
    QNetConfirmSlot remote_confirm[128][8];
    uint64_t confirm_sent_ms[128];
    uint8_t confirm_sent[128];
    // desync
    int desync;
    uint32_t desync_tick, desync_local, desync_remote;
    // arrival stamps
    uint32_t arrival_tick[8][128];
    uint64_t arrival_ms[8][128];
    uint8_t arrival_valid[8][128];
    // admission statistics
    uint32_t admit_result;
    uint32_t consecutive_stalls;
    uint32_t admitted_ticks;
    uint32_t stall_episodes;
    uint64_t wait_start_ms;
    uint32_t last_wait_ms;
    uint32_t max_wait_ms;
    // The admissions' closed waits summed; the open one is added when the pace is told.
    uint64_t waited_total_ms;
    QNetPeerPace peer_pace[8];
    int suppress;
    // Inputs keep flowing while a save's file is compared or sent (rollback plays on through it).
    int inputs_through_saves;
    uint16_t epoch;
    // liveness
    uint64_t last_rx_ms;
    uint64_t created_ms;
    int bye;
    uint64_t seat_rx_ms[8];
    uint32_t bye_mask;
    uint64_t last_hello_ms;
    uint64_t last_ready_ms;
    // Sends to a silent peer go out in small bursts (see qnet_session_send): the datagrams sent
    // since `quiet_rx_mark` (the last_rx_ms they were counted against) and the current burst.
    uint64_t quiet_rx_mark;
    uint32_t quiet_sent;
    uint64_t quiet_burst_ms;
    int quiet_burst_left;
    int hello_due;
    int ready_due;
    int peer_version;
    uint32_t datagrams;
    uint32_t bundles;
    QNetEpisodeControl rb;
    QNetXferState xfer;
    QNetProfileAgreement profiles;
};

uint64_t qnet_session_now(const QNetSession* s);
// ICE links: the pump's first step, the stats fields and the release at destroy.
void qnet_session_ice_step(QNetSession* s);
void qnet_session_ice_stats(QNetSession* s, QNetSessionStats* st);
void qnet_session_ice_release(QNetSession* s);

// The relay fallback's timers from QNET_ICE_RELAY_FALLBACK_MS, _PRIVATE_MS and _DEAD_MS (out of range:
// the default), and whether QNET_ICE_NO_RELAY_FALLBACK turns it off.
struct QNetIceFallbackTimers {
    uint64_t stall_ms;
    uint64_t private_ms;
    uint64_t dead_ms;
    int disabled;
};
void qnet_ice_fallback_timers(QNetIceFallbackTimers* out);
int qnet_session_seat_occupied(const QNetSession* s, int seat);
// Sends one datagram; while a running match's peer has been silent for a second, only a few go out
// each burst (0 returned for one held back). The goodbye always goes out.
int qnet_session_send(QNetSession* s, const uint8_t* bytes, int length);
void qnet_session_send_bundle(QNetSession* s);
void qnet_session_fill_delay_frames(QNetSession* s);
void qnet_session_on_input(QNetSession* s, const QNetDecoded* d);
void qnet_session_on_delay_sync(QNetSession* s, const QNetDecoded* d);
void qnet_session_on_input_confirm(QNetSession* s, const QNetDecoded* d);
void qnet_session_apply_pending_delay(QNetSession* s);
// Episode control, link transfers and mod sets received by the pump.
void qnet_session_on_control(QNetSession* s, const QNetDecoded* d);
void qnet_session_clear_rb_queues(QNetSession* s);
// Profile agreement: RB_SYNC kinds 7 and 8, the pump's sends, admission's gate.
void qnet_session_on_profile_sync(QNetSession* s, const QNetDecoded* d);
void qnet_session_drive_profiles(QNetSession* s);
bool qnet_session_profiles_block(const QNetSession* s);
// State transfers and probes.
void qnet_session_on_state_message(QNetSession* s, const QNetDecoded* d);
bool qnet_session_xfer_active(const QNetSession* s);
bool qnet_session_xfer_all_complete(const QNetSession* s);
void qnet_session_drive_sender(QNetSession* s);
void qnet_session_drive_probe(QNetSession* s);
void qnet_session_on_probe_message(QNetSession* s, const QNetDecoded* d);
// Ends any probe; the host's record of its last completed probe stays.
void qnet_session_probe_clear(QNetSession* s);
void qnet_session_xfer_release(QNetSession* s);
void qnet_session_xfer_stats(const QNetSession* s, QNetSessionStats* st);
uint32_t qnet_session_receiver_set(const QNetSession* s, uint8_t kind);
// Transfer windows on ICE links: multiplicative decrease on a timeout, additive increase on progress.
void qnet_xfer_window_on_timeout(QNetXferWindow* w, QNetXferWindow* learned);
void qnet_xfer_window_on_progress(QNetXferWindow* w);
// Serial comparison of transfer ids: negative older, 0 same, positive newer.
int qnet_xfer_id_compare(uint32_t a, uint32_t b);
void qnet_session_send_bundle_forced(QNetSession* s);
// A transfer or probe in progress that holds the input bundles back: any, or only those of no save
// when the session lets inputs through saves.
int qnet_session_state_holds_inputs(QNetSession* s);
