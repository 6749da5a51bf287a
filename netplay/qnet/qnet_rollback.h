// The record of one rollback episode at a time: the tick found wrong, the snapshot loaded, the target
// of the resimulation, the sealed input rows of that span and which seats' rows came from their owners,
// and the tick through which all peers agree. No game state: loading, stepping, hashing and the wire
// belong to the caller. Emulation thread only.
#pragma once

#include <cstdint>

#include "netplay/qnet/qnet_input_history.h"

struct QNetRollbackConfig {
    uint32_t local_seat, input_delay, seal_window, seat_count, tip_runway, tip_seal_slack, light_tip_max_depth,
        participant_mask;
};

struct QNetRollbackCallbacks {
    void* user;
    int (*save_state)(void* user, uint32_t tick);
    int (*load_state)(void* user, uint32_t tick);
    int (*advance_sim)(void* user, uint32_t tick);
    uint32_t (*state_digest)(void* user, uint32_t tick);
    uint32_t (*hash_confirm_through)(void* user);
    bool (*get_input_row)(void* user, uint32_t seat, uint32_t tick, QNetHistFrame* out);
    QNetContractHooks contract;
};

enum QNetRollbackPhase : uint32_t {
    rb_live = 0,
    rb_seal = 1,
    rb_baseline = 2,
    rb_replay = 3,
    rb_verify = 4,
    rb_commit = 5,
    rb_abort = 6,
    rb_closing = 7,
};

struct QNetRbEpisode {
    uint32_t epoch_id, mismatch_tick, load_tick, target_tick;
    int32_t corrected_seat;
    uint8_t origin, from_peer, corr_flags;
};

struct QNetRbEvent {
    uint8_t bytes[28];
};

struct QNetRollback;

QNetRollback* qnet_rb_create(const QNetRollbackConfig* config, const QNetRollbackCallbacks* callbacks);
void qnet_rb_destroy(QNetRollback* rb);
void qnet_rb_session_reset(QNetRollback* rb);

uint32_t qnet_rb_get_phase(const QNetRollback* rb);
bool qnet_rb_is_active(const QNetRollback* rb);
bool qnet_rb_is_resimulating(const QNetRollback* rb);
bool qnet_rb_is_tip_holding(const QNetRollback* rb);
uint32_t qnet_rb_get_tip_runway(const QNetRollback* rb);
uint32_t qnet_rb_get_tip_seal_slack(const QNetRollback* rb);
uint32_t qnet_rb_get_light_tip_max_depth(const QNetRollback* rb);
uint32_t qnet_rb_get_epoch_id(const QNetRollback* rb);
uint32_t qnet_rb_get_mismatch_tick(const QNetRollback* rb);
uint32_t qnet_rb_get_load_tick(const QNetRollback* rb);
uint32_t qnet_rb_get_target_tick(const QNetRollback* rb);
int32_t qnet_rb_get_corrected_slot(const QNetRollback* rb);
bool qnet_rb_is_from_peer_notify(const QNetRollback* rb);
uint8_t qnet_rb_get_corr_flags(const QNetRollback* rb);
bool qnet_rb_recommend_light_tip(const QNetRollback* rb);
bool qnet_rb_inputs_sealed(const QNetRollback* rb);
uint32_t qnet_rb_get_seal_span(const QNetRollback* rb);
uint32_t qnet_rb_get_seal_base_tick(const QNetRollback* rb);
uint32_t qnet_rb_resolved_through(const QNetRollback* rb);
bool qnet_rb_is_observer(const QNetRollback* rb);

bool qnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth);
bool qnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved);
uint32_t qnet_rb_suggest_target(const QNetRollback* rb, uint32_t mismatch, uint32_t sim);

void qnet_rb_begin_episode(QNetRollback* rb, const QNetRbEpisode* episode);
void qnet_rb_seal_inputs(QNetRollback* rb, uint32_t from, uint32_t to);
bool qnet_rb_can_extend_target(const QNetRollback* rb, uint32_t tick);
bool qnet_rb_extend_target(QNetRollback* rb, uint32_t tick);
bool qnet_rb_enter_tip_hold(QNetRollback* rb);
void qnet_rb_set_phase(QNetRollback* rb, uint32_t phase);
void qnet_rb_on_post_match(QNetRollback* rb);
void qnet_rb_on_post_diverge(QNetRollback* rb);
void qnet_rb_commit_promote_sealed(QNetRollback* rb);
void qnet_rb_set_peer_convergence(QNetRollback* rb, uint32_t tick);
void qnet_rb_demote_resolved_through(QNetRollback* rb, uint32_t tick);
bool qnet_rb_resign_slot_range(QNetRollback* rb, uint32_t seat, uint32_t from, uint32_t to);
bool qnet_rb_apply_peer_seal_rows(QNetRollback* rb, uint32_t epoch_id, uint32_t base_tick, uint32_t peer_target,
                                  uint32_t seat, uint32_t first_row, const QNetHistFrame* rows, uint32_t count);
bool qnet_rb_export_seal_rows_chunk(const QNetRollback* rb, uint32_t seat, uint32_t first_row, uint32_t max_rows,
                                    QNetHistFrame* dst, uint32_t* count_out);
bool qnet_rb_tick_in_sealed_span(const QNetRollback* rb, uint32_t tick);
uint8_t qnet_rb_get_sealed_frame(const QNetRollback* rb, uint32_t seat, uint32_t tick, QNetHistFrame* out);
// The local seat's row once sealed; a peer's only as its real input (a row it sealed invented may change).
bool qnet_rb_seat_row_authoritative(const QNetRollback* rb, uint32_t seat, uint32_t tick);
bool qnet_rb_peer_seal_rows_complete(const QNetRollback* rb, uint32_t seat);
uint32_t qnet_rb_expected_peer_mask(const QNetRollback* rb);
bool qnet_rb_all_peer_seal_rows_complete(const QNetRollback* rb);
// Every expected peer's rows of the span are its real inputs, sent with the seal or held already.
bool qnet_rb_all_peer_rows_in_hand(const QNetRollback* rb);
QNetContractDecision qnet_rb_decide_stick_replace(const QNetRollback* rb, const void* predicted,
                                                  const void* corrected, int wobble_only);
void qnet_rb_enqueue_event(QNetRollback* rb, const QNetRbEvent* event);
bool qnet_rb_drain_next_event(QNetRollback* rb, QNetRbEvent* out);
bool qnet_rb_has_pending_events(const QNetRollback* rb);
