/*
 * Turns what the X server knows about dot density into one scale factor. launcher_desktop_scale
 * takes the resource text and the screen's size from a short-lived display connection, hands them
 * to launcher_desktop_scale_of for the arithmetic, and keeps the answer in a static for later
 * calls.
 */
#include "launcher/launcher_desktop_scale.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The value of the line "Xft.dpi:" (spaces and tabs around it allowed); 0 when absent or bad.
double xft_dpi(const char* resources) {
    if (!resources) return 0;
    const char* line = resources;
    while (*line) {
        const char* end = std::strchr(line, '\n');
        if (!end) end = line + std::strlen(line);
        const char* p = line;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        static const char kKey[] = "Xft.dpi";
        // Strictly longer than the key, since a colon must still follow it on the same line.
        if (size_t(end - p) > sizeof kKey - 1 && std::strncmp(p, kKey, sizeof kKey - 1) == 0) {
            p += sizeof kKey - 1;
            while (p < end && (*p == ' ' || *p == '\t')) ++p;
            if (p < end && *p == ':') {
                char* stop = nullptr;
                const double dpi = std::strtod(p + 1, &stop);
                // A bad value does not end the search: a later Xft.dpi line can still supply one.
                if (stop != p + 1 && dpi > 0 && dpi < 10000) return dpi;
            }
        }
        line = *end ? end + 1 : end;
    }
    return 0;
}

}  // namespace

float launcher_desktop_scale_of(const char* resources, int screen_px, int screen_mm) {
    double dpi = xft_dpi(resources);
    // 1920 pixels over 344 mm give 141.8 dpi, 5.9 quarter steps of 96 dpi, and so 1.25.
    if (dpi <= 0 && screen_px > 0 && screen_mm > 0) dpi = screen_px * 25.4 / screen_mm;
    if (dpi <= 0) return 1.f;
    // Down to a quarter step: fonts stay crisp and a screen a little denser than 96 dpi keeps 1.
    const double quarter = std::floor(dpi / 96.0 * 4.0 + 1e-6) / 4.0;
    if (quarter < 1.25) return 1.f;
    return float(std::fmin(quarter, 4.0));
}

float launcher_desktop_scale() {
    static float s_scale = -1.f;
    if (s_scale > 0) return s_scale;
    // Stored before connecting, so a failed open is remembered as 1 too.
    s_scale = 1.f;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return s_scale;
    const int screen = DefaultScreen(display);
    s_scale = launcher_desktop_scale_of(XResourceManagerString(display), DisplayWidth(display, screen),
                                        DisplayWidthMM(display, screen));
    XCloseDisplay(display);
    return s_scale;
}
