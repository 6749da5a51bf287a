// The running game as a player and a tool see it: the real program on fixture discs whose guest
// programs draw colour bars, read a mouse or play a 24-bit movie, driven over the debug port
// headless and shown in a window under Xvfb; and the host frame's step order and presentation
// records in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server.h"
#include "host/frame.h"
#include "host/presentation.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "host/video/widescreen_projection.h"
#include "platform/process.h"
#include "program_folder.h"
#include "psx/gpu.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;

// The bars program: four 80-pixel bars (red, green, blue, white) over a 48-line yellow band.
struct Rgb {
    int r, g, b;
};
Rgb bar_colour(int x, int y) {
    if (y >= 192) return {255, 255, 0};
    const Rgb bars[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    return bars[x / 80];
}

constexpr uint32_t kMailbox = 0x800F0000u;

// The program beside the bundled BIOS, and a disc that boots the bars program.
struct Program : testsupport::ProgramFolder {
    fs::path disc;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) { disc = boot_disc("bars.cue", "frame_bars"); }
    platform::ProcessOptions options(std::vector<std::string> env) const {
        env.push_back("PSX_DEBUG_SERVER=1");
        return run_options(std::move(env));
    }
};

std::string request(int port, const std::string& line) { return debugclient::request_first(port, line); }

uint64_t frame_of(const std::string& reply) {
    const size_t at = reply.find("\"frame\":");
    return at == std::string::npos ? 0 : std::strtoull(reply.c_str() + at + 8, nullptr, 10);
}

// The little-endian word at byte offset `offset` of a read_ram reply's hex text.
uint32_t hex_word(const std::string& reply, size_t offset) {
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos || reply.size() < at + 7 + 2 * (offset + 4)) return 0xDEADBEEFu;
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | uint32_t(std::stoul(reply.substr(at + 7 + 2 * (offset + size_t(i)), 2), nullptr, 16));
    return v;
}

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
};
Image load_image(const fs::path& path) {
    Image img;
    const std::vector<uint8_t> bytes = testsupport::read_file(path);
    int n = 0;
    uint8_t* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &img.w, &img.h, &n, 3);
    if (px) img.rgb.assign(px, px + size_t(img.w) * size_t(img.h) * 3);
    stbi_image_free(px);
    return img;
}

::testing::AssertionResult shows_bars(const Image& img, int left, int top, int scale) {
    for (int y = 4; y < 240; y += 8)
        for (int x = 4; x < 320; x += 8) {
            const Rgb want = bar_colour(x, y), got = img.at(left + x * scale, top + y * scale);
            if (got.r != want.r || got.g != want.g || got.b != want.b)
                return ::testing::AssertionFailure()
                       << "picture pixel " << x << "," << y << " is " << got.r << "," << got.g << "," << got.b;
        }
    return ::testing::AssertionSuccess();
}

TEST(FrameRun, DebugPortDrivesAHeadlessRun) {
    Program p;
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--disc", p.disc.string()},
                                p.options({}));
    const int port = run.port();
    ASSERT_TRUE(run.listening()) << run.finish().output;
    EXPECT_EQ(request(port, "{\"cmd\":\"ping\",\"id\":0}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}");

    const std::string f1 = request(port, "{\"cmd\":\"frame\",\"id\":7}");
    EXPECT_EQ(f1.rfind("{\"id\":7,\"ok\":true", 0), 0u) << f1;
    const uint64_t first = frame_of(f1);
    uint64_t second = first;
    for (int i = 0; i < 500 && second <= first; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        second = frame_of(request(port, "{\"cmd\":\"frame\",\"id\":8}"));
    }
    EXPECT_GT(second, first);

    // The program's mailbox: magic, then result[0] counts its loop passes and result[2] VBlanks.
    std::string ram = request(port, "{\"cmd\":\"read_ram\",\"id\":9,\"addr\":\"0x800F0000\",\"len\":32}");
    EXPECT_EQ(hex_word(ram, 0), 0x58424D4Bu) << ram;
    const uint32_t passes = hex_word(ram, 16);
    EXPECT_GT(passes, 0u);
    EXPECT_GT(hex_word(ram, 24), 0u) << "no VBlank reached the program";

    // A byte written from outside is what the program reads (and mirrors) next.
    EXPECT_EQ(request(port, "{\"cmd\":\"write_ram\",\"id\":10,\"addr\":\"0x800F0030\",\"val\":\"0xA5\"}"),
              "{\"id\":10,\"ok\":true}");
    bool mirrored = false;
    for (int i = 0; i < 500 && !mirrored; i++) {
        ram = request(port, "{\"cmd\":\"read_ram\",\"id\":11,\"addr\":\"0x800F0010\",\"len\":8}");
        mirrored = hex_word(ram, 4) == 0xA5u;
        if (!mirrored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(mirrored) << ram;

    const fs::path shot = p.dir / "shot.png";
    const std::string reply =
        request(port, "{\"cmd\":\"screenshot_file\",\"id\":12,\"path\":\"" + shot.string() + "\"}");
    EXPECT_NE(reply.find("\"width\":320,\"height\":240"), std::string::npos) << reply;
    const Image img = load_image(shot);
    ASSERT_EQ(img.w, 320);
    ASSERT_EQ(img.h, 240);
    EXPECT_TRUE(shows_bars(img, 0, 0, 1));

    EXPECT_EQ(request(port, "{\"cmd\":\"quit\",\"id\":13}"), "{\"id\":13,\"ok\":true}");
    const platform::ProcessResult& result = run.wait();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("kestrivel: headless frontend enabled\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("kestrivel: debug server LISTENING on 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
}

// The title's [video] settings reach the renderer: at an internal resolution of 2x the
// high-resolution shot is the bars at twice the native size while the plain shot keeps the native
// size; the CRT screen-colour model changes the plain shot's colours; enhanced audio reaches the
// SPU; an environment value that is not understood is named and changes nothing.
TEST(FrameRun, TitleVideoSettingsReachTheRenderer) {
    struct Case {
        const char* name;
        std::string video;
        std::vector<std::string> env;
        int hires_scale;
        bool crt;
        std::vector<std::string> lines;
    } cases[] = {
        {"native", "", {}, 1, false, {}},
        {"2x",
         "internal_resolution = \"2x\"",
         {},
         2,
         false,
         {"kestrivel: internal resolution 2x (reference 240 lines): 2x requested\n"}},
        {"bad environment value",
         "internal_resolution = \"2x\"",
         {"PSX_INTERNAL_RESOLUTION=bogus"},
         2,
         false,
         {"kestrivel: PSX_INTERNAL_RESOLUTION=bogus not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
          "or lines)\n",
          "kestrivel: internal resolution 2x (reference 240 lines): 2x requested\n"}},
        {"crt and enhanced audio",
         "crt_filter = \"crt\"\n[audio]\nspu_hq = true",
         {},
         1,
         true,
         {"kestrivel: screen-colour model crt\n", "kestrivel: SPU float-shadow enabled (verified-enhancement)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        const fs::path game = p.dir / "game.toml";
        testsupport::write_text(game,
                                "[game]\nname = \"Bars\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\n"
                                "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\n"
                                "stack_base = \"801FFFF0\"\n[recompiler]\nseeds = \"seeds.txt\"\n[video]\n" +
                                    c.video + "\n");
        debugclient::ProgramRun run({p.exe.string(), "--headless", "--data-dir", (p.dir / "data").string(), "--game",
                                     game.string(), "--disc", p.disc.string()},
                                    p.options(c.env));
        const int port = run.port();
        const bool listening = run.listening();
        for (int i = 0; listening && frame_of(request(port, "{\"cmd\":\"frame\",\"id\":1}")) < 30 && i < 400; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const fs::path shot = p.dir / "shot.png", hires = p.dir / "hires.png";
        const std::string plain_reply =
            listening ? request(port, "{\"cmd\":\"screenshot_file\",\"id\":2,\"path\":\"" + shot.string() + "\"}") : "";
        const std::string hires_reply =
            listening ? request(port, "{\"cmd\":\"screenshot_hires\",\"id\":3,\"path\":\"" + hires.string() + "\"}")
                      : "";
        const platform::ProcessResult& result = run.finish();
        ASSERT_TRUE(listening) << result.output;
        EXPECT_EQ(result.exit_code, 0) << result.output;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = result.output.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << result.output;
        }
        EXPECT_NE(plain_reply.find("\"width\":320,\"height\":240"), std::string::npos) << plain_reply;
        const int s = c.hires_scale;
        EXPECT_NE(hires_reply.find("\"width\":" + std::to_string(320 * s) + ",\"height\":" + std::to_string(240 * s) +
                                   ",\"scale\":" + std::to_string(s) + "}"),
                  std::string::npos)
            << hires_reply;
        const Image plain = load_image(shot), high = load_image(hires);
        ASSERT_EQ(plain.w, 320);
        ASSERT_EQ(high.w, 320 * s);
        ASSERT_EQ(high.h, 240 * s);
        EXPECT_TRUE(shows_bars(high, 0, 0, s));
        EXPECT_EQ(bool(shows_bars(plain, 0, 0, 1)), !c.crt);
    }
}

// Starts that cannot show the game end before the guest runs; the hidden OpenGL mode never falls
// back to the software path (here Mesa is held below the 3.3 core profile it needs).
TEST(FrameRun, VideoThatCannotStartEndsTheRun) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--windowed", "--renderer", "software"},
         {"SDL_VIDEODRIVER=nosuch"},
         {"kestrivel: window mode = windowed (command line, this run only)\n",
          "SDL_Init failed: ", "kestrivel: start refused (video_init)"}},
        {{"--headless-opengl"},
         {"MESA_GL_VERSION_OVERRIDE=3.0"},
         {"kestrivel: GL context creation failed (",
          "kestrivel: hidden OpenGL validation unavailable; refusing fallback\n"}},
    };
    for (const Case& c : cases) {
        Program p;
        std::vector<std::string> argv = {p.exe.string(), "--no-launcher", "--disc", p.disc.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = platform::run_process(argv, p.options(c.env));
        EXPECT_EQ(r.exit_code, 1) << c.args[0] << "\n" << r.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
        EXPECT_EQ(r.output.find("executing from PC"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("headless frontend enabled"), std::string::npos) << r.output;
    }
}

// llvmpipe's rasteriser threads by the internal scale a session starts at (from the title's settings
// or the environment): 2 at 1x, 4 at 2x, 8 at 4x, never more than the processors, in the hidden
// OpenGL mode and in a hidden window under Xvfb. The launcher's window loads the driver before the
// player's choice, and its count (up to 8) stays; a count LP_NUM_THREADS names is kept.
TEST(FrameRun, LlvmpipeThreadsFollowTheInternalScaleUnlessTheEnvironmentNamesACount) {
    if (!on_path("xvfb-run")) GTEST_SKIP() << "no xvfb-run";
    // The program inherits this process's environment; the default cases need none named.
    unsetenv("LP_NUM_THREADS");
    const int cores = std::max(int(std::thread::hardware_concurrency()), 1);
    const std::string twice = "[video]\ninternal_resolution = \"2x\"";
    struct Case {
        std::string mode;
        std::string video;  // the title's settings
        std::vector<std::string> env;
        int threads;
    } cases[] = {
        {"--headless-opengl --no-launcher", "", {}, std::min(cores, 2)},
        {"--headless-opengl --no-launcher", twice, {}, std::min(cores, 4)},
        {"--hidden-window --renderer opengl --no-launcher", twice, {}, std::min(cores, 4)},
        {"--headless-opengl --no-launcher", "", {"PSX_INTERNAL_RESOLUTION=4x"}, std::min(cores, 8)},
        {"--headless-opengl --no-launcher", "", {"PSX_INTERNAL_RESOLUTION=4x", "LP_NUM_THREADS=3"}, 3},
        {"--launcher", "", {"LNG_TEST_HIDDEN=1", "LNG_SCRIPT=wait:400;quit"}, std::min(cores, 8)},
    };
    // The program's llvmpipe threads counted by name while it runs.
    const std::string script =
        "\"$1\" $4 --data-dir \"$3/data\" --game \"$3/game.toml\" --disc \"$2\" & pid=$!\n"
        "n=0; i=0\n"
        "while [ $i -lt 200 ] && [ $n -eq 0 ]; do sleep 0.1; i=$((i+1));\n"
        "  n=$(cat /proc/$pid/task/*/comm 2>/dev/null | grep -c '^llvmpipe-'); done\n"
        "sleep 0.5; echo \"llvmpipe threads: $(cat /proc/$pid/task/*/comm 2>/dev/null | grep -c '^llvmpipe-')\"\n"
        "wait $pid\n";
    for (const Case& c : cases) {
        Program p;
        p.game_config("game.toml", "SLUS-00001", c.video);
        std::vector<std::string> env = c.env;
        env.push_back("PSX_EXIT_AFTER_MS=4000");
        const auto r = platform::run_process(testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24",
                                                                   {"sh", "-c", script, "sh", p.exe.string(),
                                                                    p.disc.string(), p.dir.path().string(), c.mode}),
                                             p.options(env));
        const std::string name = c.mode + " " + c.video + " " + (c.env.empty() ? "" : c.env.back());
        EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.output;
        EXPECT_NE(r.output.find("llvmpipe threads: " + std::to_string(c.threads) + "\n"), std::string::npos)
            << name << "\n"
            << r.output;
    }
}

// The run ends by itself after PSX_EXIT_AFTER_MS, headless and with a hidden window under Xvfb.
TEST(FrameRun, ExitTimerEndsTheRun) {
    struct Case {
        const char* name;
        bool needs_x;
        std::vector<std::string> args;
    } cases[] = {
        {"headless", false, {"--headless"}},
        {"hidden window", true, {"--hidden-window", "--renderer", "software"}},
    };
    for (const Case& c : cases) {
        if (c.needs_x && !on_path("xvfb-run")) continue;
        Program p;
        std::vector<std::string> argv;
        argv.push_back(p.exe.string());
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"--no-launcher", "--disc", p.disc.string()});
        if (c.needs_x) argv = testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24 -ardelay 60000", argv);
        const auto r = platform::run_process(argv, p.options({"PSX_EXIT_AFTER_MS=800"}));
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.output;
        const size_t will = r.output.find("kestrivel: will exit after 800 ms (PSX_EXIT_AFTER_MS)\n");
        EXPECT_NE(will, std::string::npos) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find("kestrivel: PSX_EXIT_AFTER_MS reached, exiting\n", will), std::string::npos)
            << c.name << "\n"
            << r.output;
    }
}

// The program in a visible window inside a fresh X session, driven by a shell script that runs
// beside it there: the script's $1 and $2 are the program and the disc, then `args`, then the debug
// port option the run appends.
struct XSession : debugclient::ProgramRun {
    XSession(const Program& p, const std::string& script_tail, const std::vector<std::string>& args,
             const std::string& window_option = "--windowed")
        : ProgramRun(script_argv(p, script_tail, args, window_option), p.options({"PSX_HOST_REFRESH_HZ=60"}), 30000) {}

private:
    static std::vector<std::string> script_argv(const Program& p, const std::string& script_tail,
                                                const std::vector<std::string>& args,
                                                const std::string& window_option) {
        const std::string option = std::to_string(3 + args.size()), value = std::to_string(4 + args.size());
        const std::string script = "\"$1\" --no-launcher " + window_option + " --renderer software --disc \"$2\" \"${" +
                                   option + "}\" \"${" + value + "}\" &\ngame=$!\n" + script_tail + "wait $game\n";
        testsupport::write_text(p.dir / "run.sh", script);
        std::vector<std::string> argv =
            testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24 -ardelay 60000",
                                  {"sh", (p.dir / "run.sh").string(), p.exe.string(), p.disc.string()});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

void wait_for_file(const fs::path& path) {
    for (int i = 0; i < 400 && !fs::exists(path); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Under Xvfb (no window manager): the window opens at 640x480 on a 1280x720 screen and shows the
// bars, paced to the 60 Hz panel given by the environment.
TEST(FrameRun, WindowShowsTheBarsUnderXvfb) {
    if (!on_path("xvfb-run") || !on_path("xwininfo")) GTEST_SKIP() << "xvfb-run or xwininfo is not installed";
    Program p;
    const fs::path go = p.dir / "grab.now", done = p.dir / "grab.done", tree = p.dir / "tree.txt",
                   shot = p.dir / "screen.ppm";
    // The screen is read inside the X session once the test says so.
    XSession session(p,
                     "while [ ! -e \"$3\" ]; do sleep 0.05; done\n"
                     "xwininfo -root -tree > \"$4\"\n"
                     "\"$5\" \"$6\"\n"
                     "touch \"$7\"\n",
                     {go.string(), tree.string(), X_GRAB_PROGRAM, shot.string(), done.string()});
    const int port = session.port();
    const bool listening = session.listening();
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    while (listening && frames < 30 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        frames = frame_of(request(port, "{\"cmd\":\"frame\",\"id\":1}"));
    testsupport::write_text(go, "");
    wait_for_file(done);
    const auto paced_start = std::chrono::steady_clock::now();
    const uint64_t f0 = frame_of(request(port, "{\"cmd\":\"frame\",\"id\":2}"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t f1 = frame_of(request(port, "{\"cmd\":\"frame\",\"id\":3}"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - paced_start).count();
    const platform::ProcessResult& result = session.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("kestrivel: window mode = windowed (command line, this run only)\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("kestrivel: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"),
              std::string::npos)
        << result.output;
    // Paced, not free-running: never above the 60 Hz panel. How far below it a loaded machine or a
    // sanitizer build falls is no fault of the pacing, so only progress is required.
    const double rate = double(f1 - f0) / seconds;
    EXPECT_GT(f1, f0);
    EXPECT_LT(rate, 75.0);

    const std::string windows = testsupport::read_text(tree);
    const size_t at = windows.find("\"Kestrivel");
    ASSERT_NE(at, std::string::npos) << windows;
    int w = 0, h = 0, x = 0, y = 0;
    ASSERT_EQ(std::sscanf(windows.c_str() + windows.find(')', at) + 1, " %dx%d+%d+%d", &w, &h, &x, &y), 4) << windows;
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    const Image screen = load_image(shot);
    ASSERT_EQ(screen.w, 1280);
    ASSERT_EQ(screen.h, 720);
    // 320x240 fills the 640x480 logical picture at twice its size.
    EXPECT_TRUE(shows_bars(screen, x, y, 2));
}

// Waits for the game to run ten frames; false when the debug port never opened.
bool wait_running(const debugclient::ProgramRun& run) {
    if (!run.listening()) return false;
    const int port = run.port();
    uint64_t frames = 0;
    for (int i = 0; frames < 10 && i < 400; i++) {
        frames = frame_of(request(port, "{\"cmd\":\"frame\",\"id\":1}"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string pad_word(int port) {
    const std::string r = request(port, "{\"cmd\":\"pad_status\",\"id\":7}");
    const size_t at = r.find("\"pad\":\"");
    return at == std::string::npos ? r : r.substr(at + 7, 6);
}

bool wait_pad(int port, const char* want) {
    for (int i = 0; i < 200; i++) {
        if (pad_word(port) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A key pressed in the game window reaches console port 1: Return is Start (0xFFF7, active low).
TEST(FrameRun, KeyInTheWindowReachesPortOne) {
    if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    Program p;
    const fs::path go = p.dir / "press.now", pressed = p.dir / "pressed", release = p.dir / "release.now",
                   released = p.dir / "released";
    XSession x(p,
               "while [ ! -e \"$3\" ]; do sleep 0.05; done\n"
               "xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\n"
               "xdotool keydown Return\n"
               "touch \"$4\"\n"
               "while [ ! -e \"$5\" ]; do sleep 0.05; done\n"
               "xdotool keyup Return\n"
               "touch \"$6\"\n",
               {go.string(), pressed.string(), release.string(), released.string()});
    const int port = x.port();
    const bool listening = wait_running(x);
    const bool idle = listening && wait_pad(port, "0xFFFF");
    testsupport::write_text(go, "");
    wait_for_file(pressed);
    const bool down = listening && wait_pad(port, "0xFFF7");
    testsupport::write_text(release, "");
    wait_for_file(released);
    const bool up = listening && wait_pad(port, "0xFFFF");
    const platform::ProcessResult& result = x.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_TRUE(idle) << result.output;
    EXPECT_TRUE(down) << "pad " << (listening ? "" : "?") << result.output;
    EXPECT_TRUE(up) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// Return held while another window (xev) has the focus is not Start on port 1; once the game
// window has the focus, the next press is.
TEST(FrameRun, KeysPressedWhileUnfocusedDoNotReachThePads) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || !on_path("xev"))
        GTEST_SKIP() << "xvfb-run, xdotool or xev is not installed";
    Program p;
    const fs::path go = p.dir / "press.now", pressed = p.dir / "pressed", focus = p.dir / "focus.now",
                   focused = p.dir / "focused", events = p.dir / "xev.txt";
    XSession x(p,
               "while [ ! -e \"$3\" ]; do sleep 0.05; done\n"
               "xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' >/dev/null\n"
               "xev -geometry 200x200+900+0 -name other > \"$7\" &\n"
               "other=$!\n"
               "xdotool search --sync --name '^other$' windowfocus --sync\n"
               "xdotool keydown Return\n"
               "touch \"$4\"\n"
               "while [ ! -e \"$5\" ]; do sleep 0.05; done\n"
               "xdotool keyup Return\n"
               "xdotool search --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\n"
               "xdotool keydown Return\n"
               "touch \"$6\"\n"
               "kill $other\n",
               {go.string(), pressed.string(), focus.string(), focused.string(), events.string()});
    const int port = x.port();
    const bool listening = wait_running(x);
    testsupport::write_text(go, "");
    wait_for_file(pressed);
    // Polls 50 ms apart, at least twenty and until the game has run ten frames with the key held
    // (which takes longer on a loaded machine).
    std::vector<std::string> while_unfocused;
    const uint64_t before = frame_of(request(port, "{\"cmd\":\"frame\",\"id\":2}"));
    uint64_t after = before;
    for (int i = 0; listening && i < 400 && (i < 20 || after <= before + 10); i++) {
        while_unfocused.push_back(pad_word(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = frame_of(request(port, "{\"cmd\":\"frame\",\"id\":3}"));
    }
    testsupport::write_text(focus, "");
    wait_for_file(focused);
    const bool down = listening && wait_pad(port, "0xFFF7");
    const platform::ProcessResult& result = x.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_GT(after, before + 10) << "the game did not run while the key was held";
    EXPECT_NE(testsupport::read_text(events).find("(keysym 0xff0d, Return)"), std::string::npos)
        << "the other window never saw the key";
    EXPECT_EQ(while_unfocused, std::vector<std::string>(while_unfocused.size(), "0xFFFF"));
    EXPECT_GE(while_unfocused.size(), 20u);
    EXPECT_TRUE(down) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// With player 1 set to the mouse, host mouse motion in the focused window moves the PS1 mouse the
// guest program polls every frame: right and down raise its X and Y sums, left and up lower them.
TEST(FrameRun, HostMouseMotionMovesThePlayerMouse) {
    if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    Program p;
    p.disc = p.boot_disc("mouse.cue", "sio_mouse");
    testsupport::write_text(p.dir / "settings.toml", "[controller]\np1_device = \"mouse\"\n");
    const fs::path go = p.dir / "focus.now", focused = p.dir / "focused";
    const fs::path move[2] = {p.dir / "move1.now", p.dir / "move2.now"},
                   moved[2] = {p.dir / "moved1", p.dir / "moved2"};
    XSession x(
        p,
        "while [ ! -e \"$3\" ]; do sleep 0.05; done\n"
        "w=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
        "xdotool windowfocus --sync $w mousemove --window $w 320 240\n"
        "touch \"$4\"\n"
        "while [ ! -e \"$5\" ]; do sleep 0.05; done\n"
        "for i in $(seq 10); do xdotool mousemove_relative -- 6 4; sleep 0.03; done\n"
        "touch \"$6\"\n"
        "while [ ! -e \"$7\" ]; do sleep 0.05; done\n"
        "for i in $(seq 10); do xdotool mousemove_relative -- -6 -4; sleep 0.03; done\n"
        "touch \"$8\"\n",
        {go.string(), focused.string(), move[0].string(), moved[0].string(), move[1].string(), moved[1].string()});
    const int port = x.port();
    const bool listening = wait_running(x);
    // The mailbox after the game has run a few more frames: polls answered, X sum, Y sum.
    auto settled = [port] {
        // Ten frames of the game, however long a loaded machine takes for them.
        const uint64_t from = frame_of(request(port, "{\"cmd\":\"frame\",\"id\":4}"));
        for (int i = 0; i < 400 && frame_of(request(port, "{\"cmd\":\"frame\",\"id\":4}")) < from + 10; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string ram = request(port, "{\"cmd\":\"read_ram\",\"id\":5,\"addr\":\"0x800F0010\",\"len\":12}");
        return std::vector<int32_t>{int32_t(hex_word(ram, 0)), int32_t(hex_word(ram, 4)), int32_t(hex_word(ram, 8))};
    };
    std::vector<int32_t> seen[3];
    testsupport::write_text(go, "");
    wait_for_file(focused);
    if (listening) seen[0] = settled();
    for (int i = 0; i < 2; i++) {
        testsupport::write_text(move[i], "");
        wait_for_file(moved[i]);
        if (listening) seen[i + 1] = settled();
    }
    const platform::ProcessResult& result = x.finish();
    ASSERT_TRUE(listening) << result.output;
    ASSERT_EQ(seen[0].size(), 3u);
    EXPECT_GT(seen[0][0], 10) << "the program read no mouse on port 1";
    EXPECT_GT(seen[1][1], seen[0][1]) << "moving right";
    EXPECT_GT(seen[1][2], seen[0][2]) << "moving down";
    EXPECT_LT(seen[2][1], seen[1][1]) << "moving left";
    EXPECT_LT(seen[2][2], seen[1][2]) << "moving up";
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// What a presented picture of the movie program shows in its top and bottom halves.
enum Shade { kGrey, kMovie, kBlack, kOther };
Shade shade_at(const Image& img, int y) {
    const Rgb c = img.at(img.w / 2, y);
    if (c.r == 0x42 && c.g == 0x42 && c.b == 0x42) return kGrey;
    if (c.r == 0xAE && c.g == 0x91 && c.b == 0x87) return kMovie;
    if (c.r == 0 && c.g == 0 && c.b == 0) return kBlack;
    return kOther;
}

int present_shot_seq(int port) {
    const std::string r = request(port, "{\"cmd\":\"present_shot_seq\",\"id\":3}");
    const size_t at = r.find("\"seq\":");
    return at == std::string::npos ? -1 : std::atoi(r.c_str() + at + 6);
}

// The movie program in a window: pictures taken one presented frame after another over several
// movie starts. While the MDEC streams, the GPU shows only the lines the movie uploaded (top: the
// decoded colour, bottom: black); the presenter blanks the first pictures of each movie start
// (both halves black); between movies the grey VRAM shows whole.
TEST(FrameRun, MovieIsTrackedByTheGpuAndThePresenter) {
    if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    Program p;
    p.disc = p.boot_disc("movie.cue", "mdec_movie");
    XSession x(p, "", {});
    const int port = x.port();
    const bool listening = wait_running(x);
    std::map<std::pair<Shade, Shade>, int> seen;
    const auto start = std::chrono::steady_clock::now();
    // Ends once every expected picture was seen; the long bound only matters on a loaded machine,
    // where the guest reaches its movie starts late in wall time.
    const auto all_seen = [&] {
        return seen[{kGrey, kGrey}] > 0 && seen[{kMovie, kBlack}] > 0 && seen[{kBlack, kBlack}] > 0;
    };
    for (int n = 0; listening && !all_seen() && std::chrono::steady_clock::now() - start < std::chrono::seconds(40);
         n++) {
        const fs::path shot = p.dir / ("shot" + std::to_string(n % 2) + ".png");
        const int before = present_shot_seq(port);
        request(port, "{\"cmd\":\"present_shot\",\"id\":2,\"path\":\"" + shot.string() + "\"}");
        for (int i = 0; i < 200 && present_shot_seq(port) == before; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const Image img = load_image(shot);
        if (img.w > 0) seen[{shade_at(img, img.h / 4), shade_at(img, img.h * 3 / 4)}]++;
        fs::remove(shot);
    }
    const platform::ProcessResult& result = x.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::string tally;
    for (const auto& [halves, count] : seen)
        tally +=
            std::to_string(halves.first) + "/" + std::to_string(halves.second) + ": " + std::to_string(count) + "\n";
    EXPECT_GT((seen[{kGrey, kGrey}]), 0) << tally;
    EXPECT_GT((seen[{kMovie, kBlack}]), 0) << tally;
    EXPECT_GT((seen[{kBlack, kBlack}]), 0) << tally;
    EXPECT_EQ((seen[{kMovie, kGrey}]), 0) << tally;
}

// The size xwininfo reports in a file it wrote for one window ("Width: W" and "Height: H").
std::pair<int, int> window_size(const fs::path& info) {
    const std::string text = testsupport::read_text(info);
    auto number = [&text](const char* key) {
        const size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(key));
    };
    return {number("Width: "), number("Height: ")};
}

// F11 in the game window fills the 1280x720 screen (one line taller, so that compositors do not treat
// it as exclusive), and a second F11 brings the 640x480 window back.
TEST(FrameRun, F11TogglesFullscreenAndBack) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || !on_path("xwininfo"))
        GTEST_SKIP() << "xvfb-run, xdotool or xwininfo is not installed";
    Program p;
    const fs::path go = p.dir / "toggle.now", done = p.dir / "toggle.done";
    const fs::path sizes[3] = {p.dir / "windowed.txt", p.dir / "fullscreen.txt", p.dir / "back.txt"};
    // Each press waits (up to four seconds) until the window's width changes.
    XSession x(p,
               "while [ ! -e \"$3\" ]; do sleep 0.05; done\n"
               "w=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
               "xdotool windowfocus --sync $w\n"
               "xwininfo -id $w > \"$4\"\n"
               "for out in \"$5\" \"$6\"; do\n"
               "  before=$(xwininfo -id $w | grep Width)\n"
               "  xdotool key F11\n"
               "  for i in $(seq 80); do [ \"$(xwininfo -id $w | grep Width)\" != \"$before\" ] && break; sleep 0.05; "
               "done\n"
               "  sleep 0.2\n"
               "  xwininfo -id $w > \"$out\"\n"
               "done\n"
               "touch \"$7\"\n",
               {go.string(), sizes[0].string(), sizes[1].string(), sizes[2].string(), done.string()});
    const bool listening = wait_running(x);
    testsupport::write_text(go, "");
    wait_for_file(done);
    const platform::ProcessResult& result = x.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const std::pair<int, int> want[3] = {{640, 480}, {1280, 721}, {640, 480}};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(window_size(sizes[i]), want[i]) << sizes[i].filename() << "\n" << result.output;
}

// In an OpenGL and a Vulkan window on a 60 Hz panel, driver vsync owns the cadence and the
// presenter takes the swap interval again after F11; with frame interpolation on, the swaps never
// wait and the start-up line says the wall-clock pacer paces.
TEST(FrameRun, EveryPresenterTakesTheSwapIntervalAgainAfterFullscreen) {
    if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    for (const std::string renderer : {"opengl", "vulkan"})
        for (const bool interpolation : {false, true}) {
            SCOPED_TRACE(renderer + (interpolation ? " with interpolation" : ""));
            Program p;
            const fs::path go = p.dir / "press.now", pressed = p.dir / "pressed";
            testsupport::write_text(p.dir / "run.sh",
                                    "\"$1\" --no-launcher --windowed --renderer \"$2\" --disc \"$3\" \"$6\" \"$7\" &\n"
                                    "game=$!\nwhile [ ! -e \"$4\" ]; do sleep 0.05; done\n"
                                    "xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\n"
                                    "xdotool key F11; sleep 1; touch \"$5\"\nwait $game\n");
            const std::vector<std::string> argv =
                testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24",
                                      {"sh", (p.dir / "run.sh").string(), p.exe.string(), renderer, p.disc.string(),
                                       go.string(), pressed.string()});
            debugclient::ProgramRun run(argv,
                                        p.options({"PSX_HOST_REFRESH_HZ=60", std::string("PSX_FRAME_INTERPOLATION=") +
                                                                                 (interpolation ? "1" : "0")}),
                                        30000);
            // The interval the presenter was handed (llvmpipe under Xvfb reports no swap control of its
            // own, so the driver's answer says nothing).
            std::string latency;
            if (run.listening()) {
                const int port = run.port();
                for (int i = 0; frame_of(request(port, "{\"cmd\":\"frame\",\"id\":1}")) < 10 && i < 400; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                testsupport::write_text(go, "");
                wait_for_file(pressed);
                latency = request(port, "{\"cmd\":\"latency\",\"id\":2}");
            }
            const platform::ProcessResult& result = run.finish();
            ASSERT_TRUE(fs::exists(pressed)) << result.output;
            const std::string presenter = renderer == "opengl" ? "OpenGL" : "Vulkan";
            if (result.output.find(presenter + " window presentation enabled") == std::string::npos)
                GTEST_SKIP() << "no " << presenter << " driver here: " << result.output;
            const int swap = interpolation ? 0 : 1;
            EXPECT_NE(latency.find("\"present_mode\":" + std::to_string(swap) + ","), std::string::npos) << latency;
            EXPECT_EQ(result.output.find("present cadence: driver vsync") == std::string::npos, interpolation)
                << result.output;
            if (interpolation) {
                EXPECT_NE(result.output.find("kestrivel: present cadence: wall-clock pacer ("), std::string::npos)
                    << result.output;
            }
        }
}

// Volume and window-mode hotkeys keep their setting in settings.toml, beside what the file held;
// a window mode given on the command line is for this run only, so the file keeps its own.
TEST(FrameRun, HotkeysKeepTheirSettings) {
    if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    struct Case {
        const char* window_option;
        bool fullscreen_kept;
    } cases[] = {{"", true}, {"--windowed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window_option);
        Program p;
        const fs::path settings = p.dir / "settings.toml";
        testsupport::write_text(settings, "[video]\nwindow_width = 800\n");
        const fs::path go = p.dir / "press.now", pressed = p.dir / "pressed";
        XSession x(p,
                   "while [ ! -e \"$3\" ]; do sleep 0.05; done\n"
                   "xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\n"
                   "xdotool key KP_Subtract KP_Subtract F11\n"
                   "touch \"$4\"\n",
                   {go.string(), pressed.string()}, c.window_option);
        const int port = x.port();
        const bool listening = x.listening();
        for (int i = 0; listening && frame_of(request(port, "{\"cmd\":\"frame\",\"id\":1}")) < 10 && i < 400; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        testsupport::write_text(go, "");
        wait_for_file(pressed);
        // The window-mode change re-derives the present cadence: its second line shows F11 was taken.
        const std::string cadence = "kestrivel: present cadence:";
        for (int i = 0; i < 100 && frame_of(request(port, "{\"cmd\":\"frame\",\"id\":2}")) > 0; i++) {
            const std::string text = testsupport::read_text(settings);
            if (text.find("volume = 90") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const platform::ProcessResult& result = x.finish();
        ASSERT_TRUE(listening) << result.output;
        EXPECT_EQ(result.exit_code, 0) << result.output;
        const size_t first = result.output.find(cadence);
        EXPECT_NE(result.output.find(cadence, first + 1), std::string::npos) << result.output;
        const std::string text = testsupport::read_text(settings);
        EXPECT_NE(text.find("window_width      = 800\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[audio]\nvolume = 90\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("fullscreen        = 1\n") != std::string::npos, c.fullscreen_kept) << text;
    }
}

// ---- in-process: the frame's step order and the presentation records ----

std::vector<std::string> g_steps;
void note_step(const char* step) { g_steps.push_back(step); }

uint64_t g_now = 0;
int g_waits = 0;
uint64_t fake_now() { return g_now; }
uint64_t fake_wait(uint64_t deadline, uint64_t, uint64_t) {
    g_waits++;
    const uint64_t waited = deadline > g_now ? deadline - g_now : 0;
    g_now = deadline;
    return waited;
}

TEST(HostFrame, StepOrderHeadlessAndWindowed) {
    struct Case {
        int headless;
        std::vector<std::string> steps;
        int skip_present;
    } cases[] = {
        {1,
         {"debug_server_poll", "frame_count", "input_route_boundary", "code_upkeep", "disc_requests", "pad_claims",
          "replay_frame", "controller_ports", "rumble", "widescreen_projection", "frame_hooks", "load_decision",
          "movie_skip", "audio_handoff", "headless_end"},
         1},
        {0,
         {"debug_server_poll", "frame_count", "input_route_boundary", "code_upkeep", "disc_requests", "pad_claims",
          "drain_host_events", "pad_hotkeys", "replay_frame", "controller_ports", "rumble", "widescreen_projection",
          "frame_hooks", "load_decision", "movie_skip", "audio_handoff", "pacer_wait", "present"},
         0},
    };
    const PacerClock clock{fake_now, fake_wait, 1000};
    frame_pacer_set_clock(&clock);
    host_frame_set_step_observer(note_step);
    gpu_init();
    for (const Case& c : cases) {
        g_headless = c.headless;
        g_steps.clear();
        g_waits = 0;
        const uint64_t before = s_frame_count;
        VBlankFrameResult r{9, 9, 9};
        EXPECT_EQ(sdl_vblank_present_body(&r), &r);
        EXPECT_EQ(g_steps, c.steps) << "headless " << c.headless;
        EXPECT_EQ(s_frame_count, before + 1);
        EXPECT_EQ(r.netplay_frame, 0);
        EXPECT_EQ(r.skip_present, c.skip_present);
        EXPECT_EQ(r.input_override, -1);
        // A headless run never waits for the wall clock.
        if (c.headless) {
            EXPECT_EQ(g_waits, 0);
        }
    }
    host_frame_set_step_observer(nullptr);
    frame_pacer_set_clock(nullptr);
    g_headless = 0;
}

// Before the game starts widescreen is not engaged: the picture is native 4:3.
TEST(Presentation, DisabledDisplayRecordsEveryFrameAndEnabledOneIsNative) {
    gpu_init();
    presentation_session_reset();
    const bool engaged = g_ws_engaged;
    g_ws_engaged = false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_TRUE(info.disabled);
    const uint64_t start = present_ring_total();
    for (int i = 0; i < 100; i++) present_routed_frame();
    ASSERT_EQ(present_ring_total(), start + 100);
    PresentRecord rec{};
    for (uint64_t i = start; i < start + 100; i++) {
        ASSERT_TRUE(present_ring_get(i, &rec));
        EXPECT_EQ(rec.kind, 0);
    }
    EXPECT_TRUE(s_disabled_frame_presented);

    for (uint32_t word : {0x08000001u, 0x06C60260u, 0x07040010u, 0x03000000u}) gpu_write_gp1(word);
    present_routed_frame();
    EXPECT_FALSE(s_disabled_frame_presented);  // the next blank frame presents black again
    ASSERT_TRUE(present_ring_get(present_ring_total() - 1, &rec));
    EXPECT_EQ(rec.kind, 1);
    EXPECT_EQ(rec.source_width, 320);
    EXPECT_EQ(rec.output_height, 240);
    EXPECT_EQ(rec.present_width, 320);
    g_ws_engaged = engaged;
}

}  // namespace
