// The launch record of a launcher Play turned into the session's netplay configuration and its
// session BIOS.
#include "host/launcher_netplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/state/startup_state.h"
#include "netplay/lobby/lan_session_bios.h"
#include "netplay/lobby/lan_state.h"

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
    EXPECT_EQ(launcher_netplay_apply("/nonexistent/kestrivel", o, config), -1);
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
        EXPECT_EQ(launcher_netplay_apply("/nonexistent/kestrivel", run, config), -1);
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
    EXPECT_EQ(launcher_netplay_apply("/nonexistent/kestrivel", run, config), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrivel: session BIOS scph1001 (crc 37157331) required but no validated dump found"),
              std::string::npos)
        << err;
    EXPECT_EQ(config.enabled, 0);
    EXPECT_STREQ(g_lnch_session_bios, "");
}

}  // namespace
