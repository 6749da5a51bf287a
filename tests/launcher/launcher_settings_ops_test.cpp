// The settings operations of the launcher pages: cycles, limits, gates and labels.
#include "launcher/launcher_settings_ops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model_cards.h"
#include "launcher/launcher_profiles.h"

namespace {

// Runs the operations behind the launcher's pages on a LauncherModel and compares the settings
// field or label they leave. A test puts the host's offers and lists into game and stored values
// into settings, then calls init, which gives the model its own settings; operations change those,
// not the ones passed in. Values written to the model after init skip the corrections init makes.
// The model keeps reading game later on, so the three objects live together in one fixture.
struct Fixture {
    DravikLauncherCGameInfo game{};
    DravikLauncherCSettings settings{};
    LauncherModel model{};
    void init() { launcher_model_init(&model, &settings, &game, nullptr); }
};

TEST(LauncherSettingsOps, CyclesFollowTheirOrderAndFallBack) {
    struct Case {
        const char* name;
        void (*op)(LauncherModel*);
        int32_t DravikLauncherCSettings::*field;
        int from, to;
    };
    // Values outside a cycle do not share one fallback. Frequency 22050 restarts at 32000 and
    // anti-aliasing 3 at 0, while width 1000 moves up to 1280, interpolation 60 to 90 and rewind
    // depth 75 to 100. A fullscreen value of -3 lands on 1, not on the 0 that 2 wraps to.
    const Case cases[] = {
        {"scale 6 wraps", launcher_model_cycle_scale, &DravikLauncherCSettings::window_scale, 6, 1},
        {"scale 9 to 1", launcher_model_cycle_scale, &DravikLauncherCSettings::window_scale, 9, 1},
        {"freq 32040 wraps", launcher_model_cycle_freq, &DravikLauncherCSettings::audio_freq, 32040, 32000},
        {"freq unknown", launcher_model_cycle_freq, &DravikLauncherCSettings::audio_freq, 22050, 32000},
        {"window 1920 wraps", launcher_model_cycle_window_size, &DravikLauncherCSettings::window_width, 1920, 960},
        {"window unknown", launcher_model_cycle_window_size, &DravikLauncherCSettings::window_width, 1000, 1280},
        {"window the game's own", launcher_model_cycle_window_size, &DravikLauncherCSettings::window_width, 0, 960},
        {"supersampling 0", launcher_model_cycle_supersampling, &DravikLauncherCSettings::supersampling, 0, 2},
        {"supersampling 5", launcher_model_cycle_supersampling, &DravikLauncherCSettings::supersampling, 5, 1},
        {"aa 8 wraps", launcher_model_cycle_aa, &DravikLauncherCSettings::msaa, 8, 0},
        {"aa 3", launcher_model_cycle_aa, &DravikLauncherCSettings::msaa, 3, 0},
        {"interp 240 wraps", launcher_model_cycle_interp_fps, &DravikLauncherCSettings::interp_fps, 240, 0},
        {"interp unknown", launcher_model_cycle_interp_fps, &DravikLauncherCSettings::interp_fps, 60, 90},
        {"fullscreen 2 wraps", launcher_model_cycle_fullscreen, &DravikLauncherCSettings::fullscreen, 2, 0},
        {"fullscreen negative", launcher_model_cycle_fullscreen, &DravikLauncherCSettings::fullscreen, -3, 1},
        {"rewind interval 15", launcher_model_cycle_rewind_interval, &DravikLauncherCSettings::rewind_interval, 15, 30},
        {"rewind depth odd", launcher_model_cycle_rewind_depth, &DravikLauncherCSettings::rewind_depth, 75, 100},
        {"fmv filter 4 wraps", launcher_model_cycle_fmv_filter, &DravikLauncherCSettings::fmv_filter, 4, 1},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Offered for every case, since a cycle whose row is not offered may keep its field, as
        // the rewind depth does in the gates test.
        f.game.offer_rewind = 1;
        f.game.offer_fmv_filter = 1;
        f.init();
        // Set after init, so that the operation itself meets the odd value and init has no chance
        // to correct it first.
        f.model.settings.*c.field = c.from;
        c.op(&f.model);
        EXPECT_EQ(f.model.settings.*c.field, c.to) << c.name;
    }
}

TEST(LauncherSettingsOps, DeadzoneStepsBothPlayers) {
    // The step is 5 and stops at 50: 48 would reach 53 and becomes 50, and 50 itself goes back to
    // 0. Values out of range act like the nearest end, so -7 gives 5 as 0 does, and 99 gives 0 as
    // 50 does.
    const int steps[][2] = {{48, 50}, {50, 0}, {-7, 5}, {0, 5}, {99, 0}};
    for (const auto& s : steps) {
        Fixture f;
        f.init();
        f.model.settings.deadzone_pct[0] = s[0];
        EXPECT_EQ(launcher_model_cycle_deadzone_pct(&f.model), s[1]) << s[0];
        // Player two's value was not set here; it follows player one's result rather than taking a
        // step of its own.
        EXPECT_EQ(f.model.settings.deadzone_pct[1], s[1]) << s[0];
    }
    EXPECT_EQ(launcher_model_cycle_deadzone_pct(nullptr), 0);
}

TEST(LauncherSettingsOps, GatesKeepTheFieldWhenTheRowIsNotOffered) {
    Fixture f;
    f.game.offer_vsync = 1;
    f.init();
    f.model.settings.fullscreen = 1;
    f.model.settings.window_scale = 3;
    launcher_model_cycle_scale(&f.model);
    EXPECT_EQ(f.model.settings.window_scale, 3) << "scale is fixed while fullscreen";
    f.model.settings.rewind_depth = 50;
    launcher_model_cycle_rewind_depth(&f.model);
    EXPECT_EQ(f.model.settings.rewind_depth, 50) << "rewind not offered";
    launcher_model_set_shader_path(&f.model, "crt.glslp");
    EXPECT_STREQ(f.model.settings.shader_path, "") << "shader not offered";
    // VSync itself is offered here, so the refusal concerns the value 4 alone, which needs
    // offer_vrr. The check asks just that the field is not 4, whatever init put there.
    launcher_model_set_vsync(&f.model, 4);
    EXPECT_NE(f.model.settings.vsync, 4) << "VRR not offered";
}

TEST(LauncherSettingsOps, VsyncCyclesWithAndWithoutVrr) {
    for (const int vrr : {0, 1}) {
        Fixture f;
        f.game.offer_vsync = 1;
        f.game.offer_vrr = vrr;
        f.init();
        // 3 is the last value without VRR and wraps to 1; with VRR offered, 4 still follows it.
        f.model.settings.vsync = 3;
        launcher_model_cycle_vsync(&f.model);
        EXPECT_EQ(f.model.settings.vsync, vrr ? 4 : 1);
        EXPECT_STREQ(launcher_model_vsync_label(&f.model), vrr ? "VRR" : "On");
        // The toggle starts from 4 in one round and from 1 in the other and gives 2 in both, so
        // VRR is switched away from just as "On" is.
        launcher_model_toggle_vsync(&f.model);
        EXPECT_EQ(f.model.settings.vsync, 2);
    }
}

// The VSync row names the first enabled feature that forces VSync off (its id when unnamed).
TEST(LauncherSettingsOps, VsyncForcedOffNamesTheFirstEnabledFeature) {
    struct Row {
        const char* id;
        const char* name;
        int enabled, forces;
    };
    // Static so that the lambdas below can read it without a capture, which would keep them from
    // becoming C function pointers. Each case replaces its contents.
    static std::vector<Row> rows;
    DravikLauncherCModProvider p{};
    p.feature_count = [](void*) { return int32_t(rows.size()); };
    p.feature_get = [](void*, int32_t i, DravikLauncherCModFeature* out) -> int32_t {
        if (i < 0 || size_t(i) >= rows.size()) return 0;
        std::snprintf(out->id, sizeof out->id, "%s", rows[size_t(i)].id);
        std::snprintf(out->name, sizeof out->name, "%s", rows[size_t(i)].name);
        out->enabled = rows[size_t(i)].enabled;
        out->forces_vsync_off = rows[size_t(i)].forces;
        return 1;
    };
    // In the second case one feature is enabled and the other forces VSync off, but neither does
    // both, so no name is expected. In the third, B and C both qualify and list order picks B.
    const struct {
        std::vector<Row> rows;
        const char* want;
    } cases[] = {
        {{}, nullptr},
        {{{"a", "A", 1, 0}, {"b", "B", 0, 1}}, nullptr},
        {{{"a", "A", 1, 0}, {"b", "B", 1, 1}, {"c", "C", 1, 1}}, "B"},
        {{{"hz", "", 1, 1}}, "hz"},
    };
    for (const auto& c : cases) {
        rows = c.rows;
        Fixture f;
        f.init();
        // init passes the model a null provider, so it is attached afterwards.
        f.model.mod_provider = &p;
        const char* got = launcher_model_vsync_forced_off_by(&f.model);
        if (c.want)
            EXPECT_STREQ(got, c.want);
        else
            EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(launcher_model_vsync_forced_off_by(nullptr), nullptr);
    Fixture none;
    none.init();
    none.model.mod_provider = &p;
    // rows still holds the enabled, forcing "hz" feature and the count callback still reports it,
    // so the missing getter alone has to lead to null.
    p.feature_get = nullptr;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(&none.model), nullptr);
}

// MSU-1 and HD pack switches change only when the host offers them; folders keep 511 characters.
TEST(LauncherSettingsOps, MediaFoldersAndTheirSwitches) {
    Fixture f;
    f.init();
    launcher_model_toggle_msu1(&f.model);
    launcher_model_toggle_hdpack(&f.model);
    EXPECT_EQ(f.model.settings.msu1_enabled, 0) << "MSU-1 not offered";
    EXPECT_EQ(f.model.settings.hdpack_enabled, 0) << "HD pack not offered";
    // Changed after init and yet effective in the calls below: the model looks at the host's
    // description when an operation runs, not at a copy taken at the start.
    f.game.offer_msu1 = 1;
    f.game.offer_hd_pack = 1;
    launcher_model_toggle_msu1(&f.model);
    launcher_model_toggle_hdpack(&f.model);
    EXPECT_EQ(f.model.settings.msu1_enabled, 1);
    EXPECT_EQ(f.model.settings.hdpack_enabled, 1);
    const std::string long_path(600, 'p');
    launcher_model_set_msu1_dir(&f.model, long_path.c_str());
    launcher_model_set_hdpack_dir(&f.model, "/packs/My Pack");
    // 600 characters go in and 511 come out: a long folder is cut, not refused.
    EXPECT_EQ(std::strlen(f.model.settings.msu1_dir), 511u);
    EXPECT_STREQ(f.model.settings.hdpack_dir, "/packs/My Pack");
    launcher_model_set_hdpack_dir(&f.model, nullptr);
    EXPECT_STREQ(f.model.settings.hdpack_dir, "");
}

TEST(LauncherSettingsOps, WindowSizeLabelFollowsTheAspect) {
    Fixture f;
    f.init();
    // Heights are cut to whole lines: 1280 at 21:9 is 548.57 and shows 548. Width 0 stands for 640
    // x 480; at 16:9 its 480 lines give a width of 853.33, cut to 853, and the height worked back
    // from 853 is 479.8, shown as 479. The bytes C3 97 are the UTF-8 multiplication sign, and the
    // space after them also ends the hex escape, which would otherwise swallow the digits.
    const struct {
        int width, aspect;
        const char* label;
    } cases[] = {{1280, 2, "1280 \xC3\x97 548"},
                 {1280, 1, "1280 \xC3\x97 720"},
                 {1600, 0, "1600 \xC3\x97 1200"},
                 {0, 0, "640 \xC3\x97 480"},
                 {0, 1, "853 \xC3\x97 479"}};
    for (const auto& c : cases) {
        f.model.settings.window_width = c.width;
        f.model.settings.display_aspect = c.aspect;
        EXPECT_STREQ(launcher_model_window_size_label(&f.model), c.label);
    }
}

// The width the host gave: when it is the game's own, a new aspect keeps its lines (the game window
// does); a width the player chose, here or before, keeps its width.
TEST(LauncherSettingsOps, WindowSizeAfterAnAspectChange) {
    // own says the given width is the game's own, given is what the host passed, width what the
    // page holds now. The game's own 960 has 720 lines at 4:3, so 16:9 makes it 720 * 16 / 9 =
    // 1280 wide and 21:9 makes it 1680. In the last row own is still 1, but 1600 differs from the
    // given 960, so it counts as the player's choice and the height follows: 1600 * 9 / 16 = 900.
    const struct {
        const char* name;
        int own, given, width, aspect;
        const char* label;
    } cases[] = {{"own 640 at 16:9", 1, 640, 640, 1, "853 \xC3\x97 479"},
                 {"own 960 at 16:9", 1, 960, 960, 1, "1280 \xC3\x97 720"},
                 {"own 960 at 21:9", 1, 960, 960, 2, "1680 \xC3\x97 720"},
                 {"own 960 back at 4:3", 1, 960, 960, 0, "960 \xC3\x97 720"},
                 {"chosen in the file", 0, 1280, 1280, 1, "1280 \xC3\x97 720"},
                 {"chosen on the page", 1, 960, 1600, 1, "1600 \xC3\x97 900"}};
    for (const auto& c : cases) {
        Fixture f;
        f.game.aspect_mask = 7;
        f.game.window_width_own = c.own;
        // The host's width goes in before init, so the model can tell it later from a width
        // changed on the page.
        f.settings.window_width = c.given;
        f.init();
        f.model.settings.window_width = c.width;
        f.model.settings.display_aspect = c.aspect;
        EXPECT_STREQ(launcher_model_window_size_label(&f.model), c.label) << c.name;
    }
}

// The view mode's walk from Native for each way a game offers views: the labels shown after each
// press, back to the first.
TEST(LauncherSettingsOps, ViewModeWalksWhatTheGameOffers) {
    static const char* const kLabels[] = {"Full", "Wide"};
    // mask has one bit per aspect: 7 offers all three, 5 leaves out 16:9. With a mask the first
    // view is called "4:3 (Native)" instead of "Native", and a host list brings its own names.
    // Adaptive, where offered, comes last before the walk starts again.
    const struct {
        const char* name;
        int mask, widescreen, adaptive, list;
        std::vector<std::string> walk;
    } cases[] = {
        {"widescreen and adaptive", 0, 1, 1, 0, {"Native", "16:9 fixed", "Adaptive", "Native"}},
        {"widescreen only", 0, 1, 0, 0, {"Native", "16:9 fixed", "Native"}},
        {"adaptive only", 0, 0, 1, 0, {"Native", "Adaptive", "Native"}},
        {"nothing", 0, 0, 0, 0, {"Native", "Native"}},
        {"all aspects", 7, 0, 0, 0, {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "4:3 (Native)"}},
        {"4:3 and 21:9, adaptive", 5, 0, 1, 0, {"4:3 (Native)", "21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"}},
        {"host list, adaptive", 0, 0, 1, 2, {"Full", "Wide", "Adaptive", "Full"}},
        {"host list", 0, 0, 0, 2, {"Full", "Wide", "Full"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.game.aspect_mask = c.mask;
        f.game.offer_widescreen = c.widescreen;
        f.game.offer_adaptive_view = c.adaptive;
        // list is both the switch and the length: 0 passes no labels at all, 2 passes the whole of
        // kLabels.
        f.game.aspect_labels = c.list ? kLabels : nullptr;
        f.game.aspect_label_count = c.list;
        f.init();
        // The first label is read before any press, so a walk of four labels takes three presses.
        // With nothing offered, one press must leave "Native" standing.
        std::vector<std::string> walk{launcher_model_view_mode_label(&f.model)};
        for (size_t i = 1; i < c.walk.size(); ++i) {
            launcher_model_cycle_view_mode(&f.model);
            walk.push_back(launcher_model_view_mode_label(&f.model));
        }
        EXPECT_EQ(walk, c.walk) << c.name;
    }
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
}

// The internal-resolution list the host gives: a value it lacks becomes the first at start, an index
// outside the list changes nothing, and without a list every answer is empty.
TEST(LauncherSettingsOps, InternalResolutionFollowsTheHostList) {
    static const char* const kLabels[] = {"1x", "2x", "4x"};
    static const int32_t kValues[] = {1, 2, 4};
    Fixture f;
    f.game.internal_resolution_labels = kLabels;
    f.game.internal_resolution_values = kValues;
    f.game.internal_resolution_count = 3;
    f.game.internal_resolution_note = "GPU work grows with it";
    f.settings.internal_resolution = 3;
    f.init();
    EXPECT_EQ(f.model.settings.internal_resolution, 1);
    EXPECT_EQ(launcher_model_internal_resolution_count(&f.model), 3);
    // The argument is a position in the list, not a value: position 2 holds 4. Position 3, tried
    // below, is one past the end.
    launcher_model_set_internal_resolution(&f.model, 2);
    EXPECT_EQ(f.model.settings.internal_resolution, 4);
    EXPECT_EQ(launcher_model_internal_resolution_index(&f.model), 2);
    EXPECT_STREQ(launcher_model_internal_resolution_label(&f.model), "4x");
    launcher_model_set_internal_resolution(&f.model, 3);
    EXPECT_EQ(f.model.settings.internal_resolution, 4);
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(&f.model, -1), "");
    EXPECT_STREQ(launcher_model_internal_resolution_note(&f.model), "GPU work grows with it");

    Fixture none;
    none.settings.internal_resolution = 3;
    none.init();
    EXPECT_EQ(launcher_model_internal_resolution_offered(&none.model), 0);
    // With no list there is nothing to check the stored 3 against, so init leaves it, unlike the
    // same value above, which became 1.
    EXPECT_EQ(none.model.settings.internal_resolution, 3);
    EXPECT_EQ(launcher_model_internal_resolution_index(&none.model), -1);
    EXPECT_STREQ(launcher_model_internal_resolution_label(&none.model), "");
    // A missing note is null, while a missing label is an empty string; callers have to test the
    // two differently.
    EXPECT_EQ(launcher_model_internal_resolution_note(&none.model), nullptr);
    launcher_model_set_renderer_id(&none.model, "opengl");
    EXPECT_STREQ(launcher_model_renderer_id(&none.model), "");
}

TEST(LauncherSettingsOps, ShaderPresetSelectsTheSecondRenderer) {
    static const char* const kLabels[] = {"Software", "OpenGL", "Vulkan"};
    Fixture f;
    f.game.offer_shader = 1;
    f.game.offer_renderer_choice = 1;
    f.game.renderer_labels = kLabels;
    f.game.renderer_count = 3;
    f.init();
    // Starts from the first renderer, so the move to index 1 can come from the shader preset
    // alone.
    launcher_model_set_renderer(&f.model, 0);
    launcher_model_set_shader_path(&f.model, "presets/crt.glslp");
    EXPECT_STREQ(f.model.settings.shader_path, "presets/crt.glslp");
    // The preset changes two fields together: the renderer index, and the output method, here the
    // same 2 that "opengl" gives in the settings file.
    EXPECT_EQ(f.model.settings.output_method, 2);
    EXPECT_EQ(f.model.settings.renderer_index, 1);
    EXPECT_STREQ(launcher_model_renderer_label(&f.model), "OpenGL");
    launcher_model_set_renderer(&f.model, 9);
    EXPECT_EQ(f.model.settings.renderer_index, 2) << "limited to the list";
    // Stepping past the end wraps from 2 to 0, whereas setting an index past the end stops at the
    // last entry.
    launcher_model_toggle_renderer(&f.model);
    EXPECT_EQ(f.model.settings.renderer_index, 0) << "wraps";
    EXPECT_STREQ(launcher_model_renderer_label_at(&f.model, 3), "");
}

TEST(LauncherSettingsOps, RendererIdsNameTheChoice) {
    static const DravikLauncherCRendererId kIds[] = {
        {"soft", "Software", 0}, {"gl", "", 1}, {"vk", nullptr, 2}};
    struct Case {
        const char* name;
        const char* stored_id;
        int stored_index;
        void (*op)(LauncherModel*);
        int index;
        const char* id;
    };
    // Where the host gives ids, the stored id outranks the stored index: "metal" with index 2 ends
    // at entry 0, not at 2. Ids match by exact case, so "GL" finds nothing and the choice stays.
    // An unknown id therefore falls back to the first entry at init but changes nothing when set
    // later. Index and id are checked together because they must move as a pair.
    const Case cases[] = {
        {"init: the stored id picks", "vk", 0, nullptr, 2, "vk"},
        {"init: an unknown id picks the first", "metal", 2, nullptr, 0, "soft"},
        {"init: an empty id never matches", "", 1, nullptr, 0, "soft"},
        {"set below 0", "gl", 1, [](LauncherModel* m) { launcher_model_set_renderer(m, -4); }, 0, "soft"},
        {"set past the end", "soft", 0, [](LauncherModel* m) { launcher_model_set_renderer(m, 9); }, 2, "vk"},
        {"set by id", "soft", 0, [](LauncherModel* m) { launcher_model_set_renderer_id(m, "gl"); }, 1, "gl"},
        {"an id no entry has", "gl", 1, [](LauncherModel* m) { launcher_model_set_renderer_id(m, "GL"); }, 1, "gl"},
        {"an empty id", "gl", 1, [](LauncherModel* m) { launcher_model_set_renderer_id(m, ""); }, 1, "gl"},
        {"toggle wraps with its id", "vk", 2, launcher_model_toggle_renderer, 0, "soft"},
        {"a shader preset takes the second", "vk", 2,
         [](LauncherModel* m) { launcher_model_set_shader_path(m, "crt.glslp"); }, 1, "gl"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.game.offer_renderer_choice = 1;
        f.game.offer_shader = 1;
        f.game.renderer_ids = kIds;
        f.game.renderer_count = 3;
        // Stored before init, because that is where the id is looked up and the index brought into
        // line with it.
        std::snprintf(f.settings.renderer_id, sizeof f.settings.renderer_id, "%s", c.stored_id);
        f.settings.renderer_index = c.stored_index;
        f.init();
        // A null operation leaves the result of init alone to be checked.
        if (c.op) c.op(&f.model);
        EXPECT_EQ(f.model.settings.renderer_index, c.index) << c.name;
        EXPECT_STREQ(launcher_model_renderer_id(&f.model), c.id) << c.name;
    }

    Fixture f;
    f.game.offer_renderer_choice = 1;
    f.game.renderer_ids = kIds;
    f.game.renderer_count = 3;
    f.init();
    EXPECT_EQ(launcher_model_renderer_count(&f.model), 3);
    EXPECT_STREQ(launcher_model_renderer_label_at(&f.model, 0), "Software");
    EXPECT_STREQ(launcher_model_renderer_label_at(&f.model, 1), "gl") << "an empty label shows the id";
    // A null label falls back to the id in the same way as an empty one.
    EXPECT_STREQ(launcher_model_renderer_label_at(&f.model, 2), "vk");
    EXPECT_STREQ(launcher_model_renderer_label_at(&f.model, 3), "");

    Fixture empty;  // ids given, none listed: no row, and a choice changes nothing
    empty.game.offer_renderer_choice = 1;
    empty.game.renderer_ids = kIds;
    empty.game.renderer_count = 0;
    std::snprintf(empty.settings.renderer_id, sizeof empty.settings.renderer_id, "gl");
    empty.init();
    EXPECT_EQ(launcher_model_renderer_offered(&empty.model), 0);
    EXPECT_EQ(launcher_model_renderer_count(&empty.model), 0);
    // The stored "gl" is in kIds, but the count of 0 makes the list empty, so the id is not
    // reported as the choice.
    EXPECT_STREQ(launcher_model_renderer_id(&empty.model), "");
    launcher_model_set_renderer(&empty.model, 1);
    launcher_model_toggle_renderer(&empty.model);
    EXPECT_EQ(empty.model.settings.renderer_index, 0);
}

TEST(LauncherSettingsOps, AspectCycleFollowsTheMask) {
    Fixture f;
    // Bit n offers aspect n, so 1 | 4 offers 0 and 2. The cycle steps from 0 over the missing 1 to
    // 2, and then wraps to 0.
    f.game.aspect_mask = 1 | 4;  // 4:3 and 21:9
    f.init();
    f.model.settings.display_aspect = 0;
    launcher_model_cycle_aspect(&f.model);
    EXPECT_EQ(f.model.settings.display_aspect, 2);
    EXPECT_STREQ(launcher_model_aspect_label(&f.model), "21:9 (Ultrawide)");
    launcher_model_cycle_aspect(&f.model);
    EXPECT_EQ(f.model.settings.display_aspect, 0);
    EXPECT_EQ(launcher_model_aspect_offered(&f.model, 1), 0);
    EXPECT_EQ(launcher_model_aspect_offered(&f.model, 0), 1);
}

TEST(LauncherSettingsOps, SkipLauncherAsksBeforeSwitchingOn) {
    Fixture f;
    f.init();
    // Asking to switch on just opens the prompt; the setting stays 0 until skip_confirm, which
    // also closes the prompt.
    launcher_model_request_skip_toggle(&f.model);
    EXPECT_TRUE(f.model.skip_confirm_open);
    EXPECT_EQ(f.model.settings.skip_launcher, 0);
    launcher_model_skip_confirm(&f.model);
    EXPECT_EQ(f.model.settings.skip_launcher, 1);
    EXPECT_FALSE(f.model.skip_confirm_open);
    launcher_model_request_skip_toggle(&f.model);
    EXPECT_EQ(f.model.settings.skip_launcher, 0) << "switching off needs no confirmation";
    EXPECT_FALSE(f.model.skip_confirm_open);
}

TEST(LauncherSettingsOps, NoModelGivesTheFallbacks) {
    EXPECT_STREQ(launcher_model_scale_label(nullptr), "1x");
    EXPECT_STREQ(launcher_model_display_layout_label(nullptr), "Default");
    EXPECT_STREQ(launcher_model_screen_kind_label(nullptr), "Raw");
    EXPECT_STREQ(launcher_model_fullscreen_label(nullptr), "Off");
    // The fallback is the middle of the percentage range, not 0, so a caller without a model does
    // not read it as no scanlines.
    EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
    EXPECT_EQ(launcher_model_ws_cells_delta(nullptr, 1), 0);
    // Returns nothing to compare: the test passes if the call comes back without touching the null
    // model.
    launcher_model_cycle_scale(nullptr);
}

}  // namespace
