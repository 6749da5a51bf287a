/*
 * Stands in for the GPU, CD-ROM, MDEC, SPU, interrupt controller, RAM and clock around the DMA
 * controller, so that its tests can script what the neighbours hand over and inspect what they
 * received. Queues, readiness flags and recordings live in one shared DmaFake, which the
 * controller's calls consume or append to. Time is a plain counter: the advance calls add cycles
 * without running a device, and device service goes through the callback a test installs. As all
 * of this is global, a test calls fake_reset before scripting anything and initialises the
 * controller itself, which the reset does not touch.
 */
#include "tests/runtime/dma/dma_fakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/overlay_capture.h"
#include "mods/function_hooks.h"
#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/mod_arenas.h"
#include "psx/source_gpu_runtime.h"
#include "psx/spu.h"
#include "psx/video_timing.h"
#include "render/frame_timing.h"

namespace {
// Eight MiB is backed although the mask below folds bus accesses to 2 MiB. ram_put and ram_get
// reach the whole array, so 0x200000 is separate storage to them, while psx_write_word at that
// address lands on 0.
uint8_t s_ram[0x800000];
DmaFake s_fake;
}  // namespace

DmaFake& fake() { return s_fake; }

// Inert neighbours, defined here so the tests link no other subsystem.

uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
QuietSwitch<uint32_t> psx_in_device_service{0};
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
uint64_t g_psx_cycle_fast_limit = 0;
QuietSwitch<uint32_t> g_psx_guest_time_frozen{0};

uint32_t g_psx_ram_mask = 0x1FFFFF;
uint32_t g_psx_ram_size = 0x200000;
uint8_t* g_psx_ram = s_ram;
decltype(g_ls_mode) g_ls_mode;
decltype(g_ds_recording) g_ds_recording;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint32_t psx_get_in_exception() { return 0; }
// These four picture timings are repeated in fake_reset, so a new default has to be entered in
// both places or the first reset undoes it.
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_dot_video_clocks = 10;
uint32_t g_psx_line_video_clocks = 3413;
uint32_t g_psx_hblank_length_cycles = 543;
// No picture runs here: the blanks are whatever the test sets, and the state never ends.
bool g_fake_in_blank = false;
uint32_t g_fake_cycles_since_vblank = 0;
uint32_t interrupts_get_cycles_since_vblank() { return g_fake_cycles_since_vblank; }
bool psx_video_timing_in_hblank(uint32_t, uint32_t* left) {
    if (left) *left = 0xFFFFFFFFu;
    return g_fake_in_blank;
}
bool psx_video_timing_in_vblank(uint32_t, uint32_t* left) {
    if (left) *left = 0xFFFFFFFFu;
    return g_fake_in_blank;
}

decltype(g_psx_render_pass_active) g_psx_render_pass_active;
QuietSwitch<uint32_t> g_ls_replay_active{0};
void gpu_timeline_note(int, int, int) {}

bool g_mdec_source_enabled = false;
void mdec_source_advance(uint32_t cycles) { s_fake.mdec_advanced += cycles; }
namespace sgr {
uint32_t g_source_gpu_runtime_enabled = 0;
}
void source_gpu_runtime_dma_write() {}
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
void audio_trace_event(uint32_t, int, uint32_t) {}

uint32_t g_core_mod_gpu_dma_memory_used = 0;  // no arena: every address folds into RAM
int psx_mod_gpu_dma_memory_contains(uint32_t, uint32_t) { return 0; }
// Bit 23 alone decides the end of a list: 0x00FFFFFF stops the walk, and 0x00003000 goes on to the
// next node.
int psx_mod_gpu_dma_link_ends(uint32_t link) { return (link & 0x800000u) ? 1 : 0; }
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t, uint32_t) { return nullptr; }
int psx_mod_host_output_scope() { return 0; }

namespace {
void record_event(uint32_t kind, uint32_t, uint32_t) { s_fake.events.push_back(kind); }
}  // namespace

void fake_reset() {
    s_fake = DmaFake{};
    g_mdec_source_enabled = false;
    g_fake_in_blank = false;
    // The whole hook table is replaced first, so the recorder has to be installed after it; in the
    // other order the events would not be recorded.
    g_debug_hooks = psx_debug_hooks_defaults();
    g_debug_hooks.event_ring_record_aux = record_event;
    std::memset(s_ram, 0, sizeof s_ram);
    g_psx_ram_size = 0x200000;
    g_psx_ram_mask = 0x1FFFFF;
    psx_cycle_count = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_guest_time_frozen = 0;
    g_psx_render_pass_active = 0;
    g_ls_replay_active = 0;
    g_psx_hblank_cycles = 2146;
    g_psx_dot_video_clocks = 10;
    g_psx_line_video_clocks = 3413;
    g_psx_hblank_length_cycles = 543;
    g_fake_cycles_since_vblank = 0;
}

size_t fake_irq_count(uint32_t line) {
    size_t n = 0;
    for (uint32_t l : s_fake.irq_lines) n += l == line;
    return n;
}

// The mask clears the two alignment bits and drops the segment bits, so 0x80001006 writes the word
// at 0x1004.
void ram_put(uint32_t address, uint32_t value) { std::memcpy(s_ram + (address & 0x7FFFFC), &value, 4); }
uint32_t ram_get(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, s_ram + (address & 0x7FFFFC), 4);
    return v;
}

// Cycles still in the batch count as elapsed: with 100 on the clock and 7 batched this reports
// 107.
uint64_t psx_get_cycle_count() { return psx_cycle_count + g_psx_cyc_batch; }
void psx_devices_service_to_now() {
    if (s_fake.service) s_fake.service();
}
void psx_advance_cycles_slow(uint32_t n) { psx_cycle_count += n; }
void psx_cycles_hold_bus(uint32_t n) { psx_cycle_count += n; }

uint8_t* memory_get_ram_ptr() { return s_ram; }
uint32_t psx_read_word(uint32_t address) {
    ++s_fake.bus_word_reads;
    return ram_get(address & g_psx_ram_mask);
}
void psx_write_word(uint32_t address, uint32_t value) { ram_put(address & g_psx_ram_mask, value); }
void dirty_ram_mark_executable_range(uint32_t address, uint32_t length) {
    s_fake.dirty_marks.emplace_back(address, length);
}

void psx_irq_raise(uint32_t line, uint32_t) {
    s_fake.irq_lines.push_back(line);
    s_fake.i_stat |= 1u << (line & 31);
}
uint32_t interrupts_get_i_stat() { return s_fake.i_stat; }

// Successive words count up from 0x1000, so a word's value in RAM tells which read produced it.
uint32_t gpu_read_gpuread() { return s_fake.gpuread_next++; }
void gpu_set_gp0_source(uint32_t address) { s_fake.gp0_sources.push_back(address); }
void gpu_write_gp0(uint32_t word) {
    s_fake.gp0_words.push_back(word);
    // With a capacity of 3, the third word brings it to 0 and closes the queue. Zero and negative
    // capacities skip the countdown, and words arriving after the close are still recorded, so a
    // test can see an overrun.
    if (s_fake.gpu_queue_capacity > 0 && --s_fake.gpu_queue_capacity == 0) s_fake.gpu_queue_space = 0;
}
// Every word goes through the two calls above, where the queue's room is the test's to change.
int gpu_write_gp0_packet_word(uint32_t, uint32_t) { return 0; }
uint32_t gpu_dma_vram_upload_words() { return s_fake.vram_upload_words; }
int gpu_takes_image_words() { return s_fake.image_words; }
int gpu_scanout_starves_uploads() { return s_fake.scanout_starves; }
uint32_t gpu_clock_hz() { return 53693175u; }
int gpu_dma_source_ll_ready() { return s_fake.gpu_ll_ready; }
uint32_t gpu_queue_cycles_to_event() { return s_fake.gpu_queue_event; }
int gpu_queue_has_space() { return s_fake.gpu_queue_space; }
void gpu_set_gp0_linked_list_node(uint32_t address, int) { s_fake.ll_nodes.push_back(address); }
// The GPU's widescreen record as the linked-list walk uses it: begins and ends counted.
PsxGpuWidescreen g_gpu_ws = [] {
    PsxGpuWidescreen w{};
    w.gpu_ws_begin_linked_list = [] { ++s_fake.ws_begins; };
    w.gpu_ws_end_linked_list = [] { ++s_fake.ws_ends; };
    w.gpu_ws_prepass_linked_list = [](uint32_t) {};
    w.gpu_ws_restore_linked_list_rank = [](int32_t) {};
    w.gpu_ws_validate_linked_list_header = [](uint32_t, uint32_t) {};
    w.gpu_ws_validate_linked_list_node = [](uint32_t, uint32_t) {};
    return w;
}();

// An exhausted FIFO yields 0 and leaves cd_pos where it is, so reading too far shows as zeros in
// RAM and not as a larger position.
uint32_t cdrom_dma_read() { return s_fake.cd_pos < s_fake.cd_fifo.size() ? s_fake.cd_fifo[s_fake.cd_pos++] : 0; }
uint32_t cdrom_dma_read_padded() { return cdrom_dma_read(); }
int cdrom_dma_ready() { return s_fake.cd_pos < s_fake.cd_fifo.size(); }
uint32_t cdrom_dma_sector_word_count() { return s_fake.cd_sector_words; }
int32_t cdrom_get_setloc_lba() { return s_fake.cd_setloc_lba; }

void mdec_dma_write_word(uint32_t word) { s_fake.mdec_in.push_back(word); }
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    // The subtraction needs mdec_in to be no longer than its capacity. With a capacity of 10 and 8
    // words held, an offer of 5 stores 2 and returns 2.
    const size_t room = s_fake.mdec_in_capacity - s_fake.mdec_in.size();
    if (count > room) count = static_cast<uint32_t>(room);
    s_fake.mdec_in.insert(s_fake.mdec_in.end(), words, words + count);
    return count;
}
uint32_t mdec_dma_read_word() {
    return s_fake.mdec_out_pos < s_fake.mdec_out.size() ? s_fake.mdec_out[s_fake.mdec_out_pos++] : 0;
}
uint32_t mdec_source_dma_read(int32_t* offset) {
    // The position is taken before the word is read, since that read moves it on; offset and word
    // then share one index. Words beyond the scripted offsets get 0.
    const size_t i = s_fake.mdec_out_pos;
    if (offset) *offset = i < s_fake.mdec_offsets.size() ? s_fake.mdec_offsets[i] : 0;
    return mdec_dma_read_word();
}
int mdec_dma_write_ready() { return s_fake.mdec_in.size() < s_fake.mdec_in_capacity; }
int mdec_dma_read_ready() { return s_fake.mdec_out_pos < s_fake.mdec_out.size(); }
int mdec_dma_read_drained() { return s_fake.mdec_drained; }
void spu_dma_write(uint32_t word) { s_fake.spu_words.push_back(word); }
// The low bits carry how many words have been written to the SPU, so after three writes this gives
// 0x5A000003; reading alone does not change the value.
uint32_t spu_dma_read() { return 0x5A000000u | static_cast<uint32_t>(s_fake.spu_words.size()); }

void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    s_fake.capture_before.emplace_back(address, length);
}
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t*) {
    s_fake.capture_on.emplace_back(address, length);
}
