/*
 * Keeps a ring of guest-state snapshots that the cycle clock fills through a hook, and turns a
 * range of frames into CSV. Installing allocates the ring once and sets hook and period; until
 * then the readers find an empty profile. Samples are numbered by a running total that never wraps
 * to a slot, so a reader walks from the oldest number up to the total and each lookup checks that
 * the number is still held.
 */
#include "debug/guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codegen/overlay_loader.h"
#include "debug/debug_server.h"
#include "platform/atomic_file.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"

namespace {

constexpr uint32_t kDefaultPeriod = 4096;

GuestCycleProfileSample* s_samples = nullptr;  // taken at install: 20 MiB
uint64_t s_total = 0;
uint32_t s_period = 0;

// The period due becomes the sample's weight, so summed weights stand for guest cycles even if the
// period changes between samples.
void sample(uint64_t cycle, uint32_t due, uint64_t) {
    // The mask works as a modulo only because the capacity is a power of two: sample 524,293 lands
    // in slot 5 and replaces sample 5.
    GuestCycleProfileSample& s = s_samples[s_total & (kGuestCycleProfileCapacity - 1)];
    s.cycle = cycle;
    s.frame = uint32_t(s_frame_count);
    s.block = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
    s.function = g_psx_last_fn_entry;
    s.ra = debug_guest_ra();
    s.native = overlay_loader_native_inprogress();
    s.dispatch = 0;  // the dispatcher keeps no address of the function it is entering
    s.weight = due;
    s.phase = uint8_t(psx_exec_phase());
    s.flags = psx_get_in_exception() ? 1 : 0;
    s_total++;
}

}  // namespace

int guest_cycle_profile_install() {
    // Base 0 accepts decimal, 0x hex and octal. "0" turns sampling off, and so does text that
    // starts with no number.
    const char* e = std::getenv("PSX_GCP_PERIOD");
    s_period = e && e[0] ? uint32_t(std::strtoul(e, nullptr, 0)) : kDefaultPeriod;
    // A second install keeps the ring, its samples and the running total; only the period and hook
    // change.
    if (s_period && !s_samples) {
        const size_t bytes = size_t(kGuestCycleProfileCapacity) * sizeof(GuestCycleProfileSample);
        s_samples = static_cast<GuestCycleProfileSample*>(std::calloc(1, bytes));
        // Without a ring the period falls to 0, which also leaves the hook null, so sample() never
        // runs on a null pointer.
        if (!s_samples) s_period = 0;
        // The default period fills the ring within about a minute of play: its pages are all taken
        // here, so the resident size does not climb through that minute (longer on a slow machine).
        // A write per page, which the compiler cannot fold into the zeroed allocation.
        auto* page = reinterpret_cast<volatile unsigned char*>(s_samples);
        for (size_t at = 0; page && at < bytes; at += 4096) page[at] = 0;
    }
    psx_cycle_sample_hook = s_period ? sample : nullptr;
    psx_cycle_sample_period = s_period;
    return int(s_period);
}

uint32_t guest_cycle_profile_period() { return s_period; }
uint64_t guest_cycle_profile_total() { return s_total; }
uint32_t guest_cycle_profile_capacity() { return kGuestCycleProfileCapacity; }
uint64_t guest_cycle_profile_oldest() {
    return s_total > kGuestCycleProfileCapacity ? s_total - kGuestCycleProfileCapacity : 0;
}

int guest_cycle_profile_get(uint64_t sequence, GuestCycleProfileSample* out) {
    // With 524,290 samples taken, 1 is refused (524,289 back) and 2, the oldest, is served.
    if (!out || !s_samples || sequence >= s_total || s_total - sequence > kGuestCycleProfileCapacity) return 0;
    *out = s_samples[sequence & (kGuestCycleProfileCapacity - 1)];
    return 1;
}

// The frame range is inclusive. The outputs are set only after the file is written, so a failure
// leaves them untouched.
int guest_cycle_profile_write_csv(const char* path, uint32_t first_frame, uint32_t last_frame, uint64_t* out_count,
                                  uint64_t* out_weight_sum) {
    if (!path) return 0;
    std::string text = "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n";
    uint64_t count = 0, weight = 0;
    char line[192];
    GuestCycleProfileSample s;
    for (uint64_t seq = guest_cycle_profile_oldest(); seq < s_total; seq++) {
        if (!guest_cycle_profile_get(seq, &s) || s.frame < first_frame || s.frame > last_frame) continue;
        std::snprintf(line, sizeof line, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)seq,
                      (unsigned long long)s.cycle, s.frame, s.weight, unsigned(s.phase), unsigned(s.flags), s.block,
                      s.function, s.ra, s.native, s.dispatch);
        text += line;
        count++;
        weight += s.weight;
    }
    if (!psx::atomic_write_file(path, text, nullptr)) return 0;
    if (out_count) *out_count = count;
    if (out_weight_sum) *out_weight_sum = weight;
    return 1;
}
