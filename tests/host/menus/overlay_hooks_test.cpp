// The overlay hooks (draw and HUD callbacks across threads, the input sink, the video change bits,
// the command-line quoting and the relaunch arguments) and the built-in menu provider against a
// host table of its own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/menu_ui/runtime_ui.h"
#include "host/menus/menu_provider.h"
#include "host/menus/menus.h"
#include "host/menus/psx_menu_provider_internal.h"
#include "launcher/contracts/launcher_game_info.h"
#include "launcher/contracts/launcher_mod_provider.h"

namespace {

// Exercises the hooks by registering small functions that count their calls and then triggering
// the draw or dispatch by hand, so a registration can be watched from inside and outside a running
// callback. The provider tests swap the real host for a table whose functions read and write
// g_fake, and then look there for what the provider asked. A provider must be attached before its
// model is inspected, and is detached before the next table is tried. Calls to set_open and event
// are made outside the blocks that hold dui_psx::lock. Each provider test ends by resetting
// g_fake, because it outlives the test.
std::string quoted(const char* arg) {
    char buf[256];
    const size_t n = psx_win_cmdline_quote(arg, buf, sizeof buf);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

TEST(CommandLine, QuotingFollowsTheWindowsParser) {
    // Backslashes are literal unless they run up to a quote, where they are doubled. The closing
    // quote counts as well, so the single trailing backslash of the a b case becomes two, while
    // c:\dir\f needs no quotes and stays as it is. Empty and null arguments become a pair of
    // quotes, since otherwise they would vanish from the line.
    struct Case {
        const char* arg;
        const char* want;
    } cases[] = {
        {"plain", "plain"},           {"", "\"\""},
        {nullptr, "\"\""},            {"a b", "\"a b\""},
        {"a b\\", "\"a b\\\\\""},     {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"x\\\\\\\"y", "\"x\\\\\\\\\\\\\\\"y\""},  // three backslashes before a quote become seven
        {"c:\\dir\\f", "c:\\dir\\f"}, {"t\tab", "\"t\tab\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted(c.arg), c.want) << (c.arg ? c.arg : "(null)");
    // The result is the full length without the terminator, however small the buffer: a b with its
    // quotes is 5. One byte has room for the terminator alone, size 0 leaves the buffer untouched,
    // and a null buffer of size 0 just measures.
    char one[1] = {'x'};
    EXPECT_EQ(psx_win_cmdline_quote("a b", one, 1), 5u);
    EXPECT_EQ(one[0], '\0');
    char none[1] = {'x'};
    EXPECT_EQ(psx_win_cmdline_quote("a b", none, 0), 5u);
    EXPECT_EQ(none[0], 'x');
    EXPECT_EQ(psx_win_cmdline_quote("abc", nullptr, 0), 3u);

    // No arguments still give an allocated empty string, not null. The caller owns the result of a
    // join and releases it with free.
    char* empty = psx_win_cmdline_join(0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);
    const char* argv[] = {"kestrivel", "--disc", "my disc.cue"};
    char* joined = psx_win_cmdline_join(3, argv);
    EXPECT_STREQ(joined, "kestrivel --disc \"my disc.cue\"");
    std::free(joined);
}

TEST(Relaunch, KeepsTheProcessArgumentsThenTheExtraOnes) {
    const char* extra[] = {"--no-launcher", "--disc", "/d/game.cue"};
    // Given no arguments, the function finds the process's own: the first entry must name the test
    // binary. A test run may carry flags of its own, so the size has just a lower bound, 1 + 3,
    // and only the last three entries are compared exactly.
    const std::vector<std::string> args = psx_relaunch_arguments(0, nullptr, extra, 3);
    ASSERT_GE(args.size(), 4u);
    EXPECT_NE(args[0].find("host_menus_tests"), std::string::npos) << args[0];
    EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
              (std::vector<std::string>{"--no-launcher", "--disc", "/d/game.cue"}));
    // A negative count of extra arguments is treated as none.
    EXPECT_EQ(psx_relaunch_arguments(0, nullptr, extra, -1).size(), args.size() - 3);
}

TEST(VideoChanges, LiveAndRestartBits) {
    PsxHostVideoSettings a{0, 0, 1, -101, 1, 0, 0, 1000, 1}, b = a;
    EXPECT_EQ(psx_host_video_live_changes(&a, &b), 0);
    b.fullscreen = 1;
    b.vsync = 0;
    b.supersample = 2000;
    b.frame_generation = 1;
    // Four changed fields give four bits, 0x1C1 together.
    EXPECT_EQ(psx_host_video_live_changes(&a, &b), 0x1 | 0x40 | 0x80 | 0x100);
    EXPECT_EQ(psx_host_video_restart_bits(&a, &b), 0);
    // The same pair of settings needs a restart or not depending on the last argument: 2 with 0,
    // nothing with 1.
    EXPECT_EQ(psx_host_video_restart_bits_backend(&a, &b, 0), 2);
    EXPECT_EQ(psx_host_video_restart_bits_backend(&a, &b, 1), 0);
    // Copying a again drops the four earlier changes, so the expected 1 | 4 can come only from the
    // renderer and the present thread.
    b = a;
    b.renderer = 2;
    b.present_thread = 1;
    EXPECT_EQ(psx_host_video_restart_bits(&a, &b), 1 | 4);
    EXPECT_EQ(psx_host_video_live_changes(nullptr, &b), 0);
    EXPECT_EQ(psx_host_video_restart_bits(&a, nullptr), 0);
}

std::atomic<int> g_draws{0};
void count_draw(int, int, void*) { g_draws.fetch_add(1); }
void replace_inside(int, int, void*) {
    g_draws.fetch_add(1);
    // Replacing the registration from inside a draw must neither wait for itself nor free the record
    // that is running.
    psx_host_overlay_set_draw_cb(count_draw, nullptr);
}

TEST(OverlayDraw, ReplacingTheCallbackInsideADrawNeitherBlocksNorFreesIt) {
    psx_host_overlay_draw(100, 100);
    psx_host_overlay_set_draw_cb(replace_inside, nullptr);
    EXPECT_EQ(psx_host_overlay_has_draw(), 1);
    g_draws = 0;
    // A draw with no width never reaches the callback, so replace_inside is still registered for
    // the next one.
    psx_host_overlay_draw(0, 600);
    EXPECT_EQ(g_draws.load(), 0);
    // This draw runs replace_inside, which counts once and registers count_draw; the draw after it
    // runs count_draw and brings the total to 2.
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(g_draws.load(), 1);
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(g_draws.load(), 2);

    // Another thread draws while this one replaces the callback again and again.
    std::atomic<bool> stop{false};
    std::thread presenter([&] {
        while (!stop.load()) psx_host_overlay_draw(640, 480);
    });
    // Odd rounds register replace_inside, so the presenter may itself register count_draw in the
    // middle of a draw while this loop is replacing the callback too.
    for (int i = 0; i < 2000; ++i) psx_host_overlay_set_draw_cb(i % 2 ? replace_inside : count_draw, nullptr);
    stop = true;
    presenter.join();
    // Cleared only after the join: a replace_inside still running on the presenter could otherwise
    // register count_draw again, and the check below would see a callback.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
}

std::atomic<int> g_hud{0};
// Starts at -1, which is neither of the answers expected from the setter, so a callback that never
// ran cannot pass for one that got an answer.
int g_inside_result = -1;
void hud(int, int, void*) { g_hud.fetch_add(1); }
void hud_replacing(int, int, void*) { g_inside_result = psx_host_set_hud_draw_cb(hud, nullptr); }

TEST(HudDraw, ReplacingReportsWhetherTheOldOneMayStillRun) {
    g_hud = 0;
    g_inside_result = -1;
    EXPECT_EQ(psx_host_set_hud_draw_cb(hud_replacing, nullptr), 0);
    psx_host_hud_draw(320, 240);
    // The replaced callback is the one making the call, so it is still running and the setter must
    // answer 1. A caller that gets 1 has to keep the old callback's user data alive for now.
    EXPECT_EQ(g_inside_result, 1);
    psx_host_hud_draw(320, 240);
    EXPECT_EQ(g_hud.load(), 1);
    psx_host_hud_draw(320, 0);
    EXPECT_EQ(g_hud.load(), 1);
    EXPECT_EQ(psx_host_set_hud_draw_cb(nullptr, nullptr), 0);
}

// Counts the events it is offered, not the ones it consumes; the return value alone says whether
// the event was taken.
int consume_keys(const SDL_Event* e, void* user) {
    ++*static_cast<int*>(user);
    return e->type == SDL_KEYDOWN;
}

TEST(InputSink, ConsumesWhatTheSinkTakes) {
    int seen = 0;
    SDL_Event key{}, motion{};
    key.type = SDL_KEYDOWN;
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(psx_host_input_sink_dispatch(&key));
    psx_host_set_input_sink(consume_keys, &seen);
    EXPECT_TRUE(psx_host_input_sink_dispatch(&key));
    EXPECT_FALSE(psx_host_input_sink_dispatch(&motion));
    EXPECT_FALSE(psx_host_input_sink_dispatch(nullptr));
    // Two, although four dispatches were made: the first came before the sink was set, and the
    // null event was never passed on to it.
    EXPECT_EQ(seen, 2);
    psx_host_set_input_sink(nullptr, nullptr);
    // Any nonzero value switches the capture on, and the query reports it as 1.
    psx_host_set_ui_capture(5);
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    psx_host_set_ui_capture(0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

// A host table of the test's own: what the provider asked for is recorded.
struct FakeHost {
    // exits stays at -1 until the provider requests an exit, so a test can tell no request from
    // any kind it expects.
    int paused_calls = 0, exits = -1, discs = 2, mounted = 1, apply_result = 0;
    PsxHostVideoSettings video{0, 0, 1, -101, 1, 0, 0, 1000, 1};
    std::vector<std::pair<int, int>> session_sets;
};
FakeHost g_fake;

// The functions capture nothing and reach their state through the global g_fake. Without session
// the three session slots stay null from the zero initialisation, which is how the tests get a
// host that offers no session settings.
PsxMenuHost fake_table(bool session) {
    PsxMenuHost h{};
    h.version = 2;
    h.set_paused = [](int) { return ++g_fake.paused_calls, 1; };
    h.netplay_active = [] { return 0; };
    h.video_get = [](PsxHostVideoSettings* out) { *out = g_fake.video; };
    // Stores the settings before answering, so a test sees the new values even when apply_result
    // says that a restart is needed.
    h.video_apply = [](const PsxHostVideoSettings* in) {
        g_fake.video = *in;
        return g_fake.apply_result;
    };
    h.request_exit = [](int kind) { g_fake.exits = kind; };
    h.disc_count = [] { return g_fake.discs; };
    h.disc_mounted = [] { return g_fake.mounted; };
    h.disc_path = [](int) { return "/d/disc.cue"; };
    h.disc_insert = [](int) { return 0; };
    if (session) {
        h.session_get = [](int, int* out) { return *out = 0, 1; };
        h.session_set = [](int id, int value) {
            g_fake.session_sets.emplace_back(id, value);
            return id == 7 ? 2 : 1;
        };
        h.session_enabled = [](int) { return 1; };
    }
    return h;
}

std::vector<std::string> sections() {
    std::vector<std::string> s;
    DravikRuntimeUi* ui = dui_psx::model();
    for (size_t i = 0; ui && i < ui->section_count; ++i) s.push_back(ui->sections[i]);
    return s;
}

// Gives null both when there is no model and when no item has the key. A hit points into the
// model's own array, so the tests look items up again after each attach.
const DravikRuntimeUiItem* item(const char* key) {
    DravikRuntimeUi* ui = dui_psx::model();
    for (size_t i = 0; ui && i < ui->desc.item_count; ++i)
        if (std::strcmp(ui->desc.items[i].key, key) == 0) return &ui->desc.items[i];
    return nullptr;
}

SDL_Event key(SDL_Keycode sym, int repeat = 0, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = static_cast<Uint8>(repeat);
    return e;
}

TEST(BuiltInProvider, SectionsFollowTheHostsSlots) {
    const PsxMenuProvider* p = dravik_ui_psx_menu_provider();
    ASSERT_EQ(p->version, 2u);
    EXPECT_STREQ(p->name, "dravik-ui");
    PsxMenuHost old = fake_table(true);
    // The table is otherwise complete, so the refusal can only be due to its version.
    old.version = 1;
    EXPECT_EQ(p->attach(p->user, nullptr, nullptr, &old), 0);
    EXPECT_EQ(p->attach(p->user, nullptr, nullptr, nullptr), 0);

    const PsxMenuHost plain = fake_table(false);
    ASSERT_EQ(p->attach(p->user, nullptr, nullptr, &plain), 1);
    EXPECT_EQ(sections(), (std::vector<std::string>{"Display", "System", "Graphics", "Disc"}));
    EXPECT_EQ(item("display.dithering"), nullptr);
    p->detach(p->user);

    // With no discs the Disc section still appears, but its disc and insert rows are disabled, and
    // the disc row keeps a maximum of 1 instead of dropping to 0.
    g_fake.discs = 0;
    g_fake.mounted = 0;
    const PsxMenuHost full = fake_table(true);
    ASSERT_EQ(p->attach(p->user, nullptr, nullptr, &full), 1);
    EXPECT_EQ(sections(), (std::vector<std::string>{"Display", "Audio", "System", "Graphics", "Disc", "Input"}));
    p->set_open(p->user, 1);
    {
        std::lock_guard<std::mutex> guard(dui_psx::lock());
        DravikRuntimeUi* ui = dui_psx::model();
        EXPECT_STREQ(ui->desc.subtitle, "Single-disc game");
        EXPECT_EQ(dravik_runtime_ui_item_enabled(ui, item("media.disc")), 0);
        EXPECT_EQ(dravik_runtime_ui_item_enabled(ui, item("media.insert")), 0);
        EXPECT_EQ(item("media.disc")->max, 1);
        EXPECT_EQ(item("media.reinsert"), nullptr);
    }
    EXPECT_EQ(g_fake.paused_calls, 1);
    p->set_open(p->user, 0);
    p->detach(p->user);
    g_fake = FakeHost{};
}

TEST(BuiltInProvider, KeysToggleAndRestartsWaitForTheClose) {
    const PsxMenuProvider* p = dravik_ui_psx_menu_provider();
    const PsxMenuHost full = fake_table(true);
    ASSERT_EQ(p->attach(p->user, nullptr, nullptr, &full), 1);
    SDL_Event f10 = key(SDLK_F10), ctrl_l_repeat = key(SDLK_l, 1, KMOD_LCTRL), a = key(SDLK_a);
    EXPECT_EQ(p->event(p->user, &a), 0);
    // A repeated Ctrl+L is consumed but toggles nothing, whether the menu is closed as here or
    // open as below, so holding the keys does not make it flicker.
    EXPECT_EQ(p->event(p->user, &ctrl_l_repeat), 1);
    EXPECT_EQ(p->is_open(p->user), 0);
    EXPECT_EQ(p->event(p->user, &f10), 1);
    EXPECT_EQ(p->is_open(p->user), 1);
    EXPECT_EQ(p->event(p->user, &a), 1);  // consumed while open
    EXPECT_EQ(p->event(p->user, &ctrl_l_repeat), 1);
    EXPECT_EQ(p->is_open(p->user), 1);

    // Render thread on: the apply answers "restart"; closing asks for one relaunch.
    g_fake.apply_result = 4;
    {
        std::lock_guard<std::mutex> guard(dui_psx::lock());
        DravikRuntimeUi* ui = dui_psx::model();
        ASSERT_TRUE(ui->desc.set_value(nullptr, item("graphics.render_thread"), 1));
        EXPECT_STREQ(ui->status, "Applies with a quick restart when you close the menu");
    }
    EXPECT_EQ(g_fake.video.render_thread, 1);
    // The new setting has already reached the host, but no exit may be requested while the menu is
    // open; closing it then sends kind 2.
    EXPECT_EQ(g_fake.exits, -1);
    EXPECT_EQ(p->event(p->user, &f10), 1);
    EXPECT_EQ(p->is_open(p->user), 0);
    EXPECT_EQ(g_fake.exits, 2);

    // Restart game: the first press warns, leaving the menu disarms it.
    g_fake.exits = -1;
    p->set_open(p->user, 1);
    {
        std::lock_guard<std::mutex> guard(dui_psx::lock());
        DravikRuntimeUi* ui = dui_psx::model();
        EXPECT_EQ(ui->desc.activate(nullptr, item("system.restart_game")), 0);
        EXPECT_STREQ(ui->status, "Press again to restart the game. Unsaved progress is lost.");
        // The second press is accepted and closes the menu by itself, with no set_open or key
        // event from the test.
        EXPECT_EQ(ui->desc.activate(nullptr, item("system.restart_game")), 1);
    }
    EXPECT_EQ(p->is_open(p->user), 0);
    EXPECT_EQ(g_fake.exits, 2);
    // Must stop the test when empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(g_fake.session_sets.empty());
    EXPECT_EQ(g_fake.session_sets.back(), std::make_pair(5, 1));
    p->detach(p->user);
    g_fake = FakeHost{};
}

// The launcher's game information names the renderers and offers VRR; an enabled mod feature that
// forces vsync off leaves the VSync row shown but unchangeable.
TEST(BuiltInProvider, GameInformationNamesRenderersAndModsCanHoldVsync) {
    const PsxMenuProvider* p = dravik_ui_psx_menu_provider();
    // Static, like mods, forcing and current, because functions without captures can use statics
    // but not the test's locals.
    static const char* const labels[] = {"Soft", "GL", "VK"};
    static DravikLauncherCModProvider mods{};
    mods.feature_count = [](void*) { return int32_t(2); };
    mods.feature_get = [](void*, int32_t index, DravikLauncherCModFeature* out) {
        out->enabled = 1;
        // Only the second of the two features forces vsync off, so looking at the first alone
        // would miss it.
        out->forces_vsync_off = index == 1;
        return int32_t(1);
    };
    static bool forcing = true;
    struct Case {
        int renderers;
        bool vrr, forcing;
        size_t renderer_choices, vsync_choices;
        int vsync_enabled;
    };
    // Three labels give three renderers, two give the first two, and none falls back to two
    // built-in names, the second being OpenGL. Offering VRR raises the VSync choices from 3 to 4.
    // VSync is locked in the first case alone.
    for (const Case& c : {Case{3, true, true, 3, 4, 0}, Case{2, false, false, 2, 3, 1}, Case{0, true, false, 2, 4, 1}}) {
        static Case current;
        current = c;
        forcing = c.forcing;
        PsxMenuHost h = fake_table(true);
        h.launcher_game_info = [](DravikLauncherCGameInfo* out) {
            out->renderer_labels = labels;
            out->renderer_count = current.renderers;
            out->offer_vrr = current.vrr ? 1 : 0;
            // Without a provider pointer the features are out of reach, so VSync becomes
            // changeable although mods itself still reports a forcing one.
            out->mod_provider = forcing ? &mods : nullptr;
        };
        ASSERT_EQ(p->attach(p->user, nullptr, nullptr, &h), 1);
        {
            std::lock_guard<std::mutex> guard(dui_psx::lock());
            const DravikRuntimeUiItem* renderer = item("graphics.renderer");
            ASSERT_NE(renderer, nullptr);
            EXPECT_EQ(renderer->choice_count, c.renderer_choices) << c.renderers;
            EXPECT_STREQ(renderer->choices[1], c.renderers >= 1 ? "GL" : "OpenGL");
            EXPECT_EQ(item("graphics.vsync")->choice_count, c.vsync_choices);
            EXPECT_EQ(dravik_runtime_ui_item_enabled(dui_psx::model(), item("graphics.vsync")), c.vsync_enabled);
        }
        p->detach(p->user);
    }
    g_fake = FakeHost{};
}

}  // namespace
