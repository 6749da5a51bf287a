// The menu host table without a provider attached: what each callback posts or refuses.
#include <gtest/gtest.h>

#include "host/menu_host.h"
#include "host/menu_host_state.h"
#include "host/video/look.h"

namespace {

TEST(MenuHost, CallbacksPostOrRefuse) {
    EXPECT_EQ(g_menu_host.version, 2u);
    EXPECT_EQ(mh_disc_insert(0), -1);
    EXPECT_EQ(mh_state_slot_count(), 12);
    EXPECT_EQ(mh_state_save(12), 0);
    EXPECT_EQ(mh_state_save(-1), 0);
    EXPECT_EQ(mh_state_info(12, nullptr), 0);
    // Save states were never configured here (a disc without a game configuration): none offered.
    EXPECT_EQ(mh_state_available(), 0);
    EXPECT_EQ(mh_state_save(0), 0);
    mh_request_exit(7);
    EXPECT_EQ(g_mh.exit.exchange(0), 1);
    mh_request_exit(2);
    EXPECT_EQ(g_mh.exit.exchange(0), 3);
    EXPECT_EQ(mh_set_paused(1), 1);
    EXPECT_EQ(g_mh.pause_wanted.load(), 1);
    EXPECT_EQ(mh_set_paused(0), 1);
    EXPECT_EQ(g_mh.pause_wanted.load(), 0);
    // Volume posts 0..100; an id nobody serves is unavailable.
    EXPECT_EQ(mh_session_set(2, 95), 1);
    int v = -1;
    EXPECT_EQ(mh_session_get(2, &v), 1);
    EXPECT_EQ(v, 95);
    EXPECT_EQ(mh_session_set(2, 101), 0);
    EXPECT_EQ(mh_session_get(13, &v), 0);
    EXPECT_EQ(mh_session_enabled(13), 0);
    EXPECT_EQ(mh_session_set(14, 2), 1);
    EXPECT_EQ(mh_session_get(14, &v), 1);
    EXPECT_EQ(v, 2);
    g_mh.sess_volume.store(-1);
    g_mh.sess_dither.store(-1);
    ovl_look_posted_reset();
}

// The pause menu's dithering is the player's: the next session's look keeps it.
TEST(MenuHost, PauseMenuDitheringIsThePlayers) {
    PsxMenuProvider menu{};
    menu.version = 2;
    menu.is_open = [](void*) { return 0; };
    menu.set_open = [](void*, int) {};
    g_mh.provider.store(&menu);
    g_mh.on.store(true);
    g_player_dithering = -1;
    ASSERT_EQ(mh_session_set(14, 2), 1);
    host_pause_service();
    EXPECT_EQ(g_player_dithering, 2);
    g_video_dithering = 0;
    session_host_look();
    EXPECT_EQ(g_video_dithering, 2);
    g_player_dithering = -1;
    g_mh.on.store(false);
    g_mh.provider.store(nullptr);
    ovl_look_posted_reset();
}

TEST(MenuHost, WindowScaleFromWidth) {
    const struct {
        int width, scale;
    } cases[] = {{1280, 4}, {1120, 4}, {800, 3}, {640, 2}, {480, 2}, {400, 1}};
    for (const auto& c : cases) EXPECT_EQ(mh_scale_from_width(c.width), c.scale) << c.width;
}

TEST(MenuHost, OnlineVideoChangesBeyondTheWindowModeAreRefused) {
    PsxHostVideoSettings cur{0, 0, 1, -101, 1, 0, 0, 1000, 1};
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        g_mh.video_current = cur;
        g_mh.video_boot = cur;
        g_mh.netplay = true;
    }
    PsxHostVideoSettings want = cur;
    want.vsync = 0;
    EXPECT_NE(mh_restart_bits(&want) & int(0x80000000u), 0);
    want = cur;
    want.fullscreen = 1;
    EXPECT_EQ(mh_restart_bits(&want) & int(0x80000000u), 0);
    EXPECT_EQ(mh_set_paused(1), 0);
    EXPECT_EQ(mh_disc_insert(1), -1);  // no roster: out of range before netplay is asked
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        g_mh.netplay = false;
    }
    // A thread change differs from both the running and the start record: restart bit 4.
    want = cur;
    want.render_thread = 1;
    EXPECT_EQ(mh_restart_bits(&want) & 7, 4);
}

TEST(MenuHost, ProvidersOfAnotherVersionAreRejected) {
    PsxMenuProvider p{};
    p.version = 1;
    EXPECT_EQ(psx_menu_set_provider(&p), 0);
    EXPECT_EQ(psx_menu_provider(), nullptr);
    p.version = 2;
    EXPECT_EQ(psx_menu_set_provider(&p), 1);
    EXPECT_EQ(psx_menu_provider(), &p);
    EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
}

}  // namespace
