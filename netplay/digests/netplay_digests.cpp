// Netplay state digests over the serialised device sections, the CPU record and the raw memories.
// The scratch buffers only grow, so a warm digest does not allocate.
#include "netplay/digests/netplay_digests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/log.h"
#include "psx/cdrom.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gte.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"
#include "psx/video_timing.h"

namespace {

// A running CRC-32: it starts at all ones and done() inverts the result, so several pieces can be
// fed one after another as if they were one block. The order of the calls is part of the digest,
// and peers that compare digests must feed the same fields in the same order.
struct Crc {
    uint32_t r = 0xFFFFFFFFu;
    void bytes(const void* p, size_t n) { r = crc32_update(r, p, n); }
    // Feeds the low byte first whatever the host's byte order: 0x11223344 goes in as 44 33 22 11.
    // Arrays passed to bytes() go in as they lie in memory.
    void u32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    uint32_t done() const { return ~r; }
};

// Module scratch buffers; each grows to exactly the size asked for.
struct Scratch {
    uint8_t* data = nullptr;
    size_t size = 0;
    // Growing does not keep the old contents, and any larger request invalidates earlier pointers.
    // If the allocation fails, the old buffer stays in place and the caller gets null.
    uint8_t* get(size_t n) {
        if (n > size) {
            void* p = std::malloc(n);
            if (!p) return nullptr;
            std::free(data);
            data = static_cast<uint8_t*>(p);
            size = n;
        }
        return data;
    }
};
// s_shared serves several sections in turn. That works because each digest has finished with its
// bytes before the next one asks for the buffer; two digests running at once would overwrite each
// other.
Scratch s_gpu, s_cdrom, s_sio, s_sio_parts, s_shared;

// -1 means the environment has not been read yet. It is read once, so a later change of the
// variable has no effect.
int s_spu_regs_only = -1;

bool spu_regs_only() {
    if (s_spu_regs_only < 0) {
        const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        s_spu_regs_only = v && std::strcmp(v, "1") == 0 ? 1 : 0;
        if (s_spu_regs_only)
            platform::log_raw(
                "kestrivel: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in spu/aux)\n");
    }
    return s_spu_regs_only == 1;
}

// Returns 0 both for an empty section and for a failed allocation. The writer must fill exactly
// the size reported, because the buffer is not cleared and skipped bytes would carry over from an
// earlier use.
template <typename Size, typename Write>
uint32_t section_digest(Scratch& s, Size size_of, Write write) {
    const size_t n = size_t(size_of());
    if (n == 0) return 0;
    uint8_t* buf = s.get(n);
    if (!buf) return 0;
    write(buf);
    return crc32_compute(buf, n);
}

}  // namespace

// Hashes each part separately, so that a mismatch can be traced to the CPU, clock, timers, RAM or
// dirty bitmap, and then combines the parts into core. out is zeroed before cpu is checked, so a
// null cpu leaves every part 0.
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out) {
    if (!out) return;
    *out = NetplayCoreDigestParts{};
    if (!cpu) return;
    Crc c;
    c.bytes(cpu->gpr, sizeof cpu->gpr);
    c.u32(cpu->pc);
    c.u32(cpu->hi);
    c.u32(cpu->lo);
    // Of the COP0 registers only Status (12), Cause (13) and EPC (14) take part; a difference in
    // another one does not show here.
    c.u32(cpu->cop0[12]);
    c.u32(cpu->cop0[13]);
    c.u32(cpu->cop0[14]);
    uint32_t gte_data[32], gte_ctrl[32];
    gte_registers_to_words(cpu, gte_data, gte_ctrl);
    c.bytes(gte_data, sizeof gte_data);
    c.bytes(gte_ctrl, sizeof gte_ctrl);
    out->cpu = c.done();

    Crc k;
    k.u64(psx_cycle_count);
    k.u32(interrupts_get_i_stat());
    k.u32(interrupts_get_i_mask());
    k.u32(interrupts_get_cycles_since_vblank());
    k.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
    out->clk = k.done();

    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    Crc t;
    t.bytes(counts, sizeof counts);
    t.bytes(modes, sizeof modes);
    t.bytes(targets, sizeof targets);
    t.bytes(toggles, sizeof toggles);
    t.bytes(fracs, sizeof fracs);
    out->tim = t.done();

    // The first 16 bytes come from the low-RAM view when there is one, and the rest from main RAM.
    // The size test keeps the subtraction from wrapping: 2 MiB is hashed as 16 + 2097136 bytes.
    if (g_psx_ram && g_psx_ram_size > 16) {
        Crc r;
        const uint8_t* low = memory_low_ram_view();
        r.bytes(low ? low : g_psx_ram, 16);
        r.bytes(g_psx_ram + 16, g_psx_ram_size - 16);
        out->ram = r.done();
    }
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    if (words) {
        Crc d;
        for (uint32_t i = 0; i < words; ++i) d.u32(dirty_ram_get_bitmap_word(i));
        out->dirty = d.done();
    }
    // No title netplay profile supplies a state digest in this program: `mod` stays 0 and is
    // left out of the combination.
    Crc all;
    // A part that was skipped goes in as 0 instead of being left out, so the others keep their
    // positions.
    for (uint32_t v : {out->cpu, out->clk, out->tim, out->ram, out->dirty}) all.u32(v);
    out->core = all.done();
}

uint32_t netplay_core_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(cpu, &p);
    return p.core;
}

uint32_t netplay_cdrom_digest() {
    return section_digest(s_cdrom, cdrom_snapshot_bytes, [](uint8_t* b) { cdrom_snapshot_write(b); });
}

uint32_t netplay_master_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    Crc c;
    c.u32(netplay_core_digest(cpu));
    c.u32(netplay_cdrom_digest());
    return c.done();
}

uint32_t netplay_av_digest() {
    Crc c;
    const uint32_t n = gpu_snapshot_bytes();
    if (n) {
        uint8_t* buf = s_gpu.get(n);
        if (!buf) return 0;
        gpu_snapshot_write(buf);
        // Has to run between the write and the hash, so that what it masks in the copy does not
        // affect the digest.
        gpu_snapshot_mask_present_helpers(buf, n);
        c.bytes(buf, n);
    }
    // VRAM is 1024 by 512 pixels of 16 bits, 1048576 bytes, and is hashed in place without a copy.
    if (const uint16_t* vram = gpu_get_vram_ptr()) c.bytes(vram, 1024u * 512u * 2u);
    return c.done();
}

uint32_t netplay_spu_regs_digest() {
    // A size of zero or less becomes 0, which section_digest answers with 0, instead of turning
    // into a huge size_t.
    return section_digest(s_shared, [] { return spu_snapshot_bytes() > 0 ? spu_snapshot_bytes() : 0; },
                          [](uint8_t* b) { spu_snapshot_write(b); });
}

uint32_t netplay_spu_digest() {
    Crc c;
    c.u32(netplay_spu_regs_digest());
    // With the RAM skipped, the register digest is still folded through the CRC, so the result
    // differs from netplay_spu_regs_digest. Peers must use the same setting, or their digests do
    // not match.
    if (!spu_regs_only()) {
        const uint8_t* ram = spu_get_ram_ptr();
        if (ram && spu_get_ram_bytes() > 0) c.bytes(ram, 524288);
    }
    return c.done();
}

uint32_t netplay_mdec_digest() {
    return section_digest(s_shared, mdec_snapshot_bytes, [](uint8_t* b) { mdec_snapshot_write(b); });
}

uint32_t netplay_aux_digest() {
    Crc c;
    c.u32(netplay_spu_digest());
    c.u32(netplay_mdec_digest());
    return c.done();
}

uint32_t netplay_spad_digest() {
    const uint8_t* spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, 1024) : 0;
}

uint32_t netplay_dma_digest() {
    return section_digest(s_shared, dma_snapshot_bytes, [](uint8_t* b) { dma_snapshot_write(b); });
}

uint32_t netplay_sio_digest() {
    const uint32_t n = sio_snapshot_bytes();
    if (n == 0) return 0;
    uint8_t* buf = s_sio.get(n);
    if (!buf) return 0;
    sio_snapshot_write(buf);
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // When the section ends agree with the size, only the bytes up to e[3] are hashed and the
    // fifth section is left out. If they do not agree, the whole snapshot is hashed instead.
    if (e[4] == n && e[3] <= n) return crc32_compute(buf, e[3]);
    return section_digest(s_shared, sio_snapshot_bytes, [](uint8_t* b) { sio_snapshot_write(b); });
}

void netplay_sio_digest_parts(NetplaySioDigestParts* out) {
    if (!out) return;
    *out = NetplaySioDigestParts{};
    const uint32_t n = sio_snapshot_bytes();
    if (n == 0) return;
    uint8_t* buf = s_sio_parts.get(n);
    if (!buf) return;
    sio_snapshot_write(buf);
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // Requires rising ends that finish at n, so that no length below can wrap; otherwise the parts
    // stay 0.
    if (e[4] != n || !(e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= n)) return;
    uint32_t from = 0;
    // Each section runs from the previous end to its own: ends 10, 30, 30, 50, 60 give lengths 10,
    // 20, 0, 20, 10. The fifth section, which netplay_sio_digest normally leaves out, is reported
    // here.
    for (int i = 0; i < 5; ++i) {
        out->part[i] = crc32_compute(buf + from, e[i] - from);
        from = e[i];
    }
}

// Covers device state outside the core digest; the GPU and VRAM are not part of it, as
// netplay_av_digest handles those.
uint32_t netplay_baseline_ext_digest() {
    Crc c;
    c.u32(netplay_aux_digest());
    c.u32(netplay_cdrom_digest());
    c.u32(netplay_spad_digest());
    c.u32(netplay_dma_digest());
    c.u32(netplay_sio_digest());
    return c.done();
}
