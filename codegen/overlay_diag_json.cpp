// The shard loader's JSON renderings for the debug server and reports: candidates, lazy manifest
// entries, recent native calls and the shadow comparison. Live CRCs are computed as validation
// computes them, without changing any state.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"
#include "psx/mips_decode.h"

namespace {

// Appends formatted text while it fits; a text that does not fit leaves the buffer as it was.
class Writer {
public:
    // A null buffer or a size of 0 or less gives size_ 0, with which put refuses everything and
    // never touches the buffer.
    Writer(char* buf, int size) : buf_(buf), size_(size > 0 && buf ? size : 0) {
        if (size_) buf_[0] = '\0';
    }
    // Includes the terminator's byte: a result of 10 leaves room for 9 characters.
    int remaining() const { return size_ - len_; }
    int length() const { return len_; }
    bool put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!size_) return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf_ + len_, size_t(size_ - len_), fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the whole text needs and has already written a cut piece by
        // then. Restoring the terminator at len_ drops that piece: with 10 bytes left, 9
        // characters are kept and 10 are rejected whole.
        if (n < 0 || n >= size_ - len_) {
            buf_[len_] = '\0';
            return false;
        }
        len_ += n;
        return true;
    }

private:
    char* buf_;
    int size_;
    // Characters written, without the terminator, which sits at buf_[len_] whenever size_ is not
    // 0.
    int len_ = 0;
};

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// A stored function compared with RAM as it is now. live and match stay 0 when no CRC can be
// computed, so match 0 does not by itself prove that the bytes differ; gen is filled in either
// way.
struct LiveView {
    uint32_t live = 0;
    int match = 0;
    uint32_t gen = 0;
};

LiveView live_view(const uint32_t* starts, const uint32_t* lens, int count, uint32_t stored_crc) {
    LiveView v;
    uint32_t crc = 0;
    if (ovl_ranges_crc(starts, lens, count, &crc)) {
        v.live = crc;
        v.match = crc == stored_crc ? 1 : 0;
    }
    v.gen = ovl_pagegen_sum(starts, lens, count);
    return v;
}

// Tests half-open ranges by physical address, with the end summed in 64 bits so that it cannot
// wrap. A start of 0x10000 with length 0x20 holds 0x1001F but not 0x10020, and a length of 0 holds
// nothing.
bool contains(const uint32_t* starts, const uint32_t* lens, int count, uint32_t phys) {
    for (int r = 0; r < count; ++r) {
        const uint32_t s = ovl_phys(starts[r]);
        if (phys >= s && uint64_t(phys) < uint64_t(s) + lens[r]) return true;
    }
    return false;
}

// The result points into path, so it is valid only as long as path is.
const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

// Returns the length of the text without its terminator, or 0 when not even the opening bracket
// fits.
int overlay_loader_dump_candidates(char* buf, int size) {
    Writer w(buf, size);
    if (!w.put("[")) return 0;
    bool first = true;
    // Ends the list once fewer than 160 bytes are left; nothing in the output tells that
    // candidates were left out.
    for (int32_t ci = 0; ci < g_ovl.cand_n && w.remaining() >= 160; ++ci) {
        const OverlayCandidate& c = g_ovl.cand[ci];
        const LiveView v = live_view(c.range_start, c.range_len, c.range_count, c.crc);
        // val_gen is the value stored with the candidate and gen the sum taken just now. match
        // compares the CRCs alone, so it can be 1 while those two differ.
        w.put("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
              "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
              first ? "" : ",", c.entry, c.state, c.range_count, c.crc, v.live, v.match, c.page_gen, v.gen, c.owner,
              c.diff_passes);
        first = false;
    }
    w.put("]");
    return w.length();
}

// Filters by physical entry only. Candidates of one entry in different segments are all listed,
// which is why seg is printed here; index is the place in g_ovl.cand.
int overlay_loader_dump_candidates_at(uint32_t address, char* buf, int size) {
    Writer w(buf, size);
    if (!w.put("[")) return 0;
    const uint32_t p = ovl_phys(address);
    bool first = true;
    for (int32_t ci = 0; ci < g_ovl.cand_n && w.remaining() >= 180; ++ci) {
        const OverlayCandidate& c = g_ovl.cand[ci];
        if (c.entry != p) continue;
        const LiveView v = live_view(c.range_start, c.range_len, c.range_count, c.crc);
        w.put("%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
              "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
              "\"device_touch\":%d}",
              first ? "" : ",", ci, c.entry, c.segment, c.state, c.range_count, c.crc, v.live, v.match, c.page_gen,
              v.gen, c.owner, c.diff_passes, c.device_touch);
        first = false;
    }
    w.put("]");
    return w.length();
}

int overlay_loader_dump_lazy_at(uint32_t address, char* buf, int size) {
    Writer w(buf, size);
    const uint32_t p = ovl_phys(address);
    // The region is printed even when no manifest entry follows, so an unknown address still gives
    // a complete object.
    if (!w.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", ovl_region_start(p))) return 0;
    bool first = true;
    for (int32_t li = ovl_lazy_bucket_head(p); li >= 0 && w.remaining() >= 320; li = g_ovl.lazy_man[li].next_same_hash) {
        const OverlayLazyEntry& l = g_ovl.lazy_man[li];
        // The chain links entries that share a hash, not an address, so the others must be passed
        // over.
        if (ovl_phys(l.func.entry) != p) continue;
        // region, file, funcs, indexed and loaded come from this owning cache entry; the remaining
        // fields describe the single function. contains is 0 when the function's own ranges do not
        // cover its entry.
        const OverlayCacheEntry& e = g_ovl.cache_idx[l.owner];
        const LiveView v = live_view(l.func.range_start, l.func.range_len, l.func.range_count, l.func.crc);
        w.put("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
              "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
              first ? "" : ",", li, l.owner, e.region, l.func.entry, base_name(e.path), e.manifest_funcs,
              e.indexed_funcs, e.loaded, l.func.crc, v.live, v.match,
              contains(l.func.range_start, l.func.range_len, l.func.range_count, p) ? 1 : 0);
        first = false;
    }
    w.put("]}");
    return w.length();
}

int overlay_loader_dump_native_ring(char* buf, int size) {
    Writer w(buf, size);
    if (!w.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
               g_ovl.native_exec, ull(g_ovl.native_calls_total), ull(g_ovl.would_run), g_ovl.native_inprogress))
        return 0;
    // The newest record sits just before the next write position.
    for (uint32_t k = 0; k < kOverlayRingSize && w.remaining() >= 140; ++k) {
        // native_begin writes at nring_seq modulo the size and then counts up. With a size of 8
        // and nring_seq 10, k 0 gives 17 % 8 = 1, the slot of record 10. Adding the size keeps the
        // difference from going below zero.
        const OverlayRingRecord& r = g_ovl.nring[(g_ovl.nring_seq + kOverlayRingSize - 1 - k) % kOverlayRingSize];
        // The first record gets seq 1, so 0 marks a slot never written, and the older slots behind
        // it are unwritten too.
        if (r.seq == 0) break;
        // returned is 0 until native_unwind marks the record, so a call still running shows 0.
        w.put("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", k ? "," : "",
              r.addr, r.crc, r.frame, ull(r.seq), r.returned);
    }
    w.put("]}");
    return w.length();
}

// The counters come before the records and so survive a buffer too small for the list. When the
// header itself does not fit, the result is 0 and the text is left empty.
int overlay_loader_dump_shadow(char* buf, int size) {
    Writer w(buf, size);
    if (!w.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
               "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,"
               "\"records\":[",
               g_ovl.diff_mode, ull(g_ovl.shadow_comparisons), ull(g_ovl.shadow_divergences), ull(g_ovl.shadow_skipped),
               ull(g_ovl.diff_gate_interp), g_ovl.in_shadow, g_ovl.native_exec, g_ovl.shadow_escapes,
               g_ovl.shadow_escapes_native))
        return 0;
    for (int32_t i = 0; i < g_ovl.sdiv_n && w.remaining() >= 200; ++i) {
        const OverlayShadowRecord& r = g_ovl.sdiv[i];
        w.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
              "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
              "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
              "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
              "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
              i ? "," : "", ull(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp, r.hi, r.lo,
              static_cast<long long>(r.ram_off), r.ram_native, r.ram_interp, ull(uint64_t(r.cycle_native)),
              ull(uint64_t(r.cycle_interp)), r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr,
              r.trace_expected, r.trace_actual);
    }
    w.put("]}");
    return w.length();
}

// captured is printed but does not gate the rest: when it is 0, the registers shown are simply
// what shadow_detail holds.
int overlay_loader_dump_shadow_detail(char* buf, int size) {
    Writer w(buf, size);
    const auto& d = g_ovl.shadow_detail;
    if (!w.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", d.captured, d.addr)) return 0;
    bool first = true;
    for (int r = 0; r < 32; ++r) {
        // Only registers on which the two runs disagree are listed, whereas hi and lo are printed
        // even when equal.
        if (d.native_gpr[r] == d.interp_gpr[r]) continue;
        w.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              mips_decode::kRegisterNames[r], d.native_gpr[r], d.interp_gpr[r]);
        first = false;
    }
    w.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          d.native_hi, d.interp_hi, d.native_lo, d.interp_lo);
    return w.length();
}
