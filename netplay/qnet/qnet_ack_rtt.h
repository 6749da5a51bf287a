// The round trip read from the input exchange: every bundle of a peer says which of this side's wire
// ticks it holds, so the time from a tick's first send to the first bundle saying the peer holds it is
// one sample. A sample never reads low, but high by up to one of the peer's ticks (its bundles leave
// once a tick), by the frame the reader was in and by a resend after a loss: the estimate is the least
// sample of the last second and a half. Without samples (a peer that stopped answering) it keeps its
// last value.
#pragma once

#include <cstdint>

constexpr int kQNetAckRttSlots = 128;
constexpr int kQNetAckRttBuckets = 4;
constexpr uint32_t kQNetAckRttBucketMs = 400;
// Longer is a stall of either side, not the link's trip.
constexpr uint32_t kQNetAckRttMaxSampleMs = 2000;

struct QNetAckRttSeat {
    uint32_t held;  // this side's ticks the peer said it holds: every tick before this one
    uint8_t held_known;
    uint8_t window_started;
    int newest;
    uint64_t bucket_ms;                  // start of the newest bucket
    uint32_t least[kQNetAckRttBuckets];  // UINT32_MAX: no sample
    uint32_t estimate_ms;
    uint8_t measured;
};

struct QNetAckRtt {
    uint32_t sent_tick[kQNetAckRttSlots];
    uint64_t sent_ms[kQNetAckRttSlots];
    uint8_t sent_valid[kQNetAckRttSlots];
    QNetAckRttSeat seats[8];
};

// Everything but the estimates: a new timeline's ticks start again from 0.
void qnet_ack_rtt_new_timeline(QNetAckRtt* rtt);
// A bundle carrying this side's tick went out; only its first send counts.
void qnet_ack_rtt_note_sent(QNetAckRtt* rtt, uint32_t tick, uint64_t now_ms);
// The seat's peer holds every one of this side's ticks before held.
void qnet_ack_rtt_note_held(QNetAckRtt* rtt, int seat, uint32_t held, uint64_t now_ms);
// The seat's estimate in ms; 0 before the first sample.
uint32_t qnet_ack_rtt_ms(const QNetAckRtt* rtt, int seat);
// Whether the seat has given a sample yet.
bool qnet_ack_rtt_measured(const QNetAckRtt* rtt, int seat);
