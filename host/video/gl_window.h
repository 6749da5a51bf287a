// The OpenGL renderer presenting in the game window: bringing it up on the window, handing it the
// host's image sources and shot slot, and the picture of each frame.
#pragma once

#include <cstdint>

struct SDL_Window;
struct GpuDisplayInfo;

// Creates the context on the window; true when the window now presents through OpenGL.
bool gl_window_open(SDL_Window* window);
bool gl_window_active();
void gl_window_close();
// Presents a frame whose display is on: the VRAM display area, or a CPU-composed image (24-bit
// movies and placed canvases) of `pixels`, w x h.
// boxed keeps the picture at 4:3 inside a wider window.
void gl_window_present_vram(const GpuDisplayInfo& info, int w, int h, bool boxed);
// The native-wide surface of the display, h rows; false when there is none to show.
bool gl_window_present_wide(const GpuDisplayInfo& info, int h);
void gl_window_present_image(const uint32_t* pixels, int w, int h, bool depth24);
// A state load starts a new movie timeline: HD movie tracking searches again.
void gl_window_new_timeline();
