// The bind files the real program's launcher leaves in the user data folder, under Xvfb: a fresh
// folder gets the checked-in files, a second run leaves them alone, a foreign keybinds.ini is
// replaced by the defaults with the runtime's [guncon] section kept and then drives the game, and a
// gamepad player's pad is written to input.ini on Play.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;

std::string golden(const std::string& name) { return testsupport::read_text(fs::path(KESTRIVEL_GOLDEN) / name); }

struct LauncherQuit : testsupport::ProgramFolder {
    fs::path disc, data;
    LauncherQuit() : ProgramFolder(KESTRIVEL_PROGRAM), disc(boot_disc("hello.cue", "smoke")), data(dir / "data") {
        fs::create_directories(data);
    }
    // One launcher run of a script (by default one that quits at once); returns the exit code.
    int run(const std::string& script = "quit", std::vector<std::string> env = {}) const {
        env.push_back("LNG_SCRIPT=" + script);
        platform::ProcessOptions o = run_options(env);
        o.timeout_ms = testsupport::scaled_ms(60000);
        const auto r = platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1280x1024x24 -ardelay 60000",
                                  {exe.string(), "--launcher", "--data-dir", data.string(), "--disc", disc.string()}),
            o);
        return r.exit_code;
    }
};

class LauncherBindFiles : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    }
};

TEST_F(LauncherBindFiles, FreshFolderGetsTheDefaultFilesOnce) {
    LauncherQuit f;
    ASSERT_EQ(f.run(), 0);
    const fs::path kb = f.data / "keybinds.ini", pad = f.data / "input.ini";
    EXPECT_EQ(testsupport::read_text(kb), golden("keybinds.ini"));
    EXPECT_EQ(testsupport::read_text(pad), golden("input.ini"));
    const auto kb_time = fs::last_write_time(kb), pad_time = fs::last_write_time(pad);
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(fs::last_write_time(kb), kb_time);
    EXPECT_EQ(fs::last_write_time(pad), pad_time);
    EXPECT_EQ(testsupport::read_text(kb), golden("keybinds.ini"));
    EXPECT_EQ(testsupport::read_text(pad), golden("input.ini"));
}

TEST_F(LauncherBindFiles, ForeignKeybindsAreReplacedKeepingTheGunconSection) {
    LauncherQuit f;
    const std::string guncon = "[guncon]\ntrigger   = Mouse1\na         = Mouse3\n";
    testsupport::write_text(f.data / "keybinds.ini", "# mine\n" + guncon + "[player1]\nup = W\n");
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(testsupport::read_text(f.data / "keybinds.ini"), golden("keybinds.ini") + guncon);

    // The game reads the rewritten file: X held in its window is Cross on port 1 (bit 14, active low).
    // The debug port the run adds comes last ($6 $7).
    if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not available";
    const fs::path bars = f.boot_disc("bars.cue", "frame_bars");
    const fs::path go = f.dir / "press.now", pressed = f.dir / "pressed";
    testsupport::write_text(f.dir / "run.sh",
                            "\"$1\" --no-launcher --windowed --renderer software --data-dir \"$2\" --disc \"$3\" "
                            "\"$6\" \"$7\" &\ngame=$!\n"
                            "while [ ! -e \"$4\" ]; do sleep 0.05; done\n"
                            "xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\n"
                            "xdotool keydown x\n"
                            "touch \"$5\"\n"
                            "wait $game\n");
    platform::ProcessOptions o = f.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    debugclient::ProgramRun game(testsupport::xvfb_run(f.dir.path(), "-screen 0 1280x720x24 -ardelay 60000",
                                                       {"sh", (f.dir / "run.sh").string(), f.exe.string(),
                                                        f.data.string(), bars.string(), go.string(), pressed.string()}),
                                 o, 30000);
    const bool listening = game.listening();
    auto pad_buttons = [&] {
        const std::string r = debugclient::request_first(game.port(), R"({"cmd":"sio_state","id":1})");
        const size_t at = r.find("\"pad_buttons\":\"");
        return at == std::string::npos ? r : r.substr(at + 15, 6);
    };
    std::string idle, held;
    if (listening) {
        testsupport::wait_until([&] { return (idle = pad_buttons()) == "0xFFFF"; }, 20);
        testsupport::write_text(go, "");
        testsupport::wait_until([&] { return fs::exists(pressed); }, 30);
        testsupport::wait_until([&] { return (held = pad_buttons()) == "0xBFFF"; }, 20);
    }
    const platform::ProcessResult& result = game.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_EQ(idle, "0xFFFF") << result.output;
    EXPECT_EQ(held, "0xBFFF") << result.output;
}

// The rectangles of the last traced frame, by item name: x, y, w, h, enabled.
std::map<std::string, std::vector<int>> traced(const fs::path& trace) {
    std::map<std::string, std::vector<int>> items;
    std::istringstream in(testsupport::read_text(trace));
    for (std::string name; in >> name;) {
        std::vector<int> r(5);
        for (int& v : r) in >> v;
        items[name] = r;
    }
    return items;
}

std::string click(int x, int y) { return "click:" + std::to_string(x) + "," + std::to_string(y) + ";"; }
std::string click(const std::vector<int>& r) { return click(r[0] + r[2] / 2, r[1] + r[3] / 2); }

// The [section] of an ini text, up to the next section.
std::string section(const std::string& text, const std::string& name) {
    const size_t at = text.find("[" + name + "]\n");
    if (at == std::string::npos) return {};
    const size_t end = text.find("\n[", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Two virtual pads of one model: player 1 picks the pad in the Controller view and presses Play:
// input.ini lists the model once with its mapping. Then, with Up unbound in that mapping, the d-pad's
// up held during a capture of Up binds it there (the window loop binds a held direction even when no
// pad event reaches the capture).
TEST_F(LauncherBindFiles, AGamepadPlayerIsWrittenOnPlay) {
    LauncherQuit f;
    const fs::path trace = f.dir / "trace.txt";
    const std::vector<std::string> pads_env = {"LNG_TEST_HIDDEN=1", "LNG_TEST_VPADS=2",
                                               "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1"};
    std::vector<std::string> env = pads_env;
    env.push_back("LNG_ITEM_TRACE=" + trace.string());
    const std::string view = "size:1240x1000;view:controller;player:0;wait:3;";
    ASSERT_EQ(f.run(view + "quit", env), 0);
    auto items = traced(trace);
    ASSERT_EQ(items.count("cfg_source"), 1u) << testsupport::read_text(trace);
    ASSERT_EQ(items.count("play"), 1u) << testsupport::read_text(trace);
    const std::string open_sources = click(items["cfg_source"]) + "wait:3;", play = click(items["play"]) + "wait:30";
    ASSERT_EQ(f.run(view + open_sources + "quit", env), 0);
    items = traced(trace);
    // The pads follow the pointer sources in the list, one row apart.
    ASSERT_EQ(items.count("src_ps1_mouse"), 1u) << testsupport::read_text(trace);
    ASSERT_EQ(items.count("src_guncon"), 1u) << testsupport::read_text(trace);
    const std::vector<int> gun = items["src_guncon"];
    const int pitch = gun[1] - items["src_ps1_mouse"][1];
    ASSERT_GT(pitch, 0);
    const std::string pick = view + open_sources + click(gun[0] + gun[2] / 2, gun[1] + pitch + gun[3] / 2) + "wait:3;";
    env = pads_env;
    env.push_back("PSX_EXIT_AFTER_MS=1000");

    const fs::path pads = f.data / "input.ini";
    ASSERT_EQ(f.run(pick + play, env), 0);
    std::string text = testsupport::read_text(pads);
    const std::string known = section(text, "gamepads");
    ASSERT_EQ(count_of(known, " = "), 1u) << text;
    const std::string guid = known.substr(known.find('\n') + 1, known.find(" = ") - known.find('\n') - 1);
    EXPECT_EQ(count_of(text, "\n[mapping."), 1u) << text;
    std::string mapping = section(text, "mapping." + guid);
    EXPECT_NE(mapping.find("\ndeadzone"), std::string::npos) << text;
    EXPECT_NE(mapping.find("\nname_custom = 0\n"), std::string::npos) << text;
    const std::string up = "\nup        = dpup\n";
    ASSERT_NE(mapping.find(up), std::string::npos) << text;

    text.replace(text.find(up, text.find("[mapping." + guid)), up.size(), "\nup        = none\n");
    testsupport::write_text(pads, text);

    ASSERT_EQ(f.run(pick + "cappad:0;wait:3;vpadbutton:0,11,1;wait:4;vpadbutton:0,11,0;wait:3;" + play, env), 0);
    text = testsupport::read_text(pads);
    EXPECT_EQ(count_of(section(text, "gamepads"), " = "), 1u) << text;
    mapping = section(text, "mapping." + guid);
    EXPECT_NE(mapping.find(up), std::string::npos) << text;
}

}  // namespace
