// The machine around the GPU, as these tests drive it: fakes for the neighbours the GPU calls.
#include <cstdio>
#include <cstdlib>

#include "gpu_fixture.h"
#include "psx/cpu_hooks.h"
#include "psx/cycle_clock.h"
#include "psx/gte.h"
#include "psx/pgxp.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/video_timing.h"
#include "text/translation.h"

uint32_t gpu_test_cycles_since_vblank = 0;
uint64_t gpu_test_devices_behind = 0;
int gpu_test_irq_raised[16] = {};

// Nothing folded: the fake clock is all pending.
uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
QuietSwitch<uint32_t*> g_psx_cyc_local_acc;
uint64_t psx_get_cycle_count() { return psx_cycle_count_now(); }
uint32_t interrupts_get_cycles_since_vblank() { return gpu_test_cycles_since_vblank; }
uint64_t psx_devices_cycles_behind() { return gpu_test_devices_behind; }
void psx_irq_raise(uint32_t line, uint32_t) {
    if (line < 16) gpu_test_irq_raised[line]++;
}
uint64_t psx_next_service_cycle = 0;
uint32_t g_psx_vblank_cycles = 564480;
int psx_video_timing_set_pal(int pal) {
    uint32_t want = pal ? 677376u : 564480u;
    int changed = g_psx_vblank_cycles != want;
    g_psx_vblank_cycles = want;
    return changed;
}
void psx_video_timing_set_dot_width(int, int) {}
void psx_video_timing_set_display_range(uint32_t, uint32_t) {}
int psx_video_timing_is_pal() { return g_psx_vblank_cycles == 677376u ? 1 : 0; }
// The reference raster model asks the clock for a new schedule after GP1 writes.
uint64_t g_psx_cycle_fast_limit = 0;
void psx_devices_mmio_sync() {}
uint32_t psx_get_in_exception() { return 0; }
bool sio_hold_present_for_card() { return false; }
// PGXP and the GTE's geometry correction as a run with both off answers them.
void pgxp_set_enabled(int) {}
int pgxp_get_precise_vertex(uint32_t, uint32_t, int x, int y, int32_t* x16, int32_t* y16, uint16_t* z) {
    if (x16) *x16 = x * 65536;
    if (y16) *y16 = y * 65536;
    if (z) *z = 0;
    return 0;
}
float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return 0.0f; }
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
void pgxp_note_rect_bypass(int) {}
void pgxp_note_triangle(int) {}
int gte_geometry_correction_enabled() { return 0; }
// No GTE source map: frame generation is never on without the OpenGL renderer.
void gte_fg_source_set(int) {}
int gte_fg_source_enabled() { return 0; }
int gte_fg_source_lookup(unsigned, GteFgSource*) { return 0; }
PsxGteGpuHooks g_gte_gpu = {};
uint32_t psx_read_word(uint32_t) { return 0; }
uint32_t psx_read_half(uint32_t) { return 0; }
// No lockstep or data shard traces the census's loads; its scratchpad is blank.
decltype(g_ls_mode) g_ls_mode;
decltype(g_ds_recording) g_ds_recording;
uint8_t* memory_get_scratchpad_ptr() {
    static uint8_t scratchpad[1024];
    return scratchpad;
}
// No movie decodes in these tests.
int mdec_recently_active(uint32_t) { return 0; }
// No GPU-DMA arena: packet keys are folded into 2 MiB of RAM.
uint32_t psx_gpu_packet_key(uint32_t addr) { return addr == 0xFFFFFFFFu ? 0 : (addr & 0x1FFFFCu); }
// No translation: uploads are not looked at.
void text_xlate_vram_upload(int, int, int, int) {}
void text_xlate_set_vram_access(uint16_t (*)(int, int), void (*)(int, int, uint32_t)) {}
