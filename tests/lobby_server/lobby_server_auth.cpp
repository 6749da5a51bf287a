// The account endpoints on the lobby server's own port. The server program's answers are set by
// its environment: LOBBY_AUTH_OFFERS=0 (no sign-in: 503), LOBBY_AUTH_CHALLENGE=<status>,
// LOBBY_AUTH_PENDING=<polls answered 202>, LOBBY_AUTH_BROWSER_MARK=<file the stand-in browser writes>.
#include <cstdlib>
#include <string>

#include "lobby_server.h"
#include "tests/lobby_server/lobby_auth.h"

namespace {

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

LobbyAuth& auth() {
    static LobbyAuth a;
    static bool configured = false;
    if (!configured) {
        configured = true;
        if (const char* v = env("LOBBY_AUTH_OFFERS")) a.offers_sign_in = std::atoi(v) != 0;
        if (const char* v = env("LOBBY_AUTH_CHALLENGE")) a.challenge_status = std::atoi(v);
        if (const char* v = env("LOBBY_AUTH_PENDING")) a.pending_polls = std::atoi(v);
        if (const char* v = env("LOBBY_AUTH_BROWSER_MARK")) a.browser_mark = v;
    }
    return a;
}

std::string answer(const std::string& request) { return lobby_auth_http_response(auth(), request); }

struct Install {
    Install() { lobby_server::http_handler() = answer; }
} s_install;

}  // namespace
