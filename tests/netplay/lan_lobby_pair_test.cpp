// Two processes over 127.0.0.1: a host forked from the test and this process as the guest, through
// the callback table; from two folders (datagrams only) and from one folder (the shared file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "lan_test_support.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_room.h"
#include "netplay/lobby/lobby_client.h"
#include "test_support.h"
#include "time_scale.h"

namespace {

using lantest::HostProcess;
using lantest::Peer;

const DravikLauncherCNetplayCallbacks& table() { return g_lnch_netplay_callbacks; }

void pump_for(int ms) {
    const uint64_t end = lantest::now_ms() + uint64_t(ms);
    while (lantest::now_ms() < end) {
        table().pump(nullptr);
        usleep(3000);
    }
}

// Pumps until done holds or a bound that a loaded machine's slow host process stays well inside.
void pump_until(const std::function<bool()>& done) {
    const uint64_t end = lantest::now_ms() + uint64_t(testsupport::scaled_ms(5000));
    while (!done() && lantest::now_ms() < end) {
        table().pump(nullptr);
        usleep(3000);
    }
}

// Joins, retrying while the forked host is still opening its room.
int join(const char* id, const char* password) {
    char bind[64] = "";
    int rc = -3;
    for (int i = 0; i < 6 && rc == -3; ++i) rc = table().join(nullptr, id, password, bind);
    return rc;
}

struct LanPair : testing::Test {
    testsupport::TempDir host_dir, guest_dir;
    void SetUp() override {
        lantest::reset(guest_dir.path().string());
        psx_lobby_set_display_name("Bob");
        psx_lobby_set_game_identity("Test Game", "0.1.1");
        zq_np_install_runtime_slots(&g_lnch_netplay_callbacks, false);
    }
    void TearDown() override { lantest::reset(guest_dir.path().string()); }
};

TEST_F(LanPair, TwoFoldersOverDatagrams) {
    const int port = lantest::free_port();
    HostProcess host(host_dir.path().string(), port, "Ann", "0.1.1");
    // A raw PING is answered within the 750 ms a joiner waits for it (the host may still be opening
    // its room for the first few).
    Peer probe;
    bool pong = false;
    for (int i = 0; i < 20 && !pong; ++i) {
        probe.send(port, "SARN1 PING\n");
        for (const std::string& d : probe.receive(750, false, 1)) pong = pong || d.rfind("SARN1 PONG", 0) == 0;
    }
    ASSERT_TRUE(pong);
    // A raw JOIN gets MODS first when the room has match caps, then the UPDATEs.
    host.command("caps");
    probe.send(port, lantest::join_text("probe-id", "Probe", "", "0.1.1", "Test Game"));
    const auto answers = probe.receive(testsupport::scaled_ms(5000), false, 4);
    ASSERT_GE(answers.size(), 4u);
    EXPECT_EQ(answers[0].rfind("SARN6 MODS\n", 0), 0u);
    EXPECT_EQ(answers[1].rfind("SARN3 UPDATE\n", 0), 0u);
    EXPECT_EQ(answers[3].rfind("SARN5 UPDATE\n", 0), 0u);
    probe.send(port, "SARN3 LEAVE\nprobe-id\n");
    usleep(100000);

    // The guest joins through the table.
    setenv("PSX_NET_LOBBY_TRACE", "1", 1);
    ASSERT_EQ(join(("lan:127.0.0.1:" + std::to_string(port)).c_str(), ""), 0);
    EXPECT_EQ(table().in_lobby(nullptr), 1);
    EXPECT_EQ(table().is_host(nullptr), 0);
    EXPECT_EQ(table().member_count(nullptr), 2);
    EXPECT_EQ(g_lnch_lan_my_slot, 1);
    DravikLauncherCNetplayMember me{};
    ASSERT_EQ(table().member_get(nullptr, 1, &me), 1);
    EXPECT_EQ(me.seat, 1);
    EXPECT_EQ(me.is_local, 1);
    EXPECT_STREQ(me.display_name, "Bob");

    // The JOIN pulse every 400 ms, seen in the trace.
    testsupport::TempDir logs;
    const std::string log = (logs.path() / "stderr.txt").string();
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    pump_for(1300);
    std::fflush(stderr);
    dup2(saved, 2);
    close(fd);
    close(saved);
    unsetenv("PSX_NET_LOBBY_TRACE");
    const std::string trace = testsupport::read_text(log);
    int pulses = 0;
    for (size_t at = 0; (at = trace.find("LAN trace: send SARN3 JOIN ", at)) != std::string::npos; ++at) ++pulses;
    EXPECT_GE(pulses, 2) << trace;
    EXPECT_LE(pulses, 4) << trace;

    // Chat: a line typed here comes back from the host; control-only lines are dropped there.
    ASSERT_EQ(table().chat_send(nullptr, std::string(300, 'y').c_str()), 0);
    EXPECT_EQ(table().chat_send(nullptr, "\x01\x02"), -1);
    pump_until([] {
        DravikLauncherCNetplayChatMessage last{};
        return table().chat_get(nullptr, table().chat_count(nullptr) - 1, &last) == 1 && last.text[0] == 'y';
    });
    const int lines = table().chat_count(nullptr);
    ASSERT_GE(lines, 1);
    DravikLauncherCNetplayChatMessage line{};
    ASSERT_EQ(table().chat_get(nullptr, lines - 1, &line), 1);
    EXPECT_EQ(std::string(line.text), std::string(255, 'y'));
    EXPECT_EQ(line.own_line, 1);
    zq_np_lan_send_to_host(("SARN5 CHATREQ\n" + zq_np_lan_local_player_id() + "\n\x01\x02\x03\n").c_str());
    pump_for(200);
    EXPECT_EQ(table().chat_count(nullptr), lines);

    // A kick leaves the guest without a seat and with the default mirror.
    host.command("kick");
    pump_until([] { return g_lnch_lan_my_slot == -1; });
    EXPECT_EQ(g_lnch_lan_my_slot, -1);
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_EQ(g_lnch_remote_lan_state.slot_count, 2);
    EXPECT_EQ(g_lnch_remote_lan_state.session_id, 1u);
    EXPECT_EQ(table().in_lobby(nullptr), 0);
}

TEST_F(LanPair, SilentHostTimesOut) {
    Peer silent;  // holds a port nobody answers on
    const std::string id = "lan:127.0.0.1:" + std::to_string(silent.port());
    char bind[64] = "";
    const uint64_t t0 = lantest::now_ms();
    EXPECT_EQ(table().join(nullptr, id.c_str(), "", bind), -3);
    const uint64_t took = lantest::now_ms() - t0;
    // The 750 ms the PING is given, neither a second PING nor the JOIN's 1000 ms after it; the upper
    // bound leaves a loaded machine most of the difference.
    EXPECT_GE(took, 700u);
    EXPECT_LT(took, 1450u);
    EXPECT_STREQ(bind, "0.0.0.0:7778");
    EXPECT_FALSE(g_lnch_joined_lan);
}

TEST_F(LanPair, OneFolderThroughTheSharedFile) {
    lantest::reset(host_dir.path().string());
    psx_lobby_set_display_name("Bob");
    psx_lobby_set_game_identity("Test Game", "0.1.1");
    const int port = lantest::free_port();
    const std::string id = "lan:127.0.0.1:" + std::to_string(port);
    HostProcess host(host_dir.path().string(), port, "Ann", "0.1.1");
    const std::string file = (host_dir.path() / "netplay_lan_lobby.txt").string();
    for (int i = 0; i < 100 && !std::ifstream(file); ++i) usleep(20000);
    const std::string before = testsupport::read_text(file);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(join(id.c_str(), "wrong"), -2);
    EXPECT_EQ(testsupport::read_text(file), before);
    ASSERT_EQ(join(id.c_str(), ""), 0);
    EXPECT_TRUE(g_lnch_joined_lan);
    EXPECT_FALSE(g_lnch_remote_lan);
    EXPECT_EQ(g_lnch_lan_my_slot, 1);
    EXPECT_EQ(table().in_lobby(nullptr), 1);
    EXPECT_EQ(table().member_count(nullptr), 2);
    host.command("kick");
    for (int i = 0; i < 50 && testsupport::read_text(file).find("\nBob\n") != std::string::npos; ++i) usleep(20000);
    EXPECT_EQ(table().in_lobby(nullptr), 0);
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_EQ(g_lnch_lan_my_slot, -1);
}

}  // namespace
