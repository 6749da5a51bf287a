// The menu model, its software renderer and the themes, without a program around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/menu_ui/launcher_theme.h"
#include "host/menu_ui/runtime_ui.h"
#include "host/menu_ui/runtime_ui_internal.h"

namespace {

// The owner's side: one value per item, and a record of what the model asked.
struct Owner {
    // Both vectors are indexed by an item's place in the array given to the model; an empty
    // enabled means that all items are enabled.
    std::vector<int> values;
    std::vector<int> enabled;
    // The first element of that array. An item's index is its distance from here, so this must
    // point into the same array as the descriptor.
    const DravikRuntimeUiItem* base = nullptr;
    int changes = 0, actions = 0, opens = 0, closes = 0;
};

// The subtraction is valid only because the model hands back pointers into the owner's array and
// not to copies of the items.
int get_value(void* user, const DravikRuntimeUiItem* item, int* out) {
    auto* o = static_cast<Owner*>(user);
    *out = o->values[size_t(item - o->base)];
    return 1;
}
// The result 1 says that the value was taken and kept, which makes the model show "Saved"; a later
// test returns 2 for a value that is only taken.
int set_value(void* user, const DravikRuntimeUiItem* item, int value) {
    auto* o = static_cast<Owner*>(user);
    o->values[size_t(item - o->base)] = value;
    return 1;
}
int activate(void* user, const DravikRuntimeUiItem*) {
    ++static_cast<Owner*>(user)->actions;
    return 1;
}
int is_enabled(void* user, const DravikRuntimeUiItem* item) {
    auto* o = static_cast<Owner*>(user);
    return o->enabled.empty() ? 1 : o->enabled[size_t(item - o->base)];
}
void on_changed(void* user) { ++static_cast<Owner*>(user)->changes; }
// Opening and closing are counted apart, so a test can tell a missing close from a second open.
void on_open(void* user, int open) { ++(open ? static_cast<Owner*>(user)->opens : static_cast<Owner*>(user)->closes); }

// A Menu has to stay where it was built: the model holds the address of owner and pointers into
// items.
struct Menu {
    std::vector<DravikRuntimeUiItem> items;
    Owner owner;
    DravikRuntimeUi* ui = nullptr;
    explicit Menu(std::vector<DravikRuntimeUiItem> list, uint8_t skip_disabled = 0, const char* subtitle = nullptr)
        : items(std::move(list)) {
        // One zero for each item has to exist before the model is created, since the callbacks
        // index this vector without a check.
        owner.values.assign(items.size(), 0);
        owner.base = items.data();
        DravikRuntimeUiDesc d{};
        d.title = "Game menu";
        d.subtitle = subtitle;
        d.items = items.data();
        d.item_count = items.size();
        d.user = &owner;
        d.get_value = get_value;
        d.set_value = set_value;
        d.activate = activate;
        d.is_enabled = is_enabled;
        d.on_changed = on_changed;
        d.on_open_changed = on_open;
        d.theme = "psx";
        d.skip_disabled = skip_disabled;
        ui = dravik_runtime_ui_create(&d);
    }
    ~Menu() { dravik_runtime_ui_destroy(ui); }
    // Sends the press alone, with no release after it; repeat = 1 stands for a key that is held
    // down.
    void in(int code, int repeat = 0) { dravik_runtime_ui_handle_input(ui, code, 1, repeat); }
    std::string title() {
        char t[256];
        dravik_runtime_ui_page_title(ui, t, sizeof t);
        return t;
    }
    // The model returns no item for a folder and puts its name in the buffer instead. The prefix
    // keeps a folder and an item of the same name apart in the checks.
    std::string entry(size_t i) {
        char name[256];
        const DravikRuntimeUiItem* item = dravik_runtime_ui_page_entry(ui, i, name, sizeof name);
        return item ? std::string("item:") + item->label : std::string("folder:") + name;
    }
};

// Key and label are the same string, which lets Menu::entry name an item by its key. There is no
// help text, so a test that needs one sets it afterwards.
DravikRuntimeUiItem item(const char* key, const char* section, int kind, int min = 0, int max = 1, int step = 1,
                         const char* const* choices = nullptr, size_t count = 0) {
    return DravikRuntimeUiItem{key, section, key, nullptr, kind, min, max, step, choices, count, nullptr};
}

// The three bad paths have an empty part at the start, in the middle and at the end. An item
// without a section is not hidden but goes to "Settings".
TEST(MenuModel, FoldersFormPagesAndInvalidPathsAreHidden) {
    Menu m({item("a", "Display", 0), item("c", "Display/Advanced/Colour", 0), item("b", "Display/Advanced", 0),
            item("x", "/Display", 0), item("y", "Display//Odd", 0), item("z", "Display/", 0), item("s", nullptr, 0)});
    ASSERT_NE(m.ui, nullptr);
    ASSERT_EQ(m.ui->section_count, 2u);
    EXPECT_STREQ(m.ui->sections[0], "Display");
    EXPECT_STREQ(m.ui->sections[1], "Settings");
    dravik_runtime_ui_open_section(m.ui, "Display");
    ASSERT_EQ(dravik_runtime_ui_page_entry_count(m.ui), 2u);
    EXPECT_EQ(m.entry(0), "item:a");
    // The folder is listed once, where its first item stood, though two items lie below it.
    EXPECT_EQ(m.entry(1), "folder:Advanced");
    // Only items directly in the section count, so of the three valid Display items just "a" does.
    EXPECT_EQ(dravik_runtime_ui_section_item_count(m.ui, 0), 1u);
    m.in(kUiInputDown);
    m.in(kUiInputAccept);
    EXPECT_EQ(m.title(), "Display > Advanced");
    ASSERT_EQ(dravik_runtime_ui_page_entry_count(m.ui), 2u);
    // Colour comes before "b" because item "c", which lies in it, was listed first.
    EXPECT_EQ(m.entry(0), "folder:Colour");
    EXPECT_EQ(m.entry(1), "item:b");
    m.in(kUiInputBack);
    // Going back selects the folder that was left, row 1, and not the top of the page.
    EXPECT_EQ(m.ui->row, 1u);
    EXPECT_EQ(m.title(), "Display");
}

TEST(MenuModel, DeepAndLongFolderPathsAreRefused) {
    std::string deep = "S";
    // Nine folders below the section, one more than the model can enter.
    for (int i = 0; i < 9; ++i) deep += "/F" + std::to_string(i);
    const std::string long_name = "S/" + std::string(192, 'n') + "/x";
    Menu m({item("deep", deep.c_str(), 0), item("long", long_name.c_str(), 0)});
    dravik_runtime_ui_open_section(m.ui, "S");
    // The next folder on the deep path is entry 0 on each page, so entering entry 0 repeatedly
    // walks down it.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(dravik_runtime_ui_enter_folder(m.ui, 0), 1) << i;
    EXPECT_EQ(m.ui->depth, 8u);
    const std::string before = m.title();
    EXPECT_EQ(dravik_runtime_ui_enter_folder(m.ui, 0), 0);
    // A refused step must leave the page as it was, with no half-written path.
    EXPECT_EQ(m.title(), before);
    dravik_runtime_ui_leave_section(m.ui);
    dravik_runtime_ui_enter_section(m.ui, 0);
    // The long name is still listed in full; only entering it is refused, and the current folder
    // stays empty.
    ASSERT_EQ(m.entry(1), "folder:" + std::string(192, 'n'));
    EXPECT_EQ(dravik_runtime_ui_enter_folder(m.ui, 1), 0);
    EXPECT_EQ(m.ui->folder[0], '\0');
}

TEST(MenuModel, ValuesWrapClampAndFlip) {
    static const char* const kThree[] = {"One", "Two", "Three"};
    Menu m({item("choice", "S", 2, 0, 2, 1, kThree, 3), item("range", "S", 1, 0, 10, 5), item("toggle", "S", 0)});
    dravik_runtime_ui_open_section(m.ui, "S");
    // Set after opening the page, so the keys below work only if the model asks the owner for the
    // current value at each press.
    m.owner.values = {2, 10, 0};
    m.in(kUiInputRight);
    EXPECT_EQ(m.owner.values[0], 0);
    m.in(kUiInputLeft);
    EXPECT_EQ(m.owner.values[0], 2);
    m.in(kUiInputDown);
    // The choice changes above left "Saved" showing, which would hide whether the clamped step
    // shows it again.
    m.ui->status_frames = 0;
    m.in(kUiInputRight);
    // 10 + 5 would be 15, past the maximum of 10; a range stops there where a choice wraps.
    EXPECT_EQ(m.owner.values[1], 10);
    EXPECT_EQ(m.ui->status_frames, 0u) << "a clamped range shows no Saved";
    m.in(kUiInputDown);
    const int changes = m.owner.changes;
    // All three keys flip a toggle whatever their direction: 0 to 1, to 0, to 1. That makes three
    // changes and an end value of 1.
    for (int code : {kUiInputLeft, kUiInputRight, kUiInputAccept}) m.in(code);
    EXPECT_EQ(m.owner.values[2], 1);
    EXPECT_EQ(m.owner.changes, changes + 3);
    m.in(kUiInputRight, 1);
    EXPECT_EQ(m.owner.values[2], 1) << "an auto-repeated key never flips a toggle";
    DravikRuntimeUiRow row;
    ASSERT_TRUE(dravik_runtime_ui_view_row(m.ui, 0, &row));
    EXPECT_STREQ(row.value, "Three");
}

TEST(MenuModel, ConfirmationNeedsTheSecondPressWhileThePromptShows) {
    Menu m({item("wipe", "S", 3), item("other", "S", 3)});
    const char* prompts[] = {"Press again to wipe", "Press again for other"};
    // One prompt for each item, in item order; a prompt here is what makes an action ask before it
    // runs.
    m.ui->owned_confirm_texts = static_cast<const char**>(std::calloc(2, sizeof(const char*)));
    std::memcpy(m.ui->owned_confirm_texts, prompts, sizeof prompts);
    dravik_runtime_ui_open_section(m.ui, "S");
    m.in(kUiInputAccept);
    EXPECT_EQ(m.owner.actions, 0);
    EXPECT_STREQ(m.ui->status, "Press again to wipe");
    EXPECT_EQ(m.ui->status_frames, 180u);
    // The prompt is still showing, so this press runs the action, and "Done" replaces the
    // question.
    m.in(kUiInputAccept);
    EXPECT_EQ(m.owner.actions, 1);
    EXPECT_STREQ(m.ui->status, "Done");
    // The prompt runs out after 180 drawn images: the next press asks again.
    m.in(kUiInputAccept);
    std::vector<uint32_t> px(320 * 240);
    // The software renderer takes one count off the status for each image it draws, so 180 images
    // use up the 180 counts.
    for (int i = 0; i < 180; ++i) dravik_runtime_ui_render_argb8888(m.ui, px.data(), 320, 240, 320 * 4);
    m.in(kUiInputAccept);
    EXPECT_EQ(m.owner.actions, 1);
    // Another row's prompt moves the pending confirmation; the menu key drops it with its text.
    m.in(kUiInputDown);
    m.in(kUiInputAccept);
    // There is only one pending confirmation, so asking about the second item forgets the first.
    EXPECT_EQ(m.ui->pending_confirm, &m.items[1]);
    m.in(kUiInputMenu);
    EXPECT_EQ(m.ui->pending_confirm, nullptr);
    EXPECT_EQ(m.ui->status_frames, 0u);
    EXPECT_EQ(m.owner.closes, 1);
}

// An owner's own two-press action: the second call while the prompt shows says yes; another item,
// a lapsed prompt or a change in between asks again.
TEST(MenuModel, OwnersConfirmTheirOwnActionsWithTwoPresses) {
    Menu m({item("restart", "S", 3), item("quit", "S", 3), item("level", "S", 1, 0, 9)});
    dravik_runtime_ui_open_section(m.ui, "S");
    // With no text of its own the question uses the standard one.
    EXPECT_EQ(dravik_runtime_ui_confirm(m.ui, &m.items[0], nullptr), 0);
    EXPECT_STREQ(m.ui->status, "Press again to confirm");
    EXPECT_EQ(m.ui->status_frames, 180u);
    EXPECT_EQ(dravik_runtime_ui_confirm(m.ui, &m.items[0], nullptr), 1);
    // The yes uses up the question; were it still pending, a third call would confirm again
    // without asking.
    EXPECT_EQ(m.ui->pending_confirm, nullptr);
    // Asking about another item moves the question there.
    EXPECT_EQ(dravik_runtime_ui_confirm(m.ui, &m.items[0], "Press again to restart"), 0);
    EXPECT_EQ(dravik_runtime_ui_confirm(m.ui, &m.items[1], "Press again to quit"), 0);
    EXPECT_STREQ(m.ui->status, "Press again to quit");
    // The first item was asked about before, but the question has since moved to the second, so
    // this asks anew.
    EXPECT_EQ(dravik_runtime_ui_confirm(m.ui, &m.items[0], "Press again to restart"), 0);
    // A saved change drops the question; so does a prompt that ran out.
    m.in(kUiInputDown);
    m.in(kUiInputDown);
    // Two steps down reach "level", whose value goes from 0 to 1.
    m.in(kUiInputRight);
    EXPECT_STREQ(m.ui->status, "Saved");
    EXPECT_EQ(dravik_runtime_ui_confirm(m.ui, &m.items[0], nullptr), 0);
    // Stands in for drawing the prompt to its end: a pending item counts only while its text is
    // showing.
    m.ui->status_frames = 0;
    EXPECT_EQ(dravik_runtime_ui_confirm(m.ui, &m.items[0], nullptr), 0);
    EXPECT_EQ(dravik_runtime_ui_confirm(nullptr, &m.items[0], nullptr), 0);
}

// Text input is wanted only while an open menu edits; the backdrop is clamped to 0..1.
TEST(MenuModel, TextInputAndBackdropSettings) {
    Menu m({item("name", "S", 4)});
    EXPECT_EQ(dravik_runtime_ui_wants_text_input(m.ui), 0);
    dravik_runtime_ui_open_section(m.ui, "S");
    EXPECT_EQ(dravik_runtime_ui_wants_text_input(m.ui), 0);
    // Kind 4 is edited as text; selecting the row is not enough, accepting it starts the edit.
    m.in(kUiInputAccept);
    EXPECT_EQ(dravik_runtime_ui_wants_text_input(m.ui), 1);
    // Closing the menu in the middle of an edit must end text input too, or typed keys would go on
    // to a menu that is not there.
    m.in(kUiInputMenu);
    EXPECT_EQ(dravik_runtime_ui_wants_text_input(m.ui), 0);
    EXPECT_EQ(dravik_runtime_ui_wants_text_input(nullptr), 0);
    const struct {
        float dim, opacity, want_dim, want_opacity;
    } cases[] = {{0.25f, 0.75f, 0.25f, 0.75f}, {-1.f, 2.f, 0.f, 1.f}, {7.f, -0.5f, 1.f, 0.f}};
    for (const auto& c : cases) {
        dravik_runtime_ui_set_backdrop(m.ui, c.dim, c.opacity);
        EXPECT_FLOAT_EQ(m.ui->backdrop_dim, c.want_dim);
        EXPECT_FLOAT_EQ(m.ui->menu_opacity, c.want_opacity);
    }
    dravik_runtime_ui_set_backdrop(nullptr, 0.f, 0.f);
}

// A value the owner takes without keeping (2) shows no "Saved", and the owner's own status stays.
TEST(MenuModel, SavedIsShownOnlyForValuesThatAreSaved) {
    Menu m({item("kept", "S", 1, 0, 9), item("for_now", "S", 1, 0, 9)});
    DravikRuntimeUiDesc& d = m.ui->desc;
    // Replacing the callback after creation works because the model calls through its desc. The
    // lambda captures nothing, so it converts to a plain function pointer.
    d.set_value = [](void* user, const DravikRuntimeUiItem* item, int value) {
        auto* o = static_cast<Owner*>(user);
        o->values[size_t(item - o->base)] = value;
        return std::strcmp(item->key, "kept") == 0 ? 1 : 2;
    };
    dravik_runtime_ui_open_section(m.ui, "S");
    m.in(kUiInputRight);
    EXPECT_STREQ(m.ui->status, "Saved");
    m.ui->status_frames = 0;
    m.in(kUiInputDown);
    m.in(kUiInputRight);
    // The value given up with 2 is still stored and shown; only the message differs.
    EXPECT_EQ(m.owner.values, (std::vector<int>{1, 1}));
    EXPECT_EQ(m.ui->status_frames, 0u);
    dravik_runtime_ui_set_status(m.ui, "Applies after a restart");
    m.in(kUiInputRight);
    EXPECT_STREQ(m.ui->status, "Applies after a restart");
    // One change of "kept" and two of "for_now": the owner hears of changes whether or not they
    // were saved.
    EXPECT_EQ(m.owner.changes, 3);
}

// At 640x480 the footer holds 38 characters a line: a longer help text, or a status, goes on to a
// second line instead of being cut, and the status takes the hint's place while it shows.
TEST(MenuRenderer, TheFooterWrapsWhatItCannotHoldOnOneLine) {
    const char* help = "Choose a disc, then select Insert disc and resume.";
    std::vector<DravikRuntimeUiItem> items = {item("disc", "Disc", 1, 1, 2)};
    items[0].help = help;
    Menu m(items);
    dravik_runtime_ui_open_section(m.ui, "Disc");
    const RuntimeLayout L = runtime_layout(m.ui, 640, 480);
    const int d = L.scale;
    // The text area is inset by 8 units on both sides, and a glyph cell is 6 units wide.
    const int left = L.panel_x + 8 * d, right = L.panel_x + L.panel_w - 8 * d;
    // Pixels of text colour c in the footer line k (7 units tall), and the rightmost one.
    auto line = [&](const std::vector<uint32_t>& px, int k, uint32_t c, int* rightmost) {
        int n = 0;
        *rightmost = 0;
        // The first line starts 3 units below the list and the second 10 units further down.
        const int top = L.list_bottom + 3 * d + 10 * d * k;
        for (int y = top; y < top + 7 * d; ++y)
            for (int x = left; x < right; ++x)
                if ((px[size_t(y) * 640 + size_t(x)] & 0xFFFFFFu) == c) ++n, *rightmost = x;
        return n;
    };
    std::vector<uint32_t> px(640 * 480, 0xFF000000u);
    dravik_runtime_ui_render_argb8888(m.ui, px.data(), 640, 480, 640 * 4);
    LauncherTheme t;
    launcher_theme_by_name(&t, "psx");
    auto rgb = [](const LauncherThemeColor& c) {
        // Channels are cut to whole numbers, not rounded. The comparison with the drawn pixels is
        // exact, so this has to match how the renderer packs a colour.
        auto ch = [](float v) { return uint32_t(std::clamp(int(v * 255.f), 0, 255)); };
        return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
    };
    int r0 = 0, r1 = 0;
    // "CHOOSE A DISC, THEN SELECT INSERT DISC" (38) and "AND RESUME." (11).
    EXPECT_GT(line(px, 0, rgb(t.text_dim), &r0), 0);
    EXPECT_GT(line(px, 1, rgb(t.text_dim), &r1), 0);
    // Each ends inside its 38th (11th) glyph cell.
    EXPECT_GT(r0, left + 37 * 6 * d);
    // With two-pixel units a cell is 12 pixels wide, so the 38th covers left + 444 to left + 455,
    // and the last lit pixel must lie in it. A 39th character or a line broken a word early would
    // miss that range.
    EXPECT_LT(r0, left + 38 * 6 * d);
    EXPECT_GT(r1, left + 10 * 6 * d);
    EXPECT_LT(r1, left + 11 * 6 * d);
    dravik_runtime_ui_set_status(m.ui, "Disc changes are unavailable in this game mode.");
    // The picture is cleared so that text left from the first drawing cannot be counted in the
    // second.
    std::fill(px.begin(), px.end(), 0xFF000000u);
    dravik_runtime_ui_render_argb8888(m.ui, px.data(), 640, 480, 640 * 4);
    EXPECT_EQ(line(px, 0, rgb(t.text_dim), &r0), 0) << "the status takes the hint's place";
    EXPECT_GT(line(px, 0, rgb(t.highlight), &r0), 0);
    EXPECT_GT(line(px, 1, rgb(t.highlight), &r1), 0);
}

// The search for an enabled row must end when there is none: page S keeps row 0 and the key does
// nothing, where a careless loop would never stop.
TEST(MenuModel, SkipDisabledLeavesAnAllDisabledPageAlone) {
    Menu m({item("a", "S", 0), item("b", "S", 0), item("c", "T", 0), item("d", "T", 0)}, 1);
    m.owner.enabled = {0, 0, 0, 1};
    dravik_runtime_ui_open_section(m.ui, "S");
    EXPECT_EQ(m.ui->row, 0u);
    m.in(kUiInputDown);
    EXPECT_EQ(m.ui->row, 0u);
    dravik_runtime_ui_open_section(m.ui, "T");
    // Opening the page already skips "c", and Up finds no other enabled row, so the selection
    // stays on "d".
    EXPECT_EQ(m.ui->row, 1u);
    m.in(kUiInputUp);
    EXPECT_EQ(m.ui->row, 1u);
}

TEST(MenuModel, PointerActsOnlyWhenPressAndReleaseHitTheSameRow) {
    Menu m({item("t1", "S", 0), item("t2", "S", 0)});
    dravik_runtime_ui_open_section(m.ui, "S");
    const RuntimeLayout L = runtime_layout(m.ui, 640, 480);
    // The top line of a row belongs to it, so these two values also check the boundary between the
    // rows.
    const int x = L.panel_x + 40, row0 = L.list_top, row1 = L.list_top + L.row_height;
    dravik_runtime_ui_handle_pointer(m.ui, 640, 480, x, row0, 1);
    dravik_runtime_ui_handle_pointer(m.ui, 640, 480, x, row1, 0);
    EXPECT_EQ(m.owner.values, (std::vector<int>{0, 0}));
    // A press outside the panel must not leave the earlier press on row 0 or 1 behind for the
    // release to match.
    dravik_runtime_ui_handle_pointer(m.ui, 640, 480, 2, 2, 1);
    dravik_runtime_ui_handle_pointer(m.ui, 640, 480, x, row1, 0);
    EXPECT_EQ(m.owner.values, (std::vector<int>{0, 0}));
    dravik_runtime_ui_handle_pointer(m.ui, 640, 480, x, row1, 1);
    dravik_runtime_ui_handle_pointer(m.ui, 640, 480, x, row1, 0);
    EXPECT_EQ(m.owner.values, (std::vector<int>{0, 1}));
    // The click also moves the selection to the row it acted on.
    EXPECT_EQ(m.ui->row, 1u);
}

uint32_t rgb(uint32_t p) { return p & 0xFFFFFFu; }

// The scale comes from the image size, and the layout follows from it: (640 - 488) / 2 = 76 for x,
// 480 - 2 * 12 = 456 for the height, and (412 - 76) / 30 = 11 whole rows.
TEST(MenuRenderer, A640x480ImageUsesTwoPixelUnits) {
    Menu m({item("a", "Disc", 1, 1, 2), item("b", "Game", 3)}, 0, "Mounted: Disc 1");
    dravik_runtime_ui_open(m.ui);
    const RuntimeLayout L = runtime_layout(m.ui, 640, 480);
    EXPECT_EQ(L.scale, 2);
    EXPECT_EQ(L.panel_x, 76);
    EXPECT_EQ(L.panel_y, 12);
    EXPECT_EQ(L.panel_w, 488);
    EXPECT_EQ(L.panel_h, 456);
    EXPECT_EQ(L.row_height, 30);
    EXPECT_EQ(L.list_top, 76);
    EXPECT_EQ(L.list_bottom, 412);
    EXPECT_EQ(L.visible_rows, 11);
    std::vector<uint32_t> px(640 * 480, 0xFF808080u);
    dravik_runtime_ui_render_argb8888(m.ui, px.data(), 640, 480, 640 * 4);
    auto at = [&px](int x, int y) { return rgb(px[size_t(y) * 640 + size_t(x)]); };
    // The first, a middle and the last line of the panel, as 12 + 456 - 1 = 467. The coloured edge
    // is one unit wide, so it covers x = 76 and 77 and ends before 78.
    for (int y : {12, 200, 467}) {
        EXPECT_EQ(at(76, y), 0x2D7CFFu) << y;
        EXPECT_EQ(at(77, y), 0x2D7CFFu) << y;
    }
    EXPECT_NE(at(78, 200), 0x2D7CFFu);
    // The dividing line is one unit thick and inset by 8 units: it runs from 76 + 16 = 92 over 456
    // pixels, so 547 is its last.
    for (int y : {60, 61}) {
        EXPECT_EQ(at(92, y), 0x283147u);
        EXPECT_EQ(at(92 + 455, y), 0x283147u);
        EXPECT_NE(at(92 + 456, y), 0x283147u);
    }
    // 0x80 is 128, and 128 * 125 / 255 is 62 in whole numbers, so each channel becomes 0x3E.
    EXPECT_EQ(at(0, 0), (0x80u * 125 / 255) * 0x010101u) << "the backdrop darkens by 130/255";
    EXPECT_EQ(px[0] >> 24, 0xFFu);
    // The 200-line image falls back to one-pixel units.
    EXPECT_EQ(runtime_layout(m.ui, 320, 200).scale, 1);
}

TEST(MenuRenderer, ThirtyEntriesShowTheTenEndingAtTheSelection) {
    std::vector<DravikRuntimeUiItem> items(30, item("r", "S", 3));
    Menu m(items);
    dravik_runtime_ui_open_section(m.ui, "S");
    m.ui->row = 25;
    // A 222-line image (one-pixel units) has room for 10 rows of 15.
    const RuntimeLayout L = runtime_layout(m.ui, 320, 222);
    ASSERT_EQ(L.visible_rows, 10);
    // The view scrolls just far enough to keep the selection on its last row: 25 - 10 + 1 = 16.
    EXPECT_EQ(L.first_row, 16);
}

TEST(MenuRenderer, TheToastDrawsTheQuestionMarkGlyphAndSkipsHighBytes) {
    Menu m({item("a", "S", 0)});
    // The menu was never opened, so the toast must be drawn on its own. The byte after the
    // question mark has no glyph.
    dravik_runtime_ui_set_toast(m.ui, "?\x80", nullptr);
    std::vector<uint32_t> px(320 * 224, 0);
    dravik_runtime_ui_render_argb8888(m.ui, px.data(), 320, 224, 320 * 4);
    // One cell of 6 pixels and 4 of padding on both sides: the skipped byte must add no width, or
    // the box and its text would start further left than (320 - 14) / 2 = 153.
    const int box_w = 6 + 8, box_x = (320 - box_w) / 2;
    const uint64_t question = 0x100420A2EULL;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c) {
            // Five bits hold one glyph row, with the top row in the lowest bits and the leftmost
            // column in the highest of its five: row 0, column 0 is bit 4.
            const bool on = (question >> (5 * r + 4 - c)) & 1;
            const uint32_t p = rgb(px[size_t(8 + r) * 320 + size_t(box_x + 4 + c)]);
            EXPECT_EQ(p == 0xE8EBF5u, on) << r << "," << c;
        }
    // A stride below four bytes a pixel draws nothing at all.
    std::vector<uint32_t> untouched(320 * 224, 7);
    // 1279 bytes cannot hold 320 pixels of four bytes, so the renderer has to refuse before it
    // writes; the fill of 7 shows any pixel touched.
    dravik_runtime_ui_render_argb8888(m.ui, untouched.data(), 320, 224, 320 * 4 - 1);
    EXPECT_EQ(untouched, std::vector<uint32_t>(320 * 224, 7));
}

TEST(MenuTheme, NamesPickTheirFamily) {
    struct Case {
        const char* name;
        // Case does not matter. "PS2" and "gbz" match by how they begin, but "cdi2" does not count
        // as "cdi" and gets the same theme as a null name, as does "snes".
        const char* same_as;
    } cases[] = {{"PS2", "psx"}, {"ps", "psx"}, {"cdi2", nullptr}, {"snes", nullptr}, {"gbz", "gb"}, {"CDI", "cdi"}};
    for (const Case& c : cases) {
        LauncherTheme a, b;
        launcher_theme_by_name(&a, c.name);
        launcher_theme_by_name(&b, c.same_as);
        // Both structs start uninitialised and all their bytes are compared, so the function has
        // to fill the whole theme for each name, the fallback included.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.name;
    }
    LauncherTheme t;
    launcher_theme_by_name(&t, "psx");
    // 124 is 0x7C, the green of the 0x2D7CFF found on the panel's edge in the layout test.
    EXPECT_EQ(int(t.highlight.g * 255), 124);
    EXPECT_EQ(t.style_flag, 0);
    // The call returns a pointer to a theme as well as filling one, which allows the flag to be
    // read in the same expression.
    EXPECT_EQ(launcher_theme_by_name(&t, "nes")->style_flag, 1);
}

}  // namespace
