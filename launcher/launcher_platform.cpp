/*
 * Opens the launcher's SDL window with an OpenGL context, fits it to the display, and turns
 * picture files or raw pixels into textures. Opening runs in two passes: a size is fitted before
 * the window exists, then the window is resized and placed once its real display, scale and
 * borders are known. The metrics refreshed in between link window coordinates, drawable pixels and
 * the logical units of the UI. Picture files pass a size and kind check before stb_image decodes
 * them, and textures can be made or freed only while the context is current. One flag, set ahead
 * of time, decides whether closing also shuts SDL down.
 */
#include "launcher/launcher_platform.h"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "launcher/launcher_desktop_scale.h"
#include "launcher/launcher_services.h"
#include "platform/dynlib.h"
#include "platform/input_file.h"
#include "platform/x11_errors.h"

namespace {

// Textures repeat by default, and linear filtering would then blend the opposite edge into a
// picture's border.
constexpr GLenum kClampToEdge = 0x812F;
// Equals 4096 * 4096, which is 64 MiB once decoded to 4 bytes a pixel. It limits the area only, so
// 8192 x 2048 passes too.
constexpr long kMaxTexturePixels = 16777216;

bool s_quit_sdl = true;

// Usable size from LNG_FORCE_USABLE_BOUNDS ("WxH", both positive); false when it is not given so.
bool forced_usable_bounds(int* w, int* h) {
    const char* v = std::getenv("LNG_FORCE_USABLE_BOUNDS");
    int fw = 0, fh = 0;
    // "1280x800" gives 1280 and 800, while "1280" or "0x800" is refused. The outputs stay
    // untouched on refusal, and the callers rely on the zeros they put there.
    if (!v || std::sscanf(v, "%dx%d", &fw, &fh) != 2 || fw <= 0 || fh <= 0) return false;
    *w = fw;
    *h = fh;
    return true;
}

// stb_image reads more kinds than the launcher's pictures come in: JPEG, PNG, and TGA (which has
// no signature) only.
bool image_kind_allowed(const std::string& b) {
    // Read as unsigned, because a plain char may be signed and would then never equal 0xFF.
    const auto head = reinterpret_cast<const unsigned char*>(b.data());
    const size_t n = b.size();
    if (n >= 2 && head[0] == 0xFF && head[1] == 0xD8) return true;
    if (n >= 4 && std::memcmp(head, "\x89PNG", 4) == 0) return true;
    if (n >= 3 && (std::memcmp(head, "GIF", 3) == 0 || std::memcmp(head, "8BP", 3) == 0)) return false;
    if (n >= 2 && (std::memcmp(head, "BM", 2) == 0 || std::memcmp(head, "#?", 2) == 0)) return false;
    if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return false;
    // TGA cannot be recognised, so whatever was not refused by now goes to stb_image as a possible
    // TGA. A further kind to keep out therefore needs its own test above this line.
    return n >= 4 && !(head[0] == 0x53 && head[1] == 0x80 && head[2] == 0xF6 && head[3] == 0x34);
}

// Pictures come from the player's folders (covers, artwork): only a regular file of a size a
// picture can have is read, so a FIFO or a device there cannot hold the launcher.
constexpr size_t kMaxImageFileBytes = 64u << 20;

// The bytes may be filled even when this returns false, as the kind is checked after reading. The
// INT32_MAX limit keeps the later casts of the length to int exact.
bool image_file_bytes(const char* path, std::string& bytes) {
    std::string why;
    return path && *path && platform::read_input_file(path, kMaxImageFileBytes, bytes, why) &&
           bytes.size() <= size_t(INT32_MAX) && image_kind_allowed(bytes);
}

// Asks for 4 channels whatever the file holds, so callers can count on 4 * w bytes a row. The
// sizes are written only on success and may be null; the pixels come from stb_image and go back
// through launcher_image_free.
uint8_t* decode_rgba(const std::string& bytes, int* w, int* h) {
    int iw = 0, ih = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &iw, &ih,
                                        &n, 4);
    if (px && (iw <= 0 || ih <= 0)) {
        stbi_image_free(px);
        px = nullptr;
    }
    if (!px) return nullptr;
    if (w) *w = iw;
    if (h) *h = ih;
    return px;
}

// The player's choice, else what the window system scales by, else (X11, which scales nothing)
// the desktop's own setting.
float display_scale(SDL_Window* window, float chosen) {
    if (chosen > 0) return chosen;
    int ww = 0, wh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GL_GetDrawableSize(window, &pw, &ph);
    // A 1280 wide window with a 2560 wide drawable gives 2.0. A ratio of 1 on X11 says nothing
    // about the desktop's setting, hence the extra question below.
    const float system = ww > 0 ? float(pw) / float(ww) : 1.0f;
    if (system > 1.0f) return system;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "x11") == 0) return launcher_desktop_scale();
    return system;
}

LauncherTexture upload(const uint8_t* rgba, int w, int h) {
    LauncherTexture t{};
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // No mipmaps are uploaded, and the default minifying filter needs them: without this line the
    // texture would be incomplete and not sample properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kClampToEdge);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kClampToEdge);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    t.id = id;
    t.width = w;
    t.height = h;
    return t;
}

// A negative tolerance means no colour key. The size is read from the header first, so an
// oversized picture is refused before memory for its pixels is allocated: 5000 x 4000 is
// 20,000,000 pixels and fails, 4096 x 4096 just passes.
LauncherTexture load_texture(const char* path, int tolerance) {
    std::string bytes;
    if (!image_file_bytes(path, bytes)) return {};
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &n) ||
        w < 1 || h < 1 || long(w) * long(h) > kMaxTexturePixels)
        return {};
    // A long thin picture can pass the area limit and still be wider or taller than the driver
    // takes.
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (w > max_side || h > max_side) return {};
    uint8_t* px = decode_rgba(bytes, &w, &h);
    if (!px) return {};
    if (tolerance >= 0) launcher_image_apply_colorkey(px, w, h, tolerance);
    const LauncherTexture t = upload(px, w, h);
    launcher_image_free(px);
    return t;
}

}  // namespace

void launcher_platform_set_quit_sdl(int quit_sdl) { s_quit_sdl = quit_sdl != 0; }

// Shrinks in proportion, then lifts each side to a floor of 820 or 600 where the area has room for
// it. Wanting 1600 x 900 on 900 x 640 gives a factor of 0.5625 and 900 x 506; the height is then
// raised to 600, so the shape may change but the result still fits.
void launcher_platform_fit_size(int want_w, int want_h, int avail_w, int avail_h, int* out_w, int* out_h) {
    *out_w = want_w;
    *out_h = want_h;
    if (avail_w <= 0 || avail_h <= 0 || (want_w <= avail_w && want_h <= avail_h)) return;
    const double f = std::min(double(avail_w) / want_w, double(avail_h) / want_h);
    const int sw = int(want_w * f), sh = int(want_h * f);
    int w = sw < 820 && avail_w >= 820 ? 820 : std::min(sw, avail_w);
    int h = avail_h >= 600 && sh < 600 ? 600 : std::min(sh, avail_h);
    *out_w = w ? w : want_w;
    *out_h = h ? h : want_h;
}

int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
    if (!p) return 0;
    const float ui_scale = p->ui_scale;
    // Clears whatever the struct held except the UI scale, which the caller sets beforehand. A
    // platform that is still open has to be closed first, or its window and context handles are
    // lost here.
    std::memset(p, 0, sizeof *p);
    p->ui_scale = ui_scale;
    launcher_boot_timing_mark("dui:platform_open:begin");
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    SDL_version v{};
    SDL_GetVersion(&v);
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());

    // SDL reads these attributes while it creates the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (std::getenv("LNG_SCRIPT") && std::getenv("LNG_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;

    // Without a positive size the fitting and placing are skipped and the wanted size stays 0,
    // which makes launcher_platform_size_to_keep report the current size.
    const bool sized = width > 0 && height > 0;
    int ww = width, wh = height;
    if (sized) {
        int aw = 0, ah = 0;
        SDL_Rect usable{};
        // No window exists yet to ask about, so the first display is assumed. If nothing is known,
        // 0 - 64 = -64 reaches the fit, which then returns the wanted size.
        if (!forced_usable_bounds(&aw, &ah) && SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            aw = usable.w;
            ah = usable.h;
        }
        launcher_platform_fit_size(width, height, aw - 64, ah - 64, &ww, &wh);
    }
    p->window = SDL_CreateWindow(title && *title ? title : "Launcher", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                 ww, wh, flags);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        if (s_quit_sdl) SDL_Quit();
        return 0;
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        // The attempt loaded the GL driver, which SDL's quit would unload with its allocations.
        platform::keep_gl_drivers_loaded();
        // A window destroyed from outside before its context was made: the player closed it. The
        // errors saying so may still be on their way: the server is asked.
        unsigned long xid = 0;
        void* display = nullptr;
        // Asked before the window is destroyed below, since afterwards its id could no longer be
        // looked up.
        p->window_gone =
            launcher_platform_x11_window(p->window, &xid, &display) && platform::x11_window_lost(display, xid);
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        if (s_quit_sdl) SDL_Quit();
        return 0;
    }
    SDL_GL_MakeCurrent(p->window, p->gl_context);
    platform::keep_gl_drivers_loaded();
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(p);

    if (sized) {
        // The target is the size fitted to the display above, not the wanted one: scaling the
        // wanted size here would undo the fit on every display smaller than it.
        const float k = p->input_scale > 0 ? p->input_scale : 1.0f;
        // The fitted size counts as logical units here: 1280 at an input scale of 1.5 becomes 1920
        // window coordinates.
        const int tw = int(ww * k), th = int(wh * k);
        SDL_Rect usable{};
        bool have_usable = forced_usable_bounds(&usable.w, &usable.h);
        if (!have_usable) {
            const int display = SDL_GetWindowDisplayIndex(p->window);
            have_usable =
                display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0;
        }
        if (!have_usable) {
            if (k != 1.0f) {
                SDL_SetWindowSize(p->window, tw, th);
                SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            }
        } else {
            int top = 0, left = 0, bottom = 0, right = 0;
            SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
            const int margin = 2 * int(16 * k);
            const int room_w = usable.w - left - right - margin, room_h = usable.h - top - bottom - margin;
            if (room_w <= 0 || room_h <= 0 || (tw <= room_w && th <= room_h)) {
                SDL_SetWindowSize(p->window, tw, th);
            } else {
                // Still too big after scaling: the window first gets a size that fits, then is
                // maximized.
                SDL_SetWindowSize(p->window, std::min(tw, room_w), std::min(th, room_h));
                SDL_MaximizeWindow(p->window);
            }
            // The size is read back because the window manager may not have granted the one
            // requested.
            int cw = 0, ch = 0;
            SDL_GetWindowSize(p->window, &cw, &ch);
            // SDL positions the client area, so the left border is added. With a 1920 wide area,
            // borders of 8 and a 1280 wide window, x is 8 + (1920 - 1296) / 2 = 320. The maximum
            // keeps an oversized window from starting left of the area.
            const int x = std::max(usable.x + left, usable.x + left + (usable.w - (cw + left + right)) / 2);
            const int y = std::max(usable.y + top, usable.y + top + (usable.h - (ch + top + bottom)) / 2);
            SDL_SetWindowPosition(p->window, x, y);
        }
        // Must follow the resize: the opened size recorded next is what later tells a window cut
        // by the display from one the player resized.
        launcher_platform_refresh_metrics(p);
        p->wanted_w = width;
        p->wanted_h = height;
        p->opened_w = p->logical_w;
        p->opened_h = p->logical_h;
    }
    launcher_boot_timing_mark("dui:platform_open:window+gl_ready");
    return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(p->window, &ww, &wh);
    SDL_GL_GetDrawableSize(p->window, &p->pixel_w, &p->pixel_h);
    float scale = display_scale(p->window, p->ui_scale);
    if (!(scale > 0)) scale = 1.0f;
    // Overrides even the player's choice, but only above 1 and up to 4; other values are ignored.
    if (const char* forced = std::getenv("LNG_FORCE_SCALE")) {
        const float f = std::strtof(forced, nullptr);
        if (f > 1.0f && f <= 4.0f) scale = f;
    }
    p->framebuffer_scale = scale;
    p->logical_w = ww;
    p->logical_h = wh;
    p->input_scale = 1.0f;
    // Equal widths mean the window system scales nothing, so the UI does: 1920 at 1.5 lays out as
    // 1280 with an input scale of 1.5. With a 2560 drawable behind a 1280 window, the window size
    // is already logical.
    if (ww > 0 && scale > 1.0f && ww == p->pixel_w) {
        p->logical_w = int(p->pixel_w / scale);
        p->logical_h = int(p->pixel_h / scale);
    }
    if (p->logical_w > 0) p->input_scale = float(ww) / float(p->logical_w);
}

void launcher_platform_size_to_keep(const LauncherPlatform* p, int* width, int* height) {
    *width = p->logical_w;
    *height = p->logical_h;
    if (p->wanted_w <= 0 || p->wanted_h <= 0) return;
    const bool cut = p->opened_w < p->wanted_w || p->opened_h < p->wanted_h;
    const bool maximized = p->window && (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MAXIMIZED);
    // A window manager may round the size it gives by a few units.
    const bool as_opened = std::abs(p->logical_w - p->opened_w) <= 2 && std::abs(p->logical_h - p->opened_h) <= 2;
    // Wanted 1280 x 800 but opened at 960 x 600: at 961 x 600 the wanted size is kept, at 1000 x
    // 600 the player's.
    if (cut && (maximized || as_opened)) {
        *width = p->wanted_w;
        *height = p->wanted_h;
    }
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
    if (!p || !p->window || !path || !*path) return;
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return;
    // The surface borrows the pixels instead of copying them, so they are freed only after it.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, 4 * w, SDL_PIXELFORMAT_RGBA32);
    if (s) {
        SDL_SetWindowIcon(p->window, s);
        SDL_FreeSurface(s);
    }
    launcher_image_free(px);
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

// Textures have to be freed before this, while their context still exists. The context goes before
// the window it was made for, and cleared handles keep a second call from destroying either twice.
void launcher_platform_close(LauncherPlatform* p) {
    if (!p) return;
    if (p->gl_context) SDL_GL_DeleteContext(p->gl_context);
    p->gl_context = nullptr;
    if (p->window) SDL_DestroyWindow(p->window);
    p->window = nullptr;
    if (s_quit_sdl) SDL_Quit();
}

uint8_t* launcher_image_load_rgba(const char* path, int* w, int* h) {
    std::string bytes;
    return image_file_bytes(path, bytes) ? decode_rgba(bytes, w, h) : nullptr;
}

void launcher_image_free(uint8_t* pixels) { stbi_image_free(pixels); }

void launcher_image_apply_colorkey(uint8_t* rgba, int w, int h, int tolerance) {
    if (!rgba || w <= 0 || h <= 0) return;
    if (tolerance < 0) tolerance = 0;
    // The key is copied out first, and only alpha is changed, so the corner pixel always matches
    // itself. With a red key of 250 and tolerance 8, a red of 243 matches and 240 does not.
    const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
        uint8_t* px = rgba + i * 4;
        if (std::abs(px[0] - kr) <= tolerance && std::abs(px[1] - kg) <= tolerance && std::abs(px[2] - kb) <= tolerance)
            px[3] = 0;
    }
}

LauncherTexture launcher_texture_load(const char* path) { return load_texture(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
    // Negative would switch the key off in load_texture, so it becomes 0, an exact match.
    return load_texture(path, tolerance < 0 ? 0 : tolerance);
}

LauncherTexture launcher_texture_from_rgba(const uint8_t* rgba, int w, int h) {
    if (!rgba || w <= 0 || h <= 0) return {};
    return upload(rgba, w, h);
}

void launcher_texture_free(LauncherTexture* t) {
    if (!t || !t->id) return;
    const GLuint id = t->id;
    glDeleteTextures(1, &id);
    t->id = 0;
}

bool launcher_platform_x11_window(SDL_Window* window, unsigned long* xid, void** display) {
    SDL_SysWMinfo info;
    // SDL checks this version to learn the struct's layout, so it must be set before the query.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    if (xid) *xid = info.info.x11.window;
    if (display) *display = info.info.x11.display;
    return true;
}
