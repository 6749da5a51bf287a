// WebSocket text frames over a connected stream socket (RFC 6455 base framing), the handshake's
// accept key, and the SHA-1 it needs. The lobby client's connection itself runs on libwebsockets;
// these serve our own lobby test server and the tests that play a raw peer.
#pragma once

#include <cstddef>
#include <cstdint>

// One text frame with FIN set; mask != 0 masks the payload as a client must. 0 when the whole frame
// was sent; -1 for a null text, a text over 65,535 bytes or a send failure.
int qnet_ws_write_text(int fd, const char* text, int mask);
// One text frame into buffer (NUL-terminated): its length, 0 when nothing is waiting on a
// non-blocking socket (or a ping was skipped), -1 on failure or close (closed_out set to 1 on close).
int qnet_ws_read_text(int fd, char* buffer, size_t size, int* closed_out);
// The Sec-WebSocket-Accept value of a client key: 28 characters and a NUL into out (29 bytes).
int qnet_ws_accept_key(const char* client_key, char* out);
// FIPS 180-1 SHA-1 of length bytes.
void qnet_sha1(const void* data, size_t length, uint8_t digest[20]);
