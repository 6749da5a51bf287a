// The dashboard and its panels drawn headless (Dear ImGui without a renderer), read back through
// the item trace; the pickers with stand-in zenity scripts; the built-in browser; the artwork scan
// and the start-from list's texts and thumbnails.
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_memcard_blank.h"
#include "launcher/launcher_memcard_target.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/ui/card_manager.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// One line of the item trace: position, size and the enabled flag. frames() keeps an entry when
// all five numbers were read, so the -1 in enabled marks a Rect that was not filled from the
// trace.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
};

// One Dear ImGui context without a renderer; each frame draws into one full-size window and the
// item trace of the last frame is read back.
class Gui : public testing::Test {
protected:
    // Fresh for each test, unlike the shared folder that holds the trace.
    testsupport::TempDir tmp;
    // A member because g_th points at it for the length of the test.
    LauncherTheme theme{};
    fs::path trace;

    void SetUp() override {
        // One trace file for every test here.
        static testsupport::TempDir shared;  // removed at exit
        trace = shared.path() / "items.txt";
        ::setenv("LNG_ITEM_TRACE", trace.c_str(), 1);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps Dear ImGui from loading or writing a window settings file in the working
        // directory, which would carry layout from one run to the next.
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->AddFontDefault();
        // Asking for the pixels is what builds the font atlas. NewFrame needs a built atlas, and
        // with no renderer nothing else would ask; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        launcher_theme_by_name(&theme, "psx");
        // The panels read the theme through this global, so it has to be set again for each
        // fixture object, whose theme has its own address.
        g_th = &theme;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // Draws until name is traced, then presses and releases the mouse on it.
    void click(float w, float h, const std::function<void()>& draw, const char* name) {
        // A first round of frames settles the layout and yields the rectangle; the second round
        // must draw the same layout, or the mouse lands elsewhere.
        const auto items = frames(w, h, draw);
        // A failed assertion here leaves click() alone and not the calling test, which goes on to
        // its own checks.
        ASSERT_TRUE(items.count(name)) << name;
        const Rect r = items.at(name);
        ImGuiIO& io = ImGui::GetIO();
        // Dear ImGui buttons answer to a release over the item that took the press, so the steps
        // are spread over frames: 0 hovers, 1 presses, 2 releases, 3 draws the result. An item at
        // x 100 with width 40 is hit at x 120.
        frames(w, h, draw, 4, [&](int i) {
            io.MousePos = ImVec2(float(r.x + r.w / 2), float(r.y + r.h / 2));
            io.MouseDown[0] = i == 1;
        });
    }

    // Draws count frames and returns the traced items by name. More than one frame is the default
    // because Dear ImGui sizes windows and children from what the frame before measured. If a name
    // is traced twice, the later line wins.
    std::map<std::string, Rect> frames(float w, float h, const std::function<void()>& draw, int count = 4,
                                       const std::function<void(int)>& input = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        // Dear ImGui asserts on a step of zero after the first frame; a fixed step also keeps
        // timing independent of the machine.
        io.DeltaTime = 1.f / 60.f;
        for (int i = 0; i < count; ++i) {
            // Input goes in before NewFrame, which is where Dear ImGui takes over the mouse state
            // for the frame.
            if (input) input(i);
            ImGui::NewFrame();
            item_trace_begin_frame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(w, h));
            ImGui::Begin(
                "##t", nullptr,
                ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
            draw();
            ImGui::End();
            item_trace_end_frame();
            ImGui::Render();
        }
        std::map<std::string, Rect> out;
        std::ifstream in(trace);
        std::string line;
        // A line holds a name and five integers. The width of 63 leaves room for the terminator in
        // n, and %s stops at a blank, so a line that does not give all six values is skipped.
        while (std::getline(in, line)) {
            char n[64] = "";
            Rect r;
            if (std::sscanf(line.c_str(), "%63s %d %d %d %d %d", n, &r.x, &r.y, &r.w, &r.h, &r.enabled) == 6)
                out[n] = r;
        }
        return out;
    }
};

// Hands out the one static model after wiping it, so a second call in a test resets the object
// that the first reference still names. The profile is kept by address and must live as long as
// the model is used with it.
LauncherModel& psx_model(const LauncherSystemProfile* profile = &kSystemProfilePsx) {
    static LauncherModel m;
    // Clears all strings, flags and pointers left by the test before, among them the netplay and
    // card service pointers that some tests set.
    std::memset(&m, 0, sizeof m);
    m.profile = profile;
    m.media_noun = "disc";
    m.players = 2;
    m.start_from_available = true;
    // Zero is the index of the first entry, so "nothing selected" has to be written after the
    // wipe.
    m.start_selected = -1;
    m.settings.memcard_enabled[0] = m.settings.memcard_enabled[1] = 1;
    return m;
}

// Checks the two width breakpoints from both sides: columns begin at 820, and the start-from box
// moves beside the right column at beside_at.
TEST_F(Gui, DashboardLayoutsByWidth) {
    LauncherModel& m = psx_model();
    // Window padding 8 on both sides, a 400-pixel left column and a 16-pixel gap: the start-from
    // box goes beside at a free width of 608 + 16 + 300 after the left column.
    const float beside_at = 16.f + 400.f + 16.f + 608.f + 16.f + 300.f;
    // Adds up to 1356, so the case at 1355 still stacks the box under the right column and the one
    // at 1356 puts it beside.
    struct Case {
        float width;
        bool columns, beside;
    } const cases[] = {{819, false, false}, {820, true, false}, {beside_at - 1, true, false}, {beside_at, true, true}};
    for (const Case& c : cases) {
        const auto items = frames(c.width, 3000, [&] { draw_dashboard(&m, &theme, int(c.width)); });
        ASSERT_TRUE(items.count("game")) << c.width;
        ASSERT_TRUE(items.count("start_from")) << c.width;
        EXPECT_EQ(items.count("dash_l"), c.columns ? 1u : 0u) << c.width;
        // Without columns there is no dash_l to look up, and at() would throw.
        if (!c.columns) continue;
        EXPECT_EQ(items.at("dash_l").w, 400) << c.width;
        const Rect r = items.at("dash_r"), s = items.at("start_from");
        // Beside means starting past the right edge of dash_r, whose width is then held at 608;
        // stacked means the same left edge but lower down.
        if (c.beside) {
            EXPECT_EQ(r.w, 608) << c.width;
            EXPECT_GT(s.x, r.x + r.w) << c.width;
        } else {
            EXPECT_EQ(s.x, r.x) << c.width;
            EXPECT_GT(s.y, r.y) << c.width;
        }
    }
    EXPECT_EQ(launcher_panel_find("x"), nullptr);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("game"), nullptr), 1);
    // The list of panel ids ends with a null pointer, which stands in for a count.
    const char* const only_game[] = {"game", nullptr};
    EXPECT_EQ(find_composed(only_game, "save", &m), nullptr);  // registered, available, not composed
    EXPECT_NE(find_composed(only_game, "game", &m), nullptr);
}

TEST_F(Gui, SaveCardsWideCompactAndGrid) {
    // The padding takes 8 pixels on both sides: 496 leaves a region of 480 and the wide card, 495
    // leaves 479 and the compact one.
    LauncherModel& m = psx_model();
    // The card region is the window's width less its padding.
    for (const auto& [width, wide] : {std::pair{496.f, true}, std::pair{495.f, false}}) {
        const auto items = frames(width, 800, [&] { panel_save_draw(&m, &theme); });
        EXPECT_EQ(items.count("card_wide"), wide ? 1u : 0u) << width;
        EXPECT_EQ(items.count("card_compact"), wide ? 0u : 1u) << width;
    }
    // A copy, so that the shared profile stays as it is, and static because the static model goes
    // on holding its address after the test returns.
    static LauncherSystemProfile grid = kSystemProfilePsx;
    grid.tabbed = 0;
    // The same object as m, wiped and given the other profile; m must not be relied on for its
    // former state from here on.
    LauncherModel& g = psx_model(&grid);
    // Two cards of 300 with a gap of 8 need 608. A window of 636 leaves 620, which holds them side
    // by side; 615 leaves 599, so the second card drops below the first.
    for (const auto& [width, columns] : {std::pair{636.f, 2}, std::pair{615.f, 1}}) {
        const auto items = frames(width, 900, [&] { panel_save_draw(&g, &theme); });
        ASSERT_TRUE(items.count("mcc0") && items.count("mcc1")) << width;
        if (columns == 2) {
            EXPECT_EQ(items.at("mcc1").y, items.at("mcc0").y) << width;
            EXPECT_EQ(items.at("mcc1").x, items.at("mcc0").x + 300 + 8) << width;
        } else {
            EXPECT_GT(items.at("mcc1").y, items.at("mcc0").y) << width;
        }
    }
}

// Counts set bits 0 to 14 as used blocks: 0x0025 has bits 0, 2 and 5, which makes three. The name
// is the file name after the last slash of either kind; an empty path or one ending in a slash
// falls back to the slot number counted from one.
TEST(SaveCards, UsedBlocksAndNames) {
    EXPECT_EQ(memcard_used_count(0x0025), 3);
    EXPECT_EQ(memcard_used_count(0x8025), 3);  // bit 15 is not a block
    EXPECT_EQ(memcard_used_count(0x7fff), 15);
    char name[40];
    const struct {
        const char* path;
        int slot;
        const char* name;
    } cases[] = {{"/cards/", 0, "Memory Card 1"},
                 {"", 1, "Memory Card 2"},
                 {"/cards/a.mcd", 0, "a.mcd"},
                 {"C:\\cards\\b.mcr", 1, "b.mcr"}};
    for (const auto& c : cases) {
        memcard_card_name(c.path, c.slot, name, sizeof name);
        EXPECT_STREQ(name, c.name) << c.path;
    }
}

// Goes through three entries: a timed one, one on a second disc, and one whose codegen value
// brings up the warning once it is selected.
TEST_F(Gui, StartFromTextsWarningAndThumbnails) {
    LauncherModel& m = psx_model();
    // Zeroed, so fields not set below, such as those for the thumbnail, are empty.
    LauncherStartEntry e[3]{};
    e[0].kind = 2;
    e[0].power_on = 1;
    // 3725 seconds at 60 frames a second is 1 h 2 min 5 s; the text shows hours and minutes, so
    // "1:02", and drops the seconds.
    e[0].frames = 3725 * 60;
    std::strcpy(e[0].label, "Run");
    e[1].kind = 1;
    e[1].disc = 2;
    std::strcpy(e[1].label, "Name");
    e[2].kind = 1;
    // Of the three entries this alone has a codegen value set. Together with codegen_known below
    // it is what the warning checks further down rely on.
    e[2].codegen = 2;
    std::strcpy(e[2].label, "Old");
    LauncherStartScanInfo info{};
    info.codegen_known = 1;
    launcher_model_set_start_entries(&m, e, 3, &info);
    char title[256], sub[256];
    start_entry_texts(&m, 0, title, sizeof title, sub, sizeof sub);
    // The bytes C2 B7 are the middle dot in UTF-8. The searched text starts with a separator, so
    // some other text comes before it, which is not compared.
    EXPECT_NE(std::string(sub).find(" \xC2\xB7 1:02 \xC2\xB7 from power-on"), std::string::npos) << sub;
    start_entry_texts(&m, 1, title, sizeof title, sub, sizeof sub);
    EXPECT_STREQ(title, "Name \xC2\xB7 Disc 2");

    // The child is closed here just in the branch where begin_auto_child returned false; in the
    // other branch draw_start_from is left to close it. Dear ImGui needs begin and end to pair up
    // in both.
    auto draw = [&] {
        if (begin_auto_child("start_from", 0.f, 0.f, true))
            draw_start_from(&m, &theme);
        else
            end_auto_child();
    };
    // The warning follows the selection: absent with none, present for entry 2, and gone again
    // after deselecting, so it is not left over from an earlier frame.
    EXPECT_EQ(frames(600, 900, draw).count("start_warning"), 0u);
    launcher_model_select_start(&m, 2);
    EXPECT_EQ(frames(600, 900, draw).count("start_warning"), 1u);
    launcher_model_select_start(&m, -1);
    EXPECT_EQ(frames(600, 900, draw).count("start_warning"), 0u);

    // Two pixels of four bytes in blue, green, red order. The 9 in the fourth byte must not come
    // through: the output swaps the outer channels and writes 255 as alpha, so 1, 2, 3, 9 becomes
    // 3, 2, 1, 255.
    const uint8_t bgr[8] = {1, 2, 3, 9, 10, 20, 30, 9};
    uint8_t rgba[8];
    start_thumb_bgr_to_rgba(bgr, 2, rgba);
    const uint8_t want[8] = {3, 2, 1, 255, 30, 20, 10, 255};
    EXPECT_EQ(std::memcmp(rgba, want, 8), 0);
    // A thumbnail that cannot be read is cached too, so two entries on it read it once.
    const int before = start_thumb_cache_size();
    const std::string missing = (tmp.path() / "none.bin").string();
    EXPECT_EQ(start_thumb_texture(missing.c_str(), 64, 2, 1).id, 0u);
    EXPECT_EQ(start_thumb_texture(missing.c_str(), 64, 2, 1).id, 0u);
    EXPECT_EQ(start_thumb_cache_size(), before + 1);
    // The same path with another second argument is a separate cache entry, so the key is more
    // than the file name.
    start_thumb_texture(missing.c_str(), 65, 2, 1);
    EXPECT_EQ(start_thumb_cache_size(), before + 2);
}

// Maps disc_status to the traced verdict name for the values 0 to 3, then writes the desktop icon
// from a picture that is not square.
TEST_F(Gui, VerdictHeadlineAndDesktopIcon) {
    LauncherModel& m = psx_model();
    std::strcpy(m.rom_path, "/games/x.cue");
    const struct {
        int status;
        const char* traced;
    } cases[] = {{1, "verdict:1"}, {2, "verdict:2"}, {3, "verdict:3"}, {0, "verdict:0"}};
    for (const auto& c : cases) {
        m.disc_status = c.status;
        const auto items = frames(420, 900, [&] { draw_verdict_block(&m, &theme, 400.f, false, false); });
        EXPECT_TRUE(items.count(c.traced)) << c.status;
    }
    EXPECT_FLOAT_EQ(kErrorRed.x, 0.945f);
    EXPECT_FLOAT_EQ(kErrorRed.y, 0.322f);
    EXPECT_FLOAT_EQ(kErrorRed.z, 0.322f);

    std::snprintf(m.user_dir, sizeof m.user_dir, "%s/", tmp.path().c_str());
    // 300 by 200 pixels of four bytes, 240000 in all, each byte set to 200.
    std::vector<uint8_t> px(300 * 200 * 4, 200);
    icon_write(&m, px.data(), 300, 200, false);
    // One call writes both formats, while the line shown to the user names the .ico.
    EXPECT_TRUE(fs::exists(tmp.path() / "launcher-icon.ico"));
    EXPECT_TRUE(fs::exists(tmp.path() / "launcher-icon.png"));
    EXPECT_STREQ(g_cover_line, "Icon saved in the game folder: launcher-icon.ico");
}

// The scan goes by name, type and size and does not decode: files holding a single "x" are still
// listed.
TEST(Artwork, RankedPicturesOnlyAndPlainNames) {
    testsupport::TempDir dir;
    const fs::path art = dir.path() / "SLUS-00001";
    fs::create_directories(art);
    // Mixed case on purpose, since neither the extension nor the ranked word may depend on it;
    // notes.txt is the one that is no picture.
    for (const char* n : {"Disc.PNG", "back.jpg", "FRONT.jpeg", "notes.txt", "zz.tga"})
        testsupport::write_text(art / n, "x");
    // The link points at a picture that is listed itself, yet the link must stay out of the
    // result.
    fs::create_symlink(art / "back.jpg", art / "link.png");
    // The comma expression creates the file first, because resize_file needs an existing one.
    // Growing it to 40 MiB makes it too large to be listed.
    fs::resize_file((testsupport::write_text(art / "big.png", "x"), art / "big.png"), 40ull << 20);
    std::vector<std::string> names;
    for (const std::string& p : launcher_artwork::scan(dir.path().string(), "SLUS-00001"))
        names.push_back(fs::path(p).filename().string());
    // Ranked words come first, in the order front, back, disc, and a name with none of them
    // follows. Plain alphabetical order would put back.jpg ahead of FRONT.jpeg.
    EXPECT_EQ(names, (std::vector<std::string>{"FRONT.jpeg", "back.jpg", "Disc.PNG", "zz.tga"}));
    // This folder exists and holds a picture, so an empty answer for "a b" shows that the name
    // itself is refused.
    fs::create_directories(dir.path() / "a b");
    testsupport::write_text(dir.path() / "a b" / "front.png", "x");
    for (const std::string& bad :
         {std::string("../x"), std::string(".hidden"), std::string("a b"), std::string(65, 'a'), std::string()})
        EXPECT_TRUE(launcher_artwork::scan(dir.path().string(), bad).empty()) << bad;
    // A name with both words takes the better rank, that of front.
    EXPECT_EQ(launcher_artwork::rank("/x/front_back.png"), 0);
}

// A stand-in zenity on PATH (and nothing else), for the pickers.
struct FakeZenity {
    // Destroyed after the destructor body has run, so PATH no longer names the folder when it is
    // removed.
    testsupport::TempDir bin;
    std::string old_path;
    explicit FakeZenity(const std::string& body) {
        const fs::path z = bin.path() / "zenity";
        testsupport::write_text(z, "#!/bin/sh\n" + body + "\n");
        ::chmod(z.c_str(), 0755);
        // Copied into a string, as the pointer from getenv may not survive the setenv below. The
        // new PATH puts the script's folder first, so the script is found before any zenity in
        // /usr/bin, while the shell's usual tools stay within reach.
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~FakeZenity() { ::setenv("PATH", old_path.c_str(), 1); }
};

// The three kinds of answer: exit 0 passes the printed path on, exit 1 is a cancel and gives one
// call with null, and exit 5 counts as a failure, which opens the built-in browser and leaves the
// callback uncalled for now.
TEST(Pickers, DesktopAnswersAndTheBuiltInFallback) {
    testsupport::TempDir dir;
    const std::string chosen = (dir.path() / "game.cue").string();
    testsupport::write_text(chosen, "x");
    // 600 characters with the slash; the callback receives the first 511, which is a 512-byte
    // buffer less its terminator.
    const std::string long_name = "/" + std::string(599, 'a');
    struct Case {
        std::string script;
        int calls;
        std::string path;  // "-" for a null path
        bool builtin;
    } const cases[] = {
        {"echo '" + chosen + "'; exit 0", 1, chosen, false},
        {"exit 1", 1, "-", false},
        {"exit 5", 0, "", true},
        {"printf '%s' '" + long_name + "'; exit 0", 1, long_name.substr(0, 511), false},
    };
    for (const Case& c : cases) {
        // Both globals outlive a pick. A failure remembered from the exit 5 case would otherwise
        // reach into the next one.
        g_picker = PickerState{};
        g_native_picker_failed = false;
        FakeZenity z(c.script);
        int calls = 0;
        std::string got;
        // The counters are read straight after the return, so a desktop answer has to arrive
        // during this call.
        ui_pick_file(nullptr, "Select disc", {}, nullptr, [&](const char* p) {
            ++calls;
            got = p ? p : "-";
        });
        EXPECT_EQ(calls, c.calls) << c.script;
        // With no call got stays empty and there is no path to compare.
        if (c.calls) {
            EXPECT_EQ(got, c.path) << c.script;
        }
        EXPECT_EQ(g_picker.open, c.builtin) << c.script;
        EXPECT_EQ(g_native_picker_failed, c.builtin) << c.script;
    }
    // The loop can leave the browser open or the failure flag set, which later tests must not
    // inherit.
    g_picker = PickerState{};
    g_native_picker_failed = false;
}

TEST(BuiltInBrowser, ListingSaveCancelAndReplacement) {
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "b");
    fs::create_directories(d / "A");
    // X.CUE must match "*.cue" despite its case, while x.cue.bak must not, although it contains
    // the extension.
    for (const char* n : {"X.CUE", "x.cue.bak", "a.cue", "c.bin"}) testsupport::write_text(d / n, "x");
    // The target "gone" is not created, so the link leads nowhere and has to be missing from the
    // listing.
    fs::create_symlink(d / "gone", d / "dangling.cue");
    PickRequest open;
    open.patterns = {"*.cue"};
    open.start_path = d.string();
    // Opening comes before listing because builtin_picker_list is not handed the pattern; it takes
    // it from the open request.
    open_builtin_picker(nullptr, std::move(open));
    bool opened = false;
    std::vector<std::string> names;
    for (const PickerEntry& e : builtin_picker_list(d.c_str(), 0, &opened))
        names.push_back(fs::path(e.path).filename().string());
    EXPECT_TRUE(opened);
    // Folders come before files, and both groups sort without regard to case; in byte order X.CUE
    // would come before a.cue.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "a.cue", "X.CUE"}));
    // The list is ignored here. The opened flag is what tells a folder that cannot be read from an
    // empty one.
    builtin_picker_list((d / "missing").c_str(), 0, &opened);
    EXPECT_FALSE(opened);
    std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", (d / "missing").c_str());
    builtin_picker_folder_entered();
    EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");

    // Save mode: a typed name lands in the shown folder; an existing one asks to overwrite first.
    int calls = 0;
    std::string got;
    PickRequest save;
    // Mode 1 is the save mode, in which the name field counts.
    save.mode = 1;
    save.start_path = d.string();
    save.on_pick = [&](const char* p) {
        ++calls;
        got = p ? p : "-";
    };
    open_builtin_picker(nullptr, std::move(save));
    std::strcpy(g_picker.name, "a.cue");
    builtin_picker_action();
    EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
    // The first press just arms the overwrite, so the callback must not have run yet; a second
    // press would be the consent.
    EXPECT_TRUE(g_picker.overwrite_armed);
    EXPECT_EQ(calls, 0);
    std::strcpy(g_picker.name, "");
    builtin_picker_action();
    EXPECT_STREQ(g_picker.message, "Type a file name to save as.");

    // A second request drops the first one's callback uncalled; Cancel calls back once with null.
    int first = 0, second = 0;
    PickRequest r1, r2;
    r1.on_pick = [&](const char*) { ++first; };
    // The weights let one sum tell the outcomes apart: one null call gives 1, two give 2, and a
    // call with a path adds 100.
    r2.on_pick = [&](const char* p) { second += p ? 100 : 1; };
    open_builtin_picker(nullptr, std::move(r1));
    open_builtin_picker(nullptr, std::move(r2));
    builtin_picker_finish(nullptr);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(g_picker.open);
}

// New starts in the cards folder under a free card name; a name without an extension becomes a
// card's; the disc file, typed by hand and confirmed, is refused and left as it was.
TEST(BuiltInBrowser, NewMemoryCardOnlyInTheCardPattern) {
    testsupport::TempDir cards, discs;
    LauncherModel& m = psx_model();
    testsupport::write_text(discs / "game.cue", "FILE \"game.bin\" BINARY\n");
    // card1 exists on disk, while card2 is merely named in the settings of the second slot. The
    // proposed names below depend on that difference.
    ASSERT_EQ(dravikui_memcard_format_file((cards / "card1.mcd").c_str()), 0);
    std::strcpy(m.settings.memcard_path[0], (cards / "card1.mcd").c_str());
    std::strcpy(m.settings.memcard_path[1], (cards / "card2.mcd").c_str());
    std::snprintf(m.rom_path, sizeof m.rom_path, "%s", (discs / "game.cue").c_str());
    // A process-wide setting, put back to null at the end of the test.
    launcher_memcard_set_cards_folder(cards.path().c_str());
    // Starts a new request for the slot and checks that the browser shows the cards folder and not
    // the disc's.
    auto open = [&](int slot) {
        open_builtin_picker(&m, memcard_new_request(&m, slot));
        EXPECT_STREQ(g_picker.folder, cards.path().c_str());
    };
    open(0);
    EXPECT_STREQ(g_picker.name, "card3.mcd");  // card1 exists, card2 is the other slot's
    open(1);
    EXPECT_STREQ(g_picker.name, "card2.mcd");  // its own card's name, not made yet

    // The same file by its absolute path and by a relative one that climbs out of the cards
    // folder. The relative form works because both temporary folders share a parent.
    for (const std::string& typed :
         {(discs / "game.cue").string(), std::string("../") + discs.path().filename().string() + "/game.cue"}) {
        open(0);
        std::snprintf(g_picker.name, sizeof g_picker.name, "%s", typed.c_str());
        // Two presses, because the second would confirm an overwrite. The refusal has to hold both
        // times, with the browser still open and nothing armed.
        for (int press = 0; press < 2; ++press) builtin_picker_action();
        EXPECT_TRUE(g_picker.open) << typed;
        EXPECT_FALSE(g_picker.overwrite_armed);
        EXPECT_STREQ(g_picker.message,
                     "\"game.cue\" is not a memory card, so it is not replaced. Choose another name.");
    }
    // Compares the contents as well, since a refusal message alone would not show that the file
    // was left untouched.
    EXPECT_EQ(testsupport::read_text(discs / "game.cue"), "FILE \"game.bin\" BINARY\n");

    open(0);
    std::strcpy(g_picker.name, "mine");
    builtin_picker_action();
    // An empty message means that the name was not refused.
    EXPECT_FALSE(g_picker.message[0]) << g_picker.message;
    builtin_picker_finish((cards / "mine.mcd").c_str());
    // 131072 bytes are 128 KiB, the size of a whole PlayStation memory card, so the new file is a
    // formatted card and not an empty file.
    EXPECT_EQ(fs::file_size(cards / "mine.mcd"), 131072u);
    EXPECT_STREQ(m.settings.memcard_path[0], (cards / "mine.mcd").c_str());
    launcher_memcard_set_cards_folder(nullptr);
}

// The join callback is a plain function pointer and can capture nothing, so its answer and the
// address it received travel through these two globals.
int g_join_rc = 0;
std::string g_join_address;
int fake_join(void*, const char* address, const char*, char*) {
    g_join_address = address ? address : "";
    return g_join_rc;
}

// Sends three answers of the join callback through the dialog, then uses the same modal drawing
// for restoring defaults.
TEST_F(Gui, JoinDirectAnswersAndRestoreDefaults) {
    LauncherModel& m = psx_model();
    DravikLauncherCNetplayCallbacks np{};
    np.join = &fake_join;
    m.netplay = &np;
    m.netplay_available = true;
    auto draw = [&] { draw_top_level_modals(&m, &theme); };
    struct Case {
        int rc;
        const char* status;
        bool joined;
    } const cases[] = {
        {-2, "Incorrect password.", false},
        {-3,
         "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
         "firewall allows the game port.",
         false},
        {0, "", true},
    };
    for (const Case& c : cases) {
        // Set anew for each case, because a successful join closes the dialog and enters the
        // lobby.
        m.join_direct_open = true;
        m.lan_lobby = false;
        m.netplay_status[0] = 0;
        std::strcpy(m.join_address, "127.0.0.1");
        std::strcpy(m.join_port, "7777");
        g_join_rc = c.rc;
        click(1100, 880, draw, "join_direct_go");
        // The callback gets the address with a "lan:" prefix, while lan_host keeps the bare
        // address and port.
        EXPECT_EQ(g_join_address, "lan:127.0.0.1:7777");
        EXPECT_STREQ(m.netplay_status, c.status) << c.rc;
        EXPECT_EQ(m.lan_lobby, c.joined) << c.rc;
        // A failed join leaves the dialog open with its message; success closes it.
        EXPECT_EQ(m.join_direct_open, !c.joined) << c.rc;
        if (c.joined) {
            EXPECT_STREQ(m.lan_host, "127.0.0.1:7777");
        }
    }
    m.join_direct_open = false;

    m.has_defaults = true;
    // Differs from the current 90, so the check on 33 can pass just when the defaults were really
    // copied.
    m.defaults.volume = 33;
    m.settings.volume = 90;
    m.restore_confirm_open = true;
    click(1100, 880, draw, "restore_confirm");
    EXPECT_EQ(m.settings.volume, 33);
    EXPECT_FALSE(m.restore_confirm_open);
}

TEST_F(Gui, JoinDirectNeedsAnAddressAndAPort) {
    LauncherModel& m = psx_model();
    m.join_direct_open = true;
    struct Case {
        const char* ip;
        const char* port;
        int enabled;
    } const cases[] = {{"", "7777", 0},          {"10.0.0.2", "", 0},    {"10.0.0.2", "0", 0},
                       {"10.0.0.2", "65536", 0}, {"10.0.0.2", "12a", 0}, {"10.0.0.2", "7777", 1}};
    for (const Case& c : cases) {
        std::strcpy(m.join_address, c.ip);
        std::strcpy(m.join_port, c.port);
        const auto items = frames(1100, 880, [&] { draw_top_level_modals(&m, &theme); });
        ASSERT_TRUE(items.count("join_direct_go")) << c.port;
        EXPECT_EQ(items.at("join_direct_go").enabled, c.enabled) << c.ip << ":" << c.port;
    }
    // The dialogs are opened one after the other, so the network settings are not covered by the
    // join dialog.
    m.join_direct_open = false;
    m.network_settings_open = true;
    m.lobby_address[0] = 0;
    const auto items = frames(1100, 880, [&] { draw_top_level_modals(&m, &theme); });
    ASSERT_TRUE(items.count("network_save"));
    EXPECT_EQ(items.at("network_save").enabled, 0);
}

// The save panel's manager button: hidden without a card service, disabled over a running game,
// and opening the manager otherwise.
int g_service;
// The least a card service can offer: a handle, no view and a fixed answer of 1 to requests.
// Lambdas without captures convert to the function pointers that the table needs.
const DravikCardServiceApi kCards = {1,
                                     [] { return static_cast<void*>(&g_service); },
                                     [](void*) {},
                                     [](void*, int32_t) -> const DravikCardView* { return nullptr; },
                                     [](void*, const DravikCardRequest*, char*, size_t) -> int32_t { return 1; },
                                     nullptr};

TEST_F(Gui, SavePanelOpensTheCardManager) {
    LauncherModel& m = psx_model();
    auto draw = [&] { panel_save_draw(&m, &theme); };
    EXPECT_FALSE(frames(600, 800, draw).count("open_card_manager"));
    m.card_service = &kCards;
    m.in_game = true;
    // The button is still drawn and traced during a game, so click() finds it; being disabled, it
    // must not react.
    click(600, 800, draw, "open_card_manager");
    EXPECT_EQ(frames(600, 800, draw).at("open_card_manager").enabled, 0);
    EXPECT_FALSE(card_manager_ui::is_open());
    m.in_game = false;
    click(600, 800, draw, "open_card_manager");
    EXPECT_TRUE(card_manager_ui::is_open());
    // The manager's state is not part of the model, so wiping the model for the next test would
    // not close it.
    card_manager_ui::shutdown();
}

}  // namespace
