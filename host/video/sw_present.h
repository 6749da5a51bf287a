// The software presentation path (SDL 2D renderer, one streaming texture) and screenshots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/png.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct GpuDisplayInfo;

extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern int sdl_texture_width, sdl_texture_height;
extern uint32_t* sdl_pixel_buf;
extern uint64_t sdl_pixel_buf_capacity;
extern int g_logical_w;
extern int g_video_aa;
extern int g_present_slow_count;
extern int g_video_fmv_crop, g_video_depth24_trailing_margin, g_video_depth24_trailing_margin_set;
extern int s_d24_cutover_blank;

SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int flags);
int ensure_sw_sdl_present();
int ensure_sdl_present_texture(int width, int height);
bool ensure_sdl_pixel_buf_capacity(uint64_t pixels);
int depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* dst, uint32_t pitch);

struct SwRect {
    int x, y, w, h;
};
// Where a staged picture lands in logical coordinates.
SwRect sw_present_dest_rect(int scale, int logical_w, bool boxed, int output_height);
// Uploads the staged w x h image from sdl_pixel_buf and presents it.
void sw_present_compose(int w, int h, bool boxed, int output_height, bool depth24);
// Stages the GPU's displayed picture into sdl_pixel_buf; false when the display is off or empty.
bool sw_present_stage_display(int* w, int* h, int* output_height, bool* depth24);
// The on-screen display and the rewind panel over the picture just drawn.
void sw_present_draw_overlays(SDL_Renderer* renderer);
// Presents the last composed picture again with the overlays of now (pause loops); false without a
// software renderer.
bool sw_present_hold_again();
void software_present_with_telemetry(SDL_Renderer* renderer);
void software_present_capture(SDL_Renderer* renderer);
void sw_present_session_reset();
// Releases the renderer, texture and staging buffer (session end).
void sw_present_shutdown();
