/*
 * Two parts share this code: a per-seat ring of input frames, and a set of comparisons that judge
 * a prediction against its correction. Slots are picked by the low seven bits of the tick, so a
 * lookup accepts a slot only when it is valid and holds the full tick asked for. Missing ticks are
 * filled by the invent calls and later overwritten by qnet_ih_promote, so a prediction has to be
 * read before it is promoted if the two are to be compared. The comparisons keep no state and take
 * their thresholds from QNetContractParams.
 */
#include "netplay/qnet/qnet_input_history.h"

#include <algorithm>
#include <cstring>

namespace {

// Checks against the seat count given at reset, not the array size, so a seat beyond that count is
// refused even though its storage exists.
bool seat_ok(const QNetInputHistory* h, int seat) { return h && seat >= 0 && seat < h->seat_count; }

// The newest valid frame of the seat before tick, searching back at most 127 ticks; null when none.
const QNetHistFrame* newest_before(const QNetInputHistory* h, int seat, uint32_t tick) {
    // The test back <= tick keeps the subtraction from wrapping below zero: tick 3 looks at 2, 1
    // and 0. Going 128 back would land on the slot of tick itself.
    for (uint32_t back = 1; back < uint32_t(kQNetIhSlots) && back <= tick; ++back) {
        const uint32_t t = tick - back;
        const QNetHistFrame& f = h->frames[seat][t & 0x7F];
        if (f.valid && f.tick == t) return &f;
    }
    return nullptr;
}

// Overwrites the slot whatever it holds and raises the counter on each call, so inventing the same
// tick twice counts two.
int store_invented(QNetInputHistory* h, int seat, uint32_t tick, const QNetHistFrame& from, uint8_t mode,
                   QNetHistFrame* out) {
    QNetHistFrame f{};
    f.tick = tick;
    f.buttons = from.buttons;
    f.stick_x = from.stick_x;
    f.stick_y = from.stick_y;
    f.mode = mode;
    f.aux0 = from.aux0;
    f.aux1 = from.aux1;
    f.invented = 1;
    f.valid = 1;
    h->frames[seat][tick & 0x7F] = f;
    h->invented_count++;
    if (out) *out = f;
    return 1;
}

struct View {
    uint32_t tick;
    uint16_t buttons;
    int8_t x, y;
    uint8_t flag;
};

// Reads by byte offset, because the pointer may be to either frame type; byte 8 is invented in one
// and predicted in the other. The copies also avoid alignment trouble. Null is not checked here.
View view(const void* frame) {
    View v{};
    const uint8_t* b = static_cast<const uint8_t*>(frame);
    std::memcpy(&v.tick, b, 4);
    std::memcpy(&v.buttons, b + 4, 2);
    v.x = int8_t(b[6]);
    v.y = int8_t(b[7]);
    v.flag = b[8];
    return v;
}

// Widens to int before negating, so -128 gives 128, which int8_t cannot hold.
int mag(int8_t v) { return v < 0 ? -int(v) : int(v); }
int max_mag(const View& v) { return std::max(mag(v.x), mag(v.y)); }
bool within(const View& v, int r) { return mag(v.x) <= r && mag(v.y) <= r; }
// An axis counts as digital only at exactly plus or minus digital_axis, 85 by default; a zero
// digital_axis turns the test off.
bool digital(int8_t v, const QNetContractParams* p) {
    return p->digital_axis != 0 && (int(v) == int(p->digital_axis) || int(v) == -int(p->digital_axis));
}
bool analog(const View& v, const QNetContractParams* p) { return qnet_input_contract_stick_looks_analog(v.x, v.y, p); }
int sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
// The prediction was deflected and the correction lets go.
bool released(const View& P, const View& C, const QNetContractParams* p) {
    // With radius 12, a prediction of (60, 0) corrected to (30, 0) is a release, since 60 > 12 +
    // 30; corrected to (50, 0) it is not, since 60 is below 62.
    return !within(P, p->rest_radius) && (within(C, p->rest_radius) || max_mag(P) > p->rest_radius + max_mag(C));
}

}  // namespace

void qnet_ih_reset(QNetInputHistory* h, int seats) {
    if (!h) return;
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    // Zero or negative seats become one, and 20 becomes eight, so a reset history has at least one
    // usable seat.
    h->seat_count = std::clamp(seats, 1, kQNetIhSeats);
    // Buttons are active low, so the zeroes left by memset would read as everything pressed.
    for (QNetHistFrame& d : h->defaults) d.buttons = 0xFFFF;
}

// Bounded by the array size rather than seat_count, so seats not yet in use can be given a neutral
// too. Reset wipes these frames, so set them after it.
int qnet_ih_set_neutral(QNetInputHistory* h, int seat, const QNetHistFrame* frame) {
    if (!h || !frame || seat < 0 || seat >= kQNetIhSeats) return 0;
    QNetHistFrame d{};
    d.buttons = frame->buttons;
    d.stick_x = frame->stick_x;
    d.stick_y = frame->stick_y;
    d.mode = frame->mode;
    d.aux0 = frame->aux0;
    d.aux1 = frame->aux1;
    h->defaults[seat] = d;
    return 1;
}

// Keeps the caller's invented mark and leaves both counters alone; whatever tick held the slot
// before is lost.
int qnet_ih_put(QNetInputHistory* h, int seat, const QNetHistFrame* frame) {
    if (!seat_ok(h, seat) || !frame || !frame->valid) return 0;
    QNetHistFrame& slot = h->frames[seat][frame->tick & 0x7F];
    slot = *frame;
    slot.valid = 1;
    return 1;
}

int qnet_ih_get(const QNetInputHistory* h, int seat, uint32_t tick, QNetHistFrame* out) {
    if (!seat_ok(h, seat) || !out) return 0;
    const QNetHistFrame& f = h->frames[seat][tick & 0x7F];
    // Ticks 5 and 133 share slot 5, so the stored tick must match. On failure out is left
    // untouched.
    if (!f.valid || f.tick != tick) return 0;
    *out = f;
    return 1;
}

// The frame held may itself be invented, so a run of missing ticks keeps repeating the last input.
// With nothing valid in the previous 127 ticks, the seat's neutral is used.
int qnet_ih_invent_hold_last(QNetInputHistory* h, int seat, uint32_t tick, QNetHistFrame* out) {
    if (!seat_ok(h, seat)) return 0;
    const QNetHistFrame* last = newest_before(h, seat, tick);
    const QNetHistFrame& from = last ? *last : h->defaults[seat];
    return store_invented(h, seat, tick, from, from.mode, out);
}

// Buttons, stick and aux bytes come from the neutral, but mode follows the newest earlier frame,
// so going idle does not also switch the mode.
int qnet_ih_invent_idle(QNetInputHistory* h, int seat, uint32_t tick, QNetHistFrame* out) {
    if (!seat_ok(h, seat)) return 0;
    const QNetHistFrame* last = newest_before(h, seat, tick);
    const QNetHistFrame& d = h->defaults[seat];
    return store_invented(h, seat, tick, d, last ? last->mode : d.mode, out);
}

// Works whether the slot held a prediction, another tick or nothing, and counts each accepted
// frame as promoted.
int qnet_ih_promote(QNetInputHistory* h, int seat, const QNetHistFrame* frame) {
    if (!seat_ok(h, seat) || !frame || !frame->valid) return 0;
    QNetHistFrame& slot = h->frames[seat][frame->tick & 0x7F];
    slot.tick = frame->tick;
    slot.buttons = frame->buttons;
    slot.stick_x = frame->stick_x;
    slot.stick_y = frame->stick_y;
    slot.mode = frame->mode;
    slot.aux0 = frame->aux0;
    slot.aux1 = frame->aux1;
    slot.invented = 0;
    slot.valid = 1;
    h->promoted_count++;
    return 1;
}

void qnet_ih_frame_to_contract(const QNetHistFrame* frame, QNetContractFrame* out) {
    if (!out) return;
    *out = QNetContractFrame{};
    if (!frame) return;
    out->tick = frame->tick;
    out->buttons = frame->buttons;
    out->stick_x = frame->stick_x;
    out->stick_y = frame->stick_y;
    // The valid flag is not carried over, so the caller has to check it before converting.
    out->predicted = frame->invented != 0;
}

void qnet_input_contract_params_init_defaults(QNetContractParams* p) {
    if (!p) return;
    *p = QNetContractParams{12, 14, 3, 12, 12, 8, 14, 4, 40, 56, 85};
}

// False near the centre and false when either axis sits on the digital value: by default (40, 3)
// is analog, (85, 3) and (12, 12) are not.
bool qnet_input_contract_stick_looks_analog(int8_t x, int8_t y, const QNetContractParams* p) {
    if (mag(x) <= p->analog_min && mag(y) <= p->analog_min) return false;
    return !(digital(x, p) || digital(y, p));
}

bool qnet_input_contract_stick_same_analog_intent(int8_t px, int8_t py, int8_t cx, int8_t cy,
                                                  const QNetContractParams* p) {
    if (!qnet_input_contract_stick_looks_analog(px, py, p) || digital(px, p) || digital(py, p)) return false;
    if (!qnet_input_contract_stick_looks_analog(cx, cy, p) || digital(cx, p) || digital(cy, p)) return false;
    // Signs are compared only when both values reach sign_min. With 8, a change from 7 to -7 is
    // ignored, while 9 to -9 counts as a different intent.
    if (mag(px) >= p->sign_min && mag(cx) >= p->sign_min && sign(px) != sign(cx)) return false;
    if (mag(py) < p->sign_min || mag(cy) < p->sign_min) return true;
    return sign(py) == sign(cy);
}

bool qnet_input_contract_stick_dash_gate_disagree_x(int8_t x1, int8_t x2, const QNetContractParams* p) {
    const int g = p->dash_gate;
    if (g <= 0) return false;
    const bool a = mag(x1) >= g, b = mag(x2) >= g;
    if (a != b) return true;
    // Here a equals b, so testing a covers both. With a gate of 56, 60 and -60 disagree, but 30
    // and -30 agree because neither reaches it.
    return x1 != 0 && x2 != 0 && sign(x1) != sign(x2) && a;
}

// Applies the same rule as released, with a radius chosen by the caller.
bool qnet_input_contract_stick_replace_is_release(const void* predicted, const void* corrected, const int32_t* radius) {
    const View P = view(predicted), C = view(corrected);
    const int r = *radius;
    if (within(P, r)) return false;
    if (within(C, r)) return true;
    return max_mag(P) > r + max_mag(C);
}

bool qnet_input_contract_correction_is_significant(const void* predicted, const void* corrected, int loose,
                                                   const QNetContractParams* p) {
    if (!predicted || !corrected) return true;
    const View P = view(predicted), C = view(corrected);
    if (P.buttons != C.buttons) return true;
    if (loose && p->digital_axis != 0) {
        // A digital direction corrected to near centre passes in loose mode: (0, 85) against (3,
        // 20) is not significant. This has to come before the distance tests, which would report
        // the 65 step.
        if (digital(P.y, p) && !digital(C.y, p) && mag(P.x) <= 14 && mag(C.x) <= 14 && mag(C.y) <= 25) return false;
        if (digital(P.x, p) && !digital(C.x, p) && mag(P.y) <= 14 && mag(C.y) <= 14 && mag(C.x) <= 25) return false;
    }
    const int d = loose ? p->rest_radius_loose : p->rest_radius;
    // Leaving rest counts however small the step: with a radius of 12, a change from 12 to 13 is
    // significant.
    if (within(P, d)) {
        if (mag(C.x) > d || mag(C.x) > 25 || mag(C.y) > 25 || mag(C.y) > d) return true;
    }
    // The x axis is stricter than y: a sign change beyond flip_min counts, and so does any
    // movement from exactly zero, even to 1.
    if ((mag(P.x) > p->flip_min && mag(C.x) > p->flip_min && sign(P.x) != sign(C.x)) || (P.x == 0 && C.x != 0))
        return true;
    const int dx = std::abs(int(P.x) - int(C.x)), dy = std::abs(int(P.y) - int(C.y));
    if (dx > p->axis_jump_max || dy > p->axis_jump_max) return true;
    if (d == 0) return P.x != C.x || P.y != C.y;
    return std::max(dx, dy) > d;
}

// The order decides the class: 0 differing buttons, 1 release, 2 leaving rest, 3 jitter, 4 drift,
// 5 anything else. By default (40, 20) corrected to (43, 18) gives 3, to (50, 20) gives 4, and to
// (53, 20) gives 5. Ticks are not compared.
int qnet_input_contract_classify_correction(const void* predicted, const void* corrected, const QNetContractParams* p) {
    const View P = view(predicted), C = view(corrected);
    if (P.buttons != C.buttons) return 0;
    if (released(P, C, p)) return 1;
    if (within(P, p->rest_radius_loose) && !within(C, p->rest_radius_loose)) return 2;
    if (!analog(P, p) || (p->digital_axis != 0 && (digital(P.x, p) || digital(P.y, p) || digital(C.x, p) ||
                                                   digital(C.y, p))) ||
        !analog(C, p) || !qnet_input_contract_stick_same_analog_intent(P.x, P.y, C.x, C.y, p))
        return 5;
    const int dx = std::abs(int(P.x) - int(C.x)), dy = std::abs(int(P.y) - int(C.y));
    if (p->jitter_max != 0 && dx <= p->jitter_max && dy <= p->jitter_max) return 3;
    if (uint32_t(p->jitter_max) < uint32_t(p->drift_max) && dx <= p->drift_max && dy <= p->drift_max) return 4;
    return 5;
}

QNetContractDecision qnet_input_contract_stick_replace_decide(const void* predicted, const void* corrected,
                                                              int wobble_only, const QNetContractParams* p,
                                                              const QNetContractHooks* hooks) {
    const View P = view(predicted), C = view(corrected);
    const bool same_tick = P.tick == C.tick, same_buttons = P.buttons == C.buttons;
    if (same_tick && same_buttons && P.x == C.x && P.y == C.y) {
        // For a predicted frame that already matches, the same_frame hook may still ask for a
        // replacement.
        if (P.flag && hooks && hooks->same_frame)
            return hooks->same_frame(hooks->user, corrected, wobble_only) ? QNET_CONTRACT_REPLACE_SAME_INVENTED
                                                                         : QNET_CONTRACT_IDENTICAL;
        return QNET_CONTRACT_IDENTICAL;
    }
    bool release_path = false;
    if (same_tick && !same_buttons) {
        if (wobble_only) return QNET_CONTRACT_REPLACE;
        release_path = true;
    } else {
        if (hooks && same_buttons && hooks->buttons_equal && hooks->buttons_equal(hooks->user, corrected, wobble_only))
            return QNET_CONTRACT_BUTTONS_EQUAL_HOOK;
        if (!wobble_only)
            release_path = true;
        else if (!same_buttons)
            return QNET_CONTRACT_REPLACE;
    }
    // This path ignores the jitter and drift limits and ends with the strict significance test.
    // The code below it is reached only with wobble_only set and equal buttons.
    if (release_path) {
        if (released(P, C, p)) return QNET_CONTRACT_REPLACE;
        if (hooks && hooks->release && hooks->release(hooks->user, corrected)) return QNET_CONTRACT_RELEASE_HOOK;
        return qnet_input_contract_correction_is_significant(predicted, corrected, 0, p)
                   ? QNET_CONTRACT_REPLACE
                   : QNET_CONTRACT_NOT_SIGNIFICANT;
    }
    if (released(P, C, p)) return QNET_CONTRACT_REPLACE;
    if (!analog(P, p) || digital(P.x, p) || digital(P.y, p) || !analog(C, p) || digital(C.x, p) || digital(C.y, p))
        return QNET_CONTRACT_REPLACE;
    if (!qnet_input_contract_stick_same_analog_intent(P.x, P.y, C.x, C.y, p)) return QNET_CONTRACT_REPLACE;
    // Must precede the jitter test: 55 and 57 differ by only 2, yet lie on opposite sides of a
    // gate of 56.
    if (qnet_input_contract_stick_dash_gate_disagree_x(P.x, C.x, p)) return QNET_CONTRACT_REPLACE;
    const int dx = std::abs(int(P.x) - int(C.x)), dy = std::abs(int(P.y) - int(C.y));
    if (hooks) {
        if (hooks->small_change && hooks->small_change(hooks->user, dx, dy, p->jitter_max, P.flag))
            return QNET_CONTRACT_SMALL_CHANGE_HOOK;
        if (hooks->veto && hooks->veto(hooks->user)) return QNET_CONTRACT_REPLACE;
    }
    // A flagged prediction never reaches the jitter and drift results; within drift_max, only the
    // promote_gate hook can keep it from being replaced.
    if (P.flag) {
        if (std::max(dx, dy) > p->drift_max) return QNET_CONTRACT_REPLACE;
        return hooks && hooks->promote_gate && hooks->promote_gate(hooks->user) ? QNET_CONTRACT_PROMOTE_GATE
                                                                                : QNET_CONTRACT_REPLACE;
    }
    if (p->jitter_max != 0 && dx <= p->jitter_max && dy <= p->jitter_max) return QNET_CONTRACT_JITTER;
    if (uint32_t(p->jitter_max) < uint32_t(p->drift_max) && dx <= p->drift_max && dy <= p->drift_max)
        return QNET_CONTRACT_DRIFT;
    return QNET_CONTRACT_REPLACE;
}
