// Players, input sources and captures on the PS1 title's model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "host/launcher_game_info_fill.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_paks.h"

namespace {

struct PsxModel : testing::Test {
    DravikLauncherCGameInfo game{};
    static inline LauncherModel m;
    void build(int players) {
        zq_fill_psx_launcher_game_info(&game, "T", nullptr, players, 0, 0, 0, 1, nullptr, 4, 0);
        launcher_model_init(&m, nullptr, &game, nullptr);
    }
};

constexpr const char* kGuidA = "03000000aaaa0000bbbb000011110000";
constexpr const char* kGuidB = "03000000cccc0000dddd000022220000";

TEST_F(PsxModel, MousePairingOfASinglePlayerTitle) {
    build(1);
    ASSERT_TRUE(m.offer_mouse_source);
    ASSERT_EQ(launcher_model_mouse_pair_available(&m), 1);
    launcher_model_set_source(&m, 0, 2, 4, "Blue pad", kGuidA);
    launcher_model_set_source(&m, 1, 0, 0, nullptr, nullptr);
    EXPECT_EQ(launcher_model_visible_player_count(&m), 1);

    // The mouse for player 1: the gamepad moves to seat 2 and two ports show.
    launcher_model_set_primary_source(&m, 3, 0, nullptr, nullptr);
    EXPECT_EQ(m.settings.player_source[0], 3);
    EXPECT_EQ(m.settings.player_source[1], 2);
    EXPECT_STREQ(m.pad_guid[1], kGuidA);
    EXPECT_EQ(m.pad_device[1], 4);
    EXPECT_EQ(m.settings.pad_index[1], 5);  // the pad's instance moves with it
    EXPECT_EQ(m.settings.pad_index[0], 0);
    EXPECT_EQ(launcher_model_visible_player_count(&m), 2);
    EXPECT_EQ(launcher_model_mouse_pair_port(&m), 1);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(&m), 1);
    EXPECT_STREQ(launcher_model_player_src_label(&m, 1), "Blue pad");
    launcher_model_set_primary_source(&m, 3, 0, nullptr, nullptr);  // already paired: nothing changes
    EXPECT_EQ(m.settings.player_source[1], 2);

    // Port 2 for the mouse swaps the seats back and forth.
    launcher_model_set_mouse_pair_port(&m, 2);
    EXPECT_EQ(launcher_model_mouse_pair_port(&m), 2);
    EXPECT_STREQ(m.pad_guid[0], kGuidA);
    launcher_model_set_mouse_pair_port(&m, 1);
    EXPECT_EQ(launcher_model_mouse_pair_port(&m), 1);

    // A gamepad for player 1: the mouse on seat 1 goes; the same GUID as seat 2 clears seat 2, another
    // one keeps it.
    launcher_model_set_primary_source(&m, 2, 5, "Red pad", kGuidB);
    EXPECT_EQ(m.settings.player_source[0], 2);
    EXPECT_EQ(m.settings.player_source[1], 2);
    launcher_model_set_primary_source(&m, 2, 4, "Blue pad", kGuidA);
    EXPECT_EQ(m.settings.player_source[0], 2);
    EXPECT_EQ(m.settings.player_source[1], 0);
    EXPECT_STREQ(m.pad_guid[1], "");
    EXPECT_EQ(m.settings.pad_index[1], 0);
    EXPECT_EQ(m.settings.pad_index[0], 5);
    EXPECT_EQ(launcher_model_visible_player_count(&m), 1);
}

TEST_F(PsxModel, SourcesAndPadModes) {
    build(2);
    game.offer_guncon_source = 0;
    launcher_model_init(&m, nullptr, &game, nullptr);
    ASSERT_TRUE(m.offer_analog && m.offer_pad_mode_choice && m.offer_negcon_mode);
    const int before = m.settings.pad_mode[0];
    for (const int mode : {2, 0, -1, 7}) {
        launcher_model_set_pad_mode(&m, 0, mode);
        EXPECT_EQ(m.settings.pad_mode[0], before) << mode;
    }
    launcher_model_set_pad_mode(&m, 0, 3);
    EXPECT_EQ(m.settings.pad_mode[0], 3);

    // Without the GunCon the cycle goes from the mouse to none; the GunCon is refused.
    m.settings.player_source[1] = 4;
    launcher_model_cycle_player_src(&m, 1);
    EXPECT_EQ(m.settings.player_source[1], 0);
    launcher_model_set_source(&m, 1, 4, 0, nullptr, nullptr);
    EXPECT_EQ(m.settings.player_source[1], 0);
    EXPECT_STREQ(launcher_model_player_src_label(&m, 1), "None");
    launcher_model_set_source(&m, 1, 2, 0, nullptr, nullptr);
    EXPECT_STREQ(launcher_model_player_src_label(&m, 1), "Gamepad");
    EXPECT_STREQ(m.pad_display_name[1], "Gamepad");
    EXPECT_EQ(m.settings.pad_index[1], 1);
    EXPECT_EQ(launcher_model_source_is_pointer(3) + launcher_model_source_is_pointer(4), 2);
    EXPECT_EQ(launcher_model_source_is_pointer(2), 0);
}

TEST_F(PsxModel, CapturesAndMapAll) {
    build(2);
    m.config_player = 0;
    launcher_model_set_source(&m, 0, 1, 0, nullptr, nullptr);

    EXPECT_EQ(launcher_model_begin_capture(&m, 30), 24);
    EXPECT_FALSE(m.capture_active);
    EXPECT_EQ(launcher_model_begin_capture(&m, -1), 24);
    EXPECT_FALSE(m.capture_active);

    launcher_model_begin_hk_capture(&m, 3);
    ASSERT_EQ(launcher_model_begin_capture_slot(&m, 5, 1), 1);
    EXPECT_TRUE(m.capture_active && m.capture_accepts_mouse && !m.hotkey_capture);
    EXPECT_EQ(m.capture_alt, 1);
    launcher_model_set_captured_pad(&m, 9);  // not a pad capture
    EXPECT_NE(m.settings.pad_binding[0][5], 9);
    launcher_model_set_captured_key(&m, 44);
    EXPECT_EQ(m.settings.key_binding[0][5], 44);
    EXPECT_TRUE(m.capture_active);  // the caller ends it
    launcher_model_cancel_capture(&m);
    EXPECT_FALSE(m.capture_active);

    // Map All for a keyboard player: the 24 buttons in the PS1 order, then the end.
    const int order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
    launcher_model_begin_map_all(&m);
    for (int step = 0; step < 24; ++step) {
        ASSERT_TRUE(m.map_all_active) << step;
        EXPECT_TRUE(m.capture_active && !m.capture_pad && m.capture_accepts_mouse) << step;
        EXPECT_EQ(m.capture_index, order[step]) << step;
        launcher_model_map_all_advance(&m);
    }
    EXPECT_FALSE(m.map_all_active);
    EXPECT_FALSE(m.capture_active);
    EXPECT_EQ(m.map_all_step, 0);

    // A gamepad player maps by pad and waits for the pad to rest between steps.
    launcher_model_set_source(&m, 0, 2, 1, "Pad", kGuidA);
    launcher_model_begin_map_all(&m);
    EXPECT_TRUE(m.capture_pad && m.map_all_pad);
    launcher_model_map_all_advance(&m);
    EXPECT_TRUE(m.capture_pad && m.capture_await_release);
    EXPECT_EQ(m.capture_index, 1);
    launcher_model_cancel_capture(&m);

    // Assist pad codes: the chord slot carries a bit, other slots the button + 1.
    m.assist_chord_slot = 2;
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&m, 2, 5), 1032);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&m, 1, 5), 6);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&m, 1, 32), 0);
    launcher_model_begin_assist_capture(&m, 1, 1);
    launcher_model_set_captured_pad(&m, 6);
    EXPECT_EQ(m.settings.assist_pad[1], 6);
    launcher_model_begin_assist_capture(&m, m.assist_count, 0);  // past the slots: still the pad capture
    EXPECT_TRUE(m.capture_pad);
}

}  // namespace

namespace {
int g_inspections = 0;
int inspect_cart(const char* rom, const char* save, DravikLauncherCTpakInfo* record, void*) {
    ++g_inspections;
    if (std::strstr(rom, "bad")) return 0;
    std::snprintf(record->cart_title, sizeof record->cart_title, "%s", save ? save : "no save");
    record->cart_kind = 2;
    return 1;
}
}  // namespace

// Transfer Paks of an N64-style title: a port counts once switched on, or while never switched
// with a cartridge set; Remove forgets the switch; ports beyond the title's are ignored.
TEST(LauncherModelPaks, TransferPaksAndSolar) {
    static LauncherModel m;
    static DravikLauncherCGameInfo game;
    static DravikLauncherCSettings settings;
    // Static for their size; every run of the case starts from empty records.
    game = {};
    settings = {};
    game.platform_name = "NINTENDO 64";
    game.transfer_pak_ports = 3;
    game.transfer_pak_inspect = &inspect_cart;
    std::snprintf(settings.tpak_rom[1], sizeof settings.tpak_rom[1], "%s", "/g/bad.gb");
    g_inspections = 0;
    launcher_model_init(&m, &settings, &game, nullptr);
    EXPECT_EQ(g_inspections, 1);
    EXPECT_EQ(launcher_model_pak_ports(&m), 3);
    EXPECT_FALSE(launcher_model_tpak_enabled(&m, 0));
    EXPECT_TRUE(launcher_model_tpak_enabled(&m, 1));  // never switched, cartridge set
    EXPECT_FALSE(m.tpak_cart_known[1]);
    launcher_model_toggle_tpak(&m, 1);
    EXPECT_FALSE(launcher_model_tpak_enabled(&m, 1));  // switched off with the cartridge kept
    launcher_model_set_tpak_rom(&m, 2, "/g/red.gbc");
    launcher_model_set_tpak_save(&m, 2, "/g/red.srm");
    EXPECT_TRUE(launcher_model_tpak_enabled(&m, 2));
    EXPECT_TRUE(m.tpak_cart_known[2]);
    EXPECT_STREQ(m.tpak_cart[2].cart_title, "/g/red.srm");
    launcher_model_clear_tpak(&m, 2);
    EXPECT_FALSE(launcher_model_tpak_enabled(&m, 2));
    EXPECT_FALSE(m.tpak_cart_known[2]);
    EXPECT_STREQ(m.settings.tpak_save[2], "");
    launcher_model_set_tpak_rom(&m, 3, "/g/x.gb");  // beyond the title's ports
    EXPECT_FALSE(launcher_model_tpak_enabled(&m, 3));
    EXPECT_STREQ(m.settings.tpak_rom[3], "");

    // Solar settings only with the sensor offered.
    launcher_model_set_solar_zip(&m, "12345");
    EXPECT_STREQ(m.settings.solar_zip, "");
    game.offer_solar_sensor = 1;
    launcher_model_init(&m, &settings, &game, nullptr);
    launcher_model_set_solar_zip(&m, " \t 1234567890123456789 ");
    EXPECT_STREQ(m.settings.solar_zip, "123456789012345");
    launcher_model_set_solar_country(&m, "  de ");
    EXPECT_STREQ(m.settings.solar_country, "de");
    const std::pair<int, int> kSun[] = {{100, 300}, {900, 900}, {5000, 1200}};
    for (const auto& [in, out] : kSun) {
        launcher_model_set_solar_full_sun(&m, in);
        EXPECT_EQ(m.settings.solar_full_sun, out);
    }
    launcher_model_set_solar_manual_step(&m, 9);
    EXPECT_EQ(m.settings.solar_manual_step, 8);
    launcher_model_set_solar_source(&m, 2);
    EXPECT_EQ(m.settings.solar_source, 0);
    launcher_model_set_solar_source(&m, 1);
    EXPECT_EQ(m.settings.solar_source, 1);
}
