// Content agreement: before any barrier, card or tick work both machines prove they run the same
// content (mods, options, media) by exchanging the 256-bit content identity in four parts.
#include <cstdio>
#include <cstring>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/log.h"
#include "platform/text.h"
#include "psx/checksum.h"

// Turns a content hash into a SHA-256 identity, splits it into eight 32-bit words and trades them
// with the other seats as flagged sync messages. Arming resets the shared state and must come
// before pumping, since an unarmed agreement counts as complete. The pump feeds received parts to
// the note function, which updates the seat masks or latches a mismatch, and resends the local
// parts on a timer. The completion, stall and mismatch queries read that same state.
NetplayContentAgreement s_content;
// Zero means nothing has been sent since arming, so the next pump sends without waiting.
uint64_t s_content_send_ms = 0;

namespace {

// When this machine first saw the mismatch, and whether a peer said it saw one too.
uint64_t s_mismatch_ms = 0;
bool s_peer_saw_mismatch = false;

}  // namespace

namespace {

constexpr uint32_t kContentTag = 0x504D4431u;
constexpr uint8_t kContentKind = 4;
// Mixed into every identity so that only machines of one build agree.
constexpr char kDomain[] = "kestrivel-netplay-content";  // 25 characters
constexpr char kBuildIdentity[] = "4b657374726976656c2d6e6574706c61792d6c6f636b737465702d7630303031";

static_assert(sizeof kDomain - 1 == 25);
static_assert(sizeof kBuildIdentity - 1 == 64);

uint64_t now_ms() { return qnet_os_monotonic_ms(); }

// Part p carries words 2p and 2p+1, so part 2 holds words 4 and 5. Once a mismatch is latched the
// high bit is set as well, making that part byte 0x82.
void send_content(QNetSession* s) {
    for (uint8_t part = 0; part < 4; ++part)
        qnet_session_send_rb_sync(s, kContentTag, s_content.words[2 * part], s_content.words[2 * part + 1],
                                  s_content.agreed_mask, s_content.local_slot, kContentKind,
                                  uint8_t(part | (s_content.mismatch ? 0x80 : 0)));
}

// Local completion doesn't prove that the peers have heard enough, so sending goes on until this
// machine and each other expected seat are past tick 90. A mismatch keeps completion false, so the
// flagged parts keep going out.
bool sending_done(QNetSession* s) {
    if (!np_content_complete() || qnet_session_sim_tick(s) <= 90) return false;
    for (int seat = 0; seat <= 8; ++seat) {
        if (seat == s_content.local_slot || !((s_content.expected_mask >> seat) & 1u)) continue;
        uint32_t tip = 0;
        if (!qnet_session_remote_tip(s, seat, &tip) || tip <= 90) return false;
    }
    return true;
}

}  // namespace

// Returns 0 and leaves out untouched unless the hash is null, empty or exactly 64 hex digits.
// Letter case doesn't affect the result.
int np_content_identity(const char* content_hash, char out[65]) {
    char lowered[65] = "";
    const size_t n = content_hash ? std::strlen(content_hash) : 0;
    if (n != 0 && n != 64) return 0;
    for (size_t i = 0; i < n; ++i) {
        if (platform::text_hex_digit(content_hash[i]) < 0) return 0;
        lowered[i] = char(content_hash[i] >= 'A' && content_hash[i] <= 'F' ? content_hash[i] - 'A' + 'a' : content_hash[i]);
    }
    PsxSha256Context c;
    psx_sha256_init(&c);
    psx_sha256_update(&c, kDomain, 25);
    psx_sha256_update(&c, kBuildIdentity, 64);
    psx_sha256_update(&c, lowered, n);
    uint8_t digest[32];
    psx_sha256_final(&c, digest);
    // Each call writes two digits and a terminator that the next one overwrites; the last
    // terminator lands at out[64], hence the 65 bytes.
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return 1;
}

int np_content_arm(const char* identity, uint32_t occupied_mask, int local_slot) {
    s_content = NetplayContentAgreement{};
    s_content_send_ms = 0;
    s_mismatch_ms = 0;
    s_peer_saw_mismatch = false;
    if (!identity || !identity[0]) return 0;
    // Nine seats, 0 to 8, fit in the mask 0x1FF.
    if (std::strlen(identity) != 64 || occupied_mask > 0x1FFu) return -1;
    for (int w = 0; w < 8; ++w) {
        uint32_t v = 0;
        for (int d = 0; d < 8; ++d) {
            const int h = platform::text_hex_digit(identity[8 * w + d]);
            if (h < 0) return -1;
            // The first digit ends up most significant: "0000001f" becomes 0x1F.
            v = v << 4 | uint32_t(h);
        }
        s_content.words[w] = v;
    }
    const int slot = local_slot < 0 ? 0 : local_slot > 8 ? 8 : local_slot;
    // Set only after the whole identity has parsed, so a -1 return leaves the agreement disabled.
    s_content.enabled = 1;
    s_content.local_slot = uint8_t(slot);
    s_content.agreed_mask = 1u << slot;
    s_content.expected_mask = occupied_mask | (1u << slot);
    return 0;
}

// Agreement must hold both ways: this side has matched each expected seat, and each other seat has
// reported the same. With expected mask 0x3 and local slot 0, confirmed_mask needs bit 1.
bool np_content_complete() {
    if (!s_content.enabled) return true;
    if (s_content.mismatch || s_content.agreed_mask != s_content.expected_mask) return false;
    const uint32_t others = s_content.expected_mask & ~(1u << s_content.local_slot);
    return (s_content.confirmed_mask & others) == others;
}

const char* np_content_stall_tag() {
    if (!s_content.enabled) return nullptr;
    if (s_content.mismatch) return "content_mismatch";
    return np_content_complete() ? nullptr : "content_agreement";
}

// Returns 0 if the message isn't for this exchange and 1 if it was consumed, including when its
// seat is ignored.
int psx_netplay_content_note(uint32_t tag, uint32_t w0, uint32_t w1, uint32_t sender_agreed, int seat, int kind,
                             int part) {
    if (!s_content.enabled || kind != kContentKind || tag != kContentTag) return 0;
    if (seat < 0 || seat > 8 || seat == s_content.local_slot || !((s_content.expected_mask >> seat) & 1u)) return 1;
    const int p = part & 3;
    if (!(part & 0x80) && w0 == s_content.words[2 * p] && w1 == s_content.words[2 * p + 1]) {
        s_content.parts_seen[seat] = uint8_t(s_content.parts_seen[seat] | (1u << p));
        // Repeated parts set the same bit again, so a seat agrees only after all four different
        // parts have matched.
        if (s_content.parts_seen[seat] == 0x0F) s_content.agreed_mask |= 1u << seat;
        if ((sender_agreed & s_content.expected_mask) == s_content.expected_mask) s_content.confirmed_mask |= 1u << seat;
        return 1;
    }
    if (!s_content.mismatch) {
        platform::log_error("%s content differs between peers; choose matching mods, options and media before "
                            "restarting.",
                            g_np.ice_transport || g_np.ice_hub ? "Online" : "LAN");
        s_mismatch_ms = now_ms();
        if (!s_mismatch_ms) s_mismatch_ms = 1;
    }
    if (part & 0x80) s_peer_saw_mismatch = true;
    const bool first = !s_content.mismatch;
    // Must follow the read into first and precede the send, because send_content takes the 0x80
    // flag from this field.
    s_content.mismatch = 1;
    // The peer hears it at once, before this side can end the match.
    if (first && g_np.session) {
        send_content(g_np.session);
        s_content_send_ms = now_ms();
    }
    return 1;
}

int psx_netplay_content_mismatch_final() {
    if (!s_content.enabled || !s_content.mismatch) return 0;
    // Until the peer has said it saw the mismatch too (or a second and a half passed), this side keeps
    // sending its parts flagged, so that the other player learns why the match ends.
    return s_peer_saw_mismatch || now_ms() - s_mismatch_ms >= 1500 ? 1 : 0;
}

bool np_content_pump() {
    if (!s_content.enabled) return true;
    QNetSession* s = g_np.session;
    if (qnet_session_is_running(s) && !g_np.rollback_mode) {
        uint32_t tag = 0, w0 = 0, w1 = 0, agreed = 0;
        uint8_t seat = 0, kind = 0, part = 0;
        while (qnet_session_take_rb_sync(s, &tag, &w0, &w1, &agreed, &seat, &kind, &part))
            psx_netplay_content_note(tag, w0, w1, agreed, seat, kind, part);
    }
    if (!sending_done(s)) {
        const uint64_t now = now_ms();
        // Resends are at least 100 ms apart, which replaces lost parts without sending on each
        // pump.
        if (s_content_send_ms == 0 || now - s_content_send_ms >= 100) {
            send_content(s);
            s_content_send_ms = now ? now : 1;
        }
    }
    return np_content_complete();
}
