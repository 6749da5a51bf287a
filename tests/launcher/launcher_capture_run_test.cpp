// Binding capture in the real program's Controller view, under Xvfb: a scripted key lands in
// keybinds.ini, Backspace unbinds, Escape leaves the file untouched, and the view is pictured.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;

// The [section] of an ini text, up to the next section.
std::string section(const std::string& text, const std::string& name) {
    const size_t at = text.find("[" + name + "]\n");
    if (at == std::string::npos) return {};
    const size_t end = text.find("\n[", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

struct LauncherRun : testsupport::ProgramFolder {
    fs::path disc, data;
    LauncherRun() : ProgramFolder(KESTRIVEL_PROGRAM), disc(boot_disc("hello.cue", "smoke")), data(dir / "data") {
        fs::create_directories(data);
    }
    int run(const std::string& script, std::vector<std::string> env = {}) const {
        env.push_back("LNG_SCRIPT=" + script);
        platform::ProcessOptions o = run_options(env);
        o.timeout_ms = testsupport::scaled_ms(60000);
        return platform::run_process(testsupport::xvfb_run(dir.path(), "-screen 0 1280x1024x24 -ardelay 60000",
                                                           {exe.string(), "--launcher", "--data-dir", data.string(),
                                                            "--disc", disc.string()}),
                                     o)
            .exit_code;
    }
};

class LauncherCapture : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    }
};

TEST_F(LauncherCapture, KeysFromTheControllerViewLandInKeybinds) {
    struct Case {
        const char* key;
        const char* cross;  // the [player1] line, or null: the file stays byte-identical
    };
    const Case cases[] = {{"K", "cross     = K\n"}, {"BackSpace", "cross     = None\n"}, {"Escape", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        LauncherRun f;
        ASSERT_EQ(f.run("quit"), 0);
        const std::string before = testsupport::read_text(f.data / "keybinds.ini");
        ASSERT_EQ(f.run(std::string("view:controller;player:0;capbtn:6;key:") + c.key + ";wait:2;quit"), 0);
        const std::string after = testsupport::read_text(f.data / "keybinds.ini");
        if (!c.cross) {
            EXPECT_EQ(after, before);
            continue;
        }
        const std::string p1 = section(after, "player1");
        EXPECT_NE(p1.find(c.cross), std::string::npos) << p1;
        EXPECT_EQ(p1.find("cross     = X\n"), std::string::npos);
        EXPECT_EQ(section(after, "player2"), section(before, "player2"));
    }
}

// The lines of the last traced frame, by item name.
std::map<std::string, std::string> traced(const fs::path& trace) {
    std::map<std::string, std::string> items;
    std::istringstream in(testsupport::read_text(trace));
    for (std::string name, rest; in >> name && std::getline(in, rest);) items[name] = rest;
    return items;
}

// Player 2's view of a one-player title: tabs beyond the visible players are disabled and the
// shortcuts are greyed as Player 1's.
TEST_F(LauncherCapture, SecondPlayerSeesTheShortcutsGreyed) {
    LauncherRun f;
    const fs::path trace = f.dir / "trace.txt";
    ASSERT_EQ(f.run("view:controller;player:1;wait:3;quit", {"LNG_ITEM_TRACE=" + trace.string()}), 0);
    auto items = traced(trace);
    EXPECT_EQ(items.count("assist_other_player_note"), 1u) << testsupport::read_text(trace);
    EXPECT_EQ(items["tab0"].back(), '1');  // a one-player title
    EXPECT_EQ(items["tab1"].back(), '0');
}

// The centre of a traced item as "x,y", "" when it was not drawn.
std::string centre(const std::map<std::string, std::string>& items, const std::string& name) {
    const auto it = items.find(name);
    if (it == items.end()) return "";
    std::istringstream s(it->second);
    int x = 0, y = 0, w = 0, h = 0;
    s >> x >> y >> w >> h;
    return std::to_string(x + w / 2) + "," + std::to_string(y + h / 2);
}

// "Save as..." in the keyboard table stores the player's keys as a named profile in the folder
// every game lists, and the reserved name is refused.
TEST_F(LauncherCapture, KeyboardProfileSavedUnderItsName) {
    LauncherRun f;
    const fs::path trace = f.dir / "trace.txt", profiles = f.dir / "profiles";
    const std::string dir_env = "KESTRIVEL_KEYBOARD_PROFILES_DIR=" + profiles.string();
    ASSERT_EQ(f.run("size:1240x1000;view:controller;wait:3;quit", {"LNG_ITEM_TRACE=" + trace.string(), dir_env}), 0);
    auto items = traced(trace);
    EXPECT_EQ(items["kb_profile_delete"].back(), '0');  // "Default" is selected and built in
    const std::string save_as = centre(items, "kb_profile_save_as");
    ASSERT_FALSE(save_as.empty()) << testsupport::read_text(trace);
    ASSERT_EQ(f.run("size:1240x1000;view:controller;wait:3;click:" + save_as + ";wait:3;text:default ;wait:2;quit",
                    {"LNG_ITEM_TRACE=" + trace.string(), dir_env}),
              0);
    EXPECT_EQ(traced(trace)["kb_profile_save_ok"].back(), '0');
    ASSERT_EQ(f.run("size:1240x1000;view:controller;wait:3;click:" + save_as + ";wait:3;text:My Pad;wait:2;key:Return;wait:3;quit",
                    {dir_env}),
              0);
    EXPECT_TRUE(fs::exists(profiles / "My Pad.ini"));
}

TEST_F(LauncherCapture, HotkeyCaptureWritesTheKeyMap) {
    LauncherRun f;
    ASSERT_EQ(f.run("caphk:18;key:F4;wait:2;quit"), 0);
    std::string found;
    for (const auto& e : fs::recursive_directory_iterator(f.dir.path()))
        if (e.path().filename() == "config.ini") found += testsupport::read_text(e.path());
    EXPECT_NE(section(found, "KeyMap").find("QuickSave = F4\n"), std::string::npos) << found;
}

std::string pad_word(int port) {
    const std::string r = debugclient::request_first(port, "{\"cmd\":\"pad_status\",\"id\":7}");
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

// The key captured in the launcher is the one the game then reads: K held in the game window is
// Cross on port 1 (bit 14, active low).
TEST_F(LauncherCapture, CapturedKeyDrivesTheGame) {
    if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not available";
    LauncherRun f;
    ASSERT_EQ(f.run("view:controller;player:0;capbtn:6;key:K;wait:2;quit"), 0);
    // A guest that keeps running: the smoke program ends at once.
    const fs::path bars = f.boot_disc("bars.cue", "frame_bars");
    const fs::path go = f.dir / "press.now", pressed = f.dir / "pressed";
    testsupport::write_text(f.dir / "run.sh",
                            "\"$1\" --no-launcher --windowed --renderer software --data-dir \"$2\" --disc \"$3\" "
                            "\"$6\" \"$7\" &\ngame=$!\n"
                            "while [ ! -e \"$4\" ]; do sleep 0.05; done\n"
                            "xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\n"
                            "xdotool keydown k\n"
                            "touch \"$5\"\n"
                            "wait $game\n");
    platform::ProcessOptions o = f.run_options({"PSX_DEBUG_SERVER=1"});
    debugclient::ProgramRun game(testsupport::xvfb_run(f.dir.path(), "-screen 0 1280x720x24 -ardelay 60000",
                                                       {"sh", (f.dir / "run.sh").string(), f.exe.string(),
                                                        f.data.string(), bars.string(), go.string(), pressed.string()}),
                                 o, 30000);
    const bool listening = game.listening();
    const bool idle = listening && wait_pad(game.port(), "0xFFFF");
    testsupport::write_text(go, "");
    for (int i = 0; i < 400 && !fs::exists(pressed); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool cross = listening && wait_pad(game.port(), "0xBFFF");
    const std::string word = listening ? pad_word(game.port()) : "";
    const platform::ProcessResult& result = game.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_TRUE(idle) << result.output;
    EXPECT_TRUE(cross) << "pad " << word << "\n" << result.output;
}

TEST_F(LauncherCapture, ControllerViewPicture) {
    LauncherRun f;
    const fs::path shot = f.dir / "controller.png";
    ASSERT_EQ(f.run("size:1240x1000;view:controller;player:0;capbtn:5;wait:3;shot:" + shot.string() + ";key:Escape;quit"), 0);
    ASSERT_TRUE(fs::exists(shot));
    if (const char* keep = std::getenv("KESTRIVEL_KEEP_PICTURES")) fs::copy_file(shot, fs::path(keep) / "controller.png", fs::copy_options::overwrite_existing);
}

}  // namespace
