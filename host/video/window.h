// The game window: initial size for an aspect, OpenGL attributes, window modes and the icon.
#pragma once
#include <cstdint>
#include <string>

#include "host/state/host_state.h"

struct SDL_Window;

struct PsxWindowFullscreen {
    int32_t mode = 0;  // 0 windowed, 1 borderless desktop, 2 exclusive
    int32_t saved_x = 0, saved_y = 0;
    int32_t saved_w = 0, saved_h = 0;
    uint8_t saved_maximized = 0;
    uint8_t saved_bordered = 1;
    uint8_t saved_resizable = 1;
    uint8_t saved_cursor_visible = 1;
};

extern PsxWindowFullscreen s_window_fullscreen;
extern int g_video_aspect_num, g_video_aspect_den;

void clamp_window_aspect(int* w, int* h, int num, int den);
// The same rule over given usable bounds (null: none).
void clamp_window_aspect_in(int* w, int* h, int num, int den, const int* usable_w, const int* usable_h);
void configure_core_gl_context_attributes();
int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int mode);
int psx_sdl_display_pixel_height(SDL_Window* window);
std::string psx_window_icon_path(const char* argv0);
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
