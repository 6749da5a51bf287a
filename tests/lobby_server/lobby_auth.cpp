#include "tests/lobby_server/lobby_auth.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "netplay/qnet/qnet_sha256.h"

namespace {

// The server reads request members its own way: first quoted key, a string value, \\ and \" unescaped.
std::string field(const std::string& body, const char* key) {
    const size_t at = body.find(std::string("\"") + key + "\"");
    if (at == std::string::npos) return "";
    size_t p = body.find(':', at);
    if (p == std::string::npos) return "";
    p = body.find_first_not_of(" \t\r\n", p + 1);
    if (p == std::string::npos || body[p] != '"') return "";
    std::string out;
    for (++p; p < body.size() && body[p] != '"'; ++p)
        out += body[p] == '\\' && p + 1 < body.size() ? body[++p] : body[p];
    return out;
}

std::string quoted(const std::string& key, const std::string& value) {
    std::string out = "\"" + key + "\":\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// HMAC-SHA-256 keyed by the hex SHA-256 of the secret, over the nonce.
std::string expected_proof(const std::string& secret, const std::string& nonce) {
    uint8_t digest[32];
    qnet_sha256_compute(secret.data(), secret.size(), digest);
    char key[65], proof[65];
    qnet_sha256_hex(digest, key);
    hmac_sha256_hex(key, nonce.c_str(), proof);
    return proof;
}

constexpr size_t kOpenChallenges = 256;

// Each challenge has its own nonce, valid once and only for the player it was given to: two
// players signing in at the same time do not take each other's.
bool proof_holds(LobbyAuth& a, const std::string& body) {
    const std::string id = field(body, "player_id"), nonce = field(body, "nonce");
    const auto secret = a.secrets.find(id);
    const auto open = a.nonces.find(nonce);
    if (secret == a.secrets.end() || nonce.empty() || open == a.nonces.end() || open->second != id) return false;
    a.nonces.erase(open);
    return field(body, "proof") == expected_proof(secret->second, nonce);
}

std::string new_nonce(LobbyAuth& a, const std::string& id) {
    const std::string nonce = "n" + std::to_string(++a.nonce_count) + "-7f3a";
    a.nonces[nonce] = id;
    a.nonce_order.push_back(nonce);
    while (a.nonce_order.size() > kOpenChallenges) {
        a.nonces.erase(a.nonce_order.front());
        a.nonce_order.erase(a.nonce_order.begin());
    }
    return nonce;
}

std::string identity(LobbyAuth& a, const std::string& id) {
    const std::string session = "sess-" + id + "-" + std::to_string(a.sessions.size() + 1);
    a.sessions.push_back(session);
    return quoted("session", session) + "," + quoted("handle", a.handles[id]) + "," +
           quoted("discord_username", id + "#0001");
}

}  // namespace

LobbyAuthReply lobby_auth_answer(LobbyAuth& a, const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> g(a.lock);
    a.requests.push_back(path + " " + body);
    if (path == "/auth/discord/start") {
        if (!a.offers_sign_in) return {503, "{\"error\":\"unavailable\"}"};
        return {200, "{" + quoted("url", "http://127.0.0.1/approve?code=c1") + "," + quoted("code", "c1") + "}"};
    }
    if (path == "/auth/discord/poll") {
        if (field(body, "code") != "c1") return {403, "{\"error\":\"unknown code\"}"};
        ++a.polls;
        struct stat st;
        const bool opened = a.browser_mark.empty() || stat(a.browser_mark.c_str(), &st) == 0;
        if (a.polls <= a.pending_polls || !opened) return {202, "{\"status\":\"pending\"}"};
        a.secrets[a.new_player] = a.new_secret;
        a.handles[a.new_player] = "Ann";
        return {200, "{" + identity(a, a.new_player) + "," + quoted("netplay_secret", a.new_secret) + "," +
                         quoted("player_id", a.new_player) + "}"};
    }
    if (path == "/auth/challenge") {
        if (a.challenge_status != 200) return {a.challenge_status, "{\"error\":\"no such player\"}"};
        if (!a.secrets.count(field(body, "player_id"))) return {404, "{\"error\":\"no such player\"}"};
        return {200, "{" + quoted("nonce", new_nonce(a, field(body, "player_id"))) + "}"};
    }
    if (path == "/auth/session" || path == "/auth/handle" || path == "/auth/secret/revoke") {
        const std::string id = field(body, "player_id");
        if (!proof_holds(a, body)) return {401, "{\"error\":\"bad proof\"}"};
        if (path == "/auth/session") return {200, "{" + identity(a, id) + "}"};
        if (path == "/auth/secret/revoke") {
            a.secrets.erase(id);
            return {200, "{}"};
        }
        const std::string handle = field(body, "handle");
        if (handle.empty() || handle.find(' ') != std::string::npos) return {409, "{\"error\":\"taken\"}"};
        a.handles[id] = handle;
        return {200, "{" + quoted("handle", handle) + "}"};
    }
    return {404, "{\"error\":\"no such endpoint\"}"};
}

std::string lobby_auth_http_response(LobbyAuth& auth, const std::string& request) {
    if (request.rfind("POST /auth/", 0) != 0) return "";
    const size_t head_end = request.find("\r\n\r\n");
    if (head_end == std::string::npos) return "";
    const size_t length_at = request.find("Content-Length:");
    const size_t length =
        length_at < head_end ? size_t(std::strtoul(request.c_str() + length_at + 15, nullptr, 10)) : 0;
    if (request.size() < head_end + 4 + length) return "";
    const std::string path = request.substr(5, request.find(' ', 5) - 5);
    const LobbyAuthReply reply = lobby_auth_answer(auth, path, request.substr(head_end + 4, length));
    const char* reason = reply.status == 200 ? "OK" : reply.status == 202 ? "Accepted" : "Error";
    return "HTTP/1.1 " + std::to_string(reply.status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
           "\r\nConnection: close\r\n\r\n" + reply.body;
}
