// The save-state menu's panel: twelve slots of save states or replays, three at a time, drawn with
// the 8x8 font into a 640x480 image, and the runtime-settings panel that shares the image. The
// emulation thread sets the state; a presenter thread may ask for the image, so the state and the
// rebuild sit under one lock and each caller gets its own copy.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "host/menu_ui/font8x8.h"
#include "host/menu_ui/runtime_ui.h"
#include "host/menus/menus.h"
#include "psx/replay.h"
#include "psx/savestate.h"

// Kept apart from s_open below: psx_savestate_menu_set_state does not touch it. The image follows
// s_open, while psx_host_menu_needs_present looks at both.
bool savestate_menu_open = false;

namespace {

constexpr int kW = 640, kH = 480, kSlots = 12, kThumbW = 128, kThumbH = 96;

// Guards the state below. The psx_savestate_menu_ functions take it; the helpers in this namespace
// expect it to be held already and must not lock it again, since std::mutex is not recursive.
std::mutex s_mu;
int s_open = 0, s_selected = 0, s_replays = 0;
// Both must stay 96 bytes, the amount store_text copies into them.
char s_notice[96] = "", s_unavailable[96] = "";
// Filled for replays; in save-state mode reload_slots leaves each name empty.
char s_names[kSlots][97];
int s_have_thumb[kSlots];
uint32_t s_thumbs[kSlots][kThumbW * kThumbH];
// Made when a menu first shows: a run that never opens one (a headless one) never clears 1.2 MB.
std::vector<uint32_t> s_panel;
// True when the image no longer matches the state. It starts true so that the first showing draws,
// and a rebuild clears it. Anything new that the panels display has to set it on change, or the
// old picture stays up.
bool s_dirty = true;
int s_runtime_open = 0, s_route_available = 0, s_route_swapped = 0;
// Borrowed, not owned: whoever sets it must keep the model alive until it is replaced or set to
// null.
DravikRuntimeUi* s_runtime_ui = nullptr;
char s_menu_key[32] = "F7", s_runtime_key[32] = "F1", s_swap_key[32] = "F6";

// Valid once psx_savestate_menu_overlay_image has sized s_panel, so drawing helpers may run only
// after that.
uint32_t* px() { return s_panel.data(); }

void fill(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive corners
    // Clips to the image. Corners are inclusive, hence the x1 + 1 below for std::fill's exclusive
    // end.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, kW - 1), y1 = std::min(y1, kH - 1);
    for (int y = y0; y <= y1; ++y) std::fill(px() + size_t(y) * kW + x0, px() + size_t(y) * kW + x1 + 1, c);
}

// Clips pixel by pixel, so text and discs may hang over an edge.
void plot(int x, int y, uint32_t c) {
    if (x >= 0 && x < kW && y >= 0 && y < kH) px()[size_t(y) * kW + size_t(x)] = c;
}

void frame(int x0, int y0, int x1, int y1, uint32_t c) {
    fill(x0, y0, x1, y0, c);
    fill(x0, y1, x1, y1, c);
    fill(x0, y0, x0, y1, c);
    fill(x1, y0, x1, y1, c);
}

// Plots only the set bits of each glyph, so the background shows through. A character advances 8 *
// scale pixels: "PORT 1" at scale 2 is 96 wide. A null string draws nothing.
void text(int x, int y, const char* s, uint32_t c, int scale = 1) {
    for (; s && *s; ++s, x += 8 * scale) {
        unsigned char ch = static_cast<unsigned char>(*s);
        // The table is indexed for codes 32 to 95, so lower case folds to upper: 'a' (97) becomes
        // 65, glyph 33. Codes outside that range, such as '~' (126), turn into '?' and keep the
        // index within 0..63.
        if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
        if (ch < 32 || ch > 95) ch = '?';
        const uint8_t* g = FONT8X8[ch - 32];
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col)
                if (g[r] >> col & 1)
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx) plot(x + col * scale + dx, y + r * scale + dy, c);
    }
}

void disc(int cx, int cy, int r, uint32_t c) {
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= r * r) plot(cx + dx, cy + dy, c);
}

// Bresenham's algorithm with one error term for both axes, which handles any slope and direction.
// The 2x2 pen reaches one pixel right of and below the end point.
void line(int x0, int y0, int x1, int y1, uint32_t c) {
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1, dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        fill(x0, y0, x0 + 1, y0 + 1, c);
        if (x0 == x1 && y0 == y1) break;
        // Taken once before either step, so both tests see the same error. From (136,428) to
        // (146,438) err starts at 10 - 10 = 0, both tests pass each time, and the line runs
        // diagonally.
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

// The name as the font can show it: the middle dot becomes "-", other non-ASCII characters "?".
void ascii_name(const char* in, char* out, size_t size) {
    std::string s;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p;) {
        if (p[0] == 0xC2 && p[1] == 0xB7) {
            s += '-';
            p += 2;
        } else if (*p < 0x80) {
            s += char(*p++);
        } else {
            // One '?' per character, not per byte: the loop below skips the continuation bytes
            // (10xxxxxx) and stops at the terminator, which does not match that pattern.
            s += '?';
            ++p;
            while ((*p & 0xC0) == 0x80) ++p;
        }
    }
    // 36 characters take 288 pixels; drawn from x = 306 they end before the row's right edge at
    // 611. A name of 37 is cut to 34 plus the two dots.
    if (s.size() > 36) s = s.substr(0, 34) + "..";
    std::snprintf(out, size, "%s", s.c_str());
}

// False means the slot has no usable file, which the panel shows as EMPTY or NEW SLOT. For
// replays, anything but a regular file counts as absent.
bool file_time(int slot, int64_t* t) {
    if (!s_replays) return savestate_slot_mtime(slot, t) != 0;
    char path[1024];
    struct stat st {};
    if (!replay_session_slot_path(slot, path, sizeof path) || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *t = int64_t(st.st_mtime);
    return true;
}

// Reads all twelve slots, not just the three in view, with the lock held. That cost is why setters
// mark the image dirty only on a real change.
void reload_slots() {
    for (int i = 0; i < kSlots; ++i) {
        s_names[i][0] = '\0';
        if (s_replays) {
            // Zeroed first because the test below takes a nonzero top byte in the first pixel as
            // proof of a picture; leftovers from an earlier load would pass it.
            std::fill(s_thumbs[i], s_thumbs[i] + kThumbW * kThumbH, 0u);
            replay_session_slot_info(i, s_names[i], sizeof s_names[i], s_thumbs[i]);
            s_have_thumb[i] = (s_thumbs[i][0] >> 24) != 0;
        } else {
            s_have_thumb[i] = savestate_read_thumb(i, s_thumbs[i], kThumbW, kThumbH) ? 1 : 0;
        }
    }
}

// The captions follow the mode. DELETE exists for replays alone, so BACK moves from x = 361 to 479
// to make room.
void draw_icons() {
    fill(34, 431, 48, 435, 0xFFD7DCE6);  // d-pad
    fill(39, 426, 43, 440, 0xFFD7DCE6);
    text(56, 428, "SLOT", 0xFFE2E5EB);
    line(136, 428, 146, 438, 0xFF5FA8FF);  // cross
    line(146, 428, 136, 438, 0xFF5FA8FF);
    text(156, 428, s_replays ? "PLAY" : "LOAD", 0xFFE2E5EB);
    frame(233, 427, 245, 439, 0xFFFF7EB6);  // square
    frame(234, 428, 244, 438, 0xFFFF7EB6);
    text(254, 428, s_replays ? "EXPORT" : "SAVE", 0xFFE2E5EB);
    // A ring made from two discs: the inner one is painted in the footer's colour, so it has to
    // change together with the footer fill in build_savestate_panel.
    auto circle = [](int cx) {
        disc(cx, 433, 8, 0xFFFF6B6B);
        disc(cx, 433, 5, 0xFF171B25);
    };
    if (!s_replays) {
        circle(361);
        text(376, 428, "BACK", 0xFFE2E5EB);
        return;
    }
    line(361, 427, 355, 439, 0xFF5FE0B0);  // triangle
    line(361, 427, 367, 439, 0xFF5FE0B0);
    line(355, 439, 367, 439, 0xFF5FE0B0);
    text(376, 428, "DELETE", 0xFFE2E5EB);
    circle(479);
    text(494, 428, "BACK", 0xFFE2E5EB);
}

// Paints the whole image from back to front, so nothing of the previous panel survives. The slots
// are reloaded before the rows that use their names and pictures.
void build_savestate_panel() {
    char buf[128];
    fill(0, 0, kW - 1, kH - 1, 0xFF0F1118);
    fill(0, 0, kW - 1, 59, 0xFF171B25);
    text(24, 14, s_replays ? "REPLAYS" : "SAVE STATES", 0xFFFFD24D, 2);
    text(330, 42, s_replays ? "TAB / L1 R1: STATES" : "TAB / L1 R1: REPLAYS", 0xFF7F8796);
    std::snprintf(buf, sizeof buf, "%s MENU", s_menu_key);
    text(330, 16, buf, 0xFFB8BDC8);
    reload_slots();
    // Keeps the selected slot in the middle row except at the ends. Slot index 5 gives first = 4
    // and the label "05-07 / 12"; index 11 is held at 9, giving "10-12 / 12". The 9 is kSlots
    // minus the three rows.
    const int first = std::clamp(s_selected - 1, 0, 9);
    std::snprintf(buf, sizeof buf, "%02d-%02d / %02d", first + 1, first + 3, kSlots);
    text(24, 42, buf, 0xFF7F8796);
    for (int k = 0; k < 3; ++k) {
        // Rows are 108 pixels high at a pitch of 114, leaving gaps of 6. The third ends at y =
        // 393, above the footer at 410.
        const int slot = first + k, v = 114 * k;
        const bool sel = slot == s_selected;
        fill(28, v + 58, 611, v + 165, sel ? 0xFF2B2830 : 0xFF191D27);
        frame(28, v + 58, 611, v + 165, sel ? 0xFFFFD24D : 0xFF303746);
        const uint32_t main = sel ? 0xFFFFD24D : 0xFFE2E5EB, second = sel ? 0xFFFFFFFF : 0xFFB2B8C2;
        std::snprintf(buf, sizeof buf, "%s %02d", s_replays ? "REPLAY" : "SLOT", slot + 1);
        text(46, v + 76, buf, main);
        if (s_have_thumb[slot]) {
            // Nearest-pixel scaling from 128x96 to 136x102. The last pixel, x = 135 and y = 101,
            // reads column 127 and row 95, so the source is never overrun. The OR makes the
            // picture opaque whatever its stored top byte.
            for (int y = 0; y < 102; ++y)
                for (int x = 0; x < 136; ++x)
                    plot(146 + x, v + 61 + y, 0xFF000000u | s_thumbs[slot][(y * 96 / 102) * kThumbW + x * 128 / 136]);
        } else {
            fill(146, v + 61, 281, v + 162, 0xFF242A35);
            frame(146, v + 61, 281, v + 162, 0xFF3A4352);
            // A named replay without a picture gets a red dot, which sets it apart from an empty
            // slot's dashes.
            if (s_replays && s_names[slot][0])
                disc(214, v + 112, 12, 0xFFE8262A);
            else
                text(197, v + 104, s_replays ? "---" : "NEW", 0xFF707887);
        }
        if (s_replays && s_names[slot][0]) {
            ascii_name(s_names[slot], buf, sizeof buf);
            text(306, v + 80, buf, main);
        }
        int64_t t = 0;
        if (file_time(slot, &t)) {
            const time_t tt = time_t(t);
            struct tm tmv {};
            // The reentrant form, because the panel is built on whichever thread asks for the
            // image.
            localtime_r(&tt, &tmv);
            std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tmv);
        } else {
            std::snprintf(buf, sizeof buf, "%s", s_replays ? "EMPTY" : "NEW SLOT");
        }
        text(306, v + 100, buf, second);
        const int32_t owner = savestate_slot_disc(slot);
        // The label marks a save state whose owner differs from the current disc scope; an owner
        // of zero or less gets none.
        if (!s_replays && owner > 0 && owner != savestate_disc_scope()) {
            std::snprintf(buf, sizeof buf, "DISC %d", int(owner));
            text(306, v + 120, buf, second);
        }
        if (sel) text(524, v + 140, "SELECT", 0xFFFFD24D);
    }
    fill(0, 410, kW - 1, kH - 1, 0xFF171B25);
    draw_icons();
    // One line, by priority: the reason save states are unavailable, then a notice, then the key
    // help. In replay mode the unavailable text is passed over.
    if (!s_replays && s_unavailable[0]) {
        text(32, 454, s_unavailable, 0xFFFFD24D);
    } else if (s_notice[0]) {
        fill(0, 446, kW - 1, 469, 0xFF3A3218);
        text(32, 454, s_notice, 0xFFFFD24D);
    } else {
        text(32, 454,
             s_replays ? "KEYS: ARROWS  ENTER PLAY  E EXPORT  DEL DELETE  F2 RENAME  ESC"
                       : "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK",
             0xFFB8BDC8);
    }
}

// Stands in for the runtime settings when no runtime UI model is set. The swapped flag shows only
// while the route is available.
void build_route_panel() {
    char buf[96];
    fill(0, 0, kW - 1, kH - 1, 0xFF0F1118);
    fill(0, 0, kW - 1, 53, 0xFF171B25);
    text(24, 16, "RUNTIME SETTINGS", 0xFFFFD24D, 2);
    std::snprintf(buf, sizeof buf, "%s MENU", s_runtime_key);
    text(480, 20, buf, 0xFFB8BDC8);
    text(44, 96, "CONTROLLER ROUTE", 0xFFE2E5EB);
    fill(36, 124, 603, 219, 0xFF202631);
    frame(36, 124, 603, 219, s_route_available ? 0xFFFFD24D : 0xFF596171);
    text(58, 146, "HOST CONTROLLER 1", 0xFFB2B8C2);
    text(58, 174, "CONNECTED TO", 0xFF7F8796);
    if (s_route_available) {
        text(360, 158, s_route_swapped ? "PORT 2" : "PORT 1", 0xFFFFD24D, 2);
        text(58, 236,
             s_route_swapped ? "ORVELLAN MODE: CONTROLLER 1 DRIVES CONSOLE PORT 2"
                             : "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1",
             0xFFE2E5EB);
    } else {
        text(296, 158, "UNAVAILABLE", 0xFFFF6B6B, 2);
        text(58, 236, "DISABLED DURING NETPLAY OR MULTITAP", 0xFFB8BDC8);
    }
    std::snprintf(buf, sizeof buf, "%s QUICK SWAP", s_swap_key);
    text(58, 284, buf, 0xFFB2B8C2);
    text(58, 316, "ENTER / LEFT / RIGHT  TOGGLE ROUTE", 0xFFE2E5EB);
    text(58, 344, "ESC / BACK  RESUME GAME", 0xFFE2E5EB);
    text(58, 396, "THE GAME IS PAUSED WHILE THIS MENU IS OPEN.", 0xFF7F8796);
}

// The text is cut to 95 characters before comparing, so repeating an overlong text is not a
// change. Returns the stored length after a change, and 0 both for an unchanged text and for one
// just cleared.
int store_text(char* dst, const char* text) {
    char next[96];
    std::snprintf(next, sizeof next, "%s", text ? text : "");
    if (std::strcmp(next, dst) == 0) return 0;
    std::memcpy(dst, next, sizeof next);
    s_dirty = true;
    return int(std::strlen(dst));
}

void copy_key(char* dst, const char* label, const char* fallback) {
    // 32 is the size of the three key arrays. A null or empty label takes the fallback.
    std::snprintf(dst, 32, "%s", label && *label ? label : fallback);
}

}  // namespace

void psx_savestate_menu_set_state(int open, int slot) {
    std::lock_guard<std::mutex> lock(s_mu);
    open = open ? 1 : 0;
    // Clamped before the comparison, so slot 15 given twice becomes 11 both times and the second
    // call causes no rebuild.
    slot = std::clamp(slot, 0, kSlots - 1);
    if (open != s_open || slot != s_selected) s_dirty = true;
    s_open = open;
    s_selected = slot;
}

// Slot files are not watched. Code that writes or deletes one while the menu is open must call
// this, or the old picture and time can stay on screen.
void psx_savestate_menu_note_slots_changed() {
    std::lock_guard<std::mutex> lock(s_mu);
    s_dirty = true;
}

int psx_savestate_menu_set_notice(const char* text) {
    std::lock_guard<std::mutex> lock(s_mu);
    return store_text(s_notice, text);
}

void psx_savestate_menu_set_replays(int on) {
    std::lock_guard<std::mutex> lock(s_mu);
    on = on ? 1 : 0;
    if (on != s_replays) s_dirty = true;
    s_replays = on;
}

void psx_savestate_menu_set_runtime_settings(int open, int route_available, int route_swapped) {
    std::lock_guard<std::mutex> lock(s_mu);
    const int o = open ? 1 : 0, a = route_available ? 1 : 0, w = route_swapped ? 1 : 0;
    if (o != s_runtime_open || a != s_route_available || w != s_route_swapped) s_dirty = true;
    s_runtime_open = o, s_route_available = a, s_route_swapped = w;
}

void psx_savestate_menu_set_runtime_ui(DravikRuntimeUi* ui) {
    std::lock_guard<std::mutex> lock(s_mu);
    if (ui != s_runtime_ui) s_dirty = true;
    s_runtime_ui = ui;
}

void psx_savestate_menu_note_runtime_changed() {
    std::lock_guard<std::mutex> lock(s_mu);
    s_dirty = true;
}

int psx_savestate_menu_needs_present() {
    std::lock_guard<std::mutex> lock(s_mu);
    return s_open || s_runtime_open ? 1 : 0;
}

int psx_savestate_menu_set_unavailable(const char* text) {
    std::lock_guard<std::mutex> lock(s_mu);
    return store_text(s_unavailable, text);
}

void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable) {
    std::lock_guard<std::mutex> lock(s_mu);
    if (open) *open = s_open;
    if (slot) *slot = s_selected;
    if (unavailable) *unavailable = s_unavailable[0] ? 1 : 0;
}

void psx_savestate_menu_set_key_labels(const char* save_state_menu, const char* runtime_menu, const char* swap_ports) {
    std::lock_guard<std::mutex> lock(s_mu);
    copy_key(s_menu_key, save_state_menu, "F7");
    copy_key(s_runtime_key, runtime_menu, "F1");
    copy_key(s_swap_key, swap_ports, "F6");
    s_dirty = true;
}

// The pixels belong to a buffer of the calling thread and stay valid until that thread's next call
// with a menu open. With both menus closed it returns 0, a null pointer and zero sizes. Each
// output pointer may be null.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    thread_local std::vector<uint32_t> copy;
    std::lock_guard<std::mutex> lock(s_mu);
    if (!s_open && !s_runtime_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_panel.empty()) s_panel.resize(size_t(kW) * kH);
    // The runtime UI is drawn anew on each call, without consulting s_dirty.
    if (s_runtime_open && s_runtime_ui) {
        std::fill(s_panel.begin(), s_panel.end(), 0xFF0F1118u);
        dravik_runtime_ui_render_argb8888(s_runtime_ui, s_panel.data(), kW, kH, kW * 4);
        // It has just painted over the shared image, so the flag stays set and the next built
        // panel is drawn in full.
        s_dirty = true;
    } else if (s_dirty) {
        // With both open, the runtime settings win over the slot list.
        if (s_runtime_open)
            build_route_panel();
        else
            build_savestate_panel();
        s_dirty = false;
    }
    // Copied while the lock is held, so another thread's rebuild cannot change pixels the caller
    // is reading.
    copy = s_panel;
    if (pixels) *pixels = copy.data();
    if (width) *width = kW;
    if (height) *height = kH;
    return 1;
}

// The runtime menu comes first; the panel is asked only when that call returns 0.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (psx_runtime_menu_overlay_image(pixels, width, height)) return 1;
    return psx_savestate_menu_overlay_image(pixels, width, height);
}

int psx_host_menu_needs_present() {
    return savestate_menu_open || psx_savestate_menu_needs_present() || psx_runtime_menu_is_open() ? 1 : 0;
}
