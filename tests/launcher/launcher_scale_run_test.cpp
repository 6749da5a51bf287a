// The launcher of the real program in a visible X window at the desktop's scale (Xft.dpi set with
// xrdb, as a desktop's display settings do) and at the player's own UI scale from settings.toml:
// the window's pixels are grabbed from the X server, the widget trace gives the geometry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

std::map<std::string, Rect> last_frame(const fs::path& file) {
    std::map<std::string, Rect> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        char n[64] = "";
        Rect r;
        int enabled = 0;
        if (std::sscanf(line.c_str(), "%63s %d %d %d %d %d", n, &r.x, &r.y, &r.w, &r.h, &enabled) == 6) out[n] = r;
    }
    return out;
}

constexpr const char* kScreen = "-screen 0 1920x1080x24";

struct Scaled : testsupport::ProgramFolder {
    fs::path disc, game, data, trace, shot;
    Scaled()
        : ProgramFolder(KESTRIVEL_PROGRAM),
          disc(boot_disc("hello.cue", "smoke")),
          game(game_config("game.toml", "SLUS-00001")),
          data(dir / "data"),
          trace(dir / "items.txt"),
          shot(dir / "launcher.png") {
        fs::create_directories(data);
    }

    struct Result {
        int exit_code = -1;
        std::string err, probe;
    };

    // desktop: shell text run on the fresh X display before the program starts; size: the
    // window's size in pixels, set as a window manager does, or empty for the one it opens at. The
    // launcher is grabbed once its dashboard stands still, then closed as a window manager's close
    // button does.
    // then: shell text run after the grab, before the close, with $W the window; at_origin moves
    // the window to the screen's corner, so a screen-sized window is wholly on it.
    Result run(const std::string& desktop, const std::string& size = "", const std::string& then = "",
               bool at_origin = false) const {
        const std::string cmd =
            "cd " + shell_quote(dir.path().string()) + "\n" + desktop +
            "\nenv PATH=/usr/bin:/bin LNG_ITEM_TRACE=" + shell_quote(trace.string()) + " " + shell_quote(exe.string()) +
            " --data-dir " + shell_quote(data.string()) + " --game " + shell_quote(game.string()) +
            " --launcher --disc " + shell_quote(disc.string()) + " >out.txt 2>err.txt &\np=$!\n(\n" + "W=$(timeout " +
            testsupport::scaled_seconds(30) + " xdotool search --sync --name ' - Launcher$' | head -1)\n" +
            (size.empty() ? std::string() : "xdotool windowsize --sync $W " + size + "\n") +
            (at_origin ? "xdotool windowmove --sync $W 0 0\n" : "") +
            "n=0; until awk '$1==\"desk_icon\" {f=1} END {exit !f}' " + shell_quote(trace.string()) +
            " 2>/dev/null; do n=$((n+1)); [ $n -gt 300 ] && { echo 'no dashboard'; break; }; sleep 0.05; done\n"
            "sleep 1\n" +
            shell_quote(KESTRIVEL_WINDOW_TOOL) + " shot $W " + shell_quote(shot.string()) + "\n" + then + "\n" +
            shell_quote(KESTRIVEL_WINDOW_TOOL) + " close $W\n) >probe.txt 2>&1\nwait $p\necho $? >rc.txt\n";
        testsupport::write_text(dir / "run.sh", cmd);
        fs::remove(trace);
        fs::remove(shot);
        platform::ProcessOptions o = run_options();
        o.timeout_ms = testsupport::scaled_ms(90000);
        platform::run_process(testsupport::xvfb_run(dir.path(), kScreen, {"sh", (dir / "run.sh").string()}), o);
        Result r;
        r.err = testsupport::read_text(dir / "err.txt");
        r.probe = testsupport::read_text(dir / "probe.txt");
        if (fs::exists(dir / "rc.txt")) r.exit_code = std::atoi(testsupport::read_text(dir / "rc.txt").c_str());
        return r;
    }
};

class LauncherScale : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run") || !on_path("xdotool") || !on_path("xrdb"))
            GTEST_SKIP() << "xvfb-run, xdotool or xrdb is not available";
    }
};

// The desktop's 192 dpi doubles the launcher; the player's 150 % wins over it. At every scale the
// corner buttons over the cover stay above the disc verdict, in the window the player sees, and
// the launcher's default size (1100 x 880 units) is what it remembers.
TEST_F(LauncherScale, DesktopDpiAndThePlayersScale) {
    const std::string dpi192 = "printf 'Xft.dpi:\\t192\\n' | xrdb -nocpp -merge";
    struct Case {
        const char* name;
        std::string desktop;
        const char* settings;  // settings.toml text, or null for none
        double scale;
    } const cases[] = {
        {"plain", "", nullptr, 1.0},
        {"xft192", dpi192, nullptr, 2.0},
        {"setting150", dpi192, "[launcher]\nui_scale = 150\n", 1.5},
    };
    for (const Case& c : cases) {
        Scaled f;
        if (c.settings) testsupport::write_text(f.data / "settings.toml", c.settings);
        const Scaled::Result r = f.run(c.desktop);
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err << r.probe;
        ASSERT_TRUE(fs::exists(f.shot)) << c.name << "\n" << r.probe;
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(f.shot, std::string(keep) + "." + c.name + ".png", fs::copy_options::overwrite_existing);
        const auto items = last_frame(f.trace);
        ASSERT_TRUE(items.count("cover_fetch") && items.count("desk_icon") && items.count("verdict:1"))
            << c.name << "\n"
            << testsupport::read_text(f.trace);
        // The corner buttons are 30 units square: their size in pixels is the scale.
        EXPECT_NEAR(items.at("cover_fetch").w, 30 * c.scale, 1.0) << c.name;
        const Rect& icon = items.at("desk_icon");
        EXPECT_GE(items.at("verdict:1").y, icon.y + icon.h) << c.name << ": the verdict under the corner buttons";
        // A window the screen cut to fit is remembered at the size asked for, so a larger screen
        // later opens it whole.
        const std::string size = testsupport::read_text(f.data / "launcher-window.ini");
        EXPECT_NE(size.find("logical_width=1100\nlogical_height=880\n"), std::string::npos) << c.name << "\n" << size;
    }
}

}  // namespace

namespace {

// The footer at a 960 x 720 window, at twice the scale on a 1080-line screen (the window cut to
// fit it) and at twice the scale in a 960 x 720 window: its controls keep to one line without
// overlapping (in the smallest, the two checkboxes stack, each ending before PLAY), and PLAY lies
// wholly inside the window, whose picture shows the right side of the focus ring it starts with.
TEST_F(LauncherScale, TheFooterFitsSmallAndScaledWindows) {
    const std::string dpi192 = "printf 'Xft.dpi:\\t192\\n' | xrdb -nocpp -merge";
    struct Case {
        const char* name;
        std::string desktop, size;
        bool stacked;
    } const cases[] = {
        {"w960", "", "960 720", false},
        {"xft192", dpi192, "", false},
        {"w960.xft192", dpi192, "960 720", true},
    };
    for (const Case& c : cases) {
        Scaled f;
        const Scaled::Result r = f.run(c.desktop, c.size);
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err << r.probe;
        ASSERT_TRUE(fs::exists(f.shot)) << c.name << "\n" << r.probe;
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(f.shot, std::string(keep) + "." + c.name + ".png", fs::copy_options::overwrite_existing);
        const auto items = last_frame(f.trace);
        ASSERT_TRUE(items.count("play") && items.count("skip_launcher") && items.count("nav_play"))
            << c.name << "\n"
            << testsupport::read_text(f.trace);
        const Rect& play = items.at("play");
        // One line, nothing over another control.
        for (const char* other : {"skip_launcher", "record_replay"}) {
            if (!items.count(other)) continue;
            const Rect& r = items.at(other);
            EXPECT_LE(r.x + r.w, play.x) << c.name << ": " << other;
            EXPECT_LT(std::abs((r.y + r.h / 2) - (play.y + play.h / 2)), play.h / 2) << c.name << ": " << other;
        }
        if (c.stacked && items.count("record_replay")) {
            const Rect &skip = items.at("skip_launcher"), &record = items.at("record_replay");
            EXPECT_GE(record.y, skip.y + skip.h) << c.name << ": Record replay under Skip launcher";
        }
        // The focus ring PLAY starts with, in the grabbed window: its right side is drawn.
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(f.shot.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << c.name;
        EXPECT_LT(play.x + play.w + 4, w) << c.name;
        int ring = 0;
        for (int y = play.y; y < play.y + play.h && y < h; ++y)
            for (int x = play.x + play.w; x < play.x + play.w + 6 && x < w; ++x) {
                const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
                ring += std::abs(p[0] - 56) < 40 && std::abs(p[1] - 225) < 40 && std::abs(p[2] - 230) < 40;
            }
        stbi_image_free(px);
        EXPECT_GT(ring, play.h / 2) << c.name;
    }
}

}  // namespace

namespace {

// A square cover of one colour, so its pixels are told from a button's in the grabbed window.
void write_cover(const fs::path& path) {
    constexpr int kSide = 256;
    std::vector<unsigned char> px;
    for (int i = 0; i < kSide * kSide; ++i) px.insert(px.end(), {255, 0, 255});
    ASSERT_NE(stbi_write_jpg(path.c_str(), kSide, kSide, 3, px.data(), 95), 0);
}

// The cover's two corner buttons at three window sizes, at one and two times the scale: each lies
// whole inside the window and beside the cover (none of the cover's magenta on it, while the
// cover's rectangle shows it), and a click on the desktop-icon button opens its menu.
TEST_F(LauncherScale, TheCoverButtonsStandWholeBesideTheCover) {
    const std::string dpi192 = "printf 'Xft.dpi:\\t192\\n' | xrdb -nocpp -merge";
    struct Case {
        const char* name;
        std::string desktop, size;
    } const cases[] = {
        {"960x720", "", "960 720"},           {"1240x760", "", "1240 760"},
        {"1920x1080", "", "1920 1080"},       {"960x720.2x", dpi192, "960 720"},
        {"1240x760.2x", dpi192, "1240 760"},  {"1920x1080.2x", dpi192, "1920 1080"},
    };
    const std::string click_icon =
        "set -- $(awk '$1==\"desk_icon\" {x=$2+int($4/2); y=$3+int($5/2)} END {print x, y}' \"$T\")\n"
        "xdotool mousemove --window $W $1 $2; sleep 0.3; xdotool click 1\n"
        "n=0; until awk '$1==\"icon_from_cover\" {f=1} END {exit !f}' \"$T\"; do n=$((n+1));"
        " [ $n -gt 100 ] && { echo 'no icon menu'; break; }; sleep 0.05; done\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scaled f;
        write_cover(f.data / "launcher-cover.jpg");
        // Grabbed again two seconds on: the window redraws at its new size and place in its own time.
        const std::string regrab =
            "sleep 2; " + shell_quote(KESTRIVEL_WINDOW_TOOL) + " shot $W " + shell_quote(f.shot.string()) + "\n";
        const Scaled::Result r =
            f.run(c.desktop, c.size, "T=" + shell_quote(f.trace.string()) + "\n" + regrab + click_icon, true);
        EXPECT_EQ(r.exit_code, 0) << r.err << r.probe;
        EXPECT_EQ(r.probe.find("no icon menu"), std::string::npos) << r.probe;
        ASSERT_TRUE(fs::exists(f.shot)) << r.probe;
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(f.shot, std::string(keep) + ".corner." + c.name + ".png",
                          fs::copy_options::overwrite_existing);
        // The trace holds the menu's frame: the buttons and the cover stand where they were grabbed.
        const auto items = last_frame(f.trace);
        ASSERT_TRUE(items.count("enlarge_cover") && items.count("cover_fetch") && items.count("desk_icon"))
            << testsupport::read_text(f.trace);
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(f.shot.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr);
        const auto magenta = [&](const Rect& q) {
            int count = 0;
            for (int y = std::max(0, q.y); y < std::min(h, q.y + q.h); ++y)
                for (int x = std::max(0, q.x); x < std::min(w, q.x + q.w); ++x) {
                    const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
                    count += p[0] > 200 && p[1] < 60 && p[2] > 200;
                }
            return count;
        };
        const Rect& cover = items.at("enlarge_cover");
        EXPECT_GT(magenta(cover), cover.w * cover.h * 9 / 10);
        for (const char* name : {"cover_fetch", "desk_icon"}) {
            const Rect& b = items.at(name);
            EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= w && b.y + b.h <= h) << name << " outside the window";
            EXPECT_TRUE(b.x >= cover.x + cover.w || b.x + b.w <= cover.x || b.y >= cover.y + cover.h ||
                        b.y + b.h <= cover.y)
                << name << " over the cover";
            EXPECT_EQ(magenta(b), 0) << name;
        }
        stbi_image_free(px);
    }
}

}  // namespace
