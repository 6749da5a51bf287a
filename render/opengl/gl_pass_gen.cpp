// In-between generations: up to three slots of pictures of one guest frame (image 0, the frame
// itself, plus one image per in-between pass, ascending by phase), promoted by the present path
// when the guest flips to their frame and shown blended around each present slot.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/png.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/host_clock.h"
#include "render/frame_timing.h"
#include "render/opengl/gl_interp_internal.h"
#include "render/opengl/gl_pass_gen_internal.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl_pass_generations.h"
#include "render/opengl_passes.h"
#include "render/opengl_present.h"
#include "render/render_pass_plan.h"
#include "render/render_thread_ring.h"

namespace {

constexpr int kSlots = 3;
// Image 0 plus at most 16 in-between images. The phase array and the texture rows are sized by
// this.
constexpr uint32_t kMaxImages = 17;
// 256 MiB for all slots together, not for each: gl_pass_generation_cap divides it by kSlots as
// well.
constexpr double kSlotBytes = 268435456.0;

// valid without promoted is a generation waiting for its flip; both set means it is the one being
// shown; neither means the slot is free. Textures live outside in s_pgen_tex, so wiping a slot
// keeps them for reuse.
struct GlGenerationSlot {
    int32_t valid, promoted;
    uint64_t seq, guest_cycle;
    int32_t capture_rect[4], pass_rect[4];
    int32_t capture_w, capture_h, wide;
    uint32_t images;
    // Ascending and parallel to the slot's row in s_pgen_tex. Entry 0 stays 0, the guest frame
    // itself.
    uint32_t phase[kMaxImages];
    int32_t period, flip_shown;
    double start, interval;
};

GlGenerationSlot s_pgen[kSlots];
GLuint s_pgen_tex[kSlots][kMaxImages];
int s_pgen_alloc_w[kSlots], s_pgen_alloc_h[kSlots];
// Textures created per slot. This can exceed the slot's images, since textures outlive the
// generation they were made for.
uint32_t s_pgen_alloc_n[kSlots];
// s_pgen_promote carries the choice from pass_gen_on_flip to pass_gen_on_interval; -1 means none.
// s_pgen_cur may still name a slot that has expired, so its valid flag has to be tested too.
int s_pgen_write = 0, s_pgen_cur = -1, s_pgen_promote = -1, s_pass_flip_shown = 0;
uint64_t s_pgen_seq = 0;
uint64_t s_pgen_promotions = 0, s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_expired = 0, s_pgen_unmatched = 0,
         s_pgen_early = 0, s_pgen_late = 0;
char s_pdump_dir[400];
int s_pdump_left = 0;
uint64_t s_pdump_gen = 0;
// The present crop the present path last captured, in VRAM pixels, and its output scale.
int s_crop[4] = {0, 0, 0, 0}, s_crop_scale = 1;

// The estimate holds only for presents of s_pass_cost_w x s_pass_cost_h; another size starts an
// empty model.
RenderPassCostModel s_pass_cost{};
int s_pass_cost_w = 0, s_pass_cost_h = 0;
uint64_t s_pass_cost_rewarms = 0;
// -1 until the first plan that gets far enough reads the environment variable.
int s_pass_budget_pct = -1;
uint64_t s_pass_ticks_accum = 0, s_idle_last = 0, s_present_last = 0, s_pass_last = 0;
// Compared with s_pass_allocs when the cost is noted, to tell passes that created textures from
// those that did not.
uint64_t s_pass_allocs_at_begin = 0;
GlPassPlanDiag s_pass_plan_diag{};
GLuint s_copy_read_fbo = 0, s_copy_draw_fbo = 0;

void take_context(const char* name) {
    if (s_rth_on && !rt_on_render_thread()) rth_hold(name);
}

// Bit i stands for slot i, promoted or not: slots 0 and 2 valid give 5.
uint32_t valid_mask() {
    uint32_t mask = 0;
    for (int i = 0; i < kSlots; i++)
        if (s_pgen[i].valid) mask |= 1u << i;
    return mask;
}

// Without a context the names are only forgotten. The recorded size is left alone, so a caller
// that changes it must store the new one.
void drop_textures(int slot) {
    if (s_ctx && s_pgen_alloc_n[slot]) glDeleteTextures(GLsizei(s_pgen_alloc_n[slot]), s_pgen_tex[slot]);
    std::memset(s_pgen_tex[slot], 0, sizeof s_pgen_tex[slot]);
    s_pgen_alloc_n[slot] = 0;
}

// Copies a texture-sized rectangle of a framebuffer into a texture at (0, 0).
void copy_into(GLuint texture, GLuint read_fbo, int x, int y, int w, int h) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void copy_texture(GLuint from, GLuint to, int w, int h) {
    if (!s_copy_read_fbo) glGenFramebuffers(1, &s_copy_read_fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_copy_read_fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, from, 0);
    glBindTexture(GL_TEXTURE_2D, to);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Detached while still bound: glDeleteTextures detaches only from bound framebuffers, so an
    // attachment left here would keep a deleted texture's storage alive.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Only the 4:3 surface is captured: generations of a native-wide surface are not made.
void pass_capture_into(GLuint texture, int slot) {
    const GlGenerationSlot& g = s_pgen[slot];
    hiw_flush();
    const int S = s_crop_scale;
    // The rectangle is in VRAM pixels and needs the scale, while capture_w and capture_h already
    // include it: at scale 4, x 320 is read from column 1280.
    copy_into(texture, s_hr_fbo, g.capture_rect[0] * S, g.capture_rect[1] * S, g.capture_w, g.capture_h);
}

// Names the step that pass_gen_reserve was at; it means something only after that call returned 0.
const char* s_reserve_resource = nullptr;

// Grows a slot to at least n textures of one size and never shrinks it. A new size drops all its
// textures first, pictures included.
int pass_gen_reserve(int slot, uint32_t n, int w, int h) {
    if (n > gl_pass_generation_cap(w, h)) {
        s_reserve_resource = "generation_slot_cap";
        return 0;
    }
    if (s_pgen_alloc_w[slot] != w || s_pgen_alloc_h[slot] != h) {
        drop_textures(slot);
        s_pgen_alloc_w[slot] = w;
        s_pgen_alloc_h[slot] = h;
    }
    while (s_pgen_alloc_n[slot] < n) {
        s_reserve_resource = "generation_texture";
        // Clears older errors so that the check after glTexImage2D speaks of this texture alone.
        gl_drain_errors();
        GLuint t = 0;
        glGenTextures(1, &t);
        if (!t) return 0;
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_pgen_tex[slot][s_pgen_alloc_n[slot]++] = t;
        s_pass_allocs++;
        if (glGetError() != GL_NO_ERROR) return 0;
    }
    return 1;
}

void pass_dump_generation(int slot) {
    const GlGenerationSlot& g = s_pgen[slot];
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(size_t(g.capture_w) * g.capture_h * 3);
    } catch (const std::bad_alloc&) {
        // The dump count is untouched here, so the next promotion tries again.
        return;
    }
    if (!s_copy_read_fbo) glGenFramebuffers(1, &s_copy_read_fbo);
    // Rows in the buffer are packed without padding. At width 321 a row is 963 bytes; the default
    // alignment of 4 would step 964 and run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (uint32_t i = 0; i < g.images; i++) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_copy_read_fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[slot][i], 0);
        glReadPixels(0, 0, g.capture_w, g.capture_h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // The hi-res target holds VRAM row 0 in its first row: the rows come back top first.
        char name[480];
        // Generation 7, image 2, phase 32768 becomes g007_02_a32768.png.
        std::snprintf(name, sizeof name, "%s/g%03llu_%02u_a%05u.png", s_pdump_dir,
                      static_cast<unsigned long long>(s_pdump_gen), i, g.phase[i]);
        const std::string png = psx_png_encode_rgb(rgb.data(), g.capture_w, g.capture_h);
        std::string error;
        if (!png.empty()) psx::atomic_write_file(std::filesystem::path(name), png, &error);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Arming a new dump does not restart this number, so a second dump into the same folder gets
    // new names.
    s_pdump_gen++;
    s_pdump_left--;
}

// Keeps the sequence number, which the slot choice still receives for free slots. Out-of-range
// indices, such as the -1 for no slot, are ignored.
void clear_slot(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    const GlGenerationSlot kept = s_pgen[slot];
    s_pgen[slot] = GlGenerationSlot{};
    s_pgen[slot].seq = kept.seq;
}

// Counter ticks per guest frame: 10,000,000 Hz at 50 frames gives 200,000. Returns 0 while the
// source rate is unknown.
double frame_ticks() {
    InterpPassView v{};
    interp_pass_view(&v);
    const double freq = double(SDL_GetPerformanceFrequency());
    return v.source_hz > 0.0 ? freq / v.source_hz : 0.0;
}

}  // namespace

// Images one slot may hold. 1280x960 takes 14,745,600 bytes for one image in each slot, so 18
// would fit and the limit of 17 applies; at 2560x1920 the result is 4. A huge size can give 0, and
// then even image 0 is refused.
uint32_t gl_pass_generation_cap(int w, int h) {
    if (w <= 0 || h <= 0) return kMaxImages;
    const double per = double(w) * double(h) * 4.0 * kSlots;
    const double cap = std::floor(kSlotBytes / per);
    return cap < double(kMaxImages) ? uint32_t(cap) : kMaxImages;
}

// The whole string must be a number from 5 to 100, otherwise the result is 80: "50" gives 50,
// while "50%" and "4" give 80.
int gl_pass_budget_percent(const char* value) {
    if (!value || !value[0]) return 80;
    char* end = nullptr;
    const long v = std::strtol(value, &end, 10);
    if (*end != 0 || v < 5 || v > 100) return 80;
    return int(v);
}

// The array needs room for one more entry. Position 0 is never displaced, and an equal phase goes
// after the existing one. Inserting 32768 into 0, 16384, 49152 returns 2; the caller must shift
// its textures the same way.
uint32_t gl_pass_insert_phase(uint32_t* phases, uint32_t images, uint32_t phase) {
    uint32_t pos = images;
    while (pos > 1 && phase < phases[pos - 1]) pos--;
    for (uint32_t i = images; i > pos; i--) phases[i] = phases[i - 1];
    phases[pos] = phase;
    return pos;
}

// With open_generation set, picks a slot and captures image 0; otherwise only checks that the pass
// belongs to the slot opened last. A return of 0 comes with a reason.
int pass_gen_begin(int open_generation, int period, int x, int y, int w, int h, const char** reason,
                   const char** resource, int* capture_w, int* capture_h) {
    // Taken before the reserve below, so textures made for image 0 count as allocations of this
    // pass.
    s_pass_allocs_at_begin = s_pass_allocs;
    InterpPassView v{};
    interp_pass_view(&v);
    if (open_generation) {
        const uint64_t seq[kSlots] = {s_pgen[0].seq, s_pgen[1].seq, s_pgen[2].seq};
        const int slot = render_pass_generation_write(s_pgen_cur, valid_mask(), seq, kSlots);
        if (slot >= 0) s_pgen_write = slot;
        const int S = s_out_scale > 1 ? s_out_scale : 1;
        // The frame being drawn: the pass rectangle's origin with the size the present shows.
        const int cw = s_crop[2] * S, ch = s_crop[3] * S;
        *capture_w = cw;
        *capture_h = ch;
        // Present refuses pictures of another size than the blend frames, so a mismatch stops here
        // before anything is captured. A 320x240 crop at scale 4 needs blend frames of 1280x960.
        // Before the first flip the crop is empty and also ends here.
        if (cw <= 0 || ch <= 0 || cw != v.w || ch != v.h) {
            *reason = "capture_size";
            return 0;
        }
        s_reserve_resource = nullptr;
        if (!pass_gen_reserve(s_pgen_write, 1, cw, ch)) {
            *resource = s_reserve_resource;
            *reason = "generation_reserve";
            return 0;
        }
        GlGenerationSlot& g = s_pgen[s_pgen_write];
        g = GlGenerationSlot{};
        g.seq = ++s_pgen_seq;
        // pass_gen_on_flip measures the generation's age from this.
        g.guest_cycle = psx_cycle_count;
        // Kept per slot, because the global flag may change before this generation meets its flip.
        const int flip_shown = s_pass_flip_shown;
        // When the flip is already shown, the picture lies at the displayed crop; otherwise it
        // lies where the pass draws. The size is the crop's in both cases.
        g.capture_rect[0] = flip_shown ? s_crop[0] : x;
        g.capture_rect[1] = flip_shown ? s_crop[1] : y;
        g.capture_rect[2] = s_crop[2];
        g.capture_rect[3] = s_crop[3];
        g.pass_rect[0] = x, g.pass_rect[1] = y, g.pass_rect[2] = w, g.pass_rect[3] = h;
        g.capture_w = cw;
        g.capture_h = ch;
        // A period of 0 would make the interval empty, and pass_gen_present would then refuse the
        // generation.
        g.period = period > 0 ? period : 1;
        g.flip_shown = flip_shown;
        // pass_capture_into reads the scale, the rectangle and the size from here and the slot, so
        // all are set before the capture.
        s_crop_scale = S;
        pass_capture_into(s_pgen_tex[s_pgen_write][0], s_pgen_write);
        g.images = 1;
        g.valid = 1;
        return 1;
    }
    // Passes outside any plan keep no picture.
    const GlGenerationSlot& g = s_pgen[s_pgen_write];
    if (!g.valid && !g.promoted) return 1;
    // In-between pictures join only a generation that still waits for its flip, and only with
    // exactly the rectangle it was opened with.
    if (!g.valid || g.promoted || g.pass_rect[0] != x || g.pass_rect[1] != y || g.pass_rect[2] != w ||
        g.pass_rect[3] != h) {
        *reason = "generation_state";
        return 0;
    }
    *capture_w = g.capture_w;
    *capture_h = g.capture_h;
    return 1;
}

// Adds the finished pass as one more image. Phase 0 is skipped because pass_gen_begin already took
// that picture; failed passes leave the generation as it was.
void pass_gen_end(uint32_t alpha_q16, int ok) {
    if (!alpha_q16 || !ok) return;
    const int slot = s_pgen_write;
    GlGenerationSlot& g = s_pgen[slot];
    // The insertion writes phase[images], so 16 is the last count that still fits; the second
    // limit is the memory cap.
    if (!g.valid || g.promoted || g.images > 16 || g.images >= gl_pass_generation_cap(g.capture_w, g.capture_h)) return;
    if (!pass_gen_reserve(slot, g.images + 1, g.capture_w, g.capture_h)) return;
    // Held aside because the shift below overwrites this entry. Passes may finish in any phase
    // order; textures and phases move together.
    const GLuint fresh = s_pgen_tex[slot][g.images];
    pass_capture_into(fresh, slot);
    const uint32_t pos = gl_pass_insert_phase(g.phase, g.images, alpha_q16);
    for (uint32_t i = g.images; i > pos; i--) s_pgen_tex[slot][i] = s_pgen_tex[slot][i - 1];
    s_pgen_tex[slot][pos] = fresh;
    g.images++;
}

// Records the new crop, clears waiting generations that are too old and picks the one this flip
// belongs to. The promotion itself waits for pass_gen_on_interval.
void pass_gen_on_flip(int sx, int sy, int w, int h, int scale, int source_path, int display_x, int display_y) {
    s_crop[0] = sx, s_crop[1] = sy, s_crop[2] = w, s_crop[3] = h;
    s_crop_scale = scale > 1 ? scale : 1;
    const uint64_t now = psx_cycle_count;
    // Guest cycles per VBlank: 33,868,800 Hz over 50 or 59.94 fields.
    const uint64_t vblank = gpu_video_standard_is_pal() ? 677376 : 565052;
    uint32_t candidates = 0;
    for (int i = 0; i < kSlots; i++) {
        GlGenerationSlot& g = s_pgen[i];
        if (!g.valid || g.promoted) continue;
        // The first test also keeps the unsigned subtraction from wrapping when the cycle count
        // has gone back. A period of 2 at 59.94 fields expires after 8 VBlanks, or 4,520,416
        // cycles.
        if (now < g.guest_cycle || now - g.guest_cycle > uint64_t(g.period) * 4 * vblank) {
            clear_slot(i);
            continue;
        }
        if (render_pass_gen_flip_matches(g.flip_shown, g.capture_rect[0], g.capture_rect[1], g.wide, g.capture_w,
                                         g.capture_h, display_x, display_y, source_path != 0 ? 1 : 0, w * scale,
                                         h * scale))
            candidates |= 1u << i;
    }
    const uint64_t seq[kSlots] = {s_pgen[0].seq, s_pgen[1].seq, s_pgen[2].seq};
    // Several generations may fit the same flip; the sequence numbers decide between them.
    s_pgen_promote = render_pass_generation_oldest(candidates, seq, kSlots);
    // The flip shows a frame without a generation, so the pictures on display are outdated. An
    // already expired slot is not counted as unmatched.
    if (s_pgen_promote < 0 && s_pgen_cur >= 0) {
        if (s_pgen[s_pgen_cur].valid) s_pgen_unmatched++;
        clear_slot(s_pgen_cur);
        s_pgen_cur = -1;
    }
}

void pass_gen_on_interval(double start, double length) {
    const int slot = s_pgen_promote;
    // Reset before anything else, so one flip promotes at most once.
    s_pgen_promote = -1;
    if (slot < 0) return;
    if (s_pgen_cur >= 0 && s_pgen_cur != slot) clear_slot(s_pgen_cur);
    s_pgen_cur = slot;
    GlGenerationSlot& g = s_pgen[slot];
    g.promoted = 1;
    g.start = start;
    // A generation spans period intervals: period 2 and length 200,000 give 400,000 ticks.
    g.interval = double(g.period) * length;
    // Image 0 was captured from the pass's own rectangle; the blend frame captured last takes its
    // place. With no frame held, the early capture stays.
    if (!g.flip_shown) {
        int cur = 0, prev = 0, valid = 0;
        interp_indices(&cur, &prev, &valid);
        if (valid) copy_texture(s_interp_tex[cur], s_pgen_tex[slot][0], g.capture_w, g.capture_h);
    }
    s_pgen_promotions++;
    // After the replacement above, so the dump holds the image 0 that will be shown.
    if (s_pdump_left > 0 && s_pdump_dir[0]) pass_dump_generation(slot);
}

// Returns 1 only when it drew; on 0 the caller must present another way.
int pass_gen_present(double now) {
    if (s_pgen_cur < 0) return 0;
    GlGenerationSlot& g = s_pgen[s_pgen_cur];
    InterpPassView v{};
    interp_pass_view(&v);
    if (!g.valid || !g.promoted || !(g.interval > 0.0) || g.wide != (v.source_path > 0 ? 1 : 0) || g.capture_w != v.w ||
        g.capture_h != v.h)
        return 0;
    // 0 at the start of the interval, 1 at its end: start 1000, interval 400 and now 1300 give
    // 0.75.
    const double position = (now - g.start) / g.interval;
    int a = 0, b = 0;
    float weight = 0.0f;
    // Clearing the slot while s_pgen_cur stays makes later calls stop at the valid test, so an
    // expiry counts once.
    if (!render_pass_gen_select_mode(g.phase, g.images, position, v.hold, &a, &b, &weight)) {
        s_pgen_expired++;
        clear_slot(s_pgen_cur);
        return 0;
    }
    // Tested after the selection, so a generation still expires while blending is suspended.
    if (!s_ctx || !v.enabled || v.suspended || v.valid == 0) return 0;
    interp_present_pair(s_pgen_tex[s_pgen_cur][a], s_pgen_tex[s_pgen_cur][b], weight, v.blend_mode);
    s_pgen_presents++;
    if (a != b) s_pgen_blends++;
    // Late means more than 1/64 of the interval past its end, 6,250 ticks for an interval of
    // 400,000.
    if (position > 65.0 / 64.0) s_pgen_late++;
    return 1;
}

// Drops waiting and shown generations alike, but keeps the textures and sequence numbers.
void pass_gen_reset() {
    for (int i = 0; i < kSlots; i++) {
        s_pgen[i].valid = 0;
        s_pgen[i].promoted = 0;
    }
    s_pgen_promote = -1;
    s_pgen_cur = -1;
}

// The names died with the context and are zeroed, not deleted: in a new context the same numbers
// could belong to other textures.
void pass_gen_forget_context() {
    for (int i = 0; i < kSlots; i++) {
        std::memset(s_pgen_tex[i], 0, sizeof s_pgen_tex[i]);
        s_pgen_alloc_n[i] = 0;
        s_pgen_alloc_w[i] = s_pgen_alloc_h[i] = 0;
    }
    s_copy_read_fbo = s_copy_draw_fbo = 0;
    pass_gen_reset();
}

int gl_renderer_pass_plan(int period, int offset, uint32_t* phases, uint32_t capacity, uint32_t* wanted) {
    take_context("pass_plan");
    if (wanted) *wanted = 0;
    uint64_t idle = 0, present = 0, intervals = 0;
    // Taken before any refusal, so the measurements restart even when no plan is made.
    interp_pass_take_accumulators(&idle, &present, &intervals);
    s_idle_last = idle;
    s_present_last = present;
    s_pass_last = s_pass_ticks_accum;
    s_pass_ticks_accum = 0;
    InterpPassView v{};
    interp_pass_view(&v);
    if (gl_renderer_pass_unavailable() || intervals == 0 || !phases || capacity == 0 || !(v.step > 0.0) ||
        !(v.interval_end > 0.0))
        return 0;
    if (s_pass_budget_pct < 0) s_pass_budget_pct = gl_pass_budget_percent(std::getenv("PSX_RENDER_PASS_BUDGET"));
    const double area = double(v.w) * double(v.h);
    uint32_t allowed = 16;
    if (area > 0.0) {
        // The same memory limit as gl_pass_generation_cap: 12 is 4 bytes times 3 slots. One image
        // is set aside for the frame itself, so 2560x1920 allows 3 passes.
        const double cap = std::floor(kSlotBytes / (area * 12.0));
        if (cap <= 1.0) return 0;
        allowed = uint32_t(std::min(cap, double(kMaxImages))) - 1;
    }
    const double ft = frame_ticks();
    const bool cost_here = s_pass_cost_w == v.w && s_pass_cost_h == v.h;
    RenderPassPlan plan{};
    plan.first_present = v.next_present;
    plan.present_interval = v.step;
    // The offset counts guest frames from the end of the current interval.
    plan.interval_start = v.interval_end + double(offset) * ft;
    plan.interval_length = double(period) * ft;
    plan.cost = cost_here ? render_pass_cost_estimate(&s_pass_cost) : 0.0;
    const double reserve = 2.0 * v.present_cost_ema;
    // Idle and present time less twice the average present: 900 idle, 300 present and an average
    // of 100 leave 1000 ticks.
    double spare = double(s_idle_last) + double(s_present_last) - reserve;
    if (spare < 0.0) spare = 0.0;
    plan.budget = render_pass_budget(spare, double(s_pass_last), plan.interval_length, s_pass_budget_pct / 100.0);
    plan.max_passes = std::min(capacity, allowed);
    uint32_t candidates = 0;
    int planned = render_pass_plan_phases(&plan, phases, &candidates);
    if (wanted) *wanted = candidates;
    // Plans a second time as if passes were free, overwriting the phases, so that a high estimate
    // alone does not hold them back.
    if (candidates && cost_here && render_pass_cost_note_plan(&s_pass_cost)) {
        s_pass_cost_rewarms++;
        plan.cost = 0.0;
        planned = render_pass_plan_phases(&plan, phases, &candidates);
    }
    const double ms = 1000.0 / double(SDL_GetPerformanceFrequency());
    GlPassPlanDiag& d = s_pass_plan_diag;
    d.plans++;
    d.frame = gl_renderer_pres_total();
    d.idle_ms = double(s_idle_last) * ms;
    d.present_ms = double(s_present_last) * ms;
    d.prior_pass_ms = double(s_pass_last) * ms;
    d.present_reserve_ms = reserve * ms;
    d.spare_ms = spare * ms;
    d.frame_ms = plan.interval_length * ms;
    d.cost_ms = plan.cost * ms;
    d.budget_ms = plan.budget * ms;
    d.wanted = candidates;
    d.planned = uint32_t(planned);
    // Counts plans where passes were wanted but the budget had nothing to give.
    if (planned == 0 && candidates && !(plan.budget > 0.0)) d.zero_credit_refusals++;
    return planned;
}

void gl_renderer_pass_plan_diag(GlPassPlanDiag* out) {
    if (out) *out = s_pass_plan_diag;
}

void gl_renderer_pass_note_cost(uint64_t ticks) {
    take_context("pass_note_cost");
    InterpPassView v{};
    interp_pass_view(&v);
    if (v.w != s_pass_cost_w || v.h != s_pass_cost_h) {
        s_pass_cost = RenderPassCostModel{};
        s_pass_cost_w = v.w;
        s_pass_cost_h = v.h;
    }
    render_pass_cost_add(&s_pass_cost, double(ticks), s_pass_allocs != s_pass_allocs_at_begin);
    // Summed until the next plan, which hands the total to the budget as prior pass time.
    s_pass_ticks_accum += ticks;
}

void gl_renderer_pass_service_presents() {
    take_context("pass_service_presents");
    // Presenting changes GL bindings, so nothing is shown while a pass is active.
    if (gl_renderer_pass_unavailable() || s_pass_active) return;
    for (;;) {
        uint64_t slot = 0;
        if (!interp_schedule_due(psx_host_counter(), &slot)) return;
        latency_ring_mark(2);
        // Blends for the scheduled time of the slot, not the moment of the call.
        const int shown = pass_gen_present(double(slot));
        latency_ring_mark(3);
        // The slot is not consumed, so it stays due in the schedule.
        if (!shown) return;
        interp_schedule_consume();
        s_pgen_early++;
    }
}

// Affects generations opened from now on; existing ones keep the value they copied.
int gl_renderer_pass_set_flip_shown(int shown) {
    take_context("pass_set_flip_shown");
    s_pass_flip_shown = shown ? 1 : 0;
    return s_pass_flip_shown;
}

void gl_renderer_pass_diag(GlPassDiag* out) {
    if (!out) return;
    take_context("pass_diag");
    *out = GlPassDiag{};
    out->promotions = s_pgen_promotions;
    out->pass_presents = s_pgen_presents;
    out->blended_presents = s_pgen_blends;
    out->expired = s_pgen_expired;
    out->unmatched_flips = s_pgen_unmatched;
    out->early_presents = s_pgen_early;
    const double freq = double(SDL_GetPerformanceFrequency());
    out->cost_us = freq > 0.0 ? uint64_t(render_pass_cost_estimate(&s_pass_cost) * 1e6 / freq) : 0;
    out->frame_images = s_pgen_cur >= 0 && s_pgen[s_pgen_cur].valid ? s_pgen[s_pgen_cur].images : 0;
    out->late_presents = s_pgen_late;
    out->cost_rewarms = s_pass_cost_rewarms;
}

// Counts every allocated texture, in use or not, at 4 bytes a pixel: three of 1280x960 are
// 14,745,600 bytes.
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
    take_context("pass_image_textures");
    uint32_t n = 0;
    uint64_t b = 0;
    for (int i = 0; i < kSlots; i++) {
        n += s_pgen_alloc_n[i];
        b += 4ull * s_pgen_alloc_n[i] * uint64_t(s_pgen_alloc_w[i]) * uint64_t(s_pgen_alloc_h[i]);
    }
    if (bytes) *bytes = b;
    return n;
}

// Writes out the next count promoted generations. A null or empty folder, or a count below 1,
// disarms.
void gl_renderer_pass_dump_arm(const char* folder, int count) {
    take_context("pass_dump_arm");
    if (folder && folder[0] && count > 0) {
        std::snprintf(s_pdump_dir, sizeof s_pdump_dir, "%s", folder);
        s_pdump_left = count;
    } else {
        s_pdump_dir[0] = 0;
        s_pdump_left = 0;
    }
}
