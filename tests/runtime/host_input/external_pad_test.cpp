// The external pad resolver: when local input is live, how a mod source, a pad transform and the
// local mouse fold combine into a port's sample (with a recording callback table), and a mod source
// reaching port 0's SIO word through the host's own table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_sio.h"
#include "host/input/input_config.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_capture.h"
#include "host/input/pad_sampling.h"
#include "host/input/players.h"
#include "host/state/host_state.h"
#include "mods/controller_sources.h"
#include "psx/cpu_timing.h"
#include "test_support.h"

namespace {

TEST(PadExtLive, OnlyWhenEveryConditionIsClear) {
    PadExtLiveConditions c{};
    EXPECT_EQ(pad_ext_live(&c), 1);
    EXPECT_EQ(pad_ext_live(nullptr), 0);
    // One flag is raised at a time on a zeroed struct, so each must block local input by itself
    // and cannot hide behind another. The struct is walked as int32_t values, so the bound of 11
    // has to follow its fields.
    for (int i = 0; i < 11; ++i) {
        PadExtLiveConditions one{};
        reinterpret_cast<int32_t*>(&one)[i] = 1;
        EXPECT_EQ(pad_ext_live(&one), 0) << "flag " << i;
    }
    // The host's answer follows its conditions: a render pass is one of them.
    EXPECT_TRUE(local_mouse_live(-1));
    EXPECT_FALSE(local_mouse_live(0)) << "an input override drives the pads";
    // The flag is a global shared with the other tests, so it goes back to 0 after the check.
    g_psx_render_pass_active = 1;
    EXPECT_FALSE(local_mouse_live(-1));
    g_psx_render_pass_active = 0;
}

// A table whose answers the cases set and whose calls they read back.
struct Table {
    // The defaults describe the plainest port: local input is captured, and no guard, mod source
    // or transform takes part. Each case switches on just what it needs.
    bool guard = false, source = false, released = false, local = true, transform = false, transform_answers = true;
    PSXModControllerState state{28, 0xFFFF, 128, 128, 128, 128, 1};
    PsxNetPad local_pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    PSXModPadOutput output{40, 0xFFFF, 1, 128, 128, 128, 128, {0, 0, 0}};
    PSXModPadFrame seen{};
    std::vector<std::string> calls;
    // The callbacks capture nothing, so they convert to plain function pointers and find their
    // Table through the user pointer. The Table must therefore stay alive and in place while the
    // returned ops are in use.
    PadExtOps ops() {
        PadExtOps o{};
        o.user = this;
        o.guard_active = [](void* u) { return int(self(u).guard); };
        // The sample is written only when local is true, so a failed capture leaves the caller's
        // sample as it was.
        o.capture_local = [](void* u, int, PsxNetPad* s, int) {
            self(u).calls.push_back("capture");
            if (self(u).local) *s = self(u).local_pad;
            return int(self(u).local);
        };
        // This callback leaves no entry in calls, nor do guard_active and pad_transform, so the
        // expected call lists below do not show them.
        o.source_sample = [](void* u, int, PSXModControllerState* st, int* rel) {
            *st = self(u).state;
            *rel = self(u).released;
            return int(self(u).source);
        };
        // Pad buttons are active low: 0xFFFF means that no button is held.
        o.source_release = [](void* u, int, PsxNetPad* s) {
            self(u).calls.push_back("release");
            s->buttons = 0xFFFF;
            return 1;
        };
        // Copies the sticks but not the buttons, so a merged button word in a sample is the
        // resolver's own work.
        o.source_resolve = [](void* u, int, const PSXModControllerState* st, int, PsxNetPad* s) {
            self(u).calls.push_back("resolve");
            s->sticks[0] = uint8_t(st->left_x), s->sticks[1] = uint8_t(st->left_y);
            s->sticks[2] = uint8_t(st->right_x), s->sticks[3] = uint8_t(st->right_y);
            s->mode = 1;
        };
        o.mouse_reset = [](void* u) { self(u).calls.push_back("mouse reset"); };
        // Logs the stick values it receives and then overwrites x, so a case can check both which
        // stick was handed in and that the change reaches the sample.
        o.mouse_fold = [](void* u, int, int, uint16_t, uint8_t* x, uint8_t* y) {
            self(u).calls.push_back("fold " + std::to_string(*x) + " " + std::to_string(*y));
            *x = 0xF0;
        };
        // The frame is saved before the early return, so it can be read back even without a
        // transform. With transform_answers false the output is still filled in, which shows
        // whether a refused output is ignored.
        o.pad_transform = [](void* u, int, const PSXModPadFrame* f, const PSXModPadOutput*, PSXModPadOutput* out) {
            Table& t = self(u);
            t.seen = *f;
            if (!t.transform) return 0;
            *out = t.output;
            return int(t.transform_answers);
        };
        return o;
    }
    static Table& self(void* u) { return *static_cast<Table*>(u); }
};

TEST(PadExtResolve, ASourceReplacesPortZerosWordAndTheMouseFoldsIntoTheRightStick) {
    Table t;
    t.source = true;
    t.state = {28, 0xFFF7, 10, 20, 30, 40, 1};  // Start held by the mod
    t.local_pad.buttons = 0xBFFF;               // the player holds Cross
    const PadExtOps ops = t.ops();
    PsxNetPad s{};
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &s), 1);
    // With active-low buttons an AND joins the two pads: 0xFFF7 & 0xBFFF = 0xBFF7, so Start and
    // Cross both read as held.
    EXPECT_EQ(s.buttons, 0xBFF7) << "the player's buttons still count";
    // The fold receives 30 and 40, the source's right stick, which proves that the source is
    // resolved before the mouse is folded in.
    EXPECT_EQ(t.calls, (std::vector<std::string>{"capture", "resolve", "fold 30 40"}));
    EXPECT_EQ(s.sticks[2], 0xF0) << "the fold writes the right stick";
    EXPECT_EQ(s.sticks[0], 10);

    // Port 1 never folds; the guard resets the mouse instead; nothing captured means nothing to apply.
    Table u;
    const PadExtOps o1 = u.ops();
    EXPECT_EQ(pad_ext_resolve(&o1, 1, &s), 1);
    EXPECT_EQ(u.calls, std::vector<std::string>{"capture"});
    u.calls.clear();
    u.guard = true;
    EXPECT_EQ(pad_ext_resolve(&o1, 0, &s), 1);
    EXPECT_EQ(u.calls, (std::vector<std::string>{"capture", "mouse reset"}));
    u.calls.clear();
    u.guard = false;
    u.local = false;
    // When the capture fails the resolver returns 0, yet the mouse is still reset.
    EXPECT_EQ(pad_ext_resolve(&o1, 0, &s), 0);
    EXPECT_EQ(u.calls, (std::vector<std::string>{"capture", "mouse reset"}));
    // A released source owes one neutral frame.
    Table r;
    r.source = r.released = true;
    const PadExtOps o2 = r.ops();
    // The list has no capture: the release frame stands by itself, without the local pad mixed in.
    EXPECT_EQ(pad_ext_resolve(&o2, 0, &s), 1);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"release", "mouse reset"}));
}

// Port 1 keeps the mouse out of these cases, so the sample depends on the transform and the guard
// alone.
TEST(PadExtResolve, TransformOutputsByPadType) {
    struct Case {
        const char* name;
        bool guard;
        uint32_t type;
        uint16_t buttons;
        uint8_t sticks[4];
    } cases[] = {
        {"analog", false, 1, 0x1234, {1, 2, 3, 4}},
        {"digital centres the sticks", false, 0, 0x1234, {0x80, 0x80, 0x80, 0x80}},
        {"negcon: twist, L, I, II", false, 3, 0x1234, {1, 7, 5, 6}},
        {"the guard lets only the type through", true, 1, 0xFFFF, {0x80, 0x80, 0x80, 0x80}},
    };
    for (const Case& c : cases) {
        Table t;
        t.transform = true;
        t.guard = c.guard;
        // The distinct values 1 to 7 show where each byte comes from. For type 3 the expected {1,
        // 7, 5, 6} takes the left stick's x for the twist, then the third, first and second of the
        // extra bytes.
        t.output = {40, 0x1234, c.type, 1, 2, 3, 4, {5, 6, 7}};
        const PadExtOps ops = t.ops();
        PsxNetPad s{};
        ASSERT_EQ(pad_ext_resolve(&ops, 1, &s), 1) << c.name;
        EXPECT_EQ(s.buttons, c.buttons) << c.name;
        EXPECT_EQ(s.mode, c.type) << c.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.sticks[i], c.sticks[i]) << c.name << " byte " << i;
        EXPECT_EQ(t.seen.struct_size, 44u);
        EXPECT_EQ(t.seen.port, 1);
    }
    // A transform that declines leaves the sample alone; a source shows in the frame's host flags.
    Table t;
    t.transform = true;
    // The refused output holds 0xFFFF and 128, so finding 0xFFFE and 9 in the sample proves that
    // they come from the source.
    t.transform_answers = false;
    t.source = true;
    t.state = {28, 0xFFFE, 9, 9, 9, 9, 1};
    const PadExtOps ops = t.ops();
    PsxNetPad s{};
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &s), 1);
    EXPECT_EQ(s.buttons, 0xFFFE);
    EXPECT_EQ(s.sticks[3], 9);
    EXPECT_EQ(t.seen.host_flags, uint32_t(PSX_MOD_PAD_HOST_FROM_SOURCE));
}

int source(PSXModControllerState* s) {
    *s = {28, 0x7FFF, 10, 20, 200, 40, 1};  // Square held; right stick to the right
    return 1;
}

// This case goes through the host's real table: a registered source is picked up at the start of a
// frame, and sampling then writes the result to the recorded SIO port.
TEST(PadExtResolve, AModSourceDrivesPortZeroThroughTheHost) {
    testsupport::TempDir dir;
    fakesio::reset();
    ::testing::internal::CaptureStdout();
    load_input_config_from(dir.path(), dir.path() / "keybinds.ini");
    // With both players set to "none", no real device can supply the values checked on port 0.
    set_player_device(0, "none", PAD_MODE_ANALOG);
    set_player_device(1, "none", PAD_MODE_ANALOG);
    ::testing::internal::GetCapturedStdout();
    g_offline_pad_count = 1;
    mod_controller_source_reset();
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    mod_controller_source_begin_frame();
    sample_pad_into_sio(-1);
    EXPECT_EQ(fakesio::port(0).buttons, 0x7FFFu);
    EXPECT_EQ(fakesio::port(0).sticks[2], 200) << "the source's right stick is the pad's right stick";
    EXPECT_EQ(fakesio::port(0).sticks[0], 10);
    psx_mod_set_controller_source(0, nullptr);
    // Taking the source away while Square is held must still write the port once with nothing
    // pressed. Without that frame the last word, 0x7FFF, would stay and the button would look
    // stuck.
    mod_controller_source_begin_frame();
    sample_pad_into_sio(-1);
    EXPECT_EQ(fakesio::port(0).buttons, 0xFFFFu) << "the release frame";
    // The source state outlives the test, so it is cleared for whatever runs next.
    mod_controller_source_reset();
}

}  // namespace
