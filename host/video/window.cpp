/*
 * Sizes the game window, moves it between windowed, borderless and exclusive modes, and finds and
 * loads its icon. The mode switch works from a caller-owned record that holds both the current
 * mode and the windowed geometry to go back to, so the same record has to be passed on each
 * switch. The sizing rule is plain arithmetic over optional screen bounds, with a wrapper that
 * asks the primary display for them. The icon path is looked up once and kept for the rest of the
 * run.
 */
#include "host/video/window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/state/host_state.h"
#include "platform/sdl3_video.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

PsxWindowFullscreen s_window_fullscreen;
int g_video_aspect_num = 4, g_video_aspect_den = 3;

// Only the incoming width counts; the height is always derived from it, so an incoming *h is
// overwritten. num and den must be non-zero, as both are used as divisors.
void clamp_window_aspect_in(int* w, int* h, int num, int den, const int* usable_w, const int* usable_h) {
    if (usable_w && usable_h && *usable_w > 0 && *usable_h > 0) {
        const int uw = *usable_w, uh = *usable_h;
        int width = *w;
        // With no width given, the height is aimed at 240 lines per whole 360 of usable height.
        // For 16:9 on 1080 usable lines that is 3 steps, so 16 * 3 * 240 / 9 = 1280 wide and 720
        // high.
        if (width <= 0) width = uh >= 720 ? num * (uh / 360) * 240 / den : num * 480 / den;
        if (width < 640) width = 640;
        // Comes after the 640 minimum, so a screen narrower than 640 wins over it.
        if (width > uw) width = uw;
        int height = den * width / num;
        // Too tall, so the height decides instead. A 4:3 window 1600 wide wants 1200 lines; with
        // 1040 usable it becomes 1386 by 1039, the last line lost to integer division. This step
        // may also go below 640.
        if (height > uh) {
            width = num * uh / den;
            height = den * width / num;
        }
        *w = width;
        *h = height;
        return;
    }
    // Without bounds there is no upper limit, and the default is built on 480 lines: 640 by 480
    // for 4:3.
    int width = *w > 0 ? *w : num * 480 / den;
    if (width < 640) width = 640;
    *w = width;
    *h = den * width / num;
}

void clamp_window_aspect(int* w, int* h, int num, int den) {
    sdl3::Rect u;
    if (sdl3::GetDisplayUsableBounds(sdl3::GetPrimaryDisplay(), &u) && u.w > 0 && u.h > 0) {
        clamp_window_aspect_in(w, h, num, den, &u.w, &u.h);
    } else {
        clamp_window_aspect_in(w, h, num, den, nullptr, nullptr);
    }
}

void configure_core_gl_context_attributes() { sdl3::GL_SetCoreProfile33(); }

namespace {
// PSX_EXCLUSIVE_REFRESH_HZ, read once: 0 when unset or outside 30 .. 1000.
double exclusive_refresh_hz() {
    static const double hz = [] {
        const char* e = std::getenv("PSX_EXCLUSIVE_REFRESH_HZ");
        if (!e || !*e) return 0.0;
        char* end = nullptr;
        const double v = std::strtod(e, &end);
        // strtod stops at the first character it can't use, so "144Hz" counts as 144; end == e
        // means that no number was read at all.
        return (end != e && std::isfinite(v) && v >= 30.0 && v <= 1000.0) ? v : 0.0;
    }();
    return hz;
}

// Puts back the border, the resize flag, the size and the position. A record without a saved size
// leaves the window's current size alone.
void restore_saved_geometry(SDL_Window* window, const PsxWindowFullscreen* st) {
    sdl3::SetWindowBordered(window, st->saved_bordered != 0);
    sdl3::SetWindowResizable(window, st->saved_resizable != 0);
    if (st->saved_w > 0 && st->saved_h > 0) sdl3::SetWindowSize(window, st->saved_w, st->saved_h);
    sdl3::SetWindowPosition(window, st->saved_x, st->saved_y);
}
}  // namespace

// Returns 0 when the window is in the requested mode and -1 when an argument is bad or a step
// fails. The cursor is touched only after the record has been committed.
int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int mode) {
    if (!window || !state || mode < 0 || mode > 2) return -1;
    if (state->mode == mode) return 0;
    // Saved into a copy first so a failure leaves the record as it was.
    PsxWindowFullscreen st = *state;
    // Geometry is captured only when leaving windowed mode. Going from borderless to exclusive
    // keeps the earlier values; otherwise the display-sized borderless window would be remembered
    // as the windowed one.
    if (st.mode == 0) {
        const uint32_t flags = sdl3::GetWindowFlags(window);
        st.saved_maximized = (flags & sdl3::WINDOW_MAXIMIZED) ? 1 : 0;
        st.saved_resizable = (flags & sdl3::WINDOW_RESIZABLE) ? 1 : 0;
        st.saved_bordered = (flags & sdl3::WINDOW_BORDERLESS) ? 0 : 1;
        // The window is unmaximized, and the change waited for, before the position and size are
        // read, so that the record holds the normal rectangle and not the maximized one.
        if (st.saved_maximized) {
            sdl3::RestoreWindow(window);
            sdl3::SyncWindow(window);
        }
        sdl3::GetWindowPosition(window, &st.saved_x, &st.saved_y);
        sdl3::GetWindowSize(window, &st.saved_w, &st.saved_h);
        st.saved_cursor_visible = sdl3::CursorVisible() ? 1 : 0;
    }
    if (mode == 1) {
        sdl3::Rect b;
        const int display = sdl3::GetDisplayForWindow(window);
        if (display < 0 || !sdl3::GetDisplayBounds(display, &b)) return -1;
        // Leaves exclusive fullscreen first, if it was active, since this mode is an ordinary
        // window stretched over the display.
        if (!sdl3::SetWindowFullscreen(window, false) || !sdl3::SetWindowFullscreenMode(window, nullptr)) return -1;
        sdl3::RestoreWindow(window);
        sdl3::SyncWindow(window);
        sdl3::SetWindowBordered(window, false);
        sdl3::SetWindowResizable(window, false);
        sdl3::SetWindowPosition(window, b.x, b.y);
        // One line taller than the display keeps compositors from treating it as exclusive.
        sdl3::SetWindowSize(window, b.w, b.h + 1);
        sdl3::SyncWindow(window);
        st.mode = 1;
        *state = st;
        sdl3::HideCursor();
        return 0;
    }
    sdl3::DisplayMode chosen;
    if (mode == 2) {
        const int display = sdl3::GetDisplayForWindow(window);
        sdl3::DisplayMode desk;
        if (display < 0 || !sdl3::GetDesktopDisplayMode(display, &desk)) return -1;
        // The mode closest to the desktop's own is the fallback for when no usable refresh rate
        // was requested.
        if (!sdl3::GetClosestFullscreenDisplayMode(display, desk.w, desk.h, desk.refresh_rate, true, &chosen))
            return -1;
        const double want = exclusive_refresh_hz();
        sdl3::DisplayMode at_rate;
        // The requested rate is taken only at the desktop's exact size and within 0.2 percent: 60
        // accepts 59.94, as 0.06 is below 0.12.
        if (want > 0.0 && sdl3::GetClosestFullscreenDisplayMode(display, desk.w, desk.h, float(want), true, &at_rate) &&
            at_rate.w == desk.w && at_rate.h == desk.h && std::fabs(at_rate.refresh_rate - want) <= want * 0.002) {
            chosen = at_rate;
        }
    }
    if (!sdl3::SetWindowFullscreen(window, false) ||
        !sdl3::SetWindowFullscreenMode(window, mode == 2 ? &chosen : nullptr))
        return -1;
    sdl3::RestoreWindow(window);
    sdl3::SyncWindow(window);
    // Exclusive mode passes through here too, which removes the borderless style and the extra
    // line left by mode 1 before fullscreen is entered.
    restore_saved_geometry(window, &st);
    if (mode == 0) {
        // Maximizing comes after the restore, so that unmaximizing later returns to the saved
        // rectangle.
        if (st.saved_maximized) sdl3::MaximizeWindow(window);
        st.mode = 0;
        *state = st;
        if (st.saved_cursor_visible)
            sdl3::ShowCursor();
        else
            sdl3::HideCursor();
        return 0;
    }
    if (!sdl3::SetWindowFullscreen(window, true)) return -1;
    st.mode = 2;
    *state = st;
    sdl3::HideCursor();
    return 0;
}

// The height in physical pixels of the window's display, or of the primary one when there is no
// window or its display is unknown; 0 on failure. A mode of 1080 units at density 2 gives 2160.
int psx_sdl_display_pixel_height(SDL_Window* window) {
    int display = window ? sdl3::GetDisplayForWindow(window) : -1;
    if (display < 0) display = sdl3::GetPrimaryDisplay();
    sdl3::DisplayMode m;
    if (display < 0 || !sdl3::GetCurrentDisplayMode(display, &m)) return 0;
    const double density = m.pixel_density > 0.0f ? m.pixel_density : 1.0;
    return int(m.h * density + 0.5);
}

namespace {
std::filesystem::path folder_of(const char* file) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(file, ec);
    if (ec) return {};
    return p.parent_path();
}
}  // namespace

std::string psx_window_icon_path(const char* argv0) {
    static bool resolved = false;
    static std::string cached;
    if (resolved) return cached;
    // Set before the search, so an empty result is remembered as well, and argv0 matters only on
    // the first call.
    resolved = true;
    namespace fs = std::filesystem;
    fs::path base;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) base = exe.parent_path();
    // Each later source is tried only while no folder has been found, ending at the current
    // directory.
    if (base.empty()) {
        const char* appimage = std::getenv("APPIMAGE");
        if (appimage && *appimage) base = folder_of(appimage);
    }
    if (base.empty() && argv0 && *argv0) base = folder_of(argv0);
    if (base.empty()) base = sdl3::GetBasePath();
    if (base.empty()) base = ".";
    for (const fs::path& c :
         {base / "assets" / "kestrivel.png", base / "kestrivel.png", base / ".." / "assets" / "kestrivel.png"}) {
        if (fs::is_regular_file(c, ec)) {
            cached = c.string();
            break;
        }
    }
    return cached;
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const std::string path = psx_window_icon_path(argv0);
    if (path.empty()) return;
    // Opening at the end makes tellg report the file size; the seek back to 0 must come before the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return;
    const std::streamoff size = in.tellg();
    if (size <= 0) return;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return;
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for RGBA whatever the PNG holds, which is why the row pitch below is w * 4.
    unsigned char* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!px) return;
    if (w > 0 && h > 0) sdl3::SetWindowIconRGBA(window, px, w, h, w * 4);
    stbi_image_free(px);
}
