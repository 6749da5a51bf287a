// The sibling console's settings file: what is read, what is skipped, and that the PS1 reads none.
#include "launcher/launcher_settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Writes an ini text to a temporary file, points a game description at it and checks which values
// loading puts into the settings. The process id in the name keeps test processes running at once
// apart, and the destructor removes the file. The game description borrows path_text, so the
// struct has to live through each load and save.
struct SiblingFile {
    fs::path path = fs::temp_directory_path() / ("kestrivel_sibling_" + std::to_string(getpid()) + ".ini");
    std::string path_text = path.string();
    DravikLauncherCGameInfo game{};
    explicit SiblingFile(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the whole text is in the
        // file before a load.
        std::ofstream(path) << text;
        game.platform_name = "Super Nintendo";
        game.config_ini_path = path_text.c_str();
        game.offer_vsync = 1;
        game.offer_shader = 1;
    }
    ~SiblingFile() { fs::remove(path); }
};

TEST(LauncherSettingsFile, ReadsRowsIgnoringCaseAndSkipsBadValues) {
    SiblingFile f(
        "WindowScale = 5\n"  // before any section: never matches
        "[graphics]\n"
        "windowscale = 3\n"
        "WindowScale = 9\n"
        "VSync = adaptive ; comment\n"
        "VSync = 2\n"
        "Shader = crt.glslp # kept\n"
        "OutputMethod = opengl\n"
        "FrameBlend = 1\n"
        "[Sound]\n"
        "Volume = 70x\n"
        "AudioFreq = 44100\n"
        "[GamepadMap]\n"
        "Deadzone = true\n"
        "DeadzoneP2 = 25\n"
        "[General]\n"
        "SkipLauncher = TRUE\n"
        "[Controller]\n"
        "GuidP1 = 030000005e040000\n");
    DravikLauncherCSettings s{};
    // A starting value unlike zero shows that the rejected "70x" leaves the field alone rather
    // than clearing it.
    s.volume = 40;
    launcher_settings_load(&s, &f.game);
    EXPECT_EQ(s.window_scale, 3) << "lower-case section and key match; 9 is above the range";
    EXPECT_EQ(s.vsync, 3) << "the comment is cut; 2 is not a VSync value";
    EXPECT_STREQ(s.shader_path, "crt.glslp # kept") << "text values keep comment characters";
    EXPECT_EQ(s.output_method, 2);
    EXPECT_EQ(s.frame_blend, 0) << "the frame-blend row is not offered";
    EXPECT_EQ(s.volume, 40) << "not a number";
    EXPECT_EQ(s.audio_freq, 44100);
    EXPECT_EQ(s.deadzone_pct[0], 0) << "a boolean word in an integer row";
    EXPECT_EQ(s.deadzone_pct[1], 25);
    EXPECT_EQ(s.skip_launcher, 1);
    EXPECT_STREQ(s.pad_name[0], "030000005e040000");
}

TEST(LauncherSettingsFile, ThePlaystationReadsNothing) {
    SiblingFile f("[Graphics]\nWindowScale = 3\n");
    // Everything else stays as for the other console, so the platform name alone, in any case,
    // must stop the read.
    f.game.platform_name = "PLAYSTATION";
    DravikLauncherCSettings s{}, baseline{};
    s.window_scale = 2;
    launcher_settings_load(&s, &f.game);
    EXPECT_EQ(s.window_scale, 2);
    EXPECT_EQ(launcher_settings_supported(&f.game), 0);
    // s and baseline differ in window_scale (2 against 0), so a save that ran would have something
    // to write.
    launcher_settings_save(&s, &baseline, &f.game);
    std::ifstream in(f.path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Graphics]\nWindowScale = 3\n");
    EXPECT_EQ(launcher_settings_supported(nullptr), 0);
}

}  // namespace
