// The software renderer of the menu model: integer arithmetic, a 5x7 font scaled by whole units of
// a 224-line screen, and the same geometry for the pointer protocol.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/menu_ui/launcher_theme.h"
#include "host/menu_ui/runtime_ui.h"
#include "host/menu_ui/runtime_ui_internal.h"

namespace {

// Packs seven 5-bit rows into the low 35 bits of one word, row r starting at bit 5 * r. A row
// value above 0x1F would spill into the row below it.
constexpr uint64_t glyph(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4, uint8_t r5, uint8_t r6) {
    return uint64_t(r0) | uint64_t(r1) << 5 | uint64_t(r2) << 10 | uint64_t(r3) << 15 | uint64_t(r4) << 20 |
           uint64_t(r5) << 25 | uint64_t(r6) << 30;
}

// ASCII 32 to 95; each row's bit 16 is the leftmost column.
constexpr uint64_t kFont5x7[64] = {
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00), glyph(0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04),
    glyph(0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00), glyph(0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A),
    glyph(0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04), glyph(0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03),
    glyph(0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D), glyph(0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00),
    glyph(0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02), glyph(0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08),
    glyph(0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00), glyph(0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00),
    glyph(0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08), glyph(0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00),
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C), glyph(0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00),
    glyph(0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), glyph(0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    glyph(0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), glyph(0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E),
    glyph(0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02), glyph(0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),
    glyph(0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E), glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
    glyph(0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E), glyph(0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C),
    glyph(0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00), glyph(0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08),
    glyph(0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02), glyph(0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00),
    glyph(0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08), glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04),
    glyph(0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E), glyph(0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11),
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E), glyph(0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),
    glyph(0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C), glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F),
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10), glyph(0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F),
    glyph(0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11), glyph(0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E),
    glyph(0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C), glyph(0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11),
    glyph(0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F), glyph(0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),
    glyph(0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11), glyph(0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10), glyph(0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D),
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11), glyph(0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E),
    glyph(0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04), glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),
    glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04), glyph(0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A),
    glyph(0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11), glyph(0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04),
    glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F), glyph(0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E),
    glyph(0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00), glyph(0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E),
    glyph(0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00), glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F),
};

// Each colour is 0x00RRGGBB; Surface::fill adds the opaque alpha byte when it writes.
struct Colours {
    uint32_t panel, selection, line, accent, text, dim;
};

// Scales each channel by 255 and truncates, so 0.5 becomes 127; the clamp keeps an out-of-range
// channel from spilling into its neighbour.
uint32_t to_rgb(const LauncherThemeColor& c) {
    auto ch = [](float v) { return uint32_t(std::clamp(int(v * 255.f), 0, 255)); };
    return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// Looked up again on each render, so a changed theme name shows on the next frame. The selection
// bar takes the theme's hover colour and the accent its highlight.
Colours colours_of(const DravikRuntimeUi* ui) {
    LauncherTheme t;
    launcher_theme_by_name(&t, ui->desc.theme);
    return Colours{to_rgb(t.panel),     to_rgb(t.control_hover), to_rgb(t.border),
                   to_rgb(t.highlight), to_rgb(t.text),          to_rgb(t.text_dim)};
}

// Counts only the bytes that Surface::text draws. The two must skip the same bytes, or measured
// widths no longer match what lands on screen. Null counts as empty.
int ascii_length(const char* s) {
    int n = 0;
    for (; s && *s; ++s)
        if (static_cast<unsigned char>(*s) < 128) ++n;
    return n;
}

// A view of the caller's pixels, which it does not own. stride_words is the row pitch in pixels,
// not bytes, and d is the side in pixels of one font dot.
struct Surface {
    uint32_t* pixels;
    int width, height, stride_words, d;

    // Clips to the surface first, so callers may pass rectangles that lie partly or wholly
    // outside, or have no area.
    void fill(int x, int y, int w, int h, uint32_t rgb, int alpha) {
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
        if (x0 >= x1 || y0 >= y1) return;
        for (int yy = y0; yy < y1; ++yy) {
            uint32_t* row = pixels + size_t(yy) * size_t(stride_words);
            if (alpha >= 255) {
                std::fill(row + x0, row + x1, 0xFF000000u | rgb);
                continue;
            }
            // Blends each channel as (a * new + (255 - a) * old) / 255: black at alpha 130 over a
            // channel of 200 gives 125 * 200 / 255 = 98. A negative alpha keeps the old colour,
            // but the pixel's alpha byte still becomes 255.
            const uint32_t a = uint32_t(std::max(alpha, 0));
            for (int xx = x0; xx < x1; ++xx) {
                const uint32_t old = row[xx];
                uint32_t out = 0xFF000000u;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const uint32_t c = (rgb >> shift) & 0xFF, o = (old >> shift) & 0xFF;
                    out |= ((a * c + (255 - a) * o) / 255) << shift;
                }
                row[xx] = out;
            }
        }
    }
    // The border lies inside the rectangle, so its outer size stays w by h. The corners are
    // painted twice, which does not show because the fill is opaque.
    void outline(int x, int y, int w, int h, int t, uint32_t rgb) {
        fill(x, y, w, t, rgb, 255);
        fill(x, y + h - t, w, t, rgb, 255);
        fill(x, y, t, h, rgb, 255);
        fill(x + w - t, y, t, h, rgb, 255);
    }
    // Draws until the next glyph's body would cross right_limit; returns the pen position.
    int text(int x, int y, const char* s, uint32_t rgb, int right_limit) {
        for (; s && *s; ++s) {
            unsigned char c = static_cast<unsigned char>(*s);
            // Bytes of 128 and above take no space at all, so a multi-byte UTF-8 character
            // vanishes instead of leaving several marks.
            if (c >= 128) continue;
            // Tests the five-dot body, not the six-dot advance, so the last glyph may end flush
            // with the limit.
            if (x + 5 * d > right_limit) break;
            if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
            // The table ends at 95, so lowercase has already been folded to capitals above;
            // whatever still lies outside 32 to 95, such as a brace or a control character, is
            // drawn as a question mark.
            const uint64_t g = kFont5x7[(c >= 32 && c <= 95 ? c : '?') - 32];
            // Row r, column col sits at bit 5 * r + (4 - col), so column 0 reads the row's highest
            // bit. Each set bit becomes a d by d square.
            for (int r = 0; r < 7; ++r)
                for (int col = 0; col < 5; ++col)
                    if (g >> (5 * r + (4 - col)) & 1) fill(x + col * d, y + r * d, d, d, rgb, 255);
            x += 6 * d;
        }
        return x;
    }
    // The last glyph has no gap after it: three characters at d = 2 measure 3 * 12 - 2 = 34
    // pixels. Empty text is 0, not -d.
    int text_width(const char* s) const {
        const int n = ascii_length(s);
        return n ? n * 6 * d - d : 0;
    }
    // A text too wide for the space starts at min_x and is cut at right, so it loses its end
    // rather than its beginning.
    void text_right(int right, int y, const char* s, uint32_t rgb, int min_x) {
        text(std::max(right - text_width(s), min_x), y, s, rgb, right);
    }
};

// Whole multiples only: 720 lines give 3 and 1080 give 4. Below 224 lines the scale stays 1, since
// 0 would make the whole geometry collapse.
int scale_of(int height) { return height < 224 ? 1 : height / 224; }

// A button label as the footer spells it, without its spaces: "Enter / Cross" reads ENTER/CROSS.
std::string button_names(const char* label, const char* fallback) {
    std::string out;
    // A null or empty label selects the fallback, which must not be null because it is read at
    // once.
    for (const char* p = label && label[0] ? label : fallback; *p; ++p)
        if (*p != ' ') out += *p;
    return out;
}

// Splits a text at spaces into at most `max_lines` lines of at most `width` characters (bytes of
// 128 and above are not drawn and do not count), keeping the spaces between the words of a line; a
// word longer than a line is cut where the line ends.
std::vector<std::string> wrap_text(const char* text, int width, int max_lines) {
    std::vector<std::string> lines;
    std::string line;
    // Counts drawn characters, while the string collects bytes; the two differ as soon as the text
    // holds bytes of 128 and above.
    int used = 0;
    const char* p = text ? text : "";
    while (*p && int(lines.size()) < max_lines) {
        const char* word = p;
        while (*word == ' ') ++word;
        const char* end = word;
        int n = 0;
        while (*end && *end != ' ') n += static_cast<unsigned char>(*end++) < 128;
        // Only spaces were left, so they are dropped and the loop ends.
        if (end == word) break;
        // Spaces count only between two words of the same line; those at the start of a line are
        // skipped.
        const int gap = used > 0 ? int(word - p) : 0;
        // With width 10, "UP/DOWN SELECT" needs 7 + 1 + 6 = 14, so SELECT opens a new line. The
        // used > 0 test lets a word longer than the width have a line of its own, which
        // Surface::text then cuts at its right limit.
        if (used > 0 && used + gap + n > width) {
            lines.push_back(line);
            line.clear();
            used = 0;
            // The last permitted line is already stored and the current one is empty, so the rest
            // of the text is dropped.
            if (int(lines.size()) == max_lines) break;
        } else if (used > 0) {
            line.append(p, size_t(word - p));
            used += gap;
        }
        line.append(word, size_t(end - word));
        used += n;
        p = end;
    }
    if (!line.empty() && int(lines.size()) < max_lines) lines.push_back(line);
    return lines;
}

// In the touch layout, where a value row's decrease and increase boxes begin.
void touch_boxes(const DravikRuntimeUi* ui, const RuntimeLayout& L, const DravikRuntimeUiItem* item, int* minus_x,
                 int* plus_x, int* value_right) {
    // Works leftwards from the inner edge: a 22d box for plus, a 4d gap, the value, a 4d gap, a
    // 22d box for minus. With d = 1, an inner edge of 240 and the value "50" (11 wide), plus
    // starts at 218, the value ends at 214 and minus starts at 177.
    const int d = L.scale;
    const int inner = L.panel_x + L.panel_w - 8 * d;
    char value[96];
    // The minus box shifts with the width of the current value, so drawing and hit testing both
    // come here instead of keeping positions of their own.
    dravik_runtime_ui_value_text(ui, item, value, sizeof value);
    const int n = ascii_length(value);
    const int vw = n ? n * 6 * d - d : 0;
    *plus_x = inner - 22 * d;
    *value_right = *plus_x - 4 * d;
    *minus_x = *value_right - vw - 4 * d - 22 * d;
}

// Toggles, ranges and choices have something to step through; an action does not. Folder rows and
// section rows pass null and get no boxes either.
bool has_boxes(const DravikRuntimeUiItem* item) {
    return item && (item->kind == 0 || item->kind == 1 || item->kind == 2);
}

void draw_toast(DravikRuntimeUi* ui, Surface& s, const Colours& c) {
    const int d = s.d;
    std::string lines[8];
    int count = 0;
    // The title uses one of the eight slots, so a titled toast shows at most seven body lines.
    if (ui->toast_title[0]) lines[count++] = ui->toast_title;
    const char* p = ui->toast_body;
    // A newline at the very end adds no blank line, while two in a row inside the text do.
    while (*p && count < 8) {
        const char* nl = std::strchr(p, '\n');
        lines[count++] = std::string(p, nl ? size_t(nl - p) : std::strlen(p));
        if (!nl) break;
        p = nl + 1;
    }
    if (count == 0) return;
    int widest = 0;
    for (int i = 0; i < count; ++i) widest = std::max(widest, ascii_length(lines[i].c_str()));
    // Capped to leave one dot on each side of the screen; longer lines are cut at the box's right
    // edge by the text limit below.
    const int w = std::min(widest * 6 * d + 8 * d, s.width - 2 * d);
    const int x = (s.width - w) / 2, y = 4 * d, h = 9 * d * count + 6 * d;
    s.fill(x, y, w, h, c.panel, int(230.f * ui->menu_opacity));
    s.outline(x, y, w, h, std::max(1, d / 2), c.accent);
    for (int i = 0; i < count; ++i) s.text(x + 4 * d, 8 * d + 9 * d * i, lines[i].c_str(), c.text, x + w);
}

}  // namespace

// The layout measures this same string to decide whether the header needs a second line, so the
// renderer must draw exactly what is returned here. Outside a folder it is the subtitle, or empty
// when there is none.
std::string runtime_ui_header_text(const DravikRuntimeUi* ui) {
    if (ui->in_section && ui->folder[0]) {
        char title[256];
        dravik_runtime_ui_page_title(ui, title, sizeof title);
        return title;
    }
    return ui->desc.subtitle ? ui->desc.subtitle : "";
}

// Drawing and pointer handling both take their geometry from here, so what is seen and what is hit
// stay together. Nothing is cached: it is worked out again for each frame and each pointer event.
// A null ui yields the frame sizes with no rows.
RuntimeLayout runtime_layout(const DravikRuntimeUi* ui, int width, int height) {
    RuntimeLayout L{};
    const int d = scale_of(height);
    L.scale = d;
    L.margin = 8 * d;
    L.touch = ui && (ui->desc.flags & 1) ? 1 : 0;
    L.panel_w = std::max(1, std::min(width - 12 * d, 244 * d));
    L.panel_x = (width - L.panel_w) / 2;
    L.panel_y = 6 * d;
    L.panel_h = height - 12 * d;
    if (ui) {
        const char* title = ui->desc.title ? ui->desc.title : "Settings";
        const std::string header = runtime_ui_header_text(ui);
        const int chars = ascii_length(title) + ascii_length(header.c_str());
        // Title and header share a line only while their characters and a 4d gap fit. With a
        // 244-wide panel at d = 1 there is room for 228: 37 characters need 226 and fit, 38 need
        // 232 and push everything below down by 10.
        L.header_extra = 6 * d * chars + 4 * d > L.panel_w - 16 * d ? 10 * d : 0;
    }
    L.list_top = 38 * d + L.header_extra;
    L.list_bottom = height - 6 * d - (L.touch ? 32 * d : 28 * d);
    L.row_height = (L.touch ? 26 : 15) * d;
    // For 224 lines without the extra header line the list runs from 38 to 190, which holds 10
    // rows of 15. The touch layout ends at 186 and holds 5 rows of 26. The lower bound of 1 covers
    // windows too small for any row.
    L.visible_rows = std::max(1, (L.list_bottom - L.list_top) / L.row_height);
    // The 28d are the two 8d side margins plus three 4d gaps between the four buttons. The
    // rectangles are filled in for both layouts, but used only when touch is set.
    const int bw = (L.panel_w - 28 * d) / 4;
    for (int i = 0; i < 4; ++i) {
        L.buttons[i][0] = L.panel_x + 8 * d + i * (bw + 4 * d);
        L.buttons[i][1] = L.list_bottom + d;
        L.buttons[i][2] = bw;
        L.buttons[i][3] = 22 * d;
    }
    if (ui) {
        L.total_rows = int(dravik_runtime_ui_view_row_count(ui));
        const int selected = int(dravik_runtime_ui_view_selected_row(ui));
        // The scroll position follows from the selection alone: with 10 visible rows, selecting
        // row 12 makes row 3 the first, so the selection sits on the last line.
        L.first_row = selected >= L.visible_rows ? selected - L.visible_rows + 1 : 0;
    }
    return L;
}

void dravik_runtime_ui_render_argb8888(DravikRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride) {
    // The stride is in bytes here and must cover a full row of 4-byte pixels; Surface receives it
    // in pixels.
    if (!ui || !pixels || width <= 0 || height <= 0 || stride < width * 4) return;
    Surface s{pixels, width, height, stride / 4, scale_of(height)};
    const Colours c = colours_of(ui);
    // With the menu closed the picture is left untouched except for a toast. This early return
    // also means the status countdown at the end does not run.
    if (!ui->open) {
        if (dravik_runtime_ui_toast_visible(ui)) draw_toast(ui, s, c);
        return;
    }
    const RuntimeLayout L = runtime_layout(ui, width, height);
    const int d = L.scale;
    // Full dimming gives 130 * 255 / 150 = 221, so the game still shows through faintly; a dim of
    // 0.5 gives 111. The buffer must already hold the game's picture, because this and the panel
    // are blended over it.
    const int backdrop = std::min(255, int(130.0 * ui->backdrop_dim * 255.0 / 150.0 + 0.5));
    s.fill(0, 0, width, height, 0, backdrop);
    s.fill(L.panel_x, L.panel_y, L.panel_w, L.panel_h, c.panel, int(238.f * ui->menu_opacity));
    s.outline(L.panel_x, L.panel_y, L.panel_w, L.panel_h, d, c.accent);

    const int left = L.panel_x + 8 * d, inner = L.panel_x + L.panel_w - 8 * d;
    const char* title = ui->desc.title ? ui->desc.title : "Settings";
    s.text(left, L.panel_y + 8 * d, title, c.accent, inner);
    const std::string header = runtime_ui_header_text(ui);
    if (!header.empty()) s.text_right(inner, L.panel_y + 8 * d + L.header_extra, header.c_str(), c.dim, left);
    s.fill(left, L.panel_y + 24 * d + L.header_extra, L.panel_w - 16 * d, d, c.line, 255);

    std::vector<RuntimeUiEntry> entries;
    if (ui->in_section) runtime_ui_page_entries(ui, &entries);
    const int selected = int(dravik_runtime_ui_view_selected_row(ui));
    // total_rows and entries must describe the same page, since entries is indexed below without a
    // bounds check.
    for (int k = 0; k < L.visible_rows && L.first_row + k < L.total_rows; ++k) {
        const int index = L.first_row + k;
        const int y = L.list_top + k * L.row_height;
        const bool is_selected = index == selected;
        // The bar starts 3d above the text and is one row high; the pointer code uses the same
        // offset, so a tap lands on the row whose bar would light up.
        if (is_selected) s.fill(L.panel_x + 4 * d, y - 3 * d, L.panel_w - 8 * d, L.row_height, c.selection, 255);
        const DravikRuntimeUiItem* item = ui->in_section ? entries[size_t(index)].item : nullptr;
        // No item means the row opens something, a section on the top level or a folder inside
        // one, and it is marked with an arrow instead of a value.
        if (!item) {
            const char* name = ui->in_section ? entries[size_t(index)].folder.c_str() : ui->sections[index];
            s.text(left, y, name, is_selected ? c.text : c.dim, inner - 12 * d);
            s.text(inner - 5 * d, y, ">", is_selected ? c.accent : c.dim, inner + d);
            continue;
        }
        const bool enabled = dravik_runtime_ui_item_enabled(ui, item) != 0;
        // A disabled item stays dim even when selected; only the bar behind it shows the
        // selection.
        const uint32_t label_colour = enabled && is_selected ? c.text : c.dim;
        char value[96];
        dravik_runtime_ui_value_text(ui, item, value, sizeof value);
        if (L.touch && has_boxes(item)) {
            int minus_x = 0, plus_x = 0, value_right = 0;
            touch_boxes(ui, L, item, &minus_x, &plus_x, &value_right);
            s.outline(minus_x, y - d, 22 * d, 22 * d, d, c.line);
            s.outline(plus_x, y - d, 22 * d, 22 * d, d, c.line);
            // The 7d glyph is centred in the 22d box: (22 - 7) / 2 = 7.5, written as 15 * d / 2 to
            // stay in integers.
            s.text(minus_x + 8 * d, y - d + 15 * d / 2, "-", label_colour, minus_x + 22 * d);
            s.text(plus_x + 8 * d, y - d + 15 * d / 2, "+", label_colour, plus_x + 22 * d);
            s.text_right(value_right, y, value, label_colour, left);
            s.text(left, y, item->label, label_colour, minus_x - 4 * d);
            continue;
        }
        const int value_w = s.text_width(value);
        const uint32_t value_colour = !L.touch && is_selected && enabled ? c.accent : label_colour;
        s.text_right(inner, y, value, value_colour, left);
        // The label stops 8d short of the value, so a long label is cut rather than running under
        // it.
        s.text(left, y, item->label, label_colour, inner - value_w - 8 * d);
    }

    s.fill(left, L.list_bottom - 4 * d, L.panel_w - 16 * d, d, c.line, 255);
    if (L.touch) {
        // The order is shared with the pointer code, where button i becomes target 4 + i;
        // reordering one means reordering the other.
        static const char* const kButtons[4] = {"Back", "Up", "Down", "Close"};
        for (int i = 0; i < 4; ++i) {
            const int* b = L.buttons[i];
            s.outline(b[0], b[1], b[2], b[3], d, c.line);
            const int tw = s.text_width(kButtons[i]);
            s.text(b[0] + (b[2] - tw) / 2, b[1] + (b[3] - 7 * d) / 2, kButtons[i], c.text, b[0] + b[2]);
        }
        // The buttons end at 23d below the list and this line takes 24d to 31d, inside the 32d the
        // touch layout reserves.
        if (ui->status_frames) s.text_right(inner, L.list_bottom + 24 * d, ui->status, c.accent, left);
    } else {
        // The keys and the pad's buttons both: a player with a pad alone is told how to go back too.
        const std::string accept = button_names(ui->desc.accept_label, "Enter");
        const std::string back = button_names(ui->desc.back_label, "Esc");
        std::string hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  " + accept + " ACCEPT  " + back + " BACK";
        if (ui->in_section && size_t(selected) < entries.size()) {
            const DravikRuntimeUiItem* item = entries[size_t(selected)].item;
            if (!item)
                hint = accept + " OPEN  " + back + " BACK";
            else if (item->help && item->help[0])
                hint = item->help;
        }
        // Two lines below the footer rule: the status while it shows (the answer to what the player
        // just did), else the hint; a text the panel's width cannot hold goes on to the second line.
        const bool status = ui->status_frames != 0;
        // The added d stands for the gap the last character does not need: 228 pixels at d = 1
        // give 229 / 6 = 38 characters, which occupy 227.
        const int per_line = std::max(1, (inner - left + d) / (6 * d));
        const std::vector<std::string> lines = wrap_text(status ? ui->status : hint.c_str(), per_line, 2);
        for (size_t i = 0; i < lines.size(); ++i)
            s.text(left, L.list_bottom + 3 * d + 10 * d * int(i), lines[i].c_str(), status ? c.accent : c.dim, inner);
    }
    // Counted in renders with the menu open, so drawing changes the state: a second render per
    // frame would halve the time a status stays up.
    if (ui->status_frames) --ui->status_frames;
    if (dravik_runtime_ui_toast_visible(ui)) draw_toast(ui, s, c);
}

// A click takes two steps: a positive state arms the target under the pointer, and state 0 acts
// only if the release finds the same target. A negative state drops a pending press. Targets are 0
// nothing, 1 row, 2 minus, 3 plus, 4 to 7 the footer buttons.
int dravik_runtime_ui_handle_pointer(DravikRuntimeUi* ui, int width, int height, int x, int y, int state) {
    if (!ui) return 0;
    if (!ui->open || state < 0) {
        if (state < 0) ui->pointer_armed = 0;
        return ui->open;
    }
    const RuntimeLayout L = runtime_layout(ui, width, height);
    const int d = L.scale;
    int target = 0;
    size_t row = 0;
    const bool in_panel = x >= L.panel_x && x < L.panel_x + L.panel_w && y >= L.panel_y && y < L.panel_y + L.panel_h;
    std::vector<RuntimeUiEntry> entries;
    if (ui->in_section) runtime_ui_page_entries(ui, &entries);
    if (in_panel && L.touch)
        for (int i = 0; i < 4 && !target; ++i) {
            const int* b = L.buttons[i];
            if (x >= b[0] && x < b[0] + b[2] && y >= b[1] && y < b[1] + b[3]) target = 4 + i;
        }
    if (in_panel && !target)
        for (int k = 0; k < L.visible_rows && L.first_row + k < L.total_rows; ++k) {
            const int top = L.list_top - 3 * d + k * L.row_height;
            if (x < L.panel_x + 4 * d || x >= L.panel_x + L.panel_w - 4 * d || y < top || y >= top + L.row_height)
                continue;
            row = size_t(L.first_row + k);
            const DravikRuntimeUiItem* item = ui->in_section ? entries[row].item : nullptr;
            // With this flag set, a disabled row keeps target 0 and so behaves like empty panel.
            if ((ui->desc.skip_disabled & 1) && item && !dravik_runtime_ui_item_enabled(ui, item)) break;
            target = 1;
            if (L.touch && has_boxes(item)) {
                int minus_x = 0, plus_x = 0, value_right = 0;
                touch_boxes(ui, L, item, &minus_x, &plus_x, &value_right);
                // The box covers 22d of the 26d row; a tap on the strip above or below it still
                // counts as a tap on the row.
                const int box_top = L.list_top + k * L.row_height - d;
                if (y >= box_top && y < box_top + 22 * d) {
                    if (x >= minus_x && x < minus_x + 22 * d) target = 2;
                    if (x >= plus_x && x < plus_x + 22 * d) target = 3;
                }
            }
            break;
        }
    if (state > 0) {
        // Only the first call of a press records the target; later calls while the pointer moves
        // leave it alone, so dragging onto another row cannot select it.
        if (!ui->pointer_armed) {
            ui->pointer_armed = 1;
            ui->pointer_target = target;
            ui->pointer_row = row;
        }
        return 1;
    }
    const bool armed = ui->pointer_armed != 0;
    ui->pointer_armed = 0;
    if (!armed || target == 0 || target != ui->pointer_target) return ui->open;
    // Rows share the targets 1 to 3, so pressing plus on one row and releasing on another's plus
    // must be told apart by the row. Footer buttons have no row to compare.
    if (target <= 3 && row != ui->pointer_row) return ui->open;
    switch (target) {
        case 4: dravik_runtime_ui_handle_input(ui, kUiInputBack, 1, 0); break;
        case 5: dravik_runtime_ui_handle_input(ui, kUiInputUp, 1, 0); break;
        case 6: dravik_runtime_ui_handle_input(ui, kUiInputDown, 1, 0); break;
        case 7: dravik_runtime_ui_close(ui); break;
        case 2:
        case 3:
            // The adjust call takes no row argument, so the selection has to move to the tapped
            // row first.
            ui->row = row;
            dravik_runtime_ui_adjust_current(ui, target == 2 ? -1 : 1, 0, 0);
            break;
        default:
            if (!ui->in_section) {
                dravik_runtime_ui_enter_section(ui, row);
                break;
            }
            ui->row = row;
            if (!entries[row].item) {
                // At the depth limit the folder row is selected but not entered.
                if (ui->depth <= kDravikRuntimeUiMaxDepth - 1) dravik_runtime_ui_enter_folder(ui, row);
            } else if (entries[row].item->kind == 0 || entries[row].item->kind == 3) {
                // A tap on the row itself changes a toggle or runs an action. A range or choice is
                // only selected, and its value changes through the boxes.
                dravik_runtime_ui_adjust_current(ui, 1, 1, 0);
            }
            break;
    }
    return 1;
}
