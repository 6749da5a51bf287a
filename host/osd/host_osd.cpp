/*
 * Keeps the overlay's state in file-level variables and turns it into small pixel images only when
 * they are asked for. Setters store text or values and mark an image dirty; the image getters drop
 * what has expired, rebuild a dirty image and hand out a pointer to its pixels. host_osd_draw_sdl
 * runs through the getters and blits the results, scaled to the output height, through cached
 * textures. s_needs_clear outlives the last visible item, so that one more frame is presented
 * without it. The volume itself is a separate atomic, and the bar shows its own copy of the
 * percentage.
 */
#include "host/osd/host_osd.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/menu_ui/font8x8.h"

namespace {

HostOsdMenuImage s_menu_image = nullptr;
int (*s_menu_open)() = nullptr;

constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kFrame = 0xFFE0E0E0u;
constexpr uint32_t kRed = 0xFFE8262Au;
constexpr size_t kLineChars = 38;
// A full line fits exactly: 38 characters of 16 pixels plus 8 pixels of margin give 616.
constexpr int kMaxImageWidth = 616;

std::string s_msg;
bool s_active = false;
int (*s_message_sink)(const char*) = nullptr;
bool s_msg_in_menu = false;  // the active message shows in a menu's own line
uint32_t s_expire_ms = 0;
std::string s_status_msg;
bool s_status_active = false;
std::string s_diagnostic_msg[2];
bool s_diagnostic_active = false;
// Relaxed access is enough, as no other data is handed over together with this value.
std::atomic<int> s_volume{100};
int s_vol_pct = 100;
bool s_vol_active = false;
uint32_t s_vol_expire_ms = 0;
bool s_rec_visible = false;
// Set when something visible goes away, and dropped once a frame without any item has been
// presented.
bool s_needs_clear = false;
// Message, status and diagnostics share one image, so any of the first three flags rebuilds it.
// They start true so that the first request builds.
bool s_img_dirty = true, s_status_dirty = true, s_diagnostic_dirty = true, s_vol_dirty = true;
std::vector<uint32_t> s_img;
int s_img_w = 0, s_img_h = 0;
std::vector<uint32_t> s_vol_img;
const int s_vol_w = 32, s_vol_h = 240;
std::vector<uint32_t> s_rec_img;
bool s_rec_ready = false;

uint32_t now_ms() { return SDL_GetTicks(); }

// Signed difference, so a wrapped tick counter still compares correctly.
bool expired(uint32_t expire) { return int32_t(now_ms() - expire) >= 0; }

// Copies at most n bytes and stops at an earlier terminator; text must not be null.
std::string cut(const char* text, size_t n) { return std::string(text, strnlen(text, n)); }

void expire_message() {
    if (s_active && expired(s_expire_ms)) {
        s_active = false;
        // Clearing the text as well makes host_osd_last return an empty string after the expiry.
        s_msg.clear();
        s_img_dirty = true;
        s_needs_clear = true;
    }
}

void expire_volume() {
    if (s_vol_active && expired(s_vol_expire_ms)) {
        s_vol_active = false;
        s_needs_clear = true;
    }
}

// A message pushed before a menu opened is not drawn over it; one pushed while it is open went to
// the menu's own line.
bool message_drawn() { return s_active && !s_msg_in_menu && !(s_menu_open && s_menu_open()); }

// Counts an active message even while a menu hides it, and relies on the caller to have run the
// expiry first.
bool anything_shown() { return s_active || s_status_active || s_diagnostic_active || s_vol_active || s_rec_visible; }

// Words joined by single spaces into lines of at most 38 characters; a longer word is split.
// Returns whether text is left over after max_lines.
bool wrap(const std::string& text, size_t max_lines, std::vector<std::string>& lines) {
    size_t pos = 0;
    const size_t n = text.size();
    auto skip_spaces = [&] {
        while (pos < n && text[pos] == ' ') ++pos;
    };
    skip_spaces();
    while (pos < n && lines.size() < max_lines) {
        std::string line;
        while (pos < n) {
            skip_spaces();
            if (pos >= n) break;
            size_t end = text.find(' ', pos);
            if (end == std::string::npos) end = n;
            const size_t len = end - pos;
            if (line.empty()) {
                // A word longer than a line is split only at the start of a line: 50 characters
                // become 38, and the other 12 begin the next line.
                if (len > kLineChars) {
                    line = text.substr(pos, kLineChars);
                    pos += kLineChars;
                    break;
                }
                line = text.substr(pos, len);
                pos = end;
            } else if (line.size() + 1 + len <= kLineChars) {
                line += ' ';
                line += text.substr(pos, len);
                pos = end;
            } else {
                // pos still points at the word that did not fit, so the next line starts with it.
                break;
            }
        }
        lines.push_back(line);
        skip_spaces();
    }
    // Trailing spaces are skipped so that they do not count as text left over.
    skip_spaces();
    return pos < n;
}

// Short text stays as it is, and empty text gives one empty line. Longer text with an early ": "
// puts the label on its own line above at most two lines of the rest; otherwise the whole text is
// wrapped into three lines.
std::vector<std::string> layout_message(const std::string& text) {
    std::vector<std::string> lines;
    if (text.size() <= kLineChars) return {text};
    const size_t colon = text.find(": ");
    // The label keeps its colon, so a colon at index 37 still makes a line of 38 characters.
    if (colon != std::string::npos && colon <= kLineChars - 1 && colon + 2 < text.size()) {
        size_t rest = colon + 2;
        while (rest < text.size() && text[rest] == ' ') ++rest;
        if (rest >= text.size()) return {text.substr(0, colon + 1)};
        std::vector<std::string> tail;
        // If the rest needs more than two lines, tail is dropped and the whole text is wrapped
        // below, label included.
        if (!wrap(text.substr(rest), 2, tail)) {
            lines.push_back(text.substr(0, colon + 1));
            lines.insert(lines.end(), tail.begin(), tail.end());
            return lines;
        }
    }
    if (wrap(text, 3, lines)) {
        std::string& last = lines.back();
        // Text can only be left over once three lines are filled, so last exists. Cutting it to 35
        // leaves room for the three dots within 38.
        if (last.size() > 35) last.resize(35);
        last += "...";
    }
    return lines;
}

// Doubles each font pixel to 2 by 2, so a glyph covers 16 by 16 pixels. Bit 0 of a font row is the
// leftmost pixel, characters outside 32 to 126 show as '?', and pixels outside the image are
// dropped.
void draw_glyph(std::vector<uint32_t>& img, int w, int h, int x0, int y0, char c, uint32_t colour) {
    const unsigned char u = static_cast<unsigned char>(c);
    const uint8_t* g = FONT8X8[(u >= 32 && u <= 126 ? u : '?') - 32];
    for (int r = 0; r < 8; ++r)
        for (int col = 0; col < 8; ++col) {
            if (!(g[r] & (1 << col))) continue;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = x0 + col * 2 + dx, y = y0 + r * 2 + dy;
                    if (x >= 0 && x < w && y >= 0 && y < h) img[size_t(y) * size_t(w) + size_t(x)] = colour;
                }
        }
}

void build_text_image() {
    std::vector<std::string> lines;
    int line_step = 20;
    const bool message = message_drawn();
    // A drawn message takes the place of the status line, which shows again when the message is
    // gone.
    const std::string& shown = message ? s_msg : s_status_msg;
    const bool shown_any = message || s_status_active;
    if (!s_diagnostic_active) {
        lines = layout_message(shown_any ? shown : std::string());
    } else {
        char buf[117];
        const std::string& d1 = s_diagnostic_msg[0];
        const std::string& d2 = s_diagnostic_msg[1];
        if (shown_any)
            std::snprintf(buf, sizeof buf, "%.63s%s%s%s%s", shown.c_str(), d1.empty() ? "" : "\n", d1.c_str(),
                          d2.empty() ? "" : "\n", d2.c_str());
        else
            std::snprintf(buf, sizeof buf, "%s%s%s", d1.c_str(), (!d1.empty() && !d2.empty()) ? "\n" : "", d2.c_str());
        const std::string all(buf);
        size_t start = 0;
        // Diagnostics mode splits at newlines instead of wrapping words: at most three lines, each
        // cut to 38 characters.
        while (lines.size() < 3) {
            size_t nl = all.find('\n', start);
            const bool last = nl == std::string::npos;
            if (last) nl = all.size();
            lines.push_back(all.substr(start, std::min(nl - start, kLineChars)));
            if (last) break;
            start = nl + 1;
        }
        // Equal to the glyph height, so the lines touch; three of them fit the height of 16 * 3 +
        // 8 = 56.
        line_step = 16;
    }
    size_t longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    s_img_w = std::min(int(16 * longest + 8), kMaxImageWidth);
    if (s_diagnostic_active)
        s_img_h = (longest == 0 && lines.size() <= 1) ? 24 : int(16 * lines.size() + 8);
    else
        s_img_h = lines.size() <= 1 ? 24 : lines.size() == 2 ? 44 : 64;
    // Text starts 5 pixels in and leaves 3 at the far side: two wrapped lines end at 5 + 20 + 16 =
    // 41 in a height of 44.
    s_img.assign(size_t(s_img_w) * size_t(s_img_h), kBackground);
    for (size_t k = 0; k < lines.size(); ++k)
        for (size_t j = 0; j < lines[k].size(); ++j)
            draw_glyph(s_img, s_img_w, s_img_h, 5 + 16 * int(j), 5 + line_step * int(k), lines[k][j], kWhite);
    s_img_dirty = s_status_dirty = s_diagnostic_dirty = false;
}

// Draws a 4-pixel frame around an inner area of 24 by 232 pixels, filled from the bottom up.
void build_volume_image() {
    s_vol_img.assign(size_t(s_vol_w) * size_t(s_vol_h), kBackground);
    for (int y = 0; y < s_vol_h; ++y)
        for (int x = 0; x < s_vol_w; ++x)
            if (x < 4 || x >= 28 || y < 4 || y >= 236) s_vol_img[size_t(y) * s_vol_w + size_t(x)] = kFrame;
    // With whole percentages from 0 to 100, only 0 fails this test and leaves the bar empty.
    if (232 * s_vol_pct > 55) {
        // Rounds to the nearest row: 50 percent gives 116 rows, 120 to 235, and 100 percent gives
        // all 232, from row 4.
        const int c = (232 * s_vol_pct + 50) / 100;
        for (int y = 236 - c; y <= 235; ++y)
            for (int x = 4; x <= 27; ++x) s_vol_img[size_t(y) * s_vol_w + size_t(x)] = kWhite;
    }
    s_vol_dirty = false;
}

void build_rec_image() {
    const int w = 72, h = 16;
    // Zero pixels have zero alpha, so the picture shows through around the dot and letters when
    // blended.
    s_rec_img.assign(size_t(w) * size_t(h), 0);
    static const int widths[16] = {8, 8, 12, 12, 16, 16, 16, 16, 16, 16, 16, 16, 12, 12, 8, 8};
    for (int y = 0; y < h; ++y) {
        // Centres each row's run in the 16-pixel square, which forms a round dot: a width of 8
        // starts at x 4, a width of 16 at 0.
        const int left = (16 - widths[y]) / 2;
        for (int x = left; x < left + widths[y]; ++x) s_rec_img[size_t(y) * w + size_t(x)] = kRed;
    }
    draw_glyph(s_rec_img, w, h, 24, 0, 'R', kRed);
    draw_glyph(s_rec_img, w, h, 40, 0, 'E', kRed);
    draw_glyph(s_rec_img, w, h, 56, 0, 'C', kRed);
    // The picture never changes, so it is built once and kept.
    s_rec_ready = true;
}

// One streaming texture per image kind, remade when the size or the renderer changes.
struct BlitTexture {
    SDL_Texture* texture = nullptr;
    int w = 0, h = 0;
    SDL_Renderer* renderer = nullptr;
};
BlitTexture s_tex_text, s_tex_volume, s_tex_rec, s_tex_panel, s_tex_menu;

void release(BlitTexture& t) {
    if (t.texture) SDL_DestroyTexture(t.texture);
    // Resetting the size and renderer too makes the next blit create a new texture.
    t = BlitTexture{};
}

void sdl_blit_argb(SDL_Renderer* renderer, BlitTexture& t, const uint32_t* pixels, int w, int h, int x, int y, int dw,
                   int dh) {
    // A streaming texture has a fixed size and belongs to one renderer, so a change of either
    // needs a new one.
    if (!t.texture || t.w != w || t.h != h || t.renderer != renderer) {
        release(t);
        t.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!t.texture) return;
        SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
        t.w = w;
        t.h = h;
        t.renderer = renderer;
    }
    void* dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(t.texture, nullptr, &dst, &pitch) != 0) return;
    // Rows are copied one at a time because the texture's pitch may be larger than w * 4 bytes.
    for (int r = 0; r < h; ++r)
        std::memcpy(static_cast<uint8_t*>(dst) + size_t(r) * size_t(pitch), pixels + size_t(r) * size_t(w),
                    size_t(w) * 4);
    SDL_UnlockTexture(t.texture);
    const SDL_Rect rect{x, y, dw, dh};
    SDL_RenderCopy(renderer, t.texture, nullptr, &rect);
}

}  // namespace

// Replaces the current message and restarts its time. Null or empty text is ignored and does not
// clear the message already there.
void host_osd_push(const char* text, int ms) {
    if (!text || !*text) return;
    s_msg = cut(text, 255);
    s_active = true;
    // The sink gets the text already cut to 255 bytes. If it takes the message, s_active stays set
    // so that the message still expires normally.
    s_msg_in_menu = s_message_sink && s_message_sink(s_msg.c_str()) != 0;
    s_expire_ms = now_ms() + uint32_t(ms <= 0 ? 2000 : ms);
    // An active message forces a present anyway, and its expiry sets the flag again.
    s_needs_clear = false;
    s_img_dirty = true;
}

// The pointer refers to s_msg itself, so it must not be kept across a later push or expiry.
const char* host_osd_last() { return s_msg.c_str(); }

// Returns the stored length for new text. Null or empty text clears the line and returns 1 if one
// was shown, else 0.
int host_osd_set_status(const char* text) {
    if (text && *text) {
        s_status_msg = cut(text, 255);
        s_status_active = true;
        s_status_dirty = true;
        return int(s_status_msg.size());
    }
    const bool was = s_status_active;
    if (was) s_needs_clear = true;
    s_status_active = false;
    s_status_msg.clear();
    s_status_dirty = true;
    return was ? 1 : 0;
}

int host_osd_set_diagnostics(const char* line1, const char* line2) {
    const std::string a = cut(line1 ? line1 : "", 37), b = cut(line2 ? line2 : "", 37);
    // Unchanged lines return 0 even while they are shown, which spares a rebuild when the same
    // values are set repeatedly.
    if (a == s_diagnostic_msg[0] && b == s_diagnostic_msg[1]) return 0;
    s_diagnostic_msg[0] = a;
    s_diagnostic_msg[1] = b;
    const bool shown = !a.empty() || !b.empty();
    if (s_diagnostic_active && !shown) s_needs_clear = true;
    s_diagnostic_active = shown;
    s_diagnostic_dirty = true;
    return shown ? 1 : 0;
}

// Changes only the bar, not the volume that host_volume_get returns.
void host_osd_show_volume(int percent, int ms) {
    s_vol_pct = std::clamp(percent, 0, 100);
    s_vol_active = true;
    s_vol_expire_ms = now_ms() + uint32_t(ms <= 0 ? 2000 : ms);
    s_vol_dirty = true;
}

void host_osd_set_rec(int on) {
    if (s_rec_visible && !on) s_needs_clear = true;
    s_rec_visible = on != 0;
}

int host_volume_get() { return s_volume.load(std::memory_order_relaxed); }

void host_volume_set(int volume) { s_volume.store(std::clamp(volume, 0, 100), std::memory_order_relaxed); }

// Adds to the current volume within 0 to 100, so 95 plus 10 gives 100, and shows the bar for two
// seconds. The read and the write are separate steps, so two threads must not adjust at once.
int host_volume_adjust(int delta) {
    const int v = std::clamp(host_volume_get() + delta, 0, 100);
    host_volume_set(v);
    host_osd_show_volume(v, 2000);
    return v;
}

void host_osd_set_menu_source(HostOsdMenuImage image, int (*open)()) {
    s_menu_image = image;
    s_menu_open = open;
}

void host_osd_set_message_sink(int (*sink)(const char* text)) { s_message_sink = sink; }

int host_osd_needs_present() {
    // An open menu is presented again every pass of its loop, even while nothing else changes.
    if (s_menu_open && s_menu_open()) return 1;
    expire_message();
    expire_volume();
    if (s_active || s_status_active || s_diagnostic_active || s_vol_active || s_rec_visible) return 1;
    // Nothing is shown any more, but the last item may still be on the screen until one more
    // present.
    return s_needs_clear ? 1 : 0;
}

// Belongs after a present: returns 1 while items remain, otherwise ends the extra clearing present
// and returns 0.
int host_osd_present_done() {
    if (anything_shown()) return 1;
    s_needs_clear = false;
    return 0;
}

int host_osd_image(const uint32_t** pixels, int* width, int* height) {
    expire_message();
    if (!message_drawn() && !s_status_active && !s_diagnostic_active) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_img_dirty || s_status_dirty || s_diagnostic_dirty) build_text_image();
    // The pixels stay owned by s_img and are valid until the next rebuild.
    if (pixels) *pixels = s_img.data();
    if (width) *width = s_img_w;
    if (height) *height = s_img_h;
    return 1;
}

int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
    expire_volume();
    // Unlike host_osd_image, this leaves the outputs untouched when it returns 0, so callers must
    // check the result.
    if (!s_vol_active) return 0;
    if (s_vol_dirty || s_vol_img.empty()) build_volume_image();
    if (pixels) *pixels = s_vol_img.data();
    if (width) *width = s_vol_w;
    if (height) *height = s_vol_h;
    return 1;
}

int host_osd_rec_image(const uint32_t** pixels, int* width, int* height) {
    if (!s_rec_visible) return 0;
    if (!s_rec_ready) build_rec_image();
    if (pixels) *pixels = s_rec_img.data();
    if (width) *width = 72;
    if (height) *height = 16;
    return 1;
}

namespace {
// The area the images are placed in: the renderer's logical size, else its output size.
void draw_area(SDL_Renderer* renderer, int* W, int* H) {
    SDL_RenderGetLogicalSize(renderer, W, H);
    if (*W <= 0 || *H <= 0) SDL_GetRendererOutputSize(renderer, W, H);
    // Keeps the later placement on positive sizes when neither query gives one.
    if (*W <= 0 || *H <= 0) *W = 640, *H = 480;
}
}  // namespace

void host_osd_draw_sdl(SDL_Renderer* renderer) {
    if (!renderer) return;
    int W = 0, H = 0;
    draw_area(renderer, &W, &H);
    int s = 1, m = 8;
    if (H >= 4320) {
        s = 8;
        m = 64;
    } else if (H >= 480) {
        // A height of 1080 gives scale 2 and margin 16, and 2160 gives 4 and 32. Heights under 480
        // keep scale 1, and from 4320 up the scale stays at 8.
        s = H / 480;
        m = 8 * s;
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // The open menu covers the picture; messages stay readable on top of it.
    if (s_menu_image && s_menu_image(&px, &w, &h)) sdl_blit_argb(renderer, s_tex_menu, px, w, h, 0, 0, W, H);
    if (host_osd_image(&px, &w, &h)) sdl_blit_argb(renderer, s_tex_text, px, w, h, m, m, w * s, h * s);
    if (host_osd_volume_image(&px, &w, &h)) {
        // Placed at the right edge, or at the left margin if it does not fit: width 1920 at scale
        // 2 gives 1920 - 64 - 16 = 1840.
        const int x = (m + s * w < W) ? W - s * w - m : m;
        const int y = (s * h < H) ? (H - s * h) / 2 : m;
        sdl_blit_argb(renderer, s_tex_volume, px, w, h, x, y, w * s, h * s);
    }
    if (host_osd_rec_image(&px, &w, &h)) {
        const int x = (m + s * w < W) ? W - s * w - m : m;
        sdl_blit_argb(renderer, s_tex_rec, px, w, h, x, m, w * s, h * s);
    }
    // The getters above have already run the expiry, so a frame without items has now been drawn
    // and the clear is done.
    if (!anything_shown()) s_needs_clear = false;
}

void host_osd_draw_panel_sdl(SDL_Renderer* renderer, const uint32_t* pixels, int w, int h, float slide) {
    if (!renderer || !pixels || w < 1 || h < 1) return;
    int W = 0, H = 0;
    draw_area(renderer, &W, &H);
    const int64_t full = int64_t(H) * h;
    // Scales the height like a 480-line screen: h 100 at H 1080 gives 225. A result under 8 rows
    // falls back to the unscaled h.
    const int t = full < 3840 ? h : int(full / 480);
    const int shown = int(std::lround(double(t) * double(slide)));
    if (shown <= 0) return;
    // The panel keeps its full height and only its top edge moves, so the part below H falls
    // outside the picture. With height 225 and slide 0.5, 113 rows show.
    sdl_blit_argb(renderer, s_tex_panel, pixels, w, h, 0, H - shown, W, t);
}

// SDL frees a renderer's textures along with it, so pointers kept past that point would dangle.
void host_osd_release_textures() {
    release(s_tex_text);
    release(s_tex_volume);
    release(s_tex_rec);
    release(s_tex_panel);
    release(s_tex_menu);
}
