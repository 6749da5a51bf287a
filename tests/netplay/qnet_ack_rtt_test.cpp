// The round trip read from the peers' acknowledgements, on a fake clock: a link model sends this side's
// ticks a tick apart and plays the peer's answers back in time order.
#include "netplay/qnet/qnet_ack_rtt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace {

constexpr uint32_t kTickMs = 17;

struct Link {
    uint32_t forward_ms, back_ms;
    uint32_t jitter_ms = 0;  // each way, uniform
    uint32_t loss_pct = 0;   // each datagram, each way
    uint32_t peer_phase_ms = 7;
};

// This side sends a bundle each tick with its newest three ticks; the peer holds a tick from the first
// bundle that brings it and answers each tick with how many of this side's ticks it holds.
struct Sim {
    QNetAckRtt rtt{};
    uint64_t now = 1000;
    uint32_t next_tick = 0;
    std::map<uint32_t, uint64_t> held_at;  // tick, when the peer first held it
    uint32_t held = 0;                     // how many the peer holds from the timeline's start
    uint32_t rng = 0x9E3779B9u;

    uint32_t random() {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    }
    uint32_t trip(uint32_t ms, const Link& l) {
        return l.jitter_ms ? ms - l.jitter_ms + random() % (2 * l.jitter_ms + 1) : ms;
    }
    bool lost(const Link& l) { return l.loss_pct && random() % 100 < l.loss_pct; }

    // Plays `ms` of the link; with answers off the peer holds what comes but says nothing.
    void run(const Link& l, uint64_t ms, bool answers = true) {
        const uint64_t start = now, end = now + ms;
        struct Event {
            uint64_t at;
            bool sent;
            uint32_t value;
        };
        std::vector<Event> events;
        for (uint64_t t = start; t < end; t += kTickMs) {
            const uint32_t tick = next_tick++;
            events.push_back({t, true, tick});
            if (lost(l)) continue;
            const uint64_t at = t + trip(l.forward_ms, l);
            for (uint32_t k = tick >= 2 ? tick - 2 : 0; k <= tick; ++k) {
                auto [it, fresh] = held_at.emplace(k, at);
                if (!fresh) it->second = std::min(it->second, at);
            }
        }
        for (uint64_t p = start + l.peer_phase_ms; answers && p < end; p += kTickMs) {
            while (held_at.count(held) && held_at[held] <= p) ++held;
            if (!lost(l)) events.push_back({p + trip(l.back_ms, l), false, held});
        }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
        for (const Event& e : events) {
            if (e.at >= end) break;
            if (e.sent)
                qnet_ack_rtt_note_sent(&rtt, e.value, e.at);
            else
                qnet_ack_rtt_note_held(&rtt, 1, e.value, e.at);
        }
        now = end;
    }
    uint32_t ms() const { return qnet_ack_rtt_ms(&rtt, 1); }
};

TEST(QNetAckRtt, AConstantTripReadsBackWithinATick) {
    const struct { uint32_t forward, back; } trips[] = {{0, 0}, {20, 20}, {60, 60}, {10, 150}, {250, 250}};
    for (const auto& trip : trips) {
        const uint32_t total = trip.forward + trip.back;
        SCOPED_TRACE(total);
        Sim s;
        EXPECT_FALSE(qnet_ack_rtt_measured(&s.rtt, 1));
        s.run({trip.forward, trip.back}, 3000);
        EXPECT_TRUE(qnet_ack_rtt_measured(&s.rtt, 1));
        EXPECT_GE(s.ms(), total);
        EXPECT_LT(s.ms(), total + kTickMs);
        EXPECT_EQ(qnet_ack_rtt_ms(&s.rtt, 2), 0u) << "another seat measured nothing";
    }
    // A link that slows is followed within the window, one that speeds up at once.
    Sim s;
    s.run({20, 20}, 3000);
    s.run({75, 75}, 2000);
    EXPECT_GE(s.ms(), 150u);
    EXPECT_LT(s.ms(), 150 + kTickMs);
    s.run({20, 20}, 200);
    EXPECT_LT(s.ms(), 40 + kTickMs);
}

// Jitter and loss only ever lengthen a sample: the estimate lies between the quickest trip the link
// can make and its mean (and the peer's wait for its next tick), every second of a long run.
TEST(QNetAckRtt, JitterAndLossReadTheQuickTripsNotTheSlowOnes) {
    const struct { uint32_t jitter, loss; } links[] = {{30, 5}, {30, 20}, {0, 20}, {55, 0}};
    for (const auto& l : links) {
        SCOPED_TRACE(testing::Message() << "jitter " << l.jitter << " loss " << l.loss);
        Sim s;
        Link link{60, 60, l.jitter, l.loss};
        s.run(link, 2000);
        for (int second = 0; second < 10; ++second) {
            s.run(link, 1000);
            EXPECT_GE(s.ms(), 120 - 2 * l.jitter) << second;
            EXPECT_LT(s.ms(), 120 + kTickMs) << second;
        }
    }
}

// A peer that stops answering leaves the estimate as it was; the first answer after a long pause
// passes ticks sent before it, a stall's length and not the link's, and is outweighed by the estimate
// kept; a real change of the link shows within the window after that.
TEST(QNetAckRtt, APeerThatStopsAnsweringLeavesTheEstimateAsItWas) {
    for (const uint64_t pause : {1500ull, 5000ull, 60000ull}) {
        SCOPED_TRACE(pause);
        Sim s;
        s.run({50, 50}, 3000);
        const uint32_t before = s.ms();
        ASSERT_GE(before, 100u);
        // This side keeps sending and the peer keeps quiet...
        s.run({50, 50}, pause, false);
        EXPECT_EQ(s.ms(), before);
        // ...then both wait on each other, and the peer's first word passes this side's last tick.
        s.now += pause;
        qnet_ack_rtt_note_held(&s.rtt, 1, s.next_tick, s.now);
        EXPECT_EQ(s.ms(), before);
        s.run({50, 50}, 1000);
        EXPECT_GE(s.ms(), 100u);
        EXPECT_LE(s.ms(), before);
        s.run({100, 100}, 2000);
        EXPECT_GE(s.ms(), 200u);
        EXPECT_LT(s.ms(), 200 + kTickMs);
    }
}

// A load starts the ticks again from 0: the sends and acknowledgements of the old timeline must not
// be read against the new one's, and the estimate is kept until the new ticks give samples.
TEST(QNetAckRtt, ANewTimelineMeasuresItsOwnTicks) {
    Sim s;
    s.run({50, 50}, 5000);
    const uint32_t before = s.ms();
    ASSERT_GE(before, 100u);
    s.now += 4000;
    qnet_ack_rtt_new_timeline(&s.rtt);
    EXPECT_EQ(s.ms(), before);
    s.next_tick = 0;
    s.held_at.clear();
    s.held = 0;
    s.run({20, 20}, 2000);
    EXPECT_GE(s.ms(), 40u);
    EXPECT_LT(s.ms(), 40 + kTickMs);
    // Later ones too: the old timeline's acknowledgement was forgotten.
    s.run({60, 60}, 2000);
    EXPECT_GE(s.ms(), 120u);
    EXPECT_LT(s.ms(), 120 + kTickMs);
}

}  // namespace
