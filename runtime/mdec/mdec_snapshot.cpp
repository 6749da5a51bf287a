// The MDEC's snapshot section and its diagnostics (debug record, event ring, DMA hooks).
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mdec_internal.h"
#include "psx/debug_hooks.h"
#include "psx/mdec.h"

namespace {

// The writer stamps 2, and the validator accepts 1 and 2. Both versions are read with the same
// field list; they differ only in how a missing colour decode is stored in the age.
constexpr uint32_t kVersion = 2;

// The fixed part: the version, the registers and tables, the sizes of the buffers that follow and
// the age of the last colour decode.
void fixed_fields(StateSection& io, MdecState& m, uint32_t& version, uint64_t& age) {
    // The order of these calls is the section's layout. Sizing, writing and reading all run this
    // one list, so a field added, removed or moved here changes all three together and no longer
    // matches sections already saved.
    io.field(version);
    for (uint32_t* v : {&m.command, &m.expected_halfwords, &m.last_status, &m.decode_macroblocks, &m.decode_blocks,
                        &m.decode_stop_reason, &m.decode_input_pos, &m.decode_input_end, &m.dma_in_words,
                        &m.dma_out_words, &m.dma_read_underflows, &m.output_pos})
        io.field(*v);
    io.field(m.unit_start);
    io.field(m.pipe);
    for (uint8_t* v : {&m.output_bit15, &m.output_signed, &m.output_depth, &m.current_block, &m.busy, &m.input_full,
                       &m.enable_dma_in, &m.enable_dma_out})
        io.field(*v);
    io.field(m.quant_luma);
    io.field(m.quant_chroma);
    io.field(m.scale_table);
    // The two buffer lengths have to be in the fixed part: on a read, buffer_fields takes its byte
    // counts from the values loaded here.
    io.field(m.input_count);
    io.field(m.output_size);
    io.field(age);
}

// The parameter halfwords collected so far and the output of the last decode, as long as the fixed
// part says.
void buffer_fields(StateSection& io, MdecState& m) {
    if (m.input_count) {
        // A count without a buffer still takes its full space as zeros, so the bytes written agree
        // with what section_bytes promised.
        if (m.param_buf)
            io.bytes(m.param_buf, 2 * m.input_count);
        else
            io.zeros(2 * m.input_count);
    }
    if (m.output_size) io.bytes(m.out_buf, m.output_size);
}

// Runs the field list over dummy values in sizing mode, so the size follows the list without a
// constant to maintain.
uint32_t fixed_bytes() {
    MdecState m{};
    uint32_t version = 0;
    uint64_t age = 0;
    StateSection io = StateSection::sizing();
    fixed_fields(io, m, version, age);
    return io.offset();
}

uint32_t tail_bytes() {
    SourceMdec s{};
    StateSection io = StateSection::sizing();
    mdec_source_tail_fields(io, s);
    return io.offset();
}

// The sum is done in 64 bits because the counts are 32-bit: 0x80000000 halfwords alone come to 4
// GiB, which would wrap to 0.
uint64_t section_bytes(const MdecState& m, bool tail) {
    return fixed_bytes() + 2ull * m.input_count + m.output_size + (tail ? tail_bytes() : 0);
}

// The fixed part read into a copy of the live registers; false when the section is too short for it.
bool parse_fixed(const uint8_t* b, uint64_t n, MdecState& m, uint32_t& version, uint64_t& age) {
    if (!b || n < fixed_bytes()) return false;
    // Starting from the live registers keeps what the section doesn't carry, above all the buffer
    // pointers and their capacities.
    m = mdec_device().mdec;
    StateSection io = StateSection::reading(b, fixed_bytes());
    fixed_fields(io, m, version, age);
    return io.ok();
}

// Makes room for need elements by doubling, keeping the present contents. Capacity counts
// elements, not bytes: with no buffer, first 256 and element 2, a need of 1000 goes 256, 512, 1024
// and allocates 2048 bytes.
bool grow(void** buf, uint32_t* capacity, uint64_t need, uint32_t element, uint32_t first) {
    if (*capacity >= need && *buf) return true;
    // A capacity of 0 must not be the starting point, since doubling it would never reach need.
    uint64_t cap = *buf ? (*capacity ? *capacity : first) : first;
    while (cap < need) cap *= 2;
    if (*buf && cap <= *capacity) return true;
    void* p = std::realloc(*buf, size_t(cap) * element);
    // A failed realloc leaves the old block valid, so the pointer and capacity stay as they were.
    if (!p) return false;
    *buf = p;
    *capacity = uint32_t(cap);
    return true;
}

}  // namespace

// Returns 0 when the section would not fit a 32-bit size.
uint64_t mdec_snapshot_bytes() {
    const MdecDevice& dev = mdec_device();
    const uint64_t n = section_bytes(dev.mdec, g_mdec_source_enabled);
    return n > 0xFFFFFFFFull ? 0 : n;
}

uint64_t mdec_snapshot_write(uint8_t* d) {
    MdecDevice& dev = mdec_device();
    const uint64_t total = section_bytes(dev.mdec, g_mdec_source_enabled);
    // A null destination only asks for the size. An oversized section is likewise reported without
    // writing a byte.
    if (!d || total > 0xFFFFFFFFull) return total;
    uint32_t version = kVersion;
    // The age is stored rather than the cycle itself, so the reader can place the decode relative
    // to its own clock.
    uint64_t age = uint64_t(mdec_color_age_cycles());
    StateSection io = StateSection::writing(d, uint32_t(total));
    fixed_fields(io, dev.mdec, version, age);
    buffer_fields(io, dev.mdec);
    if (g_mdec_source_enabled) mdec_source_tail_fields(io, dev.source_mdec);
    return total;
}

// Works on copies only, so a rejected section leaves the device unchanged.
int mdec_snapshot_validate(const uint8_t* b, uint64_t n) {
    const MdecDevice& dev = mdec_device();
    MdecState m;
    uint32_t version = 0;
    uint64_t age = 0;
    if (!parse_fixed(b, n, m, version, age)) return 0;
    if (version != 1 && version != 2) return 0;
    // Bounds both buffers at 8 MiB (0x400000 halfwords, 0x800000 bytes), which also keeps the
    // doubling in grow within 32 bits. A read position equal to the size is valid: the output is
    // fully drained.
    if (m.input_count > 0x400000 || m.expected_halfwords > 0x400000 || m.output_size > 0x800000 ||
        m.output_size < m.output_pos)
        return 0;
    const uint64_t body = section_bytes(m, false);
    if (n < body) return 0;
    if (g_mdec_source_enabled) {
        // The reference model needs its tail and nothing after it, so a section saved without one
        // is refused here. The standard model accepts a longer section, including one that carries
        // a tail.
        if (n != body + tail_bytes()) return 0;
        SourceMdec staged = dev.source_mdec;
        StateSection io = StateSection::reading(b + body, tail_bytes());
        mdec_source_tail_fields(io, staged);
        if (!io.consumed_all() || !mdec_source_tail_valid(staged)) return 0;
    }
    return 1;
}

// Does the allocations before mdec_snapshot_read replaces any register. Buffers may have grown
// even when this returns 0, but the live counts still describe their contents.
int mdec_snapshot_prepare(const uint8_t* b, uint64_t n) {
    if (!mdec_snapshot_validate(b, n)) return 0;
    MdecDevice& dev = mdec_device();
    MdecState m;
    uint32_t version = 0;
    uint64_t age = 0;
    parse_fixed(b, n, m, version, age);
    const uint32_t q = m.input_count, o = m.output_size;
    // Room is made for the whole command, not just the part that has arrived: 100 halfwords
    // collected out of 3000 expected need 3000, which from no buffer gives a capacity of 4096.
    const uint32_t need = q > m.expected_halfwords ? q : m.expected_halfwords;
    MdecState& mdec = dev.mdec;
    if (need && !grow(reinterpret_cast<void**>(&mdec.param_buf), &mdec.param_capacity, need, 2, 256)) return 0;
    // The standard model leaves here with an output buffer even if the section holds no output.
    if ((o || (!g_mdec_source_enabled && !mdec.out_buf)) &&
        !grow(reinterpret_cast<void**>(&mdec.out_buf), &mdec.out_capacity, o ? o : 4096, 1, 4096))
        return 0;
    return 1;
}

int mdec_snapshot_read(const uint8_t* b, uint64_t n) {
    if (!mdec_snapshot_prepare(b, n)) return 0;
    MdecDevice& dev = mdec_device();
    // The copy must be taken after prepare, because realloc may have moved the buffers and an
    // earlier copy would hold stale pointers.
    MdecState m = dev.mdec;
    SourceMdec s = dev.source_mdec;
    uint32_t version = 0;
    uint64_t age = 0;
    // The standard model ignores bytes after its buffers.
    StateSection io = StateSection::reading(b, uint32_t(n < 0xFFFFFFFFull ? n : 0xFFFFFFFFull));
    fixed_fields(io, m, version, age);
    buffer_fields(io, m);  // into the buffers prepare grew, which the copy shares
    if (g_mdec_source_enabled) {
        mdec_source_tail_fields(io, s);
        s.error = 0;
    }
    // The live registers are still untouched here, though the shared buffers already hold the
    // section's bytes.
    if (!io.ok()) return 0;
    dev.mdec = m;
    dev.source_mdec = s;
    int64_t signed_age = int64_t(age);
    if (version == 1 && signed_age == 1000) signed_age = -1;  // older sections wrote "never" as an age of 1000
    const int64_t now = int64_t(mdec_now());
    // With now at 5000, an age of 1200 puts the decode at cycle 3800. An age of -1, or one
    // reaching back before cycle 0, becomes the "no colour decode" mark.
    dev.mdec_last_color_decode_cycle = (signed_age != -1 && signed_age <= now) ? now - signed_age : -1000;
    // The blocks of a macroblock in progress are decoded again from its input.
    if (!g_mdec_source_enabled) mdec_console_stream();
    return 1;
}

// The initialiser is positional, so its order has to follow the members of MdecDebugState.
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

// Counts events since the last clear, not those still held; the ring keeps the latest 4096.
uint64_t mdec_debug_get_event_total() { return mdec_device().trace_seq; }

// Copies events from up to but not including to, oldest first, clamped to what the ring holds.
// With 5000 traced, a request for 0 to 6000 becomes 904 to 5000, and a max_count of 100 returns
// 904 to 1003.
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

// Numbering restarts at 0, so sequence numbers taken before a clear no longer identify the same
// events.
void mdec_debug_clear() {
    MdecDevice& dev = mdec_device();
    std::memset(dev.trace, 0, sizeof dev.trace);
    dev.trace_seq = 0;
}

void mdec_trace(uint32_t kind, uint32_t value) {
    MdecDevice& dev = mdec_device();
    MdecTraceRecord& r = dev.trace[dev.trace_seq % 4096];
    // The slot may hold an event from 4096 records ago. Clearing it makes fields that the
    // reference branch doesn't set read as zero.
    r = MdecTraceRecord{};
    r.seq = dev.trace_seq++;
    r.frame = uint32_t(debug_frame_count());
    r.kind = kind;
    r.value = value;
    if (g_mdec_source_enabled) {
        // The reference model keeps FIFOs rather than buffers: their fill levels stand in.
        const SourceMdec& S = dev.source_mdec;
        r.command = S.command;
        r.input_count = S.in_count;
        r.expected_halfwords = S.countdown;
        r.output_size = S.out_count;
        r.output_pos = S.out_read;
        r.blocks = S.block_index;
        return;
    }
    const MdecState& m = dev.mdec;
    r.command = m.command;
    r.input_count = m.input_count;
    r.expected_halfwords = m.expected_halfwords;
    r.output_size = m.output_size;
    r.output_pos = m.output_pos;
    r.macroblocks = m.decode_macroblocks;
    r.blocks = m.decode_blocks;
    r.stop_reason = m.decode_stop_reason;
    r.underruns = m.dma_read_underflows;
}

void mdec_debug_dma_in_start(uint32_t addr) { mdec_trace(kMdecEventDmaInStart, addr); }
// The total is raised before tracing and lives in MdecState whichever model is active, so it is
// saved with the fixed part.
void mdec_debug_dma_in_end(uint32_t, uint32_t words) {
    mdec_device().mdec.dma_in_words += words;
    mdec_trace(kMdecEventDmaInEnd, words);
}
void mdec_debug_dma_out_start(uint32_t addr) { mdec_trace(kMdecEventDmaOutStart, addr); }
void mdec_debug_dma_out_end(uint32_t, uint32_t words) { mdec_trace(kMdecEventDmaOutEnd, words); }
