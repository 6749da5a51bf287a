// Turns a start configuration into a running peer session: seats, ports, transport, session creation.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_netplay.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/log.h"
#include "psx/sio.h"

namespace {

char s_failure_text[512];
char s_failure_report[512];
char s_start_cause[256];

// The cause names no address, so the report carries it as the player reads it.
void append_cause(char* buf, size_t size) {
    if (!s_start_cause[0]) return;
    const size_t n = std::strlen(buf);
    std::snprintf(buf + n, size - n, " %s", s_start_cause);
}

bool is_hex64(const char* t) {
    if (std::strlen(t) != 64) return false;
    for (int i = 0; i < 64; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

}  // namespace

void np_start_cause_set(const char* sentence) {
    std::snprintf(s_start_cause, sizeof s_start_cause, "%s", sentence ? sentence : "");
}

int psx_transport_decide(int transport, int host_relay_ice, int host_relay, int force_input_relay, int lobby,
                         int has_peer, int ice_built) {
    if (host_relay_ice) return ice_built && transport != 2 ? 2 : -1;
    if (host_relay || transport == 2) return 0;
    if (force_input_relay || lobby) return has_peer ? 0 : -1;
    return ice_built && transport == 1 ? 1 : 0;
}

int psx_ice_hub_map_seats(const int* port_of_slot, int port_map_valid, int seats, int host_spectates,
                          const int* lobby_seats, int n, int* out_slots, int* out_error) {
    auto fail = [out_error](int e) {
        if (out_error) *out_error = e;
        return -1;
    };
    if (!lobby_seats || !out_slots || n < 1 || n > 8 || seats < 2 || seats > 32 || (port_map_valid && !port_of_slot))
        return fail(1);
    uint64_t taken = 0;
    for (int i = 0; i < n; ++i) {
        const int ls = lobby_seats[i];
        if (ls < 0) return fail(2);
        for (int j = 0; j < i; ++j)
            if (lobby_seats[j] == ls) return fail(3);
        int slot = -1;
        if (port_map_valid) {
            for (int k = 1; k < seats; ++k)
                if (port_of_slot[k] == ls) {
                    slot = k;
                    break;
                }
            if (slot < 0) return fail(2);
        } else {
            slot = ls + (host_spectates ? 1 : 0);
            if (slot == 0 || slot >= seats) return fail(2);
        }
        if ((taken >> slot) & 1u) return fail(3);
        taken |= uint64_t(1) << slot;
        out_slots[i] = slot;
    }
    for (int k = 1; k < seats; ++k)
        if (!((taken >> k) & 1u)) return fail(4);
    if (out_error) *out_error = 0;
    return 0;
}

const char* psx_ice_hub_map_error_text(int code) {
    switch (code) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
    }
}

int netplay_hostport_addr(const char* text, sockaddr_in* out) {
    if (!text || !out) return -1;
    const char* colon = std::strchr(text, ':');
    if (!colon || size_t(colon - text) > 127) return -1;
    char host[128];
    std::snprintf(host, sizeof host, "%.*s", int(colon - text), text);
    const char* digits = colon + 1;
    if (!*digits) return -1;
    unsigned long port = 0;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9') return -1;
        port = port * 10 + unsigned(*c - '0');
        if (port > 65535) return -1;
    }
    return qnet_os_resolve_sockaddr(host, uint16_t(port), out);
}

namespace {

// PSX_NET_FORCE_TURN: "1" on, another value starting with '0' off, else the configuration's flag.
int force_turn_effective(int configured) {
    const char* v = std::getenv("PSX_NET_FORCE_TURN");
    if (v && !std::strcmp(v, "1")) return 1;
    if (v && *v == '0') return 0;
    return configured ? 1 : 0;
}

}  // namespace

int psx_netplay_start(const PsxNetplayConfig* config) {
    if (!config || !config->enabled) return -1;
    np_start_cause_set(nullptr);
    PsxNetplayConfig gated;
    if (np_profile_gate(config, &gated) != 0) return -1;
    config = &gated;
    if (g_np.session) psx_netplay_shutdown();
    static const bool bye_registered = std::atexit(np_bye_at_exit) == 0;
    (void)bye_registered;
    np_sim_pad_cache_clear();
    psx_netplay_local_view_clear();

    const int seats = config->host_spectates ? std::clamp(config->slots, 2, 3) : 2;
    g_np.host_spectates = config->host_spectates ? 1 : 0;
    g_np_host_spectates = g_np.host_spectates;
    g_np_port_map_valid = config->port_map_valid ? 1 : 0;
    if (g_np_port_map_valid) {
        char line[96];
        int at = std::snprintf(line, sizeof line, "netplay slot->port map:");
        for (int i = 0; i < 3; ++i) g_np_port_of_slot[i] = config->port_of_slot[i];
        for (int i = 0; i < seats && i < 3; ++i)
            at += std::snprintf(line + at, sizeof line - size_t(at), " %d->%d", i, g_np_port_of_slot[i]);
        platform::log_error("%s", line);
    } else {
        g_np_port_of_slot[0] = g_np_port_of_slot[1] = g_np_port_of_slot[2] = -1;
    }

    QNetSessionConfig sc{};
    sc.seats = uint8_t(seats);
    const int local_slot = std::clamp(config->local_slot, 0, seats - 1);
    sc.local_slot = uint8_t(local_slot);
    if (config->spectator) {
        if (config->relay_slot < 1 || config->relay_slot > 255 || config->relay_slot < seats) {
            platform::log_error("spectator without a usable relay slot (%d, seats=%d) \xE2\x80\x94 refusing to start",
                                config->relay_slot, seats);
            return -1;
        }
        sc.local_slot = uint8_t(seats);
        sc.relay_slot = uint8_t(config->relay_slot);
    }
    sc.input_delay = uint8_t(std::clamp(config->delay, 0, 20));
    if (config->mode != 0 && sc.input_delay >= 1 && sc.input_delay < kQNetRollbackDelayFloor) {
        platform::log_error("rb session delay floor %u \xE2\x86\x92 %d (rollback min)", unsigned(sc.input_delay),
                            kQNetRollbackDelayFloor);
        sc.input_delay = uint8_t(kQNetRollbackDelayFloor);
        // The default delay meets the floor in every rollback match: only a delay the player named is news.
        if (config->delay_named) qnet_fallback_note(QNetFallback::rollback_delay_floor, kQNetRollbackDelayFloor);
    }
    sc.redundancy = 3;
    sc.session_id = psx_mod_netplay_session_id(config->session_id ? config->session_id : 1);
    sc.magic = kQNetMagic;
    const uint32_t full = (1u << seats) - 1;
    sc.occupied_mask = config->occupied_mask == 0 ? full : ((config->occupied_mask | (1u << local_slot)) & full);
    if (sc.occupied_mask != full)
        std::fprintf(stderr, "psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n",
                     sc.occupied_mask);

    if (config->content_hash[0] && !is_hex64(config->content_hash)) return -5;
    char identity[65] = "";
    if (!np_content_identity(config->content_hash, identity)) return -5;
    if (!psx_mod_netplay_content_identity(identity, identity)) return -5;
    if (np_content_arm(identity, sc.occupied_mask, local_slot) != 0) return -5;

    const int lobby = psx_lobby_connected() && psx_lobby_in_lobby() ? 1 : 0;
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    int decision = 0;
    if (lobby && !config->force_input_relay && !config->host_relay && !config->host_relay_ice && join &&
        join->ice_transport) {
        std::fprintf(stderr, "psx_netplay: lobby launch transport=ice \xE2\x80\x94 ICE peer-to-peer\n");
        decision = 1;
    } else {
        decision = psx_transport_decide(config->transport, config->host_relay_ice, config->host_relay,
                                        config->force_input_relay, lobby, config->peer[0] != 0, 1);
    }
    if (decision < 0) {
        if (config->host_relay_ice) {
            const bool lan = config->transport == 2;
            std::fprintf(stderr, "psx_netplay: host relay over ICE refused (%s)\n",
                         lan ? "PSX_NET_TRANSPORT=lan forces UDP" : "this build has no ICE");
            np_start_cause_set(lan ? "The host relay over ICE cannot be used: PSX_NET_TRANSPORT=lan forces UDP."
                                   : "The host relay over ICE cannot be used: this build has no ICE.");
        } else {
            std::fprintf(stderr,
                         "psx_netplay: Sarn online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
            np_start_cause_set(
                "The server input relay needs the address of the other player or of the relay server, and none was "
                "given.");
        }
        std::fflush(stderr);
        return -4;
    }
    if (decision == 0 && config->host_relay)
        std::fprintf(stderr, "psx_netplay: host relay - LAN transport (%s)\n",
                     config->peer[0] ? "dial host" : "host binds");
    else if (decision == 0 && config->force_input_relay && config->transport != 2)
        std::fprintf(stderr, "psx_netplay: server input relay - LAN transport to %s\n", config->peer);
    std::fflush(stderr);

    QNetSessionCallbacks cb{};
    cb.sample_local = host_sample_local;
    cb.publish = host_publish;
    cb.user = &g_np.session;
    QNetSession* session = nullptr;
    if (decision == 1) {
        if (const int rc = np_start_ice(&sc, &cb, config, &session)) return rc;
    } else if (decision == 2) {
        if (const int rc = np_start_ice_hub(&sc, &cb, config, &session)) return rc;
    } else {
        session = qnet_session_create(&sc, &cb);
        if (!session) return -2;
        if (qnet_session_start_lan(session, config->bind, config->peer) != 0) {
            qnet_session_destroy(session);
            return -3;
        }
    }
    g_np.session = session;
    np_fallback_notices_arm(NetplayFallbackMatch{config->force_input_relay ? 1 : 0,
                                                 decision == 0 && config->host_relay ? 1 : 0});
    g_np.ice_transport = decision == 1 ? 1 : 0;
    g_np.ice_hub = decision == 2 ? 1 : 0;

    std::snprintf(g_np_diag_arch, sizeof g_np_diag_arch, "%s",
                  config->host_relay_ice      ? "ice_host_relay"
                  : config->force_input_relay ? "server_relay"
                  : seats == 3                ? "host_relay"
                                              : "p2p");
    g_np_diag_max_players = seats;
    g_np_diag_player_count = config->seated_players > 0 ? config->seated_players : seats;
    g_np_diag_configured = 1;
    g_np.active = 1;
    g_netplay_match_live = 1;
    g_np.rollback_mode = config->mode != 0 ? 1 : 0;

    g_np.seat_count = seats;
    g_np.local_slot = sc.local_slot;
    g_np.spectator = config->spectator ? 1 : 0;
    g_np_peer_seats = sc.occupied_mask & full & ~(1u << local_slot);
    np_frame_commits_reset();
    qnet_hc_reset(&g_np.hash_confirm);
    qnet_hc_set_peer_mask(&g_np.hash_confirm, g_np_peer_seats);
    if (g_np.host_spectates) {
        int ports = seats == 3 ? 2 : 1;
        if (g_np_port_map_valid) {
            int high = -1;
            for (int i = 0; i < seats && i < 3; ++i) high = std::max(high, g_np_port_of_slot[i]);
            ports = high + 1;
        }
        platform::log_error("HOST SPECTATES - slot 0 runs the match with a muted pad; %d pad port(s) at session slot - 1",
                            ports);
    }
    if (g_np.spectator)
        platform::log_error("SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no input",
                            seats, unsigned(sc.relay_slot));
    g_np.input_player = config->input_player == 1 ? 1 : 0;
    g_np.input_delay = sc.input_delay;
    g_np.prediction = std::clamp(config->prediction, 2, 16);
    np_sched_bind(force_turn_effective(config->force_turn));
    np_cd_bisect_init();
    if (g_np.rollback_mode) {
        psx_netplay_rb_bind();
        psx_netplay_rb_start();
        // Both games play on while a save's file is compared and sent: their inputs must keep coming.
        qnet_session_set_inputs_through_saves(g_np.session, 1);
        std::printf("kestrivel: netplay mode=rollback (D=%d P=%d invent+contract)\n", g_np.input_delay, g_np.prediction);
        std::fflush(stdout);
        char path[512] = "";
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
        long long size = -1;
        if (n > 0 && size_t(n) < sizeof path) {
            path[n] = 0;
            struct stat st {};
            if (stat(path, &st) == 0) size = (long long)st.st_size;
        } else {
            std::snprintf(path, sizeof path, "(unknown)");
        }
        platform::log_error("rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)", path, size);
        np_sched_real_delay_enabled();
    }

    bool multitap = false;
    if (g_np_port_map_valid) {
        int high = -1;
        for (int i = 0; i < seats && i < 3; ++i) high = std::max(high, g_np_port_of_slot[i]);
        multitap = high >= 2;
    } else {
        multitap = seats > 2 && !g_np.host_spectates;
    }
    sio_set_multitap(multitap ? 1 : 0);

    g_np.barrier_state = 0;
    g_np.barrier_slot = 0;
    // Gameplay opens once the memory cards agree; the host probes them at once unless it first waits
    // for the guest's card.
    g_np.gameplay_open = 0;
    g_np.guest_memcard = config->guest_memcard ? 1 : 0;
    g_np.card_probe_armed = g_np.local_slot == 0 && !g_np.guest_memcard ? 1 : 0;
    g_np.staged_valid = g_np.live_valid = 0;
    g_np.tick_admitted = 0;
    g_np.staged_tick_valid = 0;
    g_np.staged_tick = 0;
    g_np.force_input_relay = config->force_input_relay ? 1 : 0;
    g_np.session_id = sc.session_id;
    g_np.lobby_host = local_slot == 0;
    ++g_np.start_count;
    std::snprintf(g_np.bind_text, sizeof g_np.bind_text, "%.63s", config->bind);
    std::snprintf(g_np.peer_text, sizeof g_np.peer_text, "%.63s", decision ? "(ice)" : config->peer);
    if (decision == 1 && lobby)
        std::snprintf(g_np.origin, sizeof g_np.origin, "hosted_lobby");
    else
        std::snprintf(g_np.origin, sizeof g_np.origin, "direct_ip");
    sio_netplay_canonicalize_session_pads();
    std::fprintf(stderr,
                 "psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
                 "force_turn=%d bind=%s peer=%s\n",
                 psx_netplay_transport_name(), g_np.local_slot, g_np.input_player, g_np.session_id,
                 unsigned(g_np.input_delay), g_np.force_input_relay, config->force_turn ? 1 : 0, g_np.bind_text,
                 g_np.peer_text);
    std::fflush(stderr);
    return 0;
}

const char* netplay_start_failure(int code, const PsxNetplayConfig& config) {
    int kind = -1, system_error = 0;
    char system_text[128] = "";
    char shown_bind[64];
    std::snprintf(shown_bind, sizeof shown_bind, "%s", config.bind);
    if (code == -3) {
        qnet_os_startup();
        char host[64];
        uint16_t port = 0;
        sockaddr_in addr{};
        if (qnet_os_parse_hostport(config.bind, host, sizeof host, &port) != 0 ||
            qnet_os_resolve_sockaddr(host, port, &addr) != 0) {
            kind = 2;
        } else {
            char text[16];
            inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
            std::snprintf(shown_bind, sizeof shown_bind, "%s:%u", text, unsigned(port));
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            if (fd < 0) {
                kind = 3;
                system_error = errno;
            } else {
                if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                    kind = 1;
                    system_error = errno;
                } else {
                    kind = 0;
                    char peer_host[64];
                    uint16_t peer_port = 0;
                    if (config.peer[0] &&
                        (qnet_os_parse_hostport(config.peer, peer_host, sizeof peer_host, &peer_port) != 0 ||
                         peer_port == 0))
                        kind = 4;
                }
                ::close(fd);
            }
            if (system_error) {
                std::snprintf(system_text, sizeof system_text, "%s", std::strerror(system_error));
                size_t n = std::strlen(system_text);
                while (n && std::strchr("\r\n .", system_text[n - 1])) system_text[--n] = 0;
            }
        }
    }
    netplay_start_failure_text(code, 1, shown_bind, config.peer, kind, system_error, system_text, s_failure_text,
                               sizeof s_failure_text);
    netplay_start_failure_report_text(code, 1, shown_bind, config.peer, kind, system_error, system_text,
                                      s_failure_report, sizeof s_failure_report);
    append_cause(s_failure_text, sizeof s_failure_text);
    append_cause(s_failure_report, sizeof s_failure_report);
    platform::log_error("netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)", code,
                        s_failure_text, system_text[0] ? " [system: " : "", system_text, system_text[0] ? "]" : "",
                        config.local_slot, config.bind, config.peer);
    return s_failure_text;
}

const char* netplay_start_failure_report() { return s_failure_report; }
