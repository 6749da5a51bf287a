// The launch record of a launcher Play turned into the session's netplay configuration and its
// session BIOS.
#include "host/launcher_netplay.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/disc_setup.h"
#include "host/menu_host.h"
#include "host/menu_host_state.h"
#include "host/menus/menu_provider.h"
#include "host/state/startup_state.h"
#include "lan_test_support.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_room.h"
#include "netplay/lobby/lan_session_bios.h"
#include "netplay/lobby/lan_state.h"
#include "netplay/lobby/lobby_client.h"
#include "psx/guest_scheduler.h"
#include "test_support.h"

namespace {

DravikLauncherCNetplayLaunch lan_launch(int local, int slot_count, int mask, const char* bind, const char* peer) {
    DravikLauncherCNetplayLaunch l{};
    l.pending = 1;
    l.local_slot = local;
    l.input_player = -1;
    std::snprintf(l.bind_endpoint, sizeof l.bind_endpoint, "%s", bind);
    std::snprintf(l.peer_endpoint, sizeof l.peer_endpoint, "%s", peer);
    l.session_id = 5;
    l.input_delay = 4;
    l.input_prediction = 8;
    l.seat_count = 2;
    l.slot_count = slot_count;
    l.slot_mask = mask;
    l.slot_map_present = 1;
    for (int& s : l.slot_map) s = -1;
    l.slot_map[0] = 0;
    l.slot_map[1] = 1;
    return l;
}

struct LauncherNetplay : testing::Test {
    void SetUp() override {
        g_headless = 1;
        launcher_netplay_table(2, "Demo");
    }
    void TearDown() override {
        launcher_netplay_take(nullptr);
        zq_np_set_session_bios_token(nullptr, 0);
        g_lnch_hosting_lan = g_lnch_joined_lan = false;
        g_headless = 0;
    }
};

TEST_F(LauncherNetplay, LaunchRecordBecomesTheSessionConfiguration) {
    PsxNetplayConfig config;
    psx_netplay_config_defaults(&config);
    StartOptions o;
    EXPECT_EQ(launcher_netplay_apply(o, config), -1);
    EXPECT_EQ(config.enabled, 0);  // no Play, no match

    struct Case {
        const char* what;
        DravikLauncherCNetplayLaunch launch;
        bool host;
        int slot, slots;
        unsigned mask;
        const char* peer;
    } const cases[] = {
        {"LAN host", lan_launch(0, 2, 3, "0.0.0.0:7777", ""), true, 0, 2, 3, ""},
        {"LAN guest", lan_launch(1, 2, 3, "0.0.0.0:0", "127.0.0.1:7777"), false, 1, 2, 3, "127.0.0.1:7777"},
        {"a record without slots takes the seat count", lan_launch(1, 0, 0, "0.0.0.0:0", "10.0.0.1:7777"), false, 1, 2,
         3, "10.0.0.1:7777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_lnch_hosting_lan = c.host;
        g_lnch_joined_lan = !c.host;
        zq_np_set_session_bios_token("openbios", 0);
        DravikLauncherCSettings settings{};
        settings.netplay_launch = c.launch;
        launcher_netplay_take(&settings);
        psx_netplay_config_defaults(&config);
        StartOptions run;
        testing::internal::CaptureStdout();
        EXPECT_EQ(launcher_netplay_apply(run, config), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("kestrivel: netplay session BIOS = OpenBIOS (match only; preference unchanged)"),
                  std::string::npos)
            << out;
        EXPECT_STREQ(run.bios_path, "bios/openbios.bin");
        EXPECT_TRUE(run.bios_chosen);
        EXPECT_EQ(config.enabled, 1);
        EXPECT_EQ(config.transport, 2);
        EXPECT_EQ(config.local_slot, c.slot);
        EXPECT_EQ(config.slots, c.slots);
        EXPECT_EQ(config.occupied_mask, c.mask);
        EXPECT_EQ(config.delay, 4);
        EXPECT_EQ(config.prediction, 8);
        EXPECT_EQ(config.session_id, 5u);
        EXPECT_EQ(config.port_map_valid, 1);
        EXPECT_EQ(config.port_of_slot[1], 1);
        EXPECT_EQ(config.port_of_slot[2], -1);
        EXPECT_STREQ(config.bind, c.launch.bind_endpoint);
        EXPECT_STREQ(config.peer, c.peer);
        EXPECT_NE(out.find("kestrivel: launcher netplay slot="), std::string::npos);
    }
}

TEST_F(LauncherNetplay, AMatchOnARetailBiosThisComputerLacksIsRefused) {
    zq_np_set_session_bios_token("scph1001", 0x37157331u);
    DravikLauncherCSettings settings{};
    settings.netplay_launch = lan_launch(1, 2, 3, "0.0.0.0:0", "127.0.0.1:7777");
    launcher_netplay_take(&settings);
    PsxNetplayConfig config;
    psx_netplay_config_defaults(&config);
    StartOptions run;
    run.bios_path = "/nonexistent/bios.bin";
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_netplay_apply(run, config), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrivel: session BIOS scph1001 (crc 37157331) required but no validated dump found"),
              std::string::npos)
        << err;
    EXPECT_EQ(config.enabled, 0);
    EXPECT_STREQ(g_lnch_session_bios, "");
}

// A LAN room kept during a game outside a match: the pause service's pass pumps it through the table
// (a guest's PING is answered), for a two-player title only; a started room's match makes the pass ask
// for the launcher instead, and the session's return then keeps that launch for the launcher to start.
struct LauncherNetplayPause : testing::Test {
    testsupport::TempDir dir;
    lantest::Peer guest;
    int port = 0;
    void SetUp() override {
        lantest::reset(dir.path().string());
        psx_lobby_set_display_name("Ann");
        psx_lobby_set_game_identity("Test Game", "0.1.1");
        {
            lantest::Peer probe;  // a free port
            port = probe.port();
        }
        char endpoint[96];
        std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
        ASSERT_EQ(zq_np_create(nullptr, "Room", endpoint, "", nullptr, 1, 2), 0);
    }
    void TearDown() override {
        lantest::reset(dir.path().string());
        g_lnch_netplay_available = false;
        g_ovl_launch_to_start = 0;
    }
    // Whether a PING sent now is answered while the pause service passes; pending: what the passes said.
    bool pinged(bool* pending = nullptr) {
        guest.send(port, "SARN1 PING\n");
        bool any = false;
        for (int i = 0; i < 20; ++i) {
            any |= launcher_netplay_pause_pump();
            usleep(5000);
        }
        if (pending) *pending = any;
        const auto got = guest.receive(30, false);
        // An unanswered PING is answered now, before the next case looks.
        zq_np_lan_udp_pump();
        guest.receive(30, false);
        return got.size() == 1 && got[0] == "SARN1 PONG\n";
    }
    static void set_started(bool started) {
        ZqLanLobbyState s;
        ASSERT_TRUE(zq_np_read_lan_state(&s));
        s.slot_names[1] = "Bob";
        s.slot_ids[1] = "b";
        s.started = started;
        ASSERT_TRUE(zq_np_write_lan_state(s));
    }
    static bool started() {
        ZqLanLobbyState s;
        return zq_np_read_lan_state(&s) && s.started;
    }
};

TEST_F(LauncherNetplayPause, AKeptRoomIsPumpedForATwoPlayerTitle) {
    launcher_netplay_table(1, "Test Game");
    EXPECT_FALSE(pinged());
    launcher_netplay_table(2, "Test Game");
    bool pending = true;
    EXPECT_TRUE(pinged(&pending));
    EXPECT_FALSE(pending);
}

TEST_F(LauncherNetplayPause, AStartedMatchGoesToTheLauncherWhichStartsIt) {
    launcher_netplay_table(2, "Test Game");
    set_started(true);
    bool pending = false;
    EXPECT_FALSE(pinged(&pending));
    EXPECT_TRUE(pending);
    EXPECT_TRUE(launcher_netplay_match_pending());
    launcher_netplay_menu_return(true);
    EXPECT_EQ(g_ovl_launch_to_start, 1);
    // Back in the launcher the match is still pending; the passes in between ask nothing.
    EXPECT_FALSE(pinged(&pending));
    EXPECT_FALSE(pending);
    launcher_netplay_back_from_session();
    EXPECT_EQ(g_ovl_launch_to_start, 0);
    EXPECT_TRUE(started());
    EXPECT_TRUE(launcher_netplay_match_pending());

    // A return from the menu with no match: the room is made ready for another one.
    launcher_netplay_menu_return(false);
    EXPECT_EQ(g_ovl_launch_to_start, 0);
    launcher_netplay_back_from_session();
    EXPECT_FALSE(started());
    EXPECT_FALSE(launcher_netplay_match_pending());
}

// The real pause service with a menu attached: a started room's match makes it return to the launcher
// with that match to start at once.
TEST_F(LauncherNetplayPause, ThePauseServiceReturnsToTheLauncherForTheMatch) {
    launcher_netplay_table(2, "Test Game");
    PsxMenuProvider menu{};
    menu.version = 2;
    menu.is_open = [](void*) { return 0; };
    menu.set_open = [](void*, int) {};
    g_mh.provider.store(&menu);
    g_mh.on.store(true);
    host_pause_service();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    set_started(true);
    testing::internal::CaptureStdout();
    host_pause_service();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrivel: in-game menu -> frontend loop (lobby match)\n"), std::string::npos) << out;
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_ovl_launch_to_start, 1);
    psx_clear_return_to_lobby();
    g_mh.on.store(false);
    g_mh.provider.store(nullptr);
}

}  // namespace
