// Opens libwebsockets for the lobby connection on first use.
#include "netplay/lobby/lobby_lws_calls.h"

#include <iterator>

#include "platform/dynlib.h"

// Fills one static table on the first call and keeps the outcome for the life of the process, so
// after a failed load later calls return null without trying again.
const LobbyLwsCalls* lobby_lws_calls() {
    static LobbyLwsCalls calls;
    static const bool loaded = [] {
        const platform::LibraryEntry entries[] = {
#define LOBBY_LWS_ENTRY(name) {#name, reinterpret_cast<void**>(&calls.name)},
            LOBBY_LWS_ENTRY_POINTS(LOBBY_LWS_ENTRY)
#undef LOBBY_LWS_ENTRY
        };
        return platform::open_system_library(KESTRIVEL_LWS_LIBRARY, "the online lobby", entries, std::size(entries));
    }();
    return loaded ? &calls : nullptr;
}
