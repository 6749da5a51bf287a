// The SDL video calls the host uses, named after their SDL3 counterparts and carried out with SDL2.
// Display numbers are SDL2 indices: 0 is the primary display, -1 an error.
#pragma once
#include <cstdint>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace sdl3 {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct DisplayMode {
    uint32_t format = 0;
    int w = 0, h = 0;
    float refresh_rate = 0.0f;
    float pixel_density = 1.0f;
    void* driverdata = nullptr;
};

enum : uint32_t {
    WINDOW_OPENGL = 0x2,
    WINDOW_HIDDEN = 0x8,
    WINDOW_BORDERLESS = 0x10,
    WINDOW_RESIZABLE = 0x20,
    WINDOW_MAXIMIZED = 0x80,
    WINDOW_ALLOW_HIGHDPI = 0x2000,
};

const char* GetError();
uint64_t GetTicks();
bool SetHint(const char* name, const char* value);
// Owned by SDL until SDL_Quit; "" when unknown.
const char* GetBasePath();

int GetPrimaryDisplay();
int GetDisplayForWindow(SDL_Window* window);
bool GetDisplayBounds(int display, Rect* out);
bool GetDisplayUsableBounds(int display, Rect* out);
bool GetCurrentDisplayMode(int display, DisplayMode* out);
bool GetDesktopDisplayMode(int display, DisplayMode* out);
std::vector<DisplayMode> GetFullscreenDisplayModes(int display);
bool GetClosestFullscreenDisplayMode(int display, int w, int h, float refresh_rate, bool include_high_density,
                                     DisplayMode* out);

uint32_t GetWindowFlags(SDL_Window* window);
void RestoreWindow(SDL_Window* window);
void MaximizeWindow(SDL_Window* window);
bool SyncWindow(SDL_Window* window);
void GetWindowPosition(SDL_Window* window, int* x, int* y);
void GetWindowSize(SDL_Window* window, int* w, int* h);
void GetWindowSizeInPixels(SDL_Window* window, int* w, int* h);
void SetWindowPosition(SDL_Window* window, int x, int y);
void SetWindowSize(SDL_Window* window, int w, int h);
void SetWindowBordered(SDL_Window* window, bool bordered);
void SetWindowResizable(SDL_Window* window, bool resizable);
bool SetWindowFullscreen(SDL_Window* window, bool fullscreen);
// Null selects the desktop mode (borderless desktop fullscreen when fullscreen is on).
bool SetWindowFullscreenMode(SDL_Window* window, const DisplayMode* mode);
bool CursorVisible();
void ShowCursor();
void HideCursor();
// pixels: RGBA bytes, pitch in bytes.
bool SetWindowIconRGBA(SDL_Window* window, void* pixels, int w, int h, int pitch);

bool GL_SetCoreProfile33();
// Double buffering with an 8-bit stencil buffer for the next context.
bool GL_SetDoubleBufferStencil8();
// Null with the reason in GetError() when the context cannot be made.
void* GL_CreateContext(SDL_Window* window);
bool GL_MakeCurrent(SDL_Window* window, void* context);
bool GL_DestroyContext(void* context);
void* GL_GetProcAddress(const char* name);
// 0 off, 1 vsync, -1 adaptive; false when the driver refuses it.
bool GL_SetSwapInterval(int interval);
bool GL_GetSwapInterval(int* interval);

SDL_Renderer* CreateRenderer(SDL_Window* window);
void DestroyRenderer(SDL_Renderer* renderer);
bool SetRenderVSync(SDL_Renderer* renderer, int vsync);
bool SetRenderLogicalPresentationLetterbox(SDL_Renderer* renderer, int w, int h);
SDL_Texture* CreateStreamingTextureARGB(SDL_Renderer* renderer, int w, int h);
void DestroyTexture(SDL_Texture* texture);
bool UpdateTexture(SDL_Texture* texture, const Rect* rect, const void* pixels, int pitch);
bool SetTextureScaleModeNearest(SDL_Texture* texture, bool nearest);
bool SetRenderDrawColor(SDL_Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
bool RenderClear(SDL_Renderer* renderer);
bool RenderTexture(SDL_Renderer* renderer, SDL_Texture* texture, const Rect* src, const Rect* dst);
bool RenderPresent(SDL_Renderer* renderer);
bool GetRenderOutputSize(SDL_Renderer* renderer, int* w, int* h);
// The whole render target as packed RGB bytes (width * 3 per row).
bool RenderReadPixelsRGB24(SDL_Renderer* renderer, std::vector<uint8_t>* out, int* w, int* h);

}  // namespace sdl3
