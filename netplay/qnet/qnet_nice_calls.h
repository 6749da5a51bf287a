// The libnice, GObject and GLib entry points the ICE agent calls. libnice (with GLib, GnuTLS, GUPnP
// and the rest it needs, about forty libraries) is opened on the first agent, not at start: a start
// that never makes an ICE connection pays nothing for it. Included only by the agent's own files.
#pragma once

#include <nice/agent.h>

#define QNET_NICE_ENTRY_POINTS(X)               \
    X(nice_address_get_port)                    \
    X(nice_address_init)                        \
    X(nice_address_set_from_string)             \
    X(nice_address_to_string)                   \
    X(nice_agent_add_local_address)             \
    X(nice_agent_add_stream)                    \
    X(nice_agent_attach_recv)                   \
    X(nice_agent_close_async)                   \
    X(nice_agent_gather_candidates)             \
    X(nice_agent_generate_local_candidate_sdp)  \
    X(nice_agent_generate_local_sdp)            \
    X(nice_agent_get_selected_pair)             \
    X(nice_agent_new_full)                      \
    X(nice_agent_parse_remote_candidate_sdp)    \
    X(nice_agent_parse_remote_sdp)              \
    X(nice_agent_peer_candidate_gathering_done) \
    X(nice_agent_send)                          \
    X(nice_agent_set_port_range)                \
    X(nice_agent_set_relay_info)                \
    X(nice_agent_set_remote_candidates)         \
    X(nice_agent_set_stream_name)               \
    X(nice_candidate_free)                      \
    X(g_object_set)                             \
    X(g_object_unref)                           \
    X(g_signal_connect_data)                    \
    X(g_signal_handlers_disconnect_matched)     \
    X(g_free)                                   \
    X(g_main_context_invoke)                    \
    X(g_main_context_iteration)                 \
    X(g_main_context_new)                       \
    X(g_main_context_pop_thread_default)        \
    X(g_main_context_push_thread_default)       \
    X(g_main_context_unref)                     \
    X(g_main_context_wakeup)

// Each member has the library function's own name and type.
struct QNetNiceCalls {
#define QNET_NICE_MEMBER(name) decltype(&::name) name;
    QNET_NICE_ENTRY_POINTS(QNET_NICE_MEMBER)
#undef QNET_NICE_MEMBER
};

// The entry points, libnice opened on the first call; null (and said once on stderr) when libnice
// cannot be loaded.
const QNetNiceCalls* qnet_nice_calls();
