// What the determinism self-check is made of: its settings, the button masher and the frame comparison,
// and the install call that puts it behind selfcheck.h. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/digests/netplay_digests.h"

struct SelfcheckSettings {
    int enabled;
    uint32_t interval, span;
    int fault;
    uint32_t prime;
    int mash;
    uint32_t mash_rate, mash_seed;
};
// The settings from a variable reader (getenv in the program): unset or empty values take the defaults,
// numbers are unsigned decimal and clamped.
SelfcheckSettings selfcheck_settings_from(const char* (*read)(const char* name));

struct SelfcheckMasher {
    int enabled;
    uint32_t rate, state;
    uint16_t word;
    uint32_t hold;
    int64_t decided_at;  // boundary of the last decision, -1 none
    uint32_t edges;
};
void selfcheck_masher_reset(SelfcheckMasher* m, int enabled, uint32_t rate, uint32_t seed);
// xorshift32 (13, 17, 5); a zero result continues from 0xA5A5A5A5.
uint32_t selfcheck_xorshift(uint32_t* state);
// The word for this boundary: decided on the first call of a boundary, kept for the rest of it.
uint16_t selfcheck_masher_word(SelfcheckMasher* m, uint32_t boundary);

struct SelfcheckPad {
    uint16_t buttons;
    uint8_t axis[4];
    uint8_t type;
    uint8_t valid;
};
struct SelfcheckFrame {
    SelfcheckPad pads[8];
    NetplayCoreDigestParts core;
    uint32_t av, aux, cd, spad, dma;
    NetplaySioDigestParts sio;
};
// The number of differing parts; their names joined with "," into parts (at most 127 characters).
int selfcheck_compare(const SelfcheckFrame& a, const SelfcheckFrame& b, char* parts, size_t cap);
// "r%d=%08x/%08x" for each differing register, at most 12 then " ..."; "(none)" without one.
int selfcheck_gpr_diff_text(const uint32_t* ref, const uint32_t* cur, char* out, size_t cap);

// The front end's frame number, which a load puts back to the snapshot's.
struct SelfcheckFrontend {
    uint64_t (*host_frame)();
    void (*set_host_frame)(uint64_t frame);
};
// Puts the check behind selfcheck.h; the front end may be null.
void psx_selfcheck_install(const SelfcheckFrontend* frontend);
