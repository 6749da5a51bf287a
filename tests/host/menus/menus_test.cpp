// The game menu, the save-state panel and the disc tray through their own interfaces, with the
// CD-ROM controller's roster as the only neighbour.
#include "host/menus/menus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/menu_ui/runtime_ui.h"
#include "host/menus/disc_tray.h"
#include "psx/cdrom.h"

namespace {

// Drives the menus through their public functions and judges them by return codes, model contents,
// status text, log entries and single pixels of the 640-wide overlay image. The fake host keeps
// the volume in s_volume, so a step made in the menu shows up as a changed variable. The disc
// roster and the host table are global: a case that uses them sets both before
// psx_runtime_menu_init and clears them again at its end, so later cases start without them.
int s_volume = 40;
// Reports success for every id, but only id 2 has storage behind it: other ids read as 1, and
// writes to them are accepted and dropped.
int host_get(void*, int id, int* out) {
    *out = id == 2 ? s_volume : 1;
    return 1;
}
int host_set(void*, int id, int value) {
    if (id == 2) s_volume = value;
    return 1;
}

void no_roster() { cdrom_disc_roster_set(nullptr, 0, 0); }

TEST(GameMenu, WithoutAHostOrRosterOnlyDiscAndGameAreOffered) {
    no_roster();
    psx_runtime_menu_set_host(nullptr);
    DravikRuntimeUi* ui = psx_runtime_menu_init();
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->section_count, 2u);
    EXPECT_STREQ(ui->sections[0], "Disc");
    EXPECT_STREQ(ui->sections[1], "Game");
    EXPECT_EQ(ui->desc.item_count, 3u);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_STREQ(ui->desc.subtitle, "Single-disc game");
    EXPECT_EQ(dravik_runtime_ui_item_enabled(ui, &ui->desc.items[0]), 0);
    EXPECT_EQ(dravik_runtime_ui_item_enabled(ui, &ui->desc.items[1]), 0);
    psx_runtime_menu_input(7, 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    // The image is row-major with one 32-bit value per pixel, so this reads row 200, column 76.
    EXPECT_EQ(px[size_t(200) * 640 + 76], 0xFF2D7CFFu) << "the panel's outline";
    psx_runtime_menu_input(0, 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
}

TEST(GameMenu, HostSettingsAndAFailedInsert) {
    s_volume = 40;  // the fake host's setting as it starts
    const char* const discs[] = {"/nonexistent/one.cue", "/nonexistent/two.cue"};
    cdrom_disc_roster_set(discs, 2, 1);
    const PsxRuntimeMenuHost host{nullptr, host_get, host_set, nullptr};
    psx_runtime_menu_set_host(&host);
    DravikRuntimeUi* ui = psx_runtime_menu_init();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->desc.item_count, 6u);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    // Audio > Volume, one step of 5 to the right.
    ASSERT_TRUE(dravik_runtime_ui_open_section(ui, "Audio"));
    psx_runtime_menu_input(5, 0);
    EXPECT_EQ(s_volume, 45);
    // Disc numbers start at 1, so with two discs in the roster 3 is refused and 2 is the highest
    // accepted.
    EXPECT_EQ(psx_runtime_menu_select_disc(3), 0);
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 1);
    const DiscTrayEvent* ring = nullptr;
    // The count keeps growing while the ring is reused, so the next entry lands at the old count
    // modulo kDiscTrayLogEntries. Taking the count before the insert finds the right entry
    // whatever earlier cases logged.
    const uint64_t before = psx_disc_tray_log(&ring);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    // The roster's disc 1 is selected (it never opened here either): it stays the mounted one.
    EXPECT_STREQ(psx_runtime_menu_status(), "Disc 2 did not open. Disc 1 stays in.");
    ASSERT_EQ(psx_disc_tray_log(&ring), before + 1);
    const DiscTrayEvent& e = ring[before % kDiscTrayLogEntries];
    EXPECT_EQ(e.origin, 1);
    EXPECT_EQ(e.requested, 2);
    EXPECT_EQ(e.result, 4);
    EXPECT_EQ(e.after, 1);
    EXPECT_EQ(e.rewind_discarded, 0);
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    // The host table is a local of this test, so it is unregistered before it goes out of scope.
    psx_runtime_menu_set_host(nullptr);
    no_roster();
}

TEST(DiscTray, AnAutomaticSwapIsTriedOncePerRequest) {
    const char* const discs[] = {"/nonexistent/one.cue", "/nonexistent/two.cue"};
    cdrom_disc_roster_set(discs, 2, 1);
    psx_disc_tray_reset_session();
    // The reset makes this request count as new: it fails on the missing file with 4, and
    // repeating it yields -1 instead of another attempt.
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), 4);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1);
    EXPECT_EQ(psx_disc_tray_cycle(3, 1), 2);
    no_roster();
    EXPECT_EQ(psx_disc_tray_cycle(3, 1), 1);
}

TEST(SaveStatePanel, SettersReportChangesAndTheRuntimePanelWins) {
    EXPECT_GT(psx_savestate_menu_set_notice("Replay renamed"), 0);
    EXPECT_EQ(psx_savestate_menu_set_notice("Replay renamed"), 0);
    psx_savestate_menu_set_notice(nullptr);
    const uint32_t* px = nullptr;
    // Starting at 1 shows that the call itself writes the 0 checked below, even when it has no
    // image to give.
    int w = 1, h = 1;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(w, 0);
    psx_savestate_menu_set_state(1, 40);
    int open = 0, slot = 0;
    psx_savestate_menu_get_state(&open, &slot, nullptr);
    EXPECT_EQ(open, 1);
    // The requested slot 40 is clamped to 11.
    EXPECT_EQ(slot, 11);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(px[size_t(30) * 640 + 300], 0xFF171B25u) << "the header band";
    psx_savestate_menu_set_runtime_settings(1, 1, 0);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(px[size_t(53) * 640 + 300], 0xFF171B25u) << "the route panel's shorter band";
    // Three rows further down the colour has changed, which puts the band's lower edge between
    // rows 53 and 56.
    EXPECT_EQ(px[size_t(56) * 640 + 300], 0xFF0F1118u);
    psx_savestate_menu_set_runtime_settings(0, 0, 0);
    psx_savestate_menu_set_state(0, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

}  // namespace
