// The rollback controller bound to one session of a two-seat game, the test playing the other seat
// through a second session linked over 127.0.0.1. Snapshots are stand-in blobs in the controller's
// ring.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_hash_confirm.h"
#include "netplay/snap_ring.h"
#include "qnet_test_peers.h"

class RbSessionFixture : public ::testing::Test {
protected:
    std::unique_ptr<qnet_test::Peer> host = qnet_test::make(2, 0, 5), guest = qnet_test::make(2, 1, 5);

    void SetUp() override {
        qnet_test::link(*host, *guest);
        g_np = NetplayDriverState{};
        // No content agreement an earlier match armed holds the admission.
        s_content = NetplayContentAgreement{};
        g_np.active = 1;
        g_np.session = host->s;
        g_np.rollback_mode = 1;
        g_np.seat_count = 2;
        g_np.local_slot = 0;
        g_np.input_delay = 5;
        g_np_peer_seats = 2;
        qnet_hc_reset(&g_np.hash_confirm);
        qnet_hc_set_peer_mask(&g_np.hash_confirm, 2);
        psx_netplay_rb_bind();
        psx_netplay_rb_start();
        ASSERT_NE(np_rb_ring(), nullptr);
    }
    void TearDown() override {
        psx_netplay_rb_unbind();
        g_np = NetplayDriverState{};
        g_np_peer_seats = 0;
    }
    static void snaps(std::initializer_list<uint32_t> ticks) {
        for (uint32_t t : ticks) {
            auto* blob = static_cast<uint8_t*>(std::calloc(1, 16));
            ziz_snap_ring_store(np_rb_ring(), t, blob, 16);
        }
    }
    // Both machines' digests agree for ticks 0..t.
    static void confirm_through(uint32_t t) {
        for (uint32_t u = 0; u <= t; ++u) {
            qnet_hc_note_local(&g_np.hash_confirm, u, 0x1000 + u);
            qnet_hc_note_peer_from(&g_np.hash_confirm, 1, u, 0x1000 + u);
        }
    }
    void at_tick(uint32_t t) { qnet_session_set_sim_tick(host->s, t); }
    // Delivers what the guest sent and runs the controller's pump.
    void deliver() {
        qnet_test::pump({guest->s, host->s}, 3);
        psx_netplay_rb_pump();
    }
};
