// The player-settings package over a fake provider: pages after the real features, forwarding,
// and changes saved at once into settings.toml (never over a file that failed to parse).
#include "host/player_settings_package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/user_settings.h"
#include "host/launcher_settings_exchange.h"
#include "host/player_settings.h"
#include "host/state/host_state.h"
#include "host/video/look.h"
#include "host/video/video_settings.h"
#include "test_support.h"

namespace {

std::string s_fake_set;  // "package/feature/key=value" of the last forwarded set

DravikLauncherCModProvider fake_provider() {
    DravikLauncherCModProvider p{};
    p.feature_count = [](void*) -> int32_t { return 5; };
    p.feature_get = [](void*, int32_t index, DravikLauncherCModFeature* out) -> int32_t {
        std::memset(out, 0, sizeof *out);
        std::snprintf(out->id, sizeof out->id, "fake%d", int(index));
        std::snprintf(out->package_id, sizeof out->package_id, "%s", "fake.mod");
        return 1;
    };
    p.feature_set_option = [](void*, const char* package, const char* feature, const char* key,
                              const char* value) -> int32_t {
        s_fake_set = std::string(package) + "/" + feature + "/" + key + "=" + value;
        return 1;
    };
    p.error = [](void*) -> const char* { return "fake error"; };
    return p;
}

struct Package : testing::Test {
    testsupport::TempDir dir;
    DravikLauncherCModProvider real = fake_provider();
    DravikLauncherCModProvider* p = nullptr;
    std::filesystem::path toml() const { return dir.path() / "settings.toml"; }
    void SetUp() override {
        testsupport::write_text(toml(), "settings_format = 2\n\n[video]\ndithering = \"on\"\n");
        p = player_settings_wrap(&real);
        player_settings_configure(toml(), player_settings_baseline(false, false, false, 180, "cards"),
                                  {{"video.dithering", "fine"}});
    }
    int32_t set(const char* feature, const char* key, const char* value) {
        return p->feature_set_option(p->context, kPlayerSettingsPackage, feature, key, value);
    }
    std::string option_value(const char* feature, int index) {
        DravikLauncherCModOption o{};
        EXPECT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, feature, index, &o), 1);
        return std::string(o.key) + "=" + o.value;
    }
};

TEST_F(Package, PagesFollowTheRealFeatures) {
    ASSERT_EQ(p->feature_count(p->context), 8);
    DravikLauncherCModFeature f{};
    ASSERT_EQ(p->feature_get(p->context, 2, &f), 1);
    EXPECT_STREQ(f.id, "fake2");
    const char* pages[][2] = {{"general", "11"}, {"display", "25"}, {"advanced", "1"}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(p->feature_get(p->context, 5 + i, &f), 1);
        EXPECT_STREQ(f.id, pages[i][0]);
        EXPECT_STREQ(f.package_id, "psx.runtime.settings");
        EXPECT_EQ(f.option_count, std::stoi(pages[i][1]));
        EXPECT_EQ(f.enabled, 1);
    }
    EXPECT_EQ(p->feature_get(p->context, 8, &f), 0);

    // The file's value wins over the baseline; rows come typed first, then the page's extra rows.
    EXPECT_EQ(option_value("display", 14), "video.dithering=on");
    EXPECT_EQ(option_value("display", 0).rfind("video.fov_scale=", 0), 0u);
    EXPECT_EQ(option_value("general", 0), "video.fast_boot=false");
    EXPECT_EQ(option_value("general", 7), "audio.buffer_ms=180");
    EXPECT_EQ(option_value("advanced", 0).rfind("runtime.gpu_draw_timing=", 0), 0u);
    DravikLauncherCModOption o{};
    EXPECT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, "advanced", 1, &o), 0);
    EXPECT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, "other", 0, &o), 0);

    // The defaults given at start are each row's default (Restore Defaults puts them back).
    ASSERT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, "display", 14, &o), 1);
    EXPECT_STREQ(o.default_value, "fine");
    ASSERT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, "display", 0, &o), 1);
    EXPECT_STREQ(o.default_value, "");

    // Values are shown by name, kept by their word.
    DravikLauncherCModChoice c{};
    ASSERT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.dithering", 2, &c), 1);
    EXPECT_STREQ(c.value, "fine");
    ASSERT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.dithering", 1, &c), 1);
    EXPECT_STREQ(c.label, "Console");
    ASSERT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.antialiasing_mode", 2, &c),
              1);
    EXPECT_STREQ(c.value, "fxaa_hq");
    EXPECT_STREQ(c.label, "FXAA (high quality)");
    EXPECT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.dithering", 3, &c), 0);
    EXPECT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.bloom", 0, &c), 0);

    // The pages cannot be switched off.
    EXPECT_EQ(p->feature_enable(p->context, kPlayerSettingsPackage, "display", 0), 0);
    ASSERT_EQ(p->feature_get(p->context, 6, &f), 1);
    EXPECT_EQ(f.enabled, 1);
}

TEST_F(Package, ChangesAreCheckedAndSavedAtOnce) {
    ASSERT_EQ(set("display", "video.dithering", "fine"), 1);
    ASSERT_EQ(set("general", "video.fast_boot", "true"), 1);
    KestrivelV4::UserSettings file = KestrivelV4::load_user_settings(toml());
    EXPECT_EQ(file.extra_settings["video.dithering"], "fine");
    EXPECT_TRUE(file.has_fast_boot && file.fast_boot);
    EXPECT_EQ(option_value("display", 14), "video.dithering=fine");

    struct Case {
        const char* feature;
        const char* key;
        const char* value;
    };
    const Case refused[] = {{"display", "video.dithering", "FINE"},
                            {"general", "video.dithering", "off"},  // another page's key
                            {"display", "video.match_display_max_lines", "120"},
                            {"display", "video.nothing", "1"},
                            {"general", "video.fast_boot", "yes"}};
    for (const Case& c : refused) {
        EXPECT_EQ(set(c.feature, c.key, c.value), 0) << c.key << " " << c.value;
        EXPECT_STREQ(p->error(p->context), "That setting value is not valid.");
    }

    // Other packages go to the real table, and its error shows once ours is cleared.
    EXPECT_EQ(p->feature_set_option(p->context, "fake.mod", "fake1", "k", "v"), 1);
    EXPECT_EQ(s_fake_set, "fake.mod/fake1/k=v");
    EXPECT_STREQ(p->error(p->context), "fake error");

    // A file that no longer parses is left alone and the shown value stays.
    testsupport::write_text(toml(), "[video\ndithering = \"on\"\n");
    EXPECT_EQ(set("display", "video.dithering", "off"), 0);
    EXPECT_STREQ(p->error(p->context), "Settings file changed and is invalid. Fix it before saving.");
    EXPECT_EQ(testsupport::read_text(toml()), "[video\ndithering = \"on\"\n");
    EXPECT_EQ(option_value("display", 14), "video.dithering=fine");
}

// The launcher's "Faithful" and "Best" picture presets write these runtime rows.
TEST_F(Package, PresetRowsAreAccepted) {
    const char* rows[][3] = {{"video.geometry_correction", "false", "true"},
                             {"video.perspective_texturing", "false", "true"},
                             {"video.antialiasing_mode", "off", "fxaa_hq"},
                             {"video.dithering", "on", "fine"},
                             {"video.texture_lod", "off", "mipmap"},
                             {"video.anisotropic_filtering", "1", "16"},
                             {"video.fmv_chroma_smoothing", "false", "true"},
                             {"video.accurate_blending", "true", "true"},
                             {"video.bloom", "0", "0"},
                             {"video.post_shader", "", ""},
                             {"video.supersample", "1", "1"}};
    for (int preset = 1; preset <= 2; ++preset)
        for (const auto& r : rows) EXPECT_EQ(set("display", r[0], r[preset]), 1) << r[0] << " " << r[preset];
    KestrivelV4::UserSettings file = KestrivelV4::load_user_settings(toml());
    EXPECT_EQ(file.extra_settings["video.antialiasing_mode"], "fxaa_hq");
    EXPECT_EQ(file.extra_settings["video.anisotropic_filtering"], "16");
}

// A record saved later (the launcher's snapshot) takes the package's changes along, and Play
// hands them to the run.
TEST_F(Package, MergeCarriesSavedValuesIntoARecord) {
    KestrivelV4::UserSettings snapshot = KestrivelV4::load_user_settings(toml());
    ASSERT_EQ(set("display", "video.antialiasing_mode", "fxaa"), 1);
    ASSERT_EQ(set("general", "controller.mouse_sensitivity", "2.5"), 1);
    player_settings_merge(snapshot);
    EXPECT_EQ(snapshot.extra_settings["video.antialiasing_mode"], "fxaa");
    EXPECT_TRUE(snapshot.has_mouse_sensitivity);
    EXPECT_DOUBLE_EQ(snapshot.mouse_sensitivity, 2.5);

    const int aa = g_video_post_aa;
    const double sensitivity = g_mouse_sensitivity;
    launcher_player_settings_apply(snapshot);
    EXPECT_EQ(g_video_post_aa, 1);
    EXPECT_DOUBLE_EQ(g_mouse_sensitivity, 2.5);
    g_video_post_aa = aa, g_mouse_sensitivity = sensitivity;
}

// The supersample multiplier keeps its fraction: "2.5" runs as 2500 and shows as "2.5" again.
TEST_F(Package, SupersampleKeepsItsFraction) {
    KestrivelV4::UserSettings s;
    s.extra_settings["video.supersample"] = "2.5";
    bool keep_intro = false;
    int32_t buffer = 180;
    const int before = g_video_ss_milli;
    apply_extra_player_settings(s, keep_intro, buffer);
    EXPECT_EQ(g_video_ss_milli, 2500);
    player_settings_configure(toml(), player_settings_baseline(false, false, false, 180, "cards"));
    bool found = false;
    DravikLauncherCModOption o{};
    for (int32_t i = 0; p->feature_option_get(p->context, kPlayerSettingsPackage, "display", i, &o); ++i)
        if (std::string(o.key) == "video.supersample") {
            found = true;
            EXPECT_STREQ(o.value, "2.5");
        }
    EXPECT_TRUE(found);
    g_video_ss_milli = before;
}

// A number of a small range is a slider of hundredths that keeps the number itself as its value; a
// number without a useful bound stays text.
TEST_F(Package, SmallNumbersAreDecimalSliders) {
    struct Case {
        const char* key;
        int32_t type, slider;
        int64_t minimum, maximum;
    };
    const Case cases[] = {{"video.bloom", 2, 2, 0, 200},
                          {"video.supersample", 2, 2, 100, 400},
                          {"video.fov_scale", 2, 2, 1, 800},
                          {"video.pgxp_tolerance", 3, 0, 0, 0},
                          {"video.anisotropic_filtering", 2, 0, 1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        DravikLauncherCModOption o{}, found{};
        for (int32_t i = 0; p->feature_option_get(p->context, kPlayerSettingsPackage, "display", i, &o); ++i)
            if (std::string(o.key) == c.key) found = o;
        ASSERT_STREQ(found.key, c.key);
        EXPECT_EQ(found.type, c.type);
        EXPECT_EQ(found.slider, c.slider);
        EXPECT_EQ(found.minimum, c.minimum);
        EXPECT_EQ(found.maximum, c.maximum);
        EXPECT_EQ(found.divisor, c.slider == 2 ? 100 : 0);
    }
    ASSERT_EQ(set("display", "video.bloom", "1.25"), 1);
    EXPECT_EQ(KestrivelV4::load_user_settings(toml()).extra_settings["video.bloom"], "1.25");
}

// The launcher shows the width the game opens at (the game's own for an unset one): handing that
// back is no choice to save. A launcher width of 0 stands for the one shown.
TEST(LauncherWindowWidth, SavedOnlyWhenThePlayerPickedOne) {
    struct Case {
        int host, launcher;
        bool saved;
    };
    const Case cases[] = {{0, 0, false}, {800, 0, false}, {0, 1600, true}, {1280, 0, false}, {1280, 960, true}};
    for (const Case& c : cases) {
        g_video_win_w = c.host;
        DravikLauncherCSettings in{};
        launcher_settings_fill(&in);
        EXPECT_EQ(in.window_width, c.host > 0 ? c.host : 640) << c.host;
        if (c.launcher) in.window_width = c.launcher;
        // The file's own width stays unless the player picked another.
        KestrivelV4::UserSettings s;
        s.has_window_width = c.host > 0, s.window_width = uint32_t(c.host);
        launcher_settings_read_back(in, s);
        EXPECT_EQ(s.has_window_width, c.saved || c.host > 0) << c.host << " -> " << c.launcher;
        EXPECT_EQ(s.window_width, uint32_t(c.saved ? c.launcher : c.host)) << c.host << " -> " << c.launcher;
    }
    g_video_win_w = 0;
}

}  // namespace
