/*
 * Keeps the bookkeeping of a rollback episode as a phase plus a table of sealed input rows. An
 * episode starts in qnet_rb_begin_episode, which drops the old seal; qnet_rb_seal_inputs then
 * fills the table through get_input_row, and peers' rows are merged in by
 * qnet_rb_apply_peer_seal_rows. The caller drives the replay and moves the phase, while
 * resolved_through rises to the target when an episode is held, matched or ended. Queries on the
 * rows need a seal first and refuse without one. Nothing here locks, so calls must not overlap.
 */
#include "netplay/qnet/qnet_rollback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

struct QNetRollback {
    QNetRollbackConfig cfg;
    QNetRollbackCallbacks cb;
    uint32_t phase;
    uint32_t epoch_id, mismatch_tick, load_tick, target_tick;
    int32_t corrected_seat;
    uint8_t origin, from_peer, corr_flags;
    // A table of seal_window by 8 frames: one line per tick counted from seal_base_tick, one
    // column per seat.
    QNetHistFrame* rows;
    uint32_t seal_span, seal_base_tick;
    uint8_t sealed;
    // Bit r of received[s] says that row r of seat s has come in; 64 bits per seat is why
    // seal_window may not exceed 64.
    uint64_t received[8];
    uint32_t resolved_through;
    QNetRbEvent events[8];
    // Ring indexes into events: equal means empty, and one slot stays free so that full looks
    // different, leaving room for 7 events.
    uint32_t head, tail;
};

namespace {

// The stride is 8 whatever seat_count is, matching the allocation in qnet_rb_create.
QNetHistFrame& row(QNetRollback* rb, uint32_t r, uint32_t seat) { return rb->rows[r * 8 + seat]; }
const QNetHistFrame& row(const QNetRollback* rb, uint32_t r, uint32_t seat) { return rb->rows[r * 8 + seat]; }

void raise_resolved(QNetRollback* rb, uint32_t tick) { rb->resolved_through = std::max(rb->resolved_through, tick); }

// Fills rows [first, last] from the caller's input rows (existing rows outside untouched).
void seal_rows(QNetRollback* rb, uint32_t first, uint32_t last) {
    for (uint32_t r = first; r <= last; ++r) {
        const uint32_t tick = rb->seal_base_tick + r;
        for (uint32_t s = 0; s < rb->cfg.seat_count && s < 8; ++s) {
            QNetHistFrame& dst = row(rb, r, s);
            // Cleared first, so a row the caller cannot supply stays invalid instead of keeping a
            // frame from an earlier seal.
            dst = QNetHistFrame{};
            dst.tick = tick;
            QNetHistFrame tmp{};
            const bool got = rb->cb.get_input_row(rb->cb.user, s, tick, &tmp);
            // The local row is taken as given and sets no received bit; the expected peer mask
            // leaves the local seat out, so the bit is not waited for.
            if (s == rb->cfg.local_seat) {
                if (got) {
                    dst = tmp;
                    dst.tick = tick;
                }
            } else if (got && tmp.valid && !tmp.invented) {
                // Only a peer's real input is stored here. A prediction leaves the row invalid and
                // its bit clear, so the row still counts as awaited.
                dst = tmp;
                dst.tick = tick;
                rb->received[s] |= 1ull << r;
            }
        }
    }
}

bool in_span(const QNetRollback* rb, uint32_t tick) {
    // The lower bound is tested before the subtraction, which would otherwise wrap for a tick
    // below the base.
    return rb->sealed && tick >= rb->seal_base_tick && tick - rb->seal_base_tick < rb->seal_span;
}

}  // namespace

QNetRollback* qnet_rb_create(const QNetRollbackConfig* config, const QNetRollbackCallbacks* callbacks) {
    if (!config || !callbacks || !callbacks->load_state || !callbacks->advance_sim || !callbacks->get_input_row)
        return nullptr;
    QNetRollbackConfig c = *config;
    if (c.seal_window == 0 || c.seal_window > 64) c.seal_window = 64;
    if (c.seat_count == 0) c.seat_count = 2;
    if (c.seat_count > 8) c.seat_count = 8;
    // local_seat equal to seat_count is allowed and means an observer that owns no column.
    if (c.local_seat > c.seat_count) return nullptr;
    if (c.tip_runway > 32) c.tip_runway = 32;
    // Zero slack means "use the default", which is 2 when there is a tip runway, so 0xFFFFFFFF is
    // the way to ask for no slack. With runway 4, a slack of 0 becomes 2; with runway 0 it stays
    // 0.
    if (c.tip_seal_slack == 0xFFFFFFFFu)
        c.tip_seal_slack = 0;
    else if (c.tip_seal_slack == 0 && c.tip_runway != 0)
        c.tip_seal_slack = 2;
    if (c.tip_seal_slack > 8) c.tip_seal_slack = 8;
    if (c.light_tip_max_depth == 0) c.light_tip_max_depth = 16;
    if (c.light_tip_max_depth > 32) c.light_tip_max_depth = 32;
    QNetRollback* rb = static_cast<QNetRollback*>(std::calloc(1, sizeof(QNetRollback)));
    if (!rb) return nullptr;
    rb->rows = static_cast<QNetHistFrame*>(std::calloc(size_t(c.seal_window) * 8, sizeof(QNetHistFrame)));
    if (!rb->rows) {
        std::free(rb);
        return nullptr;
    }
    rb->cfg = c;
    // The callback struct is copied, but what its user pointer refers to must outlive this object.
    rb->cb = *callbacks;
    // The zeroed memory already reads as rb_live, but a zero here would name seat 0; -1 means no
    // seat.
    rb->corrected_seat = -1;
    return rb;
}

void qnet_rb_destroy(QNetRollback* rb) {
    if (!rb) return;
    std::free(rb->rows);
    std::free(rb);
}

// Keeps the configuration, callbacks and row allocation. Old rows stay in memory but cannot be
// read once sealed is 0.
void qnet_rb_session_reset(QNetRollback* rb) {
    if (!rb) return;
    rb->phase = rb_live;
    rb->corrected_seat = -1;
    rb->origin = rb->from_peer = rb->corr_flags = 0;
    rb->epoch_id = rb->mismatch_tick = rb->load_tick = rb->target_tick = 0;
    rb->seal_span = rb->seal_base_tick = 0;
    rb->sealed = 0;
    std::memset(rb->received, 0, sizeof rb->received);
    rb->head = rb->tail = 0;
}

uint32_t qnet_rb_get_phase(const QNetRollback* rb) { return rb ? rb->phase : 0; }
bool qnet_rb_is_active(const QNetRollback* rb) { return rb && rb->phase != rb_live; }
bool qnet_rb_is_resimulating(const QNetRollback* rb) {
    // Relies on the numeric order of the enum: baseline, replay and verify are 2 to 4.
    return rb && rb->phase >= rb_baseline && rb->phase <= rb_verify;
}
bool qnet_rb_is_tip_holding(const QNetRollback* rb) { return rb && rb->phase == rb_commit; }
uint32_t qnet_rb_get_tip_runway(const QNetRollback* rb) { return rb ? rb->cfg.tip_runway : 0; }
uint32_t qnet_rb_get_tip_seal_slack(const QNetRollback* rb) { return rb ? rb->cfg.tip_seal_slack : 0; }
uint32_t qnet_rb_get_light_tip_max_depth(const QNetRollback* rb) { return rb ? rb->cfg.light_tip_max_depth : 16; }
uint32_t qnet_rb_get_epoch_id(const QNetRollback* rb) { return rb ? rb->epoch_id : 0; }
uint32_t qnet_rb_get_mismatch_tick(const QNetRollback* rb) { return rb ? rb->mismatch_tick : 0; }
uint32_t qnet_rb_get_load_tick(const QNetRollback* rb) { return rb ? rb->load_tick : 0; }
uint32_t qnet_rb_get_target_tick(const QNetRollback* rb) { return rb ? rb->target_tick : 0; }
int32_t qnet_rb_get_corrected_slot(const QNetRollback* rb) { return rb ? rb->corrected_seat : -1; }
bool qnet_rb_is_from_peer_notify(const QNetRollback* rb) { return rb && rb->from_peer; }
uint8_t qnet_rb_get_corr_flags(const QNetRollback* rb) { return rb ? rb->corr_flags : 0; }
bool qnet_rb_recommend_light_tip(const QNetRollback* rb) { return rb && (rb->corr_flags & 1); }
bool qnet_rb_inputs_sealed(const QNetRollback* rb) { return rb && rb->sealed; }
uint32_t qnet_rb_get_seal_span(const QNetRollback* rb) { return rb ? rb->seal_span : 0; }
uint32_t qnet_rb_get_seal_base_tick(const QNetRollback* rb) { return rb ? rb->seal_base_tick : 0; }
uint32_t qnet_rb_resolved_through(const QNetRollback* rb) { return rb ? rb->resolved_through : 0; }
bool qnet_rb_is_observer(const QNetRollback* rb) { return rb && rb->cfg.local_seat >= rb->cfg.seat_count; }

// Decides whether a rollback is shallow enough for a light tip. With load 100, target 110,
// resolved 95 and depth 16 it passes: 10 ticks deep and loading no earlier than the agreed tick.
// While resolved is 0 nothing is agreed yet, so only spans of up to 2 ticks pass.
bool qnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth) {
    if (target < load || target - load > max_depth) return false;
    return resolved != 0 ? load >= resolved : target - load <= 2;
}

bool qnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved) {
    return qnet_rb_is_light_tip_candidate_ex(load, target, resolved, 16);
}

// Takes the later of the two ticks and adds the slack: mismatch 98, sim 100 and slack 2 give 102.
// Near the top of the 32-bit range the slack is left off rather than wrapping to a tiny tick.
uint32_t qnet_rb_suggest_target(const QNetRollback* rb, uint32_t mismatch, uint32_t sim) {
    const uint32_t t = std::max(mismatch, sim);
    if (!rb || rb->cfg.tip_seal_slack == 0) return t;
    const uint32_t slack = rb->cfg.tip_seal_slack;
    return t > 0xFFFFFFFFu - slack ? t : t + slack;
}

void qnet_rb_begin_episode(QNetRollback* rb, const QNetRbEpisode* e) {
    if (!rb || !e) return;
    rb->epoch_id = e->epoch_id;
    rb->mismatch_tick = e->mismatch_tick;
    rb->load_tick = e->load_tick;
    rb->target_tick = e->target_tick;
    rb->corrected_seat = e->corrected_seat;
    rb->origin = e->origin;
    rb->from_peer = e->from_peer;
    rb->corr_flags = e->corr_flags;
    // The light tip bit is worked out only for an episode found locally; one announced by a peer
    // keeps the flags it came with.
    if (!e->from_peer &&
        qnet_rb_is_light_tip_candidate_ex(e->load_tick, e->target_tick, rb->resolved_through,
                                          rb->cfg.light_tip_max_depth))
        rb->corr_flags |= 1;
    rb->sealed = 0;
    rb->seal_span = 0;
    std::memset(rb->received, 0, sizeof rb->received);
    rb->phase = rb_seal;
}

void qnet_rb_seal_inputs(QNetRollback* rb, uint32_t from, uint32_t to) {
    if (!rb) return;
    // The old seal is dropped before the range is checked, so a refused range leaves the episode
    // unsealed.
    rb->sealed = 0;
    rb->seal_span = 0;
    std::memset(rb->received, 0, sizeof rb->received);
    // Both ends are included: with a window of 64, ticks 100 to 163 fit and 100 to 164 do not.
    if (to < from || to - from >= rb->cfg.seal_window) return;
    rb->seal_base_tick = from;
    seal_rows(rb, 0, to - from);
    rb->seal_span = to - from + 1;
    rb->sealed = 1;
    rb->target_tick = to;
}

bool qnet_rb_can_extend_target(const QNetRollback* rb, uint32_t tick) {
    if (!rb || !rb->sealed || rb->phase == rb_live || rb->phase == rb_abort || rb->phase == rb_closing) return false;
    // A tick the target already covers needs no new rows, so the window is not consulted.
    if (rb->target_tick >= tick) return true;
    return tick >= rb->seal_base_tick && tick - rb->seal_base_tick < rb->cfg.seal_window;
}

bool qnet_rb_extend_target(QNetRollback* rb, uint32_t tick) {
    if (!qnet_rb_can_extend_target(rb, tick)) return false;
    if (rb->target_tick < tick) {
        // Only the added rows are filled, so peer rows already merged survive. With base 100 and 5
        // rows, extending to 107 fills rows 5 to 7 and the span becomes 8.
        seal_rows(rb, rb->seal_span, tick - rb->seal_base_tick);
        rb->seal_span = tick - rb->seal_base_tick + 1;
        rb->target_tick = tick;
    }
    // Verification goes back to replay even when the target did not move.
    if (rb->phase == rb_verify) rb->phase = rb_replay;
    return true;
}

bool qnet_rb_enter_tip_hold(QNetRollback* rb) {
    if (!rb || rb->phase != rb_verify || !rb->sealed) return false;
    // Entering the hold counts the target as agreed, which later light tip decisions use.
    raise_resolved(rb, rb->target_tick);
    rb->phase = rb_commit;
    return true;
}

void qnet_rb_set_phase(QNetRollback* rb, uint32_t phase) {
    if (!rb) return;
    rb->phase = phase;
    // Either ending phase also marks the target resolved; other phases leave the mark alone. The
    // transition itself is not checked.
    if (phase == rb_abort || phase == rb_closing) raise_resolved(rb, rb->target_tick);
}

void qnet_rb_on_post_match(QNetRollback* rb) {
    if (!rb) return;
    raise_resolved(rb, rb->target_tick);
    // A match leaves rb_abort, not rb_live, so qnet_rb_is_active stays true until the caller sets
    // the phase to live or resets the session.
    rb->phase = rb_abort;
}

void qnet_rb_on_post_diverge(QNetRollback* rb) {
    if (rb) rb->phase = rb_verify;
}

void qnet_rb_commit_promote_sealed(QNetRollback* rb) {
    if (rb) raise_resolved(rb, rb->target_tick);
}

void qnet_rb_set_peer_convergence(QNetRollback* rb, uint32_t tick) {
    if (rb) raise_resolved(rb, tick);
}

void qnet_rb_demote_resolved_through(QNetRollback* rb, uint32_t tick) {
    // The one place that lowers the mark; a tick above it changes nothing.
    if (rb) rb->resolved_through = std::min(rb->resolved_through, tick);
}

bool qnet_rb_resign_slot_range(QNetRollback* rb, uint32_t seat, uint32_t from, uint32_t to) {
    if (!rb || !rb->sealed || seat > 7 || to < from) return false;
    // Walks the sealed span rather than the requested range, so a wide range costs at most 64
    // steps. Ticks outside the seal are ignored, and the result is true even if no row changed.
    for (uint32_t r = 0; r < rb->seal_span; ++r) {
        const uint32_t tick = rb->seal_base_tick + r;
        if (tick < from || tick > to) continue;
        QNetHistFrame tmp{};
        // Unlike the first sealing, a row the caller cannot supply keeps its present content.
        if (!rb->cb.get_input_row(rb->cb.user, seat, tick, &tmp)) continue;
        if (seat == rb->cfg.local_seat) {
            row(rb, r, seat) = tmp;
            row(rb, r, seat).tick = tick;
            if (tmp.valid) rb->received[seat] |= 1ull << r;
        } else if (tmp.valid && !tmp.invented) {
            row(rb, r, seat) = tmp;
            row(rb, r, seat).tick = tick;
            rb->received[seat] |= 1ull << r;
        }
    }
    return true;
}

bool qnet_rb_apply_peer_seal_rows(QNetRollback* rb, uint32_t epoch_id, uint32_t base_tick, uint32_t peer_target,
                                  uint32_t seat, uint32_t first_row, const QNetHistFrame* rows, uint32_t count) {
    // Rows are placed by index, so the peer must share this episode and base tick. A target short
    // of ours is refused too.
    if (!rb || !rows || !rb->sealed || seat > 7 || epoch_id != rb->epoch_id || base_tick != rb->seal_base_tick ||
        peer_target < rb->target_tick)
        return false;
    // The span grows before the copy, since rows past its end are dropped. If it cannot grow, no
    // row is touched.
    if (peer_target > rb->target_tick && !qnet_rb_extend_target(rb, peer_target)) return false;
    for (uint32_t k = 0; k < count && first_row + k < rb->seal_span; ++k) {
        const uint32_t r = first_row + k;
        const QNetHistFrame& in = rows[k];
        if (!in.valid) continue;
        // Set for invented rows as well: the bit means the peer has sent its row, not that the row
        // is final.
        rb->received[seat] |= 1ull << r;
        QNetHistFrame& dst = row(rb, r, seat);
        // A peer's late prediction must not overwrite its real input already held.
        if (in.invented && dst.valid && !dst.invented) continue;
        dst = in;
        // The tick comes from the row's position, not from the sender's value.
        dst.tick = rb->seal_base_tick + r;
    }
    return true;
}

bool qnet_rb_export_seal_rows_chunk(const QNetRollback* rb, uint32_t seat, uint32_t first_row, uint32_t max_rows,
                                    QNetHistFrame* dst, uint32_t* count_out) {
    if (!rb || !dst || !count_out || !rb->sealed || seat > 7) return false;
    if (first_row >= rb->seal_span) {
        *count_out = 0;
        // Starting past the end is a success with zero rows, so a chunk loop can end on it. For a
        // span of 30 in chunks of 24, starts 0, 24 and 30 give 24, 6 and 0 rows.
        return true;
    }
    const uint32_t n = std::min(max_rows, rb->seal_span - first_row);
    for (uint32_t k = 0; k < n; ++k) dst[k] = row(rb, first_row + k, seat);
    *count_out = n;
    return true;
}

bool qnet_rb_tick_in_sealed_span(const QNetRollback* rb, uint32_t tick) { return rb && in_span(rb, tick); }

uint8_t qnet_rb_get_sealed_frame(const QNetRollback* rb, uint32_t seat, uint32_t tick, QNetHistFrame* out) {
    // Returns 0 both for a refused request, which leaves out untouched, and for an invalid row,
    // which is still copied.
    if (!rb || !out || seat > 7 || !in_span(rb, tick)) return 0;
    *out = row(rb, tick - rb->seal_base_tick, seat);
    return out->valid;
}

bool qnet_rb_seat_row_authoritative(const QNetRollback* rb, uint32_t seat, uint32_t tick) {
    if (!rb || seat > 7 || !in_span(rb, tick)) return false;
    const uint32_t r = tick - rb->seal_base_tick;
    const QNetHistFrame& f = row(rb, r, seat);
    if (seat == rb->cfg.local_seat) return f.valid != 0;
    // A peer seals a row invented when it has not sampled its pad for the tick yet; its replay plays
    // the sample it takes on the way, so only its real input is final.
    return f.valid && !f.invented;
}

bool qnet_rb_peer_seal_rows_complete(const QNetRollback* rb, uint32_t seat) {
    if (!rb || !rb->sealed || seat > 7) return false;
    if (rb->seal_span == 0) return true;
    // A span of 5 needs bits 0x1F. A full 64 is handled apart because shifting a 64-bit value by
    // 64 is undefined.
    const uint64_t need = rb->seal_span >= 64 ? ~0ull : (1ull << rb->seal_span) - 1;
    return (rb->received[seat] & need) == need;
}

uint32_t qnet_rb_expected_peer_mask(const QNetRollback* rb) {
    if (!rb) return 0;
    const uint32_t n = rb->cfg.seat_count;
    uint32_t mask = n >= 1 && n <= 8 ? (1u << n) - 1 : 0xFFu;
    // A zero participant mask means no restriction. With 4 seats and local seat 1 the result is
    // 0xF without bit 1, or 0xD; an observer has no bit to remove and expects every participating
    // seat.
    if (rb->cfg.participant_mask) mask &= rb->cfg.participant_mask;
    if (rb->cfg.local_seat < n) mask &= ~(1u << rb->cfg.local_seat);
    return mask;
}

bool qnet_rb_all_peer_seal_rows_complete(const QNetRollback* rb) {
    if (!rb || !rb->sealed) return false;
    // Invented rows satisfy this check; qnet_rb_all_peer_rows_in_hand is the stricter one. With no
    // expected peers both return true once sealed.
    const uint32_t mask = qnet_rb_expected_peer_mask(rb);
    for (uint32_t s = 0; s < 8; ++s)
        if ((mask & (1u << s)) && !qnet_rb_peer_seal_rows_complete(rb, s)) return false;
    return true;
}

bool qnet_rb_all_peer_rows_in_hand(const QNetRollback* rb) {
    if (!rb || !rb->sealed) return false;
    const uint32_t mask = qnet_rb_expected_peer_mask(rb);
    for (uint32_t s = 0; s < 8; ++s) {
        if (!(mask & (1u << s))) continue;
        // Looks at the rows themselves rather than the received bits, since those are also set for
        // predictions.
        for (uint32_t r = 0; r < rb->seal_span; ++r)
            if (!qnet_rb_seat_row_authoritative(rb, s, rb->seal_base_tick + r)) return false;
    }
    return true;
}

QNetContractDecision qnet_rb_decide_stick_replace(const QNetRollback* rb, const void* predicted,
                                                  const void* corrected, int wobble_only) {
    if (!rb) return QNET_CONTRACT_REPLACE;
    QNetContractParams p;
    // The decision uses default parameters on each call; only the hooks come from the callbacks
    // given at creation.
    qnet_input_contract_params_init_defaults(&p);
    return qnet_input_contract_stick_replace_decide(predicted, corrected, wobble_only, &p, &rb->cb.contract);
}

void qnet_rb_enqueue_event(QNetRollback* rb, const QNetRbEvent* event) {
    if (!rb || !event) return;
    // When the ring is full the new event is dropped without notice and the older ones stay: with
    // head 0 and tail 7, the next tail would be 0.
    if ((rb->tail + 1) % 8 == rb->head) return;
    rb->events[rb->tail] = *event;
    rb->tail = (rb->tail + 1) % 8;
}

bool qnet_rb_drain_next_event(QNetRollback* rb, QNetRbEvent* out) {
    if (!rb || rb->head == rb->tail) return false;
    // A null out still removes the event, which lets a caller discard it.
    if (out) *out = rb->events[rb->head];
    rb->head = (rb->head + 1) % 8;
    return true;
}

bool qnet_rb_has_pending_events(const QNetRollback* rb) { return rb && rb->head != rb->tail; }
