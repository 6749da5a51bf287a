// The reference profile's comparison probes, written at frame returns and instruction boundaries
// into the capture folder, and the state survey printed at exit. Any probe error ends the run at
// once: a comparison against a silently short or overwritten trace would be worse than none.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/dma.h"
#include "psx/dma_context.h"
#include "psx/exceptions.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/precise_slicing.h"
#include "psx/reference_probes.h"
#include "psx/reference_raster.h"
#include "psx/sio.h"
#include "psx/source_gpu_runtime.h"
#include "psx/spu.h"
#include "psx/switches.h"

namespace {

// The limits bound a frame count or a return count. A maximum defaults to 20000 and may reach
// 1000000, or 4000000 with the capacity switch at "1"; both ceilings have seven digits, which the
// digit check in maximum() relies on.
constexpr uint32_t kDefaultMax = 20000, kLimit = 1000000, kCapacityLimit = 4000000;
constexpr uint64_t kWindowMax = 1000000, kBoundaryRowsMax = 500000;
// The page count comes out at 2097152 / 4096 = 512, so each RAM page row has 512 hash columns.
constexpr uint32_t kPageBytes = 4096, kRamBytes = 2097152, kPages = kRamBytes / kPageBytes;
constexpr size_t kPathMax = 4096;

// Flushes all open streams first because _Exit need not do so, which keeps the rows already
// written on disk. _Exit also skips atexit handlers, so a run ended here prints no state survey.
[[noreturn]] void probe_fail() {
    std::fflush(nullptr);
    std::_Exit(kReferenceProbeFailureStatus);
}

const PsxSwitches::Probes& sw() { return psx_switches().probes; }

// A maximum: decimal digits only, 1 to the limit; unset gives the default.
uint32_t maximum(bool set, const std::string& text) {
    // Unset and set-but-empty differ: unset takes the default, while an empty string ends the run
    // below.
    if (!set) return kDefaultMax;
    const uint32_t limit = sw().capacity == "1" ? kCapacityLimit : kLimit;
    // Seven digits cap the value at 9999999, so the accumulation below cannot overflow 32 bits
    // before the limit is tested.
    if (text.empty() || text.size() > 7) probe_fail();
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') probe_fail();
        v = v * 10 + uint32_t(c - '0');
    }
    if (v == 0 || v > limit) probe_fail();
    return v;
}

// A new file in the capture folder; an existing one, a missing folder or a long path end the run.
std::FILE* create(const char* name, const char* mode = "w") {
    const PsxSwitches& s = psx_switches();
    if (!s.input_route.capture_dir_set || s.input_route.capture_dir.empty()) probe_fail();
    const std::string path = s.input_route.capture_dir + "/" + name;
    if (path.size() >= kPathMax) probe_fail();
    // O_EXCL makes creation fail when the name already exists, so a second run into the same
    // folder stops instead of overwriting the earlier capture.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) probe_fail();
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) probe_fail();
    return f;
}

// The fprintf calls in the probes ignore their results. This is where their failures surface: the
// stream's error flag stays set after a failed write, and the flush pushes out buffered rows.
// Every batch of rows therefore has to end with a call to it.
void check(std::FILE* f) {
    if (std::fflush(f) != 0 || std::ferror(f)) probe_fail();
}

void say(std::FILE* f, const char* text) {
    if (std::fputs(text, f) < 0) probe_fail();
}

// A register as the guest will see it: a pending delayed load shows the loaded value.
uint32_t gpr(const CPUState* cpu, uint32_t r) {
    // Register 0 in ld_pend_reg means nothing is pending. With ld_pend_reg 8, ld_pend_value 5 and
    // gpr[8] still 3, register 8 is reported as 5.
    if (cpu->ld_pend_reg != 0 && cpu->ld_pend_reg == r) return cpu->ld_pend_value;
    return cpu->gpr[r];
}

// Writes a tab before each value, so it must follow a column that has no trailing tab;
// register_header() uses the same layout and the two must stay in step.
void registers(std::FILE* f, const CPUState* cpu) {
    for (uint32_t r = 0; r < 32; ++r) std::fprintf(f, "\t%08X", gpr(cpu, r));
}

void register_header(std::FILE* f) {
    for (unsigned r = 0; r < 32; ++r) std::fprintf(f, "\tr%u", r);
}

// The CPU context's load pipeline in the columns read_fudge, ld_absorb, ld_which,
// read_absorb_which: this CPU model keeps its load credits per register.
void pipeline(std::FILE* f, const CPUState* cpu) {
    std::fprintf(f, "%u\t%u\t%u\t%u", unsigned(cpu->load_prev_reg), uint32_t(cpu->load_last_credit),
                 unsigned(cpu->load_last_reg), unsigned(cpu->load_credit_reg));
}

// ---- the return probe ----

struct ReturnFiles {
    bool open = false;
    std::FILE *cpu = nullptr, *extended = nullptr, *clock = nullptr, *dma = nullptr, *pipe = nullptr;
    uint32_t max = 0;
};
ReturnFiles s_return;

void open_return_files() {
    ReturnFiles& r = s_return;
    r.cpu = create("cpu-return.tsv");
    say(r.cpu, "frame\tpc\tcycle\tsr\tcause\tepc");
    register_header(r.cpu);
    say(r.cpu, "\n");
    r.extended = create("cpu-extended.tsv");
    say(r.extended, "frame\thi\tlo\n");
    r.clock = create("gpu-clock.tsv");
    say(r.clock,
        "frame\tservice_cycle\tgpu_due\tdma_due\tframe_request\traster_cycle\tfraction\tremaining\tline_phase\tscanline\t"
        "lines\tfield\tmode\tstart\tend\tblank\ty_start\ty_offset\treadout_y\treadout_field\tbudget\tphase\tqueued\t"
        "display_mode\tdma_direction\n");
    r.dma = create("dma-boundary.tsv");
    say(r.dma, "frame\tcycle\tdpcr\tdicr\tchannel\tmadr\tbcr\tchcr\tactive\tremaining_words\tcycles_accum\n");
    r.pipe = create("cpu-pipeline.tsv");
    say(r.pipe, "frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex\n");
    for (std::FILE* f : {r.cpu, r.extended, r.clock, r.dma, r.pipe}) check(f);
    r.open = true;
}

// ---- the boundary probe ----

struct Boundary {
    bool read = false, set = false, on = false;
    uint64_t start = 0, end = 0, rows = 0;
    std::FILE* file = nullptr;
};
Boundary s_boundary;

void read_window() {
    Boundary& b = s_boundary;
    // Marked before the early return so that an unset window is not looked up again at every
    // boundary.
    b.read = true;
    if (!sw().boundary_window_set) return;
    const std::string& t = sw().boundary_window;
    unsigned long long a = 0, z = 0;
    int used = 0;
    // %n stores the number of characters consumed and does not count towards the result of 2.
    // Comparing it with the length rejects trailing text: "100,200x" converts both numbers but
    // consumes 7 of 8 characters.
    if (std::sscanf(t.c_str(), "%llu,%llu%n", &a, &z, &used) != 2 || size_t(used) != t.size()) probe_fail();
    // The start must lie below the end, so "5,5" is refused, and the span may be at most 1000000
    // cycles.
    if (a >= z || z - a > kWindowMax) probe_fail();
    b.start = a;
    b.end = z;
    b.set = b.on = true;
}

// Both ends are inclusive, matching the tests in the boundary probe.
bool in_window(uint64_t cycle) {
    const Boundary& b = s_boundary;
    return b.set && cycle >= b.start && cycle <= b.end;
}

// ---- the MDEC record of returns inside the window ----

std::FILE* s_mdec = nullptr;

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void put_u32(std::FILE* f, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    if (std::fwrite(b, 1, 4, f) != 4) probe_fail();
}

// Appends one record: the return number, the snapshot size, then that many bytes, so a reader can
// step through records of varying size. The file is created at the first return inside the window
// and does not exist if there is none.
void mdec_record(uint32_t r) {
    if (!s_mdec) s_mdec = create("mdec-boundary.bin", "wb");
    const uint64_t size = mdec_snapshot_bytes();
    if (size > 0xFFFFFFFFu) probe_fail();
    // At least one byte is allocated so that data() gives a usable pointer even for an empty
    // snapshot; the size written to the file is still 0.
    std::vector<uint8_t> bytes(size_t(size ? size : 1));
    if (mdec_snapshot_write(bytes.data()) != size) probe_fail();
    put_u32(s_mdec, r);
    put_u32(s_mdec, uint32_t(size));
    if (size && std::fwrite(bytes.data(), 1, size_t(size), s_mdec) != size_t(size)) probe_fail();
    check(s_mdec);
}

// ---- the device history probe ----

constexpr uint64_t kHistoryPeriod = 4096;

// Shared by the return probe and the boundary probe, which both drain the same rings. dma_next and
// cd_next are the sequence numbers of the first entries not yet drained, so each entry is handled
// once whichever probe gets there first.
struct History {
    int enabled = -1;  // read at first use
    bool open = false;
    std::FILE *cd = nullptr, *spu = nullptr, *dma = nullptr;
    uint64_t dma_next = 0, cd_next = 0;
    // The last value read from each CD-ROM register under each index (register * 4 + index).
    bool read_seen[16] = {};
    uint32_t read_value[16] = {};
    uint32_t last_return = 0;  // the last return the return probe saw
    uint64_t due = 0;          // the boundary probe's next drain
};
History s_history;

bool history_enabled() {
    History& h = s_history;
    if (h.enabled < 0) {
        h.enabled = sw().device_history == "1" ? 1 : 0;
        // With the history off, due moves to the largest cycle value, so the boundary probe's
        // comparison fails before it calls this function again. due starts at 0, which lets the
        // first boundary settle the switch.
        if (!h.enabled) h.due = ~uint64_t(0);
    }
    return h.enabled != 0;
}

// Copies the DMA trace entries recorded since the last drain, labelling them with r. Counting
// starts at sequence 0, so the first drain also needs everything from the start of the trace to be
// still in the ring.
void drain_dma(uint32_t r) {
    History& h = s_history;
    const DmaTraceEntry* ring = nullptr;
    const uint64_t end = dma_debug_get_trace(&ring);
    // end is one past the newest entry. If more entries are waiting than the ring holds, the
    // oldest have been overwritten and the trace would have a gap.
    if (end < h.dma_next || end - h.dma_next > kDmaTraceEntries || !ring) probe_fail();
    for (; h.dma_next < end; ++h.dma_next) {
        // Masking picks the right slot only while kDmaTraceEntries is a power of two; the sequence
        // check that follows confirms the slot holds the expected entry.
        const DmaTraceEntry& e = ring[h.dma_next & (kDmaTraceEntries - 1)];
        if (e.seq != h.dma_next) probe_fail();
        std::fprintf(h.dma,
                     "%u\t%" PRIu64 "\t%" PRIu64 "\t%c\t%u\t%u\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t"
                     "%08X\t%08X\t%08X\n",
                     r, e.seq, e.cycle, char(e.kind), uint32_t(e.channel), e.words, e.address, e.value, e.mask, e.madr,
                     e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_after, e.func,
                     e.store_pc);
    }
}

// Works like drain_dma() but filters what it writes, so gaps in the seq column are normal here.
// The cursor still advances over skipped entries.
void drain_cd(uint32_t r) {
    History& h = s_history;
    const CdromTraceEntry* ring = nullptr;
    const uint64_t end = cdrom_debug_get_trace(&ring);
    if (end < h.cd_next || end - h.cd_next > kCdromTraceEntries || !ring) {
        // The marker row is flushed before the run ends, leaving the two sequence numbers in the
        // file to show how far the drain had fallen behind.
        std::fprintf(h.cd, "RING_OVERFLOW last=%" PRIu64 " end=%" PRIu64 "\n", h.cd_next, end);
        check(h.cd);
        probe_fail();
    }
    for (; h.cd_next < end; ++h.cd_next) {
        const CdromTraceEntry& e = ring[h.cd_next % kCdromTraceEntries];
        if (e.seq != h.cd_next) probe_fail();
        const bool reg = e.addr >= 0x1F801800u && e.addr <= 0x1F801803u;
        // Writes to 0x1F801800 are left out; the rows that remain carry the index in their own
        // column.
        if (e.kind == 'W' && e.addr == 0x1F801800u) continue;
        if (e.kind == 'R' && reg) {
            // Gives each register and index pair its own slot from 0 to 15: 0x1F801802 under index
            // 1 is 2 * 4 + 1 = 9.
            const uint32_t k = (e.addr & 3) * 4 + (e.index & 3);
            // A polling loop that reads the same value again adds no rows; only the first read and
            // each change are written. read_seen is needed because a genuine first read of 0 would
            // otherwise match the zeroed table and be lost.
            const bool same = h.read_seen[k] && h.read_value[k] == e.val;
            h.read_seen[k] = true;
            h.read_value[k] = e.val;
            if (same) continue;
        }
        std::fprintf(h.cd, "%u\t%" PRIu64 "\t%" PRIu64 "\t%c\t%08X\t%08X\t%08X\t%08X\t%u\t%u\t%u\t%u\t%d\n", r, e.seq,
                     e.cycle, char(e.kind), e.addr, e.val, e.pc, e.i_stat, unsigned(e.index), unsigned(e.irq_enable),
                     unsigned(e.irq_flag), unsigned(e.pending_cmd), e.pending_delay);
    }
}

// ---- the RAM page probe ----

struct RamFiles {
    bool read = false;
    std::FILE* pages = nullptr;
    uint32_t max = 0;
    std::vector<uint32_t> snapshots;
};
RamFiles s_ram;

// Parses a comma-separated list of returns whose whole RAM is to be saved. It checks against
// s_ram.max, so the maximum has to be read first.
void read_snapshot_list() {
    if (!sw().ram_snapshot_frames_set) return;
    const std::string& t = sw().ram_snapshot_frames;
    size_t at = 0;
    for (;;) {
        // For "10,20" the first pass finds the comma at 2, takes "10" and moves to 3; the second
        // finds no comma, takes "20" and stops.
        const size_t comma = t.find(',', at);
        const std::string item = t.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Empty items are refused, so a list that is set but empty, a doubled comma or a trailing
        // comma ends the run.
        if (item.empty() || item.size() > 7 || item.find_first_not_of("0123456789") != std::string::npos)
            probe_fail();
        const uint32_t v = uint32_t(std::strtoul(item.c_str(), nullptr, 10));
        if (v == 0 || v > s_ram.max) probe_fail();
        for (uint32_t seen : s_ram.snapshots)
            if (seen == v) probe_fail();
        s_ram.snapshots.push_back(v);
        // Tested after the push, so 64 entries are accepted and the 65th ends the run.
        if (s_ram.snapshots.size() > 64) probe_fail();
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
}

// ---- the state survey ----

struct Survey {
    bool initialised = false, enabled = false;
    uint64_t boundaries = 0, queue_nonzero = 0, words_nonzero = 0, words_total = 0, budget_nonzero = 0;
    uint64_t upload = 0, ll = 0, spu = 0, irq_slot = 0, defer_switch = 0, pad_ack = 0, memcard = 0;
};
Survey s_e_survey;

}  // namespace

// Computes the 64-bit FNV-1a hash of one page, as the RAM file's header line declares. The caller
// must supply kPageBytes readable bytes.
uint64_t reference_probe_page_hash(const uint8_t* page) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < kPageBytes; ++i) {
        // The XOR comes before the multiply; swapping them gives FNV-1, with different hashes. The
        // multiplication is meant to wrap at 64 bits.
        h ^= page[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Does not test the history switch itself; both callers do so first. Each call drains the two
// rings and adds one SPU row, even when no new trace entries exist.
void source_device_history_probe(uint32_t r) {
    History& h = s_history;
    if (!h.open) {
        h.cd = create("cd-history.tsv");
        say(h.cd, "return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\tpending_delay\n");
        h.spu = create("spu-boundary.tsv");
        say(h.spu, "return\tctrl\tcapture_pos\tirq_flag\n");
        h.dma = create("dma-history.tsv");
        say(h.dma,
            "return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before\tdicr_after\t"
            "i_stat_before\ti_stat_after\tfunc\tstore_pc\n");
        h.open = true;
    }
    drain_dma(r);
    drain_cd(r);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    std::fprintf(h.spu, "%u\t%04X\t%u\t%u\n", r, unsigned(g.control), g.capture_pos, unsigned(g.irq_flag));
    for (std::FILE* file : {h.dma, h.cd, h.spu}) check(file);
}

// Writes one row per return to each file, except the DMA file, which gets seven. The first call
// opens the files; later ones only append.
void source_cpu_return_probe(const CPUState* cpu, uint32_t pc, uint64_t cycle, uint32_t r) {
    if (sw().cpu_return != "1" || !cpu) return;
    // Stored before anything else can use it, because the boundary probe labels the history it
    // drains with this number plus one, the return still being run towards.
    s_history.last_return = r;
    if (history_enabled()) source_device_history_probe(r);
    ReturnFiles& f = s_return;
    if (!f.open) {
        f.max = maximum(sw().cpu_max_frames_set, sw().cpu_max_frames);
        // Tested before the files are opened, so a first return outside the range ends the run
        // without creating them. The same test below covers later returns: passing the maximum
        // ends the run rather than stopping the trace quietly.
        if (r == 0 || r > f.max) probe_fail();
        open_return_files();
    }
    if (r == 0 || r > f.max) probe_fail();
    // A return can arrive before any boundary has been probed, so the window is also loaded here;
    // in_window() below depends on it.
    if (!s_boundary.read) read_window();

    std::fprintf(f.extended, "%u\t%08X\t%08X\n", r, cpu->hi, cpu->lo);
    std::fprintf(f.pipe, "%u\t", r);
    pipeline(f.pipe, cpu);
    say(f.pipe, "\t");
    for (uint8_t c : cpu->load_credit) std::fprintf(f.pipe, "%02X", unsigned(c));
    say(f.pipe, "\n");
    if (in_window(cycle)) mdec_record(r);

    DmaDebugState d{};
    dma_debug_get_state(&d);
    // One row per DMA channel, with the shared dpcr and dicr values repeated on all seven.
    for (unsigned ch = 0; ch < 7; ++ch) {
        const DmaDebugChannel& c = d.ch[ch];
        std::fprintf(f.dma, "%u\t%" PRIu64 "\t%08X\t%08X\t%u\t%08X\t%08X\t%08X\t%u\t%u\t%u\n", r, cycle, d.dpcr, d.dicr,
                     ch, c.madr, c.bcr, c.chcr, c.pending, c.count, c.progress);
    }

    SourceGpuClock k{};
    SourceGpuCommandState m{};
    source_gpu_runtime_copy_return(&k, &m);
    const SourceGpuRaster& ra = k.raster;
    std::fprintf(f.clock,
                 "%u\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64
                 "\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%d\t%u\t%u\t%u\t%u\n",
                 r, k.service_cycle, k.gpu_due, k.dma_due, k.frame_request, ra.raster_cycle, ra.fraction, ra.remaining,
                 ra.line_phase, ra.scanline, ra.lines, ra.field, ra.mode, ra.start, ra.end, ra.blank, ra.y_start,
                 ra.y_offset, ra.readout_y, ra.readout_field, m.budget, m.phase, m.queued, m.display_mode,
                 m.dma_direction);

    // Coprocessor 0 registers 12, 13 and 14 are the MIPS status, cause and exception PC, matching
    // the sr, cause and epc columns.
    std::fprintf(f.cpu, "%u\t%08X\t%" PRIu64 "\t%08X\t%08X\t%08X", r, pc, cycle, cpu->cop0[12], cpu->cop0[13],
                 cpu->cop0[14]);
    registers(f.cpu, cpu);
    say(f.cpu, "\n");
    for (std::FILE* file : {f.extended, f.pipe, f.dma, f.clock, f.cpu}) check(file);
}

void source_ram_page_probe(uint32_t r, uint64_t cycle) {
    if (sw().ram_page != "1") return;
    RamFiles& f = s_ram;
    if (!f.read) {
        f.read = true;
        // The maximum comes before the snapshot list, which is validated against it. Both are read
        // before the file is created, so a bad switch leaves no page file behind.
        f.max = maximum(sw().ram_max_frames_set, sw().ram_max_frames);
        read_snapshot_list();
        f.pages = create("ram-pages.tsv");
        std::fprintf(f.pages, "# psx-ram-pages-v1 page_bytes=%u ram_bytes=%u hash=fnv1a64\nframe\tcycle", kPageBytes,
                     kRamBytes);
        // Column names are page offsets in hex, from 000000 and 001000 up to 1FF000.
        for (uint32_t p = 0; p < kPages; ++p) std::fprintf(f.pages, "\t%06X", p * kPageBytes);
        say(f.pages, "\n");
        check(f.pages);
    }
    const uint8_t* ram = memory_get_ram_ptr();
    // Unlike the return probe, a return outside the range is skipped and the run goes on.
    if (r == 0 || r > f.max || !ram) return;
    std::fprintf(f.pages, "%u\t%" PRIu64, r, cycle);
    for (uint32_t p = 0; p < kPages; ++p)
        std::fprintf(f.pages, "\t%016" PRIX64, reference_probe_page_hash(ram + size_t(p) * kPageBytes));
    say(f.pages, "\n");
    check(f.pages);
    // The list holds no duplicates, so at most one entry matches and the exclusive create below is
    // tried once per return.
    for (uint32_t listed : f.snapshots) {
        if (listed != r) continue;
        char name[32];
        // Six digits is a minimum width: return 42 gives ram-frame-000042.bin, and a seven-digit
        // return still fits in the buffer.
        std::snprintf(name, sizeof name, "ram-frame-%06u.bin", r);
        std::FILE* out = create(name, "wb");
        if (std::fwrite(ram, 1, kRamBytes, out) != kRamBytes) probe_fail();
        check(out);
        if (std::fclose(out) != 0) probe_fail();
    }
}

// Runs two independent jobs: a periodic device history drain, which works without a window, and
// the register trace, which covers only boundaries inside it.
void source_cpu_boundary_probe(const CPUState* cpu, uint32_t pc, uint64_t cycle) {
    Boundary& b = s_boundary;
    if (!b.read) read_window();
    if (!cpu) return;
    if (cycle >= s_history.due && history_enabled()) {
        // Counted from the current cycle, so a late boundary does not cause a burst of catch-up
        // drains: a drain at cycle 10000 makes the next one due at 14096. Draining between returns
        // gives the rings less time to overrun.
        s_history.due = cycle + kHistoryPeriod;
        source_device_history_probe(s_history.last_return + 1);
    }
    if (!b.on) return;
    // The first boundary past the end closes the file and turns the trace off for good. The file
    // may be null here when no boundary fell inside the window.
    if (cycle > b.end) {
        if (b.file && std::fclose(b.file) != 0) probe_fail();
        b.file = nullptr;
        b.on = false;
        return;
    }
    if (cycle < b.start) return;
    if (!b.file) {
        b.file = create("cpu-boundary.tsv");
        say(b.file, "pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc");
        register_header(b.file);
        say(b.file,
            "\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tdma_read_wait\tprecise\tdirty\tinterpreter_boundary"
            "\ti_stat\ti_mask\tslice_pc\tslice_deadline\tslice_bound\tslice_cycle\tslice_takes\n");
    }
    // Row 500001 ends the run. The window check limits cycles, not rows, so this is a separate
    // bound on the file.
    if (++b.rows > kBoundaryRowsMax) probe_fail();
    // The tag is looked up by word address modulo 1024: pc 80011008 shifted right by 2 and masked
    // gives entry 2.
    std::fprintf(b.file, "%08X\t%" PRIu64 "\t%08X\t%d\t%08X\t%08X\t%08X", pc, cycle,
                 g_psx_icache_tv[(pc >> 2) & 0x3FF], int(g_psx_icache_active), cpu->cop0[12], cpu->cop0[13],
                 cpu->cop0[14]);
    registers(b.file, cpu);
    say(b.file, "\t");
    pipeline(b.file, cpu);
    // This runtime keeps no separate dirty-RAM flag at a boundary: the interpreter's checkpoint
    // stands for both it and the interpreter boundary.
    const int interpreted = dirty_ram_checkpoint_pc(0) != 0 ? 1 : 0;
    std::fprintf(b.file, "\t%u\t%d\t%d\t%d\t%08X\t%08X\t%08X\t%u\t%u\t%" PRIu64 "\t%" PRIu64 "\n",
                 dma_cpu_read_penalty(), int(g_precise_mode != 0), interpreted, interpreted, interrupts_get_i_stat(),
                 interrupts_get_i_mask(), g_slice_probe_pc, uint32_t(g_slice_probe_deadline),
                 uint32_t(g_slice_probe_bound), g_slice_probe_cycle, g_slice_fired);
    check(b.file);
}

// Registered with atexit by e_survey_count(), so it prints only when the survey is enabled and the
// process exits normally.
void e_survey_report() {
    const Survey& s = s_e_survey;
    // uint64_t is not unsigned long long on every platform, and the %llu conversions need exactly
    // that type.
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::fprintf(stderr,
                 "[e-survey] boundaries=%llu queue_nonzero=%llu words_nonzero=%llu words_total=%llu "
                 "budget_nonzero=%llu\n",
                 u(s.boundaries), u(s.queue_nonzero), u(s.words_nonzero), u(s.words_total), u(s.budget_nonzero));
    std::fprintf(stderr, "[e-survey] source-dma live: upload=%llu ll=%llu spu=%llu (of %llu boundaries)\n", u(s.upload),
                 u(s.ll), u(s.spu), u(s.boundaries));
    std::fprintf(stderr,
                 "[e-survey] IRQ_TIMING transient: source_irq_slot_nonzero=%llu s_defer_switch_nonzero=%llu (of %llu)\n",
                 u(s.irq_slot), u(s.defer_switch), u(s.boundaries));
    std::fprintf(stderr, "[e-survey] source-sio fsm live: pad_ack=%llu memcard=%llu (of %llu boundaries)\n",
                 u(s.pad_ack), u(s.memcard), u(s.boundaries));
    uint32_t sizes[5] = {};
    sio_source_survey_sizes(sizes);
    std::fprintf(stderr,
                 "[e-survey] source-sio sizes: pads=%u memcard=%u fsm_pace=%u unemitted_scalars=%u mc_slots=%u\n",
                 sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
    std::fflush(stderr);
}

void e_survey_count() {
    Survey& s = s_e_survey;
    // The switch is read on the first call only, which also keeps the exit report from being
    // registered twice.
    if (!s.initialised) {
        s.initialised = true;
        s.enabled = sw().e_survey == "1";
        if (s.enabled) std::atexit(e_survey_report);
    }
    if (!s.enabled) return;
    SourceGpuClock k{};
    SourceGpuCommandState m{};
    source_gpu_runtime_copy_return(&k, &m);
    ++s.boundaries;
    s.words_total += m.queued;
    if (m.queued) {
        ++s.queue_nonzero;
        // The loop looks at no more than 32 words. With 3 queued words 5, 0 and 7, words_total
        // grows by 3, words_nonzero by 2 and queue_nonzero by 1.
        for (uint32_t i = 0; i < m.queued && i < 32; ++i) s.words_nonzero += m.fifo[i] != 0;
    }
    if (m.budget != 0) ++s.budget_nonzero;
    int upload = 0, ll = 0, spu = 0;
    dma_source_dma_live(&upload, &ll, &spu);
    // Comparing with 0 adds one per boundary whatever nonzero value the flag holds, so the total
    // counts boundaries; the counters below do the same.
    s.upload += upload != 0;
    s.ll += ll != 0;
    s.spu += spu != 0;
    s.irq_slot += interrupts_source_irq_slot_live() != 0;
    s.defer_switch += psx_defer_switch_pending() != 0;
    uint32_t pad = 0, card = 0;
    sio_source_fsm_live(&pad, &card);
    s.pad_ack += pad != 0;
    s.memcard += card != 0;
}
