// The libwebsockets entry points the lobby connection calls. libwebsockets (with OpenSSL under it)
// is opened by the first connection to a lobby server, not at start: a start that never goes online
// pays nothing for it. Included only by the connection's own files.
#pragma once

#include <libwebsockets.h>

#define LOBBY_LWS_ENTRY_POINTS(X)    \
    X(lws_callback_on_writable)      \
    X(lws_client_connect_via_info)   \
    X(lws_create_context)            \
    X(lws_frame_is_binary)           \
    X(lws_get_opaque_user_data)      \
    X(lws_get_peer_simple)           \
    X(lws_http_client_http_response) \
    X(lws_is_final_fragment)         \
    X(lws_remaining_packet_payload)  \
    X(lws_service)                   \
    X(lws_set_log_level)             \
    X(lws_set_timeout)               \
    X(lws_write)

// Each member has the library function's own name and type.
struct LobbyLwsCalls {
#define LOBBY_LWS_MEMBER(name) decltype(&::name) name;
    LOBBY_LWS_ENTRY_POINTS(LOBBY_LWS_MEMBER)
#undef LOBBY_LWS_MEMBER
};

// The entry points, libwebsockets opened on the first call; null (and said once on stderr) when it
// cannot be loaded.
const LobbyLwsCalls* lobby_lws_calls();
