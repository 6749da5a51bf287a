/*
 * Writes small settings files into a temporary folder and checks what loading, saving and updating
 * make of them. Loading reports trouble through the record: parse_failed marks a file that could
 * not be used, refusal gives the reason when a limit or the file type stopped it, and a has_ flag
 * tells whether a key counts as present. Saving is checked against golden texts, against single
 * expected lines, and by loading the result again. Since a save rounds numbers and shortens paths,
 * the round-trip test compares the record after the first save with the record after the second.
 */
#include "config/user_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/test_support.h"

using namespace KestrivelV4;
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

// Looks at a selection of the has_ flags plus extra_settings, so false means that none of these
// was set; a flag outside the list goes unnoticed until it is added here.
bool any_present(const UserSettings& s) {
    bool any = s.has_volume || s.has_renderer || s.has_window_width || s.has_fov_scale || s.has_vsync ||
               s.has_fullscreen || s.has_deadzone || s.has_language || s.has_bios_path || !s.extra_settings.empty();
    for (int p = 0; p < 5; ++p) any = any || s.has_pad_device[p] || s.has_pad_mode[p] || s.has_pad_deadzone[p];
    return any;
}

// check is called without a null test, so a row has to supply one. A null text and an empty text
// are separate cases: the first leaves no file on disk, the second creates one of zero bytes.
struct ReadCase {
    const char* name;
    const char* text;  // nullptr: no file
    std::function<void(const UserSettings&)> check;
};

TEST(SettingsReader, SnippetsGiveTheirFieldAndPresentFlag) {
    const ReadCase cases[] = {
        {"missing file", nullptr,
         [](const UserSettings& s) {
             EXPECT_FALSE(any_present(s));
             EXPECT_FALSE(s.parse_failed);
             EXPECT_EQ(s.renderer, 1);
             EXPECT_EQ(s.pad_device[0], "keyboard");
             EXPECT_EQ(s.pad_deadzone[4], 3277);
         }},
        {"empty file", "",
         [](const UserSettings& s) {
             EXPECT_FALSE(any_present(s));
             EXPECT_FALSE(s.parse_failed);
         }},
        {"syntax error anywhere", "[audio]\nvolume = 50\n[video\n",
         [](const UserSettings& s) {
             // The fault is in the third line, yet the valid volume = 50 before it is dropped as
             // well. A file that fails to parse contributes nothing, and volume keeps its default
             // of 100.
             EXPECT_TRUE(s.parse_failed);
             EXPECT_FALSE(s.has_volume);
             EXPECT_EQ(s.volume, 100);
         }},
        {"invalid UTF-8", "[netplay]\nplayer_name = '\xED\xA0\x80'\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.parse_failed); }},
        {"renderer case-sensitive", "[video]\nrenderer = \"Vulkan\"\n",
         [](const UserSettings& s) {
             // Renderer words are matched with their exact case: "vulkan" is known, "Vulkan" is
             // not, and the unknown word leaves the default 1 without raising the flag.
             EXPECT_FALSE(s.has_renderer);
             EXPECT_EQ(s.renderer, 1);
         }},
        {"vsync not a string", "[video]\nvsync = true\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_vsync); }},
        {"vsync capitals", "[video]\nvsync = \"VRR\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_vsync); }},
        {"rewind choice", "[video]\nrewind = true\nrewind_depth = 100\nrewind_interval = 4\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_rewind && s.rewind);
             EXPECT_TRUE(s.has_rewind_depth);
             EXPECT_EQ(s.rewind_depth, 100);
             EXPECT_TRUE(s.has_rewind_interval);
             EXPECT_EQ(s.rewind_interval, 4);
         }},
        {"rewind not a boolean", "[video]\nrewind = 1\nrewind_depth = \"100\"\n",
         [](const UserSettings& s) {
             EXPECT_FALSE(s.has_rewind);
             EXPECT_FALSE(s.has_rewind_depth);
         }},
        {"fullscreen bool", "[video]\nfullscreen = true\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_fullscreen);
             EXPECT_EQ(s.fullscreen, 1);
         }},
        {"fullscreen out of range", "[video]\nfullscreen = 3\n",
         [](const UserSettings& s) {
             // An integer outside the range still counts as present but is replaced by 0.
             // window_width = 639 is treated differently: its flag stays off.
             EXPECT_TRUE(s.has_fullscreen);
             EXPECT_EQ(s.fullscreen, 0);
         }},
        {"fullscreen negative", "[video]\nfullscreen = -1\n",
         [](const UserSettings& s) { EXPECT_EQ(s.fullscreen, 0); }},
        {"window width bounds", "[video]\nwindow_width = 639\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_window_width); }},
        {"volume clamped", "[audio]\nvolume = 250\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_volume);
             EXPECT_EQ(s.volume, 100);
         }},
        {"volume negative", "[audio]\nvolume = -3\n", [](const UserSettings& s) { EXPECT_EQ(s.volume, 0); }},
        {"launcher UI scale", "[launcher]\nui_scale = 250\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_launcher_ui_scale);
             EXPECT_EQ(s.launcher_ui_scale, 250);
         }},
        {"launcher UI scale out of range", "[launcher]\nui_scale = 400\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_launcher_ui_scale); }},
        {"launcher UI scale as a factor", "[launcher]\nui_scale = 2.0\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_launcher_ui_scale); }},
        {"fast forward rounded", "[hotkeys]\nfast_forward_speed = 1.26\n",
         [](const UserSettings& s) {
             // The speed is rounded to one decimal, 1.26 to 1.3, whereas 0.5 in the next case is
             // dropped rather than raised to a minimum. The writer acts differently and turns 0.5
             // into 1.
             EXPECT_TRUE(s.has_fast_forward_speed);
             EXPECT_DOUBLE_EQ(s.fast_forward_speed, 1.3);
         }},
        {"fast forward too slow", "[hotkeys]\nfast_forward_speed = 0.5\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
        {"legacy boot keys", "[video]\nfast_boot = true\n",
         [](const UserSettings& s) {
             // Without settings_format the boot key is skipped, and legacy_boot_keys_ignored is
             // how the caller learns that it was there. The next case has the same key under
             // settings_format = 2, where it counts.
             EXPECT_FALSE(s.has_fast_boot);
             EXPECT_TRUE(s.legacy_boot_keys_ignored);
         }},
        {"boot keys with format 2", "settings_format = 2\n[video]\nfast_boot = true\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_fast_boot && s.fast_boot);
             EXPECT_FALSE(s.legacy_boot_keys_ignored);
         }},
        {"format out of range", "settings_format = 1000\n",
         [](const UserSettings& s) { EXPECT_EQ(s.settings_format, 0); }},
        {"shared and own deadzone", "[controller]\ndeadzone = 5000\np2_deadzone = 100\n",
         [](const UserSettings& s) {
             // Index 1 is player 2. Its own key wins over the shared deadzone, and the shared one
             // fills in the four others and raises their flags too.
             EXPECT_EQ(s.pad_deadzone[1], 100);
             for (int p : {0, 2, 3, 4}) EXPECT_EQ(s.pad_deadzone[p], 5000);
             for (int p = 0; p < 5; ++p) EXPECT_TRUE(s.has_pad_deadzone[p]);
         }},
        {"shared deadzone out of range", "[controller]\ndeadzone = 40000\n",
         [](const UserSettings& s) {
             EXPECT_FALSE(s.has_deadzone);
             EXPECT_FALSE(s.has_pad_deadzone[0]);
         }},
        {"mode wins over analog", "[controller]\np2_analog = false\np2_mode = \"negcon\"\np3_mode = \"joystick\"\n",
         [](const UserSettings& s) {
             // p2_analog = false alone would give mode 2, as the round-trip test shows, but
             // p2_mode is also present and decides.
             EXPECT_EQ(s.pad_mode[1], 3);
             // The unknown word "joystick" falls back to mode 1 and still counts as present,
             // unlike an unknown renderer.
             EXPECT_EQ(s.pad_mode[2], 1);
             EXPECT_TRUE(s.has_pad_mode[2]);
         }},
        {"disc selected floor", "[disc]\nselected = -4\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_disc_selected);
             EXPECT_EQ(s.disc_selected, 1);
         }},
        {"timing mode lowered", "[torvale_timing]\nmode = \"EASY\"\nextra_early = 61\n",
         [](const UserSettings& s) {
             EXPECT_EQ(s.timing_mode, "easy");
             EXPECT_FALSE(s.has_timing_extra_early);
         }},
        {"aspect ratio", "[video]\naspect_ratio = \"16:9\"\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_aspect_ratio);
             // Folds both numbers into one check: 16 * 100 + 9 = 1609, while a swapped pair would
             // give 916.
             EXPECT_EQ(s.aspect_ratio_num * 100 + s.aspect_ratio_den, 1609);
         }},
        {"aspect ratio too narrow", "[video]\naspect_ratio = \"5:4\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_aspect_ratio); }},
        {"extra choice exact", "[video]\ndithering = \"ON\"\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.extra_settings.empty()); }},
        {"extra integer from float", "[audio]\nbuffer_ms = 64.0\n",
         [](const UserSettings& s) { EXPECT_EQ(s.extra_settings.at("audio.buffer_ms"), "64"); }},
        {"extra out of range", "[audio]\nbuffer_ms = 29\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.extra_settings.count("audio.buffer_ms")); }},
        {"extra float 17 digits", "[video]\nbloom = 0.1\n",
         [](const UserSettings& s) { EXPECT_EQ(s.extra_settings.at("video.bloom"), "0.10000000000000001"); }},
        {"section that is not a table", "video = 3\n[audio]\nvolume = 7\n[controller]\np1_device = \"gamepad\"\n",
         [](const UserSettings& s) {
             EXPECT_FALSE(s.has_renderer);
             EXPECT_EQ(s.volume, 7);
             EXPECT_EQ(s.pad_device[0], "gamepad");
         }},
        {"empty strings ignored", "[netplay]\nplayer_name = \"\"\n[bios]\npath = \"\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_player_name || s.has_bios_path); }},
    };
    TempDir t;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // &c - cases is the row's index, so rows do not share a file and the row without a text
        // finds none left by an earlier one. This needs c to be a reference into the array; with a
        // copy the subtraction would have no meaning.
        const fs::path file = t / (std::string("s") + std::to_string(&c - cases) + ".toml");
        if (c.text) write_text(file, c.text);
        c.check(load_user_settings(file));
    }
    EXPECT_FALSE(any_present(load_user_settings("")));
    fs::create_directories(t / "folder.toml");
    // A folder in place of the file exists but cannot be read as text, so it counts as failed,
    // unlike a missing file.
    EXPECT_TRUE(load_user_settings(t / "folder.toml").parse_failed);
}

TEST(SettingsReader, FilesBeyondTheLimitsOrNotRegularAreRefusedByName) {
    TempDir t;
    // The third line is over 12000 bytes long and so breaks the line limit too. The expected
    // refusal names the nesting, so that check has to strike first while the text is scanned.
    write_text(t / "deep.toml", "[audio]\nvolume = 50\nx = " + std::string(6000, '[') + std::string(6000, ']') + "\n");
    std::string large = "[audio]\n";
    while (large.size() < 300000) large += std::string(99, '#') + "\n";
    write_text(t / "large.toml", large);
    write_text(t / "long.toml", "[audio]\n" + std::string(5000, '#'));
    // The link is followed and the target's type is judged. Reading /dev/zero would never reach an
    // end of file, so the refusal cannot wait until the content has been read.
    fs::create_symlink("/dev/zero", t / "zero.toml");
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here: a
    // loader that simply opened the file would hang the test.
    ASSERT_EQ(mkfifo((t / "fifo.toml").c_str(), 0600), 0);
    const std::string limit = " (the limit for a TOML file)";
    const struct {
        const char* name;
        std::string refusal;
    } cases[] = {
        {"deep.toml", (t / "deep.toml").string() + ": nesting deeper than 64 levels at line 3" + limit},
        {"large.toml", (t / "large.toml").string() + ": larger than 262144 bytes at line 2623" + limit},
        {"long.toml", (t / "long.toml").string() + ": line 2 is longer than 4096 bytes" + limit},
        {"zero.toml", "cannot read " + (t / "zero.toml").string() + ": is a character device, not a regular file"},
        {"fifo.toml", "cannot read " + (t / "fifo.toml").string() + ": is a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        const UserSettings s = load_user_settings(t / c.name);
        EXPECT_TRUE(s.parse_failed) << c.name;
        // deep.toml has a valid volume before the fault, so this shows that a refused file does
        // not leave half its values in the record.
        EXPECT_FALSE(s.has_volume) << c.name;
        EXPECT_EQ(s.refusal, c.refusal);
    }
    write_text(t / "syntax.toml", "[video\n");
    // A plain syntax error leaves refusal empty, which lets a caller tell it from a limit or a
    // wrong file type.
    EXPECT_EQ(load_user_settings(t / "syntax.toml").refusal, "");
}

std::string golden(const std::string& name) {
    return read_text(testsupport::source_path("tests/config/golden/" + name));
}

// Raises flags in many sections, often over a value left at its default, so that such keys are
// part of the saved record as well. The bios and card paths lie under folder, where the settings
// file is, so they can be written relative and the golden text need not name the temporary folder.
UserSettings full_record(const fs::path& folder) {
    UserSettings s;
    s.has_renderer = true;
    s.renderer = 1;
    s.has_window_width = true;
    s.window_width = 1920;
    s.has_fov_scale = true;
    s.fov_scale = 1.0;
    s.has_auto_skip_fmv = s.has_fast_boot = s.has_bios_hle = s.has_fullscreen = true;
    s.fast_boot = true;
    s.fullscreen = 2;
    s.has_low_latency_input = s.has_render_thread = s.has_present_thread = s.has_frame_generation = true;
    s.render_thread = true;
    s.has_vsync = true;
    s.vsync = -1;
    s.has_frame_interpolation = s.has_frame_interpolation_fps = true;
    s.frame_interpolation_fps = 120;
    s.has_aspect_ratio = true;
    s.aspect_ratio_num = 16;
    s.aspect_ratio_den = 9;
    s.has_adaptive_view = true;
    // Names are section and key joined by a dot, and values are held as text even for numbers and
    // booleans. The quotes inside the post_shader value have to be escaped by the writer.
    s.extra_settings = {
        {"video.dithering", "fine"},         {"video.bloom", "1.5"},    {"video.post_shader", "crt \"x\".pfx"},
        {"runtime.gpu_draw_timing", "true"}, {"audio.buffer_ms", "64"}, {"controller.anti_deadzone", "100"}};
    s.has_volume = true;
    s.volume = 80;
    s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_speed = s.has_fast_forward_mode = true;
    s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
    s.fast_forward_speed = 2.5;
    s.fast_forward_toggle = true;
    s.has_skip_launcher = true;
    s.has_launcher_ui_scale = true;
    s.launcher_ui_scale = 175;
    s.has_player_name = true;
    s.player_name = "Ann \"A\" \\ B";
    s.has_lobby_url = true;
    s.lobby_url = "wss://lobby.example/ws";
    s.has_bios_path = true;
    s.bios_path = folder / "bios" / "scph1001.bin";
    s.has_disc_path = s.has_disc_selected = true;
    s.disc_path = "/games/demo.cue";
    s.disc_selected = 2;
    s.has_memcard_dir = s.has_memcard_enable1 = true;
    s.memcard_dir = folder / "cards";
    // A flag that is on with a value of false: an explicit no, which is not the same as a missing
    // key.
    s.memcard_enable1 = false;
    s.has_pad_device[0] = s.has_pad_mode[0] = s.has_pad_deadzone[0] = true;
    s.pad_device[0] = "gamepad";
    s.pad_mode[0] = 2;
    s.pad_deadzone[0] = 4000;
    s.has_pad_mode[1] = true;
    s.pad_mode[1] = 3;
    s.has_multitap = s.has_multitap_analog = s.has_jogcon_force_feedback = true;
    s.has_mouse_sensitivity = s.has_mouse_capture = s.has_deadzone = true;
    s.deadzone = 3000;
    s.has_language = true;
    s.language = "fr";
    s.has_timing_mode = s.has_timing_extra_early = s.has_timing_extra_late = true;
    s.timing_mode = "easy";
    s.timing_extra_late = 5;
    return s;
}

// What a save writes reads back to the same record: a second save changes nothing.
TEST(SettingsWriter, ASecondSaveWritesTheSameText) {
    TempDir t;
    const fs::path file = t / "settings.toml";
    UserSettings s;
    s.has_renderer = true;
    s.renderer = 0;
    for (int p = 0; p < 2; ++p) s.has_pad_deadzone[p] = true, s.pad_deadzone[p] = 3276;
    ASSERT_TRUE(save_user_settings(file, s));
    const std::string first = read_text(file);
    // Arguments are evaluated before the call, so the load has finished when the save starts, and
    // reading and writing the same path do not overlap.
    ASSERT_TRUE(save_user_settings(file, load_user_settings(file)));
    EXPECT_EQ(read_text(file), first);
}

TEST(SettingsWriter, GoldenTexts) {
    TempDir t;
    const fs::path file = t / "settings.toml";
    ASSERT_TRUE(save_user_settings(file, UserSettings{}));
    EXPECT_EQ(read_text(file), golden("default_settings.toml"));
    ASSERT_TRUE(save_user_settings(file, full_record(t.path())));
    EXPECT_EQ(read_text(file), golden("full_settings.toml"));
}

TEST(SettingsWriter, NumberAndWordForms) {
    struct Case {
        std::function<void(UserSettings&)> set;
        // Searched for as a substring. The closing newline matters: without it "fast_forward_speed
        // = 1" would also match 1.5. The padding before the equals sign has to match exactly.
        const char* line;
    };
    // The writer brings odd values into range instead of failing: speeds 0.5 and 7 become 1 and 5,
    // NaN becomes 4, volume 150 becomes 100 and the unknown renderer 7 becomes software. A line
    // break in a name is written as an escape, since a basic TOML string cannot span lines.
    const Case cases[] = {
        {[](UserSettings& s) { s.has_fast_forward_speed = true, s.fast_forward_speed = 0.5; },
         "fast_forward_speed = 1\n"},
        {[](UserSettings& s) { s.has_fast_forward_speed = true, s.fast_forward_speed = 7; },
         "fast_forward_speed = 5\n"},
        {[](UserSettings& s) { s.has_fast_forward_speed = true, s.fast_forward_speed = 3.14; },
         "fast_forward_speed = 3.1\n"},
        {[](UserSettings& s) { s.has_fast_forward_speed = true, s.fast_forward_speed = 0.0 / 0.0; },
         "fast_forward_speed = 4\n"},
        {[](UserSettings& s) { s.has_renderer = true, s.renderer = 7; }, "renderer          = \"software\"\n"},
        {[](UserSettings& s) { s.has_vsync = true, s.vsync = -3; }, "vsync             = \"adaptive\"\n"},
        {[](UserSettings& s) { s.has_vsync = true, s.vsync = 5; }, "vsync             = \"on\"\n"},
        {[](UserSettings& s) { s.has_volume = true, s.volume = 150; }, "\n[audio]\nvolume = 100\n"},
        {[](UserSettings& s) { s.has_volume = true, s.volume = -5; }, "\n[audio]\nvolume = 0\n"},
        {[](UserSettings& s) { s.has_fov_scale = true, s.fov_scale = 1.25; }, "fov_scale         = 1.25\n"},
        {[](UserSettings& s) { s.extra_settings["runtime.gpu_draw_timing"] = "maybe"; }, "[video]\n\n[runtime]\n"},
        {[](UserSettings& s) { s.has_player_name = true, s.player_name = "a\nb"; }, "player_name = \"a\\u000Ab\"\n"},
    };
    TempDir t;
    const fs::path file = t / "settings.toml";
    for (const Case& c : cases) {
        UserSettings s;
        c.set(s);
        ASSERT_TRUE(save_user_settings(file, s));
        const std::string text = read_text(file);
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "\nin:\n" << text;
        // A matching line is not enough: the whole file must still be valid TOML, which a badly
        // escaped name would break.
        EXPECT_FALSE(load_user_settings(file).parse_failed) << text;
    }
}

TEST(SettingsWriter, RoundTripKeepsTheRecordExceptTheListedForms) {
    TempDir t;
    const fs::path file = t / "settings.toml";
    write_text(file,
               "settings_format = 2\n[video]\nrenderer = \"vulkan\"\nturbo_loads = true\nfov_scale = 1.23456789\n"
               "dithering = \"fine\"\nvsync = \"vrr\"\nrewind = true\nrewind_interval = 8\n[controller]\np2_analog = false\ndeadzone = 5000\n"
               "mouse_sensitivity = 1.23456\n[netplay]\nplayer_name = \"q\\\"q\"\n[bios]\npath = \"" +
                   (t / "bios" / "a.bin").string() + "\"\n[hotkeys]\nfast_forward_speed = 2\n");
    const UserSettings first = load_user_settings(file);
    ASSERT_TRUE(save_user_settings(file, first));
    const UserSettings second = load_user_settings(file);
    ASSERT_TRUE(save_user_settings(file, second));
    // first comes from the handwritten text, second from one save and third from two. Differences
    // are expected between first and second, and none between second and third.
    const UserSettings third = load_user_settings(file);

    EXPECT_EQ(second.renderer, 2);
    EXPECT_EQ(second.vsync, 2);
    EXPECT_EQ(second.player_name, "q\"q");
    EXPECT_EQ(second.extra_settings, first.extra_settings);
    EXPECT_EQ(second.pad_mode[1], 2);
    EXPECT_DOUBLE_EQ(second.fast_forward_speed, 2.0);
    // rewind_depth was not in the file, and saving must not make a default look like a choice.
    EXPECT_TRUE(second.has_rewind && second.rewind && second.has_rewind_interval && !second.has_rewind_depth);
    EXPECT_EQ(second.rewind_interval, 8);
    // The listed differences: turbo_loads dropped, six-digit fov_scale, three-decimal mouse
    // sensitivity, relative paths, and the shared dead zone spread to every player line.
    EXPECT_TRUE(first.has_turbo_loads);
    EXPECT_FALSE(second.has_turbo_loads);
    EXPECT_DOUBLE_EQ(second.fov_scale, 1.23457);
    EXPECT_DOUBLE_EQ(second.mouse_sensitivity, 1.235);
    EXPECT_EQ(second.bios_path, fs::path("bios/a.bin"));
    for (int p = 0; p < 5; ++p) EXPECT_EQ(second.pad_deadzone[p], 5000);
    // After one save the record is stable.
    EXPECT_EQ(read_text(file).find("p2_analog"), std::string::npos);
    // Exact equality works for a double here because second was read from the rounded text, and
    // writing it again gives the same digits.
    EXPECT_EQ(third.fov_scale, second.fov_scale);
    EXPECT_EQ(third.bios_path, second.bios_path);
    EXPECT_EQ(third.has_pad_deadzone[3], second.has_pad_deadzone[3]);
}

TEST(SettingsWriter, PathsRelativeBesideTheFileOrUnderTheInstallFolder) {
    TempDir t;
    // Resolves links in the temporary path first. Otherwise the install root and a path resolved
    // elsewhere could have different prefixes for the same folder.
    const fs::path install = fs::weakly_canonical(t.path());
    fs::create_directories(install / "user");
    const fs::path file = install / "user" / "settings.toml";
    UserSettings s;
    s.has_bios_path = s.has_disc_path = s.has_memcard_card1 = s.has_memcard_card2 = true;
    s.bios_path = install / "user" / "bios" / "SCPH1001.BIN";
    s.disc_path = install / "discs" / "game.cue";  // beside, but not a memory-card path
    // Outside the user folder but under the install root, so it is written with ../ from the place
    // of the settings file. The disc path above is in the same position and stays absolute.
    s.memcard_card1 = install / "cards" / "x.mcd";
    s.memcard_card2 = "/other/y.mcd";
    set_user_settings_install_root(install);
    ASSERT_TRUE(save_user_settings(file, s));
    set_user_settings_install_root("");
    const std::string text = read_text(file);
    EXPECT_NE(text.find("[bios]\npath = \"bios/SCPH1001.BIN\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("path = \"" + (install / "discs/game.cue").string() + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("card1   = \"../cards/x.mcd\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("card2   = \"/other/y.mcd\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\\'), std::string::npos);
}

// A change made in play goes through one load, change and save: the rest of the file stays, a file
// that does not parse is left as it is, and no temporary file is left beside it.
TEST(SettingsWriter, UpdateKeepsTheRestAndLeavesABrokenFileAlone) {
    TempDir t;
    const fs::path file = t / "settings.toml";
    write_text(file, "[video]\nwindow_width = 800\n[audio]\nvolume = 40\n");
    EXPECT_TRUE(update_user_settings(file, [](UserSettings& s) {
        s.fullscreen = 2;
        // Value and flag are separate members, so a callback has to set both: the assignment above
        // does not mark the key as present.
        s.has_fullscreen = true;
    }));
    const UserSettings back = load_user_settings(file);
    EXPECT_EQ(back.window_width, 800);
    EXPECT_EQ(back.volume, 40);
    EXPECT_EQ(back.fullscreen, 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);

    write_text(file, "[video\nbroken");
    bool called = false;
    EXPECT_FALSE(update_user_settings(file, [&](UserSettings&) { called = true; }));
    // The callback must not run after a failed load: it would change a record without the file's
    // values, and saving that would wipe out the text on disk.
    EXPECT_FALSE(called);
    EXPECT_EQ(read_text(file), "[video\nbroken");
}

TEST(SettingsWriter, UnwritableTargetReturnsFalse) {
    TempDir t;
    write_text(t / "file", "");
    // The parent of the target is a regular file, so the path cannot be created. This fails for
    // root too, which a test built on permission bits would not.
    EXPECT_FALSE(save_user_settings(t / "file" / "settings.toml", UserSettings{}));
    fs::create_directories(t / "dir.toml");
    // Here the target itself is a folder, which a file cannot replace.
    EXPECT_FALSE(save_user_settings(t / "dir.toml", UserSettings{}));
}

}  // namespace
