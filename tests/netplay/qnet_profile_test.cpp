// Session profile agreement between two linked sessions.
#include <gtest/gtest.h>

#include "qnet_test_peers.h"

namespace {

using namespace qnet_test;

// Drives a host and a guest session through the exchange of profiles and checks the status, which
// is 0 while agreement is pending, 1 once reached and -1 after a failure. Profiles are begun
// before the two are linked, since begin is refused once the handshake has started. Both ends are
// then pumped for 20 rounds before results are read, so messages can cross in both directions.
// Hand-sent sync messages from the guest produce the conflicting and out-of-order cases.
void settle(Peer& a, Peer& b) {
    for (int i = 0; i < 20; ++i) pump({a.s, b.s}, 1);
}

TEST(QNetProfiles, LevelIsTheHighestCommonCapabilityAndBothSidesAgreeOnTheHash) {
    struct Case {
        uint32_t host_caps, guest_caps, level;
    };
    // The level is the index of the highest bit set in both masks: 0x0B & 0x07 is 0x03, giving 1,
    // and 0x1F & 0x11 is 0x11, giving 4. The middle case covers the top bit, 31.
    for (const Case c : {Case{0x0B, 0x07, 1}, Case{0x80000001u, 0x80000001u, 31}, Case{0x1F, 0x11, 4}}) {
        auto host = make(2, 0, 2), guest = make(2, 1, 2);
        const QNetSessionProfile hp{1, 2, c.host_caps, 3}, gp{4, 5, c.guest_caps, 6};
        ASSERT_EQ(qnet_session_profiles_begin(host->s, 42, &hp), 0);
        ASSERT_EQ(qnet_session_profiles_begin(guest->s, 42, &gp), 0);
        EXPECT_EQ(qnet_session_profiles_begin(guest->s, 42, &gp), -1);
        EXPECT_EQ(qnet_session_profiles_status(host->s, nullptr, nullptr), 0);
        link(*host, *guest);
        EXPECT_EQ(qnet_session_try_admit(host->s, 0), 0);
        EXPECT_EQ(host->s->admit_result, QNET_ADMIT_NOT_RUNNING);
        settle(*host, *guest);
        // The hashes start out different, 0 and 1, so the equality check below cannot pass on
        // values that were never written.
        uint32_t hl = 0, hh = 0, gl = 0, gh = 1;
        ASSERT_EQ(qnet_session_profiles_status(host->s, &hl, &hh), 1);
        ASSERT_EQ(qnet_session_profiles_status(guest->s, &gl, &gh), 1);
        EXPECT_EQ(hl, c.level);
        EXPECT_EQ(gl, c.level);
        EXPECT_EQ(hh, gh);
        QNetSessionProfile seen{};
        ASSERT_EQ(qnet_session_profiles_peer(host->s, 1, &seen), 1);
        EXPECT_EQ(seen.profile_c, 6u);
        // One bit per seat: 0x3 is seats 0 and 1 both confirmed.
        EXPECT_EQ(host->s->profiles.confirmed, 0x3u);
        EXPECT_FALSE(qnet_session_profiles_block(host->s));
    }
}

TEST(QNetProfiles, AConflictingResendFailsForGood) {
    auto host = make(2, 0, 2), guest = make(2, 1, 2);
    const QNetSessionProfile p{1, 2, 3, 4};
    ASSERT_EQ(qnet_session_profiles_begin(host->s, 9, &p), 0);
    ASSERT_EQ(qnet_session_profiles_begin(guest->s, 9, &p), 0);
    link(*host, *guest);
    settle(*host, *guest);
    ASSERT_EQ(qnet_session_profiles_status(host->s, nullptr, nullptr), 1);
    // Same session id 9, but the first profile value is 77 where the guest had announced 1.
    qnet_session_send_rb_sync(guest->s, 9, 77, 2, 3, 4, 7, 0);
    settle(*host, *guest);
    EXPECT_EQ(qnet_session_profiles_status(host->s, nullptr, nullptr), -1);
    EXPECT_EQ(qnet_session_try_admit(host->s, qnet_session_sim_tick(host->s)), 0);
    EXPECT_EQ(host->s->admit_result, QNET_ADMIT_NOT_RUNNING);
}

TEST(QNetProfiles, AChoiceBeforeTheProfileIsIgnoredAndBeginRulesHold) {
    auto host = make(2, 0, 2), guest = make(2, 1, 2);
    const QNetSessionProfile p{1, 2, 3, 4};
    EXPECT_EQ(qnet_session_profiles_begin(host->s, 0, &p), -1);
    const QNetSessionProfile no_bit0{1, 2, 2, 4}, wide_c{1, 2, 3, 256};
    EXPECT_EQ(qnet_session_profiles_begin(host->s, 9, &no_bit0), -1);
    EXPECT_EQ(qnet_session_profiles_begin(host->s, 9, &wide_c), -1);
    // The three refused calls above leave the session unstarted, so a valid begin still succeeds.
    ASSERT_EQ(qnet_session_profiles_begin(host->s, 9, &p), 0);
    link(*host, *guest);
    EXPECT_EQ(qnet_session_profiles_begin(guest->s, 9, &p), -1);  // the handshake already started
    // The guest never began a profile, so its messages are sent by hand: kind 8 carries a choice,
    // kind 7 the profile itself.
    qnet_session_send_rb_sync(guest->s, 9, 1, 0xDEAD, 0x3, 0, 8, 0);
    settle(*host, *guest);
    EXPECT_EQ(qnet_session_profiles_status(host->s, nullptr, nullptr), 0);
    qnet_session_send_rb_sync(guest->s, 9, 1, 2, 3, 4, 7, 0);
    settle(*host, *guest);
    EXPECT_EQ(qnet_session_profiles_status(host->s, nullptr, nullptr), 0);  // chosen, the guest never agreed
    EXPECT_TRUE(host->s->profiles.chosen);
}

}  // namespace
