/*
 * Answers the drive's calls to its clock, interrupt lines, sound, tracing and netplay from one
 * shared record, which tests read and script through cd_fake. cd_fake_reset replaces that record,
 * installs the two hooks and rewinds the clock, so it has to run before the controller under test
 * is initialised.
 */
#include "tests/runtime/cdrom/cdrom_fakes.h"

#include "netplay/bisect_traces.h"
#include "netplay/netplay_session.h"
#include "psx/cycle_clock.h"
#include "psx/device_table.h"
#include "psx/dma.h"
#include "psx/interrupts.h"
#include "psx/state_hooks.h"
#include "psx/spu.h"
#include "psx/video_timing.h"

namespace {
CdromFake s_fake;
}

CdromFake& cd_fake() { return s_fake; }
void cd_fake_reset() {
    s_fake = CdromFake{};
    // The hook reads the record when it is called, so a test may change dma_active after the
    // reset.
    g_psx_devices.dma_cdrom_transfer_active = [] { return uint32_t(s_fake.dma_active); };
    g_state_hooks.savestate_set_disc_scope = [](int32_t scope) { s_fake.scopes.push_back(scope); };
    psx_cycle_count = 0;
}

uint64_t psx_cycle_count = 0;
uint32_t g_core_i_stat = 0;
uint32_t interrupts_get_i_stat() { return g_core_i_stat; }

void psx_irq_raise(uint32_t line, uint32_t tag) {
    s_fake.raises.push_back({psx_cycle_count, line, tag});
    g_core_i_stat |= 1u << line;
}
uint32_t interrupts_get_cycles_since_vblank() { return 0; }
void spu_cd_audio_reset() { s_fake.spu_resets++; }
void spu_cd_audio_push(const int16_t* frames, int count) {
    // count is in stereo frames, two samples each: 3 frames append 6 values.
    s_fake.pushed.insert(s_fake.pushed.end(), frames, frames + 2 * count);
    s_fake.push_counts.push_back(count);
}
void audio_trace_event(uint32_t type, int a, uint32_t b) { s_fake.audio_events.push_back({type, a, b}); }
int psx_netplay_cd_bisect_active() { return s_fake.bisect; }
int psx_netplay_active() { return s_fake.netplay; }
uint32_t psx_netplay_sim_tick() { return 0; }
int psx_netplay_is_resimulating() { return 0; }
