// Checking and restore side of the machine-state container (see psx/boot_state.h). Everything that
// can refuse a container (header, framing, sizes, version, profile and every device's own
// validation) runs before the first byte is applied, so a refused container leaves the machine as
// it was.
#include <zlib.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_snapshot.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gte.h"
#include "psx/guest_scheduler.h"
#include "psx/icache.h"
#include "psx/input_route.h"
#include "psx/interrupts.h"
#include "psx/kernel_bless.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/mod_arenas.h"
#include "psx/precise_slicing.h"
#include "psx/reference_raster.h"
#include "psx/sio.h"
#include "psx/source_gpu_runtime.h"
#include "psx/spu.h"
#include "psx/timers.h"
#include "psx/video_timing.h"
#include "runtime/state/boot_state_sections.h"

namespace {

// The layout cookies of the two main RAM sizes differ by this XOR term. The header check uses it
// only to word a refusal: if the stored cookie XOR this term equals the running cookie, the RAM
// size is the sole difference.
constexpr uint32_t kRamCookieTerm = 0x384D4252u;
constexpr uint32_t kVramBytes = 1024u * 512u * 2u;
// Shared by the two late refusals: a container that fails in preflight after its header was
// accepted, and a restored pc that the caller's accept_pc turns down.
const char* const kMalformed =
    "boot_state: reject - incomplete, duplicate, malformed or unallocatable state (preflight or resume acceptance "
    "failed)\n";

// Sections in the order they are applied; 22 (the mods' blob) comes after all of them.
// The CLUT cache's record comes after the GPU section, whose load empties the cache.
constexpr uint8_t kRestoreOrder[34] = {1,  23, 2,  24, 18, 26, 3,  17, 4,  5,  6,  19, 7,  35, 37, 8,  9,
                                       21, 10, 11, 12, 36, 13, 15, 16, 14, 27, 28, 29, 30, 31, 32, 33, 34};
// Ids past the last one this build knows are skipped, so a later build's sections do not refuse.
constexpr uint32_t kSectionIds = 38;

// Copies instead of casting, because payloads have arbitrary lengths and a field may therefore
// start at an unaligned address. The value is taken in the host's byte order.
uint32_t u32_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t u64_at(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// ---- reasons ----
void add_reason(char* list, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Appends one formatted reason to a comma-separated list, which must already be null-terminated;
// boot_state_check_buffer empties it first. A null list or zero size is accepted and writes
// nothing. One reason is cut at 95 characters.
void add_reason(char* list, size_t size, const char* fmt, ...) {
    if (!list || size == 0) return;
    char one[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(one, sizeof one, fmt, ap);
    va_end(ap);
    size_t len = std::strlen(list);
    if (len > 0) {
        // The comma, one character and the terminator must still fit, otherwise the reason is
        // dropped whole. With size 256, a list of 253 characters still takes a comma and one
        // character, while one of 254 stays as it is.
        if (len + 2 >= size) return;
        list[len++] = ',';
        list[len] = '\0';
    }
    std::snprintf(list + len, size - len, "%s", one);
}

// ---- collected sections ----
struct Section {
    // Points into the caller's container for a raw section, or into one of Collected::inflated for
    // a compressed one. It is valid only while the container lives and until release() runs.
    const uint8_t* data;
    // Size after inflation, so the readers need not know how the section was stored.
    uint32_t size;
    bool present;
};

// Everything gathered from one container before it is applied. It owns the inflated buffers and
// dirty_words, but not the container bytes. It must be zeroed before collect(), and once collect()
// has run every way out has to pass through release(), because the next memset drops the pointers
// without freeing them.
struct Collected {
    // Indexed by section id, not by position in the file. Only ids from 1 up to kSectionIds - 1
    // are filled in.
    Section sec[256];
    // One entry per compressed section, including those whose id is then skipped. The count limit
    // of 256 in preflight keeps the index within this array.
    uint8_t* inflated[256];
    int inflated_count;
    // An aligned copy of the dirty page bitmap, allocated in preflight so that the apply step has
    // no allocation of its own to fail here.
    uint32_t* dirty_words;
    uint32_t dirty_count;
    double inflate_ms;
    // A section whose size does not fit this machine; refused after the profile sections are
    // compared, so that a state of another timing profile is named as such.
    bool size_mismatch;
};

// Frees what collect() and preflight() allocated. The count and the pointer are reset, so a second
// call does nothing. Section::data of compressed sections dangles afterwards, so this comes after
// the last reader.
void release(Collected& c) {
    for (int i = 0; i < c.inflated_count; ++i) std::free(c.inflated[i]);
    c.inflated_count = 0;
    std::free(c.dirty_words);
    c.dirty_words = nullptr;
}

// Sections without which a container is refused. The mod memory section (17) is demanded only when
// the running mods have memory to restore; the remaining ids are optional here, and preflight ties
// several of them to the active profile.
bool required(uint32_t id) {
    if ((id >= 1 && id <= 16) || id == 18 || id == 21 || id == 23 || id == 24 || id == 26 || id == 31) return true;
    return id == 17 && psx_mod_memory_snapshot_bytes() != 0;
}

// Compares a section's inflated size with what this machine expects. Several sizes are asked of
// the live devices, so the answer depends on the current configuration. Where it returns true
// without a test, the section's own reader or validator judges the size. Unlisted ids return
// false.
bool size_ok(uint32_t id, uint64_t n) {
    switch (id) {
        case 1: return n == kBootStateCpuBytes;
        case 2: return n == memory_get_ram_bytes();
        case 3: return n == 1024;
        // The 8-byte form lacks the cycles since vblank; apply_one then uses 0 for them.
        case 4: return n == 8 || n == 12;
        case 5: return n == 48;
        case 6: return n == 8;
        case 7: return n == gpu_snapshot_bytes();
        case 8: return n == kVramBytes;
        case 9:
        case 15: return true;
        case 10: return n == uint64_t(spu_get_ram_bytes());
        case 11: return n == cdrom_snapshot_bytes();
        case 12: return n == dma_snapshot_bytes();
        case 13: return n <= 0xFFFFFFFFu && sio_snapshot_shape_ok(uint32_t(n));
        // The bound comes before the narrowing cast: without it a size of 0x100000010 would be
        // judged as 16.
        case 14: return n % 4 == 0;
        case 16: return n == 4096 || n == 9216;
        case 17: return n == psx_mod_memory_snapshot_bytes();
        case 18: return n == 4;
        case 19: return n == 12;
        case 21: return n >= 4 && n % 4 == 0;
        case 22: return n > 3;
        case 23: return n == kDirtyRamCheckpointBytes;
        case 24: return n == 16;
        case 26: return n == memory_control_snapshot_bytes();
        case 27: return n == 240;
        case 28: return n == 384;
        case 29: return n == 60;
        case 30: return n == dma_src_wire_bytes();
        case 31: return n == 64;
        case 32: return true;  // its reader checks the size against the route it belongs to
        case 33: return n == kPsxConsoleBusSnapshotBytes;
        case 34: return n == kMmioBusSnapshotBytes;
        case 35: return n == kGpuDrawTimingSnapshotBytes;
        case 36:
            return n == kDmaTimingSnapshotBytes || n == kDmaTimingSnapshotChopBytes || n == kDmaTimingSnapshotEndBytes;
        case 37: return n == kGpuClutCacheSnapshotBytes;
        default: return false;
    }
}

// Walks exactly `count` sections from byte 36; false on any framing, size or presence fault.
bool collect(const uint8_t* bytes, size_t size, uint32_t count, Collected& c) {
    // From here on pos <= size holds, since boot_state_check_buffer has refused anything shorter
    // than the header. That is why the limits below are written as size - pos, which cannot wrap,
    // and not as pos + length, which could.
    size_t pos = kBootStateHeaderBytes;
    uint64_t inflated_total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - pos < 16) return false;
        const uint32_t id = u32_at(bytes + pos), encoding = u32_at(bytes + pos + 4);
        const uint64_t length = u64_at(bytes + pos + 8);
        pos += 16;
        // The length is a 64-bit value from the container, so it is bounded before it is narrowed
        // to size_t and added to pos.
        if (length > kBootStateMaxBytes || length > size - pos) return false;
        const uint8_t* payload = bytes + pos;
        pos += size_t(length);
        uint64_t n = length;
        // Encoding 1 is a 4-byte inflated size followed by a zlib stream; encoding 0 is the raw
        // payload. Other values are refused.
        if (encoding == 1) {
            if (length <= 3) return false;
            const uint32_t want = u32_at(payload);
            // Besides the limit on one section, the sum over all compressed sections is limited,
            // so many small streams cannot together claim more memory than one container may hold.
            // The sum is 64 bits wide and does not wrap.
            if (want < 1 || want > kBootStateMaxBytes || inflated_total + want > kBootStateMaxBytes) return false;
            inflated_total += want;
            const double t0 = boot_state_mono_ms();
            uint8_t* out = static_cast<uint8_t*>(std::malloc(want));
            if (!out) return false;
            // Recorded before inflating, so that the failure return just below leaves the buffer
            // where release() finds it.
            c.inflated[c.inflated_count++] = out;
            uLongf got = want;
            // A stream that yields more than the announced size makes uncompress fail, and one
            // that yields less is caught by comparing got with want.
            if (uncompress(out, &got, payload + 4, uLong(length - 4)) != Z_OK || got != want) return false;
            c.inflate_ms += boot_state_mono_ms() - t0;
            payload = out;
            n = want;
        } else if (encoding != 0) {
            return false;
        }
        // The skip comes after framing and inflation, so a section with an unknown id must still
        // be well formed and counts towards the inflated total.
        if (id == 0 || id >= kSectionIds) continue;
        // Ids 20 and 25 are refused outright, unlike unknown ids. A second section with the same
        // id is refused too, so which of two would win never arises.
        if (id == 20 || id == 25 || c.sec[id].present) return false;
        // Only noted here. The section is stored despite its wrong size, so nothing may read it at
        // fixed offsets until preflight has tested size_mismatch.
        if (!size_ok(id, n)) c.size_mismatch = true;
        c.sec[id] = Section{payload, uint32_t(n), true};
    }
    // The sections must end exactly at the end of the buffer; trailing bytes refuse the container.
    if (pos != size) return false;
    for (uint32_t id = 1; id < kSectionIds; ++id)
        if (required(id) && !c.sec[id].present) return false;
    return true;
}

// Checks one 80-byte raster record: the derived fraction first, then order and range of the
// remaining fields. It reads fixed offsets, so the size of the section must have been checked
// before.
bool raster_record_ok(const uint8_t* r) {
    const uint64_t cycle = u64_at(r), earlier = u64_at(r + 8);
    // The fraction is fully determined by the cycle: the low 16 bits of cycle * 103896. Cycle 1
    // gives 103896 - 65536 = 38360, and cycle 2 gives 207792 - 3 * 65536 = 11184. Wrapping of the
    // 64-bit product does not alter these low bits.
    const uint32_t fraction = u32_at(r + 16), want = uint32_t((cycle * 103896u) & 0xFFFFu);
    if (fraction != want) {
        platform::log_raw("[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                          fraction, static_cast<unsigned long long>(cycle), want);
        return false;
    }
    const uint32_t left = u32_at(r + 20), kind = u32_at(r + 24);
    if (cycle < earlier || left < 1 || left > 3213 || kind > 1 || (kind == 1 && left > 200)) return false;
    // The word at 32 is a position below the count at 36, so with 262 it may run from 0 to 261.
    if (u32_at(r + 28) > 1 || u32_at(r + 32) >= u32_at(r + 36)) return false;
    const uint32_t lines = u32_at(r + 36), mode = u32_at(r + 44);
    if ((lines != 262 && lines != 263) || u32_at(r + 40) > 1 || mode > 255 || (mode & 8)) return false;
    if (u32_at(r + 48) > 1023 || u32_at(r + 52) > 1023 || u32_at(r + 56) > 1) return false;
    return u32_at(r + 64) <= 511 && u32_at(r + 68) <= 511 && u32_at(r + 72) <= 511 && u32_at(r + 76) <= 1;
}

// Runs the content checks on the sections that are present, without applying any. It relies on
// preflight having tested the sizes, since it reads at fixed offsets, and on collect() having
// found the required sections, since some cases look into another section's data.
bool validate(const Collected& c) {
    for (uint32_t id = 1; id < kSectionIds; ++id) {
        const Section& s = c.sec[id];
        if (!s.present) continue;
        bool ok = true;
        switch (id) {
            case 1:
                // The three bytes may be 0 to 32, 32 included. The last condition ties two words
                // together: the flag at 588 may be 1 only if the word at 580 is nonzero, so 580 =
                // 0 with 588 = 1 is refused.
                ok = s.data[573] <= 32 && s.data[574] <= 32 && s.data[575] <= 32 && u32_at(s.data + 580) <= 31 &&
                     u32_at(s.data + 588) <= 1 && (u32_at(s.data + 580) != 0 || u32_at(s.data + 588) == 0);
                break;
            case 7: ok = gpu_snapshot_validate(s.data, s.size) != 0; break;
            case 9: ok = spu_snapshot_validate(s.data, s.size) != 0; break;
            case 11: ok = cdrom_snapshot_validate(s.data, s.size) != 0; break;
            case 12: ok = dma_snapshot_validate(s.data, s.size) != 0; break;
            case 13: ok = sio_snapshot_validate(s.data, s.size) != 0; break;
            case 15: ok = mdec_snapshot_validate(s.data, s.size) != 0; break;
            case 16: ok = psx_icache_snapshot_validate(s.data, s.size) != 0; break;
            case 17: ok = psx_mod_memory_snapshot_validate(s.data, s.size) != 0; break;
            case 18: ok = s.data[0] <= 1 && s.data[1] == 0 && s.data[2] == 0 && s.data[3] == 0; break;
            case 21: ok = spu_cd_snapshot_validate(s.data, s.size) != 0; break;
            case 22: ok = psx_mod_snapshot_validate(s.data, s.size) != 0; break;
            case 23: ok = dirty_ram_checkpoint_validate(s.data, s.size) != 0; break;
            // The scheduler state is checked against the RAM image of the same container, not the
            // live RAM, which still holds the old contents. Section 2 is a required one, so its
            // data is there.
            case 24: ok = psx_scheduler_snapshot_validate(s.data, s.size, c.sec[2].data) != 0; break;
            case 27:
                // The GPU runtime's two records are there only when its service section is.
                ok = raster_record_ok(s.data) &&
                     (!c.sec[28].present || (raster_record_ok(s.data + 80) && raster_record_ok(s.data + 160)));
                break;
            case 28: ok = u32_at(s.data + 48) <= 32; break;
            case 32: ok = input_route_session_position_validate(s.data, s.size) != 0; break;
            case 35: {
                // A draw or a DMA wait ends within a few frames of the stored cycle.
                const uint64_t limit = u64_at(c.sec[BS_SEC_CYCLES].data) + 0x10000000u;
                ok = u64_at(s.data) <= limit && u64_at(s.data + 8) <= limit;
                break;
            }
            case 36: ok = u64_at(s.data) <= u64_at(c.sec[BS_SEC_CYCLES].data) + 0x10000000u; break;
            case 37: ok = gpu_clut_cache_snapshot_validate(s.data) != 0; break;
            default: break;
        }
        if (!ok) return false;
    }
    return true;
}

// Steps up to the apply: framing, rules and validation. 0 and the refusal printed when it fails.
int preflight(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word, Collected& c) {
    // On success c holds the collected sections and the caller must release it; on failure
    // everything has been freed already.
    char reasons[256];
    if (!boot_state_check_buffer(bytes, size, bios_checksum, entry_word, reasons, sizeof reasons)) {
        platform::log_raw("boot_state: reject \xE2\x80\x94 %s\n", reasons);
        return 0;
    }
    const uint32_t version = u32_at(bytes + 4), count = u32_at(bytes + 28);
    if (count < 1 || count > 256) return 0;
    bool ok = collect(bytes, size, count, c);
    if (ok) {
        // Version and mod blob go together: version 18 must carry the blob, while version 17 must
        // not and also needs a running layout cookie of 0 for the mods. A version 17 state is thus
        // refused while mods with a nonzero cookie are active.
        const bool blob = c.sec[BS_SEC_MOD_SNAPSHOT].present;
        ok = version == 18 ? blob : (!blob && psx_mod_snapshot_layout_cookie() == 0);
    }
    // The cycle scale section must be present exactly when the configured scale is not 1. A state
    // without it is refused at scale 2, and a state with it at scale 1.
    if (ok) ok = c.sec[BS_SEC_CYCLE_SCALE].present == (psx_guest_cycle_scale_config() != 1);
    if (ok) {
        // Presence must match in both directions: a section the active profile does not use
        // refuses the container just as a missing one does.
        const bool raster = c.sec[27].present, service = c.sec[28].present, timers = c.sec[29].present,
                   dma = c.sec[30].present;
        if (raster != (boot_state_raster_section_active() != 0) || service != (source_gpu_runtime_active() != 0) ||
            timers != (timers_source_active() != 0) || dma != (dma_src_active() != 0)) {
            platform::log_raw(
                "boot_state: reject \xE2\x80\x94 comparison-profile section presence does not match the active profile "
                "(raster=%u service=%u timers=%u dma_src=%u)\n",
                unsigned(raster), unsigned(service), unsigned(timers), unsigned(dma));
            ok = false;
        }
    }
    // Has to stay ahead of validate(), whose fixed offsets are inside the payload only for
    // sections of the right size.
    if (ok) ok = !c.size_mismatch;
    if (ok) ok = validate(c);
    if (ok) {
        const Section& d = c.sec[BS_SEC_DIRTY_PAGES];
        const uint32_t live = dirty_ram_get_bitmap_word_count();
        // The shorter of the stored and the live bitmap is used. With 1024 stored words and 512
        // live ones, the first 512 are kept.
        c.dirty_count = d.size / 4 < live ? d.size / 4 : live;
        // At least one word is requested, so a null result means a failed allocation even when the
        // count is 0.
        c.dirty_words = static_cast<uint32_t*>(std::malloc(size_t(c.dirty_count ? c.dirty_count : 1) * 4));
        ok = c.dirty_words != nullptr;
        if (ok)
            for (uint32_t i = 0; i < c.dirty_count; ++i) c.dirty_words[i] = u32_at(d.data + 4 * i);
    }
    // Last of the steps that can refuse here, so it runs only for a container that has passed all
    // the other checks.
    if (ok) ok = mdec_snapshot_prepare(c.sec[BS_SEC_MDEC].data, c.sec[BS_SEC_MDEC].size) != 0;
    if (!ok) {
        platform::log_raw("%s", kMalformed);
        release(c);
        return 0;
    }
    return 1;
}

// Builds the new CPU state in a local record and assigns it in one go. The record starts as a copy
// of the live CPU and GTE registers, so whatever boot_state_cpu_fields does not read keeps its
// live value.
void apply_cpu(const Section& s, CPUState* cpu) {
    BootStateCpuRecord r{};
    r.cpu = *cpu;
    gte_registers_to_words(cpu, r.gte_data, r.gte_ctrl);
    StateSection io = StateSection::reading(s.data, s.size);
    boot_state_cpu_fields(io, r);
    CPUState& c = r.cpu;
    gte_registers_from_words(&c, r.gte_data, r.gte_ctrl);
    // A pending load register counts only if the record says it is armed; otherwise it becomes 0.
    c.ld_pend_reg = r.armed ? c.ld_pend_reg : 0;
    c.ld_pend_age = 0;
    *cpu = c;
    // These two follow the assignment because they bring state derived from the CPU into line with
    // the restored registers.
    interp_breakpoints_follow_dcic(cpu);
    gte_precision_timeline_invalidate();
}

void apply_vram(const Section& s) {
    const uint16_t* image = reinterpret_cast<const uint16_t*>(s.data);
    uint16_t* copy = nullptr;
    // A raw payload can start at an odd address, for instance after a section of odd length, and
    // must not be read as 16-bit pixels there. It is copied first; malloc memory is suitably
    // aligned.
    if (reinterpret_cast<uintptr_t>(s.data) & 1u) {
        copy = static_cast<uint16_t*>(std::malloc(kVramBytes));
        if (!copy) return;
        std::memcpy(copy, s.data, kVramBytes);
        image = copy;
    }
    gr_vram_transfer_in(0, 0, 1024, 512, image);
    boot_state_mirror_note_restore(image);
    // Only after both users of image are done, because image may point to this copy. Without a
    // copy this frees null, which does nothing.
    std::free(copy);
}

struct ApplyTimes {
    double ram, vram, spuram, other;
};

// Values read in the section loop but put to use after it, when all sections in kRestoreOrder have
// been applied.
struct Pending {
    uint32_t vblank_phase;
    bool vblank_phase_valid;
    uint32_t game_started;
};

// Applies one section that preflight has accepted, so sizes and contents are not judged again in
// most cases. Section 22 has no case here: load_buffer reads it after the loop and its follow-up
// steps.
void apply_one(uint32_t id, const Section& s, const Collected& c, CPUState* cpu, Pending& p) {
    switch (id) {
        case 1: apply_cpu(s, cpu); break;
        case 2:
            if (s.size == memory_get_ram_bytes()) {
                std::memcpy(memory_get_ram_ptr(), s.data, s.size);
                psx_kernel_bless_note_range(0, s.size);
                dirty_ram_note_ram_rewritten();
            }
            break;
        case 3: std::memcpy(memory_get_scratchpad_ptr(), s.data, 1024); break;
        case 4: {
            BootStateIrqRecord r{};
            StateSection io = StateSection::reading(s.data, s.size);
            boot_state_irq_fields(io, r);
            interrupts_set_i_stat_mask(r.i_stat, r.i_mask);
            p.vblank_phase = s.size == 12 ? r.cycles_since_vblank : 0;
            p.vblank_phase_valid = true;
            break;
        }
        case 5: {
            BootStateTimersRecord r{};
            StateSection io = StateSection::reading(s.data, s.size);
            boot_state_timer_fields(io, r);
            timers_set_snapshot(r.counts, r.modes, r.targets, r.accumulators, r.secondary);
            break;
        }
        case 6:
            psx_cycle_count = u64_at(s.data);
            // The section stores whole cycles only, so the fractional remainder of the old run is
            // cleared with it.
            g_psx_gcs_frac = 0;
            break;
        case 7: gpu_snapshot_read(s.data, s.size); break;
        case 8: apply_vram(s); break;
        case 9: spu_snapshot_read(s.data, s.size); break;
        case 10:
            if (int64_t(s.size) == spu_get_ram_bytes()) std::memcpy(spu_get_ram(), s.data, s.size);
            break;
        case 11: cdrom_snapshot_read(s.data, s.size); break;
        case 12: dma_snapshot_read(s.data, s.size); break;
        case 13: sio_snapshot_read(s.data, s.size); break;
        // Uses the clamped, aligned words prepared in preflight, not the raw section. It comes
        // after RAM in kRestoreOrder, so the stored bitmap is set after the RAM rewrite has been
        // noted.
        case 14: dirty_ram_set_bitmap_words(c.dirty_words, c.dirty_count); break;
        case 15: mdec_snapshot_read(s.data, s.size); break;
        case 16: psx_icache_snapshot_read(s.data, s.size); break;
        case 17: psx_mod_memory_snapshot_read(s.data, s.size); break;
        case 18: p.game_started = s.data[0]; break;
        case 19: psx_guest_cycle_scale_restore(s.data); break;
        case 21: spu_cd_snapshot_read(s.data, s.size); break;
        case 23: dirty_ram_checkpoint_read(s.data, s.size); break;
        case 24: psx_scheduler_snapshot_read(s.data, s.size, cpu); break;
        case 26: memory_control_snapshot_read(s.data, s.size); break;
        // The 240 bytes are three 80-byte records: the first goes to the interrupt code, the other
        // two to the GPU runtime, and those only if the first was taken.
        case 27:
            if (interrupts_raster_wire_read(s.data, 80)) source_gpu_raster_wire_read(s.data + 80, 160);
            break;
        case 28: source_gpu_service_wire_read(s.data, s.size); break;
        case 29: timers_source_wire_read(s.data, s.size); break;
        case 30: dma_src_wire_read(s.data, s.size); break;
        case 31: interrupts_timing_wire_read(s.data, s.size); break;
        case 32: input_route_session_position_read(s.data, s.size); break;
        case 33: psx_console_bus_snapshot_read(s.data, s.size); break;
        case 34: mmio_bus_snapshot_read(s.data); break;
        case 35: gpu_draw_timing_snapshot_read(s.data); break;
        case 36: dma_timing_snapshot_read(s.data, s.size); break;
        case 37: gpu_clut_cache_snapshot_read(s.data); break;
        default: break;
    }
}

// Common body of all the load entry points: preflight, sections in kRestoreOrder, follow-up steps,
// mod blob, then the optional pc test and notification. Returns 1 on success and 0 on refusal.
int load_buffer(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word, CPUState* cpu,
                BootStateAcceptPc accept_pc, bool notify) {
    if (!cpu || !psx_mod_snapshot_ready()) return 0;
    const double t0 = boot_state_mono_ms();
    static Collected c;  // 4 KiB of section slots; the emulation thread restores one state at a time
    // Clears the leftovers of the previous load, above all the present flags, which would
    // otherwise look like duplicate sections.
    std::memset(&c, 0, sizeof c);
    if (!preflight(bytes, size, bios_checksum, entry_word, c)) return 0;

    ApplyTimes t{};
    Pending p{};
    // A state from before the data lines were kept finds them as at power-on, the same on every load.
    if (!c.sec[BS_SEC_IO_LANES].present) mmio_reset_bus();
    for (uint8_t id : kRestoreOrder) {
        const Section& s = c.sec[id];
        if (!s.present) continue;
        const double a = boot_state_mono_ms();
        apply_one(id, s, c, cpu, p);
        const double spent = boot_state_mono_ms() - a;
        (id == 2 ? t.ram : id == 8 ? t.vram : id == 10 ? t.spuram : t.other) += spent;
    }
    source_gpu_runtime_rederive_returns();
    interrupts_note_state_load(c.sec[BS_SEC_RASTER].present ? 1 : 0);
    if (p.vblank_phase_valid) interrupts_set_cycles_since_vblank(p.vblank_phase);
    overlay_watch_invalidate_after_ram_restore();
    // Asks the hook for the old flag, so it must come before the next line overwrites it. The
    // table is loaded only on a change from not started to started.
    if (p.game_started && !g_debug_hooks.fntrace_is_game_started()) dirty_ram_pc_table_game_load();
    g_debug_hooks.fntrace_restore_game_started(p.game_started ? 1 : 0);
    const Section& blob = c.sec[BS_SEC_MOD_SNAPSHOT];
    if (blob.present) psx_mod_snapshot_read(blob.data, blob.size);

    if (accept_pc && !accept_pc(cpu->pc)) {
        platform::log_raw("boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
        platform::log_raw("%s", kMalformed);
        release(c);
        return 0;
    }
    // The mods are handed the container as it was passed in, not the inflated sections. The quiet
    // entry point differs from the plain one only in skipping this.
    if (notify) psx_mod_snapshot_notify_loaded(bytes, size);
    g_psx_device_gen++;
    // The read time is a constant 0.0, as the bytes are already in memory when timing starts. The
    // total includes preflight, and with it the inflation time.
    platform::log_raw(
        "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
        "apply_other=%.1f total=%.1f ms (file=%zu)\n",
        c.inflate_ms, t.ram, t.vram, t.spuram, t.other, boot_state_mono_ms() - t0, size);
    release(c);
    return 1;
}

// The whole file in a new buffer; null with the refusal printed.
uint8_t* read_container(const char* path, size_t* out_size) {
    FILE* f = path ? platform::open_input_file(path) : nullptr;
    if (!f) {
        platform::log_raw("boot_state: reject \xE2\x80\x94 missing %s\n", path ? path : "(null)");
        return nullptr;
    }
    // Stays -1 if seeking fails, and ftell also returns -1 on error. The signed comparison comes
    // first and catches this before the cast to unsigned.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < long(kBootStateHeaderBytes) || uint64_t(size) > kBootStateMaxBytes) {
        platform::log_raw("boot_state: reject \xE2\x80\x94 bad size %ld for %s\n", size, path);
        std::fclose(f);
        return nullptr;
    }
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(size)));
    // A short read counts as a failure, so the caller gets the complete file or null. The caller
    // frees the buffer.
    const bool ok = bytes && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(bytes, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!ok) {
        std::free(bytes);
        platform::log_raw("boot_state: reject \xE2\x80\x94 bad size %ld for %s\n", size, path);
        return nullptr;
    }
    *out_size = size_t(size);
    return bytes;
}

}  // namespace

// Judges the 36-byte header alone, without looking at the sections. Mismatches are collected, so
// one refusal can name several, such as the BIOS and the entry word together. Reasons may be null
// if only the verdict matters.
int boot_state_check_buffer(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word,
                            char* reasons, size_t reasons_size) {
    if (reasons && reasons_size) reasons[0] = '\0';
    if (!bytes || size < kBootStateHeaderBytes) {
        add_reason(reasons, reasons_size, "missing_or_truncated");
        return 0;
    }
    if (size > kBootStateMaxBytes) {
        add_reason(reasons, reasons_size, "too_large");
        return 0;
    }
    uint32_t h[9];
    std::memcpy(h, bytes, sizeof h);
    bool ok = true;
    if (h[0] != kBootStateMagic) {
        add_reason(reasons, reasons_size, "magic=%08X(want %08X)", h[0], kBootStateMagic);
        ok = false;
    }
    const uint32_t running = boot_state_layout_cookie();
    // If the stored cookie equals the running one, the two cancel and the mods' own cookie is left
    // to be matched against itself. Any other difference ends up in the argument, and the mod code
    // decides whether it is acceptable.
    if (!psx_mod_snapshot_layout_cookie_matches(h[8] ^ running ^ psx_mod_snapshot_layout_cookie())) {
        if ((h[8] ^ kRamCookieTerm) == running) {
            const unsigned live = psx_ram_8mb_active() ? 8u : 2u;
            add_reason(reasons, reasons_size, "main_ram=%uMiB(want %uMiB)", live == 2 ? 8u : 2u, live);
        } else {
            add_reason(reasons, reasons_size, "enhancement_memory_layout_or_execution_profile_or_host_provider");
        }
        // A differing layout ends the check at once, so the version, BIOS and code generation
        // fields are not reported on top of it.
        return 0;
    }
    if (h[1] != 17 && h[1] != 18) {
        add_reason(reasons, reasons_size, "version=%u(want %u..%u)", h[1], 17u, 18u);
        ok = false;
    }
    if (h[2] != bios_checksum) {
        add_reason(reasons, reasons_size, "bios=%08X(want %08X)", h[2], bios_checksum);
        ok = false;
    }
    if (h[3] != entry_word) {
        add_reason(reasons, reasons_size, "entry=%08X(want %08X)", h[3], entry_word);
        ok = false;
    }
    if (h[4] != kBootStateCodegenHash) {
        add_reason(reasons, reasons_size, "codegen_hash=%08X(want %08X)", h[4], kBootStateCodegenHash);
        ok = false;
    }
    if (h[5] != kBootStateAbiTag) {
        add_reason(reasons, reasons_size, "abi_tag=%d(want %d)", int(h[5]), int(kBootStateAbiTag));
        ok = false;
    }
    if (h[6] != kBootStateCodegenVersion) {
        add_reason(reasons, reasons_size, "codegen_ver=%u(want %u)", h[6], kBootStateCodegenVersion);
        ok = false;
    }
    return ok ? 1 : 0;
}

int boot_state_load_buffer(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word,
                           CPUState* cpu) {
    return load_buffer(bytes, size, bios_checksum, entry_word, cpu, nullptr, true);
}

// accept_pc is given the restored cpu->pc, after the sections have been applied. To learn the
// address without applying anything, use boot_state_peek_cpu_pc_buffer.
int boot_state_load_buffer_checked(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word,
                                   CPUState* cpu, BootStateAcceptPc accept_pc) {
    return load_buffer(bytes, size, bios_checksum, entry_word, cpu, accept_pc, true);
}

int boot_state_load_buffer_quiet(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word,
                                 CPUState* cpu) {
    return load_buffer(bytes, size, bios_checksum, entry_word, cpu, nullptr, false);
}

int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_word, CPUState* cpu,
                            BootStateAcceptPc accept_pc) {
    size_t size = 0;
    uint8_t* bytes = read_container(path, &size);
    if (!bytes) return 0;
    const int ok = load_buffer(bytes, size, bios_checksum, entry_word, cpu, accept_pc, true);
    std::free(bytes);
    return ok;
}

// The load functions here do not call this themselves. The cycle counter is resynchronised before
// the interrupt code.
void boot_state_resync_after_load() {
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_word, CPUState* cpu) {
    return boot_state_load_checked(path, bios_checksum, entry_word, cpu, nullptr);
}

// Answers whether a load would get through preflight, without applying sections. It has its own
// Collected, separate from the one in load_buffer, and frees it at once.
int boot_state_preflight_buffer(const uint8_t* bytes, size_t size, uint32_t bios_checksum, uint32_t entry_word) {
    static Collected c;
    std::memset(&c, 0, sizeof c);
    if (!preflight(bytes, size, bios_checksum, entry_word, c)) return 0;
    release(c);
    return 1;
}

// Walks the section framing up to the CPU section and reads the pc from it, skipping other
// payloads without inflating them. The header's magic, version and cookies are not compared, so a
// result says nothing about whether the state would load. On failure out_pc is left untouched.
int boot_state_peek_cpu_pc_buffer(const uint8_t* bytes, size_t size, uint32_t* out_pc) {
    if (!bytes || !out_pc || size < kBootStateHeaderBytes || size > kBootStateMaxBytes) return 0;
    const uint32_t count = u32_at(bytes + 28);
    size_t pos = kBootStateHeaderBytes;
    for (uint32_t i = 0; i < count && i < 256; ++i) {
        if (size - pos < 16) return 0;
        const uint32_t id = u32_at(bytes + pos), encoding = u32_at(bytes + pos + 4);
        const uint64_t length = u64_at(bytes + pos + 8);
        pos += 16;
        if (length > kBootStateMaxBytes || length > size - pos) return 0;
        const uint8_t* payload = bytes + pos;
        pos += size_t(length);
        if (id != BS_SEC_CPU) continue;
        if (encoding == 0) {
            if (length != kBootStateCpuBytes) return 0;
            *out_pc = u32_at(payload + 128);
            return 1;
        }
        // The announced size must equal the record size before inflating, because the target is a
        // fixed buffer on the stack.
        if (encoding != 1 || length <= 3 || u32_at(payload) != kBootStateCpuBytes) return 0;
        uint8_t cpu[kBootStateCpuBytes];
        uLongf got = sizeof cpu;
        if (uncompress(cpu, &got, payload + 4, uLong(length - 4)) != Z_OK || got != sizeof cpu) return 0;
        *out_pc = u32_at(cpu + 128);
        return 1;
    }
    return 0;
}

// Like the loading path it reads the whole file, but it prints nothing on failure and just returns
// 0.
int boot_state_peek_cpu_pc(const char* path, uint32_t* out_pc) {
    if (!path || !out_pc) return 0;
    FILE* f = platform::open_input_file(path);
    if (!f) return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    int ok = 0;
    if (size >= long(kBootStateHeaderBytes) && uint64_t(size) <= kBootStateMaxBytes) {
        uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(size)));
        if (bytes && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(bytes, 1, size_t(size), f) == size_t(size))
            ok = boot_state_peek_cpu_pc_buffer(bytes, size_t(size), out_pc);
        std::free(bytes);
    }
    std::fclose(f);
    return ok;
}
