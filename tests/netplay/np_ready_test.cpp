// The launcher pump's readiness upkeep against our lobby server on 127.0.0.1: a seated online
// player is marked ready, stays ready without a send per frame, and every offer change or lost
// readiness is sent again.
#include <gtest/gtest.h>

#include <string>

#include "lobby_test_server.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/qnet/qnet_os.h"

namespace {

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

int ready_sends(const LobbyTestServer& server) { return count_of(server.log(), "\"op\":\"set_ready\""); }

// Pumps the lobby and the upkeep for a while and answers how many set_ready messages arrived.
int settle(const LobbyTestServer& server) {
    pump_until(
        [] {
            zq_np_pump_ready_resend();
            return false;
        },
        400);
    return ready_sends(server);
}

TEST(NpReady, SeatedPlayerIsKeptReadyAndChangedOffersAreSentAgain) {
    LobbyTestServer server;
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("Lobby Game", "1.0");
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; })) << server.log();

    zq_np_pump_ready_resend();  // outside a room nothing is sent
    // A game port no other test process holds.
    const std::string game = "0.0.0.0:" + std::to_string(qnet_udp_find_free_port(44000, 200));
    ASSERT_EQ(psx_lobby_create("Ann's room", nullptr, nullptr, nullptr, game.c_str(), nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; })) << server.log();
    EXPECT_EQ(ready_sends(server), 0);

    // The first upkeep marks the player ready; once the server agrees, quiet frames send nothing.
    ASSERT_TRUE(pump_until(
        [] {
            zq_np_pump_ready_resend();
            return psx_lobby_local_ready() == 1;
        },
        3000))
        << server.log();
    const int first = ready_sends(server);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(settle(server), first);

    PsxLobbyMemcardOffer card{1, 1, 1};
    psx_lobby_set_memcard_offer(&card);
    EXPECT_EQ(settle(server), first + 1);
    psx_lobby_set_memcard_offer(&card);
    EXPECT_EQ(settle(server), first + 1);

    PsxLobbyBiosOffer bios = *psx_lobby_bios_offer();
    bios.valid = 1;
    bios.prefer_openbios = !bios.prefer_openbios;
    psx_lobby_set_bios_offer(&bios);
    EXPECT_EQ(settle(server), first + 2);
    bios.retail_crc ^= 1u;  // not one of the words that count
    psx_lobby_set_bios_offer(&bios);
    EXPECT_EQ(settle(server), first + 2);

    // Readiness lost (the player or the server cleared it) is sent again about a second later.
    ASSERT_EQ(psx_lobby_set_ready(0), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_local_ready() == 0; })) << server.log();
    ASSERT_TRUE(pump_until(
        [] {
            zq_np_pump_ready_resend();
            return psx_lobby_local_ready() == 1;
        },
        3000))
        << server.log();
    EXPECT_EQ(count_of(server.log(), "\"ready\":true"), first + 3);
    psx_lobby_disconnect();
}

}  // namespace
