// The account endpoints on the lobby server's own port. The server program's answers are set by
// its environment: LOBBY_AUTH_OFFERS=0 (no sign-in: 503), LOBBY_AUTH_CHALLENGE=<status>,
// LOBBY_AUTH_PENDING=<polls answered 202>, LOBBY_AUTH_BROWSER_MARK=<file the stand-in browser writes>,
// LOBBY_AUTH_SECRETS=<id>:<secret>:<handle>[,...] (accounts that exist already). Each request is logged as
// {"from":"http","msg":{"path":...}}.
#include <cstdio>
#include <cstdlib>
#include <sstream>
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
        if (const char* v = env("LOBBY_AUTH_SECRETS")) {
            std::istringstream pairs(v);
            for (std::string pair; std::getline(pairs, pair, ',');)
                if (const size_t colon = pair.find(':'); colon != std::string::npos) {
                    const std::string id = pair.substr(0, colon), rest = pair.substr(colon + 1);
                    const size_t second = rest.find(':');
                    a.secrets[id] = rest.substr(0, second);
                    if (second != std::string::npos) a.handles[id] = rest.substr(second + 1);
                }
        }
    }
    return a;
}

std::string answer(const std::string& request) {
    const std::string reply = lobby_auth_http_response(auth(), request);
    if (!reply.empty()) {
        std::printf("{\"from\":\"http\",\"msg\":{\"path\":\"%s\"}}\n",
                    request.substr(5, request.find(' ', 5) - 5).c_str());
        std::fflush(stdout);
    }
    return reply;
}

struct Install {
    Install() { lobby_server::http_handler() = answer; }
} s_install;

}  // namespace
