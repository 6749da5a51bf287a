// State saves at frame returns of a reference-profile run: the identity of what a save belongs to
// (SHA-256 of files, of the running program and of the input route; the configuration digest over
// the PSX_* environment with the older forms a resume may accept) and the manifest written beside
// each state. Digests are 64 lowercase hexadecimal characters; an `out` of 65 bytes takes one.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

// 1 with the digest of the file; 0 (out empty) for a null out, a null or empty path, or a read error.
int source_stateio_file_sha256(const char* path, char* out);
// The running program's file (/proc/self/exe); cached after the first success.
int source_stateio_exe_sha256(char* out);
// The file named by PSX_INPUT_ROUTE_FILE; 0 when unset or empty; cached after the first success.
int source_stateio_route_sha256(char* out);
// "content:<sha256>:<size>" of the file at path, when it fits in size bytes; 1 on success.
int source_stateio_content_binding(const char* path, char* out, size_t size);
// The configuration digest of the current environment (file-valued switches by content).
int source_stateio_config_digest_hex(char* out);
// The digest an older build took with a clock tape at another path (PSX_TAS_RESUME_LEGACY_CLOCK_*).
int source_stateio_config_digest_legacy_hex(char* out);
// The digest taken before PSX_SPU_KEYOFF_MODEL took part, with or without the legacy clock form.
int source_stateio_config_digest_spu_keyoff_legacy_hex(char* out, int legacy_clock);
// 1 when a stored digest is the current one (kind 0), the legacy clock one (1), or a key-off
// legacy one without (2) or with (3) the legacy clock.
int source_stateio_config_digest_accepts(const char* digest, int* kind);

// FNV-1a 64 over the 2,097,152 bytes of guest RAM; 0 for no RAM.
uint64_t tas_stateio_ram_digest(const uint8_t* ram);
// Whether return r is named by a PSX_TAS_SAVE_STATE_AT list ("3,7"); reading stops at the first
// item that is not a decimal number.
int tas_stateio_list_names(const char* list, uint32_t r);

// What the manifest beside a state says.
struct TasStateManifest {
    uint32_t frame;
    uint32_t requested_frame;
    uint32_t input_consumed;
    uint64_t cycle;
    uint64_t ram_digest;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    char state_sha256[65];
    uint64_t state_bytes;
    char config_digest[65];
    char exe_sha256[65];
    char route_sha256[65];
    char card_sha256[2][65];         // "none" for a slot without a card
    char input_observer_sha256[65];  // "none" without an observer checkpoint
    uint32_t disc_number;
};
// Creates "<state_path>.json" exclusively and writes the manifest; 0 when the file exists, the
// path is longer than 4,096 characters, or a write or the close fails.
int tas_stateio_write_manifest(const char* state_path, const TasStateManifest& manifest);

// At frame return r (guest cycle `cycle`, `input_consumed` route frames taken so far): saves the
// machine state, the inserted cards' images and the manifest when PSX_TAS_SAVE_STATE_AT names r or
// an earlier request was deferred. A return without an interpreter checkpoint defers the save to
// the next return. Refusals are printed; the run goes on.
void tas_stateio_save(const CPUState* cpu, uint32_t r, uint64_t cycle, uint32_t input_consumed);
// Forgets a deferred request (a new run).
void tas_stateio_reset();
