// The built-in plugins' option parsers, the host enhancement record, the host requests with their
// refusal lines, and what the built-ins ask for when their packages are in a committed plan.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/config_values.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/host_enhancement_requests.h"
#include "mods/runtime/host_mod_requests.h"
#include "mods/runtime/mod_runtime.h"
#include "psx/pgxp.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Each row calls one parser directly, without a package or the request record. What a refused text
// gives depends on the parser: -1 for the screen kind, the tristate and the post anti-aliasing, 50
// for the strength, 0 for the minimum resolution and the supersampling. A caller can't test for
// one common error value.
TEST(BuiltinPlugins, OptionTextsParse) {
    struct Case {
        int (*parse)(const char*);
        const char* text;
        int want;
    };
    // Letter case can change the result: the internal resolution gives -104 for "4K" but 2160 for
    // "4k". A scale such as "32x" comes back as -(100 + 32) = -132, so it can't be taken for a
    // line count. Supersampling is in thousandths, rounded: "1.0005" is 1000.5 and gives 1001.
    // Leading spaces make the strength and supersampling texts invalid, as " 7" and " 2" show.
    const Case cases[] = {
        {psx_host_enh_parse_screen_kind, "trinitron", 3},   {psx_host_enh_parse_screen_kind, nullptr, -1},
        {psx_host_enh_parse_tristate, "on", 1},             {psx_host_enh_parse_tristate, "On", -1},
        {psx_host_enh_parse_strength, "100", 100},          {psx_host_enh_parse_strength, "101", 50},
        {psx_host_enh_parse_strength, " 7", 50},            {psx_host_enh_parse_strength, "", 50},
        {psx_host_enh_parse_texture_filter, "xbr", 3},      {psx_host_enh_parse_fmv_filter, "bicubic", 3},
        {psx_host_enh_parse_smoothing, "sharp", 0},         {psx_host_enh_parse_dithering, "fine", 2},
        {psx_host_enh_parse_rewind_depth, "150", 150},      {psx_host_enh_parse_rewind_depth, "75", 50},
        {psx_host_enh_parse_rewind_interval, "12", 12},     {psx_host_enh_parse_rewind_interval, "5", 15},
        {psx_host_enh_parse_internal_resolution, "4K", -104},
        {psx_host_enh_parse_internal_resolution, "4k", 2160},
        {psx_host_enh_parse_internal_resolution, "32x", -132},
        {psx_host_enh_parse_internal_resolution, "default", 0},
        {psx_host_enh_parse_internal_resolution, "display", -1},
        {psx_host_enh_parse_internal_resolution, nullptr, -104},
        {psx_host_enh_parse_resolution_min, "4K", 2160},    {psx_host_enh_parse_resolution_min, "AUTO", 0},
        {psx_host_enh_parse_resolution_min, "Native", 1},   {psx_host_enh_parse_resolution_min, "8640", 8640},
        {psx_host_enh_parse_resolution_min, "8641", 0},     {psx_host_enh_parse_resolution_min, "1", 0},
        {psx_host_enh_parse_resolution_min, "2x", -102},    {psx_host_enh_parse_resolution_min, "-5", 0},
        {psx_host_enh_parse_supersample, "2.5", 2500},      {psx_host_enh_parse_supersample, "4", 4000},
        {psx_host_enh_parse_supersample, "1.0005", 1001},   {psx_host_enh_parse_supersample, "0.5", 0},
        {psx_host_enh_parse_supersample, "4.5", 0},         {psx_host_enh_parse_supersample, "inf", 0},
        {psx_host_enh_parse_supersample, " 2", 0},          {psx_host_enh_parse_supersample, "default", 0},
        {psx_host_enh_parse_post_aa, "fxaa_hq", 2},         {psx_host_enh_parse_post_aa, "smaa", -1},
    };
    // The message names the text but not the parser. "4K" and "default" occur under more than one
    // parser, so the wanted value helps to tell which row failed.
    for (const Case& c : cases) EXPECT_EQ(c.parse(c.text), c.want) << (c.text ? c.text : "(null)");
    EXPECT_STREQ(KestrivelV4::k_psx_ir_presets[0].label, "1x (Native)");
    // Code and position are pinned together: entry 31 must hold the code that the text "32x"
    // parses to above. Inserting or reordering presets breaks this even when every parser still
    // works.
    EXPECT_EQ(KestrivelV4::k_psx_ir_presets[31].code, -132);
    EXPECT_STREQ(KestrivelV4::k_psx_ir_presets[40].token, "auto");
}

// The requests go into one record shared by the whole process, and r is only a snapshot of it. It
// has to be read again after each request, or the checks would see old values.
TEST(BuiltinPlugins, RequestRecordKeepsEachGroup) {
    psx_host_enh_reset();
    psx_host_enh_request_crt(2, 1, 40);
    psx_host_enh_request_image(1, 3, 2);
    psx_host_enh_request_image_dithering(2);
    // A request with all zeros still counts as a request, so image_requested stays 1. It also has
    // to drop the dithering of 2 set just before it, which reads back as -1.
    psx_host_enh_request_image(0, 0, 0);
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    EXPECT_EQ(r.crt_requested, 1);
    EXPECT_EQ(r.crt_screen_kind, 2);
    EXPECT_EQ(r.crt_scanline_strength, 40);
    EXPECT_EQ(r.image_requested, 1);
    EXPECT_EQ(r.image_dithering, -1) << "a new image request forgets the dithering";
    // 7 is no dithering mode and reads back as -1. The value was -1 before too, so this doesn't
    // tell a refusal from a reset.
    psx_host_enh_request_image_dithering(7);
    psx_host_enh_requests(&r);
    EXPECT_EQ(r.image_dithering, -1);

    // The 5000 characters are cut to 4095, which with the terminator makes 4096 bytes. The
    // temporary string is gone after this statement, so the text read back can't depend on the
    // caller's buffer.
    psx_host_enh_request_post(1, 1, 25, 1, std::string(5000, 'p').c_str());
    psx_host_enh_requests(&r);
    EXPECT_EQ(std::string(r.post_shader_path).size(), 4095u);
    // A null path has to replace the long one with an empty text, not leave it in place.
    psx_host_enh_request_post(0, 0, 25, 0, nullptr);
    psx_host_enh_requests(&r);
    EXPECT_STREQ(r.post_shader_path, "");
    // A null destination has to be accepted; the check is that the call returns.
    psx_host_enh_requests(nullptr);

    // With no applier set, applying reports 0. With one set, its own result is passed on, as the 0
    // and 1 of the two resolution appliers show.
    psx_host_enh_set_live_applier(nullptr);
    EXPECT_EQ(psx_host_enh_apply_live(), 0);
    psx_host_enh_set_resolution_applier([] { return 0; });
    EXPECT_EQ(psx_host_enh_apply_resolution_live(), 0);
    psx_host_enh_set_resolution_applier([] { return 1; });
    EXPECT_EQ(psx_host_enh_apply_resolution_live(), 1);
    // The applier is process-wide, so it is taken out again before later tests can reach it.
    psx_host_enh_set_resolution_applier(nullptr);
    psx_host_enh_reset();
    psx_host_enh_requests(&r);
    EXPECT_EQ(r.crt_requested, 0);

    struct Lines {
        uint32_t lines;
        int accepted;
    };
    // The rows sit on both sides of each limit: 0 is accepted, then 120 to 8192. A request reading
    // 0 therefore doesn't tell a kept 0 from a refused value; only the setter's return does.
    for (const Lines c : {Lines{0, 1}, Lines{119, 0}, Lines{120, 1}, Lines{8192, 1}, Lines{8193, 0}}) {
        // Each row starts without a request. Otherwise the refused 8193 could show the 8192 kept
        // by the row before it.
        psx_mod_internal_resolution_reset();
        EXPECT_EQ(psx_mod_set_internal_resolution(c.lines), c.accepted) << c.lines;
        EXPECT_EQ(psx_mod_internal_resolution_request(), c.accepted ? c.lines : 0u) << c.lines;
    }
    psx_mod_internal_resolution_reset();
}

TEST(BuiltinPlugins, HostRequestsAreKeptOrRefusedWithTheirLine) {
    // Lambdas without captures convert to plain function pointers, so setters with different
    // parameters fit one table.
    struct Case {
        const char* name;
        int (*set)();
        int want;
        const char* line;
    };
    // The rows mark the limits: a divisor of 1024 passes and 1025 doesn't, 60 release frames pass
    // and 61 don't. A zero divisor needs an instant budget, while a zero multiplier is accepted by
    // itself.
    const Case cases[] = {
        {"divisor", [] { return psx_mod_set_disc_speed(1024, 0); }, 1, ""},
        {"instant", [] { return psx_mod_set_disc_speed(0, 256); }, 1, ""},
        {"divisor too big", [] { return psx_mod_set_disc_speed(1025, 0); }, 0,
         "kestrivel: mod rejected disc speed (divisor 1025, instant budget 0)\n"},
        {"no budget", [] { return psx_mod_set_disc_speed(0, 0); }, 0,
         "kestrivel: mod rejected disc speed (divisor 0, instant budget 0)\n"},
        {"uncapped", [] { return psx_mod_set_load_acceleration(0, 60); }, 1, ""},
        {"release too long", [] { return psx_mod_set_load_acceleration(4, 61); }, 0,
         "kestrivel: mod rejected load acceleration (multiplier 4, release frames 61)\n"},
        {"empty artwork", [] { return psx_mod_set_bezel_artwork(""); }, 0,
         "kestrivel: mod rejected empty bezel artwork path\n"},
        {"null artwork", [] { return psx_mod_set_bezel_artwork(nullptr); }, 0,
         "kestrivel: mod rejected empty bezel artwork path\n"},
    };
    for (const Case& c : cases) {
        psx_mod_host_requests_reset();
        // The whole of stderr is compared, so an accepted request must print nothing there and a
        // refused one exactly its line. The capture has to be ended in each round, since only one
        // can be open at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.set(), c.want) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    }
    psx_mod_host_requests_reset();
    ASSERT_EQ(psx_mod_set_disc_speed(0, 256), 1);
    EXPECT_EQ(psx_mod_set_disc_speed(2000, 0), 0);
    // Both start at 9, a value no request here uses, so the expected 0 must really have been
    // written.
    uint32_t a = 9, b = 9;
    EXPECT_EQ(psx_mod_disc_speed_request(&a, &b), 1);
    EXPECT_EQ(a, 0u) << "a refused request leaves the kept one";
    EXPECT_EQ(b, 256u);
    // An accepted artwork path is reported on stdout, unlike the refusals, which the table above
    // catches on stderr.
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_set_bezel_artwork("/a/b.png"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrivel: mod selected bezel artwork /a/b.png\n");
    EXPECT_STREQ(psx_mod_bezel_artwork_request(), "/a/b.png");
    psx_mod_host_requests_reset();
    // After the reset there is no request to report, and null destinations must be accepted.
    EXPECT_EQ(psx_mod_disc_speed_request(nullptr, nullptr), 0);
    EXPECT_STREQ(psx_mod_bezel_artwork_request(), "");
}

// One bundled package at a time, with the options the case declares, activated as a session does.
struct Builtins : ::testing::Test {
    testsupport::TempDir dir;
    void SetUp() override {
        std::ofstream(dir / "disc.iso", std::ios::binary) << std::string(4096, '\0');
        psx_host_enh_reset();
        psx_mod_host_requests_reset();
        // The PGXP request has its own call to clear it, apart from the two resets above.
        pgxp_mod_request(0, 0, 0);
    }
    void TearDown() override {
        mod_clear_plugins_for_tests();
        psx_host_enh_reset();
        psx_mod_host_requests_reset();
        pgxp_mod_request(0, 0, 0);
    }
    // Writes a manifest for one package and takes it through initialize, commit and plugin
    // activation, in that order. Requests from earlier calls are not reset, so a test can see
    // whether they add up. A failed ASSERT leaves only this helper, and the calling test goes on.
    void activate(const std::string& package, const std::string& feature, const std::string& plugin,
                  const std::string& options) {
        // The whole tree goes, so the package of an earlier call can't be found again and join the
        // new plan.
        fs::remove_all(dir / "mods");
        fs::create_directories(dir / "mods/bundled" / package / "1.0.0");
        // The options come last because each opens its own [[option]] table; keys written after
        // them would belong to that table. With empty options the plugin has to use its defaults.
        testsupport::write_text(dir / "mods/bundled" / package / "1.0.0/manifest.toml",
                                "format_version = 13\nid = \"" + package + "\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                                "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"" + feature + "\"\nname = \"F\"\n"
                                "default_enabled = true\n[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" +
                                    plugin + "\"\n" + options);
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
        ASSERT_TRUE(mod_runtime_commit(dir / "disc.iso", &error, true)) << error;
        mod_runtime_activate_plugins();
    }
    // The result ends in a newline when type_and_default does, as with the two helpers below, so
    // several options can be joined with a plain +.
    static std::string option(const std::string& feature, const std::string& id, const std::string& type_and_default) {
        return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"L\"\n" + type_and_default;
    }
    // The range up to 999 makes 250 a legal value for the manifest. When a test then sees a
    // default instead, the limit was applied after the manifest's own range.
    static std::string integer(int value) {
        return "type = \"integer\"\nmin = 0\nmax = 999\ndefault = " + std::to_string(value) + "\n";
    }
    static std::string boolean(bool value) {
        return std::string("type = \"boolean\"\ndefault = \"") + (value ? "true" : "false") + "\"\n";
    }
};

TEST_F(Builtins, SpeedPluginsFallBackToTheirDefaults) {
    uint32_t a = 9, b = 9;
    // Instant reading gives divisor 0, and with no budget option declared the budget falls back to
    // 32.
    activate("psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed", option("cd-speed", "instant", boolean(true)));
    ASSERT_EQ(psx_mod_disc_speed_request(&a, &b), 1);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 32u) << "instant reads without a budget";

    activate("psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed",
             option("cd-speed", "instant", boolean(false)) + option("cd-speed", "multiplier", integer(0)));
    ASSERT_EQ(psx_mod_disc_speed_request(&a, &b), 1);
    EXPECT_EQ(a, 4u) << "a multiplier of 0 is not a speed";
    EXPECT_EQ(b, 0u);

    // Uncapped wins over the multiplier: 0 is requested although 9 is declared. Without it, the
    // second activation below passes the 9 on unchanged.
    activate("psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading",
             option("fast-loading", "uncapped", boolean(true)) + option("fast-loading", "multiplier", integer(9)));
    ASSERT_EQ(psx_mod_load_acceleration_request(&a, &b), 1);
    EXPECT_EQ(a, 0u);
    activate("psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading",
             option("fast-loading", "multiplier", integer(9)));
    ASSERT_EQ(psx_mod_load_acceleration_request(&a, &b), 1);
    EXPECT_EQ(a, 9u);
}

TEST_F(Builtins, PictureAndSoundRequestsTakeTheOptions) {
    int cpu = 9, cull = 9;
    activate("psx.enhancement.pgxp", "pgxp", "psx.pgxp", "");
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 1);
    EXPECT_EQ(cpu, 0);
    EXPECT_EQ(cull, 0);

    PsxHostEnhRequests r;
    // A bloom strength above the limit is not clamped: 250 becomes the default 25, not 200, while
    // 200 itself is taken as it is.
    for (const auto& [strength, want] : {std::pair{250, 25}, std::pair{200, 200}}) {
        activate("psx.enhancement.post-processing", "post-processing", "psx.post-processing",
                 option("post-processing", "bloom_strength", integer(strength)));
        psx_host_enh_requests(&r);
        EXPECT_EQ(r.post_requested, 1);
        EXPECT_EQ(r.post_bloom_strength, want) << strength;
        EXPECT_EQ(r.post_shader, -1);
    }

    // Neither activation resets the record, so the post-processing request of the loop above must
    // still be there beside rewind and audio.
    activate("psx.feature.rewind", "rewind", "psx.rewind", "");
    activate("psx.enhancement.enhanced-audio", "enhanced-audio", "psx.enhanced-audio", "");
    psx_host_enh_requests(&r);
    EXPECT_EQ(r.rewind_requested, 1);
    EXPECT_EQ(r.rewind_depth, 50);
    EXPECT_EQ(r.rewind_interval, 15);
    EXPECT_EQ(r.audio_requested, 1);
    EXPECT_EQ(r.post_requested, 1) << "the groups add up";

    // The capture spans the whole activation, which may print other lines too, so the text is
    // searched for and not compared as a whole.
    testing::internal::CaptureStdout();
    activate("psx.enhancement.bezel", "bezel", "psx.bezel", "");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kestrivel: bezel artwork enabled with no image selected\n"),
              std::string::npos);
}

}  // namespace
}  // namespace KestrivelV4
