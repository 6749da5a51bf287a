// The in-game menu's launcher pages in the real program under Xvfb: the return to the launcher (the
// game window closes, the launcher opens in its place; closing it ends the run without saving,
// Play starts the next session) and a live controller setting.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;
using debugclient::request_first;

namespace {

using testsupport::on_path;

// A game in an OpenGL window under Xvfb whose in-game menu is driven back to the launcher: F1,
// System (the third section), the third row from the end (Return to launcher), pressed twice. While
// the program runs a watch notes whether the launcher's window was seen and ever beside the game's
// (the launcher's script waits a few frames first so that the watch sees it).
struct ReturnRun {
    testsupport::ProgramFolder f{KESTRIVEL_PROGRAM};
    fs::path d = f.dir.path();
    fs::path disc = f.boot_disc("bars.cue", "frame_bars");
    fs::path game = f.game_config("game.toml", "SLUS-00001");
    fs::path data = d / "data";
    fs::path toml = data / "settings.toml";
    std::string before = "[audio]\nvolume = 80\n";
    std::filesystem::file_time_type mtime;
    std::unique_ptr<debugclient::ProgramRun> run;

    explicit ReturnRun(const std::string& launcher_script,
                       const std::string& keys = "Down Down Return Up Up Up Return Return",
                       const std::string& renderer = "opengl", const std::string& open_key = "F1") {
        fs::create_directories(data);
        testsupport::write_text(toml, before);
        mtime = fs::last_write_time(toml);
        testsupport::write_text(
            d / "run.sh",
            "\"$@\" &\ngame=$!\n"
            "w=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
            "xdotool getwindowname $w > \"" +
                d.string() +
                "/title.txt\"\n"
                "while [ ! -e \"" +
                d.string() +
                "/menu.now\" ]; do sleep 0.05; done\n"
                "xdotool windowfocus --sync $w; xdotool key " +
                open_key +
                "; sleep 0.5\n"
                "for k in " +
                keys +
                "; do xdotool key $k; sleep 0.25; done\n"
                "seen=0; both=0\n"
                "while kill -0 $game 2>/dev/null; do\n"
                "  g=$(xdotool search --onlyvisible --name '^Kestrivel($| [^ a-z]+ )' | wc -l); l=$(xdotool "
                "search --onlyvisible --name ' - Launcher$' | wc -l)\n"
                "  [ $l -gt 0 ] && seen=1; [ $l -gt 0 ] && [ $g -gt 0 ] && both=1\n"
                "  [ $seen = 1 ] && [ $l = 0 ] && touch \"" +
                d.string() +
                "/launcher.gone\"\n"
                "  [ -z \"$stopped\" ] && [ $l -gt 0 ] && [ -e \"" +
                d.string() +
                "/stop.now\" ] && { kill -TERM $game; stopped=1; }; sleep 0.05\n"
                "done\n"
                "echo \"seen=$seen both=$both\" > \"" +
                d.string() +
                "/windows.txt\"\n"
                "wait $game\necho $? > \"" +
                d.string() + "/rc.txt\"\n");
        std::vector<std::string> argv = testsupport::xvfb_run(
            d, "-screen 0 1280x1024x24",
            {"sh", (d / "run.sh").string(), f.exe.string(), "--no-launcher", "--renderer", renderer, "--windowed",
             "--data-dir", data.string(), "--game", game.string(), "--disc", disc.string()});
        platform::ProcessOptions o = f.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60",
                                                    "SDL_AUDIODRIVER=dummy", "LNG_FORCE_USABLE_BOUNDS=1280x1024",
                                                    "LNG_SCRIPT=" + launcher_script, "HOME=" + (d / "home").string()});
        o.timeout_ms = testsupport::scaled_ms(120000);
        run = std::make_unique<debugclient::ProgramRun>(argv, o, 30000);
    }
    // Opens the menu once the game has run a while and presses the keys.
    bool back_to_launcher() {
        if (!run->listening()) return false;
        debugclient::wait_frame(run->port(), 30, 60000);
        testsupport::write_text(d / "menu.now", "");
        return true;
    }
    std::string title() const { return testsupport::read_text(d / "title.txt"); }
    std::string windows() const { return testsupport::read_text(d / "windows.txt"); }
    std::string exit_code() const { return testsupport::read_text(d / "rc.txt"); }
};

class MenuLauncherRun : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not available";
    }
};

// The launcher closed without Play ends the run with 0 and saves nothing.
TEST_F(MenuLauncherRun, TheGameClosesTheLauncherOpensAndClosingItSavesNothing) {
    ReturnRun r("wait:30;shot:b.png;quit");
    ASSERT_TRUE(r.back_to_launcher());
    const platform::ProcessResult& result = r.run->wait();
    EXPECT_EQ(r.exit_code(), "0\n") << result.output;
    EXPECT_NE(result.output.find("kestrivel: in-game menu -> frontend loop\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("[dbg] shot -> b.png"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::exists(r.f.dir / "b.png"));
    EXPECT_EQ(r.windows(), "seen=1 both=0\n");
    EXPECT_EQ(r.title(), "Kestrivel — Demo\n") << "the game window names the configured game";
    EXPECT_EQ(testsupport::read_text(r.toml), r.before);
    EXPECT_EQ(fs::last_write_time(r.toml), r.mtime);
    // The run report says how the run ended.
    const std::string report = testsupport::read_text(r.data / "psx_last_run_report.json");
    EXPECT_NE(report.find("  \"reason\": \"atexit\",\n  \"exit_origin\": \"launcher_closed\",\n"), std::string::npos)
        << report.substr(0, 200);
}

// On every renderer, with the in-game menu provider (OpenGL) or without it, the launcher key
// leaves for the launcher itself: the first press of Ctrl+L (or F10) asks, the second within three
// seconds goes.
TEST_F(MenuLauncherRun, TheLauncherKeyTwiceOpensTheLauncherOnEveryRenderer) {
    for (const char* renderer : {"software", "opengl", "vulkan"}) {
        SCOPED_TRACE(renderer);
        const std::string key = std::string(renderer) == "opengl" ? "F10" : "ctrl+l";
        ReturnRun r("wait:30;quit", key, renderer, key);
        ASSERT_TRUE(r.back_to_launcher());
        const platform::ProcessResult& result = r.run->wait();
        EXPECT_EQ(r.exit_code(), "0\n") << result.output;
        EXPECT_NE(result.output.find("kestrivel: in-game menu -> frontend loop\n"), std::string::npos) << result.output;
        EXPECT_EQ(r.windows(), "seen=1 both=0\n");
        const std::string report = testsupport::read_text(r.data / "psx_last_run_report.json");
        EXPECT_NE(report.find("\"exit_origin\": \"launcher_closed\""), std::string::npos) << report.substr(0, 200);
    }
}

// One SIGTERM while the launcher the game opened is up ends the run with 0 at once, long before
// the launcher's own script would quit.
TEST_F(MenuLauncherRun, AStopSignalToTheReopenedLauncherEndsTheRun) {
    ReturnRun r("wait:3000;shot:late.png;quit");
    ASSERT_TRUE(r.back_to_launcher());
    testsupport::write_text(r.d / "stop.now", "");
    const platform::ProcessResult& result = r.run->wait();
    EXPECT_EQ(r.exit_code(), "0\n") << result.output;
    EXPECT_NE(result.output.find("kestrivel: in-game menu -> frontend loop\n"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(r.f.dir / "late.png")) << result.output;
}

// The debug server that served the game still answers while the launcher it reopened is up: a
// request for the machine is refused with a sentence, and quit closes the launcher and ends the run
// with 0, long before the launcher's own script would quit.
TEST_F(MenuLauncherRun, TheDebugServerAnswersWhileTheReopenedLauncherIsUp) {
    ReturnRun r("wait:3000;shot:late.png;quit");
    ASSERT_TRUE(r.back_to_launcher());
    const int port = r.run->port();
    std::string refused;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            refused = request_first(port, R"({"cmd":"read_ram","id":3,"addr":"0x80010000","len":4})");
            return refused.find("no game is running") != std::string::npos;
        },
        60))
        << refused;
    EXPECT_EQ(refused, R"({"id":3,"ok":false,"error":"no game is running: the launcher is open"})");
    EXPECT_EQ(request_first(port, R"({"cmd":"quit","id":4})"), R"({"id":4,"ok":true})");
    const platform::ProcessResult& result = r.run->wait();
    EXPECT_EQ(r.exit_code(), "0\n") << result.output;
    EXPECT_NE(result.output.find("kestrivel: in-game menu -> frontend loop\n"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(r.f.dir / "late.png")) << result.output;
}

// Play in the launcher the game opened starts the next session in the same process: the debug
// server that served the first answers for the second, whose BIOS lines say "(rematch)" and name
// the activated image.
TEST_F(MenuLauncherRun, PlayStartsTheNextSession) {
    ReturnRun r("wait:30;key:Backspace;key:Space;wait:600");
    ASSERT_TRUE(r.back_to_launcher());
    ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(r.d / "launcher.gone"); }, 60));
    // The second session runs on: its frames pass the first's over the same port.
    const int port = r.run->port();
    debugclient::wait_frame(port, 40, 30000);
    EXPECT_GE(debugclient::int_field(request_first(port, R"({"cmd":"frame","id":2})"), "frame"), 40);
    const platform::ProcessResult& result = r.run->finish();
    EXPECT_NE(result.output.find("kestrivel: in-game menu -> frontend loop\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("kestrivel: rematch from lobby (netplay=0)\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("/openbios.bin (rematch)\n"), std::string::npos) << result.output;
    // The rematch names the BIOS it activated: the one that ships with the program.
    const size_t activated = result.output.find("kestrivel: rematch BIOS activated id=");
    ASSERT_NE(activated, std::string::npos) << result.output;
    EXPECT_NE(result.output.find(" bundled=1 deliver_event_ret=0x", activated), std::string::npos) << result.output;
    EXPECT_EQ(r.windows(), "seen=1 both=0\n");
}

// The menu's Controls section (the last but one) holds the players' deadzones: one step right
// takes player 1 from 10 % to 15 %, which the running game saves into settings.toml at once.
TEST_F(MenuLauncherRun, MenuDeadzoneRowSavesTheSetting) {
    ReturnRun r("quit", "Up Up Return Right");
    ASSERT_TRUE(r.back_to_launcher());
    std::string saved;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            saved = fs::exists(r.toml) ? testsupport::read_text(r.toml) : std::string();
            return saved.find("p1_deadzone = 4915\n") != std::string::npos;
        },
        30))
        << saved;
    EXPECT_NE(saved.find("volume = 80"), std::string::npos) << saved;
    const platform::ProcessResult& result = r.run->finish();
    EXPECT_EQ(result.output.find("frontend loop"), std::string::npos) << result.output;
}

}  // namespace
