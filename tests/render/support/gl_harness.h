// In-process renderer tests with a hidden OpenGL context: the GPU brought up on the OpenGL backend
// in a window that is never shown (run the test binary through tests/support/with_x), and GP0/GP1
// traffic the way a game sends it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "render/opengl_renderer.h"

struct SDL_Window;

namespace rendertest {

struct GlHarness {
    // scale: the internal scale requested before the set-up; dual: CPU-authoritative dual mode.
    explicit GlHarness(int scale = 1, bool dual = false);
    ~GlHarness();
    GlHarness(const GlHarness&) = delete;
    GlHarness& operator=(const GlHarness&) = delete;

    bool ready = false;     // the OpenGL pipeline came up
    std::string setup_log;  // what the set-up printed
    SDL_Window* window = nullptr;

    // Shuts the renderer down and sets it up again on the same window; true when it came up.
    bool restart();
};

void gp0(std::initializer_list<uint32_t> words);
void gp1(uint32_t word);
// GP0 A0h with the pixels (w x h, row by row).
void upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels);
// GP0 C0h and GPUREAD: what a game reads back.
std::vector<uint16_t> read_back(int x, int y, int w, int h);
// The packed GPU words of a rectangle (gl_renderer_fbo_peek); empty when the peek fails.
std::vector<uint16_t> peek(int x, int y, int w, int h);
// The RGBA8 texel of the GPU surface at VRAM (x, y).
uint32_t surface_texel(int x, int y);
// A 320x240 15-bit display of VRAM 0,0 with drawing over the whole VRAM.
void display_320x240();

// Resizes the window and waits (up to half a second) until its drawable has that size.
void resize_window(SDL_Window* window, int w, int h);
// A swap for the present services that first reads the whole window into window_at_swap():
// RGBA, rows bottom first, as wide as the drawable.
int read_window_then_swap(SDL_Window* window);
const std::vector<uint8_t>& window_at_swap();
// Presents for reading back: a w x h drawable, swaps through read_window_then_swap, a 4:3 display
// aspect, gamma 1 and a 320x240 display. gl_present_services_defaults() undoes the swap.
void prepare_window_reads(SDL_Window* window, int w, int h);

// Coherence records written from sequence `from` on, as "kind x0,y0-x1,y1" lines.
std::vector<std::string> coherence_since(uint64_t from);
const char* coherence_kind_name(int kind);

}  // namespace rendertest
