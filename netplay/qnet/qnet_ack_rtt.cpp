/*
 * Estimates a round trip per seat by pairing the time a tick was first sent with the time a peer
 * reports holding it. Sends go into a ring indexed by tick modulo 128, shared by all seats; each
 * report that makes progress yields at most one sample. Samples feed a sliding window of four 400
 * ms buckets, whose minimum is the estimate.
 */
#include "netplay/qnet/qnet_ack_rtt.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kEmpty = UINT32_MAX;

void clear_window(QNetAckRttSeat& s, uint64_t now) {
    std::fill(std::begin(s.least), std::end(s.least), kEmpty);
    s.newest = 0;
    s.bucket_ms = now;
    s.window_started = 1;
}

void add_sample(QNetAckRttSeat& s, uint32_t sample, uint64_t now) {
    const uint64_t span = uint64_t(kQNetAckRttBuckets) * kQNetAckRttBucketMs;
    // A clock that went backwards restarts the window, since the unsigned difference below would
    // wrap.
    if (!s.window_started || now < s.bucket_ms) {
        clear_window(s, now);
    } else if (now - s.bucket_ms >= span) {
        // After a silence the first samples may pass ticks sent before it: the last estimate stays in
        // the bucket that ages out last.
        const uint32_t last = s.estimate_ms;
        clear_window(s, now);
        s.least[kQNetAckRttBuckets - 1] = last;
    } else {
        // With a bucket begun at 1000 and now at 1900, two steps empty two buckets and move the
        // start to 1800.
        while (now - s.bucket_ms >= kQNetAckRttBucketMs) {
            s.newest = (s.newest + 1) % kQNetAckRttBuckets;
            s.least[s.newest] = kEmpty;
            s.bucket_ms += kQNetAckRttBucketMs;
        }
    }
    s.least[s.newest] = std::min(s.least[s.newest], sample);
    s.estimate_ms = *std::min_element(std::begin(s.least), std::end(s.least));
    s.measured = 1;
}

}  // namespace

void qnet_ack_rtt_new_timeline(QNetAckRtt* r) {
    if (!r) return;
    std::memset(r->sent_valid, 0, sizeof r->sent_valid);
    // Forgetting the old count matters: a new timeline's lower one would otherwise be dropped as
    // no progress.
    for (QNetAckRttSeat& s : r->seats) s.held_known = 0;
}

void qnet_ack_rtt_note_sent(QNetAckRtt* r, uint32_t tick, uint64_t now) {
    if (!r) return;
    const int slot = int(tick % kQNetAckRttSlots);
    // A resend keeps the first time.
    if (r->sent_valid[slot] && r->sent_tick[slot] == tick) return;
    r->sent_tick[slot] = tick;
    r->sent_ms[slot] = now;
    r->sent_valid[slot] = 1;
}

void qnet_ack_rtt_note_held(QNetAckRtt* r, int seat, uint32_t held, uint64_t now) {
    if (!r || seat < 0 || seat >= 8) return;
    QNetAckRttSeat& s = r->seats[seat];
    const uint32_t from = s.held_known ? s.held : 0;
    if (s.held_known && held <= from) return;
    s.held = held;
    s.held_known = 1;
    // The newest tick passed was sent last: its sample is the least of those passed.
    const uint32_t floor = held > uint32_t(kQNetAckRttSlots) ? std::max(from, held - kQNetAckRttSlots) : from;
    for (uint32_t t = held; t-- > floor;) {
        const int slot = int(t % kQNetAckRttSlots);
        // The slot may hold another tick with the same remainder, so the number is compared too.
        if (!r->sent_valid[slot] || r->sent_tick[slot] != t) continue;
        if (now < r->sent_ms[slot]) return;
        const uint64_t sample = now - r->sent_ms[slot];
        if (sample <= kQNetAckRttMaxSampleMs) add_sample(s, uint32_t(sample), now);
        return;
    }
}

uint32_t qnet_ack_rtt_ms(const QNetAckRtt* r, int seat) {
    if (!r || seat < 0 || seat >= 8) return 0;
    return r->seats[seat].estimate_ms;
}

bool qnet_ack_rtt_measured(const QNetAckRtt* r, int seat) {
    return r && seat >= 0 && seat < 8 && r->seats[seat].measured;
}
