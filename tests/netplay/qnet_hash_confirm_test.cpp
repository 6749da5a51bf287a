// Digest confirmation windows and episode quorums.
#include <gtest/gtest.h>

#include <memory>

#include "netplay/qnet/qnet_hash_confirm.h"

namespace {

// Feeds per-tick digests from this side and its peers into a confirmation record and checks how
// far the ticks count as resolved, then checks the per-seat reports of an episode's quorum. A tick
// is resolved once the local and peer digests match, and a missing or differing tick holds back
// the later ones until it is filled, corrected or healed over. fresh() hands out an owned, reset
// record, and tests that start later call qnet_hc_prime_after before the first note. The quorum is
// a separate record, tied to one epoch and one mask of seats.
std::unique_ptr<QNetHashConfirm> fresh() {
    auto hc = std::make_unique<QNetHashConfirm>();
    qnet_hc_reset(hc.get());
    return hc;
}

TEST(HashConfirm, TickZeroAgreementIsIndistinguishableFromNothingByResolvedThrough) {
    auto hc = fresh();
    EXPECT_FALSE(qnet_hc_confirm_through(hc.get(), 0));
    qnet_hc_note_local(hc.get(), 0, 0xAB);
    qnet_hc_note_peer(hc.get(), 0, 0xAB);
    EXPECT_TRUE(qnet_hc_confirm_through(hc.get(), 0));
    // Tick 0 has agreed, yet the answer is the 0 that a record with nothing resolved gives too.
    // qnet_hc_confirm_through, false before the notes and true after them, tells the two apart.
    EXPECT_EQ(qnet_hc_resolved_through(hc.get()), 0u);
}

TEST(HashConfirm, AdvancesWhicheverSideArrivesLastAndStopsAtAGap) {
    for (bool local_first : {true, false}) {
        auto hc = fresh();
        qnet_hc_prime_after(hc.get(), 4);
        for (uint32_t t = 5; t <= 9; ++t) {
            if (local_first) qnet_hc_note_local(hc.get(), t, t * 11);
            else qnet_hc_note_peer(hc.get(), t, t * 11);
        }
        // Digests from one side alone resolve nothing, so the answer is still the primed tick 4.
        EXPECT_EQ(qnet_hc_resolved_through(hc.get()), 4u);
        for (uint32_t t = 5; t <= 9; ++t) {
            if (local_first) qnet_hc_note_peer(hc.get(), t, t * 11);
            else qnet_hc_note_local(hc.get(), t, t * 11);
        }
        EXPECT_EQ(qnet_hc_resolved_through(hc.get()), 9u);
    }
    auto hc = fresh();
    qnet_hc_prime_after(hc.get(), 4);
    for (uint32_t t = 5; t <= 9; ++t) {
        qnet_hc_note_local(hc.get(), t, t);
        // Tick 7 gets only its local digest. Ticks 8 and 9 agree, but resolution cannot pass the
        // gap and stops at 6.
        if (t != 7) qnet_hc_note_peer(hc.get(), t, t);
    }
    EXPECT_EQ(qnet_hc_resolved_through(hc.get()), 6u);
    EXPECT_FALSE(qnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr));
    // A missing digest was not a mismatch; a differing one is. The late 99 against the local 7
    // fills the gap, but resolution still stays at 6.
    qnet_hc_note_peer(hc.get(), 7, 99);
    uint32_t tick = 0, local = 0, peer = 0;
    ASSERT_TRUE(qnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer));
    EXPECT_EQ(tick, 7u);
    EXPECT_EQ(local, 7u);
    EXPECT_EQ(peer, 99u);
    EXPECT_EQ(qnet_hc_resolved_through(hc.get()), 6u);
}

TEST(HashConfirm, PerSeatCollectionWaitsForEveryAwaitedSeatAndNamesTheDisagreeingOne) {
    auto hc = fresh();
    // 0x106 has bits 1, 2 and 8 set. Bit 8 is dropped from the mask, which leaves seats 1 and 2
    // awaited.
    qnet_hc_set_peer_mask(hc.get(), 0x106);
    EXPECT_EQ(qnet_hc_peer_mask(hc.get()), 0x06u);
    qnet_hc_note_local(hc.get(), 0, 5);
    qnet_hc_note_peer_from(hc.get(), 0, 0, 5);  // not awaited
    qnet_hc_note_peer_from(hc.get(), 1, 0, 5);
    EXPECT_FALSE(qnet_hc_confirm_through(hc.get(), 0));
    // There is no combined peer digest yet: seat 1 has reported, seat 2 has not, and seat 0's note
    // does not count towards it.
    EXPECT_FALSE(qnet_hc_peer_digest(hc.get(), 0, nullptr));
    qnet_hc_note_peer_from(hc.get(), 2, 0, 5);
    EXPECT_TRUE(qnet_hc_confirm_through(hc.get(), 0));

    qnet_hc_note_local(hc.get(), 1, 8);
    qnet_hc_note_peer_from(hc.get(), 1, 1, 8);
    qnet_hc_note_peer_from(hc.get(), 2, 1, 9);
    EXPECT_FALSE(qnet_hc_confirm_through(hc.get(), 1));
    uint32_t tick = 0, local = 0, peer = 0;
    ASSERT_TRUE(qnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer));
    EXPECT_EQ(tick, 1u);
    EXPECT_EQ(local, 8u);
    // The peer value is seat 2's 9, the one that differs, and not the matching 8 from seat 1.
    EXPECT_EQ(peer, 9u);
    // A corrected report from seat 2 repeats the combination at once.
    qnet_hc_note_peer_from(hc.get(), 2, 1, 8);
    EXPECT_TRUE(qnet_hc_confirm_through(hc.get(), 1));
}

TEST(HashConfirm, StaleGapHealsOverAgreeingTicksOnly) {
    for (bool spoil : {false, true}) {
        auto hc = fresh();
        // Resolution starts at 100 and neither side ever reports tick 101, so ticks 102 to 104 lie
        // past a gap that noting alone does not close.
        qnet_hc_prime_after(hc.get(), 100);
        for (uint32_t t = 102; t <= 104; ++t) {
            qnet_hc_note_local(hc.get(), t, t);
            // The spoiled run gives tick 103 a peer digest of 0 against the local 103. One
            // differing tick past the gap is enough to refuse the healing.
            qnet_hc_note_peer(hc.get(), t, spoil && t == 103 ? 0 : t);
        }
        EXPECT_EQ(qnet_hc_heal_stale_gap(hc.get()), !spoil);
        EXPECT_EQ(qnet_hc_resolved_through(hc.get()), spoil ? 100u : 104u);
    }
}

// One side played ticks 101 and 102 while holding an episode's tip and never committed them; the other
// did. Its digests wait for the other side's while those may still come (each commit is sent five
// times); once both sides reported a tick eight or more past the gap alike, the gap heals, unless a
// tick both hold disagrees.
TEST(HashConfirm, AGapOnlyOneSideHoldsHealsOncePastTheResends) {
    struct Case {
        const char* name;
        bool local_holds;  // which side holds 101 and 102
        uint32_t last;     // both sides report 103..last alike
        bool spoil;        // 105 differs
        uint32_t want;
    };
    // Counted from 101, the first tick of the gap, 109 is exactly eight ticks on and may heal,
    // while 106 is only five on and must wait.
    const Case cases[] = {
        {"local, just after", true, 106, false, 100},
        {"local, well after", true, 109, false, 109},
        {"peer, well after", false, 112, false, 112},
        {"local, well after, differing", true, 112, true, 100},
    };
    for (const Case& c : cases) {
        auto hc = fresh();
        qnet_hc_prime_after(hc.get(), 100);
        for (uint32_t t = 101; t <= 102; ++t) {
            if (c.local_holds)
                qnet_hc_note_local(hc.get(), t, t);
            else
                qnet_hc_note_peer(hc.get(), t, t);
        }
        for (uint32_t t = 103; t <= c.last; ++t) {
            qnet_hc_note_local(hc.get(), t, t);
            qnet_hc_note_peer(hc.get(), t, c.spoil && t == 105 ? 0 : t);
        }
        // 100 is the primed tick, so a case that wants 100 expects the heal to report false and
        // change nothing.
        EXPECT_EQ(qnet_hc_heal_stale_gap(hc.get()), c.want != 100) << c.name;
        EXPECT_EQ(qnet_hc_resolved_through(hc.get()), c.want) << c.name;
    }
}

TEST(HashConfirm, NullRecordIsTolerated) {
    qnet_hc_reset(nullptr);
    qnet_hc_note_local(nullptr, 1, 1);
    EXPECT_EQ(qnet_hc_note_peer_from(nullptr, 1, 1, 1), nullptr);
    EXPECT_FALSE(qnet_hc_heal_stale_gap(nullptr));
    EXPECT_EQ(qnet_hc_resolved_through(nullptr), 0u);
}

TEST(RbQuorum, NotesOnlyForTheEpochAndSeatsOfTheEpisode) {
    QNetRbQuorum q;
    // The mask 0x0A stands for seats 1 and 3, and the episode's epoch is 3.
    qnet_rb_quorum_reset(&q, 0x0A, 3);
    const uint32_t r[4] = {1, 2, 3, 4};
    // Refused in turn for the wrong epoch (4), for seat 0 and for seat 9, which are not in the
    // mask. None of them leaves a mark in reported.
    EXPECT_FALSE(qnet_rb_quorum_note(&q, 1, 4, r, true));
    EXPECT_FALSE(qnet_rb_quorum_note(&q, 0, 3, r, true));
    EXPECT_FALSE(qnet_rb_quorum_note(&q, 9, 3, r, true));
    EXPECT_EQ(q.reported, 0u);
    EXPECT_TRUE(qnet_rb_quorum_note(&q, 1, 3, r, true));
    // Seat 1 reports again, with no values and false. The note is accepted, but seat 1 stays
    // ready: only seat 3's bit, 0x08, is left in not_ready.
    EXPECT_TRUE(qnet_rb_quorum_note(&q, 1, 3, nullptr, false));
    EXPECT_EQ(qnet_rb_quorum_missing(&q), 0x08u);
    EXPECT_EQ(qnet_rb_quorum_not_ready(&q), 0x08u);
    EXPECT_FALSE(qnet_rb_quorum_complete(&q));
    EXPECT_TRUE(qnet_rb_quorum_note(&q, 3, 3, r, false));
    // Complete asks only whether each seat has reported. Seat 3 did so with false, so the quorum
    // is complete but not all ready.
    EXPECT_TRUE(qnet_rb_quorum_complete(&q));
    EXPECT_FALSE(qnet_rb_quorum_all_ready(&q));
    QNetRbQuorum empty;
    // With an empty mask there is no seat to wait for, so the quorum is complete from the start.
    qnet_rb_quorum_reset(&empty, 0, 0);
    EXPECT_TRUE(qnet_rb_quorum_complete(&empty));
    // 0x20 has the single bit 5. Two bits, as in 0x21, or none at all give -1.
    EXPECT_EQ(qnet_rb_quorum_sole_seat(0x20), 5);
    EXPECT_EQ(qnet_rb_quorum_sole_seat(0x21), -1);
    EXPECT_EQ(qnet_rb_quorum_sole_seat(0), -1);
}

TEST(RbQuorum, ViewNamesTheFirstDisagreeingSeatAndPrefersValuesOffTheReference) {
    QNetRbQuorum q;
    qnet_rb_quorum_reset(&q, 0x0A, 1);
    uint32_t out[4];
    // Starts at 7 to show that the call overwrites it: with no reports yet, the view returns
    // false, zeroes the values and sets the seat to -1.
    int seat = 7;
    EXPECT_FALSE(qnet_rb_quorum_view(&q, nullptr, out, &seat));
    EXPECT_EQ(seat, -1);
    EXPECT_EQ(out[0], 0u);
    // The two sets differ only in their second value, 20 against 21.
    const uint32_t a[4] = {10, 20, 30, 40}, b[4] = {10, 21, 30, 40};
    qnet_rb_quorum_note(&q, 1, 1, a, false);
    qnet_rb_quorum_note(&q, 3, 1, b, false);
    // With no reference, seat 3 is named because its second value departs from seat 1's, and the
    // value shown is seat 1's 20.
    EXPECT_FALSE(qnet_rb_quorum_view(&q, nullptr, out, &seat));
    EXPECT_EQ(seat, 3);
    EXPECT_EQ(out[1], 20u);
    const uint32_t ref[4] = {10, 20, 30, 40};
    // With a reference, a reported value that differs from it is preferred: the second becomes
    // seat 3's 21, while the first, where both seats match the reference, stays 10.
    EXPECT_FALSE(qnet_rb_quorum_view(&q, ref, out, &seat));
    EXPECT_EQ(out[0], 10u);
    EXPECT_EQ(out[1], 21u);
    // A new note for the same seat replaces its values, so both seats now match the reference and
    // no seat is named.
    qnet_rb_quorum_note(&q, 3, 1, a, false);
    EXPECT_TRUE(qnet_rb_quorum_view(&q, ref, out, &seat));
    EXPECT_EQ(seat, -1);
}

}  // namespace
