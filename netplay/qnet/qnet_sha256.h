// SHA-256 and HMAC-SHA-256 for the networking layer (the lobby sign-in proof), over the program's
// one SHA-256 core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/checksum.h"

// Chaining words, bytes fed so far, the block buffer and the bytes waiting in it.
using QnetSha256Context = PsxSha256Context;

void qnet_sha256_init(QnetSha256Context* context);
void qnet_sha256_update(QnetSha256Context* context, const void* data, size_t length);
void qnet_sha256_final(QnetSha256Context* context, uint8_t digest[32]);
void qnet_sha256_compute(const void* data, size_t length, uint8_t digest[32]);
// HMAC-SHA-256 (RFC 2104, 64-byte block) of the texts' bytes, as 64 lowercase hex digits and a NUL.
void hmac_sha256_hex(const char* key, const char* message, char out[65]);
// The 32 bytes as 64 lowercase hex digits and a NUL.
void qnet_sha256_hex(const uint8_t digest[32], char out[65]);
