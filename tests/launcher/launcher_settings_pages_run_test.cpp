// The Settings pages and the Controller view of the real program's launcher under Xvfb, driven
// with xdotool and seen through X grabs: the Window size row names the window the game then opens,
// one Dithering row, Restore Defaults puts the rows back and keeps the cards' folder, the Hotkeys
// rows stay in their columns, a fresh install's keys show no clash, and the focus ring stays drawn
// after Back, a dialog and a key capture, with keys alone and with a pad alone, also inside the
// Controller view's cards; the CRT filter's scanline strength is a slider keys and a pad move.
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

struct Pages : testsupport::ProgramFolder {
    fs::path disc, data, trace;
    // The game keeps drawing until it is closed.
    Pages()
        : ProgramFolder(KESTRIVEL_PROGRAM),
          disc(boot_disc("bars.cue", "frame_bars")),
          data(dir / "data"),
          trace(dir / "items.txt") {
        fs::create_directories(data);
        // The picture packages an install carries beside the program.
        fs::create_directories(dir / "mods");
        fs::create_directory_symlink(fs::path(KESTRIVEL_PROGRAM).parent_path() / "mods" / "bundled",
                                     dir / "mods" / "bundled");
    }

    // The launcher on its own Xvfb screen; probe (shell text) runs beside it with $W the launcher
    // window and the helpers below; what it prints is returned. env: more variables for the
    // program, shell-quoted.
    std::string run(const std::string& probe, const std::string& env = "") const {
        const std::string cmd =
            "cd " + shell_quote(dir.path().string()) + " && env " + env +
            " LNG_ITEM_TRACE=" + shell_quote(trace.string()) + " " + shell_quote(exe.string()) + " --data-dir " +
            shell_quote(data.string()) + " --disc " + shell_quote(disc.string()) +
            " --launcher >out.txt 2>err.txt &\np=$!\nT=" + shell_quote(trace.string()) +
            "\nTOOL=" + shell_quote(KESTRIVEL_WINDOW_TOOL) + "\nXWAIT=" + testsupport::scaled_seconds(30) +
            "\nS=" + std::to_string(testsupport::time_scale()) + "\n" + R"SH(
has() { awk -v n="$1" '$1==n {f=1} END {exit !f}' "$T" 2>/dev/null; }
wait_for() { local n=0; until has "$1"; do n=$((n+1)); [ $n -gt $((300 * S)) ] && { echo "no $1"; return 1; }; sleep 0.05; done; }
usable() { local n=0; until awk -v n="$1" '$1==n && $6==1 {f=1} END {exit !f}' "$T" 2>/dev/null; do n=$((n+1)); [ $n -gt $((300 * S)) ] && { echo "no usable $1"; return 1; }; sleep 0.05; done; }
xy() { awk -v n="$1" '$1==n {x=$2+int($4/2); y=$3+int($5/2)} END {print x, y}' "$T"; }
click() { wait_for "$1" || return 1; sleep 0.5; set -- $(xy "$1"); xdotool mousemove --window "$W" "$1" "$2"; sleep 0.2; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1; sleep 0.5; }
rect() { awk -v n="$1" '$1==n {print}' "$T"; }
nav_now() { awk '/^nav_/ {print substr($1, 5)}' "$T" 2>/dev/null; }
key() { for k in "$@"; do xdotool key "$k"; sleep 0.15; done; }
settle() { local n=0; while [ "$(nav_now)" = "$1" ] && [ $n -lt $((60 * S)) ]; do n=$((n+1)); sleep 0.05; done; }
go() { local i=0 trail="" was; until [ "$(nav_now)" = "$2" ]; do i=$((i+1)); [ $i -gt 25 ] && { echo "not reached $2:$trail"; return 1; }; was=$(nav_now); xdotool key "$1"; settle "$was"; trail="$trail $(nav_now)"; done; }
at() { local n=0; until [ "$(nav_now)" = "$1" ]; do n=$((n+1)); [ $n -gt $((300 * S)) ] && { echo "not at $1: $(nav_now)"; return 1; }; sleep 0.05; done; }
off() { local n=0; while [ "$(nav_now)" = "$1" ] || [ -z "$(nav_now)" ]; do n=$((n+1)); [ $n -gt $((300 * S)) ] && { echo "still at $1"; return 1; }; sleep 0.05; done; }
gone() { local n=0; while has "$1"; do n=$((n+1)); [ $n -gt $((300 * S)) ] && { echo "still $1"; return 1; }; sleep 0.05; done; }
hold() { for k in "$@"; do xdotool keydown "$k"; sleep 0.2; xdotool keyup "$k"; sleep 0.2; done; }
moved() { local n=0; until grep '"scanline_strength" = ' "$(dirname "$T")/data/mods/state.toml" 2>/dev/null | grep -vq '"50"'; do n=$((n+1)); [ $n -gt $((150 * S)) ] && return 1; sleep 0.2; done; settle ""; sleep 0.5; }
W=$(timeout $XWAIT xdotool search --sync --name ' - Launcher$' | head -1)
xdotool windowsize --sync $W 1240 760; xdotool windowmove --sync $W 0 0; xdotool windowfocus --sync $W; sleep 1
)SH" + "(" + probe +
            ") >probe.txt 2>&1\n[ -n \"$(xdotool search --name ' - Launcher$')\" ] && \"$TOOL\" close $W\nwait $p\n";
        testsupport::write_text(dir / "run.sh", cmd);
        platform::ProcessOptions o = run_options();
        o.timeout_ms = testsupport::scaled_ms(90000);
        platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1280x800x24", {"sh", (dir / "run.sh").string()}), o);
        return testsupport::read_text(dir / "probe.txt") + "-- the program said:\n" +
               testsupport::read_text(dir / "out.txt") + testsupport::read_text(dir / "err.txt");
    }
};

// The five numbers after name in a probe's output ("name x y w h enabled"), empty when absent.
std::vector<int> rect_of(const std::string& out, const std::string& name) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        std::vector<int> r(5);
        if (words >> first && first == name && words >> r[0] >> r[1] >> r[2] >> r[3] >> r[4]) return r;
    }
    return {};
}

struct Picture {
    int w = 0, h = 0, n = 0;
    unsigned char* px = nullptr;
    explicit Picture(const fs::path& path) { px = stbi_load(path.c_str(), &w, &h, &n, 3); }
    ~Picture() { stbi_image_free(px); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    // Pixels of the focus ring's cyan in the band 1 to 5 pixels outside r.
    int ring_around(const std::vector<int>& r) const {
        int count = 0;
        for (int y = r[1] - 5; y < r[1] + r[3] + 5; ++y)
            for (int x = r[0] - 5; x < r[0] + r[2] + 5; ++x) {
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                if (x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3]) continue;
                const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
                count += std::abs(p[0] - 56) < 40 && std::abs(p[1] - 225) < 40 && std::abs(p[2] - 230) < 40;
            }
        return count;
    }
    // Pixels of the warning yellow inside r (the text of a clashing binding).
    int yellow_in(const std::vector<int>& r) const {
        int count = 0;
        for (int y = r[1]; y < r[1] + r[3] && y < h; ++y)
            for (int x = r[0]; x < r[0] + r[2] && x < w; ++x) {
                const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
                count += p[0] > 170 && p[1] > 110 && int(p[0]) - int(p[2]) > 100;
            }
        return count;
    }
};

class SettingsPages : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not available";
    }
};

// On a fresh install PLAY opens the game window at the size the Display tab's Window size row
// names (the game's own, which depends on the display: 640 x 480 on this 800-line screen), also
// after the View mode row alone was changed to 16:9 (kept in settings.toml; the window keeps its 480
// lines); the Image Quality card has one Dithering row.
TEST_F(SettingsPages, WindowSizeRowIsTheWindowTheGameOpens) {
    for (const int aspect_clicks : {0, 1}) {
        Pages f;
        std::string probe = "click settings; click settings_tab_display; wait_for display_tab_pgxp; sleep 1\n";
        for (int i = 0; i < aspect_clicks; ++i) probe += "click view_mode\n";
        probe +=
            "awk '/^window_size_|^mod_choice_.*dithering/ {print $1}' \"$T\"\n"
            "\"$TOOL\" shot $W display.png\n"
            "click play; G=$(timeout " +
            testsupport::scaled_seconds(30) +
            " xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' | head -1); sleep 2\n"
            "xdotool getwindowgeometry $G | grep Geometry; \"$TOOL\" close $G; sleep 1";
        const std::string out = f.run(probe);
        const size_t at = out.find("window_size_");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string shown = out.substr(at + 12, out.find('\n', at) - at - 12);
        EXPECT_EQ(shown, aspect_clicks ? "853x479" : "640x480") << out;
        EXPECT_NE(out.find("Geometry: " + shown + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("mod_choice_dithering\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("mod_choice_video.dithering"), std::string::npos) << out;
        EXPECT_TRUE(Picture(f.dir / "display.png").px) << out;
        if (aspect_clicks) {
            const std::string toml = testsupport::read_text(f.data / "settings.toml");
            EXPECT_NE(toml.find("aspect_ratio      = \"16:9\""), std::string::npos) << toml;
        }
    }
}

// Restore Defaults, confirmed in its dialog, puts back the volume, the antialiasing and dithering
// the settings file held, and keeps the memory-card folder the player chose.
TEST_F(SettingsPages, RestoreDefaultsPutsBackTheRowsAndKeepsTheCardFolder) {
    Pages f;
    const fs::path cards = f.dir / "my cards";
    fs::create_directories(cards);
    testsupport::write_text(f.data / "settings.toml",
                            "settings_format = 2\n\n[video]\nantialiasing_mode = \"fxaa_hq\"\ndithering = \"fine\"\n\n"
                            "[audio]\nvolume = 70\n\n[memcard]\ndir = \"" +
                                cards.string() + "\"\n");
    const std::string out = f.run(
        "click settings; click restore_defaults; wait_for restore_confirm; \"$TOOL\" shot $W restore.png\n"
        "click restore_confirm; sleep 1");
    EXPECT_TRUE(Picture(f.dir / "restore.png").px) << out;
    const std::string toml = testsupport::read_text(f.data / "settings.toml");
    EXPECT_NE(toml.find("volume = 100"), std::string::npos) << toml;
    EXPECT_NE(toml.find("antialiasing_mode = \"off\""), std::string::npos) << toml;
    EXPECT_NE(toml.find("dithering = \"on\""), std::string::npos) << toml;
    EXPECT_NE(toml.find(cards.string()), std::string::npos) << toml;
}

// The Hotkeys tab's Fullscreen row (three keys) ends before the next column starts; on a fresh
// install no key of the Controller view is marked as bound more than once.
TEST_F(SettingsPages, HotkeysFitTheirColumnsAndDefaultKeysDoNotClash) {
    Pages f;
    const std::string out = f.run(
        "click settings; click settings_tab_hotkeys; wait_for hk_0_del; sleep 1; \"$TOOL\" shot $W hotkeys.png\n"
        "rect hk_0_del; rect hk_0_chip_2; awk '/^hk_[0-9]+_chip_0 / {sub(/_chip_0/, \"_next\"); print}' \"$T\"\n"
        "click back; click dash_configure; wait_for bind_0_0; sleep 1; \"$TOOL\" shot $W keys.png\n"
        "for b in 0 1 2 3 16 17 6; do rect bind_${b}_0; done");
    // The first chip of the next action in Fullscreen's line, which starts the next column.
    const std::vector<int> del = rect_of(out, "hk_0_del");
    ASSERT_FALSE(del.empty()) << out;
    EXPECT_FALSE(rect_of(out, "hk_0_chip_2").empty()) << out;
    std::vector<int> next;
    for (int i = 1; i < 27 && next.empty(); ++i) {
        const std::vector<int> r = rect_of(out, "hk_" + std::to_string(i) + "_next");
        if (!r.empty() && r[1] == del[1]) next = r;
    }
    ASSERT_FALSE(next.empty()) << out;
    EXPECT_LE(del[0] + del[2], next[0]) << out;
    const Picture keys(f.dir / "keys.png");
    ASSERT_TRUE(keys.px) << out;
    // The d-pad, the left stick's up and down and Cross: the rows on screen at this size.
    for (const int b : {0, 1, 2, 3, 16, 17, 6}) {
        const std::vector<int> r = rect_of(out, "bind_" + std::to_string(b) + "_0");
        ASSERT_FALSE(r.empty()) << b << "\n" << out;
        EXPECT_EQ(keys.yellow_in(r), 0) << "binding " << b;
    }
}

}  // namespace

namespace {

// One step of a focus walk: the control the focus stood on (printed as "<step> <control>") and the
// window's picture then, which must show the focus ring around that control.
struct FocusStep {
    const char* step;
    const char* control;
    const char* shot;
};

// The launcher's test script for the SDL virtual pad: a button pressed and let go, and buttons
// pressed until the focus reaches a control.
enum PadButton { kPadCross = 0, kPadCircle = 1, kPadUp = 11, kPadDown = 12, kPadRight = 14 };

std::string pad_press(int button) {
    const std::string b = std::to_string(button);
    return "vpadbutton:0," + b + ",1;wait:2;vpadbutton:0," + b + ",0;wait:8;";
}

std::string pad_go(int button, const char* name) { return "vpadgo:0," + std::to_string(button) + "," + name + ";"; }

void expect_rings(const std::string& out, const fs::path& dir, const std::vector<FocusStep>& steps, const char* kept) {
    for (const FocusStep& s : steps) {
        SCOPED_TRACE(s.step);
        EXPECT_NE(out.find(std::string(s.step) + " " + s.control + "\n"), std::string::npos) << out;
        const std::vector<int> r = rect_of(out, s.control);
        ASSERT_FALSE(r.empty()) << out;
        const Picture shot(dir / s.shot);
        ASSERT_TRUE(shot.px) << out;
        EXPECT_GT(shot.ring_around(r), r[2]) << out;
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(dir / s.shot, std::string(keep) + kept + s.shot, fs::copy_options::overwrite_existing);
    }
}

// With keys alone, the focused control keeps its ring, drawn in the window the player sees with no
// arrow pressed after: Back from Settings (on the Settings button), a dialog closed with Escape
// (on the button that opened it), a key captured in the Controller view (on the binding), Back out
// of the binding card and then from that scrolled view (on Configure, scrolled into view), and a
// row walked to on the Mods page, whose details are then that row's.
TEST_F(SettingsPages, TheFocusStaysDrawnForKeys) {
    Pages f;
    const std::string out = f.run(
        "go Up settings && key Return && wait_for restore_defaults && off settings && key Escape"
        " && wait_for dash_configure && at settings && sleep 0.3 && echo \"back $(nav_now)\" && rect settings"
        " && \"$TOOL\" shot $W back.png\n"
        "key Return; wait_for restore_defaults; go Down play && go Left restore_defaults && key Return"
        " && wait_for restore_cancel && off restore_defaults && key Escape && gone restore_cancel"
        " && at restore_defaults && sleep 0.3 && echo \"dialog $(nav_now)\" && rect restore_defaults"
        " && \"$TOOL\" shot $W dialog.png\n"
        "key Escape; wait_for dash_configure; go Right mods && go Down cover_fetch && key Right"
        " && go Down dash_configure && key Return && wait_for bind_0_0 && go Down cfg_binds && key Return"
        " && go Up bind_0_0 && key Return && wait_for bind_capture_prompt && key k && gone bind_capture_prompt"
        " && at bind_0_0 && sleep 0.3 && echo \"capture $(nav_now)\" && rect bind_0_0 && \"$TOOL\" shot $W capture.png\n"
        "key Escape; at cfg_binds; key Escape; wait_for desk_icon; at dash_configure; sleep 0.3;"
        " echo \"configure $(nav_now)\"; rect dash_configure;"
        " \"$TOOL\" shot $W configure.png\n"
        "go Up settings && go Right mods && key Return && wait_for mods_page_features && off mods"
        " && go Down mod_switch_8mb-ram && key Down && off mod_switch_8mb-ram && n=$(nav_now)"
        " && wait_for \"mod_feature_detail_${n#mod_*_}\" && echo \"mods $n\""
        " && awk '/^mod_feature_detail_/ {print $1}' \"$T\"\n");
    expect_rings(out, f.dir.path(),
                 {{"back", "settings", "back.png"},
                  {"dialog", "restore_defaults", "dialog.png"},
                  {"capture", "bind_0_0", "capture.png"},
                  {"configure", "dash_configure", "configure.png"}},
                 ".");
    // The Mods page's details are those of the row the focus stands on ("mod_switch_<id>" or
    // "mod_feature_<id>").
    const size_t mods = out.find("mods mod_");
    ASSERT_NE(mods, std::string::npos) << out;
    std::string id = out.substr(mods + 9, out.find('\n', mods) - mods - 9);
    id = id.substr(id.find('_') + 1);
    EXPECT_NE(out.find("\nmod_feature_detail_" + id + "\n"), std::string::npos) << id << "\n" << out;
}

// The same with a pad alone (an SDL virtual pad the launcher's test script presses): a row walked
// to on the Mods page shows its ring and its details, and Circle back to the dashboard rings the
// Mods button that opened the page.
TEST_F(SettingsPages, TheFocusStaysDrawnForAPad) {
    Pages f;
    const auto press = pad_press;
    const auto go = pad_go;
    const int a = kPadCross, b = kPadCircle, up = kPadUp, down = kPadDown, right = kPadRight;
    const std::string script = "wait:90;" + press(b) + go(up, "settings") + go(right, "mods") + press(a) +
                               go(down, "mod_switch_bezel") + "wait:120;" + press(b) + "wait:600";
    const std::string out = f.run(
        "wait_for nav_mod_switch_bezel && sleep 0.5 && echo \"mods $(nav_now)\" && rect mod_switch_bezel"
        " && awk '/^mod_feature_detail_/ {print $1}' \"$T\" && \"$TOOL\" shot $W mods.png\n"
        "wait_for view_0 && wait_for nav_mods && sleep 0.5 && echo \"back $(nav_now)\" && rect mods"
        " && \"$TOOL\" shot $W back.png\n",
        "LNG_TEST_VPADS=1 SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1 LNG_SCRIPT=" + shell_quote(script));
    EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
    EXPECT_NE(out.find("\nmod_feature_detail_bezel\n"), std::string::npos) << out;
    expect_rings(out, f.dir.path(), {{"mods", "mod_switch_bezel", "mods.png"}, {"back", "mods", "back.png"}}, ".pad.");
}

// The scanline strength the mods' state file holds moved up from its default of 50: five steps
// at least (a slow frame can repeat a held step), never past the slider's end.
void expect_moved_up(const fs::path& data) {
    const std::string state = testsupport::read_text(data / "mods" / "state.toml");
    const std::string key = "\"scanline_strength\" = \"";
    const size_t at = state.find(key);
    ASSERT_NE(at, std::string::npos) << state;
    const int value = std::atoi(state.c_str() + at + key.size());
    EXPECT_GE(value, 55) << state;
    EXPECT_LE(value, 100) << state;
}

// Settings › Display › Presentation's CRT "Scanline strength" is a slider like the page's other
// numbers, reached and moved with keys alone and with a pad alone: the filter switched on, the
// slider taken (Space or Cross), five steps right and let go; the value then is in the mods' state
// file and the slider is drawn with its ring.
TEST_F(SettingsPages, TheScanlineStrengthIsASliderForKeysAndAPad) {
    Pages f;
    const std::string keys = f.run(
        "go Up settings && key Return && wait_for restore_defaults && sleep 0.5 && go Right settings_tab_display"
        " && key Return && wait_for display_cards_side && go Down display_cards_side"
        " && go Right display_tab_presentation && key Return && wait_for switch_psx.enhancement.crt-filter"
        " && go Down ui_scale && go Right switch_psx.enhancement.crt-filter && key Return"
        " && usable mod_slider_scanline_strength && go Down mod_slider_scanline_strength"
        " && hold space Right Right Right Right Right space && moved && echo \"slider $(nav_now)\""
        " && rect mod_slider_scanline_strength && \"$TOOL\" shot $W slider.png\n");
    EXPECT_EQ(keys.find("not reached"), std::string::npos) << keys;
    expect_rings(keys, f.dir.path(), {{"slider", "mod_slider_scanline_strength", "slider.png"}}, ".");
    expect_moved_up(f.data);

    Pages g;
    const int a = kPadCross, b = kPadCircle, up = kPadUp, down = kPadDown, right = kPadRight;
    std::string script = "wait:90;" + pad_press(b) + pad_go(up, "settings") + pad_press(a) +
                         pad_go(right, "settings_tab_display_open") + pad_go(down, "display_cards_side") +
                         pad_go(right, "display_tab_presentation") + pad_press(a) + pad_go(down, "ui_scale") +
                         pad_go(right, "switch_psx.enhancement.crt-filter") + pad_press(a) +
                         pad_go(down, "mod_slider_scanline_strength") + pad_press(a);
    for (int i = 0; i < 5; ++i) script += pad_press(right);
    script += pad_press(a) + "wait:600";
    const std::string pad = g.run(
        "moved; echo \"slider $(nav_now)\"; rect mod_slider_scanline_strength;"
        " \"$TOOL\" shot $W slider.png\n",
        "LNG_TEST_VPADS=1 SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1 LNG_SCRIPT=" + shell_quote(script));
    EXPECT_EQ(pad.find("not reached"), std::string::npos) << pad;
    expect_rings(pad, g.dir.path(), {{"slider", "mod_slider_scanline_strength", "slider.png"}}, ".pad.");
    expect_moved_up(g.data);
}

}  // namespace

namespace {

// A row of the source list is ringed on its own edge, not around it: the band is taken 2 pixels
// inside the row.
void expect_list_ring(const std::string& out, const fs::path& dir) {
    EXPECT_NE(out.find("source src_none\n"), std::string::npos) << out;
    std::vector<int> r = rect_of(out, "src_none");
    ASSERT_FALSE(r.empty()) << out;
    r = {r[0] + 2, r[1] + 2, r[2] - 4, r[3] - 4};
    const Picture shot(dir / "source.png");
    ASSERT_TRUE(shot.px) << out;
    EXPECT_GT(shot.ring_around(r), r[2]) << out;
}

// The Controller view's source and binding cards, walked inside with keys alone and with a pad
// alone: Enter or Cross goes into a card, each source in the source list and each binding (the
// last row's second key here) takes the focus with its ring drawn, and Back (Escape or Circle)
// returns the focus, drawn, to the card, the view still open.
TEST_F(SettingsPages, TheControllerCardsAreWalkedInside) {
    // The pad's script walks by itself; these steps watch it and grab each stop.
    const std::string steps =
        "echo \"src_card $(nav_now)\"; rect cfg_src; \"$TOOL\" shot $W src_card.png\n"
        "wait_for nav_src_none && sleep 0.5 && echo \"source $(nav_now)\" && rect src_none"
        " && \"$TOOL\" shot $W source.png\n"
        "wait_for nav_cfg_deadzone && sleep 0.5 && echo \"deadzone $(nav_now)\" && rect cfg_deadzone"
        " && \"$TOOL\" shot $W deadzone.png\n"
        "wait_for nav_cfg_src && sleep 0.5 && echo \"src_back $(nav_now)\" && rect cfg_src"
        " && \"$TOOL\" shot $W src_back.png\n"
        "wait_for nav_bind_19_1 && sleep 0.5 && echo \"binding $(nav_now)\" && rect bind_19_1"
        " && \"$TOOL\" shot $W binding.png\n"
        "wait_for nav_cfg_binds && sleep 0.5 && echo \"binds_back $(nav_now)\" && rect cfg_binds"
        " && \"$TOOL\" shot $W binds_back.png; awk '/^view_/ {print $1}' \"$T\"\n";
    const std::vector<FocusStep> rings = {{"src_card", "cfg_src", "src_card.png"},
                                          {"deadzone", "cfg_deadzone", "deadzone.png"},
                                          {"src_back", "cfg_src", "src_back.png"},
                                          {"binding", "bind_19_1", "binding.png"},
                                          {"binds_back", "cfg_binds", "binds_back.png"}};
    {
        SCOPED_TRACE("keys");
        Pages f;
        const auto shot = [](const char* step, const char* control) {
            return std::string(" && sleep 0.5 && echo \"") + step + " $(nav_now)\" && rect " + control +
                   " && \"$TOOL\" shot $W " + step + ".png";
        };
        const std::string out = f.run(
            "go Up settings && go Right mods && go Down cover_fetch && key Right && go Down dash_configure"
            " && key Return && wait_for cfg_binds && go Down cfg_src" +
            shot("src_card", "cfg_src") +
            " && sleep 0.5 && key Return && wait_for nav_cfg_source && sleep 0.5 && key Return && sleep 0.5"
            " && go Up src_none" +
            shot("source", "src_none") + " && key Escape && go Down cfg_deadzone" + shot("deadzone", "cfg_deadzone") +
            " && key Escape" + shot("src_back", "cfg_src") +
            " && go Down cfg_binds && sleep 0.5 && key Return && sleep 0.5 && go Down bind_19_0 && go Right bind_19_1" +
            shot("binding", "bind_19_1") + " && key Escape" + shot("binds_back", "cfg_binds") +
            "; awk '/^view_/ {print $1}' \"$T\"\n");
        expect_rings(out, f.dir.path(), rings, ".keys.");
        expect_list_ring(out, f.dir.path());
        EXPECT_NE(out.find("\nview_2\n"), std::string::npos) << out;
    }
    {
        SCOPED_TRACE("pad");
        Pages f;
        const auto press = pad_press;
        const auto go = pad_go;
        const int a = kPadCross, b = kPadCircle, up = kPadUp, down = kPadDown, right = kPadRight;
        const std::string script = "wait:90;" + press(b) + go(up, "settings") + go(right, "mods") +
                                   go(down, "cover_fetch") + press(right) + go(down, "dash_configure") + press(a) +
                                   "wait:30;" + go(down, "cfg_src") + "wait:90;" + press(a) + go(down, "cfg_source") +
                                   press(a) + go(up, "src_none") + "wait:90;" + press(b) + go(down, "cfg_deadzone") +
                                   "wait:90;" + press(b) + "wait:90;" + go(down, "cfg_binds") + press(a) +
                                   go(down, "bind_19_0") + go(right, "bind_19_1") + "wait:90;" + press(b) + "wait:600";
        const std::string out = f.run("wait_for nav_cfg_src && sleep 0.5 && (\n" + steps + ")",
                                      "LNG_TEST_VPADS=1 SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1 LNG_SCRIPT=" +
                                          shell_quote(script));
        EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
        expect_rings(out, f.dir.path(), rings, ".pad.");
        expect_list_ring(out, f.dir.path());
        EXPECT_NE(out.find("\nview_2\n"), std::string::npos) << out;
    }
}

}  // namespace
