// The product identity replays are bound to: boot serial, disc image, BIOS file stem, the disc
// digest and the build pin. Callers hold the host's identity mutex around every call (the digest
// prefetch runs on a thread of its own).
#pragma once

#include <cstddef>
#include <cstdint>

struct InputRouteMeta;

void replay_identity_set_product(const char* serial, const char* image_path, const char* bios_path);
void replay_identity_set_disc(const char* serial, const char* image_path);
// 1 when the disc digest is known afterwards.
int replay_identity_prefetch_disc_digest();
// Fills the identity fields of `record`; 0 with the reason in error.
int replay_identity_identity(InputRouteMeta* record, int hle_enabled, int boot_skip, char* error, size_t error_size);
// The digest of the product's image: null on success, else the reason.
const char* disc_digest_path(uint32_t* kind, uint8_t digest[32], int use_cache);
// The 40-character build pin of this program (40 zeros outside a source checkout).
const char* replay_identity_build_pin();
const char* replay_identity_bios_stem();
// A BIOS path's file name without folder and extension (a leading dot stays), cut to 127.
void bios_file_stem(const char* path, char out[128]);
