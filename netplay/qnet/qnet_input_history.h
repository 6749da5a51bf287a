// The rollback core's input history and input contract. The history keeps the last 128 ticks of pad
// input per seat, real or invented (predicted), and replaces predictions when the real input arrives;
// the contract decides whether a prediction differs from the confirmed input enough to roll back.
// Fixed size, no allocation, no console.
#pragma once

#include <cstddef>
#include <cstdint>

// One seat's input for one tick; its layout travels in the seal rows.
struct QNetHistFrame {
    uint32_t tick;
    uint16_t buttons;  // active low
    int8_t stick_x, stick_y;
    uint8_t invented, valid, mode, aux0, aux1;
    uint8_t pad[3];
};
static_assert(sizeof(QNetHistFrame) == 16);
static_assert(offsetof(QNetHistFrame, invented) == 8 && offsetof(QNetHistFrame, aux1) == 12);

// The view the contract compares; the leading fields lie as in QNetHistFrame.
struct QNetContractFrame {
    uint32_t tick;
    uint16_t buttons;
    int8_t stick_x, stick_y;
    uint8_t predicted;
};

constexpr int kQNetIhSeats = 8;
constexpr int kQNetIhSlots = 128;

struct QNetInputHistory {
    QNetHistFrame frames[kQNetIhSeats][kQNetIhSlots];
    int32_t seat_count;
    uint32_t invented_count;
    uint32_t promoted_count;
    QNetHistFrame defaults[kQNetIhSeats];
};

struct QNetContractParams {
    int32_t rest_radius, rest_radius_loose, jitter_max, drift_max, analog_min, sign_min, reserved_14, flip_min,
        axis_jump_max, dash_gate;
    int8_t digital_axis;
};

struct QNetContractHooks {
    void* user;
    bool (*same_frame)(void* user, const void* corrected, int wobble_only);
    bool (*buttons_equal)(void* user, const void* corrected, int wobble_only);
    bool (*small_change)(void* user, int dx, int dy, int jitter_max, uint8_t invented);
    bool (*veto)(void* user);
    bool (*promote_gate)(void* user);
    bool (*release)(void* user, const void* corrected);
};

enum QNetContractDecision : int {
    QNET_CONTRACT_REPLACE = 0,
    QNET_CONTRACT_REPLACE_SAME_INVENTED = 1,
    QNET_CONTRACT_IDENTICAL = 2,
    QNET_CONTRACT_BUTTONS_EQUAL_HOOK = 3,
    QNET_CONTRACT_SMALL_CHANGE_HOOK = 4,
    QNET_CONTRACT_JITTER = 5,
    QNET_CONTRACT_DRIFT = 6,
    QNET_CONTRACT_PROMOTE_GATE = 7,
    QNET_CONTRACT_RELEASE_HOOK = 8,
    QNET_CONTRACT_NOT_SIGNIFICANT = 9,
};

// ---- input history (a null history answers 0) ----
void qnet_ih_reset(QNetInputHistory* h, int seats);
int qnet_ih_set_neutral(QNetInputHistory* h, int seat, const QNetHistFrame* frame);
int qnet_ih_put(QNetInputHistory* h, int seat, const QNetHistFrame* frame);
int qnet_ih_get(const QNetInputHistory* h, int seat, uint32_t tick, QNetHistFrame* out);
int qnet_ih_invent_hold_last(QNetInputHistory* h, int seat, uint32_t tick, QNetHistFrame* out);
int qnet_ih_invent_idle(QNetInputHistory* h, int seat, uint32_t tick, QNetHistFrame* out);
int qnet_ih_promote(QNetInputHistory* h, int seat, const QNetHistFrame* frame);
void qnet_ih_frame_to_contract(const QNetHistFrame* frame, QNetContractFrame* out);

// ---- input contract (frames are QNetHistFrame or QNetContractFrame; only the leading fields are read) ----
void qnet_input_contract_params_init_defaults(QNetContractParams* p);
bool qnet_input_contract_stick_looks_analog(int8_t x, int8_t y, const QNetContractParams* p);
bool qnet_input_contract_stick_same_analog_intent(int8_t px, int8_t py, int8_t cx, int8_t cy,
                                                  const QNetContractParams* p);
bool qnet_input_contract_stick_dash_gate_disagree_x(int8_t x1, int8_t x2, const QNetContractParams* p);
bool qnet_input_contract_stick_replace_is_release(const void* predicted, const void* corrected, const int32_t* radius);
bool qnet_input_contract_correction_is_significant(const void* predicted, const void* corrected, int loose,
                                                   const QNetContractParams* p);
int qnet_input_contract_classify_correction(const void* predicted, const void* corrected, const QNetContractParams* p);
QNetContractDecision qnet_input_contract_stick_replace_decide(const void* predicted, const void* corrected,
                                                              int wobble_only, const QNetContractParams* p,
                                                              const QNetContractHooks* hooks);
