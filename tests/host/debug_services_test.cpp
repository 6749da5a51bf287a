// The host's services to the debug server, in-process: the events each injection queues, the
// refusals, and the two rings the host VBlank fills.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/debug_services.h"
#include "host/menus/menus.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "host/video/widescreen_projection.h"
#include "host/video/window.h"

namespace {

// Only SDL's event subsystem is started, so no display is needed. The event queue is shared by the
// process, which is why it is emptied both before and after a test.
class HostDebugServices : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without a queue.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    // The queued events' types, taken off the queue.
    static std::vector<uint32_t> taken() {
        // Peeping does not pump, so nothing new arrives from the system while the queue is read.
        // The range starts at SDL_KEYDOWN, so quit and window events, which have lower numbers,
        // are neither returned nor removed.
        std::vector<uint32_t> types;
        SDL_Event e;
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_LASTEVENT) == 1) types.push_back(e.type);
        return types;
    }
};

TEST_F(HostDebugServices, EachInjectionQueuesItsEvents) {
    // A wheel amount of 0 means a click: the pointer moves, then the button goes down and up.
    EXPECT_EQ(psx_debug_push_host_mouse(10, 20, 0), 1);
    EXPECT_EQ(taken(), (std::vector<uint32_t>{SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}));
    // With a wheel amount the pointer still moves, but a wheel event takes the place of the click.
    // The two are picked out by type, and the empty queue afterwards proves that no button event
    // came along.
    EXPECT_EQ(psx_debug_push_host_mouse(10, 20, 3), 1);
    SDL_Event e;
    ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION), 1);
    EXPECT_EQ(e.motion.x, 10);
    ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_MOUSEWHEEL, SDL_MOUSEWHEEL), 1);
    EXPECT_EQ(e.wheel.y, 3);
    EXPECT_TRUE(taken().empty());

    // Keys go by SDL's own names, which may contain spaces. The 1 is a press, and the modifier is
    // carried in the event itself.
    EXPECT_EQ(psx_debug_push_host_key("Keypad -", 1, KMOD_LSHIFT), 1);
    ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYUP), 1);
    EXPECT_EQ(e.type, uint32_t(SDL_KEYDOWN));
    EXPECT_EQ(e.key.keysym.scancode, SDL_SCANCODE_KP_MINUS);
    EXPECT_EQ(e.key.keysym.mod, KMOD_LSHIFT);
    // An unknown name returns 0 and queues nothing; the empty queue at the end of the test covers
    // this and the unknown button.
    EXPECT_EQ(psx_debug_push_host_key("No Such Key", 1, 0), 0);
    // State 0 queues the release alone, without a press before it.
    EXPECT_EQ(psx_debug_push_host_button("a", 0), 1);
    EXPECT_EQ(taken(), (std::vector<uint32_t>{SDL_CONTROLLERBUTTONUP}));
    EXPECT_EQ(psx_debug_push_host_button("nonsense", 1), 0);
    EXPECT_TRUE(taken().empty());
}

TEST_F(HostDebugServices, WindowAndAspectRefusals) {
    // No window is open in this process.
    EXPECT_EQ(psx_debug_window_size(640, 480), 0);
    // Without the adaptive flag 4:3 passes, while 5:4, at 1.25 just narrower, is refused, and so
    // is 100:1. With the flag 0:0 is accepted as well, but a zero on one side only, as in 0:9, is
    // not.
    struct Case {
        int num, den, adaptive, ok;
    } cases[] = {{16, 9, 0, 1}, {4, 3, 0, 1}, {3, 4, 0, 0}, {5, 4, 0, 0}, {100, 1, 0, 0}, {0, 1, 0, 0},
                 {21, 9, 1, 1}, {0, 0, 1, 1}, {0, 9, 1, 0}, {3, 4, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(psx_debug_display_aspect(c.num, c.den, c.adaptive), c.ok) << c.num << ":" << c.den;
    // The state text is filled in even though the call returns 0, so a caller can show the reason.
    char state[64];
    EXPECT_EQ(psx_debug_toggle_key("1", state, sizeof state), 0);
    EXPECT_STREQ(state, "unavailable (debug tools not built)");
}

TEST_F(HostDebugServices, VBlankRings) {
    // The profile is parsed by its returned length, not up to a terminator, and the buffer has to
    // hold the whole ring or the JSON would not parse.
    char buf[24576];
    const auto profile = [&buf] {
        return nlohmann::json::parse(std::string(buf, static_cast<size_t>(stack_profile_json(buf, sizeof buf))));
    };
    // The samples live for the whole process: those of an earlier run stay in the ring.
    const int earlier = profile()["count"].get<int>();
    // One sample is kept per 128 frames, so frames 1 to 127 add none, while "now" still follows
    // the latest frame, 127.
    for (uint32_t f = 1; f < 128; f++) host_debug_services_vblank(f, 0, 0, 0);
    nlohmann::json json = profile();
    EXPECT_EQ(json["stride"], 128) << json;
    EXPECT_EQ(json["count"], earlier) << json;
    EXPECT_EQ(json["now"]["f"], 127) << json;
    // Frame 128 completes the stride and adds a sample. It also leaves the read state at 1, which
    // the transition checks below start from.
    host_debug_services_vblank(128, 1, 0, 0);
    json = profile();
    // The ring holds 512 samples: with 512 already there the count stays at 512, otherwise it
    // grows by one.
    EXPECT_EQ(json["count"], std::min(earlier + 1, 512)) << json;
    ASSERT_FALSE(json["samples"].empty()) << json;
    EXPECT_EQ(json["samples"].back()["f"], 128) << json;

    // Only changes of the read, load or fast-forward state are kept.
    const uint64_t before = load_transition_total();
    // The same state as frame 128, so nothing is recorded; frame 130 changes only the fast-forward
    // argument and adds the single transition.
    host_debug_services_vblank(129, 1, 0, 0);
    host_debug_services_vblank(130, 1, 0, 1);
    EXPECT_EQ(load_transition_total(), before + 1);
    LoadTransition t{};
    // Transitions are addressed by their running number, so the total taken before the change is
    // the index of the new one. The index after it does not exist yet and gives 0.
    ASSERT_EQ(load_transition_get(before, &t), 1);
    EXPECT_EQ(t.frame, 130u);
    EXPECT_EQ(t.read, 1);
    EXPECT_EQ(t.turbo, 1);
    EXPECT_EQ(load_transition_get(before + 1, &t), 0);
}

}  // namespace

namespace {

// A nonzero answer from the probe refuses the pause, here whatever its reason.
int refuse_all(const char*) { return 1; }

// The stack is shared by the process, so the test empties it first and leaves it empty, with no
// probe set.
TEST(HostPauseStack, EightNamedPausesAtMostAndTheRefuseProbe) {
    while (psx_host_pause_depth() > 0) psx_host_pause_pop();
    psx_host_pause_pop();  // popping an empty stack changes nothing
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    // A pause without a reason is accepted and gets the name "host".
    EXPECT_EQ(psx_host_pause_push(nullptr), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    // Starts at 1 because the nameless pause already holds a place: 1 + 7 = 8. Equal names may be
    // stacked, and the ninth push is refused without changing the depth.
    for (int i = 1; i < 8; i++) EXPECT_EQ(psx_host_pause_push("debug"), 1);
    EXPECT_EQ(psx_host_pause_push("overlay"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 8);
    while (psx_host_pause_depth() > 0) psx_host_pause_pop();
    psx_host_pause_set_refuse_probe(refuse_all);
    // The stack is empty here, so only the probe can be what refuses.
    EXPECT_EQ(psx_host_pause_push("debug"), 0);
    // Null removes the probe; left in place it would refuse every later pause in this process.
    psx_host_pause_set_refuse_probe(nullptr);
    EXPECT_EQ(psx_host_pause_push("debug"), 1);
    psx_host_pause_pop();
}

}  // namespace

namespace {

// The display timing members in their order, embeddable as they stand.
TEST(HostDisplayTiming, FragmentKeysAndRates) {
    char buf[4096];
    const int n = psx_display_timing_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    // The function writes bare members without braces so that they can be placed inside a larger
    // object; the braces make the fragment parse on its own.
    const std::string text = std::string("{") + std::string(buf, size_t(n)) + "}";
    // The ordered type keeps the keys as written. The plain json type sorts them by name, and the
    // order check would then prove nothing.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "pal",         "guest_hz",          "pacer_hz",          "host_hz",       "vsync_requested",
        "swap_requested", "vsync_owns_clock", "fast_forward",     "spu_hq_enabled", "spu_hq_proven",
        "spu_hq_reverts", "spu_hq_correlation", "spu_hq_level_ratio", "spu_hq_gain", "fast_forward_target",
        "fast_forward_toggle_mode", "swaps"};
    EXPECT_EQ(keys, expected);
    // The rate depends on the video standard in force, so the expectation is taken from the "pal"
    // member of the same output.
    EXPECT_DOUBLE_EQ(j["guest_hz"].get<double>(), j["pal"] == 1 ? 50.0 : 59.94);
    EXPECT_EQ(j["swaps"]["gap_ms"].size(), 64u);
    // A buffer too small still holds a terminated prefix.
    char small[8];
    // The result is the length written, not the length needed: 8 bytes hold 7 characters and the
    // terminator.
    EXPECT_EQ(psx_display_timing_json(small, sizeof small), 7);
    EXPECT_EQ(psx_display_timing_json(nullptr, 64), 0);
}

}  // namespace

namespace {

// Renderer is 0 when headless and 1 otherwise. Widescreen needs both an engaged projection and an
// aspect wider than 4:3: 4:3 while engaged gives 0, and so does 16:9 while not engaged.
TEST(HostVideoConfigTelemetry, RendererAndWidescreen) {
    struct Case {
        int headless, aspect_num, aspect_den;
        bool engaged;
        int renderer, widescreen;
    };
    const Case cases[] = {
        {1, 16, 9, true, 0, 1}, {0, 16, 9, true, 1, 1}, {0, 4, 3, true, 1, 0}, {0, 16, 9, false, 1, 0}};
    // These globals are shared with the other tests in the process. The loop uses only non-fatal
    // checks, so the restoring lines at the end are reached even after a mismatch.
    const int saved_headless = g_headless, saved_num = g_video_aspect_num, saved_den = g_video_aspect_den;
    const bool saved_engaged = g_ws_engaged;
    for (const Case& c : cases) {
        g_headless = c.headless;
        g_video_aspect_num = c.aspect_num;
        g_video_aspect_den = c.aspect_den;
        g_ws_engaged = c.engaged;
        PsxVideoConfigTelemetry t{};
        psx_video_config_telemetry(&t);
        EXPECT_EQ(t.renderer, c.renderer) << c.headless;
        EXPECT_EQ(t.widescreen, c.widescreen) << c.aspect_num << ":" << c.aspect_den << " " << c.engaged;
        EXPECT_EQ(t.aspect_num, c.aspect_num);
    }
    g_headless = saved_headless;
    g_video_aspect_num = saved_num;
    g_video_aspect_den = saved_den;
    g_ws_engaged = saved_engaged;
}

}  // namespace
