// Two things a test does to an X11 window from outside:
//   x11_window_tool close WINDOW_ID       asks it to close as a window manager's close button does
//                                         (a WM_PROTOCOLS message carrying WM_DELETE_WINDOW)
//   x11_window_tool shot WINDOW_ID FILE   writes its pixels as an RGB PNG
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int close_window(Display* display, Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    return XSendEvent(display, window, False, NoEventMask, &e) ? 0 : 1;
}

int shot(Display* display, Window window, const char* file) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a)) return 1;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return 1;
    std::vector<unsigned char> rgb(size_t(a.width) * size_t(a.height) * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            unsigned char* out = &rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
            out[0] = (p & image->red_mask) >> 16;
            out[1] = (p & image->green_mask) >> 8;
            out[2] = p & image->blue_mask;
        }
    XDestroyImage(image);
    return stbi_write_png(file, a.width, a.height, 3, rgb.data(), a.width * 3) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    const bool picture = argc == 4 && std::strcmp(argv[1], "shot") == 0;
    if (!close && !picture) {
        std::fprintf(stderr, "usage: x11_window_tool close WINDOW_ID | shot WINDOW_ID FILE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x11_window_tool: cannot open the display\n");
        return 1;
    }
    const Window window = Window(std::strtoul(argv[2], nullptr, 0));
    const int rc = close ? close_window(display, window) : shot(display, window, argv[3]);
    XCloseDisplay(display);
    return rc;
}
