// The Settings view's rules without a window: option editors' arithmetic, the audio buffer slider,
// card groups of runtime keys, the Settings-owned packages and the compact row widths.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstring>
#include <string>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_ui.h"
#include "launcher/ui/shader_presets.h"
#include "test_support.h"

namespace {

// Turns a null result into "(null)", so a lookup that returns nothing fails as a readable
// mismatch; building a std::string from a null pointer is undefined.
std::string text(const char* s) { return s ? s : "(null)"; }

// Snapping counts from the minimum and rounds down: with minimum 3 and step 5 the grid is 3, 8,
// 13, so 12 becomes 8 although 13 is nearer. A typed value outside the range is clamped (500 to
// 300, -4 to 0), and a step of 0 has to pass through without a division.
TEST(SettingsEditors, IntegerCommitClampsAndSnapsToTheStepGrid) {
    struct Case {
        int64_t typed, minimum, maximum, step, want;
    } cases[] = {
        {12, 0, 300, 5, 10}, {500, 0, 300, 1, 300}, {12, 3, 100, 5, 8}, {-4, 0, 10, 0, 0}, {7, 7, 7, 3, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mod_integer_commit_value(c.typed, c.minimum, c.maximum, c.step), c.want) << c.typed << " step " << c.step;
    // The count is the number of decimals needed to show one unit of the divisor exactly: 1/20 is
    // 0.05, so 20 needs two, like 100.
    EXPECT_EQ(mod_divisor_decimals(10), 1);
    EXPECT_EQ(mod_divisor_decimals(100), 2);
    EXPECT_EQ(mod_divisor_decimals(1000), 3);
    EXPECT_EQ(mod_divisor_decimals(20), 2);
}

// Position in the list carries meaning, so an empty middle slot stays as "none" to keep "mouse:1"
// third. Trailing "none" entries are dropped.
TEST(SettingsEditors, BindingValueKeepsInnerNone) {
    EXPECT_EQ(mod_binding_value("key:4", "none", "mouse:1"), "key:4,none,mouse:1");
    EXPECT_EQ(mod_binding_value("key:4", "none", "none"), "key:4");
    EXPECT_EQ(mod_binding_value("key:4", "wheel:up", "none"), "key:4,wheel:up");
}

// Holds the last setter call as text. Both fakes overwrite it, and the "feature" or "package"
// prefix tells which of them was reached.
std::string g_set_call;
int32_t fake_feature_set(void*, const char* package, const char* feature, const char* option, const char* value) {
    g_set_call = std::string("feature ") + package + "/" + feature + "/" + option + "=" + value;
    return 1;
}
int32_t fake_package_set(void*, const char* package, const char* option, const char* value) {
    g_set_call = std::string("package ") + package + "/" + option + "=" + value;
    return 1;
}

TEST(SettingsEditors, TextPathGoesToFeatureOrPackageOption) {
    DravikLauncherCModProvider p{};
    p.feature_set_option = &fake_feature_set;
    p.set_option = &fake_package_set;
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pk", "ft", "tex", "/a/b.png"), 1);
    EXPECT_EQ(g_set_call, "feature pk/ft/tex=/a/b.png");
    // An empty feature id routes the value to the package's own setter.
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pk", "", "tex", "/c"), 1);
    EXPECT_EQ(g_set_call, "package pk/tex=/c");
    g_set_call.clear();
    // 127 characters is the longest path accepted; one more is refused with 0.
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pk", "ft", "tex", std::string(128, 'x').c_str()), 0);
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pk", "ft", "tex", std::string(127, 'x').c_str()), 1);
    // The package setter is still filled in here, so the 0 shows that a named feature does not
    // fall back to it.
    p.feature_set_option = nullptr;
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pk", "ft", "tex", "/d"), 0);
}

// The cases fit 5 ms steps from 20 ms, rounded down: 73 gives (73 - 20) / 5 = 10, the same as 70.
// Values off either end stop at 0 and 32. The verdict comes from the milliseconds, not the
// position, so 70 and 73 share a position but read differently.
TEST(SettingsEditors, AudioBufferSliderPositionAndVerdict) {
    struct Case {
        int ms, position;
        const char* verdict;
    } cases[] = {{73, 10, "More reserve"},        {10, 0, "Experimental"}, {500, 32, "More reserve"},
                 {20, 0, "Experimental / Unstable"}, {70, 10, "Recommended"}, {65, 9, "Experimental"}};
    for (const Case& c : cases) {
        EXPECT_EQ(audio_buffer_position(c.ms), c.position) << c.ms;
        EXPECT_STREQ(audio_buffer_verdict(c.ms), c.verdict) << c.ms;
    }
}

// The prefix of a key does not decide its group: "video." keys land in Picture, Display, System,
// Image and Effects. The advanced flag is separate from the group, as the System keys show.
TEST(SettingsRows, GroupsOfKeysAndPackages) {
    struct Case {
        const char* key;
        const char* group;
        bool advanced;
    } cases[] = {
        {"audio.buffer_ms", "Audio", false},          {"controller.anti_deadzone", "Input", false},
        {"video.geometry_correction", "Picture", false}, {"video.pgxp_seam", "Display", false},
        {"video.fast_boot", "System", false},         {"video.bios_hle", "System", true},
        {"runtime.bios_hle_keep_intro", "System", true}, {"memcard.dir", "System", false},
        {"video.low_latency_input", "System", true},  {"video.dithering", "Image", false},
        {"video.texture_lod", "Image", true},         {"video.bloom", "Effects", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(psx_option_group(c.key)), c.group) << c.key;
        EXPECT_EQ(psx_option_advanced(c.key), c.advanced) << c.key;
    }
    EXPECT_EQ(text(launcher_settings_group("psx.enhancement.pgxp")), "Display");
    EXPECT_EQ(text(launcher_settings_group("psx.feature.rewind")), "General");
    EXPECT_EQ(text(launcher_settings_group("psx.runtime.settings")), "Runtime");
    // Compared without text() because null itself is the expected answer for this package.
    EXPECT_EQ(launcher_settings_group("psx.audio.low-latency"), nullptr);
    // The names follow 240 lines per scale step: 6 x 240 = 1440 and 18 x 240 = 4320. A scale
    // without a common name gives null.
    EXPECT_EQ(text(psx_ir_height_name("6x")), "1440p");
    EXPECT_EQ(text(psx_ir_height_name("18x")), "8K");
    EXPECT_EQ(psx_ir_height_name("2x"), nullptr);
}

// A compact row 400 px wide gets a 210 px control, 600 px a 230 px one; outside the compact layout
// a wide value is cut to the room beside its label, never below 150 px.
TEST(SettingsRows, ValueWidths) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing an ini file, so saved window positions can't affect the
    // widths.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 900);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Fetching the pixels builds the font atlas, which NewFrame needs when no renderer backend is
    // present; the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    const LauncherTheme theme{};
    // Adds the padding of both sides so that the content area is exactly the width asked for. The
    // measurement has to run between Begin and End, while that window is the current one.
    auto in_window = [&](float width, auto fn) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width + 2.f * ImGui::GetStyle().WindowPadding.x, 400));
        ImGui::Begin(("w" + std::to_string(int(width))).c_str(), nullptr, ImGuiWindowFlags_NoScrollbar);
        const float r = fn();
        ImGui::End();
        return r;
    };
    // A global switch, set back to false below before the ordinary layout is measured.
    g_psx_compact_settings = true;
    EXPECT_FLOAT_EQ(in_window(400.f, [&] { return settings_fit_w("Volume", theme, 999.f, true); }), 210.f);
    EXPECT_FLOAT_EQ(in_window(600.f, [&] { return settings_fit_w("Volume", theme, 0.f, false); }), 230.f);
    g_psx_compact_settings = false;
    EXPECT_FLOAT_EQ(in_window(600.f, [&] { return settings_fit_w("Volume", theme, 10.f, false); }), 150.f);
    const float cut = in_window(300.f, [&] { return settings_fit_w("Volume", theme, 2000.f, false); });
    EXPECT_FLOAT_EQ(cut, 300.f - ImGui::CalcTextSize("Volume").x - theme.space_m);
    // The room left beside the label is under 150 px here, so the lower limit wins over the cut.
    EXPECT_FLOAT_EQ(in_window(160.f, [&] { return settings_fit_w("Volume", theme, 2000.f, false); }), 150.f);
    ImGui::EndFrame();
    ImGui::DestroyContext();
}

// Presets: private names skipped, extensions in any case, names from the relative path; a stored
// path of a deleted file matches nothing.
TEST(ShaderPresets, ScanNamesAndMatches) {
    testsupport::TempDir dir;
    const std::filesystem::path root = dir / "shaders";
    for (const char* f : {"Wip/Test.GLSL", "_x/a.glsl", ".d.glsl", "scan.glsl", "scan.glslp", "notes.txt"}) {
        std::filesystem::create_directories((root / f).parent_path());
        testsupport::write_text(root / f, "void main() {}\n");
    }
    refresh_shader_presets(root.string());
    std::vector<std::string> names;
    for (const ShaderPresetEntry& e : g_shader_presets) names.push_back(e.name);
    // The order counts, since the checks below take entry 2 as "Wip Test". The .glsl and .glslp
    // files of the same stem both stay, under equal names.
    EXPECT_EQ(names, (std::vector<std::string>{"Scan", "Scan", "Wip Test"}));
    EXPECT_TRUE(shader_path_matches(g_shader_presets[2].path, (root / "Wip/Test.GLSL").c_str()));
    EXPECT_FALSE(shader_path_matches(g_shader_presets[2].path, (root / "gone.glsl").c_str()));
    EXPECT_FALSE(shader_path_matches(g_shader_presets[2].path, ""));
    // Scanning a missing folder must empty the list, not leave the three earlier entries.
    refresh_shader_presets((dir / "missing").string());
    EXPECT_TRUE(g_shader_presets.empty());
}

// Escaping works on UTF-8 bytes, so one accented letter becomes %C3%A9. A drive path gets a third
// slash, while a network path's server takes the host place. "C:" without a slash is not treated
// as a drive, so its colon is escaped.
TEST(DirectoryLinks, UrlsAndRefusals) {
    struct Case {
        const char* path;
        const char* url;
    } cases[] = {
        {"/home/me/My Pack", "file:///home/me/My%20Pack"},
        {"/m\xc3\xa9/x", "file:///m%C3%A9/x"},
        {"C:\\Games\\Mods\\pack", "file:///C:/Games/Mods/pack"},
        {"\\\\server\\share\\pack", "file://server/share/pack"},
        {"C:", "file:///C%3A"},
        {"C:/", "file:///C:/"},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
    std::string url, error;
    EXPECT_FALSE(launcher_directory_url("", url, error));
    EXPECT_EQ(error, "No folder selected.");
    testsupport::TempDir dir;
    testsupport::write_text(dir / "file", "x");
    // A regular file is refused with the same message as a missing folder.
    EXPECT_FALSE(launcher_directory_url((dir / "file").c_str(), url, error));
    EXPECT_EQ(error, "The selected folder does not exist.");
    std::filesystem::create_directories(dir / "My Pack");
    EXPECT_TRUE(launcher_directory_url((dir / "My Pack").c_str(), url, error)) << error;
    EXPECT_EQ(url, "file://" + (dir / "My").string() + "%20Pack");
}

}  // namespace
