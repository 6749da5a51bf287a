// Two copies of the program in windows over 127.0.0.1, each picture read back from what its window
// presented: the state a match loads on OpenGL, the picture a wait repeats with frame interpolation
// on, and a player who renders at twice the resolution.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "netplay_run_support.h"
#include "test_support.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

using namespace netplayrun;
namespace fs = std::filesystem;

namespace {

using Rgb = std::array<int, 3>;

// np_view's quadrants from the top left, and np_eras' in era 0; each later era turns them one place.
const std::array<Rgb, 4> kQuadrants = {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 255}};

std::array<Rgb, 4> era_quadrants(uint32_t era) {
    std::array<Rgb, 4> q;
    for (uint32_t i = 0; i < 4; ++i) q[i] = kQuadrants[(era + i) & 3u];
    return q;
}

struct Png {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    explicit Png(const fs::path& file) {
        int n = 0;
        if (unsigned char* px = stbi_load(file.c_str(), &w, &h, &n, 3)) {
            rgb.assign(px, px + size_t(w) * size_t(h) * 3);
            stbi_image_free(px);
        }
    }
    // Each channel taken as full or none: the presenters widen 5-bit channels to 248 or 255.
    Rgb at(int x, int y) const {
        const unsigned char* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return {p[0] >= 128 ? 255 : 0, p[1] >= 128 ? 255 : 0, p[2] >= 128 ? 255 : 0};
    }
};

// The points of a 10 x 9 grid over the picture, none on a quadrant's edge, that do not show their
// quadrant's colour ("x,y" in hundredths); every point when there is no picture. The top tenth, where
// on-screen messages are written, is left out.
std::vector<std::string> wrong_points(const Png& p, const std::array<Rgb, 4>& quadrants) {
    std::vector<std::string> wrong;
    for (int gy = 15; gy < 100; gy += 10)
        for (int gx = 5; gx < 100; gx += 10) {
            const Rgb want = quadrants[(gy > 50 ? 2 : 0) + (gx > 50 ? 1 : 0)];
            if (p.w <= 0 || p.at(p.w * gx / 100, p.h * gy / 100) != want)
                wrong.push_back(std::to_string(gx) + "," + std::to_string(gy));
        }
    return wrong;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
}

// The presented picture of a program's next frame, written to file and read back. NETPLAY_VIEW_KEEP=prefix
// keeps a copy for a look by eye.
Png presented(int port, const fs::path& file, const std::string& name) {
    std::string staged, done;
    debugclient::present_shot_wait(port, file.string(), &staged, &done);
    if (const char* keep = std::getenv("NETPLAY_VIEW_KEEP"); keep && fs::exists(file))
        fs::copy_file(file, std::string(keep) + name + ".png", fs::copy_options::overwrite_existing);
    return Png(file);
}

uint32_t era_of(int port) {
    const std::vector<uint8_t> b = read_ram(port, 0x80180000u, 4);
    return b.size() == 4 ? word_at(b, 0) : 0xFFFFFFFFu;
}

std::vector<std::string> presenting(std::vector<std::string> argv, const std::vector<std::string>& presenter) {
    argv[1] = "--no-launcher";
    argv.insert(argv.begin() + 2, presenter.begin(), presenter.end());
    return argv;
}

long newest_presented(int port) {
    return debugclient::int_field(debugclient::request_first(port, R"({"cmd":"present_image_ring_stats","id":4})"),
                                  "newest_sequence");
}

}  // namespace

// Both players on OpenGL (a hidden window under Xvfb) on np_eras, which draws only when an era begins.
// The host saves early in era 1 and loads that slot in era 3: the loaded VRAM holds era 1's picture,
// the OpenGL surfaces era 3's, and the guest draws nothing for seconds. The first picture presented
// after the load and every later one show era 1 on both machines.
TEST(NetplayViewRun, TheFirstPictureAfterALoadOnOpenGlShowsTheLoadedState) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the test runs under tests/support/with_x)";
    Player a("np_eras"), b("np_eras");
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> gl = {"--hidden-window", "--renderer", "opengl"};
    const std::vector<std::string> env = {"PSX_HOST_REFRESH_HZ=60"};
    LiveOutput live_a, live_b;
    debugclient::ProgramRun ra(presenting(a.argv(0, pa, pb), gl), live_a.listen(a.options(env)));
    debugclient::ProgramRun rb(presenting(b.argv(1, pb, pa), gl), live_b.listen(b.options(env)));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    const auto fail_text = [&] { return tail_of(live_a.text()) + "\n----\n" + tail_of(live_b.text()); };
    ASSERT_TRUE(testsupport::wait_until([&] { return era_of(ra.port()) == 1; }, 90)) << fail_text();
    EXPECT_NE(ra.request(R"({"cmd":"savestate","id":9,"slot":3,"op":"save"})").find("\"ok\":true"),
              std::string::npos);
    ASSERT_TRUE(live_b.wait_for("kestrivel: netplay guest save slot=3 \xE2\x80\x94 ", 1, 60)) << fail_text();
    ASSERT_TRUE(testsupport::wait_until([&] { return era_of(ra.port()) == 3 && era_of(rb.port()) == 3; }, 90))
        << fail_text();
    // Era 3 on the screen before the load, so that a stale surface would show.
    const Png before_a = presented(ra.port(), a.folder.dir / "before.png", "load_before_a");
    EXPECT_EQ(joined(wrong_points(before_a, era_quadrants(3))), "");
    const auto newest = [](int port) {
        return debugclient::int_field(debugclient::request_first(port, R"({"cmd":"present_image_ring_stats","id":4})"),
                                      "newest_sequence");
    };
    const long seq_a = newest(ra.port()), seq_b = newest(rb.port());
    const std::string resumed = "kestrivel: netplay load slot=3 \xE2\x80\x94 peer ready, resuming lockstep\n";
    const bool loaded = testsupport::wait_until(
        [&] {
            ra.request(R"({"cmd":"savestate","id":10,"slot":3,"op":"load"})");
            return live_a.wait_for(resumed, 1, 3);
        },
        60);
    ASSERT_TRUE(loaded) << fail_text();
    ASSERT_TRUE(live_b.wait_for("kestrivel: netplay guest load slot=3 \xE2\x80\x94 ", 1, 30)) << fail_text();
    const Png after_a = presented(ra.port(), a.folder.dir / "after.png", "load_after_a");
    const Png after_b = presented(rb.port(), b.folder.dir / "after.png", "load_after_b");
    EXPECT_EQ(era_of(ra.port()), 1u);
    EXPECT_EQ(era_of(rb.port()), 1u);
    EXPECT_EQ(joined(wrong_points(after_a, era_quadrants(1))), "");
    EXPECT_EQ(joined(wrong_points(after_b, era_quadrants(1))), "");
    // The presented-picture ring, from the load request on: era 3 until the load, then only era 1.
    for (const auto& [run, from] : {std::pair{&ra, seq_a}, std::pair{&rb, seq_b}}) {
        const long to = newest(run->port());
        std::string eras;
        for (long s = from + 1; s <= to; ++s) {
            const fs::path file = a.folder.dir / ("ring_" + std::to_string(s) + ".png");
            run->request(R"({"cmd":"present_image_ring_get","id":11,"sequence":)" + std::to_string(s) +
                         R"(,"path":")" + file.string() + "\"}");
            const Png p(file);
            eras += wrong_points(p, era_quadrants(1)).empty()   ? "1"
                    : wrong_points(p, era_quadrants(3)).empty() ? "3"
                                                                : "?";
        }
        EXPECT_NE(eras.find('1'), std::string::npos) << eras;
        EXPECT_EQ(eras.find_first_not_of('3'), eras.find('1')) << eras;
        EXPECT_EQ(eras.find_first_not_of('1', eras.find('1')), std::string::npos) << eras;
    }
    rb.finish();
    ra.finish();
}

// Both players on OpenGL with frame interpolation at twice the game's rate, on np_eras. The guest is
// stopped for a second and a half: the host waits for it, repeating its last picture at the frame rate,
// and every repeated picture is the era it blended last. (Repeats were taken from the copy kept by
// direct presents only, of which blending left none: the wait showed nothing new.)
TEST(NetplayViewRun, AWaitWithFrameInterpolationRepeatsTheLastBlendedPicture) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the test runs under tests/support/with_x)";
    Player a("np_eras"), b("np_eras");
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> gl = {"--hidden-window", "--renderer", "opengl"};
    const std::vector<std::string> env = {"PSX_HOST_REFRESH_HZ=120", "PSX_FRAME_INTERPOLATION=1"};
    LiveOutput live_a, live_b;
    debugclient::ProgramRun ra(presenting(a.argv(0, pa, pb), gl), live_a.listen(a.options(env)));
    debugclient::ProgramRun rb(presenting(b.argv(1, pb, pa), gl), live_b.listen(b.options(env)));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    const auto fail_text = [&] { return tail_of(live_a.text()) + "\n----\n" + tail_of(live_b.text()); };
    ASSERT_TRUE(testsupport::wait_until([&] { return era_of(ra.port()) == 1 && era_of(rb.port()) == 1; }, 90))
        << fail_text();
    ASSERT_NE(live_a.text().find("kestrivel: GL temporal frame blending enabled: 120.0 presents/s"), std::string::npos)
        << fail_text();
    const int pid = b.folder.pid();
    ASSERT_GT(pid, 0);
    const long from = newest_presented(ra.port());
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long to = newest_presented(ra.port());
    const uint32_t era = era_of(ra.port());
    kill(pid, SIGCONT);
    // The host plays a few ticks on before it waits; then a picture every period of at most 33 ms.
    EXPECT_GE(to - from, 20) << fail_text();
    std::string wrong;
    for (long s = from + 1; s <= to; ++s) {
        const fs::path file = a.folder.dir / ("wait_" + std::to_string(s) + ".png");
        ra.request(R"({"cmd":"present_image_ring_get","id":11,"sequence":)" + std::to_string(s) + R"(,"path":")" +
                   file.string() + "\"}");
        const std::vector<std::string> points = wrong_points(Png(file), era_quadrants(era));
        if (!points.empty()) wrong += std::to_string(s) + ": " + joined(points) + "\n";
    }
    EXPECT_EQ(wrong, "") << "era " << era;
    rb.finish();
    ra.finish();
}

// Two software windows on np_view's four quadrants, the guest's at twice the internal resolution:
// the match's picture is drawn at native scale on both machines, and the guest's window shows the
// same four quadrants as the host's, in the same places.
TEST(NetplayViewRun, APlayerAtTwiceTheResolutionShowsTheWholePicture) {
    Player a("np_view"), b("np_view");
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> sw = {"--windowed", "--renderer", "software"};
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"};
    debugclient::ProgramRun ra(presenting(a.argv(0, pa, pb), sw), a.options(env));
    debugclient::ProgramRun rb(presenting(b.argv(1, pb, pa), sw), b.options(with(env, "PSX_INTERNAL_RESOLUTION=2x")));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    const bool reached =
        testsupport::wait_until([&] { return tick_of(ra.port()) >= 120 && tick_of(rb.port()) >= 120; }, 120);
    const std::string video_b = rb.request(R"({"cmd":"video_info","id":3})");
    const Png shot_a = presented(ra.port(), a.folder.dir / "a.png", "scale_1x");
    const Png shot_b = presented(rb.port(), b.folder.dir / "b.png", "scale_2x");
    const std::string out_b = rb.finish().output;
    const std::string out_a = ra.finish().output;
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    EXPECT_NE(video_b.find("\"requested_scale\":2,"), std::string::npos) << video_b;
    EXPECT_NE(out_b.find("netplay software GPU (CPU-authoritative VRAM; sim scale 1)"), std::string::npos)
        << tail_of(out_b);
    EXPECT_EQ(joined(wrong_points(shot_a, kQuadrants)), "");
    EXPECT_EQ(joined(wrong_points(shot_b, kQuadrants)), "");
}
