// The waiting room's round trip to one other player over its own ICE agent, with one switch to
// relay-only when the direct path stalls.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/qnet/qnet_host_ice.h"

namespace {

constexpr const char* kMagic = "QNETIR2";
// A direct attempt that is not up 3500 ms after start_ms gives way to the relay restart; at 3499
// ms the pump still waits.
constexpr uint64_t kRelayAfterMs = 3500;
constexpr uint64_t kPingEveryMs = 250;

void set_path(QNetIceRtt* r, const char* text) { std::snprintf(r->path, sizeof r->path, "%s", text); }

// Drains what has arrived, answers 'P' with a 'Q' that carries the same stamp back, and turns a
// received 'Q' into a sample. The stamp returns to the side that made it, so the two clocks need
// not agree. With prober at 0 a side only answers.
void measure(QNetIceRtt* r, uint64_t now) {
    char path[16];
    qnet_ice_agent_selected_info(r->agent, path, sizeof path, nullptr, 0, nullptr, 0);
    set_path(r, path);
    uint8_t buf[64];
    size_t n = 0;
    uint64_t arrival = 0;
    while (qnet_ice_agent_recv_at(r->agent, buf, sizeof buf, &n, &arrival) == 0) {
        char kind = 0;
        uint64_t stamp = 0;
        uint32_t wait = 0;
        if (qnet_ice_probe_parse(buf, n, kMagic, &kind, &stamp, &wait) != 0) continue;
        if (kind == 'P') {
            char pong[48];
            // The answer tells how long the ping waited here: arrival 1000 and now 1012 give 12.
            // An arrival later than now gives 0, as the unsigned difference would wrap.
            const int len = qnet_ice_probe_format(pong, sizeof pong, kMagic, 'Q', stamp,
                                                  uint32_t(now > arrival ? now - arrival : 0));
            if (len > 0) qnet_ice_agent_send(r->agent, reinterpret_cast<const uint8_t*>(pong), size_t(len));
        } else if (kind == 'Q') {
            const int sample = qnet_ice_probe_sample(stamp, arrival, wait);
            if (sample < 0) continue;
            // Keeps the smallest sample, and -1 means none yet: 40, 35, 60 leave 35 with samples
            // at 3.
            if (r->rtt_ms < 0 || sample < r->rtt_ms) r->rtt_ms = sample;
            ++r->samples;
        }
    }
    if (r->prober && now >= r->next_ping_ms) {
        char ping[48];
        const int len = qnet_ice_probe_format(ping, sizeof ping, kMagic, 'P', now, 0);
        if (len > 0) qnet_ice_agent_send(r->agent, reinterpret_cast<const uint8_t*>(ping), size_t(len));
        // Counted from now and not from the missed due time, so a late pump sends one ping and no
        // burst.
        r->next_ping_ms = now + kPingEveryMs;
    }
}

}  // namespace

int qnet_ice_rtt_open(QNetIceRtt** out, const QNetIceConfig* config, QNetIceSignalFn on_signal, void* user) {
    if (!out || !config) return -1;
    *out = nullptr;
    // The zeroed fields matter: an empty path reads as "pending", and next_ping_ms at 0 makes the
    // first ping due at once.
    auto* r = static_cast<QNetIceRtt*>(std::calloc(1, sizeof(QNetIceRtt)));
    if (!r) return -1;
    r->on_signal = on_signal;
    r->user = user;
    r->prober = config->gather_at_once ? 1 : 0;
    r->rtt_ms = -1;
    r->start_ms = qnet_ice_now_ms();
    r->agent = qnet_ice_agent_create(config, on_signal, user);
    if (!r->agent || qnet_ice_agent_start_gathering(r->agent) != 0) {
        qnet_ice_agent_destroy(r->agent);
        std::free(r);
        return -1;
    }
    *out = r;
    return 0;
}

void qnet_ice_rtt_close(QNetIceRtt** rtt) {
    if (!rtt || !*rtt) return;
    qnet_ice_agent_destroy((*rtt)->agent);
    std::free(*rtt);
    *rtt = nullptr;
}

void qnet_ice_rtt_push_signal(QNetIceRtt* rtt, const QNetSignal* signal) {
    if (rtt) qnet_ice_agent_push_signal(rtt->agent, signal);
}

void qnet_ice_rtt_pump(QNetIceRtt* r) {
    if (!r || !r->agent) return;
    const uint64_t now = qnet_ice_now_ms();
    qnet_ice_agent_poll(r->agent);
    int state = qnet_ice_agent_state(r->agent);
    const bool up = state == QNET_ICE_CONNECTED || state == QNET_ICE_COMPLETED;
    if (!r->relay_fallback_tried && !qnet_ice_agent_is_force_relay(r->agent) && qnet_ice_agent_has_turn(r->agent) &&
        !up) {
        if (state == QNET_ICE_FAILED) {
            set_path(r, "failed");
            return;
        }
        // start_ms moves only at open and at the relay restart, so a direct link that drops after
        // this time switches without a new wait.
        if (now - r->start_ms < kRelayAfterMs) return;
        // Set before the restart is tried, so a restart that fails is not repeated on each pump.
        r->relay_fallback_tried = 1;
        if (qnet_ice_agent_restart_force_relay(r->agent) == 0) {
            // The minimum and the count of the direct path are dropped, or a shorter direct trip
            // would hide the relay's.
            r->start_ms = now;
            r->rtt_ms = -1;
            r->samples = 0;
            set_path(r, "pending");
        }
        // Reads the state anew, since the one taken above belongs to the agent before the restart.
        qnet_ice_agent_poll(r->agent);
        state = qnet_ice_agent_state(r->agent);
    }
    if (state == QNET_ICE_CONNECTED || state == QNET_ICE_COMPLETED)
        measure(r, now);
    else if (state == QNET_ICE_FAILED)
        set_path(r, "failed");
}

int qnet_ice_rtt_state(const QNetIceRtt* rtt) { return rtt ? qnet_ice_agent_state(rtt->agent) : 0; }
int qnet_ice_rtt_ms(const QNetIceRtt* rtt) { return rtt ? rtt->rtt_ms : -1; }
uint32_t qnet_ice_rtt_samples(const QNetIceRtt* rtt) { return rtt ? rtt->samples : 0; }

void qnet_ice_rtt_selected_path(const QNetIceRtt* rtt, char* out, size_t size) {
    if (!out || !size) return;
    std::snprintf(out, size, "%s", !rtt ? "none" : rtt->path[0] ? rtt->path : "pending");
}
