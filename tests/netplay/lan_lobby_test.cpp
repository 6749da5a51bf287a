// The LAN lobby and the launcher bridge in-process: the shared file, the datagram formats and
// parsers, the browse table, the host's answers to raw JOINs, the table's settings and the start
// planning, and the session BIOS settling.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "lan_test_support.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_browse.h"
#include "netplay/lobby/lan_room.h"
#include "netplay/lobby/lan_session_bios.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/netplay_bios_settle.h"
#include "netplay/netplay_lan_checks.h"
#include "test_support.h"

namespace {

using lantest::Peer;

// Tests in this file write the lobby's process-wide globals directly, so reset runs both before
// and after each test, pointed at a fresh temporary folder. file() names the lobby file in that
// same folder, which lets a test plant or inspect the text that the state functions read and
// write.
struct Lan : testing::Test {
    testsupport::TempDir dir;
    void SetUp() override { lantest::reset(dir.path().string()); }
    void TearDown() override { lantest::reset(dir.path().string()); }
    std::string file() const { return (dir.path() / "netplay_lan_lobby.txt").string(); }
};

// ---- the shared file ----

TEST_F(Lan, SharedFileReadsLegacyLayoutsAndClampsWhatItWrites) {
    // The nine-line layout ends with started, host seat, one more line and session. In the first
    // case host seat 1 puts Host in seat 1 and Guest in seat 0. In the second, "1 " with its
    // trailing space does not count as started, and session 0 is read as 1. The last case has a
    // tenth line, the slot count, followed by names and ids; its 9 falls back to two seats.
    struct Case {
        const char* what;
        std::string text;
        int seats;
        bool started;
        uint32_t session;
        std::string seat0, seat1;
    } const cases[] = {
        {"nine lines: two seats placed by the host seat", "R\nG\n1.2.3.4:7777\nHost\nGuest\n0\n1\n\n5\n", 2, false, 5,
         "Guest", "Host"},
        {"started only for exactly 1", "R\nG\n1.2.3.4:7777\nH\nX\n1 \n0\n\n0\n", 2, false, 1, "H", "X"},
        {"started 1", "R\nG\n1.2.3.4:7777\nH\n\n1\n0\n\n7\n", 2, true, 7, "H", ""},
        {"slot count 9 keeps two seats", "R\nG\n1.2.3.4:7777\nH\n\n0\n0\n\n3\n9\nH\nB\nid0\nid1\n", 2, false, 3, "H",
         "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::write_text(file(), c.text);
        // Declared inside the loop so that a field one layout leaves out cannot be filled by the
        // case before it.
        ZqLanLobbyState s;
        ASSERT_TRUE(zq_np_read_lan_state(&s));
        EXPECT_EQ(s.slot_count, c.seats);
        EXPECT_EQ(s.started, c.started);
        EXPECT_EQ(s.session_id, c.session);
        EXPECT_EQ(s.slot_names[0], c.seat0);
        EXPECT_EQ(s.slot_names[1], c.seat1);
    }
    // The write side repairs values too: session 0 must reach the file as 1. The search text below
    // is session, slot count and the first seat's name in their order in the file.
    ZqLanLobbyState s;
    s.host_endpoint = "0.0.0.0:7777";
    s.session_id = 0;
    s.slot_names[0] = "H";
    ASSERT_TRUE(zq_np_write_lan_state(s));
    const std::string text = testsupport::read_text(file());
    EXPECT_NE(text.find("\n1\n2\nH\n"), std::string::npos) << text;  // session 0 written as 1, two seats
    // A network guest's reads and writes never touch the file.
    g_lnch_remote_lan = true;
    // With the remote flag set, the same write call succeeds but lands in g_lnch_remote_lan_state.
    // The file must still hold exactly the text captured before the flag changed.
    s.room_name = "mirror";
    EXPECT_TRUE(zq_np_write_lan_state(s));
    EXPECT_EQ(testsupport::read_text(file()), text);
    EXPECT_EQ(g_lnch_remote_lan_state.room_name, "mirror");
}

TEST_F(Lan, GameNameIsCleanedAndTheListEntryShowsTwoSeats) {
    // 80 characters with a tab at index 3 exercise both rules at once: the name is cut to 63
    // characters and the tab turns into a space without shifting its neighbours.
    g_lnch_netplay_game_name = std::string(80, 'g');
    g_lnch_netplay_game_name[3] = '\t';
    const std::string name = zq_np_lan_game_name();
    EXPECT_EQ(name.size(), 63u);
    EXPECT_EQ(name[3], ' ');
    ZqLanLobbyState s;
    s.host_endpoint = "10.0.0.2:7777";
    // The state asks for four slots with players in seats 0 and 2. The list entry counts both
    // players, yet still shows two seats. The room name is not set here, which gives the entry its
    // stock title.
    s.slot_count = 4;
    s.slot_names[0] = "A";
    s.slot_names[2] = "B";
    ASSERT_TRUE(zq_np_write_lan_state(s));
    DravikLauncherCNetplayLobby entry{};
    ASSERT_EQ(zq_np_read_lan_lobby(&entry), 1);
    EXPECT_STREQ(entry.id, "lan:10.0.0.2:7777");
    EXPECT_STREQ(entry.name, "LAN - Lobby");
    EXPECT_EQ(entry.player_count, 2);
    EXPECT_EQ(entry.seat_count, 2);
}

// ---- datagrams and browsing ----

TEST_F(Lan, DatagramFormatsAndParsers) {
    // The length argument decides the match: 13 bytes that begin with the tag pass with their
    // trailing text, while 9 bytes are one short of the tag and fail.
    EXPECT_TRUE(zq_np_lan_is("SARN1 PINGxyz", 13, "SARN1 PING"));
    EXPECT_FALSE(zq_np_lan_is("SARN1 PIN", 9, "SARN1 PING"));
    ZqLanRoom room{};
    EXPECT_TRUE(zq_np_lan_parse_beacon("R\nG\n0.0.0.0:7779\n1\n2\n0\n", "192.168.1.20", &room));
    EXPECT_STREQ(room.endpoint, "192.168.1.20:7779");
    EXPECT_EQ(room.session_id, 1u);
    EXPECT_EQ(room.input_delay, 6);
    EXPECT_EQ(room.input_prediction, 10);
    EXPECT_EQ(room.rollback, 1);
    EXPECT_FALSE(zq_np_lan_parse_beacon("R\nG\n0.0.0.0:7779\n1\n2\n", "192.168.1.20", &room));
    // An endpoint without a colon has no port to keep, so 7777 is used. The fifth line is the slot
    // limit, and its 12 is brought down to 8.
    EXPECT_TRUE(zq_np_lan_parse_beacon("R\nG\nnocolon\n1\n12\n0\n", "10.0.0.1", &room));
    EXPECT_STREQ(room.endpoint, "10.0.0.1:7777");
    EXPECT_EQ(room.max_slots, 8);
    // The other ends of the ranges: a slot limit of 1 is raised to 2, a delay of 99 comes down to
    // 20, and a prediction of 0 goes up to 2.
    EXPECT_TRUE(zq_np_lan_parse_beacon("R\nG\nx:1\n1\n1\n0\n1\n99\n0\n", "10.0.0.1", &room));
    EXPECT_EQ(room.max_slots, 2);
    EXPECT_EQ(room.input_delay, 20);
    EXPECT_EQ(room.input_prediction, 2);

    ZqLanLobbyState s;
    // Slot count 2 calls for two id and name pairs, and this text stops after the second id, so
    // the whole update is refused. The SARN2 form below carries names without ids, and its fourth
    // line is the session. Both texts are arrays rather than literals, so the parser is handed
    // memory it may write to.
    char sarn3[] = "2\n0\n0\n4\nidA\nA\nidB";
    EXPECT_EQ(zq_np_lan_parse_sarn3_update(sarn3, &s), -1);
    char sarn2[] = "2\n0\n0\n4\nA\nB";
    ASSERT_EQ(zq_np_lan_parse_sarn2_update(sarn2, &s), 0);
    EXPECT_EQ(s.slot_names[1], "B");
    EXPECT_EQ(s.session_id, 4u);

    uint8_t bytes[16];
    // Sixteen different bytes, a0 to af, so a swapped or dropped byte shows up in the text. The
    // groups are 8, 4, 4, 4 and 12 digits long.
    for (int i = 0; i < 16; ++i) bytes[i] = uint8_t(0xa0 + i);
    const std::string id = zq_np_lan_format_player_id(bytes);
    EXPECT_EQ(id, "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    // The local id has the same shape: 36 characters with dashes at 8, 13, 18 and 23. A second
    // call must return the same id, since updates are matched against it to find this player's
    // seat.
    const std::string mine = zq_np_lan_local_player_id();
    ASSERT_EQ(mine.size(), 36u);
    for (size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(mine[at], '-') << at;
    EXPECT_EQ(zq_np_lan_local_player_id(), mine);
}

TEST_F(Lan, BrowseTableKeepsSixteenAndAgesOutAfterEightSeconds) {
    // Fills the table to its sixteen entries. Entry 5 is stamped 1000 and the others 1010 to 1025,
    // which makes it the oldest without being first or last.
    for (int i = 0; i < 16; ++i) {
        ZqLanRoom r{};
        std::snprintf(r.endpoint, sizeof r.endpoint, "10.0.0.%d:7777", i + 1);
        r.last_seen_ms = 1000 + uint32_t(i == 5 ? 0 : 10 + i);
        zq_np_lan_room_upsert(r);
    }
    // A seventeenth endpoint does not grow the table; it takes over the place of the entry heard
    // longest ago, index 5.
    ZqLanRoom r{};
    std::snprintf(r.endpoint, sizeof r.endpoint, "10.0.0.99:7777");
    r.last_seen_ms = 5000;
    zq_np_lan_room_upsert(r);
    EXPECT_EQ(g_lnch_lan_discovered_n, 16);
    EXPECT_STREQ(g_lnch_lan_discovered[5].endpoint, "10.0.0.99:7777");
    // At 13000 the newcomer is exactly 8000 ms old and stays, while the others are at least 11975
    // ms old and go. One millisecond later it goes too, so the limit itself still counts as alive.
    zq_np_lan_prune(5000 + 8000);
    EXPECT_EQ(g_lnch_lan_discovered_n, 1);
    zq_np_lan_prune(5000 + 8001);
    EXPECT_EQ(g_lnch_lan_discovered_n, 0);
}

// A room heard by a scan: its latency is the scan's start to the beacon's arrival, listed as an
// estimate; the host's own room (0 ms) is not. The room stands on a port the kernel chose and the scan
// asks that port alone, so the rooms of other programs on the machine stay out of it.
TEST_F(Lan, AScannedRoomsLatencyIsListedAsAnEstimate) {
    // This socket plays the host. It is non-blocking so that the receive loop below can give up,
    // and binding with port 0 lets the kernel choose the port that getsockname then reports.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof at;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &alen), 0);
    const int port = ntohs(at.sin_port);
    ASSERT_EQ(zq_np_lan_scan_ports_set(port, port), 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    zq_np_lan_browse_start(300);
    sockaddr_in scan{};
    socklen_t slen = sizeof scan;
    // The scan's own port is needed to tell its query from a datagram that some other socket sends
    // to this port; the loop discards the latter and keeps waiting, for about 100 ms in all.
    ASSERT_EQ(getsockname(g_lan_browse_sock, reinterpret_cast<sockaddr*>(&scan), &slen), 0);
    char buf[64];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = -1;
    for (int i = 0; i < 50 && n < 0; ++i) {
        usleep(2000);
        n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n > 0 && from.sin_port != scan.sin_port) n = -1;
    }
    ASSERT_GT(n, 0);
    // Holding the answer back for 20 ms gives the latency a known lower bound to check. The second
    // pause, after sendto, gives the beacon time to arrive before the pump reads it.
    usleep(20000);
    const std::string beacon = "SARN1 BEACON\nRoom\nTest Game\n0.0.0.0:" + std::to_string(port) + "\n1\n2\n0\n";
    sendto(fd, beacon.data(), beacon.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    close(fd);
    usleep(20000);
    zq_np_lan_browse_pump();
    ASSERT_EQ(zq_np_list_scope_set(nullptr, 1), 0);
    DravikLauncherCNetplayLobby entry{};
    // Besides reporting whether the room is listed, find leaves the matching row in entry. The
    // checks after each call read that row, so find must run again once the table has changed.
    const auto find = [&] {
        for (int i = 0; i < zq_np_list_count(nullptr); ++i)
            if (zq_np_list_get(nullptr, i, &entry) == 1 && std::string(entry.id) == "lan:" + endpoint) return true;
        return false;
    };
    ASSERT_TRUE(find());
    EXPECT_GE(entry.rtt_ms, 20);
    EXPECT_EQ(entry.rtt_estimated, 1);

    // The same endpoint updates the existing row instead of adding one. This record carries no
    // latency, so the earlier estimate must disappear along with its flag.
    ZqLanRoom own{};
    std::snprintf(own.endpoint, sizeof own.endpoint, "%s", endpoint.c_str());
    own.last_seen_ms = zq_np_lan_ticks();
    zq_np_lan_room_upsert(own);
    ASSERT_TRUE(find());
    EXPECT_EQ(entry.rtt_ms, 0);
    EXPECT_EQ(entry.rtt_estimated, 0);
    // The scan was started for 300 ms. Pumping until its socket is closed, for at most about 500
    // ms, keeps it from running on into the next test.
    for (int i = 0; i < 100 && g_lan_browse_sock >= 0; ++i) {
        usleep(5000);
        zq_np_lan_browse_pump();
    }
    zq_np_list_scope_set(nullptr, 0);
}

// The ports a scan asks: a range the scan cannot take leaves the last one in place.
TEST_F(Lan, TheScanAsksThePlayersRangeOfPorts) {
    // The rows build on each other, so their order matters. 9000 to 9255 is 256 ports and is
    // taken; one port more is refused, as are port 0, port 65536 and a reversed range, each
    // leaving 9000 to 9255 in force. The last row puts the default range back.
    const struct {
        int first, last, taken, want_first, want_last;
    } cases[] = {{9000, 9000, 0, 9000, 9000},       {9000, 9255, 0, 9000, 9255}, {9000, 9256, -1, 9000, 9255},
                 {0, 10, -1, 9000, 9255},           {65000, 65536, -1, 9000, 9255}, {20, 10, -1, 9000, 9255},
                 {kLanScanFirstPort, kLanScanLastPort, 0, 7777, 7808}};
    int first = 0, last = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(zq_np_lan_scan_ports_set(c.first, c.last), c.taken) << c.first << "-" << c.last;
        zq_np_lan_scan_ports(&first, &last);
        EXPECT_EQ(first, c.want_first) << c.first << "-" << c.last;
        EXPECT_EQ(last, c.want_last) << c.first << "-" << c.last;
    }
    EXPECT_EQ(g_lnch_netplay_callbacks.lan_scan_ports_set(nullptr, 1, 0), -1);
}

// A network guest in this process, fed by a raw peer standing in for its host.
struct LanGuest : Lan {
    Peer host;
    void SetUp() override {
        Lan::SetUp();
        // Puts the process straight into the joined state instead of going through a join. The
        // session is 9 in both the mirror and the guest's own copy, so a test can tell a kept
        // value from the 1 that a default mirror holds.
        g_lnch_joined_lan = g_lnch_remote_lan = true;
        g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(host.port());
        g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
        g_lnch_remote_lan_state.session_id = 9;
        g_lnch_lan_session_id = 9;
        g_lnch_lan_my_slot = 1;
        ASSERT_TRUE(zq_np_lan_udp_ensure(false, 0));
        zq_np_lan_udp_pump();  // the first JOIN pulse gives the socket its port
        // Takes the first JOIN off the peer's queue, so it is not mistaken for a later datagram.
        host.receive(20, false);
    }
    // Sends to the guest as its host would. The guest's port is looked up from the socket on each
    // call, and the short sleep lets the datagram arrive before the single pump that has to
    // process it.
    void deliver(const std::string& text) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(g_lnch_lan_udp, reinterpret_cast<sockaddr*>(&a), &len);
        host.send(ntohs(a.sin_port), text);
        usleep(20000);
        zq_np_lan_udp_pump();
    }
};

TEST_F(LanGuest, StartKeepsSessionZeroAndClampsTheDelay) {
    // The lines after the tag begin with session, delay, prediction and rollback. Session 0 leaves
    // the guest's 9 in place, delay 40 becomes 20 and prediction 99 becomes 16. The second START
    // below has a real session, 12, which replaces the 9, and a seventh line holding the BIOS
    // checksum in hex.
    deliver("SARN1 START\n0\n40\n99\n0\n\n1\n");
    EXPECT_TRUE(g_lnch_remote_lan_state.started);
    EXPECT_EQ(g_lnch_lan_session_id, 9u);
    EXPECT_EQ(g_lnch_lobby_input_delay, 20);
    EXPECT_EQ(g_lnch_lobby_input_prediction, 16);
    EXPECT_EQ(g_lnch_rollback, 0);
    EXPECT_STREQ(g_lnch_session_bios, "openbios");
    EXPECT_EQ(g_lnch_lan_guest_memcard_active, 1);
    deliver("SARN1 START\n12\n4\n8\n1\nscph1001\n0\n37157331\n");
    EXPECT_EQ(g_lnch_lan_session_id, 12u);
    EXPECT_STREQ(g_lnch_session_bios, "scph1001");
    EXPECT_EQ(g_lnch_session_bios_crc, 0x37157331u);
}

TEST_F(LanGuest, UpdatesOfTwoGenerationsAndAKick) {
    const std::string me = zq_np_lan_local_player_id();
    // The guest finds its seat by looking for its own id among the entries. Here that id is
    // second, giving seat 1; in the SARN5 update it is first, so the seat moves to 0 and the host
    // slot, the second number, becomes 1.
    deliver("SARN3 UPDATE\n2\n0\n0\n9\nhostid\nHost\n" + me + "\nMe\n");
    EXPECT_EQ(g_lnch_lan_my_slot, 1);
    deliver("SARN5 UPDATE\n2\n1\n0\n9\n0\n" + me + "\nMe\n1\n0\n0\n1\n1\n1\n0\nhostid\nHost\n1\n1\n1\n0\n0\n0\n0\n");
    EXPECT_EQ(g_lnch_lan_my_slot, 0);
    EXPECT_EQ(g_lnch_remote_lan_state.host_slot, 1);
    EXPECT_EQ(g_lnch_lan_slot_bios[0].can_scph1001, 1);
    EXPECT_EQ(g_lnch_lan_slot_memcard[0].has_card, 1);
    EXPECT_EQ(g_lnch_lan_guest_memcard_allow, 0);
    // A kick has to undo everything the fixture set up: joined flag, seat, mirror and socket. The
    // mirror's session drops from 9 to its default of 1.
    deliver("SARN1 KICK\n");
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_EQ(g_lnch_lan_my_slot, -1);
    EXPECT_EQ(g_lnch_remote_lan_state.slot_count, 2);
    EXPECT_EQ(g_lnch_remote_lan_state.session_id, 1u);
    EXPECT_EQ(g_lnch_lan_udp, -1);
}

// ---- the host's answers ----

struct LanHost : Lan {
    int port = 0;
    void create(const char* name, const char* version) {
        psx_lobby_set_display_name(name);
        psx_lobby_set_game_identity("Test Game", version);
        // The probe binds a port, its number is noted, and the socket is closed so that the room
        // can use that number. Setting fd to -1 matters because the host's own socket may be given
        // the same descriptor number, which the probe must not close later.
        Peer probe;  // a free port near the probe's
        port = probe.port();
        close(probe.fd);
        probe.fd = -1;
        char endpoint[96];
        std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
        // Four seats are asked for and the room reports two, so the tests below have seat 1 as the
        // one guest seat.
        ASSERT_EQ(zq_np_create(nullptr, "Room", endpoint, "pw", nullptr, 1, 4), 0);
        EXPECT_EQ(zq_np_lobby_max_slots(nullptr), 2);
        zq_np_chat_count(nullptr);  // the launcher's first look at the room's chat
    }
};

TEST_F(LanHost, RefusesOtherBuildsGamesPasswordsAndFirstGenerationJoins) {
    create("Ann", "0.1.2");
    Peer guest;
    struct Case {
        std::string text;
        const char* reason;
    } const cases[] = {
        {lantest::join_text("g1", "Bob", "pw", "0.1.1", "Test Game"), "version_mismatch"},
        {lantest::join_text("g1", "Bob", "pw", "0.1.2", "Other Game"), "game_mismatch"},
        {lantest::join_text("g1", "Bob", "bad", "0.1.2", "Test Game"), "bad_password"},
        {"SARN3 JOIN\ng1\nBob\npw\n", "version_mismatch"},
        {"SARN1 JOIN\nBob\npw\n", "version_mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        guest.send(port, c.text);
        // The host lives in this process and has to be pumped for an answer to appear. That is why
        // receive is passed true in the host tests and false where the other side needs no pumping
        // here.
        const auto got = guest.receive(150, true);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::string("SARN1 ERR\n") + c.reason + "\n");
    }
    // None of the five refusals may leave a trace in the room: the guest seat is still free.
    ZqLanLobbyState s;
    ASSERT_TRUE(zq_np_read_lan_state(&s));
    EXPECT_TRUE(s.slot_names[1].empty());
}

TEST_F(LanHost, SeatsUniqueNamesAndARepeatedJoinRefreshesWithoutANotice) {
    create("Ann", "0.1.1");
    Peer guest;
    // The guest uses the host's name on purpose, so that the seat has to be given a numbered one.
    const std::string join = lantest::join_text("g1", "Ann", "pw", "0.1.1", "Test Game");
    guest.send(port, join);
    auto got = guest.receive(150, true);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].rfind("SARN3 UPDATE\n", 0), 0u);
    EXPECT_EQ(got[1].rfind("SARN4 UPDATE\n", 0), 0u);
    EXPECT_EQ(got[2].rfind("SARN5 UPDATE\n", 0), 0u);
    ZqLanLobbyState s;
    ASSERT_TRUE(zq_np_read_lan_state(&s));
    EXPECT_EQ(s.slot_names[1], "Ann (2)");
    EXPECT_EQ(zq_np_member_count(nullptr), 2);
    const int notices = g_lnch_lan_chat_count;
    EXPECT_EQ(notices, 1);
    // A joined guest repeats its JOIN as a pulse, so the host must recognise id g1 as already
    // seated. Treating it as new would add a chat notice each time and could rename the guest
    // against its own seat.
    guest.send(port, join);
    got = guest.receive(150, true);
    EXPECT_GE(got.size(), 3u);
    EXPECT_EQ(g_lnch_lan_chat_count, notices);
    ASSERT_TRUE(zq_np_read_lan_state(&s));
    EXPECT_EQ(s.slot_names[1], "Ann (2)");

    // Seats guests directly in a four-slot state, which the two-seat room above cannot show. The
    // suffix counts up past names already taken, from "Ann (2)" to "Ann (3)".
    ZqLanLobbyState four;
    four.slot_count = 4;
    four.slot_names[0] = "Ann";
    four.slot_ids[0] = "h";
    EXPECT_EQ(zq_np_lan_seat_guest(four, "a", "Ann"), 1);
    EXPECT_EQ(zq_np_lan_seat_guest(four, "b", "Ann"), 2);
    EXPECT_EQ(zq_np_lan_seat_guest(four, "c", ""), 3);
    EXPECT_EQ(four.slot_names[1], "Ann (2)");
    EXPECT_EQ(four.slot_names[2], "Ann (3)");
    EXPECT_EQ(four.slot_names[3], "Player");
    // The id that holds the host's seat cannot be seated as a guest, and by now all four seats are
    // taken, so a new id gets -1 as well.
    EXPECT_EQ(zq_np_lan_seat_guest(four, "h", "Ann"), -1);
    EXPECT_EQ(zq_np_lan_seat_guest(four, "d", "Dee"), -1);
}

// The host counts a network guest as connected while its peer is: after the socket closed for a
// match, a guest that never comes back holds its seat not ready until it joins again.
TEST_F(LanHost, ANetworkGuestIsReadyWhileItsPeerIsConnected) {
    create("Ann", "0.1.1");
    Peer guest;
    const std::string join = lantest::join_text("g1", "Bob", "pw", "0.1.1", "Test Game");
    // Members are listed by index, not by seat, so the lambda walks the list until member_get
    // returns 0. It returns -1 when seat 1 is missing, which keeps a vanished guest distinct from
    // one that is merely not ready.
    const auto ready_of_seat_one = [] {
        DravikLauncherCNetplayMember m{};
        for (int i = 0; zq_np_member_get(nullptr, i, &m); ++i)
            if (m.seat == 1) return m.ready;
        return -1;
    };
    guest.send(port, join);
    guest.receive(150, true);
    EXPECT_EQ(ready_of_seat_one(), 1);
    zq_np_lan_udp_close();  // the launch hands the port to the match
    EXPECT_EQ(ready_of_seat_one(), 0);
    EXPECT_EQ(zq_np_member_count(nullptr), 2);
    zq_np_lan_udp_pump();  // back in the room: the socket opens again
    guest.send(port, join);
    guest.receive(150, true);
    EXPECT_EQ(ready_of_seat_one(), 1);
    // A kick forgets the peer: a guest seated later through the shared file counts as ready.
    ASSERT_EQ(zq_np_kick_member(nullptr, 1), 0);
    // Cy is written into the state without sending a datagram. Had Bob's peer record outlived the
    // kick, seat 1 would still be judged by a connection that is gone.
    ZqLanLobbyState s;
    ASSERT_TRUE(zq_np_read_lan_state(&s));
    s.slot_names[1] = "Cy";
    s.slot_ids[1] = "c";
    ASSERT_TRUE(zq_np_write_lan_state(s));
    EXPECT_EQ(ready_of_seat_one(), 1);
}

TEST_F(LanHost, ChatRequestsAreCleanedRelayedAndCut) {
    create("Host", "0.1.1");
    Peer guest;
    guest.send(port, lantest::join_text("g1", "Bob", "pw", "0.1.1", "Test Game"));
    guest.receive(100, true);
    // Control characters and a tab leave nothing to show after cleaning, so the host sends no
    // relay at all, not even to the sender.
    guest.send(port, "SARN5 CHATREQ\ng1\n\x01\x02\t\n");
    EXPECT_TRUE(guest.receive(100, true).empty());
    guest.send(port, "SARN5 CHATREQ\ng1\n" + std::string(300, 'x') + "\n");
    const auto got = guest.receive(100, true);
    ASSERT_EQ(got.size(), 1u);
    // The request carries just the id; the host adds the name it has seated for g1. The sender
    // gets its own line back, cut from 300 characters to 255, and the host's chat log below holds
    // the same cut text.
    EXPECT_EQ(got[0], "SARN5 CHAT\ng1\nBob\n" + std::string(255, 'x') + "\n");
    DravikLauncherCNetplayChatMessage line{};
    ASSERT_EQ(zq_np_chat_get(nullptr, zq_np_chat_count(nullptr) - 1, &line), 1);
    EXPECT_EQ(std::strlen(line.text), 255u);
    EXPECT_STREQ(line.sender_name, "Bob");
}

// ---- the table, its settings and the start ----

TEST_F(Lan, TableSettingsAndRuntimeSlots) {
    // The table is checked by slot number below, so its size in pointers is pinned at 128. Adding
    // or removing a member would shift the numbers.
    static_assert(sizeof(DravikLauncherCNetplayCallbacks) == 128 * sizeof(void*));
    // Works on a copy, so that installing and clearing slots does not change the table other tests
    // use.
    DravikLauncherCNetplayCallbacks t = g_lnch_netplay_callbacks;
    zq_np_install_runtime_slots(&t, false);
    void* const* slots = reinterpret_cast<void* const*>(&t);
    // Without the runtime slots, 46 to 61 must be null and 1 to 45 filled. With them, the sampled
    // slots fill up, while 53 to 55 and the others listed stay null either way.
    for (int i = 46; i <= 61; ++i) EXPECT_EQ(slots[i], nullptr) << i;
    for (int i = 1; i <= 45; ++i) EXPECT_NE(slots[i], nullptr) << i;
    zq_np_install_runtime_slots(&t, true);
    for (int i : {46, 52, 56, 61}) EXPECT_NE(slots[i], nullptr) << i;
    for (int i : {53, 54, 55, 62, 63, 89, 112, 117, 122}) EXPECT_EQ(slots[i], nullptr) << i;

    // Out-of-range values are not refused: the setter returns 0 and stores the nearest limit, 2 to
    // 20 for the delay and 2 to 16 for the prediction.
    struct Case {
        int (*set)(void*, int);
        int (*get)(void*);
        int in, out;
    } const cases[] = {
        {t.input_delay_set, t.input_delay_get, 1, 2},
        {t.input_delay_set, t.input_delay_get, 25, 20},
        {t.input_prediction_set, t.input_prediction_get, 0, 2},
        {t.input_prediction_set, t.input_prediction_get, 99, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(nullptr, c.in), 0);
        EXPECT_EQ(c.get(nullptr), c.out) << c.in;
    }
    // While a LAN room is hosted the setter still reports success but leaves the flag at 0, so its
    // return value does not show whether the setting took effect.
    g_lnch_hosting_lan = true;
    EXPECT_EQ(t.force_turn_set(nullptr, 1), 0);
    EXPECT_EQ(g_lnch_force_turn, 0);
    g_lnch_hosting_lan = false;
    EXPECT_EQ(t.force_turn_set(nullptr, 1), 0);
    EXPECT_EQ(g_lnch_force_turn, 1);
    g_lnch_force_turn = 0;
}

TEST(LanPlan, SessionSlotsFromSeats) {
    // Seats are sorted into consecutive session slots, and mask and local index count those slots,
    // not seats. Seats 1, 0, 3 give the map 0, 1, 3, mask 7, and index 2 for seat 3. A host alone
    // is padded to two slots with -1. For 2, 2, -1 the repeat and the -1 are dropped and host seat
    // 0 is added. A local seat that is not listed gives index -1.
    struct Case {
        std::vector<int> seats;
        int host, local;
        bool hosting;
        std::vector<int> map;
        int count, mask, index;
    } const cases[] = {
        {{1, 0, 3}, 0, 3, false, {0, 1, 3}, 3, 7, 2},
        {{0}, 0, 0, true, {0, -1}, 2, 3, 0},
        {{2, 2, -1}, 0, 2, false, {0, 2}, 2, 3, 1},
        {{1, 0}, 0, 5, false, {0, 1}, 2, 3, -1},
    };
    for (const Case& c : cases) {
        ZqSlotPlan plan{};
        EXPECT_EQ(zq_np_plan_session_slots(c.seats.data(), int(c.seats.size()), c.host, c.local, c.hosting, &plan),
                  c.mask);
        EXPECT_EQ(plan.slot_count, c.count);
        EXPECT_EQ(plan.local_index, c.index);
        for (size_t i = 0; i < c.map.size(); ++i) EXPECT_EQ(plan.slot_map[i], c.map[i]) << i;
    }
}

TEST_F(LanHost, StartNeedsTwoPlayersAndWrapsTheSessionId) {
    create("Host", "0.1.1");
    EXPECT_EQ(zq_np_request_start(nullptr, nullptr), -1);
    ZqLanLobbyState s;
    ASSERT_TRUE(zq_np_read_lan_state(&s));
    // The guest is seated through the state alone, without a network peer. The session is set to
    // the largest 32-bit value, so the next one would wrap to 0; since 0 is not a usable session,
    // the start must store 1.
    s.slot_names[1] = "Guest";
    s.slot_ids[1] = "g";
    s.session_id = 4294967295u;
    ASSERT_TRUE(zq_np_write_lan_state(s));
    // The settled BIOS is checked through the line that the start prints, so the capture has to
    // surround that call.
    testing::internal::CaptureStdout();
    ASSERT_EQ(zq_np_request_start(nullptr, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrivel: LAN settled session BIOS = openbios"), std::string::npos) << out;
    ASSERT_TRUE(zq_np_read_lan_state(&s));
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.session_id, 1u);
    ASSERT_EQ(zq_np_launch_pending(nullptr), 1);
    DravikLauncherCNetplayLaunch launch{};
    ASSERT_EQ(zq_np_fill_launch(nullptr, &launch), 1);
    EXPECT_EQ(launch.pending, 1);
    EXPECT_EQ(launch.local_slot, 0);
    EXPECT_EQ(launch.session_id, 1);
    EXPECT_EQ(launch.slot_count, 2);
    // Two slots give mask 3, one bit for each. The host takes slot 0 and binds the room's port on
    // all interfaces, not the loopback address it was created with.
    EXPECT_EQ(launch.slot_mask, 3);
    EXPECT_STREQ(launch.bind_endpoint, ("0.0.0.0:" + std::to_string(port)).c_str());
    EXPECT_STREQ(launch.peer_endpoint, "");
    // Getting ready for a rematch must clear started in the stored state; otherwise the same
    // launch would still be pending.
    EXPECT_TRUE(zq_np_prepare_lobby_rematch());
    ASSERT_TRUE(zq_np_read_lan_state(&s));
    EXPECT_FALSE(s.started);
    EXPECT_EQ(zq_np_launch_pending(nullptr), 0);
}

// ---- session BIOS ----

TEST(LanBios, SettleTable) {
    constexpr uint32_t k1001 = 0x37157331u, k5501 = 0x8D8CB7E4u;
    // An offer reads: present, has OpenBIOS, has a retail image, prefers OpenBIOS, image checksum,
    // is host. Kind 0 settles on OpenBIOS, 1 on the shared retail image, and 2 is a refusal whose
    // a and b are indexes into the offers. In "the first problem wins", offer 1 has no BIOS at
    // all, so it is reported alone as 1 and -1, ahead of the mismatch between offers 0 and 2.
    struct Case {
        const char* what;
        std::vector<NetplayBiosOffer> offers;
        int kind;
        uint32_t crc;
        int a, b;
    } const cases[] = {
        {"two SCPH-1001", {{1, 1, 1, 0, k1001, 1}, {1, 1, 1, 0, k1001, 0}}, 1, k1001, -1, -1},
        {"host prefers OpenBIOS", {{1, 1, 1, 1, k1001, 1}, {1, 1, 1, 0, k1001, 0}}, 0, 0, -1, -1},
        {"only the guest prefers it", {{1, 1, 1, 0, k1001, 1}, {1, 1, 1, 1, k1001, 0}}, 1, k1001, -1, -1},
        {"different images, OpenBIOS everywhere", {{1, 1, 1, 0, k1001, 1}, {1, 1, 1, 0, k5501, 0}}, 0, 0, -1, -1},
        {"different images, OpenBIOS missing", {{1, 1, 1, 0, k1001, 1}, {1, 0, 1, 0, k5501, 0}}, 2, 0, 0, 1},
        {"the first problem wins", {{1, 0, 1, 0, k1001, 1}, {1, 0, 0, 0, 0, 0}, {1, 0, 1, 0, k5501, 0}}, 2, 0, 1, -1},
        {"an absent offer does not stop OpenBIOS", {{1, 1, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0}}, 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetplayBiosSettle r{};
        netplay_bios_settle(&r, c.offers.data(), int(c.offers.size()));
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.retail_crc, c.crc);
        EXPECT_EQ(r.conflict_a, c.a);
        EXPECT_EQ(r.conflict_b, c.b);
    }
    // Repeats the refused pair from the table, because the message is built from both the result
    // and the offers and has to name both images.
    const NetplayBiosOffer mixed[] = {{1, 1, 1, 0, k1001, 1}, {1, 0, 1, 0, k5501, 0}};
    NetplayBiosSettle r{};
    netplay_bios_settle(&r, mixed, 2);
    char why[192];
    netplay_bios_describe_refusal(&r, mixed, 2, why, sizeof why);
    EXPECT_NE(std::strstr(why, "SCPH-1001"), nullptr) << why;
    EXPECT_NE(std::strstr(why, "SCPH-5501"), nullptr) << why;

    // Exactly eight hex digits are accepted, in either case and with surrounding blanks or line
    // ends. Seven or nine digits, a 0x prefix or a stray letter give 0, so 0 means no usable
    // checksum.
    EXPECT_EQ(netplay_bios_parse_crc("deadbeef\r\n"), 0xdeadbeefu);
    EXPECT_EQ(netplay_bios_parse_crc("  DEADBEEF "), 0xdeadbeefu);
    for (const char* bad : {"deadbee", "deadbeef0", "0xdeadbeef", "", "deadbeeg"})
        EXPECT_EQ(netplay_bios_parse_crc(bad), 0u) << bad;
    char text[16];
    netplay_bios_format_crc(0, text, sizeof text);
    EXPECT_STREQ(text, "");
    netplay_bios_format_crc(k1001, text, sizeof text);
    EXPECT_STREQ(text, "37157331");
    // OpenBIOS carries no checksum: the one passed along with its token is dropped, so a stale
    // retail value cannot remain beside it.
    zq_np_set_session_bios_token("openbios", k1001);
    EXPECT_EQ(g_lnch_session_bios_crc, 0u);
    zq_np_set_session_bios_token("retail", k1001);
    EXPECT_STREQ(g_lnch_session_bios, "");
}

TEST(LanJoinChecks, VersionAndGameLines) {
    char buf[64];
    // The version is the seventh line of the join body and the game the eighth. The carriage
    // return is removed along with the line end.
    netplay_lan_join_version("a\nb\nc\nd\ne\nf\n0.1.1\r\nG\n", buf, sizeof buf);
    EXPECT_STREQ(buf, "0.1.1");
    netplay_lan_join_version("a\nb\n", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(netplay_lan_version_ok(buf, "dev"), 1);
    // Blanks and line ends around a version are ignored, but the rest must match exactly: upper
    // case differs from lower case, and a vertical tab is not trimmed.
    EXPECT_EQ(netplay_lan_version_ok(" 0.1.1\n", "0.1.1"), 1);
    EXPECT_EQ(netplay_lan_version_ok("DEV", "dev"), 0);
    EXPECT_EQ(netplay_lan_version_ok("0.1.1\v", "0.1.1"), 0);
    EXPECT_EQ(netplay_lan_game_ok("", ""), 0);
    EXPECT_EQ(netplay_lan_game_ok("G\r\n", "G"), 1);
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the 1 would become part of it. The control byte comes out as a question mark, while the
    // byte e9 in the game name below is kept as it is.
    netplay_lan_join_version(
        "a\nb\nc\nd\ne\nf\n0\x01"
        "1\n",
        buf, sizeof buf);
    EXPECT_STREQ(buf, "0?1");
    netplay_lan_join_game("a\nb\nc\nd\ne\nf\ng\nCaf\xe9\n", buf, sizeof buf);
    EXPECT_STREQ(buf, "Caf\xe9");
    // A four-byte buffer holds three characters and the terminator, so a longer version is cut,
    // not written past the end.
    char small[4];
    netplay_lan_join_version("a\nb\nc\nd\ne\nf\n0.1.1\n", small, sizeof small);
    EXPECT_STREQ(small, "0.1");
}

}  // namespace
