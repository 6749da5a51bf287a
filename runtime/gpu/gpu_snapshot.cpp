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
int32_t* const kHead[] = {&texpage_x,      &texpage_y,       &semi_transparency, &texpage_colors,
                          &dither_enabled, &draw_to_display, &texture_disable};
int32_t* const kMid1[] = {&set_mask_bit,
                          &check_mask_bit,
                          &interlace_field,
                          &reverse_flag,
                          &draw_area_left,
                          &draw_area_top,
                          &draw_area_right,
                          &draw_area_bottom,
                          &draw_offset_x,
                          &draw_offset_y,
                          &hres1,
                          &hres2,
                          &vres,
                          &video_mode,
                          &display_depth,
                          &vertical_interlace,
                          &display_disabled,
                          &irq1_flag,
                          &dma_direction,
                          &lcf,
                          &display_area_x,
                          &display_area_y,
                          &h_display_x1,
                          &h_display_x2,
                          &v_display_y1,
                          &v_display_y2};
uint16_t* const kWrite16[] = {&vram_write_x, &vram_write_y,   &vram_write_w,
                              &vram_write_h, &vram_write_col, &vram_write_row};
uint16_t* const kRead16[] = {&vram_read_x, &vram_read_y, &vram_read_w, &vram_read_h, &vram_read_col, &vram_read_row};

uint32_t present_word() {
    return static_cast<uint32_t>(s_d24_present_hold) | (s_d24_present_skip ? 0x100u : 0u) | kPresentWordBit;
}

void write_block(PstWriter* w) {
    for (int32_t* p : kHead) pst_w_u32(w, static_cast<uint32_t>(*p));
    pst_w_u32(w, texture_window_value);
    for (int32_t* p : kMid1) pst_w_u32(w, static_cast<uint32_t>(*p));
    pst_w_u32(w, gpuread_latch);
    pst_w_u32(w, static_cast<uint32_t>(gp0_state));
    for (uint32_t word : gp0_cmd_buf) pst_w_u32(w, word);
    pst_w_u32(w, static_cast<uint32_t>(gp0_words_collected));
    pst_w_u32(w, static_cast<uint32_t>(gp0_words_needed));
    pst_w_u32(w, gp0_next_source_addr);
    pst_w_u32(w, gp0_cmd_source_addr);
    pst_w_u16(w, polyline_color);
    pst_w_u32(w, static_cast<uint32_t>(polyline_prev_x));
    pst_w_u32(w, static_cast<uint32_t>(polyline_prev_y));
    pst_w_u16(w, polyline_prev_c);
    pst_w_u32(w, static_cast<uint32_t>(polyline_semi_trans));
    pst_w_u32(w, static_cast<uint32_t>(polyline_has_prev));
    for (uint16_t* p : kWrite16) pst_w_u16(w, *p);
    pst_w_u32(w, vram_write_remaining);
    pst_w_u32(w, static_cast<uint32_t>(vram_read_active));
    for (uint16_t* p : kRead16) pst_w_u16(w, *p);
    pst_w_u32(w, static_cast<uint32_t>(s_d24_upload_x1));
    pst_w_u32(w, present_word());
    pst_w_u32(w, static_cast<uint32_t>(s_d24_prev_disp_h));
    pst_w_bytes(w, "GPR1", 4);
    pst_w_u32(w, gpuread_data_last);
}

bool parse_block(const uint8_t* data) {
    if (std::memcmp(data + 288, "GPR1", 4) != 0) return false;
    PstReader r = {data, data + kBlockBytes};
    uint32_t v;
    for (int32_t* p : kHead) {
        pst_r_u32(&r, &v);
        *p = static_cast<int32_t>(v);
    }
    pst_r_u32(&r, &texture_window_value);
    for (int32_t* p : kMid1) {
        pst_r_u32(&r, &v);
        *p = static_cast<int32_t>(v);
    }
    pst_r_u32(&r, &gpuread_latch);
    gpuread_data_last = gpuread_latch;
    pst_r_u32(&r, &v);
    gp0_state = static_cast<int32_t>(v);
    for (uint32_t& word : gp0_cmd_buf) pst_r_u32(&r, &word);
    pst_r_u32(&r, &v);
    gp0_words_collected = static_cast<int32_t>(v);
    pst_r_u32(&r, &v);
    gp0_words_needed = static_cast<int32_t>(v);
    pst_r_u32(&r, &gp0_next_source_addr);
    pst_r_u32(&r, &gp0_cmd_source_addr);
    pst_r_u16(&r, &polyline_color);
    pst_r_u32(&r, &v);
    polyline_prev_x = static_cast<int32_t>(v);
    pst_r_u32(&r, &v);
    polyline_prev_y = static_cast<int32_t>(v);
    pst_r_u16(&r, &polyline_prev_c);
    pst_r_u32(&r, &v);
    polyline_semi_trans = static_cast<int32_t>(v);
    pst_r_u32(&r, &v);
    polyline_has_prev = static_cast<int32_t>(v);
    for (uint16_t* p : kWrite16) pst_r_u16(&r, p);
    pst_r_u32(&r, &vram_write_remaining);
    pst_r_u32(&r, &v);
    vram_read_active = static_cast<int32_t>(v);
    for (uint16_t* p : kRead16) pst_r_u16(&r, p);
    pst_r_u32(&r, &v);
    s_d24_upload_x1 = static_cast<int32_t>(v);
    pst_r_u32(&r, &v);
    if (v & kPresentWordBit) {
        s_d24_present_hold = static_cast<int32_t>(v & 0xFF);
        s_d24_present_skip = static_cast<int32_t>((v >> 8) & 1);
    } else {
        s_d24_present_hold = static_cast<int32_t>(v & 0xFF);
        s_d24_present_skip = (v & 0x1FF) ? 1 : 0;
    }
    pst_r_u32(&r, &v);
    s_d24_prev_disp_h = static_cast<int32_t>(v);
    r.cur += 4;  // tag
    pst_r_u32(&r, &gpuread_data_last);
    return true;
}

uint32_t model_word() { return static_cast<uint32_t>(source_gpu_config) | (source_gpu_runtime_active() ? 0x20u : 0u); }

uint32_t tail_bytes() {
    if (!source_gpu_queue_enabled) return 0;
    uint32_t n = kTailBytes + source_gpu_runtime_snapshot_bytes();
    if (source_gpu_runtime_active()) n += sw_source_texture_snapshot_bytes();
    return n;
}

// Checks (and, with apply, loads) the tail and the interrupt source bytes after the block.
bool tail_pass(const uint8_t* data, uint32_t size, bool apply) {
    const uint32_t irq_bytes = interrupts_source_snapshot_bytes();
    const uint8_t* irq = data + size - irq_bytes;
    if (!interrupts_source_snapshot_read(irq, irq_bytes, apply)) return false;
    if (!source_gpu_queue_enabled) return true;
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
            gpu_queue.words[i] = u32_at(t, 8 + 4 * i);
            gpu_queue.sources[i] = u32_at(t, 72 + 4 * i);
            gpu_queue.ranks[i] = static_cast<uint16_t>(u32_at(t, 136 + 4 * i));
        }
        gpu_queue.count = u32_at(t, 200);
        gpu_queue.credit = static_cast<int32_t>(u32_at(t, 204));
        gpu_queue.last_cycle = u32_at(t, 208) | static_cast<uint64_t>(u32_at(t, 212)) << 32;
        gpu_walk_quad_pending = static_cast<int32_t>(u32_at(t, 216));
        gpu_walk_quad_floor = static_cast<int32_t>(u32_at(t, 220));
        gpu_queue_quad_second = static_cast<int32_t>(u32_at(t, 224));
        source_ll_polyline_vertices = static_cast<int32_t>(u32_at(t, 228));
        source_ll_incomplete_terminator = static_cast<int32_t>(u32_at(t, 232));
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
    gr_set_texture_window(texture_window_value);
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_mask_bits(set_mask_bit, check_mask_bit);
    gr_set_dither(dither_enabled);
}
}  // namespace

uint32_t gpu_snapshot_bytes() { return kBlockBytes + tail_bytes() + interrupts_source_snapshot_bytes(); }

void gpu_snapshot_write(void* out) {
    if (!out) return;
    auto* base = static_cast<uint8_t*>(out);
    const uint32_t total = gpu_snapshot_bytes();
    PstWriter w = {base, base + total, 0};
    write_block(&w);
    if (source_gpu_queue_enabled) {
        pst_w_bytes(&w, "GSQ1", 4);
        pst_w_u32(&w, model_word());
        for (uint32_t v : gpu_queue.words) pst_w_u32(&w, v);
        for (uint32_t v : gpu_queue.sources) pst_w_u32(&w, v);
        for (uint16_t v : gpu_queue.ranks) pst_w_u32(&w, v);
        pst_w_u32(&w, gpu_queue.count);
        pst_w_u32(&w, static_cast<uint32_t>(gpu_queue.credit));
        pst_w_u32(&w, static_cast<uint32_t>(gpu_queue.last_cycle));
        pst_w_u32(&w, static_cast<uint32_t>(gpu_queue.last_cycle >> 32));
        pst_w_u32(&w, static_cast<uint32_t>(gpu_walk_quad_pending));
        pst_w_u32(&w, static_cast<uint32_t>(gpu_walk_quad_floor));
        pst_w_u32(&w, static_cast<uint32_t>(gpu_queue_quad_second));
        pst_w_u32(&w, static_cast<uint32_t>(source_ll_polyline_vertices));
        pst_w_u32(&w, static_cast<uint32_t>(source_ll_incomplete_terminator));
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
    if (!data || size != gpu_snapshot_bytes()) return 0;
    const auto* b = static_cast<const uint8_t*>(data);
    if (!tail_pass(b, size, false)) return 0;
    if (std::memcmp(b + 288, "GPR1", 4) != 0) return 0;
    if (!source_gpu_queue_enabled && interrupts_source_snapshot_bytes() == 0) return 1;
    return block_in_range(b) ? 1 : 0;
}

int gpu_snapshot_read(const void* data, uint32_t size) {
    if (!gpu_snapshot_validate(data, size)) return 0;
    const auto* b = static_cast<const uint8_t*>(data);
    parse_block(b);
    tail_pass(b, size, true);
    gpu_draw_credit = 0;
    gpu_dma_resume_at = gpu_draw_cycle = psx_get_cycle_count();
    psx_video_timing_set_pal(video_mode & 1);
    // The widescreen scene state kept beside this state has nothing to reset while widescreen is off.
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    gr_set_dither(dither_enabled);
    if (source_gpu_queue_enabled) {
        gr_set_mask_bits(set_mask_bit, check_mask_bit);
        gr_set_texture_window(texture_window_value);
        gr_set_draw_offset(draw_offset_x, draw_offset_y);
        gr_set_semi_transparency(0, semi_transparency);
    }
    gr_vram_upload_set_open(gp0_state == 2 ? 1 : 0);
    g_gpu_ws.ws_nw_sync_target();
    return 1;
}

void gpu_snapshot_mask_present_helpers(void* block, uint32_t size) {
    if (!block || size < kBlockBytes) return;
    std::memset(static_cast<uint8_t*>(block) + 276, 0, 12);
}

int gpu_pass_checkpoint_save() {
    const uint32_t size = gpu_snapshot_bytes();
    if (size > sizeof(s_pass_regs)) return 0;
    write_block_to(s_pass_regs);
    s_pass_regs_len = size;
    s_pass_poll_count = gpustat_poll_count;
    s_pass_doff_min = g_doff_min_this;
    s_pass_doff_max = g_doff_max_this;
    s_pass_doff_cnt = g_doff_cnt_this;
    std::memcpy(s_pass_split_this, split_trace_this, sizeof(s_pass_split_this));
    return 1;
}

int gpu_pass_checkpoint_restore() {
    if (s_pass_regs_len == 0) return 0;
    parse_block(s_pass_regs);
    gpustat_poll_count = s_pass_poll_count;
    g_doff_min_this = s_pass_doff_min;
    g_doff_max_this = s_pass_doff_max;
    g_doff_cnt_this = s_pass_doff_cnt;
    std::memcpy(split_trace_this, s_pass_split_this, sizeof(s_pass_split_this));
    g_gpu_ws.gpu_pass_scene_transfer();
    resync_backend_after_pass();
    g_gpu_ws.ws_nw_sync_target();
    g_gpu_ws.gpu_pass_scene_transfer();
    s_pass_regs_len = 0;
    return 1;
}

uint64_t gpu_pass_state_hash() {
    if (gpu_snapshot_bytes() > sizeof(s_pass_regs)) return 0;
    uint8_t block[kBlockBytes];
    write_block_to(block);
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint8_t b : block) h = (h ^ b) * 0x100000001B3ull;
    return (h ^ gpustat_poll_count) * 0x100000001B3ull;
}

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(void* out) { gpu_snapshot_write(out); }

void gpu_cosim_dump(char* text, int size) {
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
    const I32 env[] = {{"texpage_x", &texpage_x},
                       {"texpage_y", &texpage_y},
                       {"semi_transparency", &semi_transparency},
                       {"texpage_colors", &texpage_colors},
                       {"dither_enabled", &dither_enabled},
                       {"draw_to_display", &draw_to_display},
                       {"texture_disable", &texture_disable}};
    for (const I32& i : env)
        if (!item(i.name, u32v(*i.v))) return;
    if (!item("texture_window_value", texture_window_value)) return;
    const I32 env2[] = {{"set_mask_bit", &set_mask_bit},
                        {"check_mask_bit", &check_mask_bit},
                        {"interlace_field", &interlace_field},
                        {"reverse_flag", &reverse_flag},
                        {"draw_area_left", &draw_area_left},
                        {"draw_area_top", &draw_area_top},
                        {"draw_area_right", &draw_area_right},
                        {"draw_area_bottom", &draw_area_bottom},
                        {"draw_offset_x", &draw_offset_x},
                        {"draw_offset_y", &draw_offset_y},
                        {"hres1", &hres1},
                        {"hres2", &hres2},
                        {"vres", &vres},
                        {"video_mode", &video_mode},
                        {"display_depth", &display_depth},
                        {"vertical_interlace", &vertical_interlace},
                        {"display_disabled", &display_disabled},
                        {"irq1_flag", &irq1_flag},
                        {"dma_direction", &dma_direction},
                        {"lcf", &lcf},
                        {"display_area_x", &display_area_x},
                        {"display_area_y", &display_area_y},
                        {"h_display_x1", &h_display_x1},
                        {"h_display_x2", &h_display_x2},
                        {"v_display_y1", &v_display_y1},
                        {"v_display_y2", &v_display_y2}};
    for (const I32& i : env2)
        if (!item(i.name, u32v(*i.v))) return;
    if (!item("gpuread_latch", gpuread_latch) || !item("gpuread_data_last", gpuread_data_last) ||
        !item("gp0_state", u32v(gp0_state)))
        return;
    for (int k = 0; k < 16; k++)
        if (!put(std::snprintf(at, static_cast<size_t>(left), " gp0_cmd_buf%d %08x", k, gp0_cmd_buf[k]))) return;
    if (!item("gp0_words_collected", u32v(gp0_words_collected)) || !item("gp0_words_needed", u32v(gp0_words_needed)) ||
        !item("gp0_next_source_addr", gp0_next_source_addr) || !item("gp0_cmd_source_addr", gp0_cmd_source_addr) ||
        !item("polyline_color", polyline_color) || !item("polyline_prev_x", u32v(polyline_prev_x)) ||
        !item("polyline_prev_y", u32v(polyline_prev_y)) || !item("polyline_prev_c", polyline_prev_c) ||
        !item("polyline_semi_trans", u32v(polyline_semi_trans)) || !item("polyline_has_prev", u32v(polyline_has_prev)))
        return;
    const char* const write_names[] = {"vram_write_x", "vram_write_y",   "vram_write_w",
                                       "vram_write_h", "vram_write_col", "vram_write_row"};
    for (int k = 0; k < 6; k++)
        if (!item(write_names[k], *kWrite16[k])) return;
    if (!item("vram_write_remaining", vram_write_remaining) || !item("vram_read_active", u32v(vram_read_active)))
        return;
    const char* const read_names[] = {"vram_read_x", "vram_read_y",   "vram_read_w",
                                      "vram_read_h", "vram_read_col", "vram_read_row"};
    for (int k = 0; k < 6; k++)
        if (!item(read_names[k], *kRead16[k])) return;
    put(std::snprintf(at, static_cast<size_t>(left), "\n"));
}
