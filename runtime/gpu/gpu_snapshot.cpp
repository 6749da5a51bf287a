// The GPU's state section ("GPR1" register block, the reference-timing tail "GSQ1", the interrupt
// source bytes), render-pass checkpoints with their state hash, and the cosimulation dump.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/reference_raster.h"
#include "psx/source_gpu_runtime.h"
#include "psx/video_timing.h"
#include "runtime/gpu/gpu_internal.h"

namespace {
constexpr uint32_t kBlockBytes = 296;
constexpr uint32_t kTailBytes = 236;
constexpr uint32_t kPresentWordBit = 0x200;

struct PstWriter {
    uint8_t* cur;
    uint8_t* end;
    uint32_t count;
};
struct PstReader {
    const uint8_t* cur;
    const uint8_t* end;
};

int pst_w_bytes(PstWriter* w, const void* data, uint32_t n) {
    if (w->cur) {
        if (!w->end || static_cast<uint32_t>(w->end - w->cur) < n) return 0;
        std::memcpy(w->cur, data, n);
        w->cur += n;
    }
    w->count += n;
    return 1;
}
int pst_w_u32(PstWriter* w, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    return pst_w_bytes(w, b, 4);
}
int pst_w_u16(PstWriter* w, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return pst_w_bytes(w, b, 2);
}
int pst_r_u32(PstReader* r, uint32_t* v) {
    if (!r->cur || r->end - r->cur < 4) return 0;
    *v = r->cur[0] | r->cur[1] << 8 | r->cur[2] << 16 | static_cast<uint32_t>(r->cur[3]) << 24;
    r->cur += 4;
    return 1;
}
int pst_r_u16(PstReader* r, uint16_t* v) {
    if (!r->cur || r->end - r->cur < 2) return 0;
    *v = static_cast<uint16_t>(r->cur[0] | r->cur[1] << 8);
    r->cur += 2;
    return 1;
}

uint32_t u32_at(const uint8_t* p, uint32_t off) {
    return p[off] | p[off + 1] << 8 | p[off + 2] << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
}
uint16_t u16_at(const uint8_t* p, uint32_t off) { return static_cast<uint16_t>(p[off] | p[off + 1] << 8); }

// The fields of the block in order: 32-bit words, then the 16-bit runs are handled explicitly.
int32_t GpuState::*const kHead[] = {&GpuState::texpage_x,      &GpuState::texpage_y,      &GpuState::semi_transparency,
                                    &GpuState::texpage_colors, &GpuState::dither_enabled, &GpuState::draw_to_display,
                                    &GpuState::texture_disable};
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
uint16_t GpuState::*const kWrite16[] = {&GpuState::vram_write_x, &GpuState::vram_write_y,   &GpuState::vram_write_w,
                                        &GpuState::vram_write_h, &GpuState::vram_write_col, &GpuState::vram_write_row};
uint16_t GpuState::*const kRead16[] = {&GpuState::vram_read_x, &GpuState::vram_read_y,   &GpuState::vram_read_w,
                                       &GpuState::vram_read_h, &GpuState::vram_read_col, &GpuState::vram_read_row};

uint32_t present_word() {
    GpuState& gpu = gpu_state();
    return static_cast<uint32_t>(gpu.d24_present_hold) | (gpu.d24_present_skip ? 0x100u : 0u) | kPresentWordBit;
}

void write_block(PstWriter* w) {
    GpuState& gpu = gpu_state();
    for (int32_t GpuState::*p : kHead) pst_w_u32(w, static_cast<uint32_t>(gpu.*p));
    pst_w_u32(w, gpu.texture_window_value);
    for (int32_t GpuState::*p : kMid1) pst_w_u32(w, static_cast<uint32_t>(gpu.*p));
    pst_w_u32(w, gpu.gpuread_latch);
    pst_w_u32(w, static_cast<uint32_t>(gpu.gp0_state));
    for (uint32_t word : gpu.gp0_cmd_buf) pst_w_u32(w, word);
    pst_w_u32(w, static_cast<uint32_t>(gpu.gp0_words_collected));
    pst_w_u32(w, static_cast<uint32_t>(gpu.gp0_words_needed));
    pst_w_u32(w, gpu.gp0_next_source_addr);
    pst_w_u32(w, gpu.gp0_cmd_source_addr);
    pst_w_u16(w, gpu.polyline_color);
    pst_w_u32(w, static_cast<uint32_t>(gpu.polyline_prev_x));
    pst_w_u32(w, static_cast<uint32_t>(gpu.polyline_prev_y));
    pst_w_u16(w, gpu.polyline_prev_c);
    pst_w_u32(w, static_cast<uint32_t>(gpu.polyline_semi_trans));
    pst_w_u32(w, static_cast<uint32_t>(gpu.polyline_has_prev));
    for (uint16_t GpuState::*p : kWrite16) pst_w_u16(w, gpu.*p);
    pst_w_u32(w, gpu.vram_write_remaining);
    pst_w_u32(w, static_cast<uint32_t>(gpu.vram_read_active));
    for (uint16_t GpuState::*p : kRead16) pst_w_u16(w, gpu.*p);
    pst_w_u32(w, static_cast<uint32_t>(gpu.d24_upload_x1));
    pst_w_u32(w, present_word());
    pst_w_u32(w, static_cast<uint32_t>(gpu.d24_prev_disp_h));
    pst_w_bytes(w, "GPR1", 4);
    pst_w_u32(w, gpu.gpuread_data_last);
}

bool parse_block(const uint8_t* data) {
    GpuState& gpu = gpu_state();
    if (std::memcmp(data + 288, "GPR1", 4) != 0) return false;
    PstReader r = {data, data + kBlockBytes};
    uint32_t v;
    for (int32_t GpuState::*p : kHead) {
        pst_r_u32(&r, &v);
        gpu.*p = static_cast<int32_t>(v);
    }
    pst_r_u32(&r, &gpu.texture_window_value);
    for (int32_t GpuState::*p : kMid1) {
        pst_r_u32(&r, &v);
        gpu.*p = static_cast<int32_t>(v);
    }
    pst_r_u32(&r, &gpu.gpuread_latch);
    gpu.gpuread_data_last = gpu.gpuread_latch;
    pst_r_u32(&r, &v);
    gpu.gp0_state = static_cast<int32_t>(v);
    for (uint32_t& word : gpu.gp0_cmd_buf) pst_r_u32(&r, &word);
    pst_r_u32(&r, &v);
    gpu.gp0_words_collected = static_cast<int32_t>(v);
    pst_r_u32(&r, &v);
    gpu.gp0_words_needed = static_cast<int32_t>(v);
    pst_r_u32(&r, &gpu.gp0_next_source_addr);
    pst_r_u32(&r, &gpu.gp0_cmd_source_addr);
    pst_r_u16(&r, &gpu.polyline_color);
    pst_r_u32(&r, &v);
    gpu.polyline_prev_x = static_cast<int32_t>(v);
    pst_r_u32(&r, &v);
    gpu.polyline_prev_y = static_cast<int32_t>(v);
    pst_r_u16(&r, &gpu.polyline_prev_c);
    pst_r_u32(&r, &v);
    gpu.polyline_semi_trans = static_cast<int32_t>(v);
    pst_r_u32(&r, &v);
    gpu.polyline_has_prev = static_cast<int32_t>(v);
    for (uint16_t GpuState::*p : kWrite16) pst_r_u16(&r, &(gpu.*p));
    pst_r_u32(&r, &gpu.vram_write_remaining);
    pst_r_u32(&r, &v);
    gpu.vram_read_active = static_cast<int32_t>(v);
    for (uint16_t GpuState::*p : kRead16) pst_r_u16(&r, &(gpu.*p));
    pst_r_u32(&r, &v);
    gpu.d24_upload_x1 = static_cast<int32_t>(v);
    pst_r_u32(&r, &v);
    if (v & kPresentWordBit) {
        gpu.d24_present_hold = static_cast<int32_t>(v & 0xFF);
        gpu.d24_present_skip = static_cast<int32_t>((v >> 8) & 1);
    } else {
        gpu.d24_present_hold = static_cast<int32_t>(v & 0xFF);
        gpu.d24_present_skip = (v & 0x1FF) ? 1 : 0;
    }
    pst_r_u32(&r, &v);
    gpu.d24_prev_disp_h = static_cast<int32_t>(v);
    r.cur += 4;  // tag
    pst_r_u32(&r, &gpu.gpuread_data_last);
    return true;
}

uint32_t model_word() {
    return static_cast<uint32_t>(gpu_state().source_gpu_config) | (source_gpu_runtime_active() ? 0x20u : 0u);
}

uint32_t tail_bytes() {
    GpuState& gpu = gpu_state();
    if (!gpu.source_gpu_queue_enabled) return 0;
    uint32_t n = kTailBytes + source_gpu_runtime_snapshot_bytes();
    if (source_gpu_runtime_active()) n += sw_source_texture_snapshot_bytes();
    return n;
}

// Checks (and, with apply, loads) the tail and the interrupt source bytes after the block.
bool tail_pass(const uint8_t* data, uint32_t size, bool apply) {
    GpuState& gpu = gpu_state();
    const uint32_t irq_bytes = interrupts_source_snapshot_bytes();
    const uint8_t* irq = data + size - irq_bytes;
    if (!interrupts_source_snapshot_read(irq, irq_bytes, apply)) return false;
    if (!gpu.source_gpu_queue_enabled) return true;
    const uint8_t* t = data + kBlockBytes;
    if (std::memcmp(t, "GSQ1", 4) != 0 || u32_at(t, 4) != model_word()) return false;
    for (int i = 0; i < 16; i++)
        if (u32_at(t, 136 + 4 * i) > 0xFFFF) return false;
    if (u32_at(t, 200) > 16 || static_cast<int32_t>(u32_at(t, 204)) > 256 || u32_at(t, 216) > 1 ||
        static_cast<int32_t>(u32_at(t, 224)) < 0 || u32_at(t, 228) > 2 || u32_at(t, 232) > 1)
        return false;
    const uint32_t runtime_bytes = source_gpu_runtime_snapshot_bytes();
    const uint8_t* rt = t + kTailBytes;
    if (!source_gpu_runtime_snapshot_read(rt, runtime_bytes, apply)) return false;
    if (source_gpu_runtime_active() &&
        !sw_source_texture_snapshot_read(rt + runtime_bytes, sw_source_texture_snapshot_bytes(), apply))
        return false;
    if (apply) {
        for (int i = 0; i < 16; i++) {
            gpu.gpu_queue.words[i] = u32_at(t, 8 + 4 * i);
            gpu.gpu_queue.sources[i] = u32_at(t, 72 + 4 * i);
            gpu.gpu_queue.ranks[i] = static_cast<uint16_t>(u32_at(t, 136 + 4 * i));
        }
        gpu.gpu_queue.count = u32_at(t, 200);
        gpu.gpu_queue.credit = static_cast<int32_t>(u32_at(t, 204));
        gpu.gpu_queue.last_cycle = u32_at(t, 208) | static_cast<uint64_t>(u32_at(t, 212)) << 32;
        gpu.gpu_walk_quad_pending = static_cast<int32_t>(u32_at(t, 216));
        gpu.gpu_walk_quad_floor = static_cast<int32_t>(u32_at(t, 220));
        gpu.gpu_queue_quad_second = static_cast<int32_t>(u32_at(t, 224));
        gpu.source_ll_polyline_vertices = static_cast<int32_t>(u32_at(t, 228));
        gpu.source_ll_incomplete_terminator = static_cast<int32_t>(u32_at(t, 232));
    }
    return true;
}

bool block_in_range(const uint8_t* b) {
    auto u = [&](uint32_t off) { return u32_at(b, off); };
    auto s = [&](uint32_t off) { return static_cast<int32_t>(u32_at(b, off)); };
    if (u(0) > 15 || u(4) > 1 || u(28) > 0xFFFFF) return false;
    for (uint32_t off : {64u, 68u})
        if (s(off) < -1024 || s(off) > 1023) return false;
    for (uint32_t off : {8u, 12u, 72u, 104u})
        if (u(off) > 3) return false;
    if (u(116) > 511 || u(120) > 4095 || u(124) > 4095) return false;
    for (uint32_t off : {284u, 48u, 52u, 56u, 60u, 112u, 128u, 132u})
        if (u(off) > 1023) return false;
    const uint32_t state = u(140), collected = u(208), needed = u(212);
    if (state > 4 || collected > 16 || needed > 16) return false;
    if (u(236) > 1 || u(240) > 3) return false;
    for (uint32_t off : {226u, 230u})
        if (s(off) < -2048 || s(off) > 2047) return false;
    if (u(256) > 0x40000 || u(260) > 1) return false;
    if (u(276) > 1024) return false;
    const uint32_t pw = u(280);
    if (!(pw & kPresentWordBit) || (pw & ~0x303u) || (pw & 0xFF) > 3) return false;
    for (uint32_t off : {16u, 20u, 24u, 32u, 36u, 40u, 44u, 76u, 80u, 84u, 88u, 92u, 96u, 100u, 108u})
        if (u(off) > 1) return false;
    if (state == 1 && !(collected >= 1 && needed >= 2 && collected < needed)) return false;
    const uint16_t wx = u16_at(b, 244), wy = u16_at(b, 246), ww = u16_at(b, 248), wh = u16_at(b, 250);
    const uint16_t wc = u16_at(b, 252), wr = u16_at(b, 254);
    const uint16_t rx = u16_at(b, 264), ry = u16_at(b, 266), rw = u16_at(b, 268), rh = u16_at(b, 270);
    const uint16_t rc = u16_at(b, 272), rr = u16_at(b, 274);
    if (wx > 1023 || rx > 1023 || wy > 511 || ry > 511 || ww > 1024 || rw > 1024 || wh > 512 || rh > 512) return false;
    if (state == 2 && !(ww && wh && wc < ww && wr < wh && u(256))) return false;
    if (u(260) == 1 && !(rw && rh && rc < rw && rr < rh)) return false;
    return true;
}

// Render-pass checkpoint.
uint8_t s_pass_regs[512];
uint32_t s_pass_regs_len = 0;
uint32_t s_pass_poll_count;
int32_t s_pass_doff_min, s_pass_doff_max, s_pass_doff_cnt;
uint8_t s_pass_split_this[6];

void write_block_to(uint8_t* out) {
    PstWriter w = {out, out + kBlockBytes, 0};
    write_block(&w);
}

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

void gpu_snapshot_write(void* out) {
    GpuState& gpu = gpu_state();
    if (!out) return;
    auto* base = static_cast<uint8_t*>(out);
    const uint32_t total = gpu_snapshot_bytes();
    PstWriter w = {base, base + total, 0};
    write_block(&w);
    if (gpu.source_gpu_queue_enabled) {
        pst_w_bytes(&w, "GSQ1", 4);
        pst_w_u32(&w, model_word());
        for (uint32_t v : gpu.gpu_queue.words) pst_w_u32(&w, v);
        for (uint32_t v : gpu.gpu_queue.sources) pst_w_u32(&w, v);
        for (uint16_t v : gpu.gpu_queue.ranks) pst_w_u32(&w, v);
        pst_w_u32(&w, gpu.gpu_queue.count);
        pst_w_u32(&w, static_cast<uint32_t>(gpu.gpu_queue.credit));
        pst_w_u32(&w, static_cast<uint32_t>(gpu.gpu_queue.last_cycle));
        pst_w_u32(&w, static_cast<uint32_t>(gpu.gpu_queue.last_cycle >> 32));
        pst_w_u32(&w, static_cast<uint32_t>(gpu.gpu_walk_quad_pending));
        pst_w_u32(&w, static_cast<uint32_t>(gpu.gpu_walk_quad_floor));
        pst_w_u32(&w, static_cast<uint32_t>(gpu.gpu_queue_quad_second));
        pst_w_u32(&w, static_cast<uint32_t>(gpu.source_ll_polyline_vertices));
        pst_w_u32(&w, static_cast<uint32_t>(gpu.source_ll_incomplete_terminator));
        source_gpu_runtime_snapshot_write(w.cur);
        w.cur += source_gpu_runtime_snapshot_bytes();
        if (source_gpu_runtime_active()) {
            sw_source_texture_snapshot_write(w.cur);
            w.cur += sw_source_texture_snapshot_bytes();
        }
    }
    interrupts_source_snapshot_write(w.cur);
}

int gpu_snapshot_validate(const void* data, uint32_t size) {
    GpuState& gpu = gpu_state();
    if (!data || size != gpu_snapshot_bytes()) return 0;
    const auto* b = static_cast<const uint8_t*>(data);
    if (!tail_pass(b, size, false)) return 0;
    if (std::memcmp(b + 288, "GPR1", 4) != 0) return 0;
    if (!gpu.source_gpu_queue_enabled && interrupts_source_snapshot_bytes() == 0) return 1;
    return block_in_range(b) ? 1 : 0;
}

int gpu_snapshot_read(const void* data, uint32_t size) {
    GpuState& gpu = gpu_state();
    if (!gpu_snapshot_validate(data, size)) return 0;
    const auto* b = static_cast<const uint8_t*>(data);
    parse_block(b);
    tail_pass(b, size, true);
    gpu.gpu_draw_credit = 0;
    gpu.gpu_dma_resume_at = gpu.gpu_draw_cycle = psx_get_cycle_count();
    psx_video_timing_set_pal(gpu.video_mode & 1);
    // The widescreen scene state kept beside this state has nothing to reset while widescreen is off.
    gr_set_draw_area(gpu.draw_area_left, gpu.draw_area_top, gpu.draw_area_right, gpu.draw_area_bottom);
    gr_set_dither(gpu.dither_enabled);
    if (gpu.source_gpu_queue_enabled) {
        gr_set_mask_bits(gpu.set_mask_bit, gpu.check_mask_bit);
        gr_set_texture_window(gpu.texture_window_value);
        gr_set_draw_offset(gpu.draw_offset_x, gpu.draw_offset_y);
        gr_set_semi_transparency(0, gpu.semi_transparency);
    }
    gr_vram_upload_set_open(gpu.gp0_state == 2 ? 1 : 0);
    g_gpu_ws.ws_nw_sync_target();
    return 1;
}

void gpu_snapshot_mask_present_helpers(void* block, uint32_t size) {
    if (!block || size < kBlockBytes) return;
    std::memset(static_cast<uint8_t*>(block) + 276, 0, 12);
}

int gpu_pass_checkpoint_save() {
    GpuState& gpu = gpu_state();
    const uint32_t size = gpu_snapshot_bytes();
    if (size > sizeof(s_pass_regs)) return 0;
    write_block_to(s_pass_regs);
    s_pass_regs_len = size;
    s_pass_poll_count = gpu.gpustat_poll_count;
    s_pass_doff_min = gpu.doff_min_this;
    s_pass_doff_max = gpu.doff_max_this;
    s_pass_doff_cnt = gpu.doff_cnt_this;
    std::memcpy(s_pass_split_this, gpu.split_trace_this, sizeof(s_pass_split_this));
    return 1;
}

int gpu_pass_checkpoint_restore() {
    GpuState& gpu = gpu_state();
    if (s_pass_regs_len == 0) return 0;
    parse_block(s_pass_regs);
    gpu.gpustat_poll_count = s_pass_poll_count;
    gpu.doff_min_this = s_pass_doff_min;
    gpu.doff_max_this = s_pass_doff_max;
    gpu.doff_cnt_this = s_pass_doff_cnt;
    std::memcpy(gpu.split_trace_this, s_pass_split_this, sizeof(s_pass_split_this));
    g_gpu_ws.gpu_pass_scene_transfer();
    resync_backend_after_pass();
    g_gpu_ws.ws_nw_sync_target();
    g_gpu_ws.gpu_pass_scene_transfer();
    s_pass_regs_len = 0;
    return 1;
}

uint64_t gpu_pass_state_hash() {
    GpuState& gpu = gpu_state();
    if (gpu_snapshot_bytes() > sizeof(s_pass_regs)) return 0;
    uint8_t block[kBlockBytes];
    write_block_to(block);
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint8_t b : block) h = (h ^ b) * 0x100000001B3ull;
    return (h ^ gpu.gpustat_poll_count) * 0x100000001B3ull;
}

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(void* out) { gpu_snapshot_write(out); }

void gpu_cosim_dump(char* text, int size) {
    GpuState& gpu = gpu_state();
    if (!text || size <= 0) return;
    int left = size;
    char* at = text;
    // Appends one item; false ends the dump.
    auto put = [&](int n) {
        if (n < 0) {
            text[0] = 0;
            return false;
        }
        if (n >= left) return false;  // cut inside the item; the formatter wrote the terminator
        at += n;
        left -= n;
        return left != 1;
    };
    auto item = [&](const char* name, unsigned long long v) {
        return put(std::snprintf(at, static_cast<size_t>(left), " %s %llx", name, v));
    };
    auto u32v = [](int32_t v) { return static_cast<unsigned long long>(static_cast<uint32_t>(v)); };
    struct I32 {
        const char* name;
        const int32_t* v;
    };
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
    put(std::snprintf(at, static_cast<size_t>(left), "\n"));
}
