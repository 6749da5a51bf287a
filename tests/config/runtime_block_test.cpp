/*
 * Feeds short TOML texts through parse_runtime_block and checks either the RuntimeConfig that
 * comes back or the exact message that is thrown. parse_text turns a string into a toml::value,
 * and runtime_error loads it against the project folder /proj and reduces the outcome to a string,
 * empty for success. The large table test runs its rows through that helper, with routes and gates
 * producing the long repeated tables. A toml::type_error is not a std::runtime_error, so the last
 * test calls parse_runtime_block directly and expects the exception type.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "config/toml_readers.h"

using namespace KestrivelV4;

namespace {

toml::value parse_text(const std::string& text) {
    std::istringstream in(text);
    return toml::parse(in, "runtime-test");
}

// The message parse_runtime_block throws for the text, or "" when it loads.
std::string runtime_error(const std::string& text, RuntimeConfig* out = nullptr) {
    // Catches std::runtime_error alone. A snippet with broken TOML syntax raises
    // toml::syntax_error, which goes past this handler and fails the calling test instead of being
    // compared as a message.
    try {
        RuntimeConfig rc = parse_runtime_block(parse_text(text), "/proj");
        // Copied after the parse has succeeded, so on failure the caller's record keeps whatever
        // it held before.
        if (out) *out = rc;
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(RuntimeBlock, EmptyDocumentGivesTheDefaults) {
    RuntimeConfig rc;
    // ASSERT rather than EXPECT: after a failed load rc would still be a default-constructed
    // RuntimeConfig, and the checks below would test that instead of the parser's result.
    ASSERT_EQ(runtime_error("", &rc), "");
    EXPECT_EQ(rc.language, "en");
    EXPECT_EQ(rc.renderer, 1);
    EXPECT_EQ(rc.vsync, 1);
    // Supersample is held in thousandths, so 1000 is a factor of 1.0 and the text value 2 loads as
    // 2000.
    EXPECT_EQ(rc.supersample, 1000);
    EXPECT_EQ(rc.aspect_w, 4);
    EXPECT_EQ(rc.aspect_h, 3);
    EXPECT_EQ(rc.buffer_ms, 180);
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_EQ(rc.guest_cycle_scale, 1);
    EXPECT_TRUE(rc.openbios && rc.bios_hle && rc.hle_scheduler && rc.antialiasing);
    EXPECT_EQ(rc.dithering, 1);
    EXPECT_EQ(rc.bloom, 0.0f);
    // A missing key gives an empty list and is no error, while warm_cd_routes = [] written out is
    // refused because a list that is present must hold 1..16 routes.
    EXPECT_TRUE(rc.warm_cd_routes.empty());
    EXPECT_TRUE(rc.guest_cycle_scale_gate.empty());
    EXPECT_EQ(rc.dynamic_resolution_min, 720);
    EXPECT_EQ(rc.pgxp_depth_threshold, 4096.0);
}

// Builds n routes that are valid one by one, with arm_lba counting from 0, so the count alone
// decides the outcome: 16 load and 17 are refused.
std::string routes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
    return s;
}

// The addresses step by 4 to stay aligned for the default size of 4. With n = 9 they run from 0 to
// 32, so the row using it fails on the limit of 8 predicates and not on an address.
std::string gates(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "[[timing.guest_cycle_scale_gate]]\naddr = " + std::to_string(4 * i) + "\nvalue = 0\n";
    return s;
}

struct Case {
    std::string toml;
    std::string error;  // "" when the block loads
    // An error row leaves this empty. A row that should load may do so too, as the ./cap one does,
    // and then proves no more than that the text is accepted.
    std::function<void(const RuntimeConfig&)> check = nullptr;
};

TEST(RuntimeBlock, ValuesRangesAndMessages) {
    // Many rows sit next to a limit: 4.0001 for a maximum of 4.0, 61 for 60, 32768 for 32767. Bad
    // input is handled differently by key: bloom = 2.5 is an error, while scanline_strength = 3.5
    // is clamped to 1.0. Letter case differs too: "DualShock" and "4K" are accepted, "On" for
    // vsync is not. supersample = 1.2345 is 1234.5 thousandths and is rounded to 1235.
    // overlay_region_floor is judged by its physical part, so 0x8000FFFF counts as 0xFFFF, one
    // below the minimum 0x10000.
    const Case cases[] = {
        // [video]
        {"[video]\nsupersample = 1.2345\n", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.supersample, 1235); }},
        {"[video]\nsupersample = 2\n", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.supersample, 2000); }},
        {"[video]\nsupersample = 4.0001\n", "[video] supersample out of range (1.0..4.0): 4.0001"},
        {"[video]\nsupersample = nan\n", "[video] supersample out of range (1.0..4.0): nan"},
        {"[video]\ninternal_resolution = \"4K\"\n", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.internal_resolution, 2160); }},
        {"[video]\ninternal_resolution = 1080\n", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.internal_resolution, 1080); }},
        {"[video]\ninternal_resolution = 1\n",
         "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a "
         "number of lines"},
        {"[video]\ninternal_resolution = 2.0\n",
         "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a "
         "number of lines"},
        {"[video]\ndynamic_resolution_min = \"auto\"\n",
         "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
         "number of lines"},
        {"[video]\ndynamic_resolution_min = \"display\"\n", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.dynamic_resolution_min, -1); }},
        {"[video]\nvsync = \"adaptive\"\n", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.vsync, -1); }},
        {"[video]\nvsync = \"On\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
        {"[video]\naspect_ratio = \"5:4\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
         "5:4"},
        {"[video]\naspect_ratio = \"16:10\"\n", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.aspect_w * 100 + r.aspect_h, 1610); }},
        {"[video]\nbloom = 2\n", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.bloom, 2.0f); }},
        {"[video]\nbloom = 2.5\n", "[video] bloom out of range (0.0..2.0): 2.5"},
        {"[video]\nbloom = 3\n", "[video] bloom out of range (0.0..2.0): 3"},
        {"[video]\nmatch_display_max_lines = 100\n",
         "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 100"},
        {"[video]\ntexture_filtering = \"sharp\"\n",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": sharp"},
        {"[video]\ntexture_filtering = \"xbr\"\n", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.texture_filtering, 3); }},
        {"[video]\npgxp_seam = \"x\"\n", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"[video]\nscanline_strength = 3.5\n", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.scanline_strength, 1.0); }},
        {"[video]\nscanline_strength = -1\n", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.scanline_strength, 0.0); }},
        {"[video]\nframe_interpolation_fps = 60\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nfmv_skip_no_xa_hold = -1\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nwindow_width = -5\n", "[video] window_width out of range (640..7680): -5"},
        // [runtime]
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller = \"DualShock\"\n", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.controller, "dualshock"); }},
        {"[runtime]\ncontroller = \"Joystick\"\n",
         "[runtime] controller must be 'digital' or 'dualshock', got 'joystick'"},
        {"[runtime]\nmemcard_dir = \"cards\"\n", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.memcard_dir, std::filesystem::path("/proj/cards")); }},
        {"[runtime]\noverlay_region_floor = \"80010000\"\n", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.overlay_region_floor, 0x80010000u); }},
        {"[runtime]\noverlay_region_floor = \"0x8000FFFF\"\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "0x8000FFFF"},
        {"[runtime]\noverlay_region_floor = 4294967296\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "4294967296"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:x\"\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"./cap\"\n", ""},
        {"[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {routes(17), "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {routes(16), "", [](const RuntimeConfig& r) { EXPECT_EQ(r.warm_cd_routes.size(), 16u); }},
        {"[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\n",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [-1]\n",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -1"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 0\n",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\nidle_skip_store_counter_sites = [\"q\"]\n",
         "config field 'runtime.idle_skip_store_counter_sites': expected hex string, got 'q' (stoul)"},
        {"[localization]\nlanguage = \"fr\"\ndefault = \"de\"\nlanguages = [{code = \"ja\"}, {code = \"\"}]\n"
         "[runtime]\nlanguage = \"es\"\n",
         "",
         [](const RuntimeConfig& r) {
             // The text sets three languages, and the one in [runtime] wins over both language and
             // default in [localization].
             EXPECT_EQ(r.language, "es");
             // Two entries went in; the one with an empty code is dropped. The ASSERT also
             // protects the [0] below.
             ASSERT_EQ(r.languages.size(), 1u);
             // The entry gives no label, so its code stands in for it.
             EXPECT_EQ(r.languages[0].label, "ja");
         }},
        // [torvale_timing], [timing]
        {"[torvale_timing]\nextra_early = 61\n", "[torvale_timing] extra_early out of range (0..60): 61"},
        {"[torvale_timing]\n", "", [](const RuntimeConfig& r) { EXPECT_TRUE(r.has_torvale_timing); }},
        {"[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
        {gates(9), "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x80001000\nvalue = 3\n", "",
         [](const RuntimeConfig& r) {
             ASSERT_EQ(r.guest_cycle_scale_gate.size(), 1u);
             // The text gives neither size nor mask: size falls back to 4 bytes and mask to all 32
             // bits set.
             EXPECT_EQ(r.guest_cycle_scale_gate[0].size, 4u);
             EXPECT_EQ(r.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
         }},
        {"[timing.guest_cycle_scale_gate]\naddr = 1\nvalue = 0\nsize = 2\n",
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x800000\nvalue = 0\n",
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"[timing.guest_cycle_scale_gate]\naddr = 0\nvalue = -1\n",
         "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
        // [audio], [controller]
        {"[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
        {"[controller]\np1_mode = \"HyBrid\"\n",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
         "value. Use \"analog\" or \"digital\" here."},
        {"[controller]\ndefault_analog = false\np2_mode = \"analog\"\n", "",
         [](const RuntimeConfig& r) {
             // default_analog = false fills in the mode that the text does not name, here 2 for
             // p1. p2 has its own "analog", which gives 1 and is not overridden.
             EXPECT_EQ(r.p1_mode, 2);
             EXPECT_EQ(r.p2_mode, 1);
             EXPECT_TRUE(r.has_pad_modes);
         }},
        {"[controller]\np1_mode = \"negcon\"\n", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.p1_mode, 1); }},
        {"[controller]\ndirect_shortcut = \"rewind\"\n", "[controller] direct_shortcut needs direct_shortcut_button"},
        {"[controller]\ndirect_shortcut = \"jump\"\ndirect_shortcut_button = \"L3\"\n",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
         "'jump'"},
        {"[controller]\nmultitap_port = 0\n", "[controller] multitap_port must be 1 or 2, got 0"},
        {"[controller]\nanti_deadzone = 32768\n", "[controller] anti_deadzone out of range (0..32767): 32768"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        // A fresh record for each row, so a value loaded by one row cannot satisfy the check of
        // the next.
        RuntimeConfig rc;
        EXPECT_EQ(runtime_error(c.toml, &rc), c.error);
        // A row without a check holds an empty std::function, and calling that would throw
        // std::bad_function_call. If a row that should load was refused, its check still runs, on
        // the default record.
        if (c.error.empty() && c.check) c.check(rc);
    }
}

TEST(RuntimeBlock, WrongTypesAreToml11Errors) {
    // An integer is accepted for bloom (bloom = 2 loads as 2.0), but a boolean is not converted to
    // a number.
    EXPECT_THROW(parse_runtime_block(parse_text("[video]\nbloom = true\n"), "/p"), toml::type_error);
    EXPECT_THROW(parse_runtime_block(parse_text("[runtime]\nfast_boot = 1\n"), "/p"), toml::type_error);
}

}  // namespace
