// The fallback game menu: disc choice and insertion, three host settings and Resume, drawn by the
// software menu renderer into a 640x480 image. The emulation thread drives it; a presenter thread
// may ask for its image, so the model is touched only under one lock and every thread draws into
// an image of its own.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/menu_ui/runtime_ui.h"
#include "host/menus/disc_tray.h"
#include "host/menus/menus.h"
#include "netplay/netplay_session.h"

namespace {

// Builds a list of menu rows, answers the model's callbacks for them and renders the result to
// pixels. psx_runtime_menu_init must come first, since opening fails without a model; input then
// reaches the rows through the ui_ callbacks, which go to the host's settings or the disc tray.
// Choosing a disc only records it in s_disc, and psx_runtime_menu_insert does the change.
constexpr int kImageWidth = 640, kImageHeight = 480;

const char* const s_fullscreen_choices[] = {"Windowed", "Borderless", "Exclusive"};
const int s_fullscreen_values[] = {0, 1, 2};
const char* const s_scale_choices[] = {"1x", "2x", "3x", "4x"};
const int s_scale_values[] = {1, 2, 3, 4};

// The position here is the id handed to the host's callbacks, so audio.volume is 2. Reordering the
// keys would send values to the wrong setting.
const char* const kSettingKeys[3] = {"display.fullscreen", "display.window_scale", "audio.volume"};

DravikRuntimeUiItem s_disc_items[2] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.", 1, 1, 1, 1, nullptr,
     0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.", 3, 0, 0, 0,
     nullptr, 0, nullptr},
};
const DravikRuntimeUiItem s_setting_items[3] = {
    {"display.fullscreen", "Display", "Fullscreen", "Windowed, borderless or exclusive fullscreen.", 2, 0, 2, 1,
     s_fullscreen_choices, 3, s_fullscreen_values},
    {"display.window_scale", "Display", "Window size", "Window width in steps of 320 pixels; windowed mode only.", 2, 1,
     4, 1, s_scale_choices, 4, s_scale_values},
    {"audio.volume", "Audio", "Volume", "Host output volume.", 1, 0, 100, 5, nullptr, 0, nullptr},
};

// Recursive because ui_activate calls psx_runtime_menu_insert, which locks again when the callback
// runs under psx_runtime_menu_input.
std::recursive_mutex s_mu;
DravikRuntimeUi* s_ui = nullptr;
// Room for two disc rows, three settings and Resume; a new row needs a larger array.
DravikRuntimeUiItem s_items[6];
// The disc chosen in the menu, counted from 1, which may differ from the mounted one.
int s_disc = 0;
char s_mounted[64] = "";
char s_status[128] = "";
bool s_have_host = false;
PsxRuntimeMenuHost s_host{};
bool s_fallback_enabled = true;

int setting_id(const DravikRuntimeUiItem* item) {
    for (int id = 0; id < 3; ++id)
        if (item && item->key && std::strcmp(item->key, kSettingKeys[id]) == 0) return id;
    return -1;
}

bool is_media(const DravikRuntimeUiItem* item) {
    return item && item->key && std::strncmp(item->key, "media.", 6) == 0;
}

// Settings count as enabled when the host gives no enabled callback. Media rows need at least one
// disc in the tray and no netplay.
int ui_enabled(void*, const DravikRuntimeUiItem* item) {
    const int id = setting_id(item);
    if (id >= 0) return !s_have_host || !s_host.enabled ? 1 : s_host.enabled(s_host.context, id) ? 1 : 0;
    if (is_media(item)) return psx_disc_tray_disc_count() > 0 && !psx_netplay_active() ? 1 : 0;
    return 1;
}

// A setting without a host reports failure; a row that is no setting gets the chosen disc,
// whatever its key.
int ui_get(void*, const DravikRuntimeUiItem* item, int* out) {
    const int id = setting_id(item);
    if (id >= 0) return s_have_host ? s_host.get(s_host.context, id, out) : 0;
    *out = s_disc;
    return 1;
}

// With three discs, 1 to 3 pass while the menu is open, and 0 or 4 is refused.
bool disc_selectable(int n) {
    return s_ui && s_ui->open && n >= 1 && n <= psx_disc_tray_disc_count() && !psx_netplay_active();
}

int ui_set(void*, const DravikRuntimeUiItem* item, int value) {
    const int id = setting_id(item);
    if (id >= 0) return s_have_host && ui_enabled(nullptr, item) ? s_host.set(s_host.context, id, value) : 0;
    if (item && item->key && std::strcmp(item->key, "media.disc") == 0 && disc_selectable(value)) {
        s_disc = value;
        return 2;  // nothing changes until Insert
    }
    return 0;
}

// A row other than Insert closes the menu, which is how Resume works.
int ui_activate(void*, const DravikRuntimeUiItem* item) {
    if (item && item->key && std::strcmp(item->key, "media.insert") == 0)
        psx_runtime_menu_insert();
    else
        dravik_runtime_ui_close(s_ui);
    return 0;
}

// Copies the text, cut to 127 characters, so the caller's string need not outlive the call. Null
// clears it.
void set_status(const char* text) {
    std::snprintf(s_status, sizeof s_status, "%s", text ? text : "");
    dravik_runtime_ui_set_status(s_ui, s_status);
}

}  // namespace

// A host counts only with both get and set; enabled is optional. The struct is copied, but its
// context must stay valid while the host is set. Setting rows are chosen in psx_runtime_menu_init,
// so a host given later adds none until the next init.
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    s_have_host = host && host->get && host->set;
    s_host = s_have_host ? *host : PsxRuntimeMenuHost{};
}

DravikRuntimeUi* psx_runtime_menu_init() {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    // The old model goes before s_items is rewritten, and pointers to it handed out earlier become
    // invalid here.
    dravik_runtime_ui_destroy(s_ui);
    s_ui = nullptr;
    s_disc = 0;
    s_fallback_enabled = true;
    const int count = psx_disc_tray_disc_count();
    // Without discs the range stays 1 to 1 instead of turning empty, and ui_enabled disables the
    // row.
    s_disc_items[0].max = count > 1 ? count : 1;
    size_t n = 0;
    s_items[n++] = s_disc_items[0];
    s_items[n++] = s_disc_items[1];
    if (s_have_host)
        for (const DravikRuntimeUiItem& item : s_setting_items) s_items[n++] = item;
    s_items[n++] = DravikRuntimeUiItem{
        "system.resume", "Game", "Resume", "Return to your game without changing discs.", 3, 0, 0, 0,
        nullptr,         0,      nullptr};
    DravikRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = s_mounted;
    d.items = s_items;
    d.item_count = n;
    d.get_value = ui_get;
    d.set_value = ui_set;
    d.activate = ui_activate;
    d.is_enabled = ui_enabled;
    d.theme = "psx";
    d.accept_label = "Enter / Cross";
    d.back_label = "Esc / Circle";
    s_ui = dravik_runtime_ui_create(&d);
    return s_ui;
}

int psx_runtime_menu_open() {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (!s_ui || !s_fallback_enabled || psx_netplay_active()) return 0;
    s_disc = psx_disc_tray_mounted_disc();
    if (s_disc > 0)
        std::snprintf(s_mounted, sizeof s_mounted, "Mounted: Disc %d", s_disc);
    else
        std::snprintf(s_mounted, sizeof s_mounted, "%s",
                      psx_disc_tray_disc_count() > 0 ? "No disc inserted" : "Single-disc game");
    // Done after the subtitle is written: with nothing mounted the text still says so, while the
    // picker starts at disc 1.
    if (s_disc <= 0) s_disc = 1;
    dravik_runtime_ui_open(s_ui);
    set_status(nullptr);
    return 1;
}

int psx_runtime_menu_is_open() {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    return dravik_runtime_ui_is_open(s_ui);
}

void psx_runtime_menu_close() {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    dravik_runtime_ui_close(s_ui);
}

void psx_runtime_menu_input(int button, int repeat) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (button < 0 || button > kUiInputAccept) return;
    dravik_runtime_ui_handle_input(s_ui, button, 1, repeat);
}

int psx_runtime_menu_select_disc(int n) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (!disc_selectable(n)) return 0;
    s_disc = n;
    return 1;
}

// Returns 1 and closes the menu when the tray reports 0. On other results the menu stays open with
// a status message, so the player can choose again.
int psx_runtime_menu_insert() {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (!dravik_runtime_ui_is_open(s_ui)) return 0;
    const int r = psx_disc_tray_cycle(s_disc, 1);
    if (r == 0) {
        dravik_runtime_ui_close(s_ui);
        return 1;
    }
    if (r != 4) {
        set_status("Disc changes are unavailable in this game mode.");
        return 0;
    }
    // The disc that played stays in; the status line holds 47 characters at most.
    const int mounted = psx_disc_tray_mounted_disc();
    char text[64];
    if (mounted > 0)
        std::snprintf(text, sizeof text, "Disc %d did not open. Disc %d stays in.", s_disc, mounted);
    else
        std::snprintf(text, sizeof text, "Disc %d did not open. Check its files.", s_disc);
    set_status(text);
    return 0;
}

int psx_runtime_menu_selected_disc() {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    return s_disc;
}

// The lock is released on return, so the pointer is good only until the next
// psx_runtime_menu_init.
DravikRuntimeUi* psx_runtime_menu_model() {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    return s_ui;
}

// Turning it off also closes an open menu. psx_runtime_menu_init turns it back on, so call this
// after init.
void psx_runtime_menu_set_fallback_enabled(int on) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    s_fallback_enabled = on != 0;
    if (!s_fallback_enabled) dravik_runtime_ui_close(s_ui);
}

int psx_runtime_menu_show_message(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (!dravik_runtime_ui_is_open(s_ui)) return 0;
    set_status(text);
    return 1;
}

// Returns the shared buffer itself, which the next status message overwrites; empty once
// status_frames reaches zero.
const char* psx_runtime_menu_status() {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    return s_ui && s_ui->status_frames ? s_status : "";
}

// Each out pointer may be null. The pixels belong to the calling thread's own image and hold until
// its next call that finds the menu open.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    // Each presenting thread keeps the picture it was handed while the next one is drawn.
    thread_local std::vector<uint32_t> image;
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (!dravik_runtime_ui_is_open(s_ui)) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    // Refills all 307,200 pixels with an opaque background, so nothing of the thread's previous
    // picture shows through.
    image.assign(size_t(kImageWidth) * kImageHeight, 0xFF10151Cu);
    dravik_runtime_ui_render_argb8888(s_ui, image.data(), kImageWidth, kImageHeight, kImageWidth * 4);
    if (pixels) *pixels = image.data();
    if (width) *width = kImageWidth;
    if (height) *height = kImageHeight;
    return 1;
}
