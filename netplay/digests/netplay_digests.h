// Netplay state digests: CRC-32 digests of parts of the machine. Their composition is a wire-level
// contract: two peers running the same tick must produce the same values. Emulation thread only.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

struct NetplayCoreDigestParts {
    uint32_t cpu, clk, tim, ram, dirty, mod, core;
};
struct NetplaySioDigestParts {
    uint32_t part[5];
};

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out);
uint32_t netplay_core_digest(const CPUState* cpu);
uint32_t netplay_master_digest(const CPUState* cpu);
uint32_t netplay_av_digest();
uint32_t netplay_cdrom_digest();
uint32_t netplay_spu_digest();
uint32_t netplay_spu_regs_digest();
uint32_t netplay_mdec_digest();
uint32_t netplay_aux_digest();
uint32_t netplay_spad_digest();
uint32_t netplay_dma_digest();
uint32_t netplay_sio_digest();
void netplay_sio_digest_parts(NetplaySioDigestParts* out);
uint32_t netplay_baseline_ext_digest();
