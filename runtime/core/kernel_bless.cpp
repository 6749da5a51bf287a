// Kernel bless verdicts over the active BIOS backend's kernel bodies. Verdicts are computed lazily,
// once per body between invalidations, and a refusal is never lifted by a later comparison: only an
// invalidation (a write into the kernel window, a restore or a boot) lets a body be judged again.
#include "psx/kernel_bless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "psx/memory.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"

namespace {

// Decides whether a kernel body in guest RAM still equals its BIOS ROM bytes, so that its entry
// key may be dispatched. A backend attaches its window, bodies and patch ranges; the first query
// then reads the switches and fixes the working settings. psx_kernel_bless_dispatchable looks the
// key up, compares the body once and remembers the verdict in s_kb, which all the functions share.
// The note functions drop verdicts when kernel memory is written, which makes the next query
// compare again. A boot reset also discards the settings, so an attach has to come before the
// first query or be followed by that reset.
constexpr uint32_t kRomBytes = 524288;

// kUnknown has to stay 0: the resets clear the table with memset, and the invalidation loops test
// a verdict for nonzero.
enum Verdict : uint8_t { kUnknown = 0, kBlessed = 1, kRefused = 2 };

struct KernelBless {
    // What the active backend attached.
    uint32_t ram_lo = 0, ram_hi = 0, rom_off = 0;
    const PsxKernelBody* bodies = nullptr;
    uint32_t body_count = 0;
    const PsxKernelPatchRange* ranges = nullptr;
    uint32_t range_count = 0;

    int enabled = -1;  // -1 not configured, 0 off, 1 on
    char off_reason[40] = {};
    uint32_t kb_lo = 0, kb_span = 0, kb_rom_off = 0;
    const PsxKernelPatchRange* pr = nullptr;
    uint32_t pr_n = 0;
    // Verdicts run parallel to bodies: state[i] belongs to bodies[i].
    uint8_t state[kPsxKernelBlessCapacity] = {};
    int paranoid = 0, source_diag = 0;
    uint64_t native_hits = 0, verifies = 0, mismatches = 0, invalidations = 0, patch_skips = 0;
    uint64_t paranoid_checks = 0, paranoid_bytes = 0, paranoid_stale_clean = 0, paranoid_stale_mismatch = 0;
};

KernelBless s_kb;

// Limits every walk to the size of the state array, even while an oversized table is attached and
// configure() has not yet run.
uint32_t held_rows() { return s_kb.body_count < kPsxKernelBlessCapacity ? s_kb.body_count : kPsxKernelBlessCapacity; }

void set_reason(const char* reason) { std::snprintf(s_kb.off_reason, sizeof s_kb.off_reason, "%s", reason); }

void configure() {
    const PsxSwitches::Core& sw = psx_switches().core;
    s_kb.enabled = sw.kernel_bless ? 1 : 0;
    if (s_kb.body_count > kPsxKernelBlessCapacity) {
        platform::log_raw("FATAL: kernel-bless table has %u rows; the runtime holds %u (PSX_KBLESS_MAX_ENTRIES)\n",
                          s_kb.body_count, kPsxKernelBlessCapacity);
        std::exit(1);
    }
    s_kb.kb_lo = s_kb.ram_lo;
    s_kb.kb_rom_off = s_kb.rom_off;
    s_kb.kb_span = s_kb.ram_hi - s_kb.ram_lo;
    s_kb.pr = s_kb.ranges;
    // With the patch-range switch off the count is 0, so patched bytes are compared like all
    // others and a patched body is refused.
    s_kb.pr_n = s_kb.ranges && sw.kernel_patch_ranges ? s_kb.range_count : 0;
    if (s_kb.enabled) {
        set_reason("");
        if (source_gpu_runtime_active()) {
            if (sw.kernel_bless_source_diag) {
                s_kb.source_diag = 1;
            } else {
                s_kb.enabled = 0;
                set_reason("source mode");
            }
        }
    } else {
        set_reason("PSX_KERNEL_BLESS=0");
    }
    // Checked only while still enabled, so an earlier reason for being off is not overwritten.
    if (s_kb.enabled && s_kb.kb_span == 0) {
        s_kb.enabled = 0;
        set_reason("image has no bless window");
    }
    // Has to follow every step that can clear enabled, so that paranoid mode is never on while
    // blessing is off.
    s_kb.paranoid = s_kb.enabled && sw.kernel_bless_paranoid ? 1 : 0;
    if (s_kb.paranoid)
        platform::log_error("kernel-bless paranoid mode ON (diagnostic: every kernel dispatch re-compares its body)");
    // The sum is taken in 64 bits so that a large offset cannot wrap past the test. Offset 0x70000
    // with span 0x10000 ends exactly at 524288 and passes; one byte more is fatal, even with
    // blessing off.
    if (s_kb.kb_span && uint64_t(s_kb.kb_rom_off) + s_kb.kb_span > kRomBytes) {
        platform::log_raw("FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb.kb_rom_off,
                          s_kb.kb_span, kRomBytes);
        std::exit(1);
    }
    if (s_kb.enabled)
        platform::log_notice("kernel bless: on%s",
                             s_kb.source_diag ? " (source mode, PSX_KERNEL_BLESS_SOURCE_DIAG=1: diagnostic, not a "
                                                "qualified configuration)"
                                              : "");
    else
        platform::log_notice("kernel bless: off (%s)", s_kb.off_reason);
}

void configure_if_needed() {
    if (s_kb.enabled < 0) configure();
}

// One unsigned comparison covers both ends. With kb_lo 0x500 and span 0x100, 0x5FF gives 0xFF and
// is inside, 0x600 gives 0x100 and is outside, and 0x4FF wraps to 0xFFFFFFFF and is outside. A
// zero span rejects every address.
bool in_window(uint32_t phys) { return phys - s_kb.kb_lo < s_kb.kb_span; }

// Index of the body entered at key, or -1.
int find_body(uint32_t key) {
    // The halving search relies on bodies being sorted by ascending key; in an unsorted table it
    // could miss a key that is present.
    uint32_t lo = 0, hi = held_rows();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t k = s_kb.bodies[mid].key;
        if (k == key) return int(mid);
        if (k > key)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

// 1 when the body differs from the ROM outside the patch ranges. A body that does not lie inside
// the kernel window and guest RAM has no ROM bytes to compare with and counts as different.
int body_differs(const PsxKernelBody& b, uint64_t* skips) {
    // hi is exclusive, so a body may end exactly at the end of the window or of RAM. These tests
    // must precede the comparison, which indexes both memories without bounds checks of its own.
    if (b.lo > b.hi || !in_window(b.lo) || uint64_t(b.hi) > uint64_t(s_kb.kb_lo) + s_kb.kb_span ||
        b.hi > g_psx_ram_size)
        return 1;
    return psx_kernel_patch_cmp(s_kb.pr, s_kb.pr_n, g_psx_ram, memory_get_bios_rom_ptr(), s_kb.kb_lo, s_kb.kb_rom_off,
                                b.lo, b.hi, skips);
}

void drop_all_counted() {
    const uint32_t n = held_rows();
    // Only rows that held a verdict are counted, so repeated writes with no query in between add
    // nothing to the invalidations.
    for (uint32_t i = 0; i < n; ++i)
        if (s_kb.state[i]) {
            s_kb.state[i] = kUnknown;
            ++s_kb.invalidations;
        }
}

int compare_bytes(const uint8_t* ram, const uint8_t* rom, uint32_t window_lo, uint32_t rom_off, uint32_t lo,
                  uint32_t hi) {
    // RAM is indexed by address and ROM by distance into the window: lo 0x540 with window_lo 0x500
    // and rom_off 0x10000 reads ROM at 0x10040. An empty span counts as equal.
    return lo < hi && std::memcmp(ram + lo, rom + rom_off + (lo - window_lo), hi - lo) != 0 ? 1 : 0;
}

}  // namespace

void psx_kernel_bless_attach_backend(uint32_t ram_lo, uint32_t ram_hi, uint32_t rom_off, const PsxKernelBody* bodies,
                                     uint32_t body_count, const PsxKernelPatchRange* ranges, uint32_t range_count) {
    s_kb.ram_lo = ram_lo;
    // An inverted window collapses to an empty one, which configure() turns into blessing off,
    // instead of a wrapped, enormous span.
    s_kb.ram_hi = ram_hi < ram_lo ? ram_lo : ram_hi;
    s_kb.rom_off = rom_off;
    s_kb.bodies = bodies;
    s_kb.body_count = bodies ? body_count : 0;
    s_kb.ranges = ranges;
    s_kb.range_count = ranges ? range_count : 0;
}

int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t lo, uint32_t hi, uint64_t* skips) {
    // pos marks the first byte not yet compared or skipped. For a body [0x100,0x200) and a range
    // [0x140,0x150), the loop compares 0x100 to 0x13F, moves pos to 0x150, and the final call
    // compares the rest.
    uint32_t pos = lo;
    if (pos < hi && ranges) {
        for (uint32_t i = 0; i < count; ++i) {
            const PsxKernelPatchRange& r = ranges[i];
            if (r.hi <= pos) continue;
            // Stopping here needs the ranges in ascending order; a range listed after a higher one
            // could be left unskipped and its bytes compared.
            if (r.lo >= hi) break;
            if (pos < r.lo && compare_bytes(ram, rom, window_lo, rom_off, pos, r.lo)) return 1;
            if (skips) ++*skips;
            pos = r.hi < hi ? r.hi : hi;
            if (pos >= hi) return 0;
        }
    }
    return compare_bytes(ram, rom, window_lo, rom_off, pos, hi);
}

int psx_kernel_patch_overlaps(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t start, uint32_t length) {
    if (length == 0 || !ranges) return 0;
    // The end saturates instead of wrapping: start 0xFFFFFFF0 with length 0x20 gives 0xFFFFFFFF,
    // where plain addition would give 0x10 and miss the overlap.
    const uint32_t end = length > 0xFFFFFFFFu - start ? 0xFFFFFFFFu : start + length;
    for (uint32_t i = 0; i < count; ++i)
        if (ranges[i].lo < end && start < ranges[i].hi) return 1;
    return 0;
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t phys) {
    if (!ranges) return 0;
    // hi is exclusive, so a match means phys is the first byte after a patch range.
    for (uint32_t i = 0; i < count; ++i)
        if (ranges[i].hi == phys) return 1;
    return 0;
}

int psx_kernel_bless_dispatchable(uint32_t key) {
    configure_if_needed();
    if (s_kb.enabled != 1 || !in_window(key)) return 0;
    const int index = find_body(key);
    if (index < 0) return 0;
    const PsxKernelBody& body = s_kb.bodies[index];
    uint8_t& verdict = s_kb.state[index];
    if (verdict == kUnknown) {
        ++s_kb.verifies;
        // Patch skips are counted here only; the paranoid comparison passes null so that its
        // repeats do not inflate the total.
        if (body_differs(body, &s_kb.patch_skips)) {
            ++s_kb.mismatches;
            verdict = kRefused;
            return 0;
        }
        verdict = kBlessed;
        ++s_kb.native_hits;
        return 1;
    }
    if (s_kb.paranoid) {
        const int differs = body_differs(body, nullptr);
        ++s_kb.paranoid_checks;
        s_kb.paranoid_bytes += body.hi > body.lo ? body.hi - body.lo : 0;
        // A blessed body that now differs was changed without its verdict being dropped. It is
        // refused from here on, and only the first 16 such cases are logged.
        if (verdict == kBlessed && differs) {
            if (++s_kb.paranoid_stale_clean <= 16)
                platform::log_raw(
                    "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n", body.key,
                    body.lo, body.hi);
            ++s_kb.mismatches;
            verdict = kRefused;
            return 0;
        }
        // A match does not lift the refusal; the case is only counted, and the body waits for an
        // invalidation.
        if (verdict == kRefused && !differs) {
            ++s_kb.paranoid_stale_mismatch;
            return 0;
        }
    }
    if (verdict == kRefused) return 0;
    ++s_kb.native_hits;
    return 1;
}

int psx_kernel_patch_range_overlaps(uint32_t start, uint32_t length) {
    configure_if_needed();
    if (s_kb.enabled != 1) return 0;
    return psx_kernel_patch_overlaps(s_kb.pr, s_kb.pr_n, start, length);
}

// Does not trigger configuration. Until that has happened the count is 0 and so is the answer;
// afterwards the ranges answer even with blessing off.
int psx_kernel_patch_range_ends_at(uint32_t phys) { return psx_kernel_patch_ends_at(s_kb.pr, s_kb.pr_n, phys); }

void psx_kernel_bless_note_range(uint32_t phys, uint32_t length) {
    // Runs ahead of the enabled test because the low-RAM shadow needs refreshing whether or not
    // blessing is on. The length is cut at address 16: a write of 8 bytes at 12 refreshes 4.
    if (phys < 16) memory_low_ram_shadow_refresh(phys, length < 16 - phys ? length : 16 - phys);
    if (s_kb.enabled != 1 || length == 0) return;
    const uint32_t end = length > 0xFFFFFFFFu - phys ? 0xFFFFFFFFu : phys + length;
    // Any overlap with the window drops every verdict, not just those of the bodies touched,
    // unlike the single-store path below.
    if (phys < s_kb.kb_lo + s_kb.kb_span && s_kb.kb_lo < end) drop_all_counted();
}

void psx_kernel_bless_note_store(uint32_t phys) {
    if (s_kb.enabled != 1 || !in_window(phys)) return;
    const uint32_t n = held_rows();
    // The loop does not stop at the first hit, so where bodies overlap, each one containing the
    // address loses its verdict.
    for (uint32_t i = 0; i < n; ++i) {
        const PsxKernelBody& b = s_kb.bodies[i];
        if (b.lo <= phys && phys < b.hi && s_kb.state[i]) {
            s_kb.state[i] = kUnknown;
            ++s_kb.invalidations;
        }
    }
}

void psx_kernel_bless_note_low_scratch_cleared() {
    if (s_kb.enabled == 1 && s_kb.kb_lo <= 15 && s_kb.kb_span) drop_all_counted();
}

void psx_kernel_bless_reset_for_boot() {
    // Back to not configured, so the next query runs configure() again. The attached tables and
    // the running counters survive the reset.
    s_kb.enabled = -1;
    s_kb.kb_lo = s_kb.kb_span = s_kb.kb_rom_off = 0;
    s_kb.pr = nullptr;
    s_kb.pr_n = 0;
    s_kb.paranoid = s_kb.source_diag = 0;
    s_kb.off_reason[0] = 0;
    std::memset(s_kb.state, 0, sizeof s_kb.state);
}

// Restored RAM may differ from what was judged, so all verdicts go, without being counted as
// invalidations. The settings stay.
void psx_kernel_bless_resync_after_restore() { std::memset(s_kb.state, 0, sizeof s_kb.state); }

int psx_kernel_bless_state() { return s_kb.enabled; }
const char* psx_kernel_bless_off_reason() { return s_kb.off_reason; }

int psx_kernel_bless_table_fits(uint32_t* rows, uint32_t* capacity) {
    // Reports the attached count unclamped, so a caller can detect an oversized table before
    // configure() exits on it.
    if (rows) *rows = s_kb.body_count;
    if (capacity) *capacity = kPsxKernelBlessCapacity;
    return s_kb.body_count <= kPsxKernelBlessCapacity ? 1 : 0;
}

void psx_kernel_bless_stats(uint64_t out[8]) {
    uint64_t blessed = 0, refused = 0;
    const uint32_t n = held_rows();
    for (uint32_t i = 0; i < n; ++i) {
        // Blessed and refused are tallied from the verdicts held now, while hits, verifies,
        // invalidations and patch skips are running totals. The caller's array must have room for
        // all eight values.
        blessed += s_kb.state[i] == kBlessed;
        refused += s_kb.state[i] == kRefused;
    }
    const uint64_t v[8] = {s_kb.body_count,    blessed,   refused,         s_kb.native_hits, s_kb.verifies,
                           s_kb.invalidations, s_kb.pr_n, s_kb.patch_skips};
    std::memcpy(out, v, sizeof v);
}

void psx_kernel_bless_paranoid_stats(uint64_t out[5]) {
    const uint64_t v[5] = {uint64_t(s_kb.paranoid), s_kb.paranoid_checks, s_kb.paranoid_bytes,
                           s_kb.paranoid_stale_clean, s_kb.paranoid_stale_mismatch};
    std::memcpy(out, v, sizeof v);
}
