// The overlay_image command: an in-game panel written to a PNG file as the presenters receive it.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "host/menus/menus.h"
#include "platform/atomic_file.h"
#include "platform/png.h"
#include "psx/rewind.h"

// Fetches the pixels of the named panel, strips them to 24-bit RGB, encodes them as a PNG and
// writes the file to the requested path. The success reply, which carries the image size, goes out
// only once the file is written.
void cmd_overlay_image(int id, const char* line) {
    char panel[32], path[1024];
    if (!json_get_str(line, "panel", panel, sizeof panel) || !json_get_str(line, "path", path, sizeof path))
        return debug_reply_error(id, "panel and path required");
    if (std::strcmp(panel, "save_states") != 0 && std::strcmp(panel, "rewind") != 0)
        return debug_reply_error(id, "panel must be save_states or rewind");
    std::string given, target;
    if (!debug_request_file(id, line, "path", ".png", nullptr, given, target)) return;
    const uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    if (std::strcmp(panel, "rewind") == 0) {
        // C++ does not convert uint32_t** to const uint32_t**, so this call needs its own
        // non-const pointer.
        uint32_t* rewind = nullptr;
        psx_rewind_overlay_image(&rewind, &width, &height);
        pixels = rewind;
    } else {
        psx_savestate_menu_overlay_image(&pixels, &width, &height);
    }
    // The upper bounds keep the RGB buffer at or below 2048 * 2048 * 3 = 12582912 bytes.
    if (!pixels || width < 1 || height < 1 || width > 2048 || height > 2048)
        return debug_reply_error(id, "overlay is not open");
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(size_t(width) * size_t(height) * 3);
    } catch (...) {
        return debug_reply_error(id, "overlay allocation failed");
    }
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        // The top byte of each pixel is dropped: 0x00FF8040 becomes the bytes FF, 80, 40.
        rgb[3 * i] = uint8_t(pixels[i] >> 16);
        rgb[3 * i + 1] = uint8_t(pixels[i] >> 8);
        rgb[3 * i + 2] = uint8_t(pixels[i]);
    }
    // Stays empty if the encoder runs out of memory, which the test below turns into the
    // write-failure reply.
    std::string png;
    try {
        png = psx_png_encode_rgb(rgb.data(), width, height);
    } catch (const std::bad_alloc&) {
    }
    if (png.empty() || !psx::atomic_write_file(target, png, nullptr))
        return debug_reply_error(id, "overlay PNG write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, width, height);
}
