/*
 * Delays and drops received datagrams to imitate a poor link, set up from environment variables. A
 * datagram goes into qnet_netsim_hold, which drops it or gives it a slot and a due time, and comes
 * out of qnet_netsim_due once that time has passed. The queue count must match the slots in use,
 * because both scans stop after that many. Jitter can make datagrams come out in another order
 * than they went in.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "netplay/qnet/qnet_transport.h"

namespace {

constexpr uint32_t kLatencyCeilingMs = 2000;
constexpr uint64_t kHeartbeatMs = 10000;

// Unset, empty, malformed and too large values all read as 0, so "20ms" counts as not set.
uint32_t env_u32(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (end == v || *end || n > 0xFFFFFFFFul) return 0;
    return uint32_t(n);
}

// A xorshift step: a zero state would stay zero for good, so the seed must not be zero.
uint32_t next(QNetLinkSim* s) {
    uint32_t x = s->rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s->rng = x;
    return x;
}

void print_engaged(const QNetLinkSim* s) {
    std::fprintf(stderr,
                 "qnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; "
                 "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
                 s->latency_ms, s->jitter_ms, s->loss_pct, (unsigned long long)s->held,
                 (unsigned long long)s->dropped, (unsigned long long)s->overflow, s->peak, unsigned(kQNetSimSlots));
    std::fflush(stderr);
}

}  // namespace

QNetLinkSim* qnet_netsim_create() {
    uint32_t latency = env_u32("QNET_SIM_LATENCY_MS");
    uint32_t loss = env_u32("QNET_SIM_LOSS_PCT");
    // Jitter alone does not engage the simulator; latency or loss has to be set.
    if (latency == 0 && loss == 0) return nullptr;
    if (loss > 90) {
        std::fprintf(stderr,
                     "qnet: QNET_SIM_LOSS_PCT=%u clamped to 90 \xE2\x80\x94 above that the handshakes never complete "
                     "and the run measures nothing\n",
                     loss);
        std::fflush(stderr);
        loss = 90;
    }
    if (latency > kLatencyCeilingMs) {
        std::fprintf(stderr,
                     "qnet: QNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling \xE2\x80\x94 refusing to engage (a hold "
                     "that long is indistinguishable from a hung link)\n",
                     latency, kLatencyCeilingMs);
        std::fflush(stderr);
        return nullptr;
    }
    uint32_t jitter = env_u32("QNET_SIM_JITTER_MS");
    // Keeping jitter at or below latency stops the unsigned subtraction in qnet_netsim_hold from
    // wrapping.
    if (jitter > latency) {
        std::fprintf(stderr,
                     "qnet: QNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative "
                     "delay)\n",
                     jitter, latency);
        std::fflush(stderr);
        jitter = latency;
    }
    // The zeroed block starts with its slots free and its counters at 0.
    auto* s = static_cast<QNetLinkSim*>(std::calloc(1, sizeof(QNetLinkSim)));
    if (!s) return nullptr;
    s->latency_ms = latency;
    s->jitter_ms = jitter;
    s->loss_pct = loss;
    const uint32_t seed = env_u32("QNET_SIM_SEED");
    s->rng = seed ? seed : 0x5EED1234u;
    print_engaged(s);
    s->next_heartbeat_ms = qnet_os_monotonic_ms() + kHeartbeatMs;
    return s;
}

void qnet_netsim_destroy(QNetLinkSim* sim) {
    if (!sim) return;
    std::fprintf(stderr, "qnet: link simulator released \xE2\x80\x94 held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
                 (unsigned long long)sim->held, (unsigned long long)sim->dropped,
                 (unsigned long long)sim->overflow, sim->peak);
    std::fflush(stderr);
    std::free(sim);
}

// Returns 1 when the simulator has taken the datagram, whether held or dropped, and 0 when the
// caller still has to deliver it: no simulator, an unacceptable length or a full queue.
int qnet_netsim_hold(QNetLinkSim* sim, const uint8_t* bytes, size_t length, const sockaddr_in* source,
                     uint64_t arrival_ms) {
    if (!sim || !bytes || length < 1 || length > kQNetMaxDatagram) return 0;
    // With 5 percent loss, remainders 0 to 4 are dropped. At zero loss no random number is drawn.
    if (sim->loss_pct > 0 && next(sim) % 100 < sim->loss_pct) {
        ++sim->dropped;
        return 1;
    }
    int free_slot = -1;
    for (int i = 0; i < kQNetSimSlots && free_slot < 0; ++i)
        if (!sim->slots[i].in_use) free_slot = i;
    if (free_slot < 0) {
        ++sim->overflow;
        std::fprintf(stderr,
                     "qnet: LINK SIMULATOR OVERFLOW \xE2\x80\x94 hold queue full at %u, delivering undelayed (total "
                     "%llu). Timings in this run are NOT the configured ones.\n",
                     unsigned(kQNetSimSlots), (unsigned long long)sim->overflow);
        std::fflush(stderr);
        return 0;
    }
    uint32_t delay = sim->latency_ms;
    // Latency 100 and jitter 20 give 80 plus 0 to 40, so 80 to 120 ms.
    if (sim->jitter_ms > 0) delay = sim->latency_ms - sim->jitter_ms + next(sim) % (2 * sim->jitter_ms + 1);
    QNetLinkSimSlot& slot = sim->slots[free_slot];
    std::memcpy(sim->data[free_slot], bytes, length);
    slot.length = length;
    const uint64_t now = qnet_os_monotonic_ms();
    // Counts from arrival, so time already spent waiting to be read is part of the delay: arrival
    // 1000, read at 1006 and delay 100 make it due at 1100. A missing or future arrival time falls
    // back to now.
    slot.due_ms = (arrival_ms && arrival_ms <= now ? arrival_ms : now) + delay;
    if (source)
        slot.source = *source;
    else
        std::memset(&slot.source, 0, sizeof slot.source);
    slot.in_use = 1;
    ++sim->held;
    ++sim->queue;
    if (sim->queue > sim->peak) sim->peak = sim->queue;
    return 1;
}

int qnet_netsim_due(QNetLinkSim* sim, uint8_t* out, size_t capacity, sockaddr_in* source) {
    if (!sim) return 0;
    const uint64_t now = qnet_os_monotonic_ms();
    // Remembers how far delivery has been offered; qnet_netsim_next_due_ms looks only beyond this
    // point.
    sim->offered_ms = std::max(sim->offered_ms, now);
    int best = -1;
    // Slots are taken lowest first, so the held ones gather at the front: stop after the last of them.
    uint32_t seen = 0;
    for (int i = 0; i < kQNetSimSlots && seen < sim->queue; ++i) {
        const QNetLinkSimSlot& s = sim->slots[i];
        if (!s.in_use) continue;
        ++seen;
        // Takes the earliest due time; on a tie the lowest slot wins, which need not be the first
        // to arrive.
        if (s.due_ms <= now && (best < 0 || s.due_ms < sim->slots[best].due_ms)) best = i;
    }
    if (best < 0) return 0;
    QNetLinkSimSlot& s = sim->slots[best];
    // The slot is released before the size check, so a datagram too large for the buffer is
    // discarded rather than offered again.
    s.in_use = 0;
    --sim->queue;
    if (!out || s.length > capacity) {
        std::fprintf(stderr,
                     "qnet: link simulator dropping a %u-byte datagram into a %u-byte buffer \xE2\x80\x94 this is a "
                     "caller bug, not simulated loss\n",
                     unsigned(s.length), unsigned(capacity));
        std::fflush(stderr);
        return 0;
    }
    std::memcpy(out, sim->data[best], s.length);
    if (source) *source = s.source;
    return int(s.length);
}

// Gives UINT64_MAX when nothing lies ahead. Datagrams already due at the last qnet_netsim_due call
// are left out, so take those before waiting for this time.
uint64_t qnet_netsim_next_due_ms(const QNetLinkSim* sim) {
    uint64_t due = UINT64_MAX;
    uint32_t seen = 0;
    for (int i = 0; sim && i < kQNetSimSlots && seen < sim->queue; ++i) {
        if (!sim->slots[i].in_use) continue;
        ++seen;
        if (sim->slots[i].due_ms > sim->offered_ms) due = std::min(due, sim->slots[i].due_ms);
    }
    return due;
}

void qnet_netsim_heartbeat(QNetLinkSim* sim) {
    if (!sim) return;
    const uint64_t now = qnet_os_monotonic_ms();
    if (now < sim->next_heartbeat_ms) return;
    // Counted from now, so a long gap between calls prints one line instead of several to catch
    // up.
    sim->next_heartbeat_ms = now + kHeartbeatMs;
    print_engaged(sim);
}
