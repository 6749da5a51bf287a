// The instruction histogram of a verification run: for each frame of a short window, every
// instruction-cache fetch is counted per guest address (with the first fetch's sequence, cycles and
// cache state), fetches at chosen sites are logged with the interrupt and slicing context, and the
// tables plus the last DMA and SIO trace entries are written into the route's capture folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "platform/log.h"
#include "psx/cycle_clock.h"
#include "psx/exceptions.h"
#include "psx/icache.h"
#include "psx/input_route_observer.h"
#include "psx/interrupts.h"
#include "psx/precise_slicing.h"

namespace {

// Must stay a power of two: the hash and the probe step wrap with a mask.
constexpr uint32_t kSlots = 16384;
constexpr uint32_t kSiteRows = 8192;
constexpr uint64_t kRetainedFetches = 1000000;

struct Row {
    // used marks an occupied slot, since address 0 is a valid key and cannot mean empty.
    uint32_t pc, count, used;
    uint64_t first_seq, first_cycle, first_effective;
    uint32_t tag, cache_active;
};
struct SiteRow {
    uint32_t pc;
    uint64_t seq, cycle, effective;
    uint32_t tag, cache_active;
};
// Written together with a SiteRow, so equal indexes in the two arrays describe the same fetch.
struct ContextRow {
    uint32_t pc;
    uint64_t seq;
    uint32_t precise, in_exception, i_stat, i_mask, slice_block, slice_committed;
    uint64_t slices, takes;
};

uint32_t s_window[2] = {};
uint32_t s_instruction_sites[16];
uint32_t s_site_count = 0;
Row s_instruction_rows[kSlots];
SiteRow s_instruction_site_rows[kSiteRows];
ContextRow s_instruction_context_rows[kSiteRows];
uint32_t s_site_rows = 0, s_context_rows = 0;
// Dropped counts fetches past the limit, fetches that found the table full, and site rows without
// room. In the last case the fetch is still counted in the histogram, so retained plus dropped can
// exceed the fetches seen.
uint64_t s_retained = 0, s_dropped = 0, s_sequence = 0, s_start_cycle = 0;
uint32_t s_current_frame = 0;
bool s_open = false, s_partial = false, s_configured = false, s_exit_registered = false;

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Everything is per frame, sequence numbers included. The site arrays are not cleared; resetting
// their counts is enough, as only rows below the count are written out.
void open_frame(uint32_t frame) {
    std::memset(s_instruction_rows, 0, sizeof s_instruction_rows);
    s_site_rows = s_context_rows = 0;
    s_retained = s_dropped = s_sequence = 0;
    s_current_frame = frame;
    s_start_cycle = psx_get_cycle_count();
    s_open = true;
    g_input_instruction_histogram_active = 1;
}

// A new output file of the capture folder; a failed close ends the process with code 4.
FILE* create(const char* pattern) {
    char name[96];
    // The name is built in two passes: the pattern goes in as an argument first, so its %06u
    // survives for the second pass to fill. Frame 42 cut short gives
    // partial-instructions-000042.tsv.
    std::snprintf(name, sizeof name, "%s%s", s_partial ? "partial-" : "", pattern);
    char full[128];
    std::snprintf(full, sizeof full, name, s_current_frame);
    return input_route_observer_output(full);
}

void finish(FILE* f, const char* close_error) {
    if (!f) return;
    // The error flag must be read before fclose, after which the stream may no longer be used.
    const bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad) {
        platform::log_raw("%s\n", close_error);
        std::exit(4);
    }
}

void close_frame() {
    // Cleared before any file is written: if finish() ends the process, the exit handler sees no
    // open frame and does not write it again.
    s_open = false;
    g_input_instruction_histogram_active = 0;
    // Taken before the files are written, so it marks the end of the counted frame.
    const uint64_t end_cycle = psx_get_cycle_count();
    if (FILE* f = create("instructions-%06u.tsv")) {
        std::fprintf(f, "# retained=%llu dropped=%llu start_cycle=%llu end_cycle=%llu\npc\tcount\n", ull(s_retained),
                     ull(s_dropped), ull(s_start_cycle), ull(end_cycle));
        // Rows come out in hash-slot order, not by address, so a reader that needs them sorted
        // must sort them.
        for (const Row& r : s_instruction_rows)
            if (r.used) std::fprintf(f, "%08X\t%u\n", r.pc, r.count);
        finish(f, "instruction histogram close failed");
    }
    if (FILE* f = create("instruction-first-%06u.tsv")) {
        std::fprintf(f,
                     "# first observed cache-fetch site per PC in this frame\n"
                     "pc\tfirst_sequence\tfirst_cycle\teffective_cycle\tcache_tag\tcache_active\n");
        for (const Row& r : s_instruction_rows)
            if (r.used)
                std::fprintf(f, "%08X\t%llu\t%llu\t%llu\t%08X\t%u\n", r.pc, ull(r.first_seq), ull(r.first_cycle),
                             ull(r.first_effective), r.tag, r.cache_active);
        finish(f, "histogram first-site close failed");
    }
    // With sites chosen, both files are written even when no fetch hit one; they then hold just
    // the header.
    if (s_site_count) {
        if (FILE* f = create("instruction-sites-%06u.tsv")) {
            std::fprintf(f, "pc\tsequence\tcycle\teffective_cycle\tcache_tag\tcache_active\n");
            for (uint32_t i = 0; i < s_site_rows; ++i) {
                const SiteRow& r = s_instruction_site_rows[i];
                std::fprintf(f, "%08X\t%llu\t%llu\t%llu\t%08X\t%u\n", r.pc, ull(r.seq), ull(r.cycle), ull(r.effective),
                             r.tag, r.cache_active);
            }
            finish(f, "instruction sites close failed");
        }
        if (FILE* f = create("instruction-context-%06u.tsv")) {
            std::fprintf(f, "pc\tsequence\tprecise\tin_exception\ti_stat\ti_mask\tslice_block\tslice_committed\tslices"
                            "\ttakes\n");
            for (uint32_t i = 0; i < s_context_rows; ++i) {
                const ContextRow& r = s_instruction_context_rows[i];
                std::fprintf(f, "%08X\t%llu\t%u\t%u\t%08X\t%08X\t%u\t%u\t%llu\t%llu\n", r.pc, ull(r.seq), r.precise,
                             r.in_exception, r.i_stat, r.i_mask, r.slice_block, r.slice_committed, ull(r.slices),
                             ull(r.takes));
            }
            finish(f, "instruction context close failed");
        }
    }
    // The two traces show the state at closing time, up to 128 entries each, and may reach back
    // before this frame.
    if (FILE* f = create("dma-at-%06u.json")) {
        debug_server_freeze_dump_dma_trace_json(f, 128);
        finish(f, "histogram DMA context close failed");
    }
    if (FILE* f = create("sio-at-%06u.json")) {
        debug_server_sio_trace_json(f, 128);
        finish(f, "histogram SIO context close failed");
    }
}

}  // namespace

// Settings that are off change nothing. The site count must not exceed 16, the size of the array
// that record() walks.
void input_instruction_histogram_configure(const InstructionHistogramSettings& settings) {
    if (!settings.on) return;
    std::memcpy(s_instruction_sites, settings.sites, sizeof s_instruction_sites);
    s_site_count = settings.site_count;
    // Registered once however often this is called, so that the end of the process can save a
    // frame still open.
    if (!s_exit_registered) {
        std::atexit(input_instruction_histogram_exit);
        s_exit_registered = true;
    }
    s_window[0] = settings.window[0];
    s_window[1] = settings.window[1];
    s_configured = true;
    s_partial = false;
    g_input_instruction_histogram_callback = input_instruction_histogram_record;
    // A window starting at 0 opens now, so fetches before the first boundary call are counted; a
    // later boundary for frame 0 then finds it open and does nothing.
    if (s_window[0] == 0) open_frame(0);
}

void input_instruction_histogram_record(unsigned pc) {
    if (!s_open) return;
    // Past a million counted fetches the rest of the frame adds only to dropped and takes no
    // sequence numbers.
    if (s_retained >= kRetainedFetches) {
        ++s_dropped;
        return;
    }
    const uint64_t seq = s_sequence++;
    const uint64_t cycle = psx_cycle_count;
    const uint64_t effective = psx_get_cycle_count();
    // The index picks one of 1,024 instruction words, so addresses 4 KiB apart share an entry:
    // 0x80010004 and 0x80011004 both read entry 1.
    const uint32_t tag = g_psx_icache_tv[(pc >> 2) & 0x3FF];
    const uint32_t active = g_psx_icache_active == 1;
    for (uint32_t i = 0; i < s_site_count; ++i) {
        if (s_instruction_sites[i] != pc) continue;
        if (s_site_rows >= kSiteRows) {
            ++s_dropped;
            break;
        }
        s_instruction_site_rows[s_site_rows++] = SiteRow{pc, seq, cycle, effective, tag, active};
        s_instruction_context_rows[s_context_rows++] =
            ContextRow{pc,
                       seq,
                       g_psx_precise_slice,
                       psx_get_in_exception() ? 1u : 0u,
                       interrupts_get_i_stat(),
                       interrupts_get_i_mask(),
                       g_slice_last_block,
                       g_slice_last_committed,
                       g_slice_fired,
                       g_slice_irq_taken};
        // The first match ends the search, so a site listed twice is logged once per fetch.
        break;
    }
    // The multiplier is odd, so the 16,384 words of any 64 KiB stretch get different slots, while
    // addresses 64 KiB apart collide. 0x80010000 and 0x80020000 both hash to slot 0; the second to
    // arrive moves on to slot 1 if that is free.
    uint32_t slot = ((pc >> 2) * 0x9E3779B1u) & (kSlots - 1);
    for (uint32_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) & (kSlots - 1)) {
        Row& r = s_instruction_rows[slot];
        // Rows are never removed within a frame, so reaching a free slot proves that the address
        // is not in the table yet.
        if (r.used && r.pc != pc) continue;
        // The count starts at 0 because the shared increment below adds this first fetch.
        if (!r.used) r = Row{pc, 0, 1, seq, cycle, effective, tag, active};
        ++r.count;
        ++s_retained;
        return;
    }
    // Reached only when all slots hold other addresses; the fetch has used a sequence number but
    // is not counted as retained.
    ++s_dropped;
}

// Repeated calls for the open frame do nothing. With a window of 10 to 12, frame 11 closes 10 and
// opens 11, and frame 13 closes 12 and opens nothing.
void input_instruction_histogram_boundary(unsigned frame) {
    if (!s_configured || (s_open && frame == s_current_frame)) return;
    if (s_open) close_frame();
    if (frame >= s_window[0] && frame <= s_window[1]) open_frame(frame);
}

void input_instruction_histogram_exit() {
    if (!s_open) return;
    // The frame never reached its boundary, so its files get the partial- prefix and cannot be
    // taken for a full count.
    s_partial = true;
    close_frame();
}
