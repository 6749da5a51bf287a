// WebSocket text frames on a plain socket and the handshake's accept key.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <vector>

#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_ws.h"

namespace {

// A send may take only part of the bytes, so the loop moves on by what was accepted and asks
// again. MSG_NOSIGNAL makes a peer that has gone show up as -1 here instead of raising SIGPIPE,
// which would end the process by default.
int send_all(int fd, const uint8_t* data, size_t size) {
    while (size) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= size_t(n);
    }
    return 0;
}

// Waits for all size bytes, at most 5 s on a quiet non-blocking socket: -1 on close, error or time-out.
int recv_all(int fd, uint8_t* data, size_t size) {
    int waits = 0;
    while (size) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each empty poll uses up 50 ms and the count is not reset when bytes arrive, so 100
            // waits bound the whole call. An interrupted call costs nothing.
            if (errno != EINTR && (++waits > 100 || qnet_os_poll_recv(fd, 50) < 0)) return -1;
            continue;
        }
        if (n <= 0) return -1;
        data += n;
        size -= size_t(n);
    }
    return 0;
}

// Writes four characters for each three bytes or part of three, then a NUL, so out needs 4 *
// ceil(n / 3) + 1 bytes. The 20-byte digest makes seven groups; the last holds two bytes and ends
// in one '='.
void base64(const uint8_t* in, size_t n, char* out) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
        out[o++] = abc[(v >> 18) & 63];
        out[o++] = abc[(v >> 12) & 63];
        out[o++] = i + 1 < n ? abc[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? abc[v & 63] : '=';
    }
    out[o] = '\0';
}

}  // namespace

int qnet_ws_write_text(int fd, const char* text, int mask) {
    if (!text) return -1;
    const size_t n = std::strlen(text);
    if (n > 65535) return -1;
    // Eight bytes is the largest header built here: two fixed, two of extended length, four of
    // mask key.
    uint8_t header[8];
    size_t h = 0;
    header[h++] = 0x81;
    const uint8_t m = mask ? 0x80 : 0;
    if (n <= 125) {
        header[h++] = uint8_t(m | n);
    } else {
        // 126 announces a 16-bit big-endian length: a text of 300 bytes sends 126, 0x01, 0x2C.
        header[h++] = uint8_t(m | 126);
        header[h++] = uint8_t(n >> 8);
        header[h++] = uint8_t(n);
    }
    // Masking works on a copy, so the caller's text stays as it was.
    std::vector<uint8_t> payload(text, text + n);
    if (mask) {
        uint8_t key[4];
        if (qnet_os_random_bytes(key, 4) != 0)
            for (uint8_t& k : key) k = uint8_t(std::rand());
        std::memcpy(header + h, key, 4);
        h += 4;
        for (size_t i = 0; i < n; ++i) payload[i] ^= key[i % 4];
    }
    if (send_all(fd, header, h) != 0) return -1;
    return send_all(fd, payload.data(), payload.size());
}

int qnet_ws_read_text(int fd, char* buffer, size_t size, int* closed_out) {
    if (closed_out) *closed_out = 0;
    uint8_t head[2];
    // The first byte is read alone because only here may an empty socket mean "no frame yet". Once
    // it is taken, the rest of the frame must follow, and recv_all waits for it.
    const ssize_t got = recv(fd, head, 1, 0);
    if (got == 0) {
        if (closed_out) *closed_out = 1;
        return -1;
    }
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (recv_all(fd, head + 1, 1) != 0) return -1;
    const int opcode = head[0] & 0x0F;
    const bool masked = head[1] & 0x80;
    uint64_t len = head[1] & 0x7F;
    // The 64-bit length form is refused, so len never exceeds 65,535 below.
    if (len == 127) return -1;
    if (len == 126) {
        uint8_t ext[2];
        if (recv_all(fd, ext, 2) != 0) return -1;
        len = uint64_t(ext[0]) << 8 | ext[1];
    }
    uint8_t key[4] = {};
    // The key is taken before the opcode is looked at, so that skipping a ping's payload ends
    // exactly at the next frame.
    if (masked && recv_all(fd, key, 4) != 0) return -1;
    if (opcode == 8) {
        if (closed_out) *closed_out = 1;
        return -1;
    }
    if (opcode == 9) {
        std::vector<uint8_t> skip(len);
        return len && recv_all(fd, skip.data(), len) != 0 ? -1 : 0;
    }
    if (opcode != 1) return -1;
    // The NUL needs one byte beyond the payload. On this return the payload is still unread, so
    // the stream no longer stands at a frame boundary.
    if (!buffer || size < len + 1) return -1;
    auto* out = reinterpret_cast<uint8_t*>(buffer);
    if (len && recv_all(fd, out, len) != 0) return -1;
    if (masked)
        for (uint64_t i = 0; i < len; ++i) out[i] ^= key[i % 4];
    buffer[len] = '\0';
    return int(len);
}

int qnet_ws_accept_key(const char* client_key, char* out) {
    static const char guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    if (!client_key || !out) return -1;
    const size_t k = std::strlen(client_key);
    // 91 key characters, the 36 of the GUID and its NUL fill the 128 bytes of joined exactly.
    if (k > 91) return -1;
    char joined[128];
    std::memcpy(joined, client_key, k);
    std::memcpy(joined + k, guid, sizeof guid);
    uint8_t digest[20];
    // The NUL copied with the GUID is left out of the hash: a 24-character key hashes 60 bytes.
    qnet_sha1(joined, k + sizeof guid - 1, digest);
    base64(digest, 20, out);
    return 0;
}
