// The launcher's window with its OpenGL 3.3 context, sized for the display it lands on, and the
// images it loads into textures. UI thread only.
#pragma once

#include <cstdint>

struct SDL_Window;

struct LauncherPlatform {
    SDL_Window* window;
    void* gl_context;
    int32_t logical_w, logical_h;  // what the UI lays out against
    int32_t pixel_w, pixel_h;      // the drawable
    float framebuffer_scale;       // pixels per logical unit
    float input_scale;             // window coordinates per logical unit
    uint8_t quit_request;          // the window is to close
    float ui_scale;                // the player's UI scale, 0 follows the desktop; kept by open
    uint8_t window_gone;           // open failed because the window was destroyed from outside
    // The size asked for at open and the size the display let it have there (logical units); a
    // window cut to fit keeps the size asked for, not the cut one, unless the player resized it.
    int32_t wanted_w, wanted_h, opened_w, opened_h;
};

struct LauncherTexture {
    uint32_t id;  // 0 for none
    int32_t width, height;
};

// Whether closing the platform (or failing to open it) shuts SDL down; on at start.
void launcher_platform_set_quit_sdl(int quit_sdl);
// 1 when the window and context are ready. width x height is the wanted UI size in logical units.
int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* p);
// The size to remember for the next open, in logical units: the wanted size while the window
// still has the size the display cut it to (or is maximized), else its own.
void launcher_platform_size_to_keep(const LauncherPlatform* p, int* width, int* height);
void launcher_platform_set_icon(LauncherPlatform* p, const char* path);
void launcher_platform_present(LauncherPlatform* p);
void launcher_platform_close(LauncherPlatform* p);
// The X11 window id and display (an X11 Display*) behind an SDL window; false when it has none.
bool launcher_platform_x11_window(SDL_Window* window, unsigned long* xid, void** display);

// The initial window size for a wanted size on an available area (both already without the
// margin); the wanted size when the area is not usable.
void launcher_platform_fit_size(int want_w, int want_h, int avail_w, int avail_h, int* out_w, int* out_h);

// 8-bit RGBA, rows top first, of a JPEG, PNG or TGA file; null when it cannot be read. Free with
// launcher_image_free.
uint8_t* launcher_image_load_rgba(const char* path, int* w, int* h);
void launcher_image_free(uint8_t* pixels);
LauncherTexture launcher_texture_load(const char* path);
// The top-left pixel's colour (within tolerance on each of red, green, blue) becomes transparent.
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
LauncherTexture launcher_texture_from_rgba(const uint8_t* rgba, int w, int h);
void launcher_texture_free(LauncherTexture* t);
// Makes every pixel matching the top-left colour within tolerance transparent (4 bytes a pixel).
void launcher_image_apply_colorkey(uint8_t* rgba, int w, int h, int tolerance);
