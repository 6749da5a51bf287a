// The sign-in's plain-HTTP exchange with the lobby server and the few JSON texts it reads and writes.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_account.h"
#include "netplay/qnet/qnet_sha256.h"

namespace {

constexpr int kTimeoutMs = 5000;

// The limit holds for each socket call and not for the exchange as a whole. On Linux the send
// timeout also bounds connect, which is why it is set before connecting.
void set_timeouts(int fd) {
    timeval tv{kTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

int qnet_account_http_post(const char* host, int port, const char* path, const std::string& body, char* out,
                           size_t size) {
    // Emptied first so that each early return leaves a valid empty text; the sign-in jobs parse
    // body without looking at the status first.
    if (out && size) out[0] = '\0';
    std::string name = host ? host : "";
    // A bracketed IPv6 literal is resolved without its brackets.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), service, &hints, &list) != 0 || !list) {
        if (list) freeaddrinfo(list);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = list; a; a = a->ai_next) {
        // Close-on-exec keeps the socket out of child processes such as the browser opener, which
        // may be started while a request runs.
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        set_timeouts(fd);
        // The addresses are tried in the resolver's order and the first that connects is used; fd
        // goes back to -1 after a failure so that the check below sees it.
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0) return -2;
    char request[2048];
    const int length = std::snprintf(request, sizeof request,
                                     "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                                     "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                                     path, host, port, int(body.size()), body.c_str());
    // A request that does not fit in 2047 characters is given up before anything is sent, since a
    // cut body would not match its Content-Length.
    if (length < 0 || size_t(length) >= sizeof request) {
        close(fd);
        return -3;
    }
    for (int sent = 0; sent < length;) {
        // Without MSG_NOSIGNAL a connection closed by the server would raise SIGPIPE, which by
        // default ends the program.
        const ssize_t n = send(fd, request + sent, size_t(length - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return -3;
        }
        sent += int(n);
    }
    char reply[4096];
    size_t got = 0;
    // The request asks for the connection to be closed, so the end of the stream marks the end of
    // the reply. A timeout also ends the loop, and what has arrived is used; the last byte is kept
    // for the terminator.
    while (got < sizeof reply - 1) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - 1 - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    reply[got] = '\0';
    // In "HTTP/1.1 200" the status starts at offset 9 and ends at 12, so fewer bytes cannot hold
    // one.
    if (got < 12) return -4;
    const int status = std::atoi(reply + 9);
    const char* start = std::strstr(reply, "\r\n\r\n");
    if (out && size) std::snprintf(out, size, "%s", start ? start + 4 : "");
    return status;
}

bool qnet_account_json_field(const char* body, const char* key, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!body || !key) return false;
    // The quotes are part of the search, so "code" does not match inside a longer key such as
    // "country_code".
    const std::string quoted = std::string("\"") + key + "\"";
    const char* at = std::strstr(body, quoted.c_str());
    if (!at) return false;
    at = std::strchr(at + quoted.size(), ':');
    if (!at) return false;
    ++at;
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
    if (*at != '"') return false;
    ++at;
    size_t n = 0;
    for (; *at && *at != '"'; ++at) {
        char c = *at;
        // An escaped quote is taken here as a plain character, so it does not end the value.
        if (c == '\\' && at[1]) {
            c = *++at;
            c = c == 'r' ? '\r' : c == 't' ? '\t' : c == 'n' ? '\n' : c;
        }
        // One byte is kept for the terminator. A value that is too long is cut, yet the scan runs
        // on to the closing quote and the result is still true.
        if (out && n + 1 < size) out[n++] = c;
    }
    if (out && size) out[n] = '\0';
    return true;
}

std::string qnet_account_json_escape(const char* text, size_t limit) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20) continue;
        const size_t width = (c == '"' || c == '\\') ? 2 : 1;
        // The width is checked for the whole escape: with limit 3, the text ab" gives ab, because
        // the quote needs two more characters and only one is left.
        if (out.size() + width > limit) break;
        if (width == 2) out += '\\';
        out += char(c);
    }
    return out;
}

void qnet_account_proof(const char* secret, const char* nonce, char out[65]) {
    const char* s = secret ? secret : "";
    uint8_t digest[32];
    qnet_sha256_compute(s, std::strlen(s), digest);
    char key[65];
    // The HMAC key is the 64-character hex text, not the 32 raw bytes; using the bytes would give
    // a different proof.
    qnet_sha256_hex(digest, key);
    hmac_sha256_hex(key, nonce ? nonce : "", out);
}

void qnet_account_url_host_port(const char* url, std::string* host, int* port) {
    host->clear();
    *port = 8765;
    if (!url) return;
    std::string rest = url;
    for (const char* scheme : {"ws://", "wss://"})
        if (rest.rfind(scheme, 0) == 0) {
            rest = rest.substr(std::strlen(scheme));
            break;
        }
    const std::string authority = rest.substr(0, rest.find('/'));
    const size_t colon = authority.rfind(':');
    // The last colon separates a port only when no bracket closes after it; in a bracketed IPv6
    // host without a port it belongs to the address, and the default port stays.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        *host = authority.substr(0, colon);
        *port = std::atoi(authority.c_str() + colon + 1);
    } else {
        *host = authority;
    }
}
