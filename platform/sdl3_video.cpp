/*
 * Offers SDL3-style window, display, OpenGL and renderer calls on top of SDL2. Most are thin
 * wrappers that turn SDL2's zero-for-success results into true and convert rectangles and display
 * modes between the two sets of types. The state kept here is the cached base path and a mark on
 * each window that asked for desktop fullscreen. SetWindowFullscreenMode sets or clears that mark
 * and SetWindowFullscreen reads it, so the mode is chosen before fullscreen is switched on.
 */
#include "platform/sdl3_video.h"

#include <SDL.h>

#include <cstring>

namespace sdl3 {
namespace {
// driverdata is carried along untouched so that a mode listed by SDL2 can be handed back to it
// through to_sdl.
DisplayMode from_sdl(const SDL_DisplayMode& m) {
    DisplayMode d;
    d.format = m.format;
    d.w = m.w;
    d.h = m.h;
    d.refresh_rate = float(m.refresh_rate);
    d.pixel_density = 1.0f;  // SDL2 modes carry no density
    d.driverdata = m.driverdata;
    return d;
}
SDL_DisplayMode to_sdl(const DisplayMode& d) {
    SDL_DisplayMode m{};
    m.format = d.format;
    m.w = d.w;
    m.h = d.h;
    // SDL2 has whole-number rates, so the value is rounded: 59.94 becomes 60, where plain
    // truncation would give 59.
    m.refresh_rate = int(d.refresh_rate + 0.5f);
    m.driverdata = d.driverdata;
    return m;
}
SDL_Rect to_sdl(const Rect& r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }
}  // namespace

const char* GetError() { return SDL_GetError(); }
uint64_t GetTicks() { return SDL_GetTicks64(); }
bool SetHint(const char* name, const char* value) { return SDL_SetHint(name, value) == SDL_TRUE; }
const char* GetBasePath() {
    // SDL_GetBasePath allocates a new string on each call. One is kept for the life of the
    // program, so callers may hold the pointer and must not free it. After a failure the next call
    // tries again.
    static char* cached = nullptr;
    if (!cached) cached = SDL_GetBasePath();
    return cached ? cached : "";
}

// SDL2 numbers displays from 0 and takes the first as primary. The -1 for no display is accepted
// by the display queries below, which then fail or return an empty list.
int GetPrimaryDisplay() { return SDL_GetNumVideoDisplays() > 0 ? 0 : -1; }
int GetDisplayForWindow(SDL_Window* window) { return window ? SDL_GetWindowDisplayIndex(window) : -1; }
bool GetDisplayBounds(int display, Rect* out) {
    SDL_Rect r;
    // out is written on success alone, so a caller's defaults survive a failure.
    if (display < 0 || SDL_GetDisplayBounds(display, &r) != 0) return false;
    *out = Rect{r.x, r.y, r.w, r.h};
    return true;
}
bool GetDisplayUsableBounds(int display, Rect* out) {
    SDL_Rect r;
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) return false;
    *out = Rect{r.x, r.y, r.w, r.h};
    return true;
}
bool GetCurrentDisplayMode(int display, DisplayMode* out) {
    SDL_DisplayMode m;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &m) != 0) return false;
    *out = from_sdl(m);
    return true;
}
bool GetDesktopDisplayMode(int display, DisplayMode* out) {
    SDL_DisplayMode m;
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &m) != 0) return false;
    *out = from_sdl(m);
    return true;
}
std::vector<DisplayMode> GetFullscreenDisplayModes(int display) {
    std::vector<DisplayMode> modes;
    const int n = display < 0 ? 0 : SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; i++) {
        SDL_DisplayMode m;
        // A mode that cannot be read is skipped, so positions in the result need not match SDL2's
        // mode indices.
        if (SDL_GetDisplayMode(display, i, &m) == 0) modes.push_back(from_sdl(m));
    }
    return modes;
}
bool GetClosestFullscreenDisplayMode(int display, int w, int h, float refresh_rate, bool, DisplayMode* out) {
    if (display < 0) return false;
    SDL_DisplayMode want{};
    want.w = w;
    want.h = h;
    want.refresh_rate = int(refresh_rate + 0.5f);
    SDL_DisplayMode got;
    // SDL2 looks for a mode at least as large as the one asked for and returns null when all are
    // smaller. The zero format in want leaves the pixel format to the desktop's.
    if (!SDL_GetClosestDisplayMode(display, &want, &got)) return false;
    *out = from_sdl(got);
    return true;
}

uint32_t GetWindowFlags(SDL_Window* window) { return SDL_GetWindowFlags(window); }
void RestoreWindow(SDL_Window* window) { SDL_RestoreWindow(window); }
void MaximizeWindow(SDL_Window* window) { SDL_MaximizeWindow(window); }
bool SyncWindow(SDL_Window*) {
    // Lets SDL2 take in pending window events, so that sizes and flags read next are more recent.
    // It does not wait for the window manager, and true is no proof that a change has happened.
    SDL_PumpEvents();
    return true;
}
void GetWindowPosition(SDL_Window* window, int* x, int* y) { SDL_GetWindowPosition(window, x, y); }
void GetWindowSize(SDL_Window* window, int* w, int* h) { SDL_GetWindowSize(window, w, h); }
void GetWindowSizeInPixels(SDL_Window* window, int* w, int* h) { SDL_GetWindowSizeInPixels(window, w, h); }
void SetWindowPosition(SDL_Window* window, int x, int y) { SDL_SetWindowPosition(window, x, y); }
void SetWindowSize(SDL_Window* window, int w, int h) { SDL_SetWindowSize(window, w, h); }
void SetWindowBordered(SDL_Window* window, bool bordered) {
    SDL_SetWindowBordered(window, bordered ? SDL_TRUE : SDL_FALSE);
}
void SetWindowResizable(SDL_Window* window, bool resizable) {
    SDL_SetWindowResizable(window, resizable ? SDL_TRUE : SDL_FALSE);
}
bool SetWindowFullscreen(SDL_Window* window, bool fullscreen) {
    // SDL2 keeps the chosen mode separately; FULLSCREEN uses it, FULLSCREEN_DESKTOP ignores it.
    const bool desktop = SDL_GetWindowData(window, "kestrivel.desktop") != nullptr;
    // A marked window covers the desktop at its current resolution; an unmarked one may switch the
    // display to the mode set on the window. Zero returns it to windowed.
    const Uint32 flag = fullscreen ? (desktop ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN) : 0;
    return SDL_SetWindowFullscreen(window, flag) == 0;
}
bool SetWindowFullscreenMode(SDL_Window* window, const DisplayMode* mode) {
    // Only the address matters: it is a non-null value to hang on the window, and being static it
    // stays valid as long as any window.
    static char marker;
    if (!mode) {
        SDL_SetWindowData(window, "kestrivel.desktop", &marker);
        return true;
    }
    // The mark must go when a real mode is given, or SetWindowFullscreen would still pick desktop
    // fullscreen and ignore that mode.
    SDL_SetWindowData(window, "kestrivel.desktop", nullptr);
    SDL_DisplayMode m = to_sdl(*mode);
    return SDL_SetWindowDisplayMode(window, &m) == 0;
}
bool CursorVisible() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }
void ShowCursor() { SDL_ShowCursor(SDL_ENABLE); }
void HideCursor() { SDL_ShowCursor(SDL_DISABLE); }
bool SetWindowIconRGBA(SDL_Window* window, void* pixels, int w, int h, int pitch) {
    // The surface borrows pixels without copying them. RGBA32 means bytes in the order R, G, B, A
    // on either endianness, and pitch is the bytes per row, at least w * 4.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, pitch, SDL_PIXELFORMAT_RGBA32);
    if (!s) return false;
    SDL_SetWindowIcon(window, s);
    // SDL2 has made its own copy of the icon by now, so both the surface and the caller's pixels
    // may be released.
    SDL_FreeSurface(s);
    return true;
}

// Attributes apply to what is created afterwards, so this belongs before the window and its
// context. Using &= rather than && tries each setting even when an earlier one failed; the result
// is true only if all were accepted.
bool GL_SetCoreProfile33() {
    bool ok = SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE) == 0;
    ok &= SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3) == 0;
    ok &= SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3) == 0;
    ok &= SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1) == 0;
    ok &= SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8) == 0;
    return ok;
}

// The same buffers without asking for a version or profile, which are left as they were.
bool GL_SetDoubleBufferStencil8() {
    bool ok = SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1) == 0;
    ok &= SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8) == 0;
    return ok;
}
void* GL_CreateContext(SDL_Window* window) { return SDL_GL_CreateContext(window); }
bool GL_MakeCurrent(SDL_Window* window, void* context) { return SDL_GL_MakeCurrent(window, context) == 0; }
bool GL_DestroyContext(void* context) {
    SDL_GL_DeleteContext(context);
    return true;
}
void* GL_GetProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }
bool GL_SetSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }
// SDL2 answers the interval without a failure indication.
bool GL_GetSwapInterval(int* interval) {
    *interval = SDL_GL_GetSwapInterval();
    return true;
}

// Index -1 lets SDL2 pick the first suitable driver. No flags are passed, so vertical sync is left
// to SetRenderVSync.
SDL_Renderer* CreateRenderer(SDL_Window* window) { return SDL_CreateRenderer(window, -1, 0); }
void DestroyRenderer(SDL_Renderer* renderer) {
    if (renderer) SDL_DestroyRenderer(renderer);
}
bool SetRenderVSync(SDL_Renderer* renderer, int vsync) { return SDL_RenderSetVSync(renderer, vsync) == 0; }
bool SetRenderLogicalPresentationLetterbox(SDL_Renderer* renderer, int w, int h) {
    // SDL2 scales this size to the output with its proportions kept and bars at the sides; 0 by 0
    // turns the scaling off.
    return SDL_RenderSetLogicalSize(renderer, w, h) == 0;
}
SDL_Texture* CreateStreamingTextureARGB(SDL_Renderer* renderer, int w, int h) {
    // Each pixel is a 32-bit value 0xAARRGGBB, so on a little-endian machine the bytes lie as B,
    // G, R, A.
    return SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
}
void DestroyTexture(SDL_Texture* texture) {
    if (texture) SDL_DestroyTexture(texture);
}
bool UpdateTexture(SDL_Texture* texture, const Rect* rect, const void* pixels, int pitch) {
    SDL_Rect r;
    // r is filled only for a given rectangle; otherwise null is passed on, which means the whole
    // texture.
    if (rect) r = to_sdl(*rect);
    return SDL_UpdateTexture(texture, rect ? &r : nullptr, pixels, pitch) == 0;
}
bool SetTextureScaleModeNearest(SDL_Texture* texture, bool nearest) {
    return SDL_SetTextureScaleMode(texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear) == 0;
}
bool SetRenderDrawColor(SDL_Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return SDL_SetRenderDrawColor(renderer, r, g, b, a) == 0;
}
bool RenderClear(SDL_Renderer* renderer) { return SDL_RenderClear(renderer) == 0; }
bool RenderTexture(SDL_Renderer* renderer, SDL_Texture* texture, const Rect* src, const Rect* dst) {
    SDL_Rect s, d;
    if (src) s = to_sdl(*src);
    if (dst) d = to_sdl(*dst);
    // A null src takes the whole texture and a null dst fills the whole render target.
    return SDL_RenderCopy(renderer, texture, src ? &s : nullptr, dst ? &d : nullptr) == 0;
}
bool RenderPresent(SDL_Renderer* renderer) {
    SDL_RenderPresent(renderer);
    return true;
}
bool GetRenderOutputSize(SDL_Renderer* renderer, int* w, int* h) {
    return SDL_GetRendererOutputSize(renderer, w, h) == 0;
}
// Call it after drawing and before RenderPresent, since the back buffer's content is undefined
// once presented. w and h are set only on success, but out may already have been resized when the
// read fails.
bool RenderReadPixelsRGB24(SDL_Renderer* renderer, std::vector<uint8_t>* out, int* w, int* h) {
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return false;
    // The logical size narrows the read to its viewport; the whole target is wanted.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderSetViewport(renderer, nullptr);
    // Three bytes a pixel with no padding between rows: 640 by 480 takes 921600 bytes with a pitch
    // of 1920.
    out->assign(size_t(ow) * size_t(oh) * 3, 0);
    const SDL_Rect whole{0, 0, ow, oh};
    const bool ok = SDL_RenderReadPixels(renderer, &whole, SDL_PIXELFORMAT_RGB24, out->data(), ow * 3) == 0;
    // Restored before the result is tested, so a failed read does not leave later drawing
    // unscaled.
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(renderer, lw, lh);
    if (!ok) return false;
    *w = ow;
    *h = oh;
    return true;
}

}  // namespace sdl3
