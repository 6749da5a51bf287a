// The GPU's state section ("GPR1" register block, the reference-timing tail "GSQ1", the interrupt
// source bytes), render-pass checkpoints with their state hash, and the cosimulation dump.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/gpu_clut_cache.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/reference_raster.h"
#include "psx/source_gpu_runtime.h"
#include "psx/state_section.h"
#include "psx/video_timing.h"
#include "runtime/gpu/gpu_internal.h"

namespace {
// Saves, checks and restores the GPU's registers as a fixed sequence of bytes, with one field list
// serving both directions so that writing and reading cannot drift apart. A section holds the
// register block, then the queue tail and its runtime data when the reference queue is on, and the
// interrupt bytes last. Reading validates everything before it changes any state, then pushes the
// loaded values out to video timing, widescreen and the renderer. Pass checkpoints and the state
// hash reuse the block alone, while the text dump walks the fields on its own.
constexpr uint32_t kBlockBytes = 296;
// Covers the "GSQ1" fields alone; the runtime and source texture records that follow have sizes of
// their own.
constexpr uint32_t kTailBytes = 236;
constexpr uint32_t kPresentWordBit = 0x200;

// Runs of fields of the block, in order.
int32_t GpuState::*const kHead[] = {&GpuState::texpage_x,      &GpuState::texpage_y,      &GpuState::semi_transparency,
                                    &GpuState::texpage_colors, &GpuState::dither_enabled, &GpuState::draw_to_display};
// The order of these tables is the file layout. block_in_range reads the same fields by absolute
// offset, so inserting or moving an entry shifts every offset after it, 32 to 132 for this run.
int32_t GpuState::*const kMid1[] = {&GpuState::set_mask_bit,
                                    &GpuState::check_mask_bit,
                                    &GpuState::interlace_field,
                                    &GpuState::reverse_flag,
                                    &GpuState::draw_area_left,
                                    &GpuState::draw_area_top,
                                    &GpuState::draw_area_right,
                                    &GpuState::draw_area_bottom,
                                    &GpuState::draw_offset_x,
                                    &GpuState::draw_offset_y,
                                    &GpuState::hres1,
                                    &GpuState::hres2,
                                    &GpuState::vres,
                                    &GpuState::video_mode,
                                    &GpuState::display_depth,
                                    &GpuState::vertical_interlace,
                                    &GpuState::display_disabled,
                                    &GpuState::irq1_flag,
                                    &GpuState::dma_direction,
                                    &GpuState::lcf,
                                    &GpuState::display_area_x,
                                    &GpuState::display_area_y,
                                    &GpuState::h_display_x1,
                                    &GpuState::h_display_x2,
                                    &GpuState::v_display_y1,
                                    &GpuState::v_display_y2};
// Also indexed by gpu_cosim_dump, whose name list has to stay in the same order.
uint16_t GpuState::*const kWrite16[] = {&GpuState::vram_write_x, &GpuState::vram_write_y,   &GpuState::vram_write_w,
                                        &GpuState::vram_write_h, &GpuState::vram_write_col, &GpuState::vram_write_row};
uint16_t GpuState::*const kRead16[] = {&GpuState::vram_read_x, &GpuState::vram_read_y,   &GpuState::vram_read_w,
                                       &GpuState::vram_read_h, &GpuState::vram_read_col, &GpuState::vram_read_row};

// The 24-bit present helpers as one word: the hold count, the skip flag in bit 8, and bit 9 marking
// the form; sections without bit 9 kept the skip flag anywhere in bits 0-8.
uint32_t present_word(const GpuState& gpu) {
    return static_cast<uint32_t>(gpu.d24_present_hold) | (gpu.d24_present_skip ? 0x100u : 0u) | kPresentWordBit;
}

// The register block ("GPR1"): drawing environment, display control, GP0 collection, transfer
// windows and the 24-bit display helpers.
void block_fields(StateSection& io, GpuState& gpu) {
    for (int32_t GpuState::*p : kHead) io.field(gpu.*p);
    // GPUSTAT bit 15 in bit 0, the GP1(09h) allowance in bit 1 and the rectangle flips in bits 2-3
    // (0 in sections written before them).
    uint32_t texture_word = static_cast<uint32_t>(gpu.texture_disable & 1) | (gpu.texture_disable_allowed ? 2u : 0u) |
                            static_cast<uint32_t>(gpu.rect_flip & 3) << 2;
    // Example: disable 1, allowance 1 and flip 2 pack to 1 + 2 + 8 = 11. The four bits explain the
    // limit of 15 in block_in_range.
    io.field(texture_word);
    if (io.is_reading()) {
        gpu.texture_disable = static_cast<int32_t>(texture_word & 1);
        gpu.texture_disable_allowed = static_cast<int32_t>((texture_word >> 1) & 1);
        gpu.rect_flip = static_cast<int32_t>((texture_word >> 2) & 3);
    }
    io.field(gpu.texture_window_value);
    for (int32_t GpuState::*p : kMid1) io.field(gpu.*p);
    io.field(gpu.gpuread_latch);
    io.field(gpu.gp0_state);
    io.field(gpu.gp0_cmd_buf);
    io.field(gpu.gp0_words_collected);
    io.field(gpu.gp0_words_needed);
    io.field(gpu.gp0_next_source_addr);
    io.field(gpu.gp0_cmd_source_addr);
    io.field(gpu.polyline_color);
    io.field(gpu.polyline_prev_x);
    io.field(gpu.polyline_prev_y);
    io.field(gpu.polyline_prev_c);
    io.field(gpu.polyline_semi_trans);
    io.field(gpu.polyline_has_prev);
    for (uint16_t GpuState::*p : kWrite16) io.field(gpu.*p);
    io.field(gpu.vram_write_remaining);
    io.field(gpu.vram_read_active);
    for (uint16_t GpuState::*p : kRead16) io.field(gpu.*p);
    io.field(gpu.d24_upload_x1);
    uint32_t present = present_word(gpu);
    io.field(present);
    if (io.is_reading()) {
        // In the marked form 0x202 is hold 2 without skip. The same count without bit 9, 0x002,
        // reads as hold 2 with skip, because there any bit of 0 to 8 sets the flag.
        gpu.d24_present_hold = static_cast<int32_t>(present & 0xFF);
        gpu.d24_present_skip =
            (present & kPresentWordBit) ? static_cast<int32_t>((present >> 8) & 1) : ((present & 0x1FF) ? 1 : 0);
    }
    io.field(gpu.d24_prev_disp_h);
    // The tag lands at offset 288, where gpu_snapshot_validate looks for it; one more register
    // follows it and completes the 296 bytes.
    io.tag("GPR1");
    io.field(gpu.gpuread_data_last);
}

// Identifies the timing model a tail was written under. The configuration has to stay below 0x20
// to keep bit 5 free for the runtime's active flag.
uint32_t model_word() {
    return static_cast<uint32_t>(gpu_state().source_gpu_config) | (source_gpu_runtime_active() ? 0x20u : 0u);
}

// Depends on the current configuration, so the size of a section can differ between runs and a
// size is valid just for the settings in force.
uint32_t tail_bytes() {
    GpuState& gpu = gpu_state();
    if (!gpu.source_gpu_queue_enabled) return 0;
    uint32_t n = kTailBytes + source_gpu_runtime_snapshot_bytes();
    if (source_gpu_runtime_active()) n += sw_source_texture_snapshot_bytes();
    return n;
}

// The reference queue model's tail ("GSQ1"), which names the model it was written under.
void queue_fields(StateSection& io, GpuState& gpu, uint32_t& model) {
    io.tag("GSQ1");
    io.field(model);
    io.field(gpu.gpu_queue.words);
    io.field(gpu.gpu_queue.sources);
    // Ranks are 16-bit in memory but take 32 bits each in the section, so tail_pass checks that
    // the upper half is zero before they are narrowed.
    for (uint16_t& rank : gpu.gpu_queue.ranks) io.as<uint32_t>(rank);
    io.field(gpu.gpu_queue.count);
    io.field(gpu.gpu_queue.credit);
    io.field(gpu.gpu_queue.last_cycle);
    for (int32_t* v : {&gpu.gpu_walk_quad_pending, &gpu.gpu_walk_quad_floor, &gpu.gpu_queue_quad_second,
                       &gpu.source_ll_polyline_vertices, &gpu.source_ll_incomplete_terminator})
        io.field(*v);
}

// Checks (and, with apply, loads) the tail and the interrupt source bytes after the block.
bool tail_pass(const uint8_t* data, uint32_t size, bool apply) {
    GpuState& gpu = gpu_state();
    const uint32_t irq_bytes = interrupts_source_snapshot_bytes();
    // The interrupt bytes are found from the end, so they need no knowledge of the tail's length.
    // The size must already be known to match.
    const uint8_t* irq = data + size - irq_bytes;
    if (!interrupts_source_snapshot_read(irq, irq_bytes, apply)) return false;
    if (!gpu.source_gpu_queue_enabled) return true;
    const uint8_t* t = data + kBlockBytes;
    const StateSection in = StateSection::reading(t, kTailBytes);
    auto u = [&](uint32_t off) { return in.peek<uint32_t>(off); };
    // A tail from another model is refused, because its queue contents would be read under
    // different timing rules.
    if (std::memcmp(t, "GSQ1", 4) != 0 || u(4) != model_word()) return false;
    for (uint32_t i = 0; i < 16; i++)
        if (u(136 + 4 * i) > 0xFFFF) return false;
    // Offsets within the tail: 200 is the queue count, limited by its 16 entries; 204 the credit;
    // 216 the pending quad flag; 224 the second quad value; 228 the polyline vertices; 232 the
    // terminator flag.
    if (u(200) > 16 || in.peek<int32_t>(204) > 256 || u(216) > 1 || in.peek<int32_t>(224) < 0 || u(228) > 2 ||
        u(232) > 1)
        return false;
    const uint32_t runtime_bytes = source_gpu_runtime_snapshot_bytes();
    const uint8_t* rt = t + kTailBytes;
    if (!source_gpu_runtime_snapshot_read(rt, runtime_bytes, apply)) return false;
    // The source texture record exists just while the runtime is active, matching what tail_bytes
    // counts and gpu_snapshot_write stores.
    if (source_gpu_runtime_active() &&
        !sw_source_texture_snapshot_read(rt + runtime_bytes, sw_source_texture_snapshot_bytes(), apply))
        return false;
    if (apply) {
        // Receives the stored model word, which was compared above and is not needed again.
        uint32_t model = 0;
        StateSection io = StateSection::reading(t, kTailBytes);
        queue_fields(io, gpu, model);
    }
    return true;
}

// Checks raw bytes by offset before anything is loaded, because these values later serve as
// coordinates, counts and indexes. The offsets follow the field order in block_fields.
bool block_in_range(const uint8_t* b) {
    const StateSection in = StateSection::reading(b, kBlockBytes);
    auto u = [&](uint32_t off) { return in.peek<uint32_t>(off); };
    auto s = [&](uint32_t off) { return in.peek<int32_t>(off); };
    // Offsets 0 and 4 hold the texture page position, 28 the texture window word of 20 bits.
    if (u(0) > 15 || u(4) > 1 || u(28) > 0xFFFFF) return false;
    // The drawing offset is a signed 11-bit pair, hence -1024 to 1023.
    for (uint32_t off : {64u, 68u})
        if (s(off) < -1024 || s(off) > 1023) return false;
    for (uint32_t off : {8u, 12u, 72u, 104u})
        if (u(off) > 3) return false;
    if (u(116) > 511 || u(120) > 4095 || u(124) > 4095) return false;
    for (uint32_t off : {284u, 48u, 52u, 56u, 60u, 112u, 128u, 132u})
        if (u(off) > 1023) return false;
    const uint32_t state = u(140), collected = u(208), needed = u(212);
    // The command buffer holds 16 words, so neither count may pass it.
    if (state > 4 || collected > 16 || needed > 16) return false;
    if (u(236) > 1 || u(240) > 3) return false;
    for (uint32_t off : {226u, 230u})
        if (s(off) < -2048 || s(off) > 2047) return false;
    // The largest transfer is 1024 by 512 pixels at two pixels a word, which is 0x40000 words.
    if (u(256) > 0x40000 || u(260) > 1) return false;
    if (u(276) > 1024) return false;
    const uint32_t pw = u(280);
    // Accepts hold counts up to 3, the skip flag and the form bit, which is required here. The
    // older unmarked form does not pass this check.
    if (!(pw & kPresentWordBit) || (pw & ~0x303u) || (pw & 0xFF) > 3) return false;
    for (uint32_t off : {16u, 20u, 32u, 36u, 40u, 44u, 76u, 80u, 84u, 88u, 92u, 96u, 100u, 108u})
        if (u(off) > 1) return false;
    if (u(24) > 15) return false;  // texture disable, its allowance and the rectangle flips
    // State 1 is a command still being collected: at least one word has arrived and at least one
    // is missing. For example 3 of 4 is valid, 4 of 4 is not.
    if (state == 1 && !(collected >= 1 && needed >= 2 && collected < needed)) return false;
    auto h = [&](uint32_t off) { return in.peek<uint16_t>(off); };
    const uint16_t wx = h(244), wy = h(246), ww = h(248), wh = h(250), wc = h(252), wr = h(254);
    const uint16_t rx = h(264), ry = h(266), rw = h(268), rh = h(270), rc = h(272), rr = h(274);
    if (wx > 1023 || rx > 1023 || wy > 511 || ry > 511 || ww > 1024 || rw > 1024 || wh > 512 || rh > 512) return false;
    // State 2 is an upload in progress, so the window must have a size, the cursor must lie inside
    // it and words must remain. An idle transfer may keep zeros.
    if (state == 2 && !(ww && wh && wc < ww && wr < wh && u(256))) return false;
    // The same rule for a read, chosen by its own active flag instead of the GP0 state.
    if (u(260) == 1 && !(rw && rh && rc < rw && rr < rh)) return false;
    return true;
}

// Render-pass checkpoint.
uint8_t s_pass_regs[512];
// Doubles as the marker that a checkpoint is held: 0 means there is none.
uint32_t s_pass_regs_len = 0;
// These counters lie outside the register block, so the checkpoint carries them separately.
uint32_t s_pass_poll_count;
int32_t s_pass_doff_min, s_pass_doff_max, s_pass_doff_cnt;
uint8_t s_pass_split_this[6];

void write_block_to(uint8_t* out) {
    StateSection io = StateSection::writing(out, kBlockBytes);
    block_fields(io, gpu_state());
}

void parse_block(const uint8_t* data) {
    StateSection io = StateSection::reading(data, kBlockBytes);
    block_fields(io, gpu_state());
}

// The renderer holds its own copies of the drawing environment, which parse_block does not reach;
// without this, later draws would use the settings of the abandoned pass.
void resync_backend_after_pass() {
    GpuState& gpu = gpu_state();
    gr_set_texture_window(gpu.texture_window_value);
    gr_set_draw_area(gpu.draw_area_left, gpu.draw_area_top, gpu.draw_area_right, gpu.draw_area_bottom);
    gr_set_draw_offset(gpu.draw_offset_x, gpu.draw_offset_y);
    gr_set_mask_bits(gpu.set_mask_bit, gpu.check_mask_bit);
    gr_set_dither(gpu.dither_enabled);
}
}  // namespace

uint32_t gpu_snapshot_bytes() { return kBlockBytes + tail_bytes() + interrupts_source_snapshot_bytes(); }

// A null buffer is ignored; otherwise it must hold gpu_snapshot_bytes(), asked for under the same
// configuration.
void gpu_snapshot_write(void* out) {
    GpuState& gpu = gpu_state();
    if (!out) return;
    auto* base = static_cast<uint8_t*>(out);
    StateSection io = StateSection::writing(base, gpu_snapshot_bytes());
    block_fields(io, gpu);
    if (gpu.source_gpu_queue_enabled) {
        uint32_t model = model_word();
        queue_fields(io, gpu, model);
    }
    // Continues where the fields ended, at 296 without the tail or 532 with it. From here each
    // record is written by its owner and the pointer advances by that owner's size.
    uint8_t* rest = base + io.offset();
    if (gpu.source_gpu_queue_enabled) {
        source_gpu_runtime_snapshot_write(rest);
        rest += source_gpu_runtime_snapshot_bytes();
        if (source_gpu_runtime_active()) {
            sw_source_texture_snapshot_write(rest);
            rest += sw_source_texture_snapshot_bytes();
        }
    }
    interrupts_source_snapshot_write(rest);
}

// Changes no GPU state. The size must match exactly, so a section saved with other queue settings
// is refused before its bytes are looked at.
int gpu_snapshot_validate(const void* data, uint32_t size) {
    GpuState& gpu = gpu_state();
    if (!data || size != gpu_snapshot_bytes()) return 0;
    const auto* b = static_cast<const uint8_t*>(data);
    if (!tail_pass(b, size, false)) return 0;
    if (std::memcmp(b + 288, "GPR1", 4) != 0) return 0;
    // Without the queue and the interrupt record the range check is skipped, which is also what
    // lets sections with the older present word load.
    if (!gpu.source_gpu_queue_enabled && interrupts_source_snapshot_bytes() == 0) return 1;
    return block_in_range(b) ? 1 : 0;
}

// Returns 0 with the state untouched if validation fails. Once past it, the registers are loaded
// first because the calls below take their arguments from them.
int gpu_snapshot_read(const void* data, uint32_t size) {
    GpuState& gpu = gpu_state();
    if (!gpu_snapshot_validate(data, size)) return 0;
    const auto* b = static_cast<const uint8_t*>(data);
    parse_block(b);
    tail_pass(b, size, true);
    gpu_line_bit_forget();
    // Drawing time is not part of this section, so it restarts with no credit from the current
    // cycle. gpu_draw_timing_snapshot_read can set the exact values, but has to run after this
    // function.
    gpu.gpu_draw_credit = 0;
    gpu.gpu_dma_resume_at = gpu.gpu_draw_cycle = psx_get_cycle_count();
    // Video timing keeps values derived from the registers, so standard, dot width and display
    // range are handed over again.
    psx_video_timing_set_pal(gpu.video_mode & 1);
    psx_video_timing_set_dot_width(gpu.hres1, gpu.hres2);
    psx_video_timing_set_display_range(static_cast<uint32_t>(gpu.h_display_x1), static_cast<uint32_t>(gpu.h_display_x2));
    g_gpu_ws.ws_scene_reset(1);
    gr_set_draw_area(gpu.draw_area_left, gpu.draw_area_top, gpu.draw_area_right, gpu.draw_area_bottom);
    gr_set_dither(gpu.dither_enabled);
    // A state without the cache's own record leaves it empty; its record, applied later, refills it.
    gr_clut_cache_clear();
    if (gpu.source_gpu_queue_enabled) {
        gr_set_mask_bits(gpu.set_mask_bit, gpu.check_mask_bit);
        gr_set_texture_window(gpu.texture_window_value);
        gr_set_draw_offset(gpu.draw_offset_x, gpu.draw_offset_y);
        // The section stores the blending mode but no enable flag, so blending starts switched
        // off.
        gr_set_semi_transparency(0, gpu.semi_transparency);
    }
    // A state saved in the middle of an upload must reopen it in the backend, and any other state
    // must close one left open.
    gr_vram_upload_set_open(gpu.gp0_state == 2 ? 1 : 0);
    g_gpu_ws.ws_nw_sync_target();
    return 1;
}

namespace {
void draw_timing_fields(StateSection& io, GpuState& gpu) {
    io.field(gpu.gpu_draw_cycle);
    io.field(gpu.gpu_dma_resume_at);
    io.field(gpu.gpu_draw_credit);
}
}  // namespace

// The buffer must hold kGpuDrawTimingSnapshotBytes. The record is separate from the main section,
// whose layout it leaves unchanged.
void gpu_draw_timing_snapshot_write(uint8_t* out) {
    StateSection io = StateSection::writing(out, kGpuDrawTimingSnapshotBytes);
    draw_timing_fields(io, gpu_state());
}

void gpu_draw_timing_snapshot_read(const uint8_t* in) {
    StateSection io = StateSection::reading(in, kGpuDrawTimingSnapshotBytes);
    draw_timing_fields(io, gpu_state());
}

namespace {
void clut_cache_fields(StateSection& io, GpuClutCacheState& c) {
    io.field(c.x);
    io.field(c.y);
    io.field(c.size);
    io.field(c.entries);
}
}  // namespace

// Takes the cache through the renderer, so the record comes from the active backend if that keeps
// a cache of its own.
void gpu_clut_cache_snapshot_write(uint8_t* out) {
    GpuClutCacheState c;
    gr_clut_cache_save(&c);
    StateSection io = StateSection::writing(out, kGpuClutCacheSnapshotBytes);
    clut_cache_fields(io, c);
}

// Parses into a local copy, so a rejected record changes nothing. The position must lie inside
// VRAM, and the size is 0 for an empty cache or 16 or 256 for a loaded palette.
int gpu_clut_cache_snapshot_validate(const uint8_t* in) {
    GpuClutCacheState c;
    StateSection io = StateSection::reading(in, kGpuClutCacheSnapshotBytes);
    clut_cache_fields(io, c);
    return io.consumed_all() && c.x >= 0 && c.x <= 1023 && c.y >= 0 && c.y <= 511 &&
           (c.size == 0 || c.size == 16 || c.size == 256);
}

// Makes no checks of its own, so run gpu_clut_cache_snapshot_validate on the bytes first.
void gpu_clut_cache_snapshot_read(const uint8_t* in) {
    GpuClutCacheState c;
    StateSection io = StateSection::reading(in, kGpuClutCacheSnapshotBytes);
    clut_cache_fields(io, c);
    gr_clut_cache_restore(c);
}

// Zeroes the three words at 276 to 287: upload edge, present word and previous height. Two blocks
// can then be compared without them. The form bit goes too, so a masked block no longer passes
// block_in_range.
void gpu_snapshot_mask_present_helpers(void* block, uint32_t size) {
    if (!block || size < kBlockBytes) return;
    std::memset(static_cast<uint8_t*>(block) + 276, 0, 12);
}

int gpu_pass_checkpoint_save() {
    GpuState& gpu = gpu_state();
    const uint32_t size = gpu_snapshot_bytes();
    // The test uses the full section size although just the block is stored. With the queue on,
    // 296 + 236 = 532 already exceeds 512, so checkpoints are refused in that mode, whose tail
    // would not be restored. A refusal keeps an earlier checkpoint.
    if (size > sizeof(s_pass_regs)) return 0;
    write_block_to(s_pass_regs);
    s_pass_regs_len = size;
    s_pass_poll_count = gpu.gpustat_poll_count;
    s_pass_doff_min = gpu.doff_min_this;
    s_pass_doff_max = gpu.doff_max_this;
    s_pass_doff_cnt = gpu.doff_cnt_this;
    std::memcpy(s_pass_split_this, gpu.split_trace_this, sizeof(s_pass_split_this));
    g_gpu_ws.ws_pass_checkpoint(0);
    return 1;
}

// Works once per save: the length is cleared at the end, and a second call returns 0.
int gpu_pass_checkpoint_restore() {
    GpuState& gpu = gpu_state();
    if (s_pass_regs_len == 0) return 0;
    parse_block(s_pass_regs);
    gpu.gpustat_poll_count = s_pass_poll_count;
    gpu.doff_min_this = s_pass_doff_min;
    gpu.doff_max_this = s_pass_doff_max;
    gpu.doff_cnt_this = s_pass_doff_cnt;
    std::memcpy(gpu.split_trace_this, s_pass_split_this, sizeof(s_pass_split_this));
    g_gpu_ws.ws_pass_checkpoint(1);
    g_gpu_ws.gpu_pass_scene_transfer();
    // Has to follow parse_block, since it sends the restored registers to the renderer.
    resync_backend_after_pass();
    g_gpu_ws.ws_nw_sync_target();
    g_gpu_ws.gpu_pass_scene_transfer();
    s_pass_regs_len = 0;
    return 1;
}

// Two passes that leave equal registers and an equal poll count give equal hashes. A result of 0
// means no hash is available, for the same size reason as in gpu_pass_checkpoint_save.
uint64_t gpu_pass_state_hash() {
    GpuState& gpu = gpu_state();
    if (gpu_snapshot_bytes() > sizeof(s_pass_regs)) return 0;
    // Needs no clearing first, because the field list writes all 296 bytes.
    uint8_t block[kBlockBytes];
    write_block_to(block);
    uint64_t h = 0x14650FB0739D0383ull;
    // An FNV-1a style step: mix in a byte, then multiply by the 64-bit FNV prime, so the order of
    // the bytes matters. The poll count is then mixed in whole, as a single step.
    for (uint8_t b : block) h = (h ^ b) * 0x100000001B3ull;
    return (h ^ gpu.gpustat_poll_count) * 0x100000001B3ull;
}

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(void* out) { gpu_snapshot_write(out); }

// Writes one line of name and hexadecimal value pairs. If the buffer runs out the text simply
// stops, still terminated but without the final newline.
void gpu_cosim_dump(char* text, int size) {
    GpuState& gpu = gpu_state();
    if (!text || size <= 0) return;
    // Counts the bytes still free, including the one for the terminator.
    int left = size;
    char* at = text;
    // Appends one item; false ends the dump.
    auto put = [&](int n) {
        // A formatting error empties the whole text, so no partial dump is mistaken for a result.
        if (n < 0) {
            text[0] = 0;
            return false;
        }
        if (n >= left) return false;  // cut inside the item; the formatter wrote the terminator
        at += n;
        left -= n;
        // With one byte left there is room for the terminator alone. For size 4, an item of 3
        // characters fits but ends the dump.
        return left != 1;
    };
    auto item = [&](const char* name, unsigned long long v) {
        return put(std::snprintf(at, static_cast<size_t>(left), " %s %llx", name, v));
    };
    // Goes through 32 bits first, so -1 prints as ffffffff and not as sixteen digits.
    auto u32v = [](int32_t v) { return static_cast<unsigned long long>(static_cast<uint32_t>(v)); };
    struct I32 {
        const char* name;
        const int32_t* v;
    };
    // Follows the order of the register block, but prints texture_disable alone from the packed
    // word, without the allowance or the rectangle flips.
    const I32 env[] = {{"texpage_x", &gpu.texpage_x},
                       {"texpage_y", &gpu.texpage_y},
                       {"semi_transparency", &gpu.semi_transparency},
                       {"texpage_colors", &gpu.texpage_colors},
                       {"dither_enabled", &gpu.dither_enabled},
                       {"draw_to_display", &gpu.draw_to_display},
                       {"texture_disable", &gpu.texture_disable}};
    for (const I32& i : env)
        if (!item(i.name, u32v(*i.v))) return;
    if (!item("texture_window_value", gpu.texture_window_value)) return;
    const I32 env2[] = {{"set_mask_bit", &gpu.set_mask_bit},
                        {"check_mask_bit", &gpu.check_mask_bit},
                        {"interlace_field", &gpu.interlace_field},
                        {"reverse_flag", &gpu.reverse_flag},
                        {"draw_area_left", &gpu.draw_area_left},
                        {"draw_area_top", &gpu.draw_area_top},
                        {"draw_area_right", &gpu.draw_area_right},
                        {"draw_area_bottom", &gpu.draw_area_bottom},
                        {"draw_offset_x", &gpu.draw_offset_x},
                        {"draw_offset_y", &gpu.draw_offset_y},
                        {"hres1", &gpu.hres1},
                        {"hres2", &gpu.hres2},
                        {"vres", &gpu.vres},
                        {"video_mode", &gpu.video_mode},
                        {"display_depth", &gpu.display_depth},
                        {"vertical_interlace", &gpu.vertical_interlace},
                        {"display_disabled", &gpu.display_disabled},
                        {"irq1_flag", &gpu.irq1_flag},
                        {"dma_direction", &gpu.dma_direction},
                        {"lcf", &gpu.lcf},
                        {"display_area_x", &gpu.display_area_x},
                        {"display_area_y", &gpu.display_area_y},
                        {"h_display_x1", &gpu.h_display_x1},
                        {"h_display_x2", &gpu.h_display_x2},
                        {"v_display_y1", &gpu.v_display_y1},
                        {"v_display_y2", &gpu.v_display_y2}};
    for (const I32& i : env2)
        if (!item(i.name, u32v(*i.v))) return;
    if (!item("gpuread_latch", gpu.gpuread_latch) || !item("gpuread_data_last", gpu.gpuread_data_last) ||
        !item("gp0_state", u32v(gpu.gp0_state)))
        return;
    // The index is part of the name, and the value is padded to eight digits, unlike the other
    // items.
    for (int k = 0; k < 16; k++)
        if (!put(std::snprintf(at, static_cast<size_t>(left), " gp0_cmd_buf%d %08x", k, gpu.gp0_cmd_buf[k]))) return;
    if (!item("gp0_words_collected", u32v(gpu.gp0_words_collected)) ||
        !item("gp0_words_needed", u32v(gpu.gp0_words_needed)) ||
        !item("gp0_next_source_addr", gpu.gp0_next_source_addr) ||
        !item("gp0_cmd_source_addr", gpu.gp0_cmd_source_addr) || !item("polyline_color", gpu.polyline_color) ||
        !item("polyline_prev_x", u32v(gpu.polyline_prev_x)) || !item("polyline_prev_y", u32v(gpu.polyline_prev_y)) ||
        !item("polyline_prev_c", gpu.polyline_prev_c) || !item("polyline_semi_trans", u32v(gpu.polyline_semi_trans)) ||
        !item("polyline_has_prev", u32v(gpu.polyline_has_prev)))
        return;
    const char* const write_names[] = {"vram_write_x", "vram_write_y",   "vram_write_w",
                                       "vram_write_h", "vram_write_col", "vram_write_row"};
    for (int k = 0; k < 6; k++)
        if (!item(write_names[k], gpu.*kWrite16[k])) return;
    if (!item("vram_write_remaining", gpu.vram_write_remaining) ||
        !item("vram_read_active", u32v(gpu.vram_read_active)))
        return;
    const char* const read_names[] = {"vram_read_x", "vram_read_y",   "vram_read_w",
                                      "vram_read_h", "vram_read_col", "vram_read_row"};
    for (int k = 0; k < 6; k++)
        if (!item(read_names[k], gpu.*kRead16[k])) return;
    // The newline shows that every item fitted; the result is ignored because nothing follows.
    put(std::snprintf(at, static_cast<size_t>(left), "\n"));
}
