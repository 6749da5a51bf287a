// Account sign-in beside the lobby client's qnet_account_* functions (the session token for the
// hello message is declared with the client's internals): the browser opener, and the HTTP and
// proof pieces the sign-in jobs are built from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

extern "C" {
// Opens an http:// or https:// page in the desktop's browser: 1 when the opener ran, else 0.
int qnet_open_url(const char* url);
}

// One POST of body to path on host:port: the HTTP status with the response body copied into
// out (cut to size), or -1 no address, -2 no connection, -3 send failed, -4 short reply.
int qnet_account_http_post(const char* host, int port, const char* path, const std::string& body, char* out,
                           size_t size);
// The string value of the first quoted occurrence of key in body (cut to size): false when the key
// or its string value is absent.
bool qnet_account_json_field(const char* body, const char* key, char* out, size_t size);
// text as the inside of a JSON string: control characters dropped, quote and backslash escaped, cut
// before it would pass limit characters (never inside an escape).
std::string qnet_account_json_escape(const char* text, size_t limit);
// The sign-in proof: HMAC-SHA-256 keyed by the hex SHA-256 of the secret, over the nonce.
void qnet_account_proof(const char* secret, const char* nonce, char out[65]);
// Host and port of a lobby URL ("ws://host:port/path"): the host without a port keeps 8765.
void qnet_account_url_host_port(const char* url, std::string* host, int* port);

// One sign-in of the secret file: a line "id secret server" per lobby server ("host:port"). A line
// "id secret" (files of older builds) names no server and stands for any server without its own.
struct QNetAccountSecret {
    std::string id, secret, server;
};
// Every sign-in of the file (the first 16 lines that have an id and a secret); none when it is missing.
std::vector<QNetAccountSecret> qnet_account_secrets_read(const char* path);
// Writes them owner-only (beside the file, then renamed over it); with none the file is removed.
bool qnet_account_secrets_write(const char* path, const std::vector<QNetAccountSecret>& entries);
// The sign-in for a server: its own line, else the first line without a server; -1 when neither.
int qnet_account_secret_pick(const std::vector<QNetAccountSecret>& entries, const std::string& server);
// "host:port" of a lobby server, the host in lower case.
std::string qnet_account_server_key(const std::string& host, int port);
