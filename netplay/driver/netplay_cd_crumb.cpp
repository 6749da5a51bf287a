// The CD bisect's per-tick crumb: the CD-ROM controller, the video decoder and the clocks at the end of
// a finished tick, one line per tick of the bisect window, so the two peers' logs compare line by line.
#include <cstring>

#include "netplay/bisect_traces.h"
#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "platform/log.h"
#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/mdec.h"
#include "psx/video_timing.h"

void np_cd_bisect_init() { psx_bisect_switches_load(); }

void np_cd_bisect_tick(uint32_t tick) {
    if (!psx_netplay_cd_bisect_on() || !g_np.cpu || !psx_netplay_cd_bisect_wants_tick(tick)) return;
    // The clock part is taken from the copy the digests use, whose continuation PC is cleared; the line
    // shows the live one.
    CPUState cpu;
    std::memcpy(static_cast<void*>(&cpu), g_np.cpu, sizeof cpu);
    cpu.pc = 0;
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(&cpu, &parts);
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    MdecDebugState md{};
    mdec_debug_get_state(&md);
    const int64_t age = mdec_color_age_cycles();
    platform::log_raw(
        "kestrivel: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d reading=%d "
        "present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x irq_f=%02x irq_e=%02x "
        "sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d xa=%d fmv_pend=%d\n",
        tick, static_cast<unsigned long long>(psx_cycle_count), interrupts_get_cycles_since_vblank(),
        unsigned(g_np.cpu->pc), unsigned(cd.i_stat), unsigned(parts.clk), unsigned(netplay_cdrom_digest()),
        int(cd.read_delay), int(cd.reading), int(cd.has_disc), int(cd.pending_active), int(cd.pending_phase),
        unsigned(cd.pending_cmd), int(cd.pending_delay), int(cd.last_lba), int(cd.read_msf[0]), int(cd.read_msf[1]),
        int(cd.read_msf[2]), unsigned(cd.mode), unsigned(cd.irq_flag), unsigned(cd.irq_enable),
        int(cd.sector_available), int(cd.sector_read_pos), static_cast<unsigned long long>(age < 0 ? 0 : age),
        unsigned(md.busy), unsigned(md.input_count), unsigned(md.output_pos), unsigned(md.output_size),
        gpu_display_is_depth24() ? 1 : 0, cdrom_xa_stream_active() ? 1 : 0, mdec_source_active() ? 1 : 0);
}
