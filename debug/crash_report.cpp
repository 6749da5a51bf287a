/*
 * Keeps a ring of the dispatches that found nothing to run, counts their distinct physical targets
 * in a hash table, and writes the JSON report of how the run ended. The report grows front to back
 * in one static buffer: the write_ helpers and embed append members through SigText, and save puts
 * the text on disc. Writers that need a buffer of their own share a second one, so their text is
 * copied into the report before the next of them runs. A dump that faults in its stack walk is
 * finished by the nested call, which finds the length of the part already built in s_unsaved_body.
 */
#include "debug/crash_report.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_capture.h"
#include "codegen/overlay_loader.h"
#include "debug/bios_call_trace.h"
#include "debug/call_entry_profile.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/host_services.h"
#include "debug/interp_report.h"
#include "debug/native_stack.h"
#include "debug/segment_miss.h"
#include "debug/signal_text.h"
#include "debug/trace_rings.h"
#include "psx/cdrom.h"
#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/dirty_ram_logs.h"
#include "psx/guest_scheduler.h"
#include "psx/kernel_bless.h"
#include "psx/memory.h"
#include "psx/traps.h"
#include "platform/run_files.h"

namespace {
char s_report_path[4096];
// Slots are picked by masking a sequence number with the size less one, so the size must stay a
// power of two. Sequence 65536 lands on slot 0 again and overwrites the oldest record.
UnknownDispatchRecord s_unknown_ring[kUnknownDispatchRingSize];
// Both the number the next record will get and the total recorded since the last reset.
uint64_t s_unknown_seq = 0;

// Distinct-target table: a physical target of 0 marks an empty slot.
struct UnknownTarget {
    uint32_t phys;
    // May be 0 in an occupied slot once psx_unknown_dispatch_take_top has taken the target.
    uint64_t count;
};
constexpr uint32_t kUnknownUniqueSlots = 1024;
UnknownTarget s_unknown_unique[kUnknownUniqueSlots];
int s_unknown_unique_count = 0;

// Open addressing with linear probing from the target's word index. For example 0x0004 and 0x1004
// both start at slot 1 (1 and 1025 modulo 1024), so the later one settles in slot 2. With all 1024
// slots held by other targets the loop runs out and a new target goes uncounted.
void count_target(uint32_t phys) {
    for (uint32_t i = 0, slot = (phys >> 2) % kUnknownUniqueSlots; i < kUnknownUniqueSlots;
         ++i, slot = (slot + 1) % kUnknownUniqueSlots) {
        UnknownTarget& t = s_unknown_unique[slot];
        if (t.phys == phys) {
            ++t.count;
            return;
        }
        // Slots are emptied only all together, in the recount, so the first empty slot on the path
        // proves that the target is not further along.
        if (t.phys == 0) {
            t = {phys, 1};
            ++s_unknown_unique_count;
            return;
        }
    }
}

}  // namespace

// Fills the slot of the next sequence number, then counts the physical target. The ring keeps the
// newest 65536 records, while the table goes on counting targets whose records have been
// overwritten, until a recount.
void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    UnknownDispatchRecord& r = s_unknown_ring[s_unknown_seq & (kUnknownDispatchRingSize - 1)];
    r = {};
    r.seq = s_unknown_seq;
    r.target = target;
    r.phys = phys;
    r.ra = ra;
    r.a0 = a0;
    r.a1 = a1;
    r.frame = static_cast<uint32_t>(s_frame_count);
    // A target that is not word-aligned gets no peek, and its three words keep the zeros from the
    // clearing above.
    if (!(target & 3))
        for (uint32_t i = 0; i < 3; ++i) psx_peek_word(target + 4 * i, &r.words[i]);
    // Advanced after the record is filled, because the readers accept any sequence number below
    // this one.
    ++s_unknown_seq;
    count_target(phys);
}

int psx_unknown_dispatch_unique_count() { return s_unknown_unique_count; }

uint64_t psx_unknown_dispatch_seq() { return s_unknown_seq; }

const UnknownDispatchRecord* psx_unknown_dispatch_entry(uint64_t seq) {
    // With 70000 recorded, the valid numbers run from 4464 (70000 - 65536) to 69999; anything
    // lower has been overwritten by a newer record in the same slot.
    if (seq >= s_unknown_seq || s_unknown_seq - seq > kUnknownDispatchRingSize) return nullptr;
    return &s_unknown_ring[seq & (kUnknownDispatchRingSize - 1)];
}

// Repeated calls hand out the targets in falling order of count, at the cost of a full table scan
// for each call. The strict comparison keeps the lowest slot on a tie. The outputs are left
// untouched when it returns false.
bool psx_unknown_dispatch_take_top(uint32_t* phys, uint64_t* count) {
    UnknownTarget* best = nullptr;
    for (UnknownTarget& t : s_unknown_unique)
        if (t.phys != 0 && t.count != 0 && (!best || t.count > best->count)) best = &t;
    if (!best) return false;
    *phys = best->phys;
    *count = best->count;
    // Only the count goes. Clearing phys as well would open a gap in the probe path and hide
    // targets stored behind it. A later dispatch to this target counts up from 0 again, and the
    // unique count does not change.
    best->count = 0;
    return true;
}

// Brings back the counts that psx_unknown_dispatch_take_top zeroed, but from the ring alone:
// dispatches whose records were overwritten no longer count.
void psx_unknown_dispatch_recount() {
    for (UnknownTarget& t : s_unknown_unique) t = {};
    s_unknown_unique_count = 0;
    // The subtraction below relies on this limit: with 10 records it starts at 0, with 70000 at
    // 4464.
    const uint64_t held = s_unknown_seq < kUnknownDispatchRingSize ? s_unknown_seq : kUnknownDispatchRingSize;
    for (uint64_t seq = s_unknown_seq - held; seq < s_unknown_seq; ++seq)
        count_target(s_unknown_ring[seq & (kUnknownDispatchRingSize - 1)].phys);
}

void psx_unknown_dispatch_reset() {
    // Must come before the recount, which then finds no held records and just clears the table.
    // The old ring contents stay in memory, but psx_unknown_dispatch_entry refuses them.
    s_unknown_seq = 0;
    psx_unknown_dispatch_recount();
}

uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }

// Drops the top three address bits, so the cached and uncached views of an address read the same
// bytes: 0x80165000 and 0xA0165000 both become 0x00165000. A range that runs past the end of the
// scratchpad or of RAM is cut short, not wrapped, so callers must use the returned length; 0 means
// nothing was copied.
uint32_t crash_peek_guest(uint32_t address, void* dst, uint32_t len) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
        const uint8_t* pad = memory_get_scratchpad_ptr();
        if (!pad) return 0;
        const uint32_t off = phys - 0x1F800000u;
        // A 64-byte request at 0x1F8003F0 has offset 1008 and yields the last 16 bytes.
        const uint32_t n = len < 1024 - off ? len : 1024 - off;
        std::memcpy(dst, pad + off, n);
        return n;
    }
    // Any of bits 23 to 28 set means an address at or above 8 MB, where the BIOS and I/O ranges
    // lie. What passes is the RAM window, which the mask below folds onto the real RAM size.
    if (phys & 0x1F800000u) return 0;
    if (!g_psx_ram || g_psx_ram_size == 0) return 0;
    const uint32_t off = phys & g_psx_ram_mask;
    const uint32_t n = len < g_psx_ram_size - off ? len : g_psx_ram_size - off;
    std::memcpy(dst, g_psx_ram + off, n);
    return n;
}

namespace {

// Appends one named member with the address, the bytes obtained and their hex. The reported length
// is what was copied, not what was asked for, so an unreadable address shows as length 0 with
// empty hex. Requests above 1024 bytes are cut to the local buffer.
void peek(SigText& out, bool first, const char* name, uint32_t addr, uint32_t len) {
    uint8_t bytes[1024];
    const uint32_t n = len ? crash_peek_guest(addr, bytes, len < sizeof bytes ? len : sizeof bytes) : 0;
    out.fmt("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", first ? "" : ",", name, addr, int(n));
    out.hex(bytes, n);
    out.put("\"}");
}

}  // namespace

// The windows start a little before the registers: 32 bytes ahead of RA shows the eight
// instructions before the return point and the eight from it on. An address too small for that is
// used as it stands, which avoids wrapping below 0.
void crash_append_ram_peeks(SigText& out, const CPUState* cpu) {
    const uint32_t ra = cpu ? cpu->gpr[31] & ~3u : 0, s0 = cpu ? cpu->gpr[16] & ~3u : 0;
    peek(out, true, "ra", ra >= 32 ? ra - 32 : ra, 64);
    peek(out, false, "s0", s0 >= 16 ? s0 - 16 : s0, 48);
    uint32_t target = 0;
    uint8_t word[4];
    // A MIPS call returns past its delay slot, so the calling instruction sits at RA - 8.
    if (cpu && ra >= 8 && crash_peek_guest(ra - 8, word, 4) == 4) {
        const uint32_t insn = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
        const uint32_t op = insn >> 26;
        // Opcodes 2 and 3 are j and jal, which carry a word index within the current 256 MB
        // region. With RA 0x80010010 and the word 0x0C004000 at 0x80010008, the opcode is 3, the
        // index 0x4000 becomes 0x10000 and the target is 0x80010000. A call through a register
        // leaves the target 0, and the member is written empty.
        if (op == 2 || op == 3) target = ((ra - 8) & 0xF0000000u) | (insn & 0x03FFFFFFu) << 2;
    }
    if (target)
        peek(out, false, "jal_target", target, 64);
    else
        out.put(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    peek(out, false, "overlay_80165000", 0x80165000u, 64);
}

namespace {

constexpr size_t kReportBytes = 8388608;
// Static because the fault handler can neither rely on the heap nor fit this on its 256 KB
// alternate stack. The contents must also outlive the call that builds them, since a nested dump
// reuses them.
char s_report[kReportBytes];
char s_work[1048576];  // one embedded document at a time
char s_report_name[] = "psx_last_run_report.json";

// A JSON document from a writer into the work buffer, or the fallback when it wrote nothing.
template <class Writer>
void embed(SigText& out, const char* key, Writer writer, const char* fallback) {
    s_work[0] = 0;
    const long n = writer ? long(writer(s_work, sizeof s_work)) : 0;
    // A length that reaches the buffer size counts as cut off, because a partial JSON value would
    // spoil the whole report. The fallback then takes its place, or the key is left out when the
    // fallback is null.
    if (n >= 1 && size_t(n) < sizeof s_work) {
        out.fmt(",\n  \"%s\": ", key);
        out.put(s_work, size_t(n));
    } else if (fallback) {
        out.fmt(",\n  \"%s\": %s", key, fallback);
    }
}

// Describes the fault from the signal's saved x86-64 registers. Without a ucontext, rip and rsp
// are 0, the registers member is null and the stack scan stays empty.
void write_seh(SigText& out, const PsxFaultContext& fault) {
    const auto* info = static_cast<const siginfo_t*>(fault.info);
    const auto* uc = static_cast<const ucontext_t*>(fault.ucontext);
    const greg_t* g = uc ? uc->uc_mcontext.gregs : nullptr;
    const uintptr_t rip = g ? uintptr_t(g[REG_RIP]) : 0, rsp = g ? uintptr_t(g[REG_RSP]) : 0;
    const char* access = "?";
    if (fault.signo == SIGSEGV || fault.signo == SIGBUS) {
        // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
        const uint64_t err = g ? uint64_t(g[REG_ERR]) : 0;
        access = (err & 16) ? "execute" : (err & 2) ? "write" : "read";
    }
    // For SIGILL and SIGFPE si_addr names the instruction, not a data address, so the field is
    // left null for them.
    const bool data_fault = fault.signo == SIGSEGV || fault.signo == SIGBUS;
    const void* fault_addr = data_fault && info ? info->si_addr : nullptr;
    native_regions_refresh();
    const NativeRegion* stack = native_region_find(rsp);
    out.fmt(",\n  \"seh\": {\n    \"code\": \"0x%08lX\",\n    \"si_code\": %d,\n    \"address\": \"%p\",\n"
            "    \"access\": \"%s\",\n    \"fault_addr\": \"0x%p\",\n    \"rip\": \"0x%llX\",\n    \"rsp\": \"0x%llX\",\n"
            "    \"stack_base\": \"0x%llX\",\n    \"stack_limit\": \"0x%llX\",\n    \"thread_id\": %ld,\n",
            (unsigned long)fault.signo, info ? info->si_code : 0, reinterpret_cast<void*>(rip), access, fault_addr,
            (unsigned long long)rip, (unsigned long long)rsp, (unsigned long long)(stack ? stack->hi : 0),
            (unsigned long long)(stack ? stack->lo : 0), long(syscall(SYS_gettid)));
    if (g)
        out.fmt("    \"registers\": {\"rax\":\"0x%llX\",\"rcx\":\"0x%llX\",\"rdx\":\"0x%llX\",\"r8\":\"0x%llX\","
                "\"r9\":\"0x%llX\"},\n",
                (unsigned long long)g[REG_RAX], (unsigned long long)g[REG_RCX], (unsigned long long)g[REG_RDX],
                (unsigned long long)g[REG_R8], (unsigned long long)g[REG_R9]);
    else
        out.put("    \"registers\": null,\n");
    const NativeRegion* code = native_region_find(rip);
    out.put("    \"module\": \"");
    if (code) out.escaped(code->path, 519, 0);
    // The region's file offset turns the address into an offset within the file's image.
    const uintptr_t module_base = code ? code->lo - code->file_offset : 0;
    // With a region at 0x401000, file offset 0x1000 and rip 0x401234, the base is 0x400000 and the
    // offset 0x1234. Such an offset stays the same between runs, although the load address may
    // differ.
    out.fmt("\",\n    \"module_base\": \"%p\",\n    \"module_offset\": \"0x%llX\",\n    \"stack_scan\": [",
            reinterpret_cast<void*>(module_base), (unsigned long long)(code ? rip - module_base : 0));
    int entries = 0;
    // Looks through at most 512 words (4 KB) upward from the aligned stack pointer and lists up to
    // 24 values that point into executable, named regions. These are candidate return addresses:
    // words left over from finished calls can appear among them, so the list is not an exact call
    // chain.
    for (int i = 0; rsp && i < 512 && entries < 24; ++i) {
        const uintptr_t slot = (rsp & ~uintptr_t(7)) + 8u * uintptr_t(i);
        const NativeRegion* r = native_region_find(slot);
        // Checked before the word is read, as touching an unmapped page here would fault again
        // inside the handler. The whole 8-byte word has to lie within the region.
        if (!r || !r->readable || slot + 8 > r->hi) break;
        const uintptr_t v = native_stack_word(slot);
        if (v <= 0xFFFF) continue;
        const NativeRegion* x = native_region_find(v);
        if (!x || !x->executable || !x->path[0]) continue;
        const char* name = std::strrchr(x->path, '/');
        out.fmt("%s{\"module\":\"", entries ? "," : "");
        out.escaped(name ? name + 1 : x->path, 259, 0);
        out.fmt("\",\"offset\":\"0x%llX\"}", (unsigned long long)(v - (x->lo - x->file_offset)));
        ++entries;
    }
    out.put("]\n  }");
}

void write_kbless(SigText& out) {
    uint64_t st[8] = {}, par[5] = {};
    psx_kernel_bless_stats(st);
    psx_kernel_bless_paranoid_stats(par);
    uint32_t rows = 0, capacity = 0;
    const int fits = psx_kernel_bless_table_fits(&rows, &capacity);
    out.fmt(",\n  \"kbless\": {\"table_entries\":%u,\"capacity\":%u,\"disabled_by_overflow\":%d,\"state\":%d,"
            "\"off_reason\":\"",
            rows, capacity, fits ? 0 : 1, psx_kernel_bless_state());
    out.escaped(psx_kernel_bless_off_reason(), 255, 1);
    out.fmt("\",\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,\"verifies\":%llu,\"invalidations\":%llu,"
            "\"paranoid\":%llu,\"paranoid_checks\":%llu,\"paranoid_bytes\":%llu,\"paranoid_stale_clean\":%llu,"
            "\"paranoid_stale_mismatch\":%llu}",
            (unsigned long long)st[1], (unsigned long long)st[2], (unsigned long long)st[3],
            (unsigned long long)st[4], (unsigned long long)st[5], (unsigned long long)par[0],
            (unsigned long long)par[1], (unsigned long long)par[2], (unsigned long long)par[3],
            (unsigned long long)par[4]);
}

// Registers 12, 13 and 14 of coprocessor 0 are the status, the cause and the exception return
// address. Bit 0 of the status is the interrupt enable and bit 10 a hardware interrupt mask bit,
// so a status of 0x401 reports iec 1 and im2 1.
void write_cpu(SigText& out, const CPUState* cpu) {
    if (!cpu) {
        out.put(",\n  \"cpu\": null");
        return;
    }
    const uint32_t sr = cpu->cop0[12];
    out.fmt(",\n  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
            "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"iec\": %u,\n"
            "    \"im2\": %u,\n    \"gpr\": [",
            cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[13], cpu->cop0[14], sr & 1, (sr >> 10) & 1);
    for (int i = 0; i < 32; ++i) out.fmt("%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    out.put("]\n  }");
}

// The interpreter report, built in the work buffer; {} when it does not fit.
void write_interp_detail(SigText& out) {
    static PsxInterpReportInput input;
    psx_interp_report_input_live(&input);
    const int n = psx_interp_report_json(s_work, int(sizeof s_work), &input);
    out.put(",\n  \"interp_detail\": ");
    if (n > 0)
        out.put(s_work, size_t(n));
    else
        out.put("{}");
}

// Gathers the loader's status and counters and derives two splits of the dispatch totals from
// them: before and after the game's entry, and kernel against overlay.
void write_overlay_loader(SigText& out) {
    int active = 0, valid = 0, regions = 0, count = 0, found = 0;
    char dir[8], game[8];
    uint32_t checked[1], last_crc = 0;
    overlay_loader_get_status(&active, &valid, &regions, dir, sizeof dir, game, sizeof game, checked, 0, &count,
                              &last_crc, &found);
    int dlls = 0, loads = 0;
    uint64_t inval = 0, no_manifest = 0, native = 0, interp = 0, stale = 0, reval = 0;
    uint32_t wpc = 0, waddr = 0, wsize = 0;
    overlay_loader_get_counters(&dlls, &inval, &no_manifest, &native, &interp, &stale, &wpc, &waddr, &wsize, &loads,
                                &reval);
    // Interpreted dispatches before the game started, from the interpreter's preload sample.
    const PsxInterpPreloadSummary& pre = dirty_ram_pc_table_summary();
    // Until the preload sample is closed, every interpreted dispatch so far counts as preload and
    // the part after entry is 0. With a closed sample of 100 + 50 + 20 hits and 500 interpreted
    // dispatches, the split is 170 and 330.
    const uint64_t preload = pre.closed ? pre.hits[0] + pre.hits[1] + pre.hits[2] : interp;
    const uint64_t after_entry = pre.closed && interp >= preload ? interp - preload : 0;
    uint64_t kernel_native = 0, kernel_interp = 0;
    overlay_loader_get_kernel_window_dispatch(&kernel_native, &kernel_interp);
    // The overlay figures are the totals less the kernel window's share, held at 0 because an
    // unsigned difference would otherwise wrap to a huge number.
    out.fmt(",\n  \"overlay_loader\": {\"inprogress\":0,\"load_freeze\":0,\"resimulating\":0,\"loads_allowed\":1,"
            "\"active\":%d,\"valid_count\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
            "\"last_file_found\":%d,\"loads\":%d,\"invalidations\":%llu,\"revalidations\":%llu,\"stale_blocked\":%llu,"
            "\"disp_native\":%llu,\"disp_interp\":%llu,\"disp_interp_preload\":%llu,\"disp_interp_after_game_entry\":%llu,"
            "\"disp_native_kernel\":%llu,\"disp_interp_kernel\":%llu,\"disp_native_overlay\":%llu,"
            "\"disp_interp_overlay\":%llu}",
            active, valid, overlay_loader_registered_count(), regions, last_crc, found, loads,
            (unsigned long long)inval, (unsigned long long)reval, (unsigned long long)stale,
            (unsigned long long)native, (unsigned long long)interp, (unsigned long long)preload,
            (unsigned long long)after_entry, (unsigned long long)kernel_native, (unsigned long long)kernel_interp,
            (unsigned long long)(native >= kernel_native ? native - kernel_native : 0),
            (unsigned long long)(interp >= kernel_interp ? interp - kernel_interp : 0));
}

// Appends the newest entries of the diagnostic logs, oldest first. The dispatch tail comes out
// with total 0 and an empty list here, as its two accessors return constant zeros.
void write_tails(SigText& out) {
    const uint64_t total = crash_trace_dispatch_seq_get();
    const uint64_t n = total < 256 ? total : 256;
    out.fmt(",\n  \"dispatch_tail\": {\"total\":%llu,\"count\":%llu,\"addrs\":[", (unsigned long long)total,
            (unsigned long long)n);
    for (uint64_t i = 0; i < n; ++i)
        out.fmt("%s\"0x%08X\"", i ? "," : "", crash_trace_dispatch_ring_get(uint32_t((total - n + i) & 65535)));
    out.put("]}");
    const uint64_t un = s_unknown_seq < 50 ? s_unknown_seq : 50;
    out.fmt(",\n  \"unknown_dispatch_tail\": {\"total\":%llu,\"count\":%llu,\"entries\":[",
            (unsigned long long)s_unknown_seq, (unsigned long long)un);
    for (uint64_t i = 0; i < un; ++i) {
        // With 1000 recorded this walks sequences 950 to 999. The mask maps them to slots even
        // after the ring has wrapped.
        const UnknownDispatchRecord& r = s_unknown_ring[(s_unknown_seq - un + i) & (kUnknownDispatchRingSize - 1)];
        out.fmt("%s\n    {\"seq\": %llu, \"addr\": \"0x%08X\", \"phys\": \"0x%08X\", \"ra\": \"0x%08X\", \"a0\": "
                "\"0x%08X\", \"a1\": \"0x%08X\", \"frame\": %u, \"words\": [\"0x%08X\", \"0x%08X\", \"0x%08X\"]}",
                i ? "," : "", (unsigned long long)r.seq, r.target, r.phys, r.ra, r.a0, r.a1, r.frame, r.words[0],
                r.words[1], r.words[2]);
    }
    out.fmt("%s]}", un ? "\n  " : "");
    static uint32_t pcs[50], homes[50], kinds[50];
    static uint64_t counts[50];
    const int top = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
    out.fmt(",\n  \"segment_misses\": {\"total\":%llu,\"unique\":%d,\"top\":[",
            (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
    for (int i = 0; i < top; ++i)
        out.fmt("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i],
                homes[i], (unsigned long long)counts[i], psx_segment_miss_kind_name(kinds[i]));
    out.put("]}");
    // This log keeps a single record, the latest, so the list has at most one entry while the
    // total may be far higher.
    const uint64_t blocks = g_dirty_ram_block_log_seq;
    const DirtyBlockLogRecord& b = g_dirty_ram_block_log;
    out.fmt(",\n  \"dirty_block_tail\": {\"total\":%llu,\"count\":%d,\"entries\":[", (unsigned long long)blocks,
            blocks ? 1 : 0);
    if (blocks)
        out.fmt("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"frame\":%u}",
                (unsigned long long)b.sequence, b.target, b.ra, b.a0, b.a1, b.frame);
    out.put("]}");
}

// Bytes of the file written by the last report; the report's closing text follows them.
void save(const SigText& out) {
    char path[2400];
    if (!platform::run_file_path_into(s_report_name, path, sizeof path)) return;
    if (!sig_replace_file(path, out.buf, out.len)) return;
    // A fault's report is saved twice in one process; the path is settled by the first save and
    // the second leaves it alone.
    if (s_report_path[0]) return;
    if (path[0] == '/') {
        std::snprintf(s_report_path, sizeof s_report_path, "%s", path);
        return;
    }
    // Sized so that the folder, a slash, the longest relative path and the terminator fit in
    // s_report_path: at most 1694 + 1 + 2399 characters and a zero make 4095 of its 4096 bytes.
    char cwd[sizeof s_report_path - sizeof path - 1];
    if (!getcwd(cwd, sizeof cwd)) return;
    std::snprintf(s_report_path, sizeof s_report_path, "%s/%s", cwd, path);
}

// The length of the report built before its stack walk while a report not yet on disc walks the
// stack; 0 otherwise.
volatile sig_atomic_t s_unsaved_body = 0;

}  // namespace

// Builds the whole document in order, with the stack walk and the parts after it last, because the
// walk is the step most prepared to fault. A fault context adds the seh member and an early save,
// and leaves out the capture queue's counters and the kernel calls.
void psx_crash_trace_dump(const char* reason, const PsxFaultContext* fault) {
    // The first report of a run names its cause; a fatal halt that follows must not replace it,
    // except that a fault inside the first one's stack walk saves what was built before it.
    static int s_written = 0;
    if (s_written) {
        if (const size_t body = size_t(s_unsaved_body)) {
            // Cleared before saving, so that another fault during this save cannot come back here
            // and start over.
            s_unsaved_body = 0;
            // Resumes in the same static buffer at the stored length: the finished part is kept,
            // and whatever the broken walk had appended is overwritten by the closing text.
            SigText out{s_report, sizeof s_report, body};
            out.put(",\n  \"native_stack\": null\n}\n");
            save(out);
        }
        return;
    }
    // Set before any building starts, so a fault raised by one of the steps below enters as a
    // second call and does not begin the report afresh.
    s_written = 1;
    SigText out{s_report, sizeof s_report, 0};
    s_report[0] = 0;
    out.put("{\n  \"reason\": \"");
    if (out.escaped(reason, 383, 0) == 0) out.put("(unknown)");
    out.put("\",\n  \"exit_origin\": \"");
    out.escaped(psx_crash_trace_exit_origin(), 383, 0);
    const char* degraded = autocompile_degraded_reason();
    out.fmt("\",\n  \"autocompile_degraded\": %d,\n  \"autocompile_degraded_reason\": \"", degraded ? 1 : 0);
    if (degraded) out.escaped(degraded, 639, 1);
    out.put("\",\n  \"build\": \"" "kestrivel " __DATE__ " " __TIME__ "\"");
    char when[32] = "";
    const time_t now = time(nullptr);
    struct tm utc {};
    if (gmtime_r(&now, &utc)) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    out.fmt(",\n  \"timestamp\": \"%s\",\n  \"frame\": %llu,\n  \"guest_cycles\": %llu,\n  \"dispatch_depth\": %d,\n"
            "  \"last_func_addr\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\"",
            when, (unsigned long long)s_frame_count, (unsigned long long)psx_get_cycle_count(),
            int(g_psx_dispatch_depth), g_debug_current_func_addr, g_debug_last_store_pc);
    const LastUnsupported& u = g_dirty_ram_last_unsupported;
    out.fmt(",\n  \"interp_unsupported\": {\"midblock_count\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"reason\":\"",
            (unsigned long long)g_dirty_ram_unsupported_midblock, u.pc, u.word);
    if (!u.reason || out.escaped(u.reason, 255, 1) == 0) out.put("(none)");
    out.fmt("\",\"block_entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"insns_into_block\":%llu}",
            u.entry_pc, u.entry_ra, u.entry_sp, (unsigned long long)u.insns);
    embed(out, "start_refused", g_debug_host_services.start_refused_json, "null");
    embed(out, "launcher_status", g_debug_host_services.launcher_status_json, "null");
    embed(out, "disc_warning", g_debug_host_services.disc_warning_json, "null");
    ChangeThreadInHandlerStats ct{};
    psx_changethread_in_handler_stats(&ct);
    out.fmt(",\n  \"changethread_in_handler\": {\"switches\":%u,\"same_thread\":%u,\"not_taken\":%u,"
            "\"first_epc\":\"0x%08X\",\"first_frame\":%u,\"first_target\":\"0x%08X\"}",
            ct.switches, ct.same_thread, ct.not_taken, ct.first_epc, ct.first_frame, ct.first_target);
    write_interp_detail(out);
    // The capture queue's counters sit behind its lock, which a faulting thread may hold.
    if (fault)
        out.put(",\n  \"overlay_capture_queue\": {}");
    else
        embed(out, "overlay_capture_queue", overlay_capture_queue_report_json, "{}");
    int file_format = 0, current_format = 2, ignored = 0;
    psx_crash_trace_settings(&file_format, &current_format, &ignored);
    out.fmt(",\n  \"settings\": {\"file_format\":%d,\"current_format\":%d,\"boot_keys_ignored\":%d,\"notice\":\"%s\"}",
            file_format, current_format, ignored,
            ignored ? "settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines "
                      "are ignored and the game's own values are used. To choose a value yourself, save the settings "
                      "once in the launcher and add the line again."
                    : "");
    write_kbless(out);
    BreakGuestVectorStats bv{};
    psx_break_guest_vector_stats(&bv);
    out.fmt(",\n  \"break_guest_vector\": {\"count\":%u,\"first_pc\":\"0x%08X\",\"first_code\":\"0x%05X\"}", bv.count,
            bv.first_pc, bv.first_code);
    if (fault) write_seh(out, *fault);
    const CPUState* cpu = debug_cpu_ptr;
    write_cpu(out, cpu);
    out.put(",\n  \"ram_peeks\": {");
    crash_append_ram_peeks(out, cpu);
    // Covers the whole 1 KB scratchpad, which is also the largest request peek can serve. Without
    // a scratchpad the length of 0 gives an empty member.
    peek(out, false, "scratchpad", 0x1F800000u, memory_get_scratchpad_ptr() ? 1024 : 0);
    out.put("}");
    uint8_t low[16];
    if (memory_low_ram_at_entry(low)) {
        out.put(",\n  \"low_ram_at_entry\": \"");
        // Writes the 16 bytes as four groups of eight hex digits with a space between groups, in
        // memory order.
        for (int i = 0; i < 16; ++i) {
            if (i && i % 4 == 0) out.put(" ");
            out.hex(low + i, 1);
        }
        out.put("\"");
    } else {
        out.put(",\n  \"low_ram_at_entry\": null");
    }
    uint32_t starts = 0, silent = 0, run = 0;
    cdrom_silent_read_stats(&starts, &silent, &run);
    out.fmt(",\n  \"cdrom\": {\"read_starts\":%u,\"silent_reads\":%u,\"silent_run_max\":%u}", starts, silent, run);
    write_overlay_loader(out);
    out.fmt(",\n  \"recursion_func\": \"0x%08X\"", g_psx_last_fn_entry);
    // The recent-function ring is the function-entry trace's newest 64 records.
    const uint64_t fn_total = s_fn_entry_seq;
    // The trace buffer may be absent, in which case the count is 0 and the loop does not touch it.
    // With 1000 entries recorded it lists numbers 936 to 999.
    const uint64_t fn_n = !s_fn_entry ? 0 : fn_total < 64 ? fn_total : 64;
    out.fmt(",\n  \"recent_fn\": {\"total\":%llu,\"count\":%llu,\"addrs\":[", (unsigned long long)fn_total,
            (unsigned long long)fn_n);
    for (uint64_t i = 0; i < fn_n; ++i)
        out.fmt("%s\"0x%08X\"", i ? "," : "", s_fn_entry[(fn_total - fn_n + i) % kFnRingCapacity].func);
    out.put("]}");
    embed(out, "stack_profile", g_debug_host_services.stack_profile_json, nullptr);
    embed(out, "xprobe", dirty_ram_xprobe_json, nullptr);
    embed(out, "ce_profile", ce_profile_json, nullptr);
    // A crash inside the stack walk still leaves a report. A fault's report is on disc before the
    // walk; the report of a run that ends without one is written once, by the fault handler should
    // the walk itself fault.
    const size_t body = out.len;
    if (fault) {
        out.put(",\n  \"native_stack\": null\n}\n");
        save(out);
        // Drops the placeholder and the closing brace just saved, so that the real walk continues
        // from the same point. The save at the end then replaces the file with the fuller report.
        out.cut(body);
    } else {
        s_unsaved_body = sig_atomic_t(body);
    }
    out.put(",\n  \"native_stack\": ");
    uintptr_t sp = reinterpret_cast<uintptr_t>(&out);
    // The fault handler runs on its alternate stack, so the address of a local would start the
    // walk in the wrong place. The interrupted code's own stack pointer is used instead.
    if (fault && fault->ucontext)
        sp = uintptr_t(static_cast<const ucontext_t*>(fault->ucontext)->uc_mcontext.gregs[REG_RSP]);
    native_stack_scan_json(out, sp);
    write_tails(out);
    // The kernel-call census is written through a stream; a fault handler leaves it out.
    if (!fault) {
        if (FILE* f = fmemopen(s_work, sizeof s_work, "w")) {
            psx_bioscall_write_report(f);
            const long n = ftell(f);
            // Closing flushes the stream into the work buffer, so the copy has to come after it,
            // while the length must be taken before.
            fclose(f);
            if (n > 0 && size_t(n) < sizeof s_work) {
                out.put(",\n  \"kernel_calls\": ");
                out.put(s_work, size_t(n));
            }
        }
    }
    out.put("\n}\n");
    save(out);
    // The full report has been handed to save, so a later call must not replace it with the
    // shorter one that lacks the stack.
    s_unsaved_body = 0;
}

const char* psx_crash_trace_report_path() { return s_report_path; }
