// The fall-backs the players are told of: the sentence each one shows in which match, the notes the
// layers leave for it, and a match taking them in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "netplay/driver/netplay_driver.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_fallbacks.h"
#include "psx/sio.h"

namespace {

constexpr NetplayFallbackMatch kPeerToPeer{0, 0}, kServerRelay{1, 0}, kGuestsDialHost{0, 1};

std::string sentence(QNetFallback kind, int value, const NetplayFallbackMatch& match) {
    char buf[160];
    const char* text = netplay_fallback_sentence(kind, value, match, buf, sizeof buf);
    return text ? text : "(none)";
}

}  // namespace

// A fall-back that changes nothing in the match at hand (an address ICE does not use, a probe whose
// answer the match does not depend on) shows nothing.
TEST(FallbackNotices, EachFallBackSaysWhatItChangedWhereItChangesSomething) {
    const struct {
        QNetFallback kind;
        int value;
        NetplayFallbackMatch match;
        const char* shown;
    } cases[] = {
        {QNetFallback::relay_link, 0, kPeerToPeer, "Connected through a relay server: the direct link could not be made."},
        {QNetFallback::stun_address_kept, 0, kGuestsDialHost,
         "Your public address could not be found: players outside your network may not reach you."},
        {QNetFallback::stun_address_kept, 0, kPeerToPeer, "(none)"},
        {QNetFallback::host_probe_unanswered, 0, kServerRelay,
         "Playing through the lobby server's relay: the host did not answer directly."},
        {QNetFallback::host_probe_unanswered, 0, kGuestsDialHost, "(none)"},
        {QNetFallback::latency_probe_unanswered, 0, kPeerToPeer,
         "The latency check got no answer: this match was found without it."},
        {QNetFallback::seats_forced, 4, kPeerToPeer,
         "Matches are two-player in this build: 4 players were asked for, 2 play."},
        {QNetFallback::rollback_delay_floor, 3, kServerRelay,
         "Input delay set to 3 frames: rollback plays with at least 3."},
        {QNetFallback::delay_sync_forced, 0, kPeerToPeer,
         "Playing without rollback: this game's netplay profile does not allow it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        EXPECT_EQ(sentence(c.kind, c.value, c.match), c.shown);
    }
}

// A probe that fails every 20 s, or a second agent's fall-back, is told once; the value kept is the first.
TEST(FallbackNotices, EachKindIsNotedOnceUntilTheNotesAreCleared) {
    qnet_fallback_clear();
    qnet_fallback_note(QNetFallback::seats_forced, 3);
    qnet_fallback_note(QNetFallback::relay_link);
    qnet_fallback_note(QNetFallback::seats_forced, 5);
    QNetFallback kind{};
    int value = -1;
    ASSERT_TRUE(qnet_fallback_take(&kind, &value));
    EXPECT_EQ(kind, QNetFallback::seats_forced);
    EXPECT_EQ(value, 3);
    ASSERT_TRUE(qnet_fallback_take(&kind, &value));
    EXPECT_EQ(kind, QNetFallback::relay_link);
    qnet_fallback_note(QNetFallback::relay_link);
    EXPECT_FALSE(qnet_fallback_take(&kind, &value));
    qnet_fallback_clear();
    qnet_fallback_note(QNetFallback::relay_link);
    EXPECT_TRUE(qnet_fallback_take(&kind, &value));
    qnet_fallback_clear();
}

// The waiting room's notes outlive the start of the match they lead to; the match tells those that
// apply to it, in order, lists what it told, and forgets everything when it ends.
TEST(FallbackNotices, AMatchTellsTheNotesThatApplyToItAndForgetsThemAtItsEnd) {
    psx_netplay_driver_install();
    sio_init();
    qnet_fallback_clear();
    char text[160] = "";
    EXPECT_EQ(psx_netplay_take_fallback_notice(text, sizeof text), 0);  // no match
    qnet_fallback_note(QNetFallback::host_probe_unanswered);
    qnet_fallback_note(QNetFallback::latency_probe_unanswered);
    qnet_fallback_note(QNetFallback::seats_forced, 3);
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = 1;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_netplay_take_fallback_notice(text, sizeof text), 1);
    EXPECT_STREQ(text, "The latency check got no answer: this match was found without it.");
    ASSERT_EQ(psx_netplay_take_fallback_notice(text, sizeof text), 1);
    EXPECT_STREQ(text, "Matches are two-player in this build: 3 players were asked for, 2 play.");
    EXPECT_EQ(psx_netplay_take_fallback_notice(text, sizeof text), 0);
    ASSERT_EQ(psx_netplay_fallback_notice_count(), 2);
    EXPECT_STREQ(psx_netplay_fallback_notice(0), "The latency check got no answer: this match was found without it.");
    EXPECT_EQ(psx_netplay_fallback_notice(2), nullptr);
    qnet_fallback_note(QNetFallback::relay_link);
    psx_netplay_shutdown();
    EXPECT_EQ(psx_netplay_fallback_notice_count(), 0);
    QNetFallback kind{};
    EXPECT_FALSE(qnet_fallback_take(&kind, nullptr));
}

// Rollback raises the default delay to its floor in every match, which is no news; a delay the
// player named below the floor is told.
TEST(FallbackNotices, OnlyANamedRollbackDelayBelowTheFloorIsTold) {
    psx_netplay_driver_install();
    sio_init();
    for (const char* named : {static_cast<const char*>(nullptr), "1", "2"}) {
        qnet_fallback_clear();
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.mode = 1;
        c.local_slot = 1;
        if (named) psx_netplay_parse_delay(named, &c);
        std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
        std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_netplay_start(&c), 0) << (named ? named : "default");
        testing::internal::GetCapturedStderr();
        char text[160] = "";
        const int told = psx_netplay_take_fallback_notice(text, sizeof text);
        psx_netplay_shutdown();
        if (named) {
            EXPECT_EQ(told, 1) << named;
            EXPECT_STREQ(text, "Input delay set to 3 frames: rollback plays with at least 3.") << named;
        } else {
            EXPECT_EQ(told, 0) << text;
        }
    }
}
