// The game information record, the per-console defaults, the model built from them, the device
// names, the size-file values and the netplay hand-off against a stub table.
#include "launcher/launcher_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/launcher_game_info_fill.h"
#include "host/state/host_state.h"
#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/launcher_device_names.h"
#include "launcher/launcher_profile_apply.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_window.h"
#include "test_support.h"

namespace {

// The shared layout: the first fields, the ones the setup host fills, and the last.
static_assert(offsetof(DravikLauncherCGameInfo, title) == 0);
// Compile-time checks: moving or resizing a field ahead of a named one stops the build instead of
// shifting what the other side reads.
static_assert(offsetof(DravikLauncherCGameInfo, crc32) == 16);
static_assert(offsetof(DravikLauncherCGameInfo, sha256_list) == 24);
static_assert(offsetof(DravikLauncherCGameInfo, offer_widescreen) == 56);
static_assert(offsetof(DravikLauncherCGameInfo, platform_name) == 96);
// Ties the field to its neighbour: it starts four bytes after offer_record_replay, wherever that
// one lies.
static_assert(offsetof(DravikLauncherCGameInfo, window_width_own) ==
              offsetof(DravikLauncherCGameInfo, offer_record_replay) + 4);
// The last member is one pointer wide and nothing follows it, not even padding, so a field
// appended after it fails here.
static_assert(offsetof(DravikLauncherCGameInfo, native_code_state) + sizeof(void*) == sizeof(DravikLauncherCGameInfo));
// Counted in pointer-sized slots: one leading slot and 117 more come before ingest_launch, which
// is byte 944 with 8-byte pointers. Inserting a callback anywhere before it breaks the count.
static_assert(offsetof(DravikLauncherCNetplayCallbacks, ingest_launch) == (1 + 117) * sizeof(void*));
static_assert(offsetof(DravikLauncherCNetplayCallbacks, fill_launch) == (1 + 26) * sizeof(void*));

// One record goes through all the calls in turn, so what a profile leaves alone is still there
// from the call before.
TEST(LauncherProfileApply, AliasesAndTheFallback) {
    DravikLauncherCGameInfo g{};
    launcher_profile_apply(&g, "PlayStation");
    EXPECT_STREQ(g.platform_code, "psx");
    EXPECT_STREQ(g.platform_name, "PLAYSTATION");
    EXPECT_EQ(g.offer_pipeline_controls, 1);
    launcher_profile_apply(&g, "snes");
    EXPECT_STREQ(g.platform_code, "psx");  // the SNES profile leaves the code
    EXPECT_STREQ(g.platform_name, "SUPER NINTENDO");
    launcher_profile_apply(&g, "dreamcast");
    // An unknown name is not a no-op: it clears the code the earlier profile set and falls back to
    // the general wording.
    EXPECT_EQ(g.platform_code, nullptr);
    EXPECT_STREQ(g.media_noun, "ROM");
    // A null record must simply return; the check is that the test goes on.
    launcher_profile_apply(nullptr, "psx");
    EXPECT_EQ(lps_streq_ci("GeNeSiS", "genesis"), 1);
    // A prefix is not a match, so the comparison has to reach the end of both strings.
    EXPECT_EQ(lps_streq_ci("genesis", "genesi"), 0);
}

TEST(LauncherGameInfoFill, PlayersRenderersAndShortcuts) {
    // Filled before g_run is touched, so the offers checked on this record are the ones the run
    // state has by default.
    DravikLauncherCGameInfo one{};
    zq_fill_psx_launcher_game_info(&one, "T", nullptr, 1, 0, 0, 0, 1, nullptr, 3, 0);
    EXPECT_EQ(one.netplay_available, 0);
    EXPECT_EQ(one.netplay, nullptr);
    EXPECT_EQ(one.renderer_count, 2);
    EXPECT_STREQ(one.renderer_labels[1], "OpenGL (Recommended)");
    EXPECT_EQ(one.language_labels, nullptr);  // a count without a list gives no languages
    EXPECT_EQ(one.language_count, 0);
    EXPECT_EQ(one.aspect_mask, 7);
    EXPECT_EQ(one.offer_pipeline_controls, 0);
    EXPECT_EQ(one.fast_forward_step, 10);
    EXPECT_EQ(one.memcard_manager, nullptr);  // the runtime offers no card service

    EXPECT_EQ(one.offer_frame_interpolation, 1);
    EXPECT_EQ(one.offer_render_pipeline, 1);
    EXPECT_EQ(one.quick_controls, 0);

    // The title's own offers.
    g_run.offer_frame_interpolation = g_run.offer_render_pipeline = false;
    g_run.launcher_quick_controls = true;
    DravikLauncherCGameInfo two{};
    zq_fill_psx_launcher_game_info(&two, "T", "NTSC-U", 2, 1, 1, 1, 2, nullptr, 0, 1);
    // g_run is shared by the whole process. It is put back right after the fill and before the
    // ASSERT below, which could leave the test early and hand the changed offers to later tests.
    g_run = HostRunState{};
    EXPECT_EQ(two.offer_frame_interpolation, 0);
    EXPECT_EQ(two.offer_render_pipeline, 0);
    EXPECT_EQ(two.quick_controls, 1);
    EXPECT_EQ(two.netplay_available, 1);
    ASSERT_NE(two.netplay, nullptr);
    EXPECT_NE(two.netplay->chat_send, nullptr);         // the run-time slots are set
    EXPECT_EQ(two.netplay->lobby_mods_count, nullptr);  // no content negotiation
    EXPECT_NE(two.set_netplay_context, nullptr);        // the mod runtime hears of the netplay pages
    DravikLauncherCGameInfo four{};
    zq_fill_psx_launcher_game_info(&four, "T", nullptr, 4, 0, 0, 0, 1, nullptr, 0, 0);
    // Of the three records only the one for two players gets a netplay table; one player and four
    // players both leave it null.
    EXPECT_EQ(four.netplay, nullptr);
    EXPECT_EQ(two.renderer_count, 3);
    EXPECT_EQ(two.offer_pad_mode_choice, 0);
    EXPECT_EQ(two.locked_pad_mode, 2);
    EXPECT_EQ(two.lan_join, 1);
}

TEST(LauncherGameInfoFill, ShortcutPadDefaults) {
    struct Case {
        int d;
        bool s;
        int b;
        // The expected return value. When it is false the pad entries are not compared, so the
        // zeros in those rows are only fillers.
        bool set;
        int32_t pads[4];
        // In these rows it is the first number plus one: 0 gives 1, 5 gives 6, and -1 gives 0.
        int32_t slot;
    } const cases[] = {
        {0, true, 3, true, {1008, 2040, 1528, 0}, 1}, {2, false, 0, true, {0, 0, 1001, 0}, 3},
        {-1, false, 0, true, {0, 0, 0, 0}, 0},        {-1, true, 0, false, {0, 0, 0, 0}, 0},
        {5, true, 1, true, {1272, 2040, 1528, 0}, 6},
    };
    for (const Case& c : cases) {
        int32_t pads[16];
        // A non-zero pattern, so an expected 0 passes only if the function really wrote it.
        std::memset(pads, 0x55, sizeof pads);
        // No row expects -9, so the slot must be written even when the function returns false.
        int32_t slot = -9;
        EXPECT_EQ(psx_launcher_assist_pad_defaults(c.d, c.s, c.b, pads, &slot), c.set) << c.d;
        EXPECT_EQ(slot, c.slot) << c.d;
        if (c.set) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(pads[i], c.pads[i]) << c.d << " entry " << i;
        }
    }
}

TEST(LauncherModelInit, WithoutGameInformation) {
    // Static storage starts zeroed and keeps the model off the stack.
    static LauncherModel m;
    launcher_model_init(&m, nullptr, nullptr, nullptr);
    EXPECT_STREQ(m.title, "Unknown Game");
    EXPECT_EQ(m.profile, &kSystemProfileSnes);
    EXPECT_EQ(m.players, 2);
    EXPECT_EQ(launcher_model_start_from_available(&m), 0);
    // With nothing to start from, the selection is -1 and not index 0, which would name a first
    // entry.
    EXPECT_EQ(m.start_selected, -1);
    EXPECT_STREQ(m.key_label[0][0], "Up");
    EXPECT_STREQ(m.key_label[0][11], "RShift");
    EXPECT_STREQ(m.pad_label[1][3], "(unbound)");
    EXPECT_STREQ(launcher_model_user_dir(&m), "");
}

TEST(LauncherModelInit, ProfilesPlayersDiscsAndFolders) {
    // The same model is set up three times without being cleared in between, so the later checks
    // also show that each init replaces what the last one left, such as 8 players going back to 2.
    static LauncherModel m;
    DravikLauncherCGameInfo g{};
    g.platform_name = "playstation";
    g.max_players = 12;
    // The folder is cut after the last separator, here the slash before config.ini. The backslash
    // further left stays in user_dir as it is.
    g.config_ini_path = "/home/p/data\\cfg/config.ini";
    // The empty path of the third disc ends the list: two discs count, although the fourth and
    // fifth have paths. Skipping the gap instead would give four.
    const DravikLauncherCDisc discs[] = {{1, nullptr, "/d/1.cue"},
                                         {2, nullptr, "/d/2.cue"},
                                         {3, nullptr, ""},
                                         {4, nullptr, "/d/4.cue"},
                                         {5, nullptr, "/d/5.cue"}};
    g.discs = discs;
    g.disc_count = 5;
    g.assist_count = 20;
    g.assist_direct_slot = 1;
    // The model keeps this very pointer, as the address comparison below shows, so the table has
    // to live as long as the model uses it.
    static const DravikCardServiceApi cards{1, nullptr, nullptr, nullptr, nullptr, nullptr};
    g.memcard_manager = &cards;
    launcher_model_init(&m, nullptr, &g, nullptr);
    EXPECT_EQ(m.card_service, &cards);
    EXPECT_EQ(m.profile, &kSystemProfilePsx);
    EXPECT_EQ(launcher_model_start_from_available(&m), 1);
    // 12 players are cut to 8; in the same way 20 assists become 16 below.
    EXPECT_EQ(m.players, 8);
    EXPECT_EQ(m.disc_count, 2);
    // No image path was passed in, so the first disc stands in for it.
    EXPECT_STREQ(launcher_model_effective_rom_path(&m), "/d/1.cue");
    EXPECT_STREQ(m.user_dir, "/home/p/data\\cfg/");
    EXPECT_EQ(m.assist_count, 16);
    EXPECT_EQ(m.assist_chord_slot, 0);
    // The record leaves the fast-forward fields at zero, so the model supplies its own minimum and
    // step.
    EXPECT_EQ(m.fast_forward_min, 2);
    EXPECT_EQ(m.fast_forward_step, 1);

    g.platform_name = "ATARI LYNX";  // unknown names mean SNES
    // Zero means no count was given and yields the usual two players, not an empty list.
    g.max_players = 0;
    launcher_model_init(&m, nullptr, &g, nullptr);
    EXPECT_EQ(m.profile, &kSystemProfileSnes);
    EXPECT_EQ(m.players, 2);
    EXPECT_EQ(launcher_model_start_from_available(&m), 0);

    g.platform_name = nullptr;  // no name: a PS1-only row chooses the PS1 profile
    // This is the only change that points to the PS1, since the name is gone.
    g.offer_window_size = 1;
    launcher_model_init(&m, nullptr, &g, nullptr);
    EXPECT_EQ(m.profile, &kSystemProfilePsx);
}

TEST(LauncherModelInit, ImageFallsBackToTheRememberedFiles) {
    testsupport::TempDir dir;
    // Only the folder of config.ini matters here; the ini itself is never written. The line end
    // after the remembered path must not become part of it.
    testsupport::write_text(dir.path() / "disc.cfg", "/games/remembered.cue\n");
    // The record holds only the pointer from c_str, so this string must outlive every init below.
    const std::string ini = (dir.path() / "config.ini").string();
    DravikLauncherCGameInfo g{};
    g.config_ini_path = ini.c_str();
    static LauncherModel m;
    launcher_model_init(&m, nullptr, &g, "/nowhere/missing.cue");
    EXPECT_STREQ(m.rom_path, "/games/remembered.cue");
    // With both files present, rom.cfg wins over disc.cfg. Neither remembered image is created by
    // this test, so the paths are taken as written.
    testsupport::write_text(dir.path() / "rom.cfg", "/games/rom.cue\n");
    launcher_model_init(&m, nullptr, &g, "/nowhere/missing.cue");
    EXPECT_STREQ(m.rom_path, "/games/rom.cue");
    const std::string given = (dir.path() / "given.cue").string();
    // An empty file will do: the path given is judged by whether it exists, not by its content,
    // and it then wins over both remembered files.
    testsupport::write_text(given, "");
    launcher_model_init(&m, nullptr, &g, given.c_str());
    EXPECT_STREQ(m.rom_path, given.c_str());
}

TEST(LauncherModelInit, SettingsAreNormalised) {
    static LauncherModel m;
    static DravikLauncherCSettings in;
    DravikLauncherCGameInfo g{};
    // Uses the game's real fill so the limits match it: the fast-forward step of 10, for example,
    // comes from here and not from the model's fallback of 1.
    zq_fill_psx_launcher_game_info(&g, "T", nullptr, 2, 0, 0, 0, 1, nullptr, 0, 0);
    g.offer_mouse = 1;
    // The model may go on using these arrays through the record, so they are static. Pad entries
    // after the third are zero, meaning no default.
    static const int32_t keys[16] = {}, pads[16] = {1272, 2040, 1528};
    g.assist_key_defaults = keys;
    g.assist_pad_defaults = pads;

    // Each row changes a zeroed settings block and checks the result of init. Values are brought
    // into range rather than rejected: a deadzone of 73 is capped at 50, and 23 goes down to 20
    // although 25 is nearer.
    struct Case {
        const char* what;
        // Plain function pointers, so the lambdas in the rows cannot capture anything.
        void (*set)(DravikLauncherCSettings&);
        bool (*check)(const DravikLauncherCSettings&);
    } const cases[] = {
        {"rewind interval 30 becomes 15", [](DravikLauncherCSettings& s) { s.rewind_interval = 30; },
         [](const DravikLauncherCSettings& s) { return s.rewind_interval == 15 && s.rewind_depth == 50; }},
        {"rewind interval 12 stays", [](DravikLauncherCSettings& s) { s.rewind_interval = 12; },
         [](const DravikLauncherCSettings& s) { return s.rewind_interval == 12; }},
        {"card 0 is on, -1 off",
         [](DravikLauncherCSettings& s) {
             // Zero, the value of an untouched field, counts as on, so switching a card off needs
             // -1. Init turns the two into a plain 1 and 0.
             s.memcard_enabled[0] = 0;
             s.memcard_enabled[1] = -1;
         },
         [](const DravikLauncherCSettings& s) { return s.memcard_enabled[0] == 1 && s.memcard_enabled[1] == 0; }},
        {"width 1000 stays: the game opens at it", [](DravikLauncherCSettings& s) { s.window_width = 1000; },
         [](const DravikLauncherCSettings& s) { return s.window_width == 1000; }},
        {"width 1600 stays", [](DravikLauncherCSettings& s) { s.window_width = 1600; },
         [](const DravikLauncherCSettings& s) { return s.window_width == 1600; }},
        {"first run with the mouse", [](DravikLauncherCSettings&) {},
         [](const DravikLauncherCSettings& s) {
             // An all-zero block gets the mouse as a ready-made setup. In the next row a
             // sensitivity is already set, and player_source[0] stays 0, so the setup is not
             // forced on settings that exist.
             return s.player_source[0] == 1 && s.mouse_source == 1 && s.mouse_sensitivity == 0.06f &&
                    s.mouse_invert_y == 1 && s.mouse_invert_x == 0 && s.mouse_bind[1] == 2 && s.mouse_bind[2] == -1;
         }},
        {"sensitivity limited", [](DravikLauncherCSettings& s) { s.mouse_sensitivity = 3.0f; },
         [](const DravikLauncherCSettings& s) { return s.mouse_sensitivity == 0.5f && s.player_source[0] == 0; }},
        {"deadzone in steps of 5 up to 50, copied to player 2",
         [](DravikLauncherCSettings& s) { s.deadzone_pct[0] = 73; },
         [](const DravikLauncherCSettings& s) { return s.deadzone_pct[0] == 50 && s.deadzone_pct[1] == 50; }},
        {"deadzone 23 becomes 20", [](DravikLauncherCSettings& s) { s.deadzone_pct[0] = 23; },
         [](const DravikLauncherCSettings& s) { return s.deadzone_pct[0] == 20; }},
        {"vsync 4 stays with VRR", [](DravikLauncherCSettings& s) { s.vsync = 4; },
         [](const DravikLauncherCSettings& s) { return s.vsync == 4; }},
        {"vsync 0 becomes on", [](DravikLauncherCSettings& s) { s.vsync = 0; },
         [](const DravikLauncherCSettings& s) { return s.vsync == 1; }},
        {"renderer 5 becomes OpenGL", [](DravikLauncherCSettings& s) { s.renderer_index = 5; },
         [](const DravikLauncherCSettings& s) { return s.renderer_index == 1; }},
        {"fast-forward below the minimum", [](DravikLauncherCSettings& s) { s.fast_forward_speed = 0; },
         [](const DravikLauncherCSettings& s) { return s.fast_forward_speed == 10; }},
        {"fast-forward above the maximum", [](DravikLauncherCSettings& s) { s.fast_forward_speed = 90; },
         [](const DravikLauncherCSettings& s) { return s.fast_forward_speed == 50; }},
        {"a stray pad mode becomes Auto, NeGcon stays",
         [](DravikLauncherCSettings& s) {
             s.pad_mode[0] = 2;
             s.pad_mode[1] = 3;
         },
         [](const DravikLauncherCSettings& s) { return s.pad_mode[0] == 1 && s.pad_mode[1] == 3; }},
        {"the hand-off block is cleared", [](DravikLauncherCSettings& s) { s.netplay_launch.pending = 1; },
         [](const DravikLauncherCSettings& s) { return s.netplay_launch.pending == 0; }},
        {"shortcut pad defaults fill empty entries", [](DravikLauncherCSettings& s) { s.assist_pad[1] = 1100; },
         [](const DravikLauncherCSettings& s) { return s.assist_pad[1] == 1100 && s.assist_pad[0] == 1272; }},
    };
    for (const Case& c : cases) {
        in = DravikLauncherCSettings{};
        // Starts from the zeroed block assigned just above, so no row sees the field another row
        // changed.
        c.set(in);
        launcher_model_init(&m, &in, &g, nullptr);
        // Reads the model's own settings, the normalised ones, and not the block passed in.
        EXPECT_TRUE(c.check(m.settings)) << c.what;
    }
}

TEST(LauncherModelInit, CommitAndDefaults) {
    static LauncherModel m;
    static DravikLauncherCSettings in, out, defaults;
    DravikLauncherCGameInfo g{};
    defaults.volume = 42;
    g.default_settings = &defaults;
    in.volume = 80;
    launcher_model_init(&m, &in, &g, nullptr);
    // Restoring is on offer here because the record supplies default_settings.
    EXPECT_TRUE(launcher_model_can_restore_defaults(&m));
    EXPECT_EQ(m.defaults.volume, 42);
    launcher_model_commit(&m, &out);
    EXPECT_EQ(out.volume, 80);
    // A null destination is accepted and nothing is written.
    launcher_model_commit(&m, nullptr);

    // 30 is outside what the model allows, so the 15 seen after restoring shows that defaults are
    // normalised just as loaded settings are.
    defaults.rewind_interval = 30;
    defaults.record_replay = 0;
    launcher_model_init(&m, &in, &g, nullptr);
    // Differs from the default of 0 on purpose: restoring leaves this choice alone, as it does the
    // file paths below.
    m.settings.record_replay = 1;
    std::strcpy(m.settings.memcard_path[0], "/cards/mine.mcd");
    std::strcpy(m.settings.bios_path, "/bios/mine.bin");
    // The request opens the confirmation; the restore call then applies the defaults and closes
    // it.
    launcher_model_request_restore_defaults(&m);
    EXPECT_TRUE(m.restore_confirm_open);
    launcher_model_restore_defaults(&m);
    EXPECT_EQ(m.settings.volume, 42);
    EXPECT_EQ(m.settings.rewind_interval, 15);
    EXPECT_EQ(m.settings.record_replay, 1);
    EXPECT_STREQ(m.settings.memcard_path[0], "/cards/mine.mcd");  // the player's files stay
    EXPECT_STREQ(m.settings.bios_path, "/bios/mine.bin");
    EXPECT_FALSE(m.restore_confirm_open);

    m.settings.player_source[0] = 1;
    m.settings.player_source[1] = 2;
    std::strcpy(m.settings.pad_name[1], "pad two");
    std::strcpy(m.pad_display_name[0], "first");
    m.settings.volume = 5;
    // Exchanges what belongs to the seats, including the display names kept outside the settings.
    // Volume belongs to no seat and must stay at 5.
    swap_seats_0_1(&m);
    EXPECT_EQ(m.settings.player_source[0], 2);
    EXPECT_STREQ(m.settings.pad_name[0], "pad two");
    EXPECT_STREQ(m.pad_display_name[1], "first");
    EXPECT_EQ(m.settings.volume, 5);
}

TEST(LauncherModelInit, LobbyDefaults) {
    static LauncherModel m;
    static DravikLauncherCSettings in;
    std::strcpy(in.player_name, "Ana");
    DravikLauncherCGameInfo g{};
    // A game for one player still gets a room for two, as room_players shows below.
    g.max_players = 1;
    g.platform_name = "PLAYSTATION";
    launcher_model_init(&m, &in, &g, nullptr);
    EXPECT_STREQ(m.room_title, "Ana's Lobby");
    EXPECT_STREQ(m.lobby_name, "Ana");
    EXPECT_STREQ(m.host_port, "7777");
    EXPECT_STREQ(m.public_address, "Detecting...");
    EXPECT_EQ(m.input_delay, 6);
    EXPECT_TRUE(m.rollback);
    EXPECT_EQ(m.room_players, 2);
}

TEST(LauncherDeviceNames, BothWays) {
    using KestrivelV4::launcher_device_from_source;
    using KestrivelV4::launcher_source_from_device;
    // Spaces around the name do not count. The results used here are 0 for none, 1 for the
    // keyboard, 2 for a gamepad and 3 for the mouse.
    EXPECT_EQ(launcher_source_from_device("  KEYBOARD ", false, false), 1);
    EXPECT_EQ(launcher_source_from_device("MOUSE", true, false), 3);
    // The mouse is a source only when the first flag is set; otherwise the name counts as no
    // device.
    EXPECT_EQ(launcher_source_from_device("MOUSE", false, false), 0);
    EXPECT_EQ(launcher_source_from_device("", true, true), 0);
    // A name that is not one of the known words is taken as the name of a gamepad.
    EXPECT_EQ(launcher_source_from_device("8BitDo Pro 2", false, false), 2);
    EXPECT_EQ(launcher_device_from_source(2, "  8BitDo Pro 2 ", false, false), "8BitDo Pro 2");
    // A gamepad source cannot keep the name keyboard, which would read back as source 1, so the
    // general word replaces it.
    EXPECT_EQ(launcher_device_from_source(2, "keyboard", false, false), "gamepad");
    // Source 0 does not wipe a name the launcher has no source for; only with the last flag set
    // does it become none.
    EXPECT_EQ(launcher_device_from_source(0, "guncon", false, false), "guncon");
    EXPECT_EQ(launcher_device_from_source(0, "guncon", false, true), "none");
    // A source outside the known range is written as a gamepad.
    EXPECT_EQ(launcher_device_from_source(7, "keyboard", false, false), "gamepad");
}

// White space after the number is accepted, any other character spoils the whole text. 16384 is
// the largest value taken, 200 passes and 150 is too small. A number too long for the type gives 0
// instead of wrapping to something plausible.
TEST(LauncherWindow, SizeFileValues) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"1280\n", 1280}, {"1280 ", 1280},      {"1280x", 0}, {"150", 0},
                 {"", 0},          {"16384\r\n", 16384}, {"16385", 0}, {"99999999999999999999", 0},
                 {"200\t", 200}};
    for (const auto& c : cases) EXPECT_EQ(launcher_window_dimension(c.text), c.value) << c.text;
}

// A netplay table whose answers the cases choose.
struct StubNetplay {
    // The table holds plain function pointers, so the answers live in static members that outlast
    // a test and have to be reset before each one.
    static inline const char* refusal = "";
    // The two results have opposite meanings: ingest returns 0 when it accepts the record, fill
    // returns 1 when it has a match.
    static inline int ingest_result = 0, fill_result = 1, active = 1, cleared = 0;
    static int ingest(void*, const char*, char* reason, size_t size) {
        std::snprintf(reason, size, "%s", refusal);
        return ingest_result;
    }
    static int fill(void*, DravikLauncherCNetplayLaunch* launch) {
        // Set apart from the return value, so a case can have fill succeed and still leave no
        // match pending.
        launch->pending = active;
        launch->local_slot = 1;
        launch->session_id = 77;
        return fill_result;
    }
    static inline const char* last = "seat taken";
    static inline int last_is_code = 0;
    static const char* last_error(void*) { return last; }
    static int last_error_is_code(void*) { return last_is_code; }
    // Counts the calls, so a second clearing would show as well as a missing one.
    static void clear(void*) { ++cleared; }
};

struct Handoff : testing::Test {
    testsupport::TempDir dir;
    DravikLauncherCNetplayCallbacks table{};
    DravikLauncherCGameInfo game{};
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // declaration.
    std::string record = (dir.path() / "launch.json").string();
    DravikLauncherCSettings settings{};
    void SetUp() override {
        // Only the callbacks the hand-off needs are set; every other slot of the table is null.
        table.ingest_launch = StubNetplay::ingest;
        table.fill_launch = StubNetplay::fill;
        table.last_error = StubNetplay::last_error;
        table.last_error_is_code = StubNetplay::last_error_is_code;
        table.clear_launch_pending = StubNetplay::clear;
        game.netplay = &table;
        StubNetplay::refusal = "";
        StubNetplay::ingest_result = 0;
        StubNetplay::fill_result = StubNetplay::active = 1;
        StubNetplay::cleared = 0;
        StubNetplay::last = "seat taken";
        StubNetplay::last_is_code = 0;
    }
    // Runs one hand-off and returns its code. With null no record is written, so whatever is on
    // disk, or nothing, is what the launcher finds.
    int run(const char* record_text) {
        if (record_text) testsupport::write_text(record, record_text);
        setenv("DRAVIK_NETPLAY_LAUNCH", record.c_str(), 1);
        // Not empty at the start, so the path check on success cannot pass unless the launcher
        // wrote the buffer.
        char out[64] = "x";
        settings = DravikLauncherCSettings{};
        const int rc = dravik_launcher_run_window("T", &settings, &game, nullptr, "/d/game.cue", out, sizeof out);
        // The variable must be emptied, not removed: getenv would then return null and fail the
        // comparison. Emptying it keeps a later start from taking the same record again.
        EXPECT_STREQ(std::getenv("DRAVIK_NETPLAY_LAUNCH"), "");
        if (rc == 0) {
            EXPECT_STREQ(out, "/d/game.cue");
        }
        return rc;
    }
    // The answer is written next to the record, under its name with .status added.
    std::string status() const { return testsupport::read_text(record + ".status"); }
};

TEST_F(Handoff, SettledMatch) {
    EXPECT_EQ(run("{}"), 0);
    EXPECT_EQ(status(), "{\"ok\":true}\n");
    EXPECT_EQ(StubNetplay::cleared, 1);
    // The match lives on in the settings after the table's own copy has been cleared.
    EXPECT_EQ(settings.netplay_launch.pending, 1);
    EXPECT_EQ(settings.netplay_launch.session_id, 77);
}

TEST_F(Handoff, Refusals) {
    const struct {
        const char* record;
        const char* refusal;
        // Any non-zero ingest refuses at once with the reason text. After that either a zero fill
        // or a zero active means the match is not settled.
        int ingest, fill, active;
        // The text as it stands inside the JSON string, so already escaped: quotes and backslashes
        // get a backslash, and a tab becomes a space.
        std::string why;
    } cases[] = {
        {"", "", 0, 1, 1, "the launch record " + record + " is empty or too large"},
        {"{}", "quote \" back \\ tab\tend", 1, 1, 1, "quote \\\" back \\\\ tab end"},
        {"{}", "", 1, 1, 1, "the game refused the launch record"},
        {"{}", "", 0, 0, 1, "the game could not settle the match: seat taken"},
        {"{}", "", 0, 1, 0, "the game could not settle the match: seat taken"},
    };
    for (const auto& c : cases) {
        StubNetplay::refusal = c.refusal;
        StubNetplay::ingest_result = c.ingest;
        StubNetplay::fill_result = c.fill;
        StubNetplay::active = c.active;
        // The return code is 1 for every refusal; only the status file tells them apart.
        EXPECT_EQ(run(c.record), 1) << c.why;
        EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"" + c.why + "\"}\n");
    }
    // A record that is gone is reported differently from an empty one, the first case above.
    std::filesystem::remove(record);
    EXPECT_EQ(run(nullptr), 1);
    EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"cannot read the launch record " + record + "\"}\n");
    // Needs no undoing, as each test gets a fresh fixture whose SetUp sets the table again.
    game.netplay = nullptr;
    EXPECT_EQ(run("{}"), 1);
    EXPECT_EQ(status(),
              "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate "
              "itself; update the game\"}\n");
}

// The lobby's last error as the status record words it when the match cannot be settled: a status
// code the launcher words is worded, another is named as the lobby's answer, whether the table says
// it holds a code or says nothing (a table that does not say holds codes); a sentence stays.
TEST_F(Handoff, TheLobbysAnswerIsWorded) {
    const struct {
        const char* last;
        int is_code;
        bool says;
        // When empty, the message ends without the colon, so no reason is announced that does not
        // follow.
        std::string why;
    } cases[] = {
        {"full", 1, true, "That lobby filled up before you joined. The list has been brought up to date."},
        {"full", 0, false, "That lobby filled up before you joined. The list has been brought up to date."},
        {"odd_code", 1, true, "the lobby answered \\\"odd_code\\\""},
        {"seat taken", 0, true, "seat taken"},
        {"", 1, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        StubNetplay::last = c.last;
        StubNetplay::last_is_code = c.is_code;
        table.last_error_is_code = c.says ? StubNetplay::last_error_is_code : nullptr;
        // Makes the settling fail, which is the path that asks the table for its last error.
        StubNetplay::fill_result = 0;
        EXPECT_EQ(run("{}"), 1);
        EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"the game could not settle the match" +
                                (c.why.empty() ? "" : ": " + c.why) + "\"}\n");
    }
}

}  // namespace
