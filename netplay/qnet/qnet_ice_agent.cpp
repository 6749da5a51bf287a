// One ICE agent over libnice. libnice calls back on a GLib loop that runs on a thread of ours; the
// callbacks only fill locked queues, and the owner drains them and emits signals from its own thread.
// libnice is opened by the first agent (qnet_nice_calls); everything here runs with an agent, so
// with the library loaded.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <new>
#include <thread>

#include "netplay/qnet/qnet_ice.h"
#include "netplay/qnet/qnet_nice_calls.h"
#include "netplay/qnet/qnet_os.h"

namespace {

// The receive ring is stored inside the agent record, so 256 slots of 2048 bytes add 524288 bytes
// to each QNetIceAgent. Raising either number grows every agent, and the record belongs on the
// heap, where qnet_ice_agent_create puts it.
constexpr int kRecvSlots = 256;
constexpr size_t kMaxDatagram = 2048;
// The ring and the array on the stack of qnet_ice_agent_poll both take this size, so one poll can
// empty a full ring. That array is 32 times 280, or 8960 bytes.
constexpr int kCandidateSlots = 32;
constexpr size_t kCandidateLine = 280;
// libnice's own count (3 sends 500 ms apart, doubling) gives a TURN allocation 2 s, too little on a
// slow path to a real server; one more send waits 4.5 s, still well inside every caller's deadline.
constexpr guint kRelayOnlyStunRetransmissions = 4;
// How long an agent's end waits for its TURN server to take the allocations back: a loopback or
// nearby server answers within tens of milliseconds; a dead one is left to expire them, since a
// player who quits must not wait on it.
constexpr auto kTurnReleaseWait = std::chrono::milliseconds(200);

struct RecvSlot {
    uint8_t data[kMaxDatagram];
    uint32_t length;
    uint64_t arrival_ms;
};

// One libnice agent with the GLib context and thread it runs on; rebuilt as a whole.
struct NiceRuntime {
    GMainContext* context = nullptr;
    NiceAgent* nice = nullptr;
    guint stream = 0;
    std::thread thread;
    // Ends the thread's loop. The owner sets it and then wakes the context, because the loop may
    // be blocked waiting for events; on_closed sets it from the loop itself and needs no wakeup.
    std::atomic<bool> stop{false};
    // The close that gives the TURN allocations back, ended on the agent's loop. A close the owner
    // stops waiting for goes on there: the agent's loop lets go of the owner's record (handed_over,
    // orphaned), the owner lets go of the runtime (owner_gone), and the thread ends the runtime
    // itself once both have happened and the close is over.
    std::mutex close_lock;
    std::condition_variable close_done;
    bool closed = false, orphaned = false, handed_over = false, owner_gone = false;
    // Serves only as the match key for disconnecting the signal handlers in
    // hand_over_on_agent_loop; it is not dereferenced through this field.
    void* owner = nullptr;
};

}  // namespace

// The lock guards what libnice callbacks share with the owner: both rings, the selected pair,
// pair_logged, gathering_done_pending, local_relay_candidates, gather_failed and recv_drops.
// force_relay is changed under it after creation, because callbacks read it. The runtime pointer,
// the emit pair, frozen and the gathering_started and gathering_pending flags belong to the
// owner's thread and are used without the lock. The TURN host and port are read by callbacks but
// written only before the first runtime is built.
struct QNetIceAgent {
    NiceRuntime* runtime;
    std::mutex lock;
    std::atomic<int> state;
    QNetIceSignalFn emit;
    void* emit_user;
    int gathering_done_pending;
    int frozen;
    uint32_t recv_drops;
    int remote_description_set;
    RecvSlot recv_ring[kRecvSlots];
    // Read and write are equal both when the ring is empty and when it is full, so the count is
    // what tells the two apart. The candidate ring works the same way.
    int recv_read, recv_write, recv_count;
    char candidate_ring[kCandidateSlots][kCandidateLine];
    int candidate_read, candidate_write, candidate_count;
    char stun_host[128];
    char turn_host[128];
    char turn_user[192];
    char turn_password[128];
    char bind_address[64];
    int has_turn;
    uint16_t stun_port, turn_port, local_port;
    int gather_at_once, gathering_started, gathering_pending, pair_logged, force_relay, relay_fallback_done;
    // Fed by trickled candidates (signal type 4), not by candidates inside a remote description.
    // qnet_ice_agent_remote_only_private compares the two counts.
    uint32_t remote_candidates, public_remote_candidates;
    // Relay candidates libnice found this round, and whether gathering ended without the one a
    // relay-only agent needs (then the agent stays failed whatever libnice reports later).
    uint32_t local_relay_candidates;
    int gather_failed;
    int block_direct;
    // The selected pair as libnice last reported it (candidate lines and "address:port").
    char selected_local[512], selected_remote[512];
    char selected_local_address[96], selected_remote_address[96];
};

namespace {

const QNetNiceCalls& lib() { return *qnet_nice_calls(); }

// Cuts text that does not fit and still terminates it; a null source gives an empty string.
void copy_text(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

void log_line(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// libnice takes numeric addresses only.
bool numeric_address(const char* host, uint16_t port, char* out, size_t size) {
    sockaddr_in address{};
    if (qnet_os_resolve_sockaddr(host, port, &address) != 0) return false;
    return inet_ntop(AF_INET, &address.sin_addr, out, socklen_t(size)) != nullptr;
}

void candidate_line(NiceAgent* nice, NiceCandidate* candidate, char* out, size_t size) {
    out[0] = '\0';
    if (!candidate) return;
    // The string is allocated by GLib and must go back through g_free. If none is returned,
    // copy_text leaves the output empty, and on_candidate skips an empty line.
    gchar* line = lib().nice_agent_generate_local_candidate_sdp(nice, candidate);
    copy_text(out, size, line);
    lib().g_free(line);
}

void candidate_address(const NiceCandidate* candidate, char* out, size_t size) {
    out[0] = '\0';
    if (!candidate) return;
    char ip[NICE_ADDRESS_STRING_LEN];
    lib().nice_address_to_string(&candidate->addr, ip);
    std::snprintf(out, size, "%s:%u", ip, lib().nice_address_get_port(&candidate->addr));
}

// All libnice calls and formatting happen on local buffers before a->lock is taken. libnice may
// run our callbacks inside a call, and they take the same non-recursive mutex, so no libnice call
// should be made while holding it.
void remember_pair(QNetIceAgent* a, NiceAgent* nice, NiceCandidate* local, NiceCandidate* remote) {
    char l[512], r[512], la[96], ra[96];
    candidate_line(nice, local, l, sizeof l);
    candidate_line(nice, remote, r, sizeof r);
    candidate_address(local, la, sizeof la);
    candidate_address(remote, ra, sizeof ra);
    std::lock_guard<std::mutex> guard(a->lock);
    copy_text(a->selected_local, sizeof a->selected_local, l);
    copy_text(a->selected_remote, sizeof a->selected_remote, r);
    copy_text(a->selected_local_address, sizeof a->selected_local_address, la);
    copy_text(a->selected_remote_address, sizeof a->selected_remote_address, ra);
}

void log_selected_pair(QNetIceAgent* a, NiceAgent* nice, guint stream) {
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    // Asks libnice for the current pair so that the log does not depend on on_selected_pair having
    // run first. If libnice has none, the pair stored last is logged. remember_pair takes the lock
    // itself, so it must come before the guard below.
    if (lib().nice_agent_get_selected_pair(nice, stream, 1, &local, &remote)) remember_pair(a, nice, local, remote);
    char l[512], r[512], la[96], ra[96];
    int force_relay = 0;
    {
        std::lock_guard<std::mutex> guard(a->lock);
        // One line per ICE round: the connected state and the completed state both lead here, and
        // the second one stops. reset_after_destroy clears the flag for the next round.
        if (a->pair_logged) return;
        a->pair_logged = 1;
        force_relay = a->force_relay;
        copy_text(l, sizeof l, a->selected_local);
        copy_text(r, sizeof r, a->selected_remote);
        copy_text(la, sizeof la, a->selected_local_address);
        copy_text(ra, sizeof ra, a->selected_remote_address);
    }
    char text[1400];
    std::snprintf(text, sizeof text, "qnet_ice: selected candidates\n  local:  %s\n  remote: %s\n", l[0] ? l : "(none)",
                  r[0] ? r : "(none)");
    log_line(text);
    const char* local_type = qnet_ice_candidate_type(l);
    const char* remote_type = qnet_ice_candidate_type(r);
    if (force_relay && !(std::strcmp(local_type, "relay") == 0 && std::strcmp(remote_type, "relay") == 0)) {
        std::snprintf(text, sizeof text,
                      "qnet_ice: force_relay but pair is local=%s remote=%s (libnice still gathers local host; "
                      "non-relay was stripped from signaled SDP/trickle)\n",
                      local_type, remote_type);
        log_line(text);
    }
    if (la[0] || ra[0]) {
        std::snprintf(text, sizeof text, "qnet_ice: selected addresses local=%s remote=%s\n", la[0] ? la : "(none)",
                      ra[0] ? ra : "(none)");
        log_line(text);
    }
}

// ---- libnice callbacks (the agent's GLib thread, or the caller's thread inside a libnice call) ----

void on_state_changed(NiceAgent* nice, guint stream, guint, guint state, gpointer user) {
    auto* a = static_cast<QNetIceAgent*>(user);
    // libnice's component states 1 to 5 keep their numbers; 0 (disconnected) and any value outside
    // the range become 0.
    const int mapped = state >= 1 && state <= 5 ? int(state) : 0;
    {
        std::lock_guard<std::mutex> guard(a->lock);
        // The check and the store share one lock, so a late state report cannot overwrite the
        // failure that on_gathering_done stored.
        if (a->gather_failed) return;
        a->state.store(mapped);
    }
    if (mapped == QNET_ICE_CONNECTED || mapped == QNET_ICE_COMPLETED) log_selected_pair(a, nice, stream);
    if (mapped == QNET_ICE_FAILED) log_line("qnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

void on_selected_pair(NiceAgent* nice, guint, guint, NiceCandidate* local, NiceCandidate* remote, gpointer user) {
    remember_pair(static_cast<QNetIceAgent*>(user), nice, local, remote);
}

void on_candidate(NiceAgent* nice, NiceCandidate* candidate, gpointer user) {
    auto* a = static_cast<QNetIceAgent*>(user);
    char line[kCandidateLine];
    candidate_line(nice, candidate, line, sizeof line);
    std::lock_guard<std::mutex> guard(a->lock);
    if (a->force_relay && !std::strstr(line, " typ relay")) return;
    if (!line[0]) return;
    // Counted in every mode, not just relay-only: release_turn_allocations uses the count to
    // decide whether the TURN server holds anything to give back.
    if (std::strstr(line, " typ relay")) ++a->local_relay_candidates;
    // A full ring gives up its oldest line. With 32 queued from slot 0, read and write are both 0;
    // the next candidate moves read to 1, is stored in slot 0, moves write to 1 and leaves the
    // count at 32.
    if (a->candidate_count == kCandidateSlots) {
        a->candidate_read = (a->candidate_read + 1) % kCandidateSlots;
        --a->candidate_count;
    }
    copy_text(a->candidate_ring[a->candidate_write], kCandidateLine, line);
    a->candidate_write = (a->candidate_write + 1) % kCandidateSlots;
    ++a->candidate_count;
}

// A relay-only agent without a relay candidate can never connect: libnice would sit in gathering
// until the caller's own deadline, so the agent fails now and says which server let it down.
void on_gathering_done(NiceAgent*, guint, gpointer user) {
    auto* a = static_cast<QNetIceAgent*>(user);
    char text[320];
    text[0] = '\0';
    {
        std::lock_guard<std::mutex> guard(a->lock);
        // Set before the early return, so that poll reports the end of gathering whether it
        // succeeded or failed.
        a->gathering_done_pending = 1;
        if (!a->force_relay || a->local_relay_candidates > 0 || a->gather_failed) return;
        a->gather_failed = 1;
        a->state.store(QNET_ICE_FAILED);
        if (a->has_turn)
            std::snprintf(text, sizeof text,
                          "qnet_ice: relay-only agent failed: TURN server %s:%u gave no relay candidate "
                          "(allocation timed out or was refused)\n",
                          a->turn_host, unsigned(a->turn_port));
        else
            copy_text(text, sizeof text, "qnet_ice: relay-only agent failed: no TURN server configured\n");
    }
    log_line(text);
}

void on_receive(NiceAgent*, guint, guint, guint length, gchar* data, gpointer user) {
    auto* a = static_cast<QNetIceAgent*>(user);
    // Empty and oversized datagrams are dropped without counting in recv_drops, which counts only
    // the ones pushed out of a full ring. The check also keeps the memcpy below within the slot.
    if (length == 0 || length > kMaxDatagram) return;
    // Stamped on arrival, before waiting for the lock, so the time a datagram then spends in the
    // ring can be measured by the reader.
    const uint64_t now = qnet_ice_now_ms();
    std::lock_guard<std::mutex> guard(a->lock);
    if (a->recv_count == kRecvSlots) {
        a->recv_read = (a->recv_read + 1) % kRecvSlots;
        --a->recv_count;
        ++a->recv_drops;
    }
    RecvSlot& slot = a->recv_ring[a->recv_write];
    std::memcpy(slot.data, data, length);
    slot.length = length;
    slot.arrival_ms = now;
    a->recv_write = (a->recv_write + 1) % kRecvSlots;
    ++a->recv_count;
}

// ---- the libnice agent's life ----

void on_closed(GObject*, GAsyncResult*, gpointer user) {
    auto* rt = static_cast<NiceRuntime*>(user);
    std::lock_guard<std::mutex> guard(rt->close_lock);
    rt->closed = true;
    // The owner has already left, so nobody else will end the loop. This runs on the loop's own
    // thread, which tests stop once the current iteration returns. If the owner is still there, it
    // sees closed and does the stopping.
    if (rt->owner_gone) rt->stop.store(true);
    rt->close_done.notify_all();
}

// libnice ends the close on the thread-default context of the thread that asked for it, so it is
// asked from the agent's own loop; asked from the owner, it would end on a loop nobody runs.
gboolean close_on_agent_loop(gpointer user) {
    auto* rt = static_cast<NiceRuntime*>(user);
    lib().nice_agent_close_async(rt->nice, on_closed, rt);
    return G_SOURCE_REMOVE;
}

// On the agent's loop, so no callback into the owner's record can be running or come later.
gboolean hand_over_on_agent_loop(gpointer user) {
    auto* rt = static_cast<NiceRuntime*>(user);
    lib().g_signal_handlers_disconnect_matched(rt->nice, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, rt->owner);
    // Attaching a null receive function detaches on_receive, which is not a signal handler and so
    // is not removed by the disconnect above.
    lib().nice_agent_attach_recv(rt->nice, rt->stream, 1, rt->context, nullptr, nullptr);
    // Written and read on the agent's thread alone, so it needs no lock, unlike handed_over, which
    // the owner waits for.
    rt->orphaned = true;
    std::lock_guard<std::mutex> guard(rt->close_lock);
    rt->handed_over = true;
    rt->close_done.notify_all();
    return G_SOURCE_REMOVE;
}

// Called when the loop has ended, either by the owner after the join or by the detached thread
// itself. Dropping the agent can leave sources ready on the context, so these are dispatched
// without blocking before the context is released.
void free_runtime(NiceRuntime* rt) {
    if (rt->nice) lib().g_object_unref(rt->nice);
    while (lib().g_main_context_iteration(rt->context, FALSE)) {
    }
    lib().g_main_context_unref(rt->context);
    delete rt;
}

// Gives the TURN allocations back. True when the server did not answer in time: the close then
// goes on by itself on the agent's thread, which owns the runtime from then on.
bool release_turn_allocations(QNetIceAgent* a, NiceRuntime* rt) {
    uint32_t relays = 0;
    {
        std::lock_guard<std::mutex> guard(a->lock);
        relays = a->local_relay_candidates;
    }
    // With no relay candidate there is nothing to give back, and the caller shuts down at once
    // without spending the wait.
    if (!a->has_turn || !rt->nice || relays == 0) return false;
    lib().g_main_context_invoke(rt->context, close_on_agent_loop, rt);
    {
        std::unique_lock<std::mutex> lock(rt->close_lock);
        // The predicate covers spurious wakeups and a close that ended before the wait began.
        // False sends destroy_runtime down the ordinary path: stop, join, free.
        if (rt->close_done.wait_for(lock, kTurnReleaseWait, [rt] { return rt->closed; })) return false;
    }
    // The thread cannot end before owner_gone is set below, so the runtime outlives these calls.
    rt->thread.detach();
    lib().g_main_context_invoke(rt->context, hand_over_on_agent_loop, rt);
    std::unique_lock<std::mutex> lock(rt->close_lock);
    // This wait has no time limit, because the owner may delete its record right after returning
    // and must first know that no callback can reach it.
    rt->close_done.wait(lock, [rt] { return rt->handed_over; });
    rt->owner_gone = true;
    // The close may have ended between the timeout and this point; on_closed then found owner_gone
    // false and left the loop running. Both sides work under close_lock, so whichever comes
    // second, the end of the close or the owner's leaving, stops the loop.
    if (rt->closed) {
        rt->stop.store(true);
        lib().g_main_context_wakeup(rt->context);
    }
    // The unlock is the owner's last touch: the thread takes the lock before it frees the runtime.
    return true;
}

// Does nothing when there is no runtime, so callers may repeat it. It must not be called with
// a->lock held: it takes that lock itself, and the join could otherwise wait for a callback that
// is waiting for the lock.
void destroy_runtime(QNetIceAgent* a) {
    NiceRuntime* rt = a->runtime;
    if (!rt) return;
    a->runtime = nullptr;
    if (release_turn_allocations(a, rt)) return;
    rt->stop.store(true);
    lib().g_main_context_wakeup(rt->context);
    if (rt->thread.joinable()) rt->thread.join();
    if (rt->nice) {
        // The thread is gone, but free_runtime still dispatches leftover sources on the owner's
        // thread. Disconnecting first keeps those from calling back into the agent record.
        lib().g_signal_handlers_disconnect_matched(rt->nice, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, a);
        lib().nice_agent_attach_recv(rt->nice, rt->stream, 1, rt->context, nullptr, nullptr);
    }
    free_runtime(rt);
}

// Builds from the settings stored in the agent, so force_relay, the servers and gather_at_once
// must be final before the call. The previous runtime must already be destroyed, as a->runtime is
// simply overwritten. On failure a->runtime is left untouched, which after destroy_runtime means
// null.
bool build_runtime(QNetIceAgent* a) {
    auto* rt = new NiceRuntime;
    rt->context = lib().g_main_context_new();
    rt->nice = lib().nice_agent_new_full(rt->context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
    bool ok = rt->nice != nullptr;
    if (ok) {
        // The side that gathers at once takes the controlling role, the other the controlled one.
        // Signal type 6 can change both later.
        lib().g_object_set(rt->nice, "controlling-mode", gboolean(a->gather_at_once != 0), "ice-tcp", FALSE, "upnp",
                           FALSE, "force-relay", gboolean(a->force_relay != 0), nullptr);
        if (a->force_relay && a->has_turn)
            lib().g_object_set(rt->nice, "stun-max-retransmissions", kRelayOnlyStunRetransmissions, nullptr);
        char ip[64];
        if (a->stun_host[0] && !a->force_relay) {
            // A STUN server that does not resolve is tolerated: the agent goes on without it. An
            // unresolved TURN server further down fails the whole build.
            if (numeric_address(a->stun_host, a->stun_port, ip, sizeof ip))
                lib().g_object_set(rt->nice, "stun-server", ip, "stun-server-port", guint(a->stun_port), nullptr);
        }
        if (a->bind_address[0]) {
            NiceAddress address;
            lib().nice_address_init(&address);
            ok = lib().nice_address_set_from_string(&address, a->bind_address) &&
                 lib().nice_agent_add_local_address(rt->nice, &address);
        }
    }
    if (ok) {
        rt->stream = lib().nice_agent_add_stream(rt->nice, 1);
        ok = rt->stream != 0 && lib().nice_agent_set_stream_name(rt->nice, rt->stream, "application");
    }
    // A range of one port pins the component to local_port; zero leaves the choice to libnice.
    if (ok && a->local_port) lib().nice_agent_set_port_range(rt->nice, rt->stream, 1, a->local_port, a->local_port);
    if (ok && a->has_turn) {
        char ip[64];
        ok = numeric_address(a->turn_host, a->turn_port, ip, sizeof ip) &&
             lib().nice_agent_set_relay_info(rt->nice, rt->stream, 1, ip, a->turn_port, a->turn_user, a->turn_password,
                                             NICE_RELAY_TYPE_TURN_UDP);
    }
    // Handlers are connected after the configuration and before the thread starts, so the loop
    // cannot deliver an event that finds no handler.
    if (ok) {
        lib().g_signal_connect_data(rt->nice, "component-state-changed", G_CALLBACK(on_state_changed), a, nullptr,
                                    GConnectFlags(0));
        lib().g_signal_connect_data(rt->nice, "new-candidate-full", G_CALLBACK(on_candidate), a, nullptr,
                                    GConnectFlags(0));
        lib().g_signal_connect_data(rt->nice, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a, nullptr,
                                    GConnectFlags(0));
        lib().g_signal_connect_data(rt->nice, "new-selected-pair-full", G_CALLBACK(on_selected_pair), a, nullptr,
                                    GConnectFlags(0));
        ok = lib().nice_agent_attach_recv(rt->nice, rt->stream, 1, rt->context, on_receive, a);
    }
    if (!ok) {
        // The thread has not been started on any path that leads here, so there is nothing to stop
        // or join.
        if (rt->nice) lib().g_object_unref(rt->nice);
        lib().g_main_context_unref(rt->context);
        delete rt;
        return false;
    }
    rt->owner = a;
    rt->thread = std::thread([rt] {
        // Makes this context the thread's default, which is what brings the end of the close
        // requested by close_on_agent_loop back to this loop.
        lib().g_main_context_push_thread_default(rt->context);
        while (!rt->stop.load()) lib().g_main_context_iteration(rt->context, TRUE);
        lib().g_main_context_pop_thread_default(rt->context);
        // Set on this thread, before the stop that ended the loop.
        if (rt->orphaned) {
            { std::lock_guard<std::mutex> owner_left(rt->close_lock); }
            // A detached thread has nobody to join it, so it frees the runtime itself. In the
            // ordinary case orphaned is false and destroy_runtime frees it after the join.
            free_runtime(rt);
        }
    });
    a->runtime = rt;
    return true;
}

// The libnice agent is gone when this runs: no callback can race the reset.
void reset_after_destroy(QNetIceAgent* a, bool unfreeze) {
    {
        std::lock_guard<std::mutex> guard(a->lock);
        a->gathering_done_pending = 0;
        a->recv_read = a->recv_write = a->recv_count = 0;
        a->candidate_read = a->candidate_write = a->candidate_count = 0;
        a->selected_local[0] = a->selected_remote[0] = '\0';
        a->selected_local_address[0] = a->selected_remote_address[0] = '\0';
        a->pair_logged = 0;
        a->local_relay_candidates = 0;
        a->gather_failed = 0;
    }
    a->remote_description_set = 0;
    a->gathering_started = 0;
    a->gathering_pending = 0;
    a->remote_candidates = 0;
    a->public_remote_candidates = 0;
    a->state.store(QNET_ICE_IDLE);
    if (unfreeze) a->frozen = 0;
}

void emit(QNetIceAgent* a, uint32_t type, const char* text) {
    // Without a receiver the signal is lost, not kept for later: poll has already taken the
    // candidates off the ring.
    if (!a->emit) return;
    QNetSignal signal{};
    signal.type = type;
    signal.flag = 0;
    signal.seat = 255;
    copy_text(signal.text, sizeof signal.text, text);
    a->emit(&signal, a->emit_user);
}

void emit_local_description(QNetIceAgent* a) {
    a->gathering_started = 1;
    gchar* sdp = lib().nice_agent_generate_local_sdp(a->runtime->nice);
    if (!sdp) return;
    char description[4096];
    copy_text(description, sizeof description, sdp);
    lib().g_free(sdp);
    if (a->force_relay) {
        char stripped[4096];
        if (qnet_ice_strip_non_relay(description, stripped, sizeof stripped) == 0)
            copy_text(description, sizeof description, stripped);
    }
    emit(a, 1, description);
}

int gather(QNetIceAgent* a) {
    // libnice may report candidates from inside this call, on the owner's thread, so a->lock must
    // not be held here. They wait in the ring until the next poll, after the description below has
    // been emitted.
    if (!a->runtime || !lib().nice_agent_gather_candidates(a->runtime->nice, a->runtime->stream)) return -1;
    emit_local_description(a);
    return 0;
}

bool is_relay(const char* line) { return std::strstr(line, " typ relay") != nullptr; }

// The test seam's view of a description before relay-only mode: no candidate gets through.
void drop_candidate_lines(char* description) {
    char* out = description;
    for (const char* line = description; *line;) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end ? size_t(end - line + 1) : std::strlen(line);
        if (std::string_view(line, length).find("candidate:") == std::string_view::npos) {
            std::memmove(out, line, length);
            out += length;
        }
        line += length;
    }
    *out = '\0';
}

void push_remote_description(QNetIceAgent* a, const char* text) {
    // A second description in the same round means the peer has restarted ICE, so the local agent
    // is rebuilt before the description is applied.
    if (a->remote_description_set) {
        if (a->has_turn && !a->force_relay) {
            // The runtime goes before the mode changes, and outside the lock, so no callback sees
            // relay-only mode halfway through a round. The destroy after this block then finds
            // nothing to do.
            destroy_runtime(a);
            std::lock_guard<std::mutex> guard(a->lock);
            a->force_relay = 1;
            // Uses up the one fallback, so qnet_ice_agent_restart_force_relay will refuse
            // afterwards.
            a->relay_fallback_done = 1;
            log_line("qnet_ice: peer ICE restart \xE2\x80\x94 adopting force_relay\n");
        }
        destroy_runtime(a);
        reset_after_destroy(a, false);
        if (!build_runtime(a)) return;
    }
    if (!a->runtime) return;
    char description[4096];
    copy_text(description, sizeof description, text);
    if (a->force_relay) {
        char stripped[4096];
        if (qnet_ice_strip_non_relay(description, stripped, sizeof stripped) == 0)
            copy_text(description, sizeof description, stripped);
    } else if (a->block_direct) {
        drop_candidate_lines(description);
    }
    if (lib().nice_agent_parse_remote_sdp(a->runtime->nice, description) < 0) return;
    a->remote_description_set = 1;
    // The side that does not gather at once starts here, now that it has the peer's description. A
    // side with gather_at_once set starts here only if a request is pending; otherwise it is left
    // to qnet_ice_agent_start_gathering.
    if (!a->gathering_started && !(a->gather_at_once && !a->gathering_pending)) gather(a);
}

void push_remote_candidate(QNetIceAgent* a, const char* text) {
    if (a->force_relay && !is_relay(text)) return;
    // Counted after the relay-only filter but before the block_direct check, so candidates
    // withheld from libnice by that switch still count towards qnet_ice_agent_remote_only_private.
    ++a->remote_candidates;
    if (qnet_ice_candidate_address_public(text) == 1) ++a->public_remote_candidates;
    if (a->block_direct && !a->force_relay) return;
    char line[2100];
    // The parser expects an SDP attribute line, so "candidate:1 ..." becomes "a=candidate:1 ...",
    // while text that already starts with "a=" is passed on as it is.
    std::snprintf(line, sizeof line, "%s%s", std::strncmp(text, "a=", 2) == 0 ? "" : "a=", text);
    NiceCandidate* candidate = lib().nice_agent_parse_remote_candidate_sdp(a->runtime->nice, a->runtime->stream, line);
    if (!candidate) return;
    // A one-element list on the stack is enough for the call. The parsed candidate belongs to this
    // function and is freed below.
    GSList list{candidate, nullptr};
    lib().nice_agent_set_remote_candidates(a->runtime->nice, a->runtime->stream, 1, &list);
    lib().nice_candidate_free(candidate);
}

}  // namespace

QNetIceAgent* qnet_ice_agent_create(const QNetIceConfig* config, QNetIceSignalFn on_signal, void* user) {
    if (!config || !qnet_nice_calls()) return nullptr;
    auto* a = new (std::nothrow) QNetIceAgent{};
    if (!a) return nullptr;
    a->emit = on_signal;
    a->emit_user = user;
    if (config->stun_host && config->stun_host[0]) {
        copy_text(a->stun_host, sizeof a->stun_host, config->stun_host);
        a->stun_port = config->stun_port ? config->stun_port : 3478;
    }
    // TURN counts as configured only with a host, a user and a password; if one is missing, the
    // others are ignored and has_turn stays 0. A port of 0 becomes 3478, the standard STUN and
    // TURN port.
    if (config->turn_host && config->turn_host[0] && config->turn_user && config->turn_user[0] &&
        config->turn_password && config->turn_password[0]) {
        copy_text(a->turn_host, sizeof a->turn_host, config->turn_host);
        copy_text(a->turn_user, sizeof a->turn_user, config->turn_user);
        copy_text(a->turn_password, sizeof a->turn_password, config->turn_password);
        a->turn_port = config->turn_port ? config->turn_port : 3478;
        a->has_turn = 1;
    }
    if (config->bind_address && config->bind_address[0])
        copy_text(a->bind_address, sizeof a->bind_address, config->bind_address);
    a->local_port = config->local_port;
    a->gather_at_once = config->gather_at_once ? 1 : 0;
    a->force_relay = config->force_relay ? 1 : 0;
    if (!build_runtime(a)) {
        delete a;
        return nullptr;
    }
    // Relay-only mode without TURN still yields an agent; it goes to the failed state when
    // gathering ends without a relay candidate.
    if (a->force_relay)
        log_line(a->has_turn ? "qnet_ice: force_relay \xE2\x80\x94 strip non-relay from SDP/trickle (no STUN/srflx; "
                               "libnice may still gather local host)\n"
                             : "qnet_ice: force_relay set but no TURN server in QNetIceConfig \xE2\x80\x94 agent "
                               "created without relay\n");
    return a;
}

// Returns 0 also when gathering is merely postponed: the side that does not gather at once waits
// for the peer's description or for a change of role. Calling again after gathering has started
// does nothing.
int qnet_ice_agent_start_gathering(QNetIceAgent* a) {
    if (!a || !a->runtime) return -1;
    if (!a->gather_at_once && !a->remote_description_set) {
        a->gathering_pending = 1;
        return 0;
    }
    if (a->gathering_started) return 0;
    return gather(a);
}

void qnet_ice_agent_poll(QNetIceAgent* a) {
    if (!a) return;
    char lines[kCandidateSlots][kCandidateLine];
    int count = 0;
    int done = 0;
    {
        // Candidates and the done flag are taken under one lock and emitted after it is released,
        // so the receiver may call back into the agent. The candidates go out first, and the end
        // of gathering follows them.
        std::lock_guard<std::mutex> guard(a->lock);
        while (a->candidate_count > 0 && count < kCandidateSlots) {
            std::memcpy(lines[count++], a->candidate_ring[a->candidate_read], kCandidateLine);
            a->candidate_read = (a->candidate_read + 1) % kCandidateSlots;
            --a->candidate_count;
        }
        done = a->gathering_done_pending;
        a->gathering_done_pending = 0;
    }
    for (int i = 0; i < count; ++i) emit(a, 3, lines[i]);
    if (done) emit(a, 5, "");
}

void qnet_ice_agent_push_signal(QNetIceAgent* a, const QNetSignal* signal) {
    if (!a || !signal) return;
    // The text field may be full with no terminator, so it is copied into a buffer one byte longer
    // and ended there.
    char text[sizeof signal->text + 1];
    std::memcpy(text, signal->text, sizeof signal->text);
    text[sizeof signal->text] = '\0';
    switch (signal->type) {
    case 2:
        // A frozen agent ignores remote descriptions and candidates, while the end of the peer's
        // candidates and a role change are still handled.
        if (!a->frozen && text[0]) push_remote_description(a, text);
        break;
    case 4:
        if (!a->frozen && a->runtime && text[0]) push_remote_candidate(a, text);
        break;
    case 5:
        if (a->runtime) lib().nice_agent_peer_candidate_gathering_done(a->runtime->nice, a->runtime->stream);
        break;
    case 6:
        a->gather_at_once = signal->flag ? 1 : 0;
        if (a->runtime)
            lib().g_object_set(a->runtime->nice, "controlling-mode", gboolean(a->gather_at_once), nullptr);
        // If start_gathering was postponed while gather_at_once was 0, gaining the role releases
        // it now, without waiting for a remote description.
        if (a->gather_at_once && a->gathering_pending && !a->gathering_started) gather(a);
        break;
    default: break;
    }
}

// The pair is written without a lock and read by emit on the owner's thread, so call this from
// that thread. libnice callbacks do not read it.
void qnet_ice_agent_set_emit(QNetIceAgent* a, QNetIceSignalFn on_signal, void* user) {
    if (!a) return;
    a->emit = on_signal;
    a->emit_user = user;
}

void qnet_ice_agent_freeze(QNetIceAgent* a) {
    if (a) a->frozen = 1;
}

int qnet_ice_agent_is_frozen(const QNetIceAgent* a) { return a && a->frozen ? 1 : 0; }

int qnet_ice_agent_state(const QNetIceAgent* a) { return a ? a->state.load() : 0; }

int qnet_ice_agent_send(QNetIceAgent* a, const uint8_t* data, size_t length) {
    if (!a || !a->runtime || !data || length == 0 || length > kMaxDatagram) return -1;
    const int state = a->state.load();
    // Sending before the pair is connected fails with -1 instead of queueing, so the caller must
    // retry or drop the datagram.
    if (state != QNET_ICE_CONNECTED && state != QNET_ICE_COMPLETED) return -1;
    const gint sent = lib().nice_agent_send(a->runtime->nice, a->runtime->stream, 1, guint(length),
                                            reinterpret_cast<const gchar*>(data));
    return sent < 0 ? -1 : int(sent);
}

int qnet_ice_agent_recv_at(QNetIceAgent* a, uint8_t* buffer, size_t size, size_t* out_length,
                           uint64_t* out_arrival_ms) {
    if (out_length) *out_length = 0;
    if (!a || !buffer) return -1;
    std::lock_guard<std::mutex> guard(a->lock);
    if (a->recv_count == 0) return -1;
    const RecvSlot& slot = a->recv_ring[a->recv_read];
    // A buffer that is too small gets the start of the datagram and the rest is lost: 1200 bytes
    // read into a buffer of 1000 report a length of 1000, and the slot is released all the same.
    const size_t n = slot.length < size ? slot.length : size;
    std::memcpy(buffer, slot.data, n);
    if (out_length) *out_length = n;
    if (out_arrival_ms) *out_arrival_ms = slot.arrival_ms;
    a->recv_read = (a->recv_read + 1) % kRecvSlots;
    --a->recv_count;
    return 0;
}

int qnet_ice_agent_recv(QNetIceAgent* a, uint8_t* buffer, size_t size, size_t* out_length) {
    return qnet_ice_agent_recv_at(a, buffer, size, out_length, nullptr);
}

uint32_t qnet_ice_agent_recv_drops(QNetIceAgent* a) {
    if (!a) return 0;
    std::lock_guard<std::mutex> guard(a->lock);
    return a->recv_drops;
}

void qnet_ice_agent_selected_info(QNetIceAgent* a, char* path, size_t path_size, char* local, size_t local_size,
                                  char* remote, size_t remote_size) {
    // The outputs are emptied first, so each buffer given with a nonzero size holds a valid string
    // even when the agent is null. The values come from the stored pair, without asking libnice.
    if (path && path_size) path[0] = '\0';
    if (local && local_size) local[0] = '\0';
    if (remote && remote_size) remote[0] = '\0';
    if (!a) return;
    std::lock_guard<std::mutex> guard(a->lock);
    if (path && path_size) copy_text(path, path_size, qnet_ice_path_type(a->selected_local, a->selected_remote));
    if (local && local_size) copy_text(local, local_size, a->selected_local_address);
    if (remote && remote_size) copy_text(remote, remote_size, a->selected_remote_address);
}

int qnet_ice_agent_has_turn(const QNetIceAgent* a) { return a && a->has_turn ? 1 : 0; }
int qnet_ice_agent_is_force_relay(const QNetIceAgent* a) { return a && a->force_relay ? 1 : 0; }
int qnet_ice_agent_relay_fallback_done(const QNetIceAgent* a) { return a && a->relay_fallback_done ? 1 : 0; }

int qnet_ice_agent_relay_gather_failed(QNetIceAgent* a) {
    if (!a) return 0;
    std::lock_guard<std::mutex> guard(a->lock);
    return a->gather_failed ? 1 : 0;
}

void qnet_ice_agent_mark_relay_fallback_done(QNetIceAgent* a) {
    if (a) a->relay_fallback_done = 1;
}

int qnet_ice_agent_remote_only_private(const QNetIceAgent* a) {
    // No candidates yet gives 0, since nothing is known about the peer. Three counted with none
    // public gives 1; a single public one turns it back to 0.
    return a && a->remote_candidates > 0 && a->public_remote_candidates == 0 ? 1 : 0;
}

int qnet_ice_agent_restart_force_relay(QNetIceAgent* a) {
    // Works once per agent, and not at all after a fallback was marked done by the caller or
    // adopted because the peer restarted.
    if (!a || !a->has_turn || a->relay_fallback_done) return -1;
    destroy_runtime(a);
    {
        std::lock_guard<std::mutex> guard(a->lock);
        a->force_relay = 1;
        a->relay_fallback_done = 1;
    }
    log_line("qnet_ice: auto TURN fallback \xE2\x80\x94 restarting ICE with force_relay (STUN/host path failed or "
             "stalled)\n");
    // Unlike a restart by the peer, this one also unfreezes the agent, because the new round needs
    // the peer's new description and candidates.
    reset_after_destroy(a, true);
    if (!build_runtime(a)) return -1;
    return qnet_ice_agent_start_gathering(a);
}

void qnet_ice_agent_destroy(QNetIceAgent* a) {
    if (!a) return;
    // After this no callback can reach the record, even if a slow close still runs on the detached
    // thread, so deleting it next is allowed. With TURN allocations open it may take the 200 ms
    // wait.
    destroy_runtime(a);
    delete a;
}

void qnet_ice_agent_test_block_direct(QNetIceAgent* a, int on) {
    // Affects descriptions and candidates pushed from now on, and has no effect in relay-only
    // mode.
    if (a) a->block_direct = on ? 1 : 0;
}
