// A rollback player's own keys in a real window under Xvfb, pressed with xdotool as a player's hands
// press them: each reaches the player's own game the input delay's frames later, no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "netplay_run_support.h"
#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"

using namespace netplayrun;

namespace {

// xdotool on the host's display ("DISPLAY XAUTHORITY", as xvfb-run set them); true when it ran.
bool xdotool(const std::string& display, std::vector<std::string> args) {
    const size_t space = display.find(' ');
    args.insert(args.begin(),
                {"env", "DISPLAY=" + display.substr(0, space),
                 "XAUTHORITY=" + (space == std::string::npos ? "" : display.substr(space + 1)), "xdotool"});
    platform::ProcessOptions o;
    o.timeout_ms = testsupport::scaled_ms(10000);
    const platform::ProcessResult r = platform::run_process(args, o);
    return r.started && !r.timed_out && r.exit_code == 0;
}

}  // namespace

// The host plays in a window on a display of its own, the guest headless; the delay is fixed at 3.
// np_pads writes each frame's pad word to its ring: the frames from a key's press to the first word
// that holds its button are what the player feels. The press is placed at the game's tip, the most
// frames the ring was ever seen to hold: a read that lands in a replay sees the RAM of a past frame.
// Where a press falls between two reads depends on the machine's load (a loaded machine showed a
// median of 4 frames that way), so the count comes from the host's pad log: the game's pad port is
// handed no press sooner than the delay after the tick whose sample took it, and at least one press
// exactly then (a snapshot load that rewound the game below ticks already handed over delays the
// presses staged there), and the ring shows each press the same number of frames after its
// hand-over tick. A pad handed over one tick late misses by one on every press.
TEST(PlayRun, AKeyPressedInTheHostsWindowReachesItsOwnGameTheDelaysFramesLater) {
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (!testsupport::on_path(tool)) GTEST_SKIP() << tool << " is not available";
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> env = {"PSX_NET_MODE=rollback", "PSX_HOST_REFRESH_HZ=60", "ZIZ_RB_AUTO_DELAY=0"};
    const std::filesystem::path display_file = a.folder.dir / "display";
    std::vector<std::string> host = windowed(rollback_argv(a, 0, pa, pb));
    host[host.size() - 1] = "3";  // --net-delay
    host.insert(host.begin(), {"sh", "-c",
                               "echo \"$DISPLAY $XAUTHORITY\" >" + testsupport::shell_quote(display_file.string()) +
                                   " && exec \"$@\"",
                               "sh"});
    std::vector<std::string> guest = windowed(rollback_argv(b, 1, pb, pa));
    guest[guest.size() - 1] = "3";
    LiveOutput live_a, live_b;
    auto ra = std::make_unique<debugclient::ProgramRun>(
        testsupport::xvfb_run(a.folder.dir.path(), "-screen 0 1280x720x24", host),
        live_a.listen(a.options(with(env, "PSX_RB_PAD_LOG=1"))), 30000);
    auto rb = std::make_unique<debugclient::ProgramRun>(
        guest, live_b.listen(b.options(with(with(env, "SDL_VIDEODRIVER=dummy"), "PSX_NET_TEST_INPUT_SEED=29"))));
    ASSERT_TRUE(ra->listening() && rb->listening()) << tail_of(live_a.text()) << "\n----\n" << tail_of(live_b.text());
    std::string display = testsupport::read_text(display_file);
    display = display.substr(0, display.find('\n'));
    ASSERT_FALSE(display.empty());
    // The game's window, focused as a player's click would.
    ASSERT_TRUE(xdotool(display, {"search", "--sync", "--name", "^Kestrivel", "windowfocus", "--sync"}))
        << tail_of(live_a.text());
    constexpr uint32_t kRing = 0x80180000u;
    constexpr int kFrames = 600;  // np_pads records its first 600 frames
    long tip = 0;
    const auto written = [&] {
        const std::vector<uint8_t> ring = read_ram(ra->port(), kRing, kFrames * 4);
        size_t n = 0;
        while (n + 4 <= ring.size() && word_at(ring, n)) n += 4;
        tip = std::max(tip, long(n / 4));
        return std::make_pair(ring, long(n / 4));
    };
    ASSERT_TRUE(testsupport::wait_until([&] { return written().second >= 90; }, 60)) << tail_of(live_a.text());
    // The keys of the d-pad and the four face buttons, and the pad bit each holds down.
    const struct {
        const char* key;
        uint16_t bit;
    } keys[] = {{"Up", 0x0010}, {"Right", 0x0020}, {"Down", 0x0040}, {"Left", 0x0080},
                {"a", 0x1000},  {"s", 0x2000},     {"x", 0x4000},    {"z", 0x8000}};
    std::vector<long> delays;
    std::vector<std::pair<uint16_t, long>> seen;  // each press that reached the ring: its bit, its frame
    std::string each;
    // Each key twice: a press staged behind a rewind is handed over late, most are not.
    for (int press = 0; press < 16; press++) {
        const auto& k = keys[press % 8];
        const long before = written().second;
        if (before + 40 >= kFrames) break;
        ASSERT_TRUE(xdotool(display, {"keydown", k.key}));
        written();
        const long after = tip;
        long found = -1;
        testsupport::wait_until(
            [&] {
                const auto [ring, n] = written();
                for (long i = std::max(before, 0L); i < n && found < 0; ++i)
                    if (!(word_at(ring, size_t(i) * 4) & k.bit)) found = i;
                return found >= 0;
            },
            5);
        xdotool(display, {"keyup", k.key});
        // The press fell somewhere between the two reads of the ring: count from the later one.
        if (found >= 0) delays.push_back(found - after), seen.emplace_back(k.bit, found);
        each += std::string(k.key) + ":" + (found >= 0 ? std::to_string(found - after) : "never") + " ";
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const std::string playing = live_a.text() + live_b.text();
    rb->finish();
    ra->finish();
    std::printf("frames from each key to the host's ring: %s\n", each.c_str());
    ASSERT_GE(delays.size(), 12u) << each << "\n" << tail_of(live_a.text());

    // The pad log, in order: each press's staging edge, then the first hand-over to the game that
    // holds it. A snapshot load that rewound the game below ticks whose inputs were already handed
    // over makes a press staged there wait for the first tick past them: later, never sooner.
    const std::vector<std::string> log = lines_with(playing, "kestrivel: rb ");
    const auto pressed = [](const std::string& line, const char* kind, uint16_t bit) {
        return line.find(std::string("rb pad-edge ") + kind + " slot=0 ") != std::string::npos &&
               (std::strtoul(field_of(line, "press=").c_str(), nullptr, 16) & bit) != 0;
    };
    const auto tick = [](const std::string& line) { return std::atol(field_of(line, "sim=").c_str()); };
    size_t at = 0;
    long ring_after_hand_over = -1, fewest = -1;
    std::string ticks;
    for (const auto& [bit, frame] : seen) {
        while (at < log.size() && !pressed(log[at], "local", bit)) at++;
        ASSERT_LT(at, log.size()) << "no staging edge for a press of " << std::hex << bit << "\n" << tail_of(playing);
        const long staged = tick(log[at]);
        while (at < log.size() && !(pressed(log[at], "sio", bit) && tick(log[at]) >= staged)) at++;
        ASSERT_LT(at, log.size()) << "no hand-over of a press of " << std::hex << bit << "\n" << tail_of(playing);
        const long handed = tick(log[at]);
        ticks += std::to_string(staged) + "->" + std::to_string(handed) + " ";
        EXPECT_GE(handed - staged, 3) << "the press of " << std::hex << bit << " staged at tick " << std::dec << staged
                                      << " was handed to the game at tick " << handed;
        fewest = fewest < 0 ? handed - staged : std::min(fewest, handed - staged);
        if (ring_after_hand_over < 0) ring_after_hand_over = frame - handed;
        EXPECT_EQ(frame - handed, ring_after_hand_over) << "ring frame " << frame << ", hand-over tick " << handed;
    }
    std::printf("ticks from each press's sample to its hand-over: %s\n", ticks.c_str());
    EXPECT_EQ(fewest, 3) << "ticks from each press's sample to its hand-over: " << ticks;
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
}
