// The local mouse policy's rules on a policy object with recording host callbacks, and the
// installation entry point's refusals.
#include "host/input/local_mouse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t kMs = 1'000'000;

// The mod's callbacks get no user pointer, so what they record and answer has to sit at file
// scope. SetUp puts the values back.
std::vector<PSXModMouseEvent> s_events;
int s_active = 1;
PSXModMouseStick s_answer{16, 1, 200, 60};

int active(uint32_t) { return s_active; }
void on_event(const PSXModMouseEvent* e) { s_events.push_back(*e); }
void sample_stick(uint64_t, PSXModMouseStick* s) { *s = s_answer; }

// Records what the policy asks of its host. It reaches the callbacks through the user pointer, and
// grant is the answer to a capture request; letting go of the mouse succeeds regardless.
struct Host {
    std::vector<bool> captures;
    std::vector<psx::MouseControl> suppressed;
    std::vector<std::string> notices;
    bool grant = true;
};

// A struct keeps the members public, which the table of actions below needs: its lambdas capture
// nothing and work on the Policy passed to them.
struct Policy : ::testing::Test {
    Host host;
    psx::LocalMousePolicy p;
    // Timestamps are unsigned nanoseconds. Starting at one second leaves room to subtract 300 ms
    // without wrapping below zero.
    uint64_t now = 1000 * kMs;
    psx::LocalMouseHost conditions;

    // Tests also call this midway to start over, so it rebuilds the policy and the recorders
    // rather than counting on a fresh fixture.
    void SetUp() override {
        p = psx::LocalMousePolicy{};
        host = Host{};
        conditions = psx::LocalMouseHost{};
        now = 1000 * kMs;
        s_events.clear();
        s_active = 1;
        s_answer = {16, 1, 200, 60};
        p.user = &host;
        p.host_capture = [](void* u, bool on) {
            Host& h = *static_cast<Host*>(u);
            h.captures.push_back(on);
            return on ? h.grant : true;
        };
        p.host_suppress = [](void* u, psx::MouseControl c) { static_cast<Host*>(u)->suppressed.push_back(c); };
        p.host_notice = [](void* u, const char* t) { static_cast<Host*>(u)->notices.push_back(t); };
        const PSXModMousePolicy mod{32, 1, active, on_event, sample_stick};
        ASSERT_TRUE(p.install(&mod));
        conditions.live = conditions.focused = conditions.normalised = conditions.analog = 1;
        update();
        // Events from this first update are dropped, so that tests see only their own.
        s_events.clear();
    }
    // The default step of 16 ms stays under the gap at which the policy gives up; a step of 300 ms
    // ends the capture.
    void update(uint64_t step = 16 * kMs) {
        now += step;
        p.update(now, conditions);
    }
    // A left press at the current time: captured.
    void capture() {
        ASSERT_TRUE(p.control(now, now, psx::MOUSE_CONTROL_LEFT, true, false));
        ASSERT_TRUE(p.captured);
    }
    // Lists the kinds of the recorded events. In these tests 1 marks the start of a capture, 2
    // motion, 0 its end or a reset, 3 and 4 the right button going down and up, and 5 the wheel.
    std::vector<uint32_t> kinds() const {
        std::vector<uint32_t> k;
        for (const PSXModMouseEvent& e : s_events) k.push_back(e.kind);
        return k;
    }
};

TEST_F(Policy, AHeldLeftButtonLooksAndItsReleaseEndsIt) {
    capture();
    EXPECT_EQ(host.suppressed, std::vector<psx::MouseControl>{psx::MOUSE_CONTROL_LEFT});
    p.motion(now, now, 5.0, -3.0);
    uint8_t x = 128, y = 128;
    // The stick bytes come from the mod's own sample callback and not from the motion: (5, -3) is
    // just reported, while s_answer supplies 200 and 60.
    p.sample(now, x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 60);
    update();
    EXPECT_TRUE(p.control(now, now, psx::MOUSE_CONTROL_LEFT, false, false)) << "the release is swallowed too";
    EXPECT_FALSE(p.captured);
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_EQ(host.captures, (std::vector<bool>{true, false}));
    EXPECT_FALSE(p.control(now, now, psx::MOUSE_CONTROL_MIDDLE, true, false)) << "other buttons pass";
}

TEST_F(Policy, StaleOrMalformedInputEndsTheCapture) {
    struct Case {
        const char* name;
        void (*act)(Policy&);
    } cases[] = {
        {"motion 300 ms old", [](Policy& t) { t.p.motion(t.now - 300 * kMs, t.now, 4.0, 0.0); }},
        {"motion from the future", [](Policy& t) { t.p.motion(t.now + kMs, t.now, 4.0, 0.0); }},
        {"huge motion", [](Policy& t) { t.p.motion(t.now, t.now, 2e9, 0.0); }},
        {"malformed stick answer",
         [](Policy& t) {
             // 300 does not fit in a stick byte. The policy then drops the capture instead of
             // cutting the value to 300 - 256 = 44.
             s_answer.x = 300;
             uint8_t x = 128, y = 128;
             t.p.sample(t.now, x, y);
             EXPECT_EQ(x, 128) << "the bytes stay";
         }},
        {"right stick moved",
         [](Policy& t) {
             t.conditions.stick_moved = 1;
             t.update();
         }},
        {"update gap", [](Policy& t) { t.update(300 * kMs); }},
        {"escape", [](Policy& t) { EXPECT_TRUE(t.p.control(t.now, t.now, psx::MOUSE_CONTROL_ESCAPE, true, false)); }},
    };
    for (const Case& c : cases) {
        // A fresh policy for each case, because the previous one ended its capture and may have
        // changed s_answer or the conditions.
        SetUp();
        capture();
        s_events.clear();
        c.act(*this);
        EXPECT_FALSE(p.captured) << c.name;
        EXPECT_EQ(kinds(), std::vector<uint32_t>{0}) << c.name;
        EXPECT_FALSE(host.captures.back()) << c.name;
    }
    // A zero motion passing the checks sends nothing but counts as the last event time.
    SetUp();
    capture();
    s_events.clear();
    p.motion(now, now, 0.0, 0.0);
    EXPECT_TRUE(s_events.empty());
    // This motion is just 1 ms behind, against 300 ms in the table, so it is the order and not the
    // age that ends the capture.
    p.motion(now - kMs, now, 1.0, 0.0);
    EXPECT_FALSE(p.captured) << "older than the last event";
}

TEST_F(Policy, HoldingStartSuspendsWithOneResetWhenBothModesAreOn) {
    ASSERT_TRUE(p.persistent_capture(true));
    ASSERT_TRUE(p.capture_across_transitions(true));
    update();
    capture();
    EXPECT_TRUE(p.control(now, now, psx::MOUSE_CONTROL_LEFT, false, false)) << "the click's release is swallowed";
    EXPECT_TRUE(p.captured) << "persistent: the capture stays";
    s_events.clear();
    // Two updates run with Start held, because the reset belongs to the moment it goes down and
    // the second update must add nothing.
    conditions.start_held = 1;
    update();
    update();
    p.motion(now, now, 3.0, 0.0);
    EXPECT_EQ(kinds(), std::vector<uint32_t>{0}) << "one reset event, no motion";
    EXPECT_TRUE(p.captured && p.suspended);
    conditions.start_held = 0;
    update();
    EXPECT_FALSE(p.suspended);
    EXPECT_EQ(s_events.size(), 1u) << "resuming sends nothing";
    p.motion(now, now, 3.0, 0.0);
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{0, 2}));
    // Without capture across transitions, Start ends the capture instead.
    SetUp();
    // SetUp has replaced the policy, so both modes are off again and just this one is switched on.
    ASSERT_TRUE(p.persistent_capture(true));
    update();
    capture();
    conditions.start_held = 1;
    update();
    EXPECT_FALSE(p.captured);
}

TEST_F(Policy, TheHoldControlAndTheWheel) {
    capture();
    // The right button is reported to the mod yet passed on, unlike the left one and the wheel.
    EXPECT_FALSE(p.control(now, now, psx::MOUSE_CONTROL_RIGHT, true, false));
    EXPECT_FALSE(p.control(now, now, psx::MOUSE_CONTROL_RIGHT, false, false));
    EXPECT_TRUE(p.wheel(now, now, 0.0, 1.0));
    s_active = 0;
    EXPECT_FALSE(p.wheel(now, now, 0.0, 1.0)) << "not swallowed while the game does not want the mouse";
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{1, 3, 4, 5}));
    // Bound to a player-1 pad control: the notice once, never a hold.
    SetUp();
    conditions.hold_bound = 1;
    update();
    update();
    capture();
    p.control(now, now, psx::MOUSE_CONTROL_RIGHT, true, false);
    EXPECT_EQ(host.notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
    EXPECT_EQ(kinds(), std::vector<uint32_t>{1});
}

TEST_F(Policy, ARefusedCaptureTellsTheUserOnceAndStillSwallowsTheClick) {
    host.grant = false;
    EXPECT_TRUE(p.control(now, now, psx::MOUSE_CONTROL_LEFT, true, false));
    EXPECT_FALSE(p.captured);
    // The release makes the next press a new attempt; the second refusal adds no notice.
    p.control(now, now, psx::MOUSE_CONTROL_LEFT, false, false);
    update();
    EXPECT_TRUE(p.control(now, now, psx::MOUSE_CONTROL_LEFT, true, false));
    EXPECT_EQ(host.notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
}

TEST(LocalMousePolicyInstall, RefusalsLeaveTheInstalledPolicyAlone) {
    // The installed policy is shared by the process, so one left by another test would make the
    // first installation fail.
    psx_local_mouse_clear();
    const PSXModMousePolicy good{32, 0, active, on_event, sample_stick};
    // The message prints both sizes whatever the reason, so a wrong second field or a null
    // callback shows 32 expected 32.
    struct Case {
        PSXModMousePolicy record;
        const char* line;
    } refused[] = {
        {{24, 0, active, on_event, sample_stick}, "struct_size 24 expected 32"},
        {{32, 3, active, on_event, sample_stick}, "struct_size 32 expected 32"},
        {{32, 0, active, nullptr, sample_stick}, "struct_size 32 expected 32"},
    };
    for (const Case& c : refused) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_local_mouse_policy(&c.record), 0);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.line), std::string::npos) << c.line;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrivel: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is already "
              "registered)\n");
    EXPECT_FALSE(psx_local_mouse_installed());
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 0) << "no policy yet";
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&good), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&good), 0) << "one is already registered";
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    EXPECT_TRUE(psx_local_mouse_installed());
    psx_local_mouse_clear();
    EXPECT_FALSE(psx_local_mouse_installed());
}

}  // namespace
