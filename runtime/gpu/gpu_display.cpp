// What is displayed: the display record from the GP1 registers, pixel read-out through the
// screen colour table, placed pictures, and the 24-bit (movie) display services.
#include <algorithm>
#include <cstring>

#include "psx/color_lut.h"
#include "psx/gpu.h"
#include "psx/mdec.h"
#include "psx/switches.h"
#include "runtime/gpu/gpu_internal.h"

// Works out from the display registers what part of VRAM is shown and where, and converts its
// pixels for output. gpu_get_display_info builds the record that the pixel, row and staging
// functions take. 16-bit pixels pass through a colour table, built on first use, when a screen
// kind calls for one; 24-bit pixels bypass it. For movies, uploads and copies leave row marks and
// a covered width in GpuState, which the 24-bit functions use to show black where no picture has
// arrived.
int gpu_nominal_width(const GpuState& gpu) {
    static const int kNominal[4] = {256, 320, 512, 640};
    return gpu.hres2 ? 368 : kNominal[gpu.hres1 & 3];
}

uint32_t s_screen_kind_cfg = 0;
// Nonzero once the table has been settled for the current kind; clearing it makes the next 16-bit
// read build it again.
int32_t s_screen_lut_init = 0;

namespace {
ColorLut* s_screen_lut = nullptr;

struct Frame {
    int first, end, centre, lines;
};
// centre is subtracted from top + bottom before halving, so it is twice the middle line: a full
// NTSC picture gives (16 + 256 - 272) / 2 = 0, a full PAL one (20 + 308 - 326) / 2 = 1.
const Frame kNtsc = {16, 256, 272, 240}, kPal = {20, 308, 326, 288};

// k is the number of clocks one pixel lasts; a range of 2560 clocks at k = 8 is 320 pixels.
void dot_clock(int* nominal, unsigned* k) {
    const GpuState& gpu = gpu_state();
    static const unsigned kClocks[4] = {10, 8, 5, 4};
    *nominal = gpu_nominal_width(gpu);
    *k = gpu.hres2 ? 7u : kClocks[gpu.hres1 & 3];
}

void refresh_screen_lut() {
    if (s_screen_lut_init) return;
    // Set before the table is built, so that a kind without a table, or a failed creation, is not
    // tried again for each pixel.
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    const int kind = static_cast<int>(gpu_screen_kind());
    if (kind == 0) return;
    const ColorLutParams params = {kind, -1.0, 0};
    s_screen_lut = color_lut_create(&params);
    // A table that changes nothing is dropped; a null pointer then selects the plain expansion.
    if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
}

// Repeats the top bits at the bottom so the full range is reached: 31 becomes 255 and 16 becomes
// 132.
uint8_t expand5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

void pixel_from(const uint16_t* v, const GpuDisplayInfo* info, unsigned x, unsigned y, uint8_t* r, uint8_t* g,
                uint8_t* b) {
    const uint32_t row = (info->display_y + y) & 511;
    if (info->depth24) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(v + row * 1024);
        // display_x counts 16-bit units while x counts 3-byte pixels: x = 10 at display_x = 4
        // starts at byte 38.
        const uint32_t p = 3 * x + 2 * (info->display_x & 1023);
        // A VRAM row has 2048 bytes. A 24-bit pixel that would run past them is black, whereas
        // 16-bit columns wrap round.
        if (p + 2 > 2047) {
            *r = *g = *b = 0;
            return;
        }
        *r = bytes[p];
        *g = bytes[p + 1];
        *b = bytes[p + 2];
        return;
    }
    const uint16_t c = v[row * 1024 + ((info->display_x + x) & 1023)];
    refresh_screen_lut();
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, c, r, g, b);
        return;
    }
    *r = expand5(c & 31);
    *g = expand5((c >> 5) & 31);
    *b = expand5((c >> 10) & 31);
}

uint32_t argb(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b; }

// Movie streaming is on while the MDEC produced output within the last 10 frames.
bool streaming_on() {
    GpuState& gpu = gpu_state();
    const int active = mdec_recently_active(10);
    if (!active) {
        gpu.d24_streaming = 0;
        return false;
    }
    // A new stream starts with no rows marked, so marks of an earlier movie cannot pass for fresh
    // picture.
    if (!gpu.d24_streaming) std::memset(gpu.d24_rows, 0, sizeof(gpu.d24_rows));
    gpu.d24_streaming = active;
    return true;
}

// Covered 24-bit columns from x0 on, or 0.
unsigned covered_pixels(unsigned x0) {
    GpuState& gpu = gpu_state();
    if (x0 >= static_cast<unsigned>(gpu.d24_upload_x1)) return 0;
    // The upload edge is in 16-bit units, so it is doubled to bytes and divided by three: an edge
    // of 480 from x0 = 0 covers 320 pixels.
    const unsigned d = 2 * (static_cast<unsigned>(gpu.d24_upload_x1) - x0);
    return d <= 2 ? 0 : d / 3;
}
}  // namespace

uint32_t gpu_display_width() {
    const GpuState& gpu = gpu_state();
    int nominal;
    unsigned k;
    dot_clock(&nominal, &k);
    // An empty or reversed range has no width of its own, so the mode's nominal width stands in.
    if (!(gpu.h_display_x1 < gpu.h_display_x2)) return static_cast<uint32_t>(std::min(nominal, 640));
    // Rounds to the nearest multiple of four: 318 pixels become 320 and 317 become 316. A result
    // of 0 is raised to 4 below, and 640 is the ceiling.
    const int w = static_cast<int>((static_cast<unsigned>(gpu.h_display_x2 - gpu.h_display_x1) / k + 2) & ~3u);
    return static_cast<uint32_t>(w == 0 ? 4 : std::min(w, 640));
}

// Fills the record and returns the picture's vertical offset from the frame's centre. out may be
// null when just the offset is wanted.
int gpu_get_display_info(GpuDisplayInfo* out) {
    GpuState& gpu = gpu_state();
    GpuDisplayInfo d{};
    d.display_x = static_cast<uint32_t>(gpu.display_area_x);
    d.display_y = static_cast<uint32_t>(gpu.display_area_y);
    d.depth24 = static_cast<uint32_t>(gpu.display_depth & 1);
    d.disabled = static_cast<uint32_t>(gpu.display_disabled);

    int nominal;
    unsigned k;
    dot_clock(&nominal, &k);
    const int w = static_cast<int>(gpu_display_width());
    d.width = static_cast<uint32_t>(w);

    const Frame& f = (gpu.video_mode & 1) ? kPal : kNtsc;
    const int y1 = gpu.v_display_y1, y2 = gpu.v_display_y2;
    int V, O = 0, C = 0, offset = 0, S;
    bool valid = false;
    const bool empty = static_cast<uint32_t>(y1) >= static_cast<uint32_t>(y2);
    // An empty vertical range is shown as 240 lines with no offset, whichever the video standard.
    if (empty) {
        V = 240;
        S = 240;
    } else {
        int top;
        if (y1 < f.first) {
            top = f.first;
            // Lines above the frame's first one are cut, not shifted: y1 = 10 on NTSC starts the
            // picture at 16 with 6 lines cut.
            C = f.first - y1;
        } else {
            top = std::min(y1, f.end);
        }
        const int bottom = std::min(y2, f.end);
        if (bottom <= top) {
            V = 0;
            C = 0;
        } else {
            V = bottom - top;
            O = top - f.first;
            offset = (top + bottom - f.centre) / 2;
            valid = true;
        }
        S = f.lines;
    }
    // The placing test below compares single lines, so it needs the values from before interlace
    // doubles them.
    const int V1 = V, O1 = O;
    const int lines = gpu.vres ? 2 : 1;
    V *= lines;
    O *= lines;
    C *= lines;
    S *= lines;
    offset *= lines;

    if (d.depth24) {
        const int h = std::min(S - O, V);
        d.height = static_cast<uint32_t>(h);
        // Cropping makes the screen exactly as high as the picture; otherwise the picture keeps
        // its origin within the full frame.
        if (gpu.d24_crop && h != 0) {
            d.screen_height = static_cast<uint32_t>(h);
            d.screen_origin_y = 0;
        } else {
            d.screen_height = static_cast<uint32_t>(S);
            d.screen_origin_y = static_cast<uint32_t>(O);
        }
        d.top_cut = static_cast<uint32_t>(C);
    } else {
        d.height = static_cast<uint32_t>(std::min(V, 512));
        d.screen_height = d.height;
        if (gpu.h_display_x1 < gpu.h_display_x2 && valid && !empty) {
            const int cw = static_cast<int>((2560u / k + 2) & ~3u);
            // Placed on a canvas when narrower than half of it or lower than half the frame. On a
            // 320-pixel canvas a width of 152 qualifies, as does a height of 100 lines on NTSC.
            if (cw >= w && (2 * w < cw || 2 * V1 < f.lines)) {
                d.placed = 1;
                d.canvas_width = static_cast<uint32_t>(cw);
                // The start is measured from clock 608 and held back so the picture ends inside
                // the canvas: 1248 at k = 8 gives (1248 - 608) / 8 = 80.
                d.place_x =
                    gpu.h_display_x1 > 608
                        ? static_cast<uint32_t>(std::min(static_cast<int>((gpu.h_display_x1 - 608) / k), cw - w))
                        : 0;
                d.place_y = static_cast<uint32_t>(std::min(f.lines - V1, O1) * lines);
                d.canvas_height = static_cast<uint32_t>(f.lines * lines);
            }
        }
    }
    d.screen_offset_y = valid ? offset : 0;
    if (out) *out = d;
    return d.screen_offset_y;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, unsigned x, unsigned y, uint8_t* r, uint8_t* g, uint8_t* b) {
    GpuState& gpu = gpu_state();
    pixel_from(gpu.vram, info, x, y, r, g, b);
}

// Reads a caller's copy of VRAM with the live one's layout of 512 rows of 1024 halves; the colour
// table is still the shared one.
void gpu_display_pixel_rgb_in(const uint16_t* vram_copy, const GpuDisplayInfo* info, unsigned x, unsigned y, uint8_t* r,
                              uint8_t* g, uint8_t* b) {
    pixel_from(vram_copy, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, unsigned x, unsigned y) {
    GpuState& gpu = gpu_state();
    uint8_t r, g, b;
    pixel_from(gpu.vram, info, x, y, &r, &g, &b);
    return argb(r, g, b);
}

// Gives the same colours as gpu_display_pixel_argb, but in 16-bit mode settles the row and the
// table once instead of for each pixel.
void gpu_display_row_argb(const GpuDisplayInfo* info, unsigned y, unsigned count, uint32_t* out) {
    GpuState& gpu = gpu_state();
    if (info->depth24) {
        uint8_t r, g, b;
        for (unsigned x = 0; x < count; x++) {
            pixel_from(gpu.vram, info, x, y, &r, &g, &b);
            out[x] = argb(r, g, b);
        }
        return;
    }
    const uint16_t* line = gpu.vram + ((info->display_y + y) & 511) * 1024;
    const unsigned x0 = info->display_x;
    refresh_screen_lut();
    if (s_screen_lut) {
        uint8_t r, g, b;
        for (unsigned x = 0; x < count; x++) {
            color_lut_map555(s_screen_lut, line[(x0 + x) & 1023], &r, &g, &b);
            out[x] = argb(r, g, b);
        }
        return;
    }
    for (unsigned x = 0; x < count; x++) {
        const unsigned c = line[(x0 + x) & 1023];
        out[x] = argb(expand5(c & 31), expand5((c >> 5) & 31), expand5((c >> 10) & 31));
    }
}

int gpu_display_stage_placed(const GpuDisplayInfo* info, uint32_t* canvas) {
    // A place outside the canvas is refused here because the unsigned subtractions below would
    // wrap to huge sizes.
    if (!info || !canvas || !info->placed || info->depth24 || !info->canvas_width || !info->canvas_height ||
        info->canvas_width < info->place_x || info->canvas_height < info->place_y)
        return 0;
    // canvas must have room for canvas_width * canvas_height pixels, all of which are set to black
    // first.
    std::fill_n(canvas, static_cast<size_t>(info->canvas_width) * info->canvas_height, 0xFF000000u);
    const unsigned rows = std::min(info->height, info->canvas_height - info->place_y);
    if (rows == 0) return 0;
    const unsigned cols = std::min(info->width, info->canvas_width - info->place_x);
    for (unsigned j = 0; j < rows && cols; j++) {
        uint32_t* line = canvas + static_cast<size_t>(info->place_y + j) * info->canvas_width + info->place_x;
        gpu_display_row_argb(info, j, cols, line);
    }
    return static_cast<int>(rows);
}

unsigned gpu_screen_kind() {
    int kind = static_cast<int>(s_screen_kind_cfg);
    // A screen named in the switches is looked up after the configured kind is loaded, so the name
    // can replace it.
    const std::string& screen = psx_switches().gpu.screen;
    if (!screen.empty()) screen_kind_from_name(screen.c_str(), &kind);
    return static_cast<unsigned>(kind);
}

void gpu_set_screen_kind(unsigned kind) {
    // Kinds run from 0 to 3; anything else becomes 0. Setting the current kind again keeps the
    // table.
    if (kind >= 4) kind = 0;
    if (kind == s_screen_kind_cfg) return;
    s_screen_kind_cfg = kind;
    s_screen_lut_init = 0;
}

void depth24_note_copy(unsigned src_y, unsigned dst_y, unsigned height) {
    GpuState& gpu = gpu_state();
    if (!(gpu.display_depth & 1)) return;
    if (!streaming_on()) return;
    const unsigned n = std::clamp(height, 1u, 512u);
    uint8_t marks[512];
    // The marks are read out before any is set, because the two row ranges may overlap: copying
    // row 0 onwards down by one in place would spread row 0's mark over all the rows.
    for (unsigned j = 0; j < n; j++) marks[j] = gpu.d24_rows[(src_y + j) & 511];
    for (unsigned j = 0; j < n; j++)
        if (marks[j]) gpu.d24_rows[(dst_y + j) & 511] = 1;
}

unsigned gpu_depth24_rgb_limit(unsigned x, unsigned width) {
    GpuState& gpu = gpu_state();
    if (!(gpu.display_depth & 1) || width == 0) return width;
    // Limits a row to the columns that uploads have covered; outside 24-bit mode the width comes
    // back unchanged.
    return std::min(width, covered_pixels(x & 1023));
}

// Uploads can only widen the covered span, so it has to be reset here before it can shrink.
void gpu_depth24_upload_span_reset() { gpu_state().d24_upload_x1 = 0; }

int gpu_depth24_present_hold_tick() { return gpu_state().d24_present_skip; }

// Row marks and hold counters describe the stream before the load, so they are dropped with it.
void gpu_depth24_on_savestate_loaded() {
    GpuState& gpu = gpu_state();
    gpu.d24_present_hold = gpu.d24_present_skip = 0;
    std::memset(gpu.d24_rows, 0, sizeof(gpu.d24_rows));
    gpu.d24_streaming = 0;
}

void gpu_set_depth24_crop_to_picture(int on) { gpu_state().d24_crop = on ? 1 : 0; }
int gpu_depth24_crop_to_picture() { return gpu_state().d24_crop; }

void gpu_depth24_present_row(const GpuDisplayInfo* info, unsigned line, uint32_t* out, unsigned width) {
    GpuState& gpu = gpu_state();
    const unsigned row = (info->display_y + line) & 511;
    // While a movie streams, a row that no upload or copy has marked is shown black instead of
    // whatever VRAM holds there.
    if (streaming_on() && !gpu.d24_rows[row]) {
        std::fill_n(out, width, 0xFF000000u);
        return;
    }
    const unsigned x0 = info->display_x & 1023;
    // Counts the pixels whose three bytes fit in the row: 682 from x0 = 0. At x0 = 1023 the
    // unsigned subtraction would wrap, hence the separate case.
    const unsigned n = x0 == 1023 ? 0 : std::min(width, (2045 - 2 * x0) / 3 + 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(gpu.vram + row * 1024) + 2 * x0;
    for (unsigned i = 0; i < n; i++) out[i] = argb(bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]);
    std::fill(out + n, out + width, 0xFF000000u);
}

// Stages a full screen of width * screen_height pixels into out and returns the picture rows, or 0
// if there are none. Lines around the picture stay black.
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, unsigned width, unsigned right_crop) {
    GpuState& gpu = gpu_state();
    if (!out || !info || width == 0 || info->screen_height == 0) return 0;
    std::fill_n(out, static_cast<size_t>(width) * info->screen_height, 0xFF000000u);
    const unsigned origin = info->screen_origin_y;
    if (origin >= info->screen_height) return 0;
    const unsigned rows = std::min(info->height, info->screen_height - origin);
    if (rows == 0) return 0;
    for (unsigned i = 0; i < rows; i++)
        gpu_depth24_present_row(info, info->top_cut + i, out + static_cast<size_t>(origin + i) * width, width);
    // With no crop asked for, or one as wide as the output, the rows stay as they are, as does an
    // output of 7 pixels or fewer.
    if (std::max(right_crop, 7u) >= width || (right_crop == 0 && !gpu.d24_crop)) return static_cast<int>(rows);
    unsigned start = width - right_crop;
    if (gpu.display_depth & 1) {
        const unsigned o = covered_pixels(info->display_x & 1023);
        // The black edge starts at the crop or at the end of the covered columns, whichever comes
        // first: width 320 with a crop of 8 starts at 312, or at 300 if just 300 pixels are
        // covered.
        if (o > 0 && o < width && o < start) start = o;
    }
    for (unsigned i = 0; i < rows && start < width; i++)
        std::fill(out + static_cast<size_t>(origin + i) * width + start,
                  out + static_cast<size_t>(origin + i + 1) * width, 0xFF000000u);
    return static_cast<int>(rows);
}
