// The MDEC's snapshot section and its diagnostics (debug record, event ring, DMA hooks).
#include <cstdlib>
#include <cstring>

#include "mdec_internal.h"
#include "psx/mdec.h"

namespace {

constexpr uint32_t kFixed = 340;
constexpr uint32_t kTail = 913;

void put32(uint8_t* d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* d) {
    return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
}

bool grow(void** buf, uint32_t* capacity, uint64_t need, uint32_t element, uint32_t first) {
    if (*capacity >= need && *buf) return true;
    uint64_t cap = *buf ? (*capacity ? *capacity : first) : first;
    while (cap < need) cap *= 2;
    if (*buf && cap <= *capacity) return true;
    void* p = std::realloc(*buf, size_t(cap) * element);
    if (!p) return false;
    *buf = p;
    *capacity = uint32_t(cap);
    return true;
}

}  // namespace

uint64_t mdec_snapshot_bytes() {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = mdec_device().mdec;
    const uint64_t n = kFixed + 2ull * mdec.input_count + mdec.output_size + (dev.source_mdec_enabled ? kTail : 0);
    return n > 0xFFFFFFFFull ? 0 : n;
}

uint64_t mdec_snapshot_write(uint8_t* d) {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = mdec_device().mdec;
    const uint64_t total = kFixed + 2ull * mdec.input_count + mdec.output_size + (dev.source_mdec_enabled ? kTail : 0);
    if (!d || total > 0xFFFFFFFFull) return total;
    std::memset(d, 0, kFixed);
    const uint32_t fixed[] = {2,
                              mdec.command,
                              mdec.expected_halfwords,
                              mdec.last_status,
                              mdec.decode_macroblocks,
                              mdec.decode_blocks,
                              mdec.decode_stop_reason,
                              mdec.decode_input_pos,
                              mdec.decode_input_end,
                              mdec.dma_in_words,
                              mdec.dma_out_words,
                              mdec.dma_read_underflows,
                              mdec.output_pos};
    for (int i = 0; i < 13; ++i) put32(d + 4 * i, fixed[i]);
    const uint8_t flags[] = {mdec.output_bit15, mdec.output_signed, mdec.output_depth,  mdec.current_block,
                             mdec.busy,         mdec.input_full,    mdec.enable_dma_in, mdec.enable_dma_out};
    std::memcpy(d + 60, flags, 8);
    std::memcpy(d + 68, mdec.quant_luma, 64);
    std::memcpy(d + 132, mdec.quant_chroma, 64);
    for (int i = 0; i < 64; ++i) {
        d[196 + 2 * i] = uint8_t(uint16_t(mdec.scale_table[i]));
        d[197 + 2 * i] = uint8_t(uint16_t(mdec.scale_table[i]) >> 8);
    }
    put32(d + 324, mdec.input_count);
    put32(d + 328, mdec.output_size);
    const uint64_t age = uint64_t(mdec_color_age_cycles());
    for (int i = 0; i < 8; ++i) d[332 + i] = uint8_t(age >> (8 * i));
    uint8_t* p = d + kFixed;
    for (uint32_t i = 0; i < mdec.input_count; ++i) {
        const uint16_t h = mdec.param_buf ? uint16_t(mdec.param_buf[i]) : 0;
        *p++ = uint8_t(h);
        *p++ = uint8_t(h >> 8);
    }
    if (mdec.output_size) std::memcpy(p, mdec.out_buf, mdec.output_size);
    p += mdec.output_size;
    if (dev.source_mdec_enabled) mdec_source_tail_write(p);
    return total;
}

int mdec_snapshot_validate(const uint8_t* b, uint64_t n) {
    MdecDevice& dev = mdec_device();
    if (!b || n < kFixed) return 0;
    const uint32_t version = get32(b);
    if (version != 1 && version != 2) return 0;
    const uint32_t q = get32(b + 324), expected = get32(b + 8), o = get32(b + 328), out_pos = get32(b + 48);
    if (q > 0x400000 || expected > 0x400000 || o > 0x800000 || o < out_pos) return 0;
    const uint64_t body = kFixed + 2ull * q + o;
    if (n < body) return 0;
    if (dev.source_mdec_enabled) {
        if (n != body + kTail) return 0;
        if (!mdec_source_tail_valid(b + body)) return 0;
    }
    return 1;
}

int mdec_snapshot_prepare(const uint8_t* b, uint64_t n) {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = mdec_device().mdec;
    if (!mdec_snapshot_validate(b, n)) return 0;
    const uint32_t q = get32(b + 324), expected = get32(b + 8), o = get32(b + 328);
    const uint32_t need = q > expected ? q : expected;
    if (need && !grow(reinterpret_cast<void**>(&mdec.param_buf), &mdec.param_capacity, need, 2, 256)) return 0;
    if ((o || (!dev.source_mdec_enabled && !mdec.out_buf)) &&
        !grow(reinterpret_cast<void**>(&mdec.out_buf), &mdec.out_capacity, o ? o : 4096, 1, 4096))
        return 0;
    return 1;
}

int mdec_snapshot_read(const uint8_t* b, uint64_t n) {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = mdec_device().mdec;
    if (!mdec_snapshot_prepare(b, n)) return 0;
    const uint32_t version = get32(b);
    const uint32_t q = get32(b + 324), o = get32(b + 328);
    const uint8_t* p = b + kFixed;
    for (uint32_t i = 0; i < q; ++i) mdec.param_buf[i] = int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8));
    p += 2ull * q;
    if (o) std::memcpy(mdec.out_buf, p, o);
    p += o;
    if (dev.source_mdec_enabled && !mdec_source_tail_read(p)) return 0;
    mdec.command = get32(b + 4);
    mdec.expected_halfwords = get32(b + 8);
    mdec.last_status = get32(b + 12);
    mdec.decode_macroblocks = get32(b + 16);
    mdec.decode_blocks = get32(b + 20);
    mdec.decode_stop_reason = get32(b + 24);
    mdec.decode_input_pos = get32(b + 28);
    mdec.decode_input_end = get32(b + 32);
    mdec.dma_in_words = get32(b + 36);
    mdec.dma_out_words = get32(b + 40);
    mdec.dma_read_underflows = get32(b + 44);
    mdec.output_pos = get32(b + 48);
    mdec.output_bit15 = b[60];
    mdec.output_signed = b[61];
    mdec.output_depth = b[62];
    mdec.current_block = b[63];
    mdec.busy = b[64];
    mdec.input_full = b[65];
    mdec.enable_dma_in = b[66];
    mdec.enable_dma_out = b[67];
    std::memcpy(mdec.quant_luma, b + 68, 64);
    std::memcpy(mdec.quant_chroma, b + 132, 64);
    for (int i = 0; i < 64; ++i) mdec.scale_table[i] = int16_t(uint16_t(b[196 + 2 * i] | b[197 + 2 * i] << 8));
    mdec.input_count = q;
    mdec.output_size = o;
    int64_t age = 0;
    for (int i = 0; i < 8; ++i) age |= int64_t(b[332 + i]) << (8 * i);
    if (version == 1 && age == 1000) age = -1;  // older sections wrote "never" as an age of 1000
    const int64_t now = int64_t(mdec_now());
    dev.mdec_last_color_decode_cycle = (age != -1 && age <= now) ? now - age : -1000;
    return 1;
}

void mdec_debug_get_state(MdecDebugState* out) {
    MdecState& mdec = mdec_device().mdec;
    if (!out) return;
    *out = MdecDebugState{mdec.command,
                          mdec.expected_halfwords,
                          mdec.input_count,
                          mdec.output_size,
                          mdec.output_pos,
                          mdec.output_depth,
                          mdec.output_signed,
                          mdec.output_bit15,
                          mdec.busy,
                          mdec.input_full,
                          mdec.enable_dma_in,
                          mdec.enable_dma_out,
                          mdec.last_status,
                          mdec.decode_macroblocks,
                          mdec.decode_blocks,
                          mdec.decode_stop_reason,
                          mdec.decode_input_pos,
                          mdec.decode_input_end,
                          mdec.dma_in_words,
                          mdec.dma_out_words,
                          mdec.dma_read_underflows};
}

uint64_t mdec_debug_get_event_total() { return mdec_device().trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t from, uint64_t to, MdecTraceRecord* dst, uint32_t max_count) {
    MdecDevice& dev = mdec_device();
    const uint64_t oldest = dev.trace_seq >= 4096 ? dev.trace_seq - 4096 : 0;
    const uint64_t lo = from > oldest ? from : oldest;
    const uint64_t hi = to < dev.trace_seq ? to : dev.trace_seq;
    if (!dst || max_count == 0 || lo >= hi) return 0;
    uint32_t n = 0;
    for (uint64_t s = lo; s < hi && n < max_count; ++s) dst[n++] = dev.trace[s % 4096];
    return n;
}

void mdec_debug_clear() {
    MdecDevice& dev = mdec_device();
    std::memset(dev.trace, 0, sizeof dev.trace);
    dev.trace_seq = 0;
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec_device().mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
