// Matches over ICE: the session's own agent signalled through the lobby (peer to peer), or the agents
// the lobby connected in the waiting room, handed over for a host that relays every guest.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_ice.h"
#include "netplay/netplay_config.h"
#include "netplay/qnet/qnet_ice.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_session.h"

namespace {

constexpr const char* kPublicStunHost = "stun.l.google.com";
constexpr uint16_t kPublicStunPort = 19302;
constexpr const char* kNoRelayCredentials =
    "This online match needs a relay (TURN) server, and no relay credentials came from the lobby or the "
    "PSX_NET_TURN_HOST, PSX_NET_TURN_USER and PSX_NET_TURN_PASS settings.";

// Holds the connected agents between the lobby handover and the session start, and owns them
// meanwhile. A host fills entries[0..count) and sets is_hub, and a guest fills guest_agent alone.
// Whoever takes the agents out must zero the stash, or a later discard destroys agents that are in
// use elsewhere.
struct NetplayIceStash {
    int count;
    PsxLobbyIceSeat entries[8];
    QNetIceAgent* guest_agent;
    int is_hub;
};

NetplayIceStash g_np_ice_stash;
// When not empty, this overrides the enumerated address that np_start_ice binds to. Passing null
// to the setter empties it again.
char s_test_first_address[16];

// A variable that is set but empty counts as unset, so callers need only test the pointer.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Only the first character decides: unset, empty or a leading 0 is off, and anything else is on,
// even "no".
bool env_on(const char* name) {
    const char* v = env_text(name);
    return v && v[0] != '0';
}

// The whole text must be a number up to 65535. "3478x" stops strtoul at the x and "70000" is too
// large, so both give the fallback.
uint16_t env_port(const char* name, uint16_t fallback) {
    const char* v = env_text(name);
    if (!v) return fallback;
    char* end = nullptr;
    const unsigned long port = std::strtoul(v, &end, 10);
    return *end || port > 65535 ? fallback : uint16_t(port);
}

// The common exit for a hub start that is turned down. It destroys the stashed agents first, so no
// refused launch leaves connections behind for the next one, then reports the reason to the log,
// the lobby and the start cause.
int refuse_hub(const char* reason) {
    psx_netplay_ice_stash_discard();
    std::fprintf(stderr, "psx_netplay: host relay over ICE refused: %s\n", reason);
    std::fflush(stderr);
    psx_lobby_set_last_error(reason);
    char cause[224];
    std::snprintf(cause, sizeof cause, "The host relay over ICE was refused: %s.", reason);
    np_start_cause_set(cause);
    return -5;
}

// Takes ownership of the session and destroys it. The agents are not touched here, so the caller
// must have dealt with them before the call.
int adopt_failed(QNetSession* session) {
    std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
    std::fflush(stderr);
    constexpr const char* kLost = "The connection to the host was lost before the match started.";
    psx_lobby_set_last_error(kLost);
    np_start_cause_set(kLost);
    qnet_session_destroy(session);
    return -6;
}

}  // namespace

// The outbound half of signalling: np_start_ice installs it as emit_signal, and what the session
// emits goes to the peer through the lobby. drain_lobby_signals is the inbound half.
void host_on_signal(const QNetSignal* signal, void*) {
    if (signal) psx_lobby_send_signal(int(signal->type), signal->flag, signal->text);
}

// Moves every waiting lobby signal into the session. Lobby type 1 becomes session type 2 and 3
// becomes 4, while other numbers pass unchanged. Without a session it returns before polling, so
// nothing is taken from the lobby and lost.
void drain_lobby_signals() {
    if (!g_np.session) return;
    int type = 0, flag = 0;
    char text[2048];
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        // The hub's agents arrive already connected, so signals are still polled, which empties
        // the queue, but are dropped.
        if (g_np.ice_hub) continue;
        QNetSignal signal{};
        signal.type = uint32_t(type == 1 ? 2 : type == 3 ? 4 : type);
        signal.flag = uint8_t(flag);
        signal.seat = 255;
        std::snprintf(signal.text, sizeof signal.text, "%s", text);
        qnet_session_push_signal(g_np.session, &signal);
    }
}

void np_ice_test_first_address(const char* address) {
    std::snprintf(s_test_first_address, sizeof s_test_first_address, "%s", address ? address : "");
}

// Returns 1 only when agents were really taken. It needs a join marked for the hub and a launch
// still pending. Agents from an earlier handover are destroyed before the stash is filled again,
// since overwriting the pointers would leak them.
int psx_netplay_ice_stash_from_lobby() {
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    if (!join || !join->ice_hub || !psx_lobby_launch_pending()) return 0;
    psx_netplay_ice_stash_discard();
    // This stays set even if the handover below fails, so is_hub alone does not show that anything
    // is held. psx_netplay_ice_stash_held looks at the count and the guest agent instead.
    g_np_ice_stash.is_hub = psx_lobby_is_host() ? 1 : 0;
    if (g_np_ice_stash.is_hub) {
        const int count = psx_lobby_ice_take_hub(g_np_ice_stash.entries, 8);
        if (count <= 0) {
            std::fprintf(stderr, "psx_netplay: ICE hub handover failed: %s\n", psx_lobby_ice_launch_error());
            return 0;
        }
        g_np_ice_stash.count = count;
    } else {
        g_np_ice_stash.guest_agent = psx_lobby_ice_take_guest_agent();
        if (!g_np_ice_stash.guest_agent) {
            std::fprintf(stderr, "psx_netplay: ICE guest handover failed: %s\n", psx_lobby_ice_launch_error());
            return 0;
        }
    }
    return 1;
}

int psx_netplay_ice_stash_held() { return g_np_ice_stash.count > 0 || g_np_ice_stash.guest_agent ? 1 : 0; }

// Destroys what the stash still owns and zeroes it, so a second call finds a count of 0 and cannot
// destroy an entry twice.
void psx_netplay_ice_stash_discard() {
    for (int i = 0; i < g_np_ice_stash.count; ++i) psx_lobby_ice_destroy_agent(g_np_ice_stash.entries[i].agent);
    psx_lobby_ice_destroy_agent(g_np_ice_stash.guest_agent);
    g_np_ice_stash = NetplayIceStash{};
}

// Starts a peer to peer session and returns 0 with the session in *out. It returns -2 if the
// session cannot be created and -4 if credentials are lacking or ICE does not start. On failure
// the session is already destroyed and *out is left as it was. Server settings are layered: lobby
// values first, then the environment over them, then the public STUN host if neither named one.
int np_start_ice(const QNetSessionConfig* sc, const QNetSessionCallbacks* callbacks, const PsxNetplayConfig* config,
                 QNetSession** out) {
    // Works on a copy, so the caller's callback table keeps its own emit_signal.
    QNetSessionCallbacks cb = *callbacks;
    cb.emit_signal = host_on_signal;
    QNetSession* session = qnet_session_create(sc, &cb);
    if (!session) return -2;
    // The ICE config below points into these buffers rather than holding the text, so they must
    // stay in scope until qnet_session_start_ice has returned.
    char stun_host[128] = "", turn_host[128] = "", turn_user[192] = "", turn_password[128] = "", bind[64] = "";
    uint16_t stun_port = kPublicStunPort, turn_port = 3478;
    bool turn_ready = false;
    bool builtin_stun = true;

    QNetIpv4Candidate addresses[8];
    // The test address wins, then the first enumerated one. If neither exists, bind stays empty
    // and is passed on as a null bind address.
    if (s_test_first_address[0])
        std::snprintf(bind, sizeof bind, "%s", s_test_first_address);
    else if (qnet_ipv4_enumerate(addresses, 8) > 0)
        std::snprintf(bind, sizeof bind, "%s", addresses[0].address);

    const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
    // Credentials are requested only if the lobby has none yet. The loop blocks this thread for at
    // most about two seconds (200 rounds of 10 ms) and must pump the lobby itself, because the
    // reply cannot be handled while it sleeps. Running out of time is no error here: the checks on
    // turn_ready decide later.
    if (psx_lobby_connected() && !turn->valid) {
        psx_lobby_request_turn_credentials();
        for (int i = 0; i < 200 && !psx_lobby_turn_credentials()->valid; ++i) {
            psx_lobby_pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        turn = psx_lobby_turn_credentials();
    }
    if (turn->valid) {
        // A lobby reply may carry relay credentials without a STUN host, in which case the public
        // one stays in use.
        if (turn->stun_host[0]) {
            std::snprintf(stun_host, sizeof stun_host, "%s", turn->stun_host);
            stun_port = uint16_t(turn->stun_port >= 1 ? turn->stun_port : 3478);
            builtin_stun = false;
        }
        std::snprintf(turn_host, sizeof turn_host, "%s", turn->turn_host);
        std::snprintf(turn_user, sizeof turn_user, "%s", turn->user);
        std::snprintf(turn_password, sizeof turn_password, "%s", turn->password);
        turn_port = uint16_t(turn->turn_port >= 1 ? turn->turn_port : 3478);
        turn_ready = true;
    }
    // The environment replaces the STUN host but keeps the port chosen so far unless
    // PSX_NET_STUN_PORT is given. With a lobby port of 5000 that gives 5000, and with no lobby
    // values 19302.
    if (const char* host = env_text("PSX_NET_STUN_HOST")) {
        std::snprintf(stun_host, sizeof stun_host, "%s", host);
        stun_port = env_port("PSX_NET_STUN_PORT", stun_port ? stun_port : 3478);
        builtin_stun = false;
    }
    const char* env_turn = env_text("PSX_NET_TURN_HOST");
    const char* env_user = env_text("PSX_NET_TURN_USER");
    const char* env_pass = env_text("PSX_NET_TURN_PASS");
    // All three variables are needed. A partial set is ignored as a whole, so a host from one
    // source is never paired with a user or password from the other. The port then defaults to
    // 3478, not to the lobby's port.
    if (env_turn && env_user && env_pass) {
        std::snprintf(turn_host, sizeof turn_host, "%s", env_turn);
        std::snprintf(turn_user, sizeof turn_user, "%s", env_user);
        std::snprintf(turn_password, sizeof turn_password, "%s", env_pass);
        turn_port = env_port("PSX_NET_TURN_PORT", 3478);
        turn_ready = true;
    }
    if (builtin_stun) std::snprintf(stun_host, sizeof stun_host, "%s", kPublicStunHost);
    const char* shown_stun = builtin_stun ? "(default)" : stun_host;

    QNetIceConfig ice{};
    ice.stun_host = stun_host;
    ice.stun_port = stun_port;
    ice.bind_address = bind[0] ? bind : nullptr;
    // Only a playing peer in slot 0 gets 0. Slot 1 gets 1, and so does a spectator, even one whose
    // local_slot is 0.
    ice.gather_at_once = !config->spectator && sc->local_slot == 0 ? 0 : 1;
    if (turn_ready) {
        ice.turn_host = turn_host;
        ice.turn_port = turn_port;
        ice.turn_user = turn_user;
        ice.turn_password = turn_password;
        std::fprintf(stderr, "psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", shown_stun,
                     unsigned(stun_port), turn_host, unsigned(turn_port), turn_user, bind[0] ? bind : "(any)");
    } else {
        std::fprintf(stderr,
                     "psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s \xE2\x80\x94 online Sarn requires Coturn "
                     "(lobby get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
                     shown_stun, unsigned(stun_port), bind[0] ? bind : "(any)");
        // Without relay credentials the start ends here unless the override is on. The session was
        // created before the servers were known, so each early return from this point must destroy
        // it.
        if (!env_on("PSX_NET_ALLOW_STUN_ONLY")) {
            std::fflush(stderr);
            np_start_cause_set(kNoRelayCredentials);
            qnet_session_destroy(session);
            return -4;
        }
    }
    // When the variable is set it decides both ways: "0" switches off a relay-only match that the
    // config asked for, and "1" forces one that it did not.
    const char* force = env_text("PSX_NET_FORCE_TURN");
    const bool force_turn = force ? force[0] != '0' : config->force_turn != 0;
    if (force_turn) {
        // Reached without credentials only when PSX_NET_ALLOW_STUN_ONLY let the check above pass.
        // Relay-only candidates cannot exist without a relay, so that override does not help here.
        if (!turn_ready) {
            std::fprintf(stderr, "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                                 "PSX_NET_TURN_*)\n");
            std::fflush(stderr);
            np_start_cause_set(
                "This match goes through the relay (TURN) server only, and no relay credentials came from the lobby "
                "or the PSX_NET_TURN_HOST, PSX_NET_TURN_USER and PSX_NET_TURN_PASS settings.");
            qnet_session_destroy(session);
            return -4;
        }
        ice.force_relay = 1;
        std::fprintf(stderr,
                     "psx_netplay: FORCE_TURN \xE2\x80\x94 ICE will use relay-only candidates (host match_caps / all peers)\n");
    }
    if (qnet_session_start_ice(session, &ice) != 0) {
        std::fprintf(stderr, "psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
        std::fflush(stderr);
        np_start_cause_set("Its connection could not be set up on this computer's network address.");
        qnet_session_destroy(session);
        return -4;
    }
    std::fflush(stderr);
    *out = session;
    return 0;
}

// Starts a session on agents that are already connected. It returns 0 with the session in *out, -2
// if the session cannot be created, -5 for a refusal and -6 if the adoption fails. Each of these
// paths leaves the stash empty.
int np_start_ice_hub(const QNetSessionConfig* sc, const QNetSessionCallbacks* callbacks, const PsxNetplayConfig* config,
                     QNetSession** out) {
    std::fprintf(stderr,
                 "psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP bind, no dial)\n");
    if (config->spectator) return refuse_hub("spectators are not on the ICE host-relay path");
    // Agents stashed by an earlier call are used first, and the lobby is asked only when nothing
    // is held.
    if (!psx_netplay_ice_stash_held() && !psx_netplay_ice_stash_from_lobby())
        return refuse_hub("no ICE connection was handed over for this launch");
    char reason[160];
    // The hub must hold session slot 0 and a guest must not. These two checks keep a stash from
    // being used in the wrong role.
    if (g_np_ice_stash.is_hub && sc->local_slot != 0) {
        std::snprintf(reason, sizeof reason, "host launch with a non-host seat (%d)", int(sc->local_slot));
        return refuse_hub(reason);
    }
    if (!g_np_ice_stash.is_hub && sc->local_slot == 0) return refuse_hub("guest launch holding the host seat");
    QNetSession* session = nullptr;
    if (g_np_ice_stash.is_hub) {
        const int count = g_np_ice_stash.count;
        int lobby_seats[8], slots[8], error = 0;
        for (int i = 0; i < count; ++i) lobby_seats[i] = g_np_ice_stash.entries[i].slot;
        // Translates lobby seats to session slots before any agent leaves the stash, so a mapping
        // error can still go through refuse_hub, which destroys them all.
        if (psx_ice_hub_map_seats(g_np_port_of_slot, g_np_port_map_valid, sc->seats, g_np_host_spectates, lobby_seats,
                                  count, slots, &error) != 0) {
            std::snprintf(reason, sizeof reason, "cannot seat the connected players: %s",
                          psx_ice_hub_map_error_text(error));
            return refuse_hub(reason);
        }
        QNetIceHubEntry pairs[8];
        for (int i = 0; i < count; ++i) {
            std::fprintf(stderr, "psx_netplay: ICE hub lobby seat %d -> session slot %d\n", lobby_seats[i], slots[i]);
            pairs[i] = QNetIceHubEntry{slots[i], g_np_ice_stash.entries[i].agent};
        }
        // From here pairs owns the agents. Clearing the stash without destroying them keeps a
        // later discard away from agents the session has adopted.
        g_np_ice_stash = NetplayIceStash{};
        session = qnet_session_create(sc, callbacks);
        // A null session skips the adoption. In both failure cases the agents still count as ours
        // and are destroyed here, before adopt_failed destroys the session.
        if (!session || qnet_session_start_ice_hub_adopt(session, pairs, count) != 0) {
            for (int i = 0; i < count; ++i) psx_lobby_ice_destroy_agent(pairs[i].agent);
            if (!session) return -2;
            return adopt_failed(session);
        }
    } else {
        QNetIceAgent* agent = g_np_ice_stash.guest_agent;
        // The same handover as on the host: the local pointer becomes the owner, and the stash
        // must forget the agent before the session adopts it.
        g_np_ice_stash = NetplayIceStash{};
        session = qnet_session_create(sc, callbacks);
        if (!session || qnet_session_adopt_ice_agent(session, agent) != 0) {
            psx_lobby_ice_destroy_agent(agent);
            if (!session) return -2;
            return adopt_failed(session);
        }
    }
    std::fflush(stderr);
    *out = session;
    return 0;
}
