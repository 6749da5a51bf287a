// Picture capture: the uncompressed PNG writer and the screenshot commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/present_shot.h"
#include "platform/atomic_file.h"
#include "platform/png.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_widescreen.h"
#include "render/frame_timing.h"
#include "render/opengl_renderer.h"
#include "render/vulkan_renderer.h"

namespace {

// Counts the marks that took effect; a mark made while frozen is not counted. This and the four
// variables below outlive a release, so a later status still describes the last mark.
uint64_t s_capture_mark_count = 0;
uint64_t s_capture_mark_frame = 0;
// Empty until the first mark. It is filled in even when no picture could be written, so read it
// together with s_capture_wide_ok.
char s_capture_wide_path[512];
int32_t s_capture_wide_ok = 0;
// Set by a mark and cleared by the release operation; while set, further marks are ignored.
int32_t s_capture_frozen = 0;

// Writes the picture to path whole or not at all (a file replaced by rename, never written in
// place); the error text or null.
const char* write_png_file(const std::string& path, const uint8_t* rgb, unsigned w, unsigned h,
                           const char* encode_error) {
    // The picture is encoded fully in memory before the file is touched, so an encoding failure
    // leaves an existing file as it was. Running out of memory and an empty result both give the
    // caller's own error text.
    std::string png;
    try {
        png = psx_png_encode_rgb(rgb, int(w), int(h));
    } catch (const std::bad_alloc&) {
        return encode_error;
    }
    if (png.empty()) return encode_error;
    return psx::atomic_write_file(path, png, nullptr) ? nullptr : "cannot write file";
}

// The displayed picture as RGB, at most 640 x 512.
bool display_rgb(const GpuDisplayInfo& info, std::vector<uint8_t>* rgb, unsigned* w_out, unsigned* h_out) {
    // Larger displays are cropped at the right and bottom, not scaled down.
    const unsigned w = info.width < 640 ? info.width : 640;
    const unsigned h = info.height < 512 ? info.height : 512;
    try {
        rgb->assign(static_cast<size_t>(w) * h * 3, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Rows follow each other without padding, three bytes to the pixel: 320 x 240 fills 230400
    // bytes.
    uint8_t* p = rgb->data();
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++, p += 3) gpu_display_pixel_rgb(&info, x, y, &p[0], &p[1], &p[2]);
    *w_out = w;
    *h_out = h;
    return true;
}

// Drops the top byte and stores red, green, blue: 0xFF102030 becomes 10 20 30. The output needs
// three bytes for each of count pixels.
void argb_to_rgb(const uint32_t* px, size_t count, uint8_t* rgb) {
    for (size_t i = 0; i < count; i++) {
        rgb[3 * i] = static_cast<uint8_t>(px[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(px[i]);
    }
}

// The path as the request gives it (or the fallback) and the file to write for it.
bool request_path(int id, const char* line, const char* fallback, char* path, size_t cap, std::string& target) {
    // Two forms of the path come back: given goes into the caller's buffer to be echoed in the
    // reply, cut to cap, while target is the name to open. Don't write to the echoed one.
    std::string given;
    if (!debug_request_file(id, line, "path", ".png", fallback, given, target)) return false;
    std::snprintf(path, cap, "%s", given.c_str());
    return true;
}

// The same for commands whose path is required.
bool required_path(int id, const char* line, char* path, size_t cap, std::string& target) {
    // This read just tests that the key is there; request_path then fills the same buffer again.
    if (!json_get_str(line, "path", path, cap)) {
        debug_reply_error(id, "need path");
        return false;
    }
    return request_path(id, line, nullptr, path, cap, target);
}

}  // namespace

// ---- PNG ----
int png_write_channels(FILE* f, const uint8_t* rgb, unsigned width, unsigned height) {
    // Returns 1 when every byte was accepted by the stream. The stream stays open and unflushed,
    // so an error that shows up at the caller's fflush or fclose is not covered by this result.
    std::string png;
    try {
        png = psx_png_encode_rgb(rgb, int(width), int(height));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (png.empty()) return 0;
    return std::fwrite(png.data(), 1, png.size(), f) == png.size() && !std::ferror(f) ? 1 : 0;
}

// Returns null on success and otherwise a fixed text that needs no freeing. Serves both the
// wide-shot command and the capture mark, so it sends no reply itself.
const char* write_wide_png(const char* path, int* width_out, int* height_out) {
    const int extra = g_gpu_ws.ws_nw_extra();
    if (extra <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) return "display disabled";
    const int scale = gr_scale() > 1 ? gr_scale() : 1;
    // The extra columns are in native pixels and are scaled along with the picture: a width of 320
    // with 106 extra at scale 2 gives 852.
    const int w = (static_cast<int>(info.width) + extra) * scale;
    const int h = static_cast<int>(info.height) * scale;
    std::vector<uint32_t> px;
    std::vector<uint8_t> rgb;
    try {
        px.assign(static_cast<size_t>(w) * h, 0);
        rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    } catch (const std::bad_alloc&) {
        return "alloc failed";
    }
    // The second argument is the row length in bytes, hence w * 4. A result below 1 means nothing
    // was drawn, and the zero-filled buffer must not be saved as a picture.
    if (gr_render_wide_display(px.data(), w * 4, static_cast<int>(info.display_x), static_cast<int>(info.display_y),
                               static_cast<int>(info.height)) < 1)
        return "no wide surface for displayed buffer";
    argb_to_rgb(px.data(), px.size(), rgb.data());
    if (const char* err =
            write_png_file(path, rgb.data(), static_cast<unsigned>(w), static_cast<unsigned>(h), "png encode failed"))
        return err;
    // Set on success alone, and either pointer may be null, as in the capture mark.
    if (width_out) *width_out = w;
    if (height_out) *height_out = h;
    return nullptr;
}

// Saves the wide picture where possible, then freezes the three recordings, so that the frames
// leading up to the mark can be read at leisure.
void debug_server_capture_mark() {
    // A second mark before the release does nothing, which keeps the first mark's frame number,
    // picture and recordings.
    if (s_capture_frozen) return;
    s_capture_mark_count++;
    s_capture_mark_frame = s_frame_count;
    // Named after the frame: frame 1234 gives capture_mark_1234_wide.png, a relative name.
    std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                  static_cast<unsigned long long>(s_capture_mark_frame));
    // A failed picture does not cancel the mark; the recordings are frozen all the same and
    // wide_ok reports 0.
    s_capture_wide_ok = gr_wide_supported() && write_wide_png(s_capture_wide_path, nullptr, nullptr) == nullptr;
    s_capture_frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

// Each accepted operation ends in the same status reply, built after the change, so the caller
// sees the new state. An unknown operation is refused before anything changes.
void cmd_capture_mark(int id, const char* line) {
    // Stands when the request has no op, which makes status the default.
    char op[32] = "status";
    json_get_str(line, "op", op, sizeof op);
    if (std::strcmp(op, "mark") == 0) {
        debug_server_capture_mark();
    } else if (std::strcmp(op, "release") == 0) {
        // All four flags are cleared together, mirroring the mark. Freezing another recording in
        // debug_server_capture_mark needs its counterpart here, or it would stay stopped after a
        // release.
        s_capture_frozen = 0;
        gpu_gp0_ring_set_frozen(0);
        present_image_ring_set_frozen(0);
        gpu_timeline_set_frozen(0);
    } else if (std::strcmp(op, "status") != 0) {
        return debug_reply_error(id, "op must be status|mark|release");
    }
    gl_renderer_render_thread_sync("display_ring");
    uint32_t gp0_first = 0, gp0_last = 0;
    gpu_gp0_ring_frame_span(&gp0_first, &gp0_last);
    char path[1024];
    json_escape_string(path, sizeof path, s_capture_wide_path);
    // The display ring keeps no pictures in this program: its frame span reads 0 and 0.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
        "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
        id, s_capture_frozen, static_cast<unsigned long long>(s_capture_mark_frame),
        static_cast<unsigned long long>(s_capture_mark_count), path, s_capture_wide_ok, 0u, 0u, gp0_first, gp0_last,
        static_cast<unsigned long long>(s_frame_count));
}

// ---- commands ----
void cmd_screenshot(int id, const char* line) {
    // The wide picture is taken when the backend supports it and extra columns are in use. The two
    // handlers have different default names, so without a path the file is psx_wide.png or
    // psx_screenshot.png.
    if (gr_wide_supported() && g_gpu_ws.ws_nw_extra() > 0) return cmd_wide_shot(id, line);
    cmd_screenshot_file(id, line);
}

// Saves the native picture without the wide columns, even when these are in use. The path is
// settled first, so a refused path costs no GPU synchronisation.
void cmd_screenshot_file(int id, const char* line) {
    char path[512];
    std::string target;
    if (!request_path(id, line, "psx_screenshot.png", path, sizeof path, target)) return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) return debug_reply_error(id, "display disabled");
    // A 15-bit picture is read from the CPU copy, which must first hold what the GPU drew.
    if (!info.depth24 && gr_backend() == 1) gl_renderer_sync_cpu();
    if (!info.depth24 && gr_backend() == 2) vk_renderer_sync_cpu();
    std::vector<uint8_t> rgb;
    unsigned w = 0, h = 0;
    if (!display_rgb(info, &rgb, &w, &h)) return debug_reply_error(id, "alloc failed");
    if (const char* err = write_png_file(target, rgb.data(), w, h, "png encode failed"))
        return debug_reply_error(id, err);
    // Room for 511 characters each doubled by a backslash, which makes 1022.
    char esc[1100];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, esc, w, h);
}

// Tries up to three sources in turn: the OpenGL readback, the general high-resolution render, and
// the native-size render. The reply's scale tells which size was obtained.
void cmd_screenshot_hires(int id, const char* line) {
    char path[512];
    std::string target;
    if (!request_path(id, line, "psx_screenshot_hires.png", path, sizeof path, target)) return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) return debug_reply_error(id, "display disabled");
    if (info.depth24) return debug_reply_error(id, "24bpp scanout (unsupported)");
    int scale = gr_scale() > 1 ? gr_scale() : 1;
    const int w = static_cast<int>(info.width < 640 ? info.width : 640);
    const int h = static_cast<int>(info.height < 512 ? info.height : 512);
    std::vector<uint32_t> px;
    try {
        // Sized for the scaled picture; the native-size fallback reuses the front of the same
        // buffer.
        px.assign(static_cast<size_t>(w) * scale * h * scale, 0);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    const int x0 = static_cast<int>(info.display_x), y0 = static_cast<int>(info.display_y);
    int got = 0;
    if (scale >= 2 && gr_backend() == 1) {
        int gw = 0, gh = 0;
        got = gl_renderer_read_display_hires(x0, y0, w, h, px.data(), static_cast<int>(px.size()), &gw, &gh);
        // A readback of another size would have rows of another length and come out skewed, so it
        // is dropped and the next source tried.
        if (gw != w * scale || gh != h * scale) got = 0;
    }
    if (got == 0) got = gr_render_display_hires(px.data(), w * scale * 4, x0, y0, w, h);
    // Anything short of the full picture counts as failure. For 320 x 240 at scale 4 that means
    // fewer than 1228800 pixels. Setting scale to 1 makes the row length, PNG size and reply below
    // follow the fallback, which needs 76800.
    if (got < w * scale * h * scale) {
        scale = 1;
        got = gr_render_display(px.data(), w * 4, x0, y0, w, h);
        if (got < w * h) return debug_reply_error(id, "no display surface");
    }
    // Computed after the fallback may have changed scale. px.size() still has the scaled size and
    // would be too large here.
    const size_t count = static_cast<size_t>(w) * scale * h * scale;
    std::vector<uint8_t> rgb;
    try {
        rgb.assign(count * 3, 0);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    argb_to_rgb(px.data(), count, rgb.data());
    if (const char* err = write_png_file(target, rgb.data(), static_cast<unsigned>(w * scale),
                                         static_cast<unsigned>(h * scale), "png encode failed"))
        return debug_reply_error(id, err);
    char esc[1100];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id, esc,
                          static_cast<unsigned>(w * scale), static_cast<unsigned>(h * scale), scale);
}

void cmd_wide_shot(int id, const char* line) {
    char path[512];
    std::string target;
    if (!request_path(id, line, "psx_wide.png", path, sizeof path, target)) return;
    // Tested here too, since this handler can be reached without passing through cmd_screenshot.
    if (!gr_wide_supported()) return debug_reply_error(id, "active backend has no wide compositor");
    int w = 0, h = 0;
    // Writes to target, while the reply below echoes the requested path.
    if (const char* err = write_wide_png(target.c_str(), &w, &h)) return debug_reply_error(id, err);
    char esc[1100];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, esc, w, h);
}

namespace {

// The whole wide surface into px; false when there is none.
bool wide_surface(std::vector<uint32_t>* px, size_t capacity, int base_x, int* w, int* h) {
    try {
        // Callers pass an empty vector and rely on it staying empty when this allocation fails:
        // px.empty() is how they tell lack of memory from lack of a wide surface. The capacity
        // must therefore not be 0.
        px->assign(capacity, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The capacity counts pixels, not bytes, and is narrowed to int, so callers must keep it
    // within int's range. The sizes are tested last, once the call has had the chance to set them.
    return gr_wide_dump_full(px->data(), static_cast<int>(capacity), w, h, base_x) >= 1 && *w > 0 && *h > 0;
}

}  // namespace

// Takes the whole wide surface and cuts out the rows being displayed, so the picture has the
// surface's full width but just the height of the display.
void cmd_screenshot_wide_hires(int id, const char* line) {
    char path[512];
    std::string target;
    if (!request_path(id, line, "psx_screenshot_wide_hires.png", path, sizeof path, target)) return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) return debug_reply_error(id, "display disabled");
    const int base_x = json_get_int(line, "base_x", static_cast<int>(info.display_x));
    const int scale = gr_scale() > 1 ? gr_scale() : 1;
    // A negative width would turn into a huge unsigned number in the product below, so it becomes
    // 0.
    const uint64_t width = static_cast<uint64_t>(g_gpu_ws.ws_nw_present_width() > 0 ? g_gpu_ws.ws_nw_present_width() : 0);
    // 67108864 pixels of four bytes, that is 256 MiB, is the normal buffer size.
    uint64_t capacity = 67108864;
    // The pixels needed down to the bottom of the displayed band. Width 426, scale 4, display_y
    // 240 and height 240 give 426 * 16 * 480 = 3271680, well under the default. Starting with the
    // 64-bit width keeps the whole product in 64 bits.
    const uint64_t want = width * scale * scale * (info.display_y + info.height);
    // The buffer grows up to 268435455 pixels, just under 1 GiB. A larger need does not grow it
    // and falls back to the default size.
    if (want > 67108864 && want <= 268435455) capacity = want;
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!wide_surface(&px, capacity, base_x, &w, &h)) {
        if (px.empty()) return debug_reply_error(id, "alloc failed");
        return debug_reply_error(id, "no wide surface (native-wide not engaged?)");
    }
    // Surface rows are scaled, so the band starts at display_y * scale.
    const int first = static_cast<int>(info.display_y) * scale;
    int rows = static_cast<int>(info.height) * scale;
    if (first >= h) return debug_reply_error(id, "display band outside the surface");
    // A band running past the surface is shortened: with h = 1024, first = 960 and 960 rows
    // wanted, 64 are saved. The test above ensures that at least one row is left.
    if (first + rows > h) rows = h - first;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * rows * 3);
    // Skips first whole rows of w pixels, which relies on the surface being stored without row
    // padding.
    argb_to_rgb(px.data() + static_cast<size_t>(first) * w, static_cast<size_t>(w) * rows, rgb.data());
    if (const char* err = write_png_file(target, rgb.data(), static_cast<unsigned>(w), static_cast<unsigned>(rows),
                                         "png encode failed"))
        return debug_reply_error(id, err);
    char esc[1100];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, esc, w,
                          rows, scale);
}

// Saves the entire wide surface rather than the displayed band, and does not ask whether the
// display is enabled. base_x defaults to 0 here, not to the display's position.
void cmd_wide_full(int id, const char* line) {
    char path[512];
    std::string target;
    if (!request_path(id, line, "psx_wide_full.png", path, sizeof path, target)) return;
    const int base_x = json_get_int(line, "base_x", 0);
    const int alpha = json_get_int(line, "alpha", 0);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    // 4194304 pixels take 16 MiB, a fixed size that, unlike in cmd_screenshot_wide_hires, does not
    // grow with the scale.
    if (!wide_surface(&px, 4194304, base_x, &w, &h)) {
        if (px.empty()) return debug_reply_error(id, "alloc failed");
        return debug_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    }
    const size_t count = static_cast<size_t>(w) * h;
    std::vector<uint8_t> rgb(count * 3);
    // A nonzero alpha shows the top byte of each pixel as grey, the byte that argb_to_rgb
    // discards: 0x80102030 becomes 80 80 80.
    if (alpha) {
        for (size_t i = 0; i < count; i++)
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(px[i] >> 24);
    } else {
        argb_to_rgb(px.data(), count, rgb.data());
    }
    if (const char* err =
            write_png_file(target, rgb.data(), static_cast<unsigned>(w), static_cast<unsigned>(h), "png encode failed"))
        return debug_reply_error(id, err);
    char esc[1100];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, esc, w, h);
}

// Saves a fixed 512 x 240 area starting at column 0 and row y, whatever the display currently
// shows.
void cmd_dump_buffer(int id, const char* line) {
    const int y = json_get_int(line, "y", 0);
    char path[512];
    std::string target;
    if (!request_path(id, line, "psx_buffer.png", path, sizeof path, target)) return;
    // The braces zero the fields not set below, among them depth24, so display_rgb gets a made-up
    // display description with no leftover values.
    GpuDisplayInfo info{};
    info.display_x = 0;
    info.display_y = static_cast<uint32_t>(y);
    info.width = 512;
    info.height = 240;
    std::vector<uint8_t> rgb;
    unsigned w = 0, h = 0;
    if (!display_rgb(info, &rgb, &w, &h)) return debug_reply_error(id, "alloc failed");
    if (const char* err = write_png_file(target, rgb.data(), w, h, "png encode failed"))
        return debug_reply_error(id, err);
    char esc[1100];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, esc, y);
}

// Answers at once: the shot is written by the next present, which runs on this same thread after
// the handler returns, so the tool waits on present_shot_seq reaching the returned seq.
void cmd_present_shot(int id, const char* line) {
    char path[512];
    std::string target;
    if (!request_path(id, line, "psx_present_shot.png", path, sizeof path, target)) return;
    // Read before the request is placed, so the reply names the number that this shot will bring.
    const uint32_t seq = present_shot_seq() + 1;
    if (!present_shot_request(target.c_str()))
        return debug_reply_error(
            id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    char esc[1100];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, esc,
                          static_cast<int>(seq));
}

void cmd_present_shot_seq(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, static_cast<int>(present_shot_seq()),
                          present_shot_ok());
}

// The path is required here, with no default name, and the reply gives just the size.
void cmd_host_osd_shot(int id, const char* line) {
    char path[512];
    std::string target;
    if (!required_path(id, line, path, sizeof path, target)) return;
    const OsdImageSource source = debug_osd_image_source();
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // The order matters: the source is called only when one is set, and its outputs are looked at
    // only when it succeeded. The pixels still belong to the source and are not freed here.
    if (!source || !source(&px, &w, &h) || !px || w <= 0 || h <= 0)
        return debug_reply_error(id, "no host OSD text image");
    std::vector<uint8_t> rgb;
    try {
        // Both factors are widened first, so the product is not computed in int.
        rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        rgb[i * 3] = uint8_t(px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(px[i]);
    }
    // Any error, including a file that cannot be written, is reported with this one text.
    if (write_png_file(target, rgb.data(), static_cast<unsigned>(w), static_cast<unsigned>(h), "png write failed"))
        return debug_reply_error(id, "png write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

namespace {

// Checks the arguments that both display-ring commands share and answers the error itself, so the
// callers simply return on false.
bool ring_request(int id, const char* line) {
    char path[512];
    // The frame may be a number or a string. A missing number and the number -1 both read as -1,
    // and then the string form decides. path is mere scratch space here and is refilled below.
    if (json_get_int(line, "frame", -1) == -1 && !json_get_str(line, "frame", path, sizeof path)) {
        debug_reply_error(id, "missing frame");
        return false;
    }
    if (!json_get_str(line, "path", path, sizeof path)) {
        debug_reply_error(id, "missing path");
        return false;
    }
    std::string given, target;
    // Both results are thrown away: just the verdict on the path counts.
    return debug_request_file(id, line, "path", ".png", nullptr, given, target);
}

}  // namespace

// The arguments are checked before the fixed answer, so a faulty request hears about its own
// mistake first.
void cmd_display_ring_get(int id, const char* line) {
    if (!ring_request(id, line)) return;
    debug_reply_error(id, "display ring not started");
}

void cmd_display_ring_aux(int id, const char* line) {
    if (!ring_request(id, line)) return;
    debug_reply_error(id, "display ring not started");
}

// Fixed values for an empty ring of 64, in line with the 0 and 0 span that cmd_capture_mark
// reports.
void cmd_display_ring_stats(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id, 64, 0, 0u,
        0u);
}

// Looks a picture up by frame or by sequence; when both are given the sequence wins and the frame
// is ignored.
void cmd_present_image_ring_get(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    const int sequence = json_get_int(line, "sequence", -1);
    char path[512];
    if ((frame < 0 && sequence < 0) || !json_get_str(line, "path", path, sizeof path))
        return debug_reply_error(id, "need frame or sequence and path");
    std::string target;
    if (!request_path(id, line, "", path, sizeof path, target)) return;
    uint8_t* rgb = nullptr;
    // got_frame starts as the requested frame because the lookup by frame does not report one; the
    // lookup by sequence receives its address to fill in.
    int w = 0, h = 0, got_frame = frame;
    const int found = sequence >= 0 ? present_image_ring_get_sequence_rgb(sequence, &rgb, &w, &h, &got_frame)
                                    : present_image_ring_get_rgb(frame, &rgb, &w, &h);
    // Takes ownership before the result is tested, so each return below frees the buffer. It must
    // be released with free, not delete; a null pointer is left alone.
    std::unique_ptr<uint8_t, decltype(&std::free)> owned(rgb, &std::free);
    if (!found || !rgb || w <= 0 || h <= 0) return debug_reply_error(id, "image not in presented-image ring");
    if (write_png_file(target, rgb, static_cast<unsigned>(w), static_cast<unsigned>(h), "png write failed"))
        return debug_reply_error(id, "png write failed");
    // The sequence is echoed from the request, so a lookup by frame without one reports -1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
                          static_cast<unsigned>(got_frame), sequence, w, h);
}

// The zeros set here stand for any value the two span calls leave untouched. Capacity 600 and
// height 120 are written in as constants rather than read from the ring, so they must be changed
// along with it.
void cmd_present_image_ring_stats(int id, const char*) {
    int oldest = 0, newest = 0, count = 0, oldest_seq = 0, newest_seq = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&oldest_seq, &newest_seq);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,\"newest_sequence\":%u,"
        "\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
        id, static_cast<unsigned>(oldest), static_cast<unsigned>(newest), count, static_cast<unsigned>(oldest_seq),
        static_cast<unsigned>(newest_seq), present_image_ring_frozen(), 600, 120);
}
