// The boot digest gate: tick 1 waits until both machines agree on the digest of tick 0, resending ours.
#include "netplay/driver/netplay_rollback.h"

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/snap_ring.h"
#include "platform/log.h"

namespace {

// Holds the simulation while the two machines' digests of tick 0 are missing or differ; the gate
// returns 1 to wait and 0 to go on. Each digest is pushed in through a note function or pulled by
// the gate from the hash-confirm record, the local one first, and both land in one static record.
// While the gate waits on the peer's digest or on a mismatch, it keeps sending ours. Once the
// record is marked synced, the gate stays open until a reset.
struct BootDig0 {
    int local_valid, peer_valid, synced;
    uint32_t local_core, peer_core;
    uint32_t mismatch_local, mismatch_peer, mismatch_since_ms, last_rexmit_ms;
    int wait_logged, mismatch_logged;
};
BootDig0 s_dig0;

uint32_t mono32() {
    const uint32_t t = uint32_t(ziz_mono_ms());
    // Zero marks an unset stamp in the record, so a clock reading of 0 is passed on as 1.
    return t ? t : 1;
}

void resend_dig0() {
    if (!g_np.session || s_dig0.synced) return;
    const uint32_t now = mono32();
    // At most one send per 100 ms. Unsigned subtraction survives the 32-bit wrap: from 0xFFFFFFF0
    // to 0x60 gives 112, so that send goes out.
    if (s_dig0.last_rexmit_ms && now - s_dig0.last_rexmit_ms <= 99) return;
    s_dig0.last_rexmit_ms = now;
    qnet_session_send_rb_frame_commit(g_np.session, 0, s_dig0.local_core, 0);
}

}  // namespace

void np_rb_boot_dig0_reset() { s_dig0 = BootDig0{}; }

void psx_netplay_rb_boot_dig0_note_local(uint32_t core) {
    s_dig0.local_core = core;
    s_dig0.local_valid = 1;
}

void psx_netplay_rb_boot_dig0_note_peer(uint32_t core) {
    s_dig0.peer_core = core;
    s_dig0.peer_valid = 1;
}

int psx_netplay_rb_boot_dig0_gate() {
    if (s_dig0.synced || !np_rb_boot_gate_armed() || !g_np.session) return 0;
    // A pulled digest is kept, so the record is queried until it answers once; after that only a
    // note call changes the value.
    if (!s_dig0.local_valid) {
        uint32_t d = 0;
        if (!qnet_hc_local_digest(&g_np.hash_confirm, 0, &d)) {
            if (!s_dig0.wait_logged) {
                s_dig0.wait_logged = 1;
                platform::log_error("rb boot dig0 wait \xE2\x80\x94 local dig0 not published");
            }
            return 1;
        }
        psx_netplay_rb_boot_dig0_note_local(d);
    }
    if (!s_dig0.peer_valid) {
        uint32_t d = 0;
        if (!qnet_hc_peer_digest(&g_np.hash_confirm, 0, &d)) {
            if (!s_dig0.wait_logged) {
                s_dig0.wait_logged = 1;
                platform::log_error("rb boot dig0 wait \xE2\x80\x94 peer dig0 missing (rexmit local=%08x)", s_dig0.local_core);
            }
            resend_dig0();
            return 1;
        }
        psx_netplay_rb_boot_dig0_note_peer(d);
    }
    if (s_dig0.local_core == s_dig0.peer_core) {
        s_dig0.wait_logged = s_dig0.mismatch_logged = 0;
        s_dig0.mismatch_since_ms = 0;
        // Clearing the stamp lets one last send skip the 100 ms limit. It must go out before
        // synced is set, because resend_dig0 returns at once when synced.
        s_dig0.last_rexmit_ms = 0;
        resend_dig0();
        s_dig0.synced = 1;
        platform::log_error("rb boot dig0 synced core=%08x", s_dig0.local_core);
        return 0;
    }
    resend_dig0();
    // A change in either digest restarts the clock, so the reported time belongs to the pair now
    // in conflict.
    if (!s_dig0.mismatch_since_ms || s_dig0.mismatch_local != s_dig0.local_core ||
        s_dig0.mismatch_peer != s_dig0.peer_core) {
        s_dig0.mismatch_local = s_dig0.local_core;
        s_dig0.mismatch_peer = s_dig0.peer_core;
        s_dig0.mismatch_since_ms = mono32();
    }
    if (!s_dig0.mismatch_logged) {
        s_dig0.mismatch_logged = 1;
        platform::log_error("rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)",
                            s_dig0.local_core, s_dig0.peer_core);
    }
    return 1;
}

uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms() { return s_dig0.synced ? 0 : s_dig0.mismatch_since_ms; }
