// The input-route audit observer in process: its settings, the strict alternation of inputs and
// deliveries, the checkpoint schedule with a neutral tail, the RAM watch stream and the picture of
// a disabled display. A failing audit ends the process, so those cases run as death tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "psx/gpu.h"
#include "psx/input_route_observer.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/switches.h"
#include "runtime/state/input_route_internal.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// capture is static and its edits are plain function pointers, so the directory reaches them
// through this global, which SetUp refreshes for each test.
std::string g_dir;

class RouteObserver : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override {
        g_dir = dir.path().string();
        // Switches and observer are global to the process; without both resets a test would
        // inherit the settings, or an observer that has already started, from the one before.
        psx_switches_set(PsxSwitches{});
        input_route_observer_reset();
    }
    // The capture directory plus one edit of the observer's settings.
    static void capture(void (*edit)(PsxSwitches::InputRoute&) = nullptr) {
        // Building the switches anew each time keeps one case's edit from reaching the next. The
        // edit runs last, so it can also undo the directory, as the empty-directory case does.
        PsxSwitches s{};
        s.input_route.capture_dir_set = true;
        s.input_route.capture_dir = g_dir;
        if (edit) edit(s.input_route);
        psx_switches_set(s);
    }
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        const std::string text = testsupport::read_text(dir.path() / name);
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(text.substr(at, nl - at));
        return out;
    }
};

TEST_F(RouteObserver, WithoutACaptureDirectoryEveryCallIsANoOp) {
    EXPECT_TRUE(input_route_observer_init(10));
    // Two inputs in a row and a delivery that does not match would end the process in a running
    // observer; here they must pass unnoticed.
    input_route_observer_input(0x1234);
    input_route_observer_input(0x1234);
    input_route_observer_applied(0x0000, 0, 1);
    EXPECT_EQ(input_route_observer_boundary(7, 7), 0);
    EXPECT_EQ(input_route_observer_output("x.json"), nullptr);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(RouteObserver, SettingsThatFailInitialisation) {
    // Each entry spoils one setting. 0x10 and 16 are the same offset in two notations, hence a
    // repeat, and a 16-bit value at 0x1FFFFF would reach past the 2 MB of RAM.
    struct Case {
        void (*edit)(PsxSwitches::InputRoute&);
        const char* what;
    } cases[] = {
        {[](PsxSwitches::InputRoute& r) { r.capture_dir.clear(); }, "empty directory"},
        {[](PsxSwitches::InputRoute& r) { r.capture_every_set = true, r.capture_every = "0"; }, "interval 0"},
        {[](PsxSwitches::InputRoute& r) { r.capture_every_set = true, r.capture_every = "10001"; }, "interval 10001"},
        {[](PsxSwitches::InputRoute& r) { r.capture_every_set = true, r.capture_every = "12x"; }, "interval 12x"},
        {[](PsxSwitches::InputRoute& r) { r.neutral_tail_set = true, r.neutral_tail = "60001"; }, "tail 60001"},
        {[](PsxSwitches::InputRoute& r) { r.terminal_return_set = true, r.terminal_return = "yes"; }, "return"},
        {[](PsxSwitches::InputRoute& r) { r.watch_u16_set = true, r.watch_u16 = "0x10,16"; }, "repeat"},
        {[](PsxSwitches::InputRoute& r) { r.watch_u16_set = true, r.watch_u16 = "0x11"; }, "odd offset"},
        {[](PsxSwitches::InputRoute& r) { r.watch_u16_set = true, r.watch_u16 = "0x10,"; }, "trailing comma"},
        {[](PsxSwitches::InputRoute& r) { r.watch_u16_set = true, r.watch_u16 = " 16"; }, "leading space"},
        {[](PsxSwitches::InputRoute& r) { r.watch_u16_set = true, r.watch_u16 = "0x1FFFFF"; }, "beyond RAM"},
    };
    // An exporter must be present for the watch list cases, which would otherwise fail for its
    // absence and not for the list.
    input_route_observer_set_watched_writes_exporter([](FILE*, const uint32_t*, unsigned) {});
    for (const Case& c : cases) {
        capture(c.edit);
        EXPECT_FALSE(input_route_observer_init(10)) << c.what;
    }
    capture();
    EXPECT_FALSE(input_route_observer_init(0)) << "no frames";
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is created before the settings are known good";
}

TEST_F(RouteObserver, WatchListWatchesItsOffsetsInOrder) {
    // The exporter writes down the offsets it is handed, which lets the last check show that they
    // arrive parsed and in order.
    input_route_observer_set_watched_writes_exporter([](FILE* f, const uint32_t* at, unsigned n) {
        for (unsigned i = 0; i < n; ++i) std::fprintf(f, "%u\n", at[i]);
    });
    capture([](PsxSwitches::InputRoute& r) { r.watch_u16_set = true, r.watch_u16 = "0x10,32"; });
    // RAM is little-endian: 0x34 then 0x12 reads as 0x1234 = 4660. Offset 32 holds 0xFF, or 255,
    // and the stream names the offsets in six hex digits, 000010 and 000020.
    g_psx_ram[16] = 0x34;
    g_psx_ram[17] = 0x12;
    g_psx_ram[32] = 0xFF;
    ASSERT_TRUE(input_route_observer_init(2));
    EXPECT_FALSE(input_route_observer_init(2)) << "the observer starts once";
    input_route_observer_boundary(0, 40);
    const std::vector<std::string> l = lines("ram-u16.jsonl");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].substr(0, l[0].find(",\"cpu_pc\"")), "{\"frame\":0,\"runtime_frame\":40,\"boundary\":\"before_next_input\"");
    EXPECT_NE(l[0].find(",\"ram_u16\":{\"000010\":4660,\"000020\":255}}"), std::string::npos) << l[0];
    // The last boundary completes the audit and ends the process with code 0, so the run needs a
    // child. Reaching exit(7) would mean that completion did not happen.
    EXPECT_EXIT(
        {
            for (uint32_t f = 0; f < 2; ++f) {
                input_route_observer_input(0xFFFF);
                input_route_observer_applied(0xFFFF, 1, 0);
                input_route_observer_boundary(f + 1, 41 + f);
            }
            std::exit(7);
        },
        testing::ExitedWithCode(0), "");
    // Boundary 0 was written by the parent; the child added boundaries 1 and 2 to the same file.
    EXPECT_EQ(lines("ram-u16.jsonl").size(), 3u);
    EXPECT_EQ(testsupport::read_text(dir.path() / "ram-writes.jsonl"), "16\n32\n") << "the exporter got the offsets";
}

TEST_F(RouteObserver, DeliveryFaultsEndTheRun) {
    struct Case {
        void (*steps)();
        const char* text;
    } cases[] = {
        {[] {
             input_route_observer_input(1);
             input_route_observer_input(1);
         },
         "previous input was not delivered to SIO"},
        {[] {
             input_route_observer_input(0xFFEF);
             input_route_observer_applied(0xFFEE, 1, 0);
         },
         "SIO delivery differs from digital route"},
        {[] {
             // The word agrees here; the third argument, 0 in accepted deliveries, makes the
             // difference.
             input_route_observer_input(0xFFEF);
             input_route_observer_applied(0xFFEF, 1, 1);
         },
         "SIO delivery differs from digital route"},
        {[] { input_route_observer_applied(0xFFFF, 1, 0); }, "SIO delivery differs from digital route"},
        {[] {
             // One input is recorded but none delivered, so a boundary cannot close the frame.
             input_route_observer_input(0xFFFF);
             input_route_observer_boundary(0, 0);
         },
         "boundary does not follow exact SIO delivery count"},
        {[] {
             // The route is one frame long, so the second input lies past its end and must be
             // 0xFFFF, no button pressed; 0xFFFE has one bit pulled low.
             input_route_observer_input(0xFFFF);
             input_route_observer_applied(0xFFFF, 1, 0);
             input_route_observer_input(0xFFFE);
         },
         "post-input sample was not neutral"},
        {[] {
             // The observer was started for a digital route, so even centred sticks do not make a
             // DualShock sample acceptable.
             const uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
             input_route_observer_dualshock_input(0xFFFF, sticks, 0);
         },
         "invalid DualShock sample sequence"},
        {[] { input_route_observer_port2_input(0xFFFF); }, "P2 input used without a two-pad route"},
        {[] { input_route_observer_resume(1); }, "resume is past the observation interval"},
        {[] { input_route_observer_set_end(1); }, "invalid dynamic input end"},
    };
    capture();
    ASSERT_TRUE(input_route_observer_init(1));
    // The observer is started once in the parent, and each case gets a child with its own copy of
    // that state, so one fault cannot affect the next. A case that goes unnoticed exits with 0
    // instead of 3.
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                c.steps();
                std::exit(0);
            },
            testing::ExitedWithCode(3), std::string("input route observation failed: ") + c.text)
            << c.text;
}

TEST_F(RouteObserver, WatchesNeedTheRecorderAndTheCpuStreamItsRecord) {
    // The list itself is valid, so the refusal comes from the exporter that is taken away.
    // Clearing it explicitly matters because an earlier test in the process may have set one.
    capture([](PsxSwitches::InputRoute& r) { r.watch_u16_set = true, r.watch_u16 = "16"; });
    input_route_observer_set_watched_writes_exporter(nullptr);
    EXPECT_FALSE(input_route_observer_init(5)) << "a watch list needs the write recorder";
    capture([](PsxSwitches::InputRoute& r) { r.cpu_state = "1"; });
    ASSERT_TRUE(input_route_observer_init(5));
    // The stream is opened at the start, but a boundary needs a CPU record, and none is available
    // in this test; the audit then stops with code 3.
    EXPECT_TRUE(fs::exists(dir.path() / "cpu-state.jsonl"));
    EXPECT_EXIT(input_route_observer_boundary(0, 0), testing::ExitedWithCode(3),
                "input route observation failed: CPU state unavailable");
}

// The video state at every boundary, the controller bytes, and at completion the CD-ROM exports.
TEST_F(RouteObserver, VideoStateAndTraceStreams) {
    input_route_observer_set_event_ring_exporter([](FILE* f) -> long { return std::fputs("{\"events\":[]}\n", f); });
    // With terminal_return set to 1 the observer returns after the last frame instead of ending
    // the process, so the completed run can be checked here without a child.
    capture([](PsxSwitches::InputRoute& r) {
        r.video_state = r.trace = "1";
        r.terminal_return_set = true;
        r.terminal_return = "1";
    });
    ASSERT_TRUE(input_route_observer_init(2));
    EXPECT_TRUE(fs::exists(dir.path() / "video-state.jsonl"));
    EXPECT_TRUE(fs::exists(dir.path() / "sio-bytes.jsonl"));
    EXPECT_FALSE(fs::exists(dir.path() / "cd-commands.jsonl")) << "the exports come at completion";
    input_route_observer_boundary(0, 50);
    for (uint32_t f = 0; f < 2; ++f) {
        input_route_observer_input(0xFFFF);
        input_route_observer_applied(0xFFFF, 1, 0);
        input_route_observer_boundary(f + 1, 51 + f);
    }
    ASSERT_EQ(input_route_observer_terminal_frame(), 2u);
    const std::vector<std::string> v = lines("video-state.jsonl");
    // Two frames have three boundaries, 0 to 2, the first before any input.
    ASSERT_EQ(v.size(), 3u);
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string head = "{\"frame\":" + std::to_string(i) + ",\"runtime_frame\":" + std::to_string(50 + i) +
                                 ",\"boundary\":\"before_next_input\",\"cycle\":";
        EXPECT_EQ(v[i].substr(0, head.size()), head) << v[i];
        // The search resumes at the key just found, so the keys must be present in this order.
        size_t at = 0;
        for (const char* key : {"display_mode", "vertical_start", "vertical_end", "gpu_field", "lcf",
                                "cycles_since_vblank", "next_period", "profile_field"}) {
            const size_t k = v[i].find(std::string("\"") + key + "\":", at);
            ASSERT_NE(k, std::string::npos) << key;
            at = k;
        }
    }
    for (const char* name : {"cd-commands.jsonl", "cd-sectors.jsonl", "cd-bursts.jsonl", "cd-dma.jsonl",
                             "cd-timing.jsonl", "cd-registers.jsonl", "complete.json"})
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_EQ(testsupport::read_text(dir.path() / "device-events.json"), "{\"events\":[]}\n");
    // The exporter is kept outside the test object, so it is removed for the tests that follow.
    input_route_observer_set_event_ring_exporter(nullptr);
}

// The controller bytes of each boundary, numbered without gaps from the start of the run.
TEST_F(RouteObserver, SioByteLinesFollowTheTrace) {
    capture([](PsxSwitches::InputRoute& r) { r.trace = "1"; });
    sio_init();
    auto send = [](uint8_t byte) { sio_process_byte(byte); };
    ASSERT_TRUE(input_route_observer_init(3));
    send(0x01);
    send(0x42);
    input_route_observer_boundary(0, 0);
    const uint32_t first = sio_get_seq();
    ASSERT_GE(first, 2u);
    send(0x01);
    input_route_observer_input(0xFFFF);
    input_route_observer_applied(0xFFFF, 1, 0);
    input_route_observer_boundary(1, 1);
    const std::vector<std::string> l = lines("sio-bytes.jsonl");
    ASSERT_EQ(l.size(), sio_get_seq());
    for (uint32_t i = 0; i < l.size(); ++i)
        EXPECT_EQ(l[i].substr(0, l[i].find(",\"tx\"")),
                  "{\"boundary\":" + std::to_string(i < first ? 0 : 1) + ",\"seq\":" + std::to_string(i))
            << l[i];
    EXPECT_NE(l[1].find("\"tx\":66,"), std::string::npos) << l[1];
}

TEST_F(RouteObserver, FullAuditWithoutACaptureDirectoryStopsAtSetUp) {
    PsxSwitches s{};
    // No directory is given: the plain start takes that as being switched off, but a full audit
    // insists on its output and ends the process.
    s.input_route.full_audit = "1";
    psx_switches_set(s);
    EXPECT_EXIT(input_route_observer_dualshock_init(5), testing::ExitedWithCode(3),
                "input route observation failed: cannot create new output");
}

TEST_F(RouteObserver, TailCheckpointsFallOnMultiplesOfSixtyAndTheEnd) {
    capture([](PsxSwitches::InputRoute& r) {
        r.capture_every_set = r.neutral_tail_set = true;
        r.capture_every = "500";
        r.neutral_tail = "100";
    });
    ASSERT_TRUE(input_route_observer_init(600));
    EXPECT_EXIT(
        {
            input_route_observer_boundary(0, 0);
            for (uint32_t f = 0; f < 700; ++f) {
                const uint16_t w = f < 600 ? uint16_t(f) : 0xFFFF;
                input_route_observer_input(w);
                input_route_observer_applied(w, 1, 0);
                input_route_observer_boundary(f + 1, f + 1);
            }
            std::exit(7);
        },
        testing::ExitedWithCode(0), "");
    std::vector<uint32_t> frames;
    // Each line begins with {"frame": which is 9 characters long, so the number starts at index 9
    // and stoul stops at the comma.
    for (const std::string& l : lines("checkpoints.jsonl")) frames.push_back(uint32_t(std::stoul(l.substr(9))));
    // 0 is the start, 500 the interval, 600 the end of the input. In the tail 660 is the multiple
    // of 60, and 700 closes the run.
    EXPECT_EQ(frames, (std::vector<uint32_t>{0, 500, 600, 660, 700}));
    EXPECT_NE(lines("checkpoints.jsonl")[4].find(",\"sio_samples\":700,\"input_frames\":600,\"neutral_tail_ticks\":100,"),
              std::string::npos);
    EXPECT_EQ(lines("input-end.json")[0].rfind("{\"frame\":600,", 0), 0u);
    EXPECT_NE(lines("complete.json")[0].find("\"frame\":700,\"input_frames\":600,\"neutral_tail_ticks\":100,"),
              std::string::npos);
}

TEST_F(RouteObserver, DisabledDisplayIsOneBlackPixelAndPlacedPicturesSitInTheirCanvas) {
    GpuDisplayInfo off{};
    off.disabled = 1;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(input_route_capture_pixels(off, &w, &h), std::vector<uint8_t>(3, 0));
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
    GpuDisplayInfo placed{};
    placed.width = 4;
    placed.height = 2;
    placed.placed = 1;
    placed.canvas_width = 5;
    placed.canvas_height = 3;
    placed.place_x = 3;
    placed.place_y = 2;
    // A 4 by 2 picture at (3, 2) would reach column 6 and row 3, outside a 5 by 3 canvas; just
    // columns 3 and 4 of row 2 fit, and the buffer keeps the canvas size of 45 bytes.
    const std::vector<uint8_t> px = input_route_capture_pixels(placed, &w, &h);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 3u);
    EXPECT_EQ(px.size(), 5u * 3u * 3u) << "the picture is cut at the canvas edges";
    GpuDisplayInfo zero{};
    input_route_capture_pixels(zero, &w, &h);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
}

// The port layout a DualShock route is checked against: port 1 plugged in, port 2 empty, or a
// neutral DualShock when the route declares one. Each case changes one thing from the good layout.
// (This build's SIO has no multitap to plug in.)
TEST_F(RouteObserver, PortTwoAsTheRouteDeclaresIt) {
    struct Case {
        const char* label;
        bool neutral;      // PSX_INPUT_ROUTE_PORT2 "dualshock-neutral"
        void (*change)();  // from the good layout for that setting
        bool as_declared;
    } cases[] = {
        {"empty port 2", false, [] {}, true},
        {"port 2 plugged though not declared", false, [] { sio_set_pad_connected(1, 1); }, false},
        {"port 1 unplugged", false, [] { sio_set_pad_connected(0, 0); }, false},
        {"neutral DualShock", true, [] {}, true},
        {"declared neutral but unplugged", true, [] { sio_set_pad_connected(1, 0); }, false},
        {"not configuration-capable", true, [] { sio_set_pad_config_capable(1, 0); }, false},
        {"a button held", true, [] { sio_set_pad_state_slot(1, 0xFFFE); }, false},
        {"the mode button down", true, [] { sio_set_pad_mode_button(1, 1); }, false},
        {"a stick off centre", true, [] { sio_set_pad_sticks(1, 128, 128, 128, 127); }, false},
    };
    sio_init();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PsxSwitches s{};
        if (c.neutral) s.input_route.port2 = "dualshock-neutral";
        psx_switches_set(s);
        // The controller state outlives a case, so the full good layout is set up again before
        // each change; otherwise an unplugged port or a held button would leak into the next one.
        for (int slot = 0; slot < 2; ++slot) {
            const bool on = slot == 0 || c.neutral;
            sio_set_pad_connected(slot, on);
            sio_set_pad_config_capable(slot, on);
            sio_set_pad_type(slot, 0, 128, 128, 128, 128);
            // 128 is the centre of a stick axis, and the state word 0xFFFF means no button
            // pressed; 0xFFFE in the cases holds one down.
            sio_set_pad_sticks(slot, 128, 128, 128, 128);
            sio_set_pad_mode_button(slot, 0);
            sio_set_pad_state_slot(slot, 0xFFFF);
        }
        c.change();
        EXPECT_EQ(input_route_port2_as_declared(), c.as_declared);
    }
}

}  // namespace
