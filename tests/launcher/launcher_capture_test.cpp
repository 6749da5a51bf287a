// The capture and the hotkey editor in-process on the PS1 profile: events handed to try_capture
// land in the bind files, and the Hotkeys tab lays out its chips by the chord count.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/ui/controller_view.h"
#include "launcher/ui/hotkeys_page.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_capture.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A model loaded from bind files in its own temporary folder, so each test starts from known files
// and can read back what was stored. The folder is declared before the model, and members are
// destroyed in reverse order, so it outlasts the model.
struct Psx {
    testsupport::TempDir dir;
    std::string config, keybinds;
    std::unique_ptr<LauncherModel> m{new LauncherModel{}};
    explicit Psx(const std::string& config_text = "") {
        config = (dir / "config.ini").string();
        keybinds = (dir / "keybinds.ini").string();
        // The text has to be on disk before launcher_binds_load below reads it; with an empty
        // argument no config.ini is written here.
        if (!config_text.empty()) testsupport::write_text(config, config_text);
        m->profile = &kSystemProfilePsx;
        m->players = 2;
        launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    }
};

// SDL's key table needs its video subsystem: the scancode is given.
SDL_Event key(SDL_Scancode code, bool repeat = false) {
    // SDL_SCANCODE_TO_KEYCODE only sets a flag bit on the scancode, which is the real key code for
    // keys such as F4 and Left Ctrl. Keys that stand for a character have that character as their
    // code, SDLK_k being 'k', so the lines below replace it. Another such key used in a test needs
    // its own line here. The modifier field stays zero.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(code);
    if (code == SDL_SCANCODE_ESCAPE) e.key.keysym.sym = SDLK_ESCAPE;
    if (code == SDL_SCANCODE_BACKSPACE) e.key.keysym.sym = SDLK_BACKSPACE;
    if (code == SDL_SCANCODE_K) e.key.keysym.sym = SDLK_k;
    if (code == SDL_SCANCODE_I) e.key.keysym.sym = SDLK_i;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

TEST(LauncherCapture, KeysGoToTheArmedTarget) {
    Psx f;
    LauncherModel* m = f.m.get();
    EXPECT_FALSE(try_capture(m, key(SDL_SCANCODE_K)));  // nothing armed: the event is the interface's

    // Escape cancels and stores nothing; every event is swallowed while armed.
    const std::string before = testsupport::read_text(f.keybinds);
    // Bind 6 is Cross, as the keybinds.ini line checked after the K press shows.
    launcher_model_begin_capture(m, 6);
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_ESCAPE)));
    EXPECT_FALSE(m->capture_active);
    EXPECT_EQ(testsupport::read_text(f.keybinds), before);

    launcher_model_begin_capture(m, 6);
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_K)));
    EXPECT_FALSE(m->capture_active);
    EXPECT_NE(testsupport::read_text(f.keybinds).find("cross     = K\n"), std::string::npos);

    // Map All: a held key's repeat binds nothing more; Backspace clears the bind and advances once.
    launcher_model_begin_map_all(m);
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_I)));
    EXPECT_EQ(m->map_all_step, 1);
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_I, true)));
    EXPECT_EQ(m->map_all_step, 1);
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_BACKSPACE)));
    EXPECT_EQ(m->map_all_step, 2);
    const std::string kb = testsupport::read_text(f.keybinds);
    EXPECT_NE(kb.find("up        = I\ndown      = None\n"), std::string::npos) << kb;
    try_capture(m, key(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(m->map_all_active);

    // A hotkey capture takes the chord (modifier keys alone do not end it).
    launcher_model_begin_hk_capture(m, 18);
    // Hotkey 18 is QuickSave. Left Ctrl is swallowed but leaves the capture armed, and F4 then
    // ends it. The text expected in config.ini has F4 straight after the equals sign, so the
    // earlier Ctrl press adds no prefix.
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_LCTRL)));
    EXPECT_TRUE(m->hotkey_capture);
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_F4)));
    EXPECT_FALSE(m->hotkey_capture);
    EXPECT_NE(testsupport::read_text(f.config).find("QuickSave = F4"), std::string::npos) << testsupport::read_text(f.config);
}

// For controller button and axis events, SDL's which field is the joystick instance id, not a
// device index; the tests use it to tell the player's pad from another.
SDL_Event pad_button(int which, int button) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = which;
    e.cbutton.button = uint8_t(button);
    e.cbutton.state = SDL_PRESSED;
    return e;
}

// SDL axis values are signed 16-bit, so value must lie within -32768 to 32767 to survive the cast.
SDL_Event pad_axis(int which, int axis, int value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = uint8_t(axis);
    e.caxis.value = int16_t(value);
    return e;
}

// Player 1 on pad id 5 (SDL instance 4); another pad is instance 6.
TEST(LauncherCapture, PadInputIsCheckedAgainstTheBind) {
    Psx f;
    LauncherModel* m = f.m.get();
    const char* guid = "03000000de2800000112000001000000";
    launcher_model_set_source(m, 0, 2, 5, "Test Pad", guid);
    const std::string input = (f.dir / "input.ini").string();
    // Returns the whole line for one key, found after the pad's own GUID section header, or "?"
    // when the section or key is absent. The newline before the key and the space after it stop a
    // match inside another key's name. The file is read anew at each call, so it shows what the
    // captures have stored.
    auto mapping = [&](const char* key) {
        const std::string text = testsupport::read_text(input);
        const size_t at = text.find(std::string("[mapping.") + guid + "]");
        if (at == std::string::npos) return std::string("?");
        const size_t k = text.find(std::string("\n") + key + " ", at);
        return k == std::string::npos ? std::string("?") : text.substr(k + 1, text.find('\n', k + 1) - k - 1);
    };
    // The stores flag says whether the input suits the bind. Rejected inputs come before the
    // accepted one for the same bind, and the two trigger rows fix the threshold: 19,999 is
    // refused and 20,000 is taken.
    struct Step {
        const char* what;
        int bind;
        SDL_Event event;
        bool stores;
    } const steps[] = {
        {"d-pad left on Up", 0, pad_button(4, SDL_CONTROLLER_BUTTON_DPAD_LEFT), false},
        {"another pad's d-pad up", 0, pad_button(6, SDL_CONTROLLER_BUTTON_DPAD_UP), false},
        {"d-pad up on Up", 0, pad_button(4, SDL_CONTROLLER_BUTTON_DPAD_UP), true},
        {"trigger at 19,999", 9, pad_axis(4, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 19999), false},
        {"trigger at 20,000", 9, pad_axis(4, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000), true},
        {"left stick on Cross", 6, pad_axis(4, SDL_CONTROLLER_AXIS_LEFTX, 30000), false},
        {"d-pad on Cross", 6, pad_button(4, SDL_CONTROLLER_BUTTON_DPAD_DOWN), false},
        {"A on Cross", 6, pad_button(4, SDL_CONTROLLER_BUTTON_A), true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // A refused input leaves the capture armed, so it is cancelled before the next step arms
        // its own bind.
        launcher_model_cancel_capture(m);
        launcher_model_begin_pad_capture(m, s.bind);
        // Even an unsuitable input is swallowed; only capture_active tells refusal from storage.
        EXPECT_TRUE(try_capture(m, s.event));
        EXPECT_EQ(m->capture_active, !s.stores);
    }
    EXPECT_EQ(mapping("up"), "up        = dpup");
    EXPECT_EQ(mapping("l2"), "l2        = lefttrigger+");
    EXPECT_EQ(mapping("cross"), "cross     = a");
}

// Flattens the source rows into one string, so a single comparison checks labels, order and
// connection state. A connected and an unplugged pad give "Pad B; My Pad (disconnected); " in row
// order.
std::string rows_text(const LauncherModel* m, int player) {
    SourceEntry rows[32];
    const int n = collect_pads(m, player, rows, 32);
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(rows[i].label) + (rows[i].connected ? "" : " (disconnected)") + "; ";
    return out;
}

LauncherPad pad(int id, const char* name, const char* guid) {
    LauncherPad p{};
    p.joystick_id = id;
    // snprintf cuts an overlong name to the array's size and still terminates it; sizeof works
    // here because the fields are arrays, not pointers.
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    return p;
}

TEST(LauncherCapture, SourceListNamesPads) {
    Psx f;
    LauncherModel* m = f.m.get();
    const char* known = "03000000aaaa00000001000001000000";
    // This GUID is not among the connected pads set below, so its row comes first, marked
    // disconnected, and reads "Controller" rather than the given "Gamepad".
    launcher_model_set_source(m, 0, 2, 0, "Gamepad", known);
    g_pads[0] = pad(3, "Pad B", "03000000bbbb00000001000001000000");
    g_pad_count = 1;
    EXPECT_EQ(rows_text(m, 0), "Controller (disconnected); Pad B; ");
    // A user's name is kept in input.ini and lists the unplugged pad by it.
    launcher_binds_rename_psx_gamepad(m, 1, "My Pad");
    const std::string input = testsupport::read_text(f.dir / "input.ini");
    EXPECT_NE(input.find("name_custom = 1"), std::string::npos) << input;
    // The player moves to another source with no GUID, yet the renamed pad stays listed.
    launcher_model_set_source(m, 0, 1, 0, nullptr, nullptr);
    EXPECT_EQ(rows_text(m, 0), "My Pad (disconnected); Pad B; ");

    // Other consoles list connected pads only, numbering twins.
    m->profile = &kSystemProfileSnes;
    // Same name and GUID as the first pad but a different joystick id, so it is a second device
    // and gets the "(2)". The pad after it has an empty name and falls back to "Controller".
    g_pads[1] = pad(4, "Pad B", "03000000bbbb00000001000001000000");
    g_pads[2] = pad(5, "", "03000000cccc00000001000001000000");
    g_pad_count = 3;
    EXPECT_EQ(rows_text(m, 0), "Pad B; Pad B (2); Controller; ");
    // The pad list is global and outlives the test; a zero count hides the entries from later
    // tests in this process.
    g_pad_count = 0;
}

TEST(LauncherCapture, PadTypeChoices) {
    Psx f;
    LauncherModel* m = f.m.get();
    PadModeOpt opts[8];
    // With the choice withheld, the locked mode is the sole option; once offered, the list starts
    // with Auto.
    m->offer_pad_mode_choice = false;
    m->locked_pad_mode = 2;
    ASSERT_EQ(pad_mode_options(m, opts), 1);
    EXPECT_STREQ(opts[0].label, "D-Pad");
    m->offer_pad_mode_choice = true;
    // Asserted rather than expected, because the next line reads the first option.
    ASSERT_GE(pad_mode_options(m, opts), 1);
    EXPECT_STREQ(opts[0].label, "Auto");
}

// The item trace of one drawn frame of the hotkeys panel in a window of the given width.
std::map<std::string, std::string> hotkeys_frame(LauncherModel* m, float width, const fs::path& trace) {
    // Each call has its own ImGui context, so no window state carries over from one frame to
    // another. A null IniFilename keeps ImGui from reading or writing its settings file.
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, 2000.f);
    io.DeltaTime = 1.f / 60.f;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // Fetching the pixels builds the font atlas, which NewFrame requires when no renderer backend
    // has done so; the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    ImGui::NewFrame();
    item_trace_begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 2000.f));
    ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
    panel_hotkeys_draw(m, nullptr);
    ImGui::End();
    item_trace_end_frame();
    // EndFrame closes the frame without producing draw data, as nothing is rendered; the result is
    // the trace, read once the trace frame has ended.
    ImGui::EndFrame();
    ImGui::DestroyContext(ctx);
    std::map<std::string, std::string> items;
    std::istringstream in(testsupport::read_text(trace));
    for (std::string name, rest; in >> name && std::getline(in, rest);) items[name] = rest;
    return items;
}

TEST(LauncherCapture, HotkeyChipsFollowTheChordCount) {
    testsupport::TempDir t;
    const fs::path trace = t / "trace.txt";
    // Set before the frame is drawn, and to the same path that hotkeys_frame reads back.
    setenv("LNG_ITEM_TRACE", trace.c_str(), 1);
    Psx f("[KeyMap]\nQuickSave = F1,F2,F3,F4\nQuickLoad = F6\n");
    LauncherTheme theme{};
    // The widgets' theme is a global pointer, so the local theme must stay alive while the panel
    // is drawn.
    g_th = &theme;
    auto items = hotkeys_frame(f.m.get(), 950.f, trace);
    // "x y w h enabled"
    auto width_of = [&](const std::string& n) {
        std::istringstream s(items[n]);
        int x, y, w, h, e;
        s >> x >> y >> w >> h >> e;
        return w;
    };
    // The enabled flag is the last character of a traced line: "10 20 56 24 1" gives 1. An item
    // that was not drawn gives -1, so it cannot pass for a disabled one.
    auto enabled = [&](const std::string& n) { return items[n].empty() ? -1 : items[n].back() - '0'; };
    // Short chords take the smallest chip; one chord takes the wide one.
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(width_of("hk_18_chip_" + std::to_string(slot)), 56) << slot;
    // QuickSave, row 18, has four chords and can take no more, so Add is off and Delete on.
    // QuickLoad, row 19, has one, so the reverse holds.
    EXPECT_EQ(enabled("hk_18_add"), 0);
    EXPECT_EQ(enabled("hk_18_del"), 1);
    EXPECT_EQ(width_of("hk_19_chip_0"), 150);
    EXPECT_EQ(enabled("hk_19_del"), 0);
    EXPECT_EQ(enabled("hk_19_add"), 1);
    EXPECT_EQ(hotkeys_psx_columns(926.f), 3);
    EXPECT_EQ(hotkeys_psx_columns(575.f), 1);
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow.
    unsetenv("LNG_ITEM_TRACE");
}

}  // namespace
