/*
 * Drives the GPU through GP0 and GP1 words on the OpenGL backend and reads results from three
 * places: VRAM through the GPU's own transfer commands, the renderer's surfaces, and the window
 * just before a swap. The constructor selects the backend and options first, then makes the
 * window, then the context. The free functions take no harness, because they act on the
 * process-wide GPU and the current GL context, so one has to be up before they are called. Pixels
 * read at a swap land in one static buffer.
 */
#include "gl_harness.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/sdl3_video.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl_present.h"

namespace rendertest {

namespace {

bool set_up(SDL_Window* window, std::string* log) {
    // gtest allows one stdout capture at a time, so a test must end its own capture before it
    // builds or restarts a harness.
    testing::internal::CaptureStdout();
    const bool ok = gl_renderer_init_context(window) == 1;
    *log = testing::internal::GetCapturedStdout();
    return ok;
}

}  // namespace

GlHarness::GlHarness(int scale, bool dual) {
    gl_renderer_hooks_install();
    gr_set_backend(1);
    gpu_set_draw_timing(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    gpu_set_gp0_source(0xFFFFFFFFu);
    gr_set_scale(scale);
    gl_renderer_set_cpu_auth_dual(dual ? 1 : 0);
    // Once per process: SDL counts a subsystem's users in 8 bits, so an init per case wraps after
    // 256 and the next one starts video afresh under the live window and its OpenGL state.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // Nothing is thrown: ready stays false and the reason is in setup_log, so a test has to
        // check ready before it draws.
        setup_log = std::string("SDL video: ") + SDL_GetError();
        return;
    }
    // SDL reads the GL attributes when it creates the window, so the profile has to be chosen
    // before SDL_CreateWindow.
    sdl3::GL_SetCoreProfile33();
    window = SDL_CreateWindow("renderer test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        setup_log = std::string("window: ") + SDL_GetError();
        return;
    }
    ready = set_up(window, &setup_log);
}

// SDL's video stays up until the process ends: unloading the GL driver would leave its own
// allocations without an owner for the leak checker to find.
GlHarness::~GlHarness() {
    // The renderer goes down while its window still exists. The window is null when the
    // constructor returned early.
    gl_renderer_shutdown();
    if (window) SDL_DestroyWindow(window);
    gr_set_backend(0);
}

bool GlHarness::restart() {
    gl_renderer_shutdown();
    ready = set_up(window, &setup_log);
    return ready;
}

void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

void gp1(uint32_t word) { gpu_write_gp1(word); }

void upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels) {
    gp0({0xA0000000u, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w)});
    const size_t n = size_t(w) * size_t(h);
    // Two pixels travel in each word, the first in the low half. Missing pixels are sent as 0 so
    // that the GPU gets every word the size announced: 3 x 1 takes two words, the last half empty.
    for (size_t i = 0; i < n; i += 2) {
        const uint32_t lo = i < pixels.size() ? pixels[i] : 0, hi = i + 1 < pixels.size() ? pixels[i + 1] : 0;
        gpu_write_gp0(lo | hi << 16);
    }
}

std::vector<uint16_t> read_back(int x, int y, int w, int h) {
    gp0({0xC0000000u, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w)});
    std::vector<uint16_t> out;
    const size_t n = size_t(w) * size_t(h);
    while (out.size() < n) {
        const uint32_t word = gpu_read_gpuread();
        out.push_back(uint16_t(word));
        // An odd total leaves a padding half in the last word, which is dropped: 3 x 3 reads five
        // words and keeps nine pixels.
        if (out.size() < n) out.push_back(uint16_t(word >> 16));
    }
    return out;
}

std::vector<uint16_t> peek(int x, int y, int w, int h) {
    std::vector<uint16_t> out(size_t(w > 0 ? w : 1) * size_t(h > 0 ? h : 1));
    if (!gl_renderer_fbo_peek(x, y, w, h, out.data())) out.clear();
    return out;
}

uint32_t surface_texel(int x, int y) {
    uint32_t px = 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    // A VRAM pixel covers s_hr_scale texels each way and its first one is read: at scale 4, VRAM
    // (10, 3) is texel (40, 12).
    glReadPixels(x * s_hr_scale, y * s_hr_scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

void display_320x240() {
    gp1(0x08000001u);
    gp1(0x05000000u);
    // GP1 06h holds two 12-bit clocks, 0x260 and 0xC60: 2560 clocks at 8 a pixel make 320. GP1 07h
    // holds two 10-bit lines, 16 and 256, which make 240.
    gp1(0x06C60260u);
    gp1(0x07040010u);
    gp1(0x03000000u);
    gp0({0xE3000000u, 0xE407FFFFu, 0xE5000000u});
}

const char* coherence_kind_name(int kind) {
    static const char* const kNames[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
    // The bound has to follow the table, whose last index is 11.
    return kind >= 1 && kind <= 11 ? kNames[kind] : "?";
}

std::vector<std::string> coherence_since(uint64_t from) {
    std::vector<std::string> out;
    for (uint64_t n = from; n < gl_renderer_coh_total(); n++) {
        GlCoherenceRecord r{};
        // A record that can't be fetched is skipped, so there may be fewer lines than sequence
        // numbers.
        if (!gl_renderer_coh_get(n, &r)) continue;
        char line[96];
        std::snprintf(line, sizeof line, "%s %d,%d-%d,%d", coherence_kind_name(r.kind), r.x0, r.y0, r.x1, r.y1);
        out.emplace_back(line);
    }
    return out;
}

namespace {
std::vector<uint8_t> s_window_at_swap;
}  // namespace

void resize_window(SDL_Window* window, int w, int h) {
    SDL_SetWindowSize(window, w, h);
    for (int i = 0; i < 50; i++) {
        // The new size arrives through window events, so they are pumped before each look. Running
        // out of tries is not reported.
        SDL_PumpEvents();
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(window, &dw, &dh);
        if (dw == w && dh == h) break;
        SDL_Delay(10);
    }
}

int read_window_then_swap(SDL_Window* window) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    s_window_at_swap.assign(size_t(w) * size_t(h) * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Read before the swap, because the back buffer's contents are undefined after it.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_window_at_swap.data());
    SDL_GL_SwapWindow(window);
    return 1;
}

// A later swap changes this buffer in place, so copy it to compare two frames.
const std::vector<uint8_t>& window_at_swap() { return s_window_at_swap; }

void prepare_window_reads(SDL_Window* window, int w, int h) {
    GlPresentServices s = gl_present_services_defaults();
    s.swap_window = read_window_then_swap;
    g_gl_present_services = s;
    resize_window(window, w, h);
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_post_gamma(1.0f);
    display_320x240();
}

}  // namespace rendertest
