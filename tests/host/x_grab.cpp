// Writes the X server's root window to a binary PPM file: the picture a player would see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// Exits with 2 for a wrong argument count, 1 for a display, capture or file failure, and 0 only
// once the whole picture is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x_grab OUT.ppm\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_grab: no X display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image =
        XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "x_grab: XGetImage failed\n");
        return 1;
    }
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(attributes.width) * size_t(attributes.height) * 3);
    // Rows go top to bottom and pixels left to right without padding, the order P6 expects after
    // its header.
    for (int y = 0; y < attributes.height; y++)
        for (int x = 0; x < attributes.width; x++) {
            // The shifts fit 8-bit channels laid out as 0xRRGGBB: 0x336699 gives 0x33, 0x66, 0x99.
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(uint8_t((p & image->red_mask) >> 16));
            rgb.push_back(uint8_t((p & image->green_mask) >> 8));
            rgb.push_back(uint8_t(p & image->blue_mask));
        }
    // The pixels are already copied into rgb, so the image and connection can go before the file
    // is opened.
    XDestroyImage(image);
    XCloseDisplay(display);
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "x_grab: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(f, "P6\n%d %d\n255\n", attributes.width, attributes.height);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    // fclose runs first, so the file is closed even after a short write, and an error flushing
    // buffered bytes also gives 1.
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
