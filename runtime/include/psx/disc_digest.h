// Disc digests: whole-file SHA-256 with a cancel flag, the cache file that remembers the digests of
// unchanged files ("disc_digests.tsv"), and the digest of a disc image (kind 1: a cue sheet chained
// with its tracks, kind 2: a single image file).
#pragma once

#include <cstddef>
#include <cstdint>

// Whole-file SHA-256 in 1 MiB reads; 0 when it cannot be opened or read, or when cancelled.
int sha256_file(const char* path, uint8_t digest[32]);
int disc_digest_full_sha256(const char* path, uint8_t digest[32]);
// Through the cache file when one is set; 1 on success.
int disc_digest_cache_sha256(const char* path, uint8_t digest[32]);
void disc_digest_cache_set_path(const char* path);
// Set by the emulation thread to stop a running hash at its next read.
void disc_digest_cache_cancel(int flag);
int disc_digest_cache_cancelled();
int cache_lookup(const char* path, uint64_t size, int64_t mtime, const char* key, uint8_t digest[32]);
// The digest of an image path: null on success, else the reason.
const char* disc_digest_of(const char* image_path, uint32_t* kind, uint8_t digest[32], int use_cache);
