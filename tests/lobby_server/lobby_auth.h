// The test lobby server's account endpoints (plain HTTP POST /auth/...): browser sign-in with a
// stand-in identity provider, challenges, the proof check, handles and revocation. Every answer is
// decided from the fields below, which a test sets before the client asks.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct LobbyAuth {
    std::mutex lock;
    bool offers_sign_in = true;     // false: /auth/discord/start answers 503
    int challenge_status = 200;     // another value answers /auth/challenge with it
    int pending_polls = 2;          // polls answered 202 before the approval
    std::string browser_mark;       // when set, approval also needs this file (the stand-in browser wrote it)
    std::string new_player = "p7";  // identity handed out by a finished browser sign-in
    std::string new_secret = "s3cr3t";
    std::map<std::string, std::string> secrets;  // player id -> secret
    std::map<std::string, std::string> handles;  // player id -> handle
    std::map<std::string, std::string> nonces;   // each challenge's own nonce -> the player it was for
    std::vector<std::string> nonce_order;        // oldest first, so that unanswered ones expire
    int nonce_count = 0;
    int polls = 0;
    std::vector<std::string> requests;  // "path body", in arrival order
    std::vector<std::string> sessions;  // session tokens handed out
};

// The answer to one request: an HTTP status and a JSON body.
struct LobbyAuthReply {
    int status;
    std::string body;
};

LobbyAuthReply lobby_auth_answer(LobbyAuth& auth, const std::string& path, const std::string& body);
// A whole HTTP request (headers and body) answered as a whole HTTP response; "" when the text is no
// complete POST /auth/ request yet.
std::string lobby_auth_http_response(LobbyAuth& auth, const std::string& request);
