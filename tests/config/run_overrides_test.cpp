#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/toml_readers.h"
#include "config/user_settings.h"
#include "tests/support/test_support.h"

using namespace KestrivelV4;
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

// The override store is process-wide: every test starts and ends with it empty.
class RunOverrides : public ::testing::Test {
protected:
    void SetUp() override { clear_user_settings_run_overrides(); }
    void TearDown() override { clear_user_settings_run_overrides(); }
    TempDir dir;
    fs::path file = dir / "settings.toml";
};

// The value stored for the one override in the store, as the table apply_run_overrides builds.
toml::value applied_value(const std::string& section, const std::string& key) {
    toml::value root(toml::table{});
    apply_run_overrides(root);
    return toml::find(root, section, key);
}

TEST_F(RunOverrides, GrammarSchemaAndValueTypes) {
    const std::string deep_value = "audio.volume=" + std::string(6000, '[') + std::string(6000, ']');
    struct Case {
        const char* text;
        const char* error;  // "" when accepted
    };
    const Case cases[] = {
        {"video.renderer", "expected SECTION.KEY=VALUE"},
        {"renderer=vulkan", "expected SECTION.KEY=VALUE, got key 'renderer'"},
        {"a.b.c=1", "expected SECTION.KEY=VALUE, got key 'a.b.c'"},
        {".renderer=x", "expected SECTION.KEY=VALUE, got key '.renderer'"},
        {"video.=x", "expected SECTION.KEY=VALUE, got key 'video.'"},
        {"video.renderr=opengl", "unknown settings.toml key 'video.renderr'"},
        {"video.renderer =opengl", "unknown settings.toml key 'video.renderer '"},
        {"controller.p6_mode=digital", "unknown settings.toml key 'controller.p6_mode'"},
        {"controller.p1_turbo=1", "unknown settings.toml key 'controller.p1_turbo'"},
        {"settings_format.x=2", "unknown settings.toml key 'settings_format.x'"},
        {"controller.p5_mode=digital", ""},
        {"video.dithering=fine", ""},
        {"runtime.gpu_draw_timing=true", ""},
        // The value is TOML text: the parser's limits hold for it as for a file.
        {deep_value.c_str(), "--set audio.volume: nesting deeper than 64 levels at line 1 (the limit for a TOML file)"},
        {"netplay.player_name='\xC3\x28'", "the value is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        std::string error = "untouched";
        EXPECT_EQ(add_user_settings_run_override(c.text, &error), *c.error == '\0') << c.text;
        EXPECT_EQ(error, *c.error ? c.error : "untouched") << c.text;
    }
    EXPECT_EQ(user_settings_run_override_names(),
              (std::vector<std::string>{"controller.p5_mode", "video.dithering", "runtime.gpu_draw_timing"}));
    EXPECT_FALSE(add_user_settings_run_override("nodot=1", nullptr));

    struct Value {
        const char* text;
        toml::value expected;
    };
    const Value values[] = {
        {"video.window_width=1920", toml::value(1920)},
        {"video.fullscreen=true", toml::value(true)},
        {"video.fov_scale=1.5", toml::value(1.5)},
        {"video.renderer=vulkan", toml::value("vulkan")},
        {"video.renderer=\"vulkan\"", toml::value("vulkan")},
        {"video.aspect_ratio=16:9", toml::value("16:9")},
        {"netplay.player_name=", toml::value("")},
        {"netplay.player_name=\"unterminated", toml::value("\"unterminated")},
        {"netplay.lobby_url=a=b", toml::value("a=b")},
    };
    for (const Value& v : values) {
        clear_user_settings_run_overrides();
        ASSERT_TRUE(add_user_settings_run_override(v.text, nullptr)) << v.text;
        const std::string name = user_settings_run_override_names().at(0);
        const size_t dot = name.find('.');
        EXPECT_EQ(applied_value(name.substr(0, dot), name.substr(dot + 1)), v.expected) << v.text;
    }
}

TEST_F(RunOverrides, TheLaterOfTwoOverridesWinsAndMovesLast) {
    ASSERT_TRUE(add_user_settings_run_override("video.vsync=off", nullptr));
    ASSERT_TRUE(add_user_settings_run_override("audio.volume=5", nullptr));
    ASSERT_TRUE(add_user_settings_run_override("video.vsync=vrr", nullptr));
    EXPECT_EQ(user_settings_run_override_names(), (std::vector<std::string>{"audio.volume", "video.vsync"}));
    EXPECT_EQ(applied_value("video", "vsync"), toml::value("vrr"));
}

TEST_F(RunOverrides, StartUpHelperReportsEachTextAndAddsTheFullscreenSwitchLast) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int accepted =
        register_command_line_run_overrides(file, {"video.fullscreen=0", "bogus", "audio.volume=3"}, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(out,
              "kestrivel: --set video.fullscreen=0 (this run only)\nkestrivel: --set audio.volume=3 (this run only)\n"
              "kestrivel: --set video.fullscreen=1 (this run only)\n");
    EXPECT_EQ(err, "kestrivel: warning: --set bogus ignored: expected SECTION.KEY=VALUE\n");
    EXPECT_EQ(user_settings_run_override_names(), (std::vector<std::string>{"audio.volume", "video.fullscreen"}));
    EXPECT_EQ(load_user_settings(file).fullscreen, 1);
}

// --renderer is this run's too: read as the file's value, and the file keeps its own at a save.
TEST_F(RunOverrides, TheRendererOptionIsThisRunsOnly) {
    write_text(file, "[video]\nrenderer = \"software\"\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(register_command_line_run_overrides(file, {}, -1, "opengl"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrivel: --set video.renderer=opengl (this run only)\n");
    UserSettings s = load_user_settings(file);
    EXPECT_EQ(s.renderer, 1);
    ASSERT_TRUE(save_user_settings(file, s));
    EXPECT_NE(read_text(file).find("\nrenderer = \"software\"\n"), std::string::npos) << read_text(file);
}

TEST_F(RunOverrides, ApplyOnlyToTheRegisteredPath) {
    set_user_settings_run_override_path(dir / "a" / ".." / "settings.toml");
    EXPECT_FALSE(run_overrides_apply_to(file));  // no override yet
    ASSERT_TRUE(add_user_settings_run_override("video.renderer=vulkan", nullptr));
    EXPECT_TRUE(run_overrides_apply_to(file));
    EXPECT_FALSE(run_overrides_apply_to(""));
    EXPECT_FALSE(run_overrides_apply_to(dir / "Settings.toml"));

    // A missing file still sees the override; another file does not.
    EXPECT_EQ(load_user_settings(file).renderer, 2);
    EXPECT_TRUE(load_user_settings(file).has_renderer);
    write_text(dir / "other.toml", "");
    EXPECT_FALSE(load_user_settings(dir / "other.toml").has_renderer);

    // The override passes through the reader's checks; a syntax error disables it.
    ASSERT_TRUE(add_user_settings_run_override("video.window_width=100", nullptr));
    write_text(file, "[video]\nwindow_width = 800\n");
    EXPECT_FALSE(load_user_settings(file).has_window_width);
    write_text(file, "[video\n");
    const UserSettings broken = load_user_settings(file);
    EXPECT_TRUE(broken.parse_failed);
    EXPECT_FALSE(broken.has_renderer);
}

TEST_F(RunOverrides, ASectionThatIsNotATableBecomesOne) {
    ASSERT_TRUE(add_user_settings_run_override("audio.volume=5", nullptr));
    std::istringstream in("audio = 3\n");
    toml::value root = toml::parse(in, "t");
    apply_run_overrides(root);
    EXPECT_EQ(toml::find(root, "audio").as_table().size(), 1u);
    EXPECT_EQ(toml::find<int>(root, "audio", "volume"), 5);
}

TEST_F(RunOverrides, AnOverrideNeverReachesTheFile) {
    set_user_settings_run_override_path(file);
    ASSERT_TRUE(add_user_settings_run_override("video.vsync=off", nullptr));
    ASSERT_TRUE(add_user_settings_run_override("hotkeys.fast_forward_speed=2", nullptr));
    UserSettings s;
    s.has_vsync = true;
    s.vsync = 2;
    s.has_window_width = true;
    s.has_fast_forward_speed = true;
    s.fast_forward_speed = 3;

    struct Case {
        const char* name;
        const char* disk;  // nullptr: no file
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"on-disk lines come back",
         "[video]\nvsync = \"adaptive\"\n[hotkeys]\nfast_forward_speed = 1.5\n",
         {"vsync = \"adaptive\"\n", "[hotkeys]\nfast_forward_speed = 1.5\n"},
         {"vsync             = \"vrr\"", "fast_forward_speed = 3"}},
        {"no file: generated lines dropped", nullptr, {"window_width      = 1280\n"}, {"vsync", "fast_forward_speed"}},
        {"section the text lacks is appended",
         "[hotkeys]\nfast_forward_speed = 5\n[video]\nvsync = \"off\"\n",
         {"vsync = \"off\"\n", "[hotkeys]\nfast_forward_speed = 5\n"},
         {"fast_forward_speed = 3"}},
        {"unparsable file drops the lines",
         "[video\nvsync = \"on\"\n",
         {"window_width"},
         {"vsync", "fast_forward_speed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.disk) write_text(file, c.disk);
        ASSERT_TRUE(save_user_settings(file, s));
        const std::string text = read_text(file);
        for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
        for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
    }

    // Without the generated [hotkeys] table the on-disk key brings its own header.
    UserSettings only_video;
    write_text(file, "[hotkeys]\nfast_forward_speed = 1.5\n");
    ASSERT_TRUE(save_user_settings(file, only_video));
    EXPECT_NE(read_text(file).find("[video]\n\n[hotkeys]\nfast_forward_speed = 1.5\n"), std::string::npos)
        << read_text(file);

    // A save to another path is written as generated.
    ASSERT_TRUE(save_user_settings(dir / "copy.toml", s));
    EXPECT_NE(read_text(dir / "copy.toml").find("vsync             = \"vrr\"\n"), std::string::npos);
}

TEST_F(RunOverrides, RestoreEditsTheTextLineByLine) {
    ASSERT_TRUE(add_user_settings_run_override("controller.deadzone=1", nullptr));
    std::istringstream in("[controller]\ndeadzone = 700\n");
    const toml::value disk = toml::parse(in, "t");
    const std::string text =
        "[controller] # pads\n# deadzone = 3\ndeadzone_x = 2\n  deadzone\t= 9\ndeadzone = 10\n[video]\ndeadzone = 1";
    EXPECT_EQ(
        restore_overridden_keys(text, disk),
        "[controller] # pads\n# deadzone = 3\ndeadzone_x = 2\ndeadzone = 700\ndeadzone = 10\n[video]\ndeadzone = 1\n");
}

}  // namespace
