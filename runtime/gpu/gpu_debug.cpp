// Small records the debug server reads: transfer histories, shaded-quad capture, opcode counters.
#include <cstring>

#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"
#include "render/opengl_renderer.h"
#include "runtime/gpu/gpu_internal.h"

namespace {
// Records VRAM transfers and shaded quads in fixed buffers and hands them out through getters that
// take an index. A begin call opens an entry with the rectangle and the CPU registers of that
// moment, and the word calls that follow fill it in. The A0 history keeps its first 128 transfers
// and then takes no more, while the C0 history is a ring of the latest 256.
struct A0Entry {
    uint16_t x, y, w, h;
    uint32_t first[4];
    uint32_t word_count;
    uint32_t func;
    uint32_t sp, ra, s1, s2;
    uint32_t a0, a1;
    uint32_t frame;
    uint32_t stack[10];
};
struct C0Entry {
    uint16_t x, y, w, h;
    uint32_t func;
    uint32_t sp, s1;
    uint32_t first[4];
    uint32_t read_count;
    uint32_t frame;
};

A0Entry a0_history[128];
int32_t a0_history_count = 0;
C0Entry c0_history_fwd[256];
uint64_t c0_history_count_fwd = 0;
// The ring slot now receiving words, or -1 when no C0 transfer is open.
int32_t c0_capture_slot_fwd = -1;

int32_t sq_cap_armed = 0;
int32_t sq_cap_count = 0;
GpuShadedQuadRecord sq_cap_buf[32];

bool a0_index_ok(int index) { return index >= 0 && index < a0_history_count; }

int c0_held() { return c0_history_count_fwd < 256 ? static_cast<int>(c0_history_count_fwd) : 256; }

// Index 0 is the oldest entry held. After 300 transfers the ring has wrapped, so index 0 maps to
// (300 + 0) & 255 = 44, the slot due to be overwritten next.
int c0_slot(int index) {
    if (index < 0 || index >= c0_held()) return -1;
    if (c0_history_count_fwd <= 256) return index;
    return static_cast<int>((c0_history_count_fwd + static_cast<uint64_t>(index)) & 255);
}
}  // namespace

// Returns the slot that gpu_debug_a0_word needs for the data words, or -1 once 128 transfers are
// held; that function ignores -1.
int gpu_debug_a0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    if (a0_history_count > 127) return -1;
    A0Entry& e = a0_history[a0_history_count];
    // A reset zeroes just the counters, so an old entry must be wiped here or its word_count would
    // carry on.
    std::memset(&e, 0, sizeof(e));
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.func = g_debug_current_func_addr;
    e.frame = static_cast<uint32_t>(debug_frame_count());
    if (debug_cpu_ptr) {
        const uint32_t* r = debug_cpu_ptr->gpr;
        e.sp = r[29];
        e.ra = r[31];
        e.s1 = r[17];
        e.s2 = r[18];
        e.a0 = r[4];
        e.a1 = r[5];
        for (int i = 0; i < 10; i++) e.stack[i] = psx_read_word(e.sp + 4u * i);
    }
    return a0_history_count++;
}

void gpu_debug_a0_word(int slot, uint32_t word) {
    if (slot < 0 || slot >= 128) return;
    A0Entry& e = a0_history[slot];
    // The first four words are kept but all are counted: a transfer of 100 words ends with
    // word_count 100.
    if (e.word_count < 4) e.first[e.word_count] = word;
    e.word_count++;
}

void gpu_debug_c0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    const int slot = static_cast<int>(c0_history_count_fwd & 255);
    C0Entry& e = c0_history_fwd[slot];
    std::memset(&e, 0, sizeof(e));
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.func = g_debug_current_func_addr;
    if (debug_cpu_ptr) {
        e.sp = debug_cpu_ptr->gpr[29];
        e.s1 = debug_cpu_ptr->gpr[17];
    }
    e.frame = static_cast<uint32_t>(debug_frame_count());
    c0_history_count_fwd++;
    // Opening a transfer redirects the words to its slot, even if the previous one was never
    // marked as ended.
    c0_capture_slot_fwd = slot;
}

void gpu_debug_c0_word(uint32_t word, int ended) {
    if (c0_capture_slot_fwd >= 0 && c0_capture_slot_fwd <= 255) {
        C0Entry& e = c0_history_fwd[c0_capture_slot_fwd];
        if (e.read_count < 4) e.first[e.read_count] = word;
        e.read_count++;
    }
    // Closed after the word is stored, so the last word still counts towards its own entry.
    if (ended) c0_capture_slot_fwd = -1;
}

void gpu_debug_reset_histories() {
    a0_history_count = 0;
    c0_history_count_fwd = 0;
    c0_capture_slot_fwd = -1;
    sq_cap_armed = sq_cap_count = 0;
}

int gpu_get_a0_count() { return a0_history_count; }

// Index 0 is the first transfer since the last reset. The outputs are written without a null test
// and stay untouched when 0 is returned.
int gpu_get_a0_history(int index, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* first_word,
                       uint32_t* second_word, uint32_t* word_count) {
    if (!a0_index_ok(index)) return 0;
    const A0Entry& e = a0_history[index];
    *x = e.x;
    *y = e.y;
    *w = e.w;
    *h = e.h;
    *first_word = e.first[0];
    *second_word = e.first[1];
    *word_count = e.word_count;
    return 1;
}

int gpu_get_a0_extra(int index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stack_words[10]) {
    if (!a0_index_ok(index)) return 0;
    const A0Entry& e = a0_history[index];
    *func = e.func;
    *sp = e.sp;
    *ra = e.ra;
    *s1 = e.s1;
    std::memcpy(stack_words, e.stack, sizeof(e.stack));
    return 1;
}

int gpu_get_a0_src(int index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
    if (!a0_index_ok(index)) return 0;
    const A0Entry& e = a0_history[index];
    *s2 = e.s2;
    *a0 = e.a0;
    *a1 = e.a1;
    *frame = e.frame;
    return 1;
}

// The total keeps growing past 256, while gpu_get_c0_count stops there and bounds the valid
// indexes.
uint64_t gpu_get_c0_total() { return c0_history_count_fwd; }
int gpu_get_c0_count() { return c0_held(); }

int gpu_get_c0_history(int index, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* s1, uint32_t* first_word, uint32_t* second_word, uint32_t* read_count) {
    const int slot = c0_slot(index);
    if (slot < 0) return 0;
    const C0Entry& e = c0_history_fwd[slot];
    *x = e.x;
    *y = e.y;
    *w = e.w;
    *h = e.h;
    *func = e.func;
    *sp = e.sp;
    *s1 = e.s1;
    *first_word = e.first[0];
    *second_word = e.first[1];
    *read_count = e.read_count;
    return 1;
}

// An index that is not held gives 0, the same value as an entry recorded in frame 0.
uint32_t gpu_get_c0_frame(int index) {
    const int slot = c0_slot(index);
    return slot < 0 ? 0 : c0_history_fwd[slot].frame;
}

void gpu_arm_shaded_quad_capture() {
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

// Reading disarms the capture, so the records stay still while the caller uses them. The pointer
// leads to the static buffer, which a newly armed capture writes over from the start.
int gpu_get_shaded_quad_capture(const GpuShadedQuadRecord** out) {
    sq_cap_armed = 0;
    if (out) *out = sq_cap_buf;
    return sq_cap_count;
}

uint32_t gpu_get_opcode_count(uint32_t opcode) { return gpu_state().gp0_opcode_count[opcode & 255]; }

int psx_mod_texture_banks_supported() { return (gr_backend() == 1 && gl_renderer_texture_banks_supported()) ? 1 : 0; }

void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total() { return 0; }
uint32_t gpu_gp0_ring_capacity() { return 0; }
uint32_t gpu_gp0_ring_max_words() { return 12; }
int gpu_gp0_ring_dump_frame(uint32_t, char*, int) { return 0; }
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
    if (first) *first = 0;
    if (last) *last = 0;
}

void gpu_debug_capture_shaded_quad(const int x[4], const int y[4], const uint32_t colour[4]) {
    // Full at 32 quads: later ones are dropped, so the capture holds the first ones drawn after
    // arming.
    if (!sq_cap_armed || sq_cap_count >= 32) return;
    GpuShadedQuadRecord& r = sq_cap_buf[sq_cap_count++];
    for (int i = 0; i < 4; i++) {
        r.x[i] = x[i];
        r.y[i] = y[i];
        // Drops the top byte, leaving the 24 colour bits.
        r.colour[i] = colour[i] & 0xFFFFFF;
    }
}

void gpu_get_vblank_debug(GpuVblankDebug* out) {
    if (!out) return;
    const GpuState& gpu = gpu_state();
    out->pollhack_vblanks = gpu.pollhack_vblank_count;
    out->doff_min_last = gpu.doff_min_last;
    out->doff_max_last = gpu.doff_max_last;
    out->doff_cnt_last = static_cast<uint32_t>(gpu.doff_cnt_last);
}
