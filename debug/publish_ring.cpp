// The dispatch publish ring: every resume PC the runtime hands back to guest execution.
#include "debug/debug_server.h"
#include "debug/segment_miss.h"
#include "psx/bios.h"
#include "psx/cycle_clock.h"

namespace {

// The slot is found by masking, so kPublishRing must stay a power of two.
PublishRecord g_publish_ring[kPublishRing];
uint64_t s_seq = 0;

// Indexed by PublishSite, so both must keep the same order.
const char* const kSiteNames[] = {"unknown",         "epc_real",  "epc_sentinel", "epc_delay_slot",
                                  "cop0_swi",        "sched_resume_at", "sched_tcb", "rfe",
                                  "deferred_switch", "precise_exit",    "interp_exit"};

}  // namespace

void psx_publish_note(uint32_t site, uint32_t pc, uint32_t extra) {
    const uint64_t seq = s_seq++;
    // Whether the PC can be dispatched is judged now, at publication, and kept with the record.
    g_publish_ring[seq & (kPublishRing - 1)] =
        PublishRecord{seq, psx_get_cycle_count(), static_cast<uint32_t>(s_frame_count), site, pc, extra,
                      psx_is_dispatchable(pc) ? 1u : 0u};
}

uint64_t psx_publish_seq() { return s_seq; }

bool psx_publish_get(uint64_t seq, PublishRecord* out) {
    // With s_seq at 1500, records 476 to 1499 are held: 476 is exactly 1,024 behind, and 475 has
    // been overwritten.
    if (seq >= s_seq || s_seq - seq > kPublishRing) return false;
    if (out) *out = g_publish_ring[seq & (kPublishRing - 1)];
    return true;
}

bool psx_publish_last_for(uint32_t pc, PublishRecord* out) {
    // Without the segment bits, 0x80010000 finds a record published as 0x00010000.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // Limits the search to slots already filled, so a zeroed slot can't match pc 0.
    const uint64_t held = s_seq < kPublishRing ? s_seq : kPublishRing;
    for (uint64_t back = 1; back <= held; ++back) {
        const PublishRecord& r = g_publish_ring[(s_seq - back) & (kPublishRing - 1)];
        if ((r.pc & 0x1FFFFFFFu) != phys) continue;
        if (out) *out = r;
        return true;
    }
    return false;
}

const char* psx_publish_site_name(uint32_t site) {
    return site < sizeof kSiteNames / sizeof kSiteNames[0] ? kSiteNames[site] : "unknown";
}
