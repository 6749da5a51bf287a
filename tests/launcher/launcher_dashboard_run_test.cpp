// The dashboard of the real program under Xvfb: its picture and layouts by width, the built-in
// browser without a desktop picker, a stand-in zenity choosing a disc, and the skip-launcher modal.
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_memcard_blank.h"
#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

// Runs the launcher as a separate process on a virtual screen and judges it by its exit code, its
// error output, its screenshots and a trace of the widgets it drew. Environment variables steer
// it: LNG_SCRIPT holds the clicks and waits, and LNG_ITEM_TRACE names the trace file. Most tests
// go in rounds, where one run records the rectangles and the next clicks the centre of one of
// them. Every run is a new process, so a script has to repeat the clicks that open a menu or
// dialog, while the files in the Dash folder stay from run to run.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
    bool found() const { return enabled >= 0; }
};

// The last frame's rectangles of the item trace, by name.
std::map<std::string, Rect> last_frame(const fs::path& file) {
    // A later line replaces an earlier one of the same name, but nothing here separates frames.
    // The checks that a widget is absent therefore rely on the trace holding only the last frame.
    // A missing file gives an empty map.
    std::map<std::string, Rect> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        char n[64] = "";
        Rect r;
        // A line counts only if all six fields are read. The name may hold 63 characters and no
        // spaces; the 64th byte is for the terminator.
        if (std::sscanf(line.c_str(), "%63s %d %d %d %d %d", n, &r.x, &r.y, &r.w, &r.h, &r.enabled) == 6) out[n] = r;
    }
    return out;
}

// A widget at 100,50 that is 400 wide and 30 high gives "click:300,65".
std::string centre_click(const Rect& r) {
    return "click:" + std::to_string(r.x + r.w / 2) + "," + std::to_string(r.y + r.h / 2);
}

struct Dash : testsupport::ProgramFolder {
    fs::path disc, game, data, bin;
    Dash()
        : ProgramFolder(KESTRIVEL_PROGRAM),
          disc(boot_disc("hello.cue", "smoke")),
          game(game_config("game.toml", "SLUS-00001")),
          data(dir / "data"),
          bin(dir / "bin") {
        fs::create_directories(data);
        fs::create_directories(bin);
    }

    // A PATH of the system's folders without any desktop picker, plus bin first.
    std::string picker_free_path() const {
        std::string path = bin.string();
        for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin"}) {
            // A folder with either picker is left out whole. With zenity in /usr/bin alone, the
            // path is bin, /usr/local/bin and /bin.
            if (fs::exists(fs::path(d) / "zenity") || fs::exists(fs::path(d) / "kdialog")) {
                // Link only what a run needs from a folder that also holds a picker.
                continue;
            }
            path += std::string(":") + d;
        }
        return path;
    }

    void fake_zenity(const std::string& body) const {
        const fs::path z = bin / "zenity";
        testsupport::write_text(z, "#!/bin/sh\n" + body + "\n");
        ::chmod(z.c_str(), 0755);
    }

    struct Result {
        int exit_code = -1;
        std::string out, err;
    };

    // Writes the whole command into a script and runs that under xvfb-run. Output, errors and exit
    // code come back through files, so they are the program's own and not those of the wrapper.
    Result run(const std::vector<std::string>& args, const std::vector<std::string>& env) const {
        std::string cmd = "cd " + shell_quote(dir.path().string()) + " && env";
        // Each setting is quoted because LNG_SCRIPT contains semicolons, which the shell would
        // take as the end of the command. Going through env, a changed PATH reaches the program
        // but not the script or xvfb-run.
        for (const std::string& e : env) cmd += " " + shell_quote(e);
        cmd += " " + shell_quote(exe.string()) + " --data-dir " + shell_quote(data.string());
        // A test can remove the configuration file to start the program without a game.
        if (fs::exists(game)) cmd += " --game " + shell_quote(game.string());
        for (const std::string& a : args) cmd += " " + shell_quote(a);
        cmd += " >" + shell_quote((dir / "out.txt").string()) + " 2>" + shell_quote((dir / "err.txt").string()) + "\necho $? >" +
               shell_quote((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        platform::ProcessOptions o = run_options();
        o.timeout_ms = testsupport::scaled_ms(90000);
        platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1920x1080x24", {"sh", (dir / "run.sh").string()}), o);
        Result r;
        r.out = testsupport::read_text(dir / "out.txt");
        r.err = testsupport::read_text(dir / "err.txt");
        // Without this file the exit code stays -1, which no check for 0 mistakes for success.
        if (fs::exists(dir / "rc.txt")) r.exit_code = std::atoi(testsupport::read_text(dir / "rc.txt").c_str());
        return r;
    }
};

class Dashboard : public testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    }
};

TEST_F(Dashboard, ColumnsFrom820AndOneStackBelow) {
    Dash f;
    const fs::path trace = f.dir / "items.txt";
    struct Case {
        const char* size;
        bool columns;
    } const cases[] = {{"819x880", false}, {"820x880", true}};
    // The two widths lie on either side of the switch to columns.
    for (const Case& c : cases) {
        const auto r = f.run({"--launcher", "--disc", f.disc.string()},
                             {"LNG_TEST_HIDDEN=1", "LNG_ITEM_TRACE=" + trace.string(),
                              std::string("LNG_SCRIPT=size:") + c.size + ";wait:4;shot:dash.png;quit"});
        ASSERT_EQ(r.exit_code, 0) << c.size << r.err;
        // Setting KEEP_SHOT keeps the pictures for a look by eye: with /tmp/p this one becomes
        // /tmp/p.819x880.png.
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(f.dir / "dash.png", std::string(keep) + "." + c.size + ".png",
                          fs::copy_options::overwrite_existing);
        const auto items = last_frame(trace);
        // The assertion comes first because at() throws for a missing name.
        ASSERT_TRUE(items.count("game")) << c.size;
        EXPECT_TRUE(items.count("start_from")) << c.size;
        if (c.columns) {
            ASSERT_TRUE(items.count("dash_l")) << c.size;
            EXPECT_EQ(items.at("dash_l").w, 400) << c.size;
            ASSERT_TRUE(items.count("dash_r")) << c.size;
            // The right column may start at the left one's x plus 400 at the earliest, so the two
            // do not overlap.
            EXPECT_GT(items.at("dash_r").x, items.at("dash_l").x + 399) << c.size;
        } else {
            EXPECT_FALSE(items.count("dash_l")) << c.size;
            // game, then the save panel, then the start-from box, one under the other
            ASSERT_TRUE(items.count("mcp")) << c.size;
            EXPECT_LT(items.at("game").y, items.at("mcp").y) << c.size;
            EXPECT_LT(items.at("mcp").y, items.at("start_from").y) << c.size;
        }
    }
}

// Start from tells how to make a save state only where the game makes them: a disc without a game
// configuration (no entry address) says they are not available yet.
TEST_F(Dashboard, StartFromSaysWhenTheGameMakesNoSaveStates) {
    for (const bool configured : {true, false}) {
        SCOPED_TRACE(configured);
        // Each pass needs its own folder because the second one deletes the configuration.
        Dash f;
        if (!configured) fs::remove(f.game);
        const fs::path trace = f.dir / "items.txt";
        const auto r = f.run({"--launcher", "--disc", f.disc.string()},
                             {"LNG_TEST_HIDDEN=1", "LNG_ITEM_TRACE=" + trace.string(), "LNG_SCRIPT=wait:4;quit"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto items = last_frame(trace);
        ASSERT_TRUE(items.count("start_from"));
        EXPECT_EQ(items.count("start_states_unavailable"), configured ? 0u : 1u);
    }
}

TEST_F(Dashboard, PictureOfTheDashboard) {
    Dash f;
    const auto r =
        f.run({"--launcher", "--disc", f.disc.string()}, {"LNG_TEST_HIDDEN=1", "LNG_SCRIPT=wait:4;shot:dash.png;quit"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(fs::exists(f.dir / "dash.png"));
    // Here KEEP_SHOT is the complete file name, with no suffix added.
    if (const char* keep = std::getenv("KEEP_SHOT"))
        fs::copy_file(f.dir / "dash.png", keep, fs::copy_options::overwrite_existing);
}

}  // namespace

namespace {

TEST_F(Dashboard, BrowseWithoutADesktopPickerOpensTheBuiltInBrowser) {
    Dash f;
    const fs::path trace = f.dir / "items.txt";
    const std::vector<std::string> env = {"LNG_TEST_HIDDEN=1", "LNG_ITEM_TRACE=" + trace.string(),
                                          "PATH=" + f.picker_free_path()};
    // Works on a copy, so each run gets exactly one LNG_SCRIPT.
    auto with = [&](const std::string& script) {
        std::vector<std::string> e = env;
        e.push_back("LNG_SCRIPT=" + script);
        return e;
    };
    ASSERT_EQ(f.run({"--launcher", "--disc", f.disc.string()}, with("wait:3;quit")).exit_code, 0);
    auto items = last_frame(trace);
    ASSERT_TRUE(items.count("browse_media"));
    EXPECT_TRUE(items.count("browse_builtin"));  // the "(built-in)" button under the note
    // Checked before the click, so that its presence afterwards can only come from the click.
    EXPECT_FALSE(items.count("picker_folder"));
    const auto r = f.run({"--launcher", "--disc", f.disc.string()},
                         with("wait:3;" + centre_click(items.at("browse_media")) + ";wait:3;shot:browser.png;quit"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    items = last_frame(trace);
    EXPECT_TRUE(items.count("picker_folder"));
    EXPECT_TRUE(items.count("picker_action"));
    if (const char* keep = std::getenv("KEEP_SHOT"))
        fs::copy_file(f.dir / "browser.png", std::string(keep) + ".browser.png", fs::copy_options::overwrite_existing);
}

TEST_F(Dashboard, AStandInZenityChoosesTheDisc) {
    Dash f;
    const fs::path other = f.boot_disc("other.cue", "smoke");
    const fs::path trace = f.dir / "items.txt";
    f.fake_zenity("echo '" + other.string() + "'");
    const std::vector<std::string> base = {"LNG_TEST_HIDDEN=1", "LNG_ITEM_TRACE=" + trace.string(),
                                           "PATH=" + f.picker_free_path()};
    auto env = base;
    env.push_back("LNG_SCRIPT=wait:3;quit");
    ASSERT_EQ(f.run({"--launcher", "--disc", f.disc.string()}, env).exit_code, 0);
    const auto items = last_frame(trace);
    ASSERT_TRUE(items.count("browse_media"));
    EXPECT_FALSE(items.count("browse_builtin"));
    EXPECT_TRUE(items.count("file:hello.cue"));
    // Starting again from base drops the first run's script.
    env = base;
    env.push_back("LNG_SCRIPT=wait:3;" + centre_click(items.at("browse_media")) + ";wait:3;quit");
    const auto r = f.run({"--launcher", "--disc", f.disc.string()}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto after = last_frame(trace);
    EXPECT_TRUE(after.count("file:other.cue"));
    EXPECT_TRUE(after.count("verdict:1"));  // "Disc verified"
}

// The dialog cancelled (exit 1) changes nothing; one that fails (exit 5) hands the same request
// to the built-in browser and the panel says so.
TEST_F(Dashboard, ACancelledOrFailingDesktopPicker) {
    Dash f;
    const fs::path trace = f.dir / "items.txt";
    const std::vector<std::string> base = {"LNG_TEST_HIDDEN=1", "LNG_ITEM_TRACE=" + trace.string(),
                                           "PATH=" + f.picker_free_path()};
    // The measuring run needs a picker on the path too, because the built-in button would
    // otherwise be drawn and could shift the layout.
    f.fake_zenity("exit 1");
    auto env = base;
    env.push_back("LNG_SCRIPT=wait:3;quit");
    ASSERT_EQ(f.run({"--launcher", "--disc", f.disc.string()}, env).exit_code, 0);
    const Rect browse = last_frame(trace).at("browse_media");
    // Cancelling goes first: it must leave the panel as it was, so the position measured above
    // still holds for the failing run.
    for (const char* status : {"1", "5"}) {
        f.fake_zenity(std::string("exit ") + status);
        env = base;
        env.push_back("LNG_SCRIPT=wait:3;" + centre_click(browse) + ";wait:3;quit");
        ASSERT_EQ(f.run({"--launcher", "--disc", f.disc.string()}, env).exit_code, 0) << status;
        const auto items = last_frame(trace);
        const bool failed = std::string(status) == "5";
        EXPECT_TRUE(items.count("file:hello.cue")) << status;
        // Only the failure opens the built-in browser, and only then does its button appear.
        EXPECT_EQ(items.count("picker_folder"), failed ? 1u : 0u) << status;
        EXPECT_EQ(items.count("browse_builtin"), failed ? 1u : 0u) << status;
    }
}

}  // namespace

namespace {

// An RGB picture the launcher's "shot:" wrote.
struct Picture {
    int w = 0, h = 0, n = 0;
    unsigned char* px = nullptr;
    // The 3 asks for RGB whatever the file holds; n receives the file's own channel count. px is
    // null if loading fails, so a test must check it before reading pixels.
    explicit Picture(const fs::path& path) { px = stbi_load(path.c_str(), &w, &h, &n, 3); }
    ~Picture() { stbi_image_free(px); }
    // A copy would free the same pixels twice.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    // Rows follow one another at three bytes a pixel: in a picture 1920 wide, point 10,2 starts at
    // (2 * 1920 + 10) * 3 = 11550. The bounds are not checked, so the caller must stay inside the
    // picture.
    const unsigned char* at(int x, int y) const { return px + (size_t(y) * size_t(w) + size_t(x)) * 3; }
    // Asks for strong blue well above red. 60,120,220 passes; white fails because 255 is not above
    // 255 + 100.
    bool accent(int x, int y) const { return at(x, y)[2] > 180 && at(x, y)[2] > at(x, y)[0] + 100; }
};

// Blocks 1, 3 and 6 of the card in use (directory frames 1, 3 and 6): the strip lights 0, 2, 5.
TEST_F(Dashboard, SaveCardLightsTheUsedBlocks) {
    Dash f;
    const fs::path card = f.dir / "card.mcd";
    ASSERT_EQ(dravikui_memcard_format_file(card.c_str()), 0);
    {
        // Opening for both reading and writing keeps the formatted contents. The inner scope
        // closes the stream, so the changes are in the file before the launcher reads it.
        std::fstream io(card, std::ios::in | std::ios::out | std::ios::binary);
        // Frame 0 is the card's header, so frame 3, at byte 384, describes block 3, which is the
        // light with index 2.
        for (int frame : {1, 3, 6}) {
            char dir[128];
            io.seekg(frame * 128);
            io.read(dir, 128);
            dir[0] = 0x51;
            char x = 0;
            // The last byte of a frame is the XOR of the 127 before it. Changing the first byte
            // makes the old value wrong, so it is worked out again.
            for (int i = 0; i < 127; ++i) x = char(x ^ dir[i]);
            dir[127] = x;
            // Reading moved the position to the next frame, and a file stream also needs a seek
            // between reading and writing.
            io.seekp(frame * 128);
            io.write(dir, 128);
        }
    }
    // The card is chosen with Browse through a stand-in desktop picker, once the nested panels
    // above it have taken their heights.
    f.fake_zenity("echo '" + card.string() + "'");
    const fs::path trace = f.dir / "items.txt";
    // The script has to stay the last entry, because env.back() replaces it for the second run.
    std::vector<std::string> env = {"LNG_TEST_HIDDEN=1", "LNG_ITEM_TRACE=" + trace.string(),
                                    "PATH=" + f.picker_free_path(), "LNG_SCRIPT=wait:6;quit"};
    ASSERT_EQ(f.run({"--launcher", "--disc", f.disc.string()}, env).exit_code, 0);
    const auto before = last_frame(trace);
    ASSERT_TRUE(before.count("card_browse0"));
    env.back() = "LNG_SCRIPT=wait:6;" + centre_click(before.at("card_browse0")) + ";wait:4;shot:c.png;quit";
    const auto r = f.run({"--launcher", "--disc", f.disc.string()}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto items = last_frame(trace);
    ASSERT_TRUE(items.count("card_strip0"));
    EXPECT_FALSE(items.count("open_card_manager"));  // the program offers no card service
    const Rect s = items.at("card_strip0");
    const Picture pic(f.dir / "c.png");
    // Without a loaded picture the pixel reads below would go through a null pointer.
    ASSERT_TRUE(pic.px);
    const int side = s.h;  // square blocks, 4 pixels apart
    for (int i = 0; i < 15; ++i) {
        // The middle of block i: with the strip at x 100 and a side of 20, block 2 is sampled at
        // 100 + 2 * 24 + 10 = 158.
        const int x = s.x + i * (side + 4) + side / 2, y = s.y + side / 2;
        EXPECT_EQ(pic.accent(x, y), i == 0 || i == 2 || i == 5) << "block " << i;
    }
    if (const char* keep = std::getenv("KEEP_SHOT"))
        fs::copy_file(f.dir / "c.png", std::string(keep) + ".card.png", fs::copy_options::overwrite_existing);
}

}  // namespace

namespace {

// Clicks the traced widgets one after another (each needs the frame the one before opened), then
// quits; returns the last frame's items.
std::map<std::string, Rect> click_through(const Dash& f, const std::vector<std::string>& args,
                                          const std::string& prefix, const std::vector<std::string>& names) {
    const fs::path trace = f.dir / "items.txt";
    std::string script = prefix + "wait:3;";
    std::map<std::string, Rect> items;
    // Each round replays the clicks found so far and looks up the next widget. Two names take
    // three runs: no click, the first click, then both. The last widget is clicked only in the
    // final run, so a lasting choice there cannot disturb the search.
    for (const std::string& name : names) {
        f.run(args, {"LNG_TEST_HIDDEN=1", "LNG_ITEM_TRACE=" + trace.string(), "LNG_SCRIPT=" + script + "quit"});
        items = last_frame(trace);
        // Returns what was drawn instead, since at() would throw and later clicks would have no
        // position.
        if (!items.count(name)) {
            ADD_FAILURE() << name << " not drawn";
            return items;
        }
        script += centre_click(items.at(name)) + ";wait:3;";
    }
    f.run(args, {"LNG_TEST_HIDDEN=1", "LNG_ITEM_TRACE=" + trace.string(), "LNG_SCRIPT=" + script + "quit"});
    return last_frame(trace);
}

TEST_F(Dashboard, SkipOnBootThenTheNextStartHasNoLauncher) {
    Dash f;
    const std::vector<std::string> plain = {"--disc", f.disc.string()};
    // The script ends the launcher if it opens; the 300 ms limit is for the start that goes past
    // it.
    const std::vector<std::string> quick = {"LNG_SCRIPT=quit", "PSX_EXIT_AFTER_MS=300", "LNG_TEST_HIDDEN=1"};
    const auto before = f.run(plain, quick);
    // This line in the error output is the sign that the launcher started. It must be there before
    // the choice, or its absence afterwards would prove nothing.
    EXPECT_NE(before.err.find("[launcher] SDL runtime"), std::string::npos) << before.err;
    click_through(f, {"--launcher", "--disc", f.disc.string()}, "", {"skip_launcher", "skip_on_boot"});
    // The same arguments and data folder as the first run, so only the stored choice can make the
    // difference.
    const auto after = f.run(plain, quick);
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.err.find("[launcher] SDL runtime"), std::string::npos) << after.err;
}

}  // namespace

namespace {

// The dashboard's controller card: the source combo changes player 1's input source, and
// Configure opens the Controller view.
TEST_F(Dashboard, ControllerCardChangesTheSourceAndOpensConfigure) {
    Dash f;
    const fs::path trace = f.dir / "items.txt";
    // The fixed window size keeps positions measured in one run valid for the clicks of the next.
    auto run = [&](const std::string& script) {
        return f.run({"--launcher", "--disc", f.disc.string()},
                     {"LNG_TEST_HIDDEN=1", "LNG_ITEM_TRACE=" + trace.string(), "LNG_SCRIPT=size:1400x900;" + script});
    };
    ASSERT_EQ(run("wait:4;quit").exit_code, 0);
    auto items = last_frame(trace);
    ASSERT_TRUE(items.count("dash_src"));
    ASSERT_TRUE(items.count("dash_configure"));
    EXPECT_TRUE(items.count("dash_connected"));  // player 1 comes from the game as the keyboard
    EXPECT_TRUE(items.count("view_0"));
    const Rect src = items.at("dash_src"), configure = items.at("dash_configure");

    // Open the combo, then read where "None" and "Keyboard" landed.
    ASSERT_EQ(run("wait:4;" + centre_click(src) + ";wait:3;quit").exit_code, 0);
    items = last_frame(trace);
    ASSERT_TRUE(items.count("src_none"));
    ASSERT_TRUE(items.count("src_keyboard"));
    const Rect none = items.at("src_none"), keyboard = items.at("src_keyboard");
    // The list has to be opened again before the click, as each run starts with it closed.
    ASSERT_EQ(run("wait:4;" + centre_click(src) + ";wait:3;" + centre_click(none) + ";wait:3;quit").exit_code, 0);
    items = last_frame(trace);
    EXPECT_TRUE(items.count("dash_not_assigned"));
    EXPECT_FALSE(items.count("dash_connected"));
    const auto r =
        run("wait:4;" + centre_click(src) + ";wait:3;" + centre_click(keyboard) + ";wait:3;shot:keyboard.png;quit");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (const char* keep = std::getenv("KEEP_SHOT"))
        fs::copy_file(f.dir / "keyboard.png", std::string(keep) + ".keyboard.png",
                      fs::copy_options::overwrite_existing);
    items = last_frame(trace);
    EXPECT_TRUE(items.count("dash_connected"));
    EXPECT_FALSE(items.count("dash_not_assigned"));

    ASSERT_EQ(run("wait:4;" + centre_click(configure) + ";wait:3;quit").exit_code, 0);
    // view_0 was the dashboard's own entry above; view_2 is the Controller view.
    EXPECT_TRUE(last_frame(trace).count("view_2"));

    // Two players get a tab each; the last tab shows player 2's card.
    f.game_config("game.toml", "SLUS-00001", "players = 2");
    ASSERT_EQ(run("wait:6;quit").exit_code, 0);
    items = last_frame(trace);
    ASSERT_TRUE(items.count("player_tabs"));
    EXPECT_TRUE(items.count("player0"));
    ASSERT_EQ(run("wait:6;" + centre_click(items.at("player_tabs")) + ";wait:4;shot:tabs.png;quit").exit_code, 0);
    if (const char* keep = std::getenv("KEEP_SHOT"))
        fs::copy_file(f.dir / "tabs.png", std::string(keep) + ".tabs.png", fs::copy_options::overwrite_existing);
    items = last_frame(trace);
    // The names count from 0, so player1 is the second player's card.
    EXPECT_TRUE(items.count("player1"));
    EXPECT_FALSE(items.count("player0"));
}

}  // namespace
