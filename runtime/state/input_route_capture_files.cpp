// The capture directory of an input-route audit: files created new and owner-only, lines flushed as
// they are written, the screen picture and the initial memory cards. A capture never overwrites
// another, and a fault ends the process at once so that a capture without "complete.json" is known
// to be unfinished.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "input_route_internal.h"
#include "platform/log.h"
#include "platform/png.h"
#include "psx/checksum.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/memcard.h"
#include "psx/switches.h"

namespace {

// Writes the files of one capture into a shared directory, which must be set before the first file
// is created. The picture and card functions create, write and close their files through the same
// helpers, and these report a fault by ending the process, so no error code travels back. A
// picture goes from display info through RGB pixels to PNG. The card step compares the loaded
// cards with the expected digests before it records them.
std::string s_dir;

constexpr uint32_t kCardBytes = 131072;

bool is_digest(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// Does not return. Callers carry on after it without a test of their own, so it must keep ending
// the process. Flushing stdout first puts earlier output ahead of the fault text.
void input_route_observer_fail(const char* text) {
    std::fflush(stdout);
    platform::log_raw("input route observation failed: %s\n", text);
    std::exit(3);
}

void input_route_capture_set_dir(const char* dir) { s_dir = dir ? dir : ""; }

FILE* input_route_capture_create(const char* name) {
    // Without a capture directory nothing may be written, least of all at the root.
    if (s_dir.empty()) {
        platform::log_raw("output %s: no capture directory is set\n", name);
        input_route_observer_fail("cannot create new output");
    }
    char path[4096];
    const int n = std::snprintf(path, sizeof path, "%s/%s", s_dir.c_str(), name);
    if (n < 0 || n >= int(sizeof path)) input_route_observer_fail("output path too long");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        // Saved before close, which may overwrite errno and so change the reason that gets logged.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        platform::log_raw("output %s: %s\n", path, std::strerror(err));
        input_route_observer_fail("cannot create new output");
    }
    return f;
}

// The caller's pointer is cleared before fclose, because the stream is gone even when fclose
// fails. The result matters: buffered data may reach the disk only here. A null stream is ignored.
void input_route_capture_close(FILE*& f, const char* text) {
    if (!f) return;
    FILE* closing = f;
    f = nullptr;
    if (std::fclose(closing) != 0) input_route_observer_fail(text);
}

// A null flush_text means both faults share the same text.
void input_route_capture_line(FILE* f, const std::string& line, const char* text, const char* flush_text) {
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) input_route_observer_fail(text);
    if (std::fflush(f) != 0) input_route_observer_fail(flush_text ? flush_text : text);
}

// Returns packed RGB rows of the display, or of a larger canvas with the display placed on it. A
// 320x240 display placed at (8, 16) on a 320x256 canvas fills 312 columns and 240 rows; the last 8
// columns are clipped and the uncovered pixels stay black.
std::vector<uint8_t> input_route_capture_pixels(const GpuDisplayInfo& info, uint32_t* width, uint32_t* height) {
    std::vector<uint8_t> rgb;
    // A disabled display becomes one black pixel, so the PNG encoder still gets a picture with a
    // valid size.
    if (info.disabled) {
        *width = *height = 1;
        rgb.assign(3, 0);
        return rgb;
    }
    const uint32_t pw = info.width ? (info.width < 640 ? info.width : 640) : 1;
    const uint32_t ph = info.height ? (info.height < 512 ? info.height : 512) : 1;
    const bool canvas = info.placed && !info.depth24 && info.canvas_width >= 1 && info.canvas_width <= 640 &&
                        info.canvas_height >= 1 && info.canvas_height <= 576;
    const uint32_t w = canvas ? info.canvas_width : pw, h = canvas ? info.canvas_height : ph;
    const uint32_t ox = canvas ? info.place_x : 0, oy = canvas ? info.place_y : 0;
    rgb.assign(size_t(w) * h * 3, 0);
    // oy < h is tested before h - oy is used, since the unsigned difference would wrap for a
    // placement beyond the canvas. The column loop does the same with ox.
    for (uint32_t y = 0; y < ph && oy < h && y < h - oy; ++y)
        for (uint32_t x = 0; x < pw && ox < w && x < w - ox; ++x) {
            uint8_t* p = &rgb[(size_t(y + oy) * w + x + ox) * 3];
            gpu_display_pixel_rgb(&info, x, y, &p[0], &p[1], &p[2]);
        }
    *width = w;
    *height = h;
    return rgb;
}

void input_route_capture_picture(uint32_t frame, uint32_t* width, uint32_t* height, bool* disabled) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    *disabled = info.disabled != 0;
    // A hardware renderer keeps VRAM on the GPU: reading through the renderer brings the CPU copy
    // up to date before the picture and the RAM digest are taken.
    if (!info.disabled && !info.depth24) (void)gr_vram_read(0, 0);
    std::string png;
    try {
        const std::vector<uint8_t> rgb = input_route_capture_pixels(info, width, height);
        png = psx_png_encode_rgb(rgb.data(), int(*width), int(*height));
    } catch (const std::bad_alloc&) {
        input_route_observer_fail("screenshot allocation");
    }
    if (png.empty()) input_route_observer_fail("screenshot write");
    char name[32];
    // Frame 42 becomes "frame-000042.png". Taking the same frame twice ends the run, as the create
    // step refuses an existing name.
    std::snprintf(name, sizeof name, "frame-%06u.png", frame);
    FILE* f = input_route_capture_create(name);
    if (std::fwrite(png.data(), 1, png.size(), f) != png.size()) input_route_observer_fail("screenshot write");
    input_route_capture_close(f, "screenshot write");
}

// Each slot must agree with the switches: without an expected digest the card must be absent, and
// with one it must be present and hash to that value. The file is written only when both slots
// pass.
void input_route_capture_initial_cards() {
    const PsxSwitches::InputRoute& sw = psx_switches().input_route;
    bool present[2] = {};
    std::string digest[2];
    for (int slot = 0; slot < 2; ++slot) {
        present[slot] = memcard_is_present(slot) != 0;
        if (!sw.card_sha256_set[slot]) {
            if (present[slot]) input_route_observer_fail("initial card presence differs");
        } else {
            if (!is_digest(sw.card_sha256[slot])) input_route_observer_fail("invalid initial card identity");
            if (!present[slot]) input_route_observer_fail("initial card presence differs");
        }
        if (!present[slot]) continue;
        PsxSha256Context ctx;
        psx_sha256_init(&ctx);
        uint8_t piece[4096];
        // The card is hashed in 32 pieces of 4096 bytes, which divide 131072 evenly, so no partial
        // piece is needed.
        for (uint32_t at = 0; at < kCardBytes; at += sizeof piece) {
            if (memcard_debug_read_buffer(slot, at, sizeof piece, piece) != sizeof piece)
                input_route_observer_fail("short initial card buffer read");
            psx_sha256_update(&ctx, piece, sizeof piece);
        }
        uint8_t d[32];
        psx_sha256_final(&ctx, d);
        char text[65];
        digest[slot] = input_route_sha256_hex(d, text);
        if (digest[slot] != sw.card_sha256[slot]) input_route_observer_fail("loaded initial card bytes differ");
    }
    // The two slots are written differently: an absent first card gives a null digest, an absent
    // second card leaves its key out. With both present, bytes is 262144.
    std::string line = std::string("{\"card1_present\":") + (present[0] ? "true" : "false") +
                       ",\"card2_present\":" + (present[1] ? "true" : "false") + ",\"card1_sha256\":" +
                       (present[0] ? "\"" + digest[0] + "\"" : "null");
    if (present[1]) line += ",\"card2_sha256\":\"" + digest[1] + "\"";
    line += ",\"bytes\":" + std::to_string(kCardBytes * (uint32_t(present[0]) + uint32_t(present[1]))) + "}\n";
    FILE* f = input_route_capture_create("initial-cards.json");
    input_route_capture_line(f, line, "initial card observation write");
    input_route_capture_close(f, "initial card observation write");
}
