// The media keyframe exchange of the rollback controller: the host seat probes whether every peer's
// snapshot of the load tick equals its own and sends its bytes when one does not; every seat installs
// the agreed keyframe as the episode's pin before the load runs.
#include "netplay/driver/netplay_rb_media_kf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/snap_ring.h"
#include "platform/log.h"
#include "psx/boot_state.h"
#include "psx/savestate.h"

namespace {

constexpr uint32_t kRing = 32;

struct MediaCrc {
    uint32_t tick, size, checksum;
};

// The flags follow one episode: episode marks it as using a keyframe, host_armed means a probe is
// out, sending a transfer, ready a pin installed. head is the next slot to write and n the number
// filled. The ring and peer_match_through outlive the episode.
struct MediaKf {
    bool episode, ready, host_armed, sending;
    uint32_t no_snap_logged;
    bool no_snap_logged_valid;
    MediaCrc crc[kRing];
    uint32_t head, n;
    uint32_t peer_match_through;
};
MediaKf s_kf;

// The pointer stays the ring's property and must not be freed or kept across a store for that
// tick. An empty blob counts as missing.
const uint8_t* ring_blob(uint32_t tick, size_t* size) {
    uint64_t n = 0;
    const uint8_t* blob = np_rb_ring() ? ziz_snap_ring_peek(np_rb_ring(), tick, &n) : nullptr;
    *size = blob ? size_t(n) : 0;
    return blob && n ? blob : nullptr;
}

// The container's integrity against this machine: empty when it fits, else the reasons.
bool fits(const uint8_t* bytes, size_t size, char* why, size_t why_size) {
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    // Cleared first so that a refusal without a text can be told apart and given a word for the
    // log.
    why[0] = 0;
    if (boot_state_check_buffer(bytes, size, bios, entry, why, why_size)) return true;
    if (!why[0]) std::snprintf(why, why_size, "%s", "refused");
    return false;
}

}  // namespace

// Just the first character counts: "0" and "01" switch it off, while "false" leaves it on.
bool rb_media_kf_switch_on(const char* value) { return !value || value[0] != '0'; }

bool np_rb_media_kf_enabled() {
    // The static is set on the first call, so later changes to the environment have no effect.
    static const bool on = rb_media_kf_switch_on(std::getenv("PSX_NET_FMV_MEDIA_KF"));
    return on;
}

void np_rb_media_kf_reset() { s_kf = MediaKf{}; }

// Drops the stages of the previous episode; a leftover ready would let the new one pass without
// its own keyframe.
void np_rb_media_kf_mark(bool media_episode) {
    s_kf.episode = media_episode;
    s_kf.ready = s_kf.host_armed = s_kf.sending = false;
    s_kf.no_snap_logged_valid = false;
}

bool np_rb_media_kf_episode() { return s_kf.episode; }
bool np_rb_media_kf_ready() { return s_kf.ready; }

// Stays 1 from the mark until a pin is installed.
int psx_netplay_rb_media_kf_busy() { return s_kf.episode && !s_kf.ready ? 1 : 0; }

// Searches from the newest entry back and overwrites a matching tick, so a tick snapshotted again
// keeps one entry. Otherwise the entry goes to head, replacing the oldest once 32 are held.
void np_rb_media_crc_note(uint32_t tick, uint32_t size, uint32_t checksum) {
    for (uint32_t i = 0; i < s_kf.n; ++i) {
        MediaCrc& c = s_kf.crc[(s_kf.head + kRing - 1 - i) % kRing];
        if (c.tick == tick) {
            c = MediaCrc{tick, size, checksum};
            return;
        }
    }
    s_kf.crc[s_kf.head] = MediaCrc{tick, size, checksum};
    s_kf.head = (s_kf.head + 1) % kRing;
    if (s_kf.n < kRing) s_kf.n++;
}

bool np_rb_media_crc_has(uint32_t tick) {
    for (uint32_t i = 0; i < s_kf.n; ++i)
        if (s_kf.crc[(s_kf.head + kRing - 1 - i) % kRing].tick == tick) return true;
    return false;
}

uint32_t np_rb_media_crc_peer_match_through() { return s_kf.peer_match_through; }

// Replaces the pin first: if that fails, the ring is untouched and ready is not set. The pin takes
// its own copy, so this buffer then goes to the ring, or is freed when there is none.
int rb_install_media_kf_bytes(uint32_t tick, const uint8_t* bytes, size_t size) {
    if (!bytes || !size) return 0;
    // The ring's own blob may be the source: copy before anything is replaced.
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return 0;
    std::memcpy(copy, bytes, size);
    if (!np_rb_pin_replace(tick, copy, size)) {
        std::free(copy);
        return 0;
    }
    if (np_rb_ring()) ziz_snap_ring_store(np_rb_ring(), tick, copy, size);
    else std::free(copy);
    s_kf.ready = true;
    return 1;
}

// Goes through the normal install even though the bytes are already in the ring, because the pin
// and the ready flag are what the episode waits for.
int rb_media_kf_seal_local(uint32_t tick) {
    size_t size = 0;
    const uint8_t* blob = ring_blob(tick, &size);
    return blob ? rb_install_media_kf_bytes(tick, blob, size) : 0;
}

// The peer's answer to the host's probe. Size is compared before the checksum is computed, and 1
// is returned only after the local pin is sealed; a seal that fails counts as no match.
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum) {
    if (!s_kf.episode || !np_rb_episode_running()) return 0;
    const uint32_t L = np_rb_episode_load();
    size_t n = 0;
    const uint8_t* blob = ring_blob(L, &n);
    if (!blob || n != size || qnet_checksum(blob, n) != checksum) return 0;
    np_rb_media_crc_note(L, size, checksum);
    if (!rb_media_kf_seal_local(L)) return 0;
    s_kf.peer_match_through = std::max(s_kf.peer_match_through, L);
    return 1;
}

// Returns 1 when the call belonged to a media episode, even if the bytes were refused or the
// install failed; it is not a success flag.
int psx_netplay_rb_media_kf_on_ready(const uint8_t* bytes, size_t size) {
    if (!s_kf.episode) return 0;
    const uint32_t L = np_rb_episode_load();
    if (!s_kf.ready && bytes && size) {
        char why[256];
        // Checked before anything is replaced, so a container that does not fit this machine
        // leaves pin and ring as they were and ends the episode.
        if (!fits(bytes, size, why, sizeof why)) {
            platform::log_raw("kestrivel: rb MEDIA-KF install reject load=%u bytes=%zu \xE2\x80\x94 %s\n", L, size, why);
            s_kf.sending = false;
            np_rb_abort_episode("MEDIA-KF install integrity reject");
            return 1;
        }
        if (rb_install_media_kf_bytes(L, bytes, size))
            platform::log_raw("kestrivel: rb MEDIA-KF installed load=%u bytes=%zu\n", L, size);
        else
            platform::log_raw("kestrivel: rb MEDIA-KF install FAILED load=%u bytes=%zu\n", L, size);
    } else if (!s_kf.ready) {
        // No bytes came with the call, so the seat's own snapshot becomes the pin.
        rb_media_kf_seal_local(L);
    }
    s_kf.sending = false;
    return 1;
}

// Advances one stage per call: probe, wait for the replies, then seal locally or start the
// transfer. Each early return leaves the flags so that the next call resumes at the right stage.
void np_rb_media_kf_host_step() {
    if (!s_kf.episode || s_kf.ready || !np_rb_episode_running() || !g_np.session) return;
    if (g_np.local_slot > 0) return;
    QNetSession* s = g_np.session;
    // Before arming, a busy state channel belongs to something else; once armed, the probe itself
    // may be what keeps it busy.
    if (qnet_session_state_busy(s) && !s_kf.host_armed && !s_kf.sending) return;
    if (s_kf.sending) return;
    const uint32_t L = np_rb_episode_load();
    size_t size = 0;
    const uint8_t* blob = ring_blob(L, &size);
    if (!blob) {
        // The step is retried while the snapshot is absent, so the line is logged once per load
        // tick. The separate valid flag is needed because tick 0 could be a real value.
        if (!s_kf.no_snap_logged_valid || s_kf.no_snap_logged != L) {
            s_kf.no_snap_logged_valid = true;
            s_kf.no_snap_logged = L;
            platform::log_raw("kestrivel: rb MEDIA-KF host \xE2\x80\x94 no snap at load=%u\n", L);
        }
        return;
    }
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    // A zero in either value means the machine's identity is not known yet, and no container could
    // be checked against it.
    if (!bios || !entry) {
        platform::log_raw("kestrivel: rb MEDIA-KF host \xE2\x80\x94 integrity unset (bios=%08x entry=%08x)\n", bios, entry);
        np_rb_abort_episode("MEDIA-KF integrity unset");
        return;
    }
    char why[256];
    if (!fits(blob, size, why, sizeof why)) {
        platform::log_raw("kestrivel: rb MEDIA-KF host \xE2\x80\x94 snap reject load=%u \xE2\x80\x94 %s\n", L, why);
        np_rb_abort_episode("MEDIA-KF snap integrity reject");
        return;
    }
    if (!s_kf.host_armed) {
        const uint32_t crc = qnet_checksum(blob, size);
        // If the probe cannot start, host_armed stays false and the next call tries again.
        if (qnet_session_state_probe(s, 3, 0, uint32_t(size), crc) == 0) {
            s_kf.host_armed = true;
            platform::log_raw("kestrivel: rb MEDIA-KF probe load=%u bytes=%zu crc=%08x\n", L, size, crc);
        }
        return;
    }
    int all = 0;
    if (!qnet_session_state_probe_take_reply(s, &all)) return;
    // The probe is finished before a transfer is begun on the same session.
    qnet_session_state_probe_finish(s);
    // Every peer reported equal bytes, so nothing is sent and the host pins its own snapshot.
    if (all) {
        rb_media_kf_seal_local(L);
        s_kf.peer_match_through = std::max(s_kf.peer_match_through, L);
        platform::log_raw("kestrivel: rb MEDIA-KF hash match load=%u \xE2\x80\x94 local pin sealed\n", L);
        return;
    }
    if (qnet_session_state_begin(s, 3, 0, blob, uint32_t(size)) == 0) {
        s_kf.sending = true;
        rb_media_kf_seal_local(L);
        platform::log_raw("kestrivel: rb MEDIA-KF transfer start load=%u bytes=%zu\n", L, size);
    } else {
        platform::log_raw("kestrivel: rb MEDIA-KF begin FAILED load=%u\n", L);
        // Disarming sends the next call back to the probe, since its reply has already been taken.
        s_kf.host_armed = false;
    }
}
