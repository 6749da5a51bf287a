// The driver's per-frame pump while the rollback controller replays past ticks: the lobby's signals, the
// wire and the peers' frame commits keep flowing, the content agreement sends nothing. The other seat is
// a second session linked over 127.0.0.1 (rb_session_fixture.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_ice.h"
#include "netplay/qnet/qnet_hash_confirm.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/snap_ring.h"
#include "rb_session_fixture.h"

namespace {

constexpr uint32_t kContentTag = 0x504D4431;
const char* const kIdentity = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class PumpWhileResimulating : public RbSessionFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RbSessionFixture::SetUp());
        ASSERT_EQ(np_content_arm(kIdentity, 0x2, 0), 0);
        psx_lobby_clear_signals();
        psx_lobby_set_ice_signal_accept(1);
    }
    void TearDown() override {
        psx_lobby_set_ice_signal_accept(0);
        psx_lobby_clear_signals();
        np_content_arm("", 0, 0);
        RbSessionFixture::TearDown();
    }
    // Content messages the guest received from the driver.
    int guest_content_messages() {
        qnet_test::pump({host->s, guest->s}, 3);
        int n = 0;
        uint32_t tag = 0, a = 0, b = 0, c = 0;
        uint8_t seat = 0, kind = 0, flags = 0;
        while (qnet_session_take_rb_sync(guest->s, &tag, &a, &b, &c, &seat, &kind, &flags))
            n += tag == kContentTag && kind == 4 ? 1 : 0;
        return n;
    }
    // The guest answers the host's sealed rows with its own seat's, which completes the seal.
    void guest_seals_its_rows() {
        uint32_t epoch = 0, base = 0, target = 0, first = 0, total = 0;
        uint8_t seat = 0, rows[64 * 16];
        uint16_t count = 0;
        while (qnet_session_take_rb_seal_rows(guest->s, &epoch, &base, &target, &seat, &first, rows, &count))
            total = std::max(total, first + count);
        ASSERT_GT(total, 0u);
        std::vector<QNetHistFrame> mine(total);
        for (uint32_t r = 0; r < total; ++r) {
            mine[r] = QNetHistFrame{};
            mine[r].tick = base + r;
            mine[r].buttons = 0xFFFF;
            mine[r].valid = 1;
        }
        for (uint32_t f = 0; f < total; f += 24)
            qnet_session_send_rb_seal_rows(guest->s, epoch, base, target, 1, f,
                                           reinterpret_cast<const uint8_t*>(&mine[f]), int(std::min(24u, total - f)));
        deliver();
    }
};

TEST_F(PumpWhileResimulating, OnlyTheWireAndTheLobbySignalsMove) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(200);
    ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);

    // Sealing is no replay yet: the full pump runs and the content agreement sends its four parts.
    ASSERT_EQ(psx_netplay_rb_is_resimulating(), 0);
    np_pump();
    EXPECT_EQ(guest_content_messages(), 4);
    guest_seals_its_rows();
    ASSERT_EQ(psx_netplay_rb_is_resimulating(), 1);

    // Replaying: a signal from the lobby, a frame commit from the peer, and the content resend is due.
    lobby_ice_queue_signal(1, 0, "v=0 description");
    qnet_session_send_rb_frame_commit(guest->s, 152, 0xABCD1234, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    qnet_session_wait_recv(host->s, 50);
    np_pump();
    int type = 0, flag = 0;
    char text[64];
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0) << "the signal stayed in the lobby queue";
    uint32_t digest = 0;
    ASSERT_TRUE(qnet_hc_peer_digest(&g_np.hash_confirm, 152, &digest));
    EXPECT_EQ(digest, 0xABCD1234u);
    EXPECT_EQ(guest_content_messages(), 0);
    EXPECT_EQ(psx_netplay_rb_is_resimulating(), 1);
}

}  // namespace
