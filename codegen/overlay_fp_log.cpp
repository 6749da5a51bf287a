// The function-pointer call log: the registers before and after each logged guest call, kept in a
// ring of the most recent 65,536 calls and written out as a JSON array on request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"
#include "platform/atomic_file.h"
#include "psx/checksum.h"
#include "psx/cycle_clock.h"

// A caller takes overlay_regs_snap before the guest call and hands that snapshot to overlay_fp_log
// afterwards, which fills the ring slot picked by g_ovl.fp_seq and returns the CRC of the after
// state. The file writer walks the same sequence numbers, oldest kept record first. The switch is
// read from the environment once, and the logging path doesn't test it, so that is left to the
// caller.
int overlay_fp_enabled() {
    static const int on = ovl_env_on("PSX_OVERLAY_FP_LOG");
    return on;
}

void overlay_regs_snap(uint32_t* dst, const CPUState* cpu) {
    std::memcpy(dst, cpu->gpr, sizeof cpu->gpr);
    dst[32] = cpu->hi;
    dst[33] = cpu->lo;
}

namespace {

// Registers 1-31, HI and LO of a snapshot.
uint32_t snapshot_crc(const uint32_t* regs) { return crc32_compute(regs + 1, 33 * sizeof(uint32_t)); }

}  // namespace

uint32_t overlay_regs_crc(const CPUState* cpu) {
    uint32_t regs[34];
    overlay_regs_snap(regs, cpu);
    return snapshot_crc(regs);
}

uint32_t overlay_fp_log(uint32_t address, const uint32_t* in_snapshot, const CPUState* cpu, int native) {
    if (g_ovl.fp.empty()) g_ovl.fp.resize(kOverlayFpRingSize);
    // The mask acts as a modulo only while the ring size is a power of two. Call 65,536 lands in
    // slot 0 again and replaces the oldest record.
    OverlayFpRecord& r = g_ovl.fp[g_ovl.fp_seq & (kOverlayFpRingSize - 1)];
    r.seq = g_ovl.fp_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = ovl_phys(address);
    std::memcpy(r.in_regs, in_snapshot, sizeof r.in_regs);
    overlay_regs_snap(r.out_regs, cpu);
    r.in_crc = snapshot_crc(r.in_regs);
    r.out_crc = snapshot_crc(r.out_regs);
    r.native = native;
    return r.out_crc;
}

uint32_t overlay_loader_write_fp_file(const char* path) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = path ? open_memstream(&text, &size) : nullptr;
    if (!f) return 0xFFFFFFFFu;
    const uint64_t total = g_ovl.fp.empty() ? 0 : g_ovl.fp_seq;
    const uint64_t count = total < kOverlayFpRingSize ? total : kOverlayFpRingSize;
    std::fputs("[", f);
    // After 70,000 calls s runs from 4,464 to 69,999, so records come out in call order even
    // though the ring has wrapped.
    for (uint64_t s = total - count; s < total; ++s) {
        const OverlayFpRecord& r = g_ovl.fp[s & (kOverlayFpRingSize - 1)];
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                     "\"native\":%d,\"in_regs\":[",
                     s == total - count ? "" : ",\n", static_cast<unsigned long long>(r.seq),
                     static_cast<unsigned long long>(r.cycle), r.addr, r.in_crc, r.out_crc, r.native);
        for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.in_regs[i]);
        std::fputs("],\"out_regs\":[", f);
        for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.out_regs[i]);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    bool ok = std::ferror(f) == 0;
    // text and size are final only once fclose has flushed the stream, so the file is written
    // after it.
    ok = std::fclose(f) == 0 && ok;
    // Written whole by rename, so a link at the name is replaced rather than followed.
    ok = ok && psx::atomic_write_file(path, std::string_view(text, size), nullptr);
    std::free(text);
    return ok ? uint32_t(count) : 0xFFFFFFFFu;
}
