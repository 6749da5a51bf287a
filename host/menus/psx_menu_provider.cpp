// The built-in in-game menu provider "dravik-ui": the standard runtime pages plus the runtime's own
// rows, mapped onto the host table's slots; keyboard and pad events become model inputs. It never
// touches the emulation: every change goes through the host table.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/menu_ui/runtime_ui.h"
#include "host/menus/menu_provider.h"
#include "host/menus/psx_menu_provider_internal.h"
#include "launcher/contracts/launcher_game_info.h"
#include "launcher/contracts/launcher_mod_provider.h"

namespace {

// Connects a menu model to the host's callback table. p_attach builds the item list and creates
// the model; p_event feeds it inputs; the model answers through the cb_ functions, which read and
// change the host's settings. The state is kept in file-level variables, guarded by
// dui_psx::lock(), which the entry points for events, opening and detaching take and the cb_
// functions do not. Video changes collect in g_video, and changes that need a restart collect in
// g_restart until the menu closes.
const char* const kRenderers[] = {"Software", "OpenGL", "Vulkan"};
const char* const kVsync[] = {"Off", "On", "Adaptive", "VRR"};
// Parallel to kVsync: index 2, Adaptive, stands for -1 and index 3, VRR, for 2. cb_get and cb_set
// exchange these values, not the indices, with g_video.vsync.
const int kVsyncValues[] = {0, 1, -1, 2};
const char* const kPorts[] = {"Port 1", "Port 2"};
const char* const kResolutions[] = {"1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kAntialiasing[] = {"Off", "FXAA", "FXAA (high quality)"};
const char* const kSmoothing[] = {"Game default", "Smooth", "Sharp"};
const char* const kTextureFiltering[] = {"Game default", "Nearest", "Bilinear", "xBR"};
const char* const kDithering[] = {"Off (true colour)", "Console", "Fine"};

DravikRuntimeUi* g_ui = nullptr;
const PsxMenuHost* g_host = nullptr;
// The menu's working copy, read from the host at each opening. Edits go here first and are then
// passed on whole, so rows that depend on each other react at once.
PsxHostVideoSettings g_video{};
// The disc picked in the menu, counted from 1; it need not be the mounted one.
int g_disc = 1;
bool g_pause_in_menu = true;
// True only while the host has granted a pause to this menu, so that closing releases no pause it
// did not take.
bool g_paused = false;
bool g_restart_armed = false;
// Pending restart reasons: bit 16 for session settings, the low three bits for video settings.
// Non-zero at closing asks for a relaunch.
uint32_t g_restart = 0;
char g_subtitle[96];
char g_status[160];
// Two by default, which offers Software and OpenGL; p_attach raises or lowers it when the host
// states a count.
int g_renderers = 2;
const char* const* g_renderer_labels = kRenderers;
// An enabled mod feature forces vsync off: the VSync row is shown but cannot change.
bool g_vsync_overridden = false;
SDL_Window* g_window = nullptr;
float g_display_scale = 1.f;
uint32_t g_pad_held = 0;
// At most 17 rows are written by p_attach itself, 6 fixed and 11 that need session support; the
// rest is for launcher rows. The fixed rows are stored without a bounds check, so adding one means
// raising the 17 to keep 64 places free.
DravikRuntimeUiItem g_items[17 + 64];

struct SessionKey {
    const char* key;
    int id;
};
// The ids must agree with the kMenuSession constants, which also leave out 13.
const SessionKey kSessionKeys[] = {
    {"display.window_scale", 1},          {"audio.volume", 2},           {"input.controller_port", 3},
    {"media.reinsert", 4},                {"system.restart_game", 5},    {"graphics.internal_resolution", 6},
    {"graphics.pgxp", 7},                 {"graphics.crt_filter", 8},    {"graphics.antialiasing", 9},
    {"display.scanlines", 10},            {"display.smoothing", 11},     {"display.texture_filtering", 12},
    {"display.dithering", 14},
};

bool is(const DravikRuntimeUiItem* item, const char* key) { return item && item->key && std::strcmp(item->key, key) == 0; }

// 0 means that the item is not a session setting, so 0 cannot serve as an id.
int session_id(const DravikRuntimeUiItem* item) {
    for (const SessionKey& k : kSessionKeys)
        if (is(item, k.key)) return k.id;
    return 0;
}

// The three callbacks count as one feature: with one missing, the session rows are neither built
// nor served.
bool session_support() { return g_host && g_host->session_get && g_host->session_set && g_host->session_enabled; }

int disc_count() { return g_host && g_host->disc_count ? g_host->disc_count() : 0; }

bool netplay() { return g_host && g_host->netplay_active && g_host->netplay_active(); }

void status(const char* text) {
    std::snprintf(g_status, sizeof g_status, "%s", text);
    dravik_runtime_ui_set_status(g_ui, g_status);
}

// On opening, takes a fresh snapshot of the host's state and asks for the pause. On closing,
// releases that pause and then requests a relaunch if a changed setting needs one.
void cb_visibility(void*, int open) {
    if (!g_host) return;
    if (open) {
        dravik_runtime_ui_enter_section(g_ui, 0);
        dravik_runtime_ui_leave_section(g_ui);
        if (g_host->video_get) g_host->video_get(&g_video);
        g_restart_armed = false;
        g_restart = 0;
        // The host reports 0 without a mounted disc, while the selection starts at 1.
        g_disc = g_host->disc_mounted ? std::max(1, g_host->disc_mounted()) : 1;
        const int count = disc_count();
        const int mounted = g_host->disc_mounted ? g_host->disc_mounted() : 0;
        if (g_host->disc_count && count > 0 && mounted > 0)
            std::snprintf(g_subtitle, sizeof g_subtitle, "Mounted: Disc %d", mounted);
        else if (g_host->disc_count && count > 0)
            std::snprintf(g_subtitle, sizeof g_subtitle, "No disc inserted");
        else
            std::snprintf(g_subtitle, sizeof g_subtitle, "Single-disc game");
        if (g_pause_in_menu && g_host->set_paused) {
            // A refusal is not an error: the menu stays open over the running game and says so.
            g_paused = g_host->set_paused(1) != 0;
            if (!g_paused) status("Online: the game keeps running");
        }
        return;
    }
    if (g_paused && g_host->set_paused) g_host->set_paused(0);
    g_paused = false;
    // Cleared before the request, so one closing leads to a single relaunch request.
    if (g_restart) {
        g_restart = 0;
        if (g_host->request_exit) g_host->request_exit(2);
    }
}

// Session values come from the host at each read, the video rows from g_video. Keys not known here
// go to the launcher rows, whose 0 means that there is no value.
int cb_get(void*, const DravikRuntimeUiItem* item, int* out) {
    if (const int id = session_id(item)) return session_support() ? g_host->session_get(id, out) : 0;
    if (is(item, "display.fullscreen")) *out = g_video.fullscreen;
    else if (is(item, "graphics.renderer")) *out = g_video.renderer;
    else if (is(item, "graphics.render_thread")) *out = g_video.render_thread;
    else if (is(item, "graphics.present_thread")) *out = g_video.present_thread;
    else if (is(item, "graphics.vsync")) *out = g_video.vsync;
    else if (is(item, "system.pause_in_menu")) *out = g_pause_in_menu ? 1 : 0;
    else if (is(item, "media.disc")) *out = g_disc;
    else return dui_psx::launcher_rows_get(item, out);
    return 1;
}

// Returns 0 when refused, 1 when done, and 2 when the value is accepted but not yet, or not
// permanently, in effect. Launcher rows are tried first, and their -1 passes the item on to the
// branches below.
int cb_set(void*, const DravikRuntimeUiItem* item, int value) {
    if (const int r = dui_psx::launcher_rows_set(item, value); r >= 0) return r;
    if (const int id = session_id(item)) {
        const int r = session_support() ? g_host->session_set(id, value) : 0;
        if (r == 2) {
            // Bit 16 lies outside the mask used for video results, so a later video change cannot
            // erase it.
            g_restart |= 1u << 16;
            status("Applies with a quick restart when you close the menu");
            return 2;
        }
        if (r) return 1;
        if (netplay()) status("Unavailable online");
        return 0;
    }
    if (is(item, "display.fullscreen") || is(item, "graphics.renderer") || is(item, "graphics.render_thread") ||
        is(item, "graphics.present_thread") || is(item, "graphics.vsync")) {
        if (is(item, "display.fullscreen")) g_video.fullscreen = value;
        if (is(item, "graphics.vsync")) g_video.vsync = value;
        if (is(item, "graphics.renderer")) {
            // Checked before g_video is touched, so a refused renderer leaves the working copy as
            // it was.
            if (value < 0 || value >= g_renderers) return 0;
            g_video.renderer = value;
        }
        if (is(item, "graphics.render_thread")) g_video.render_thread = value ? 1 : 0;
        if (is(item, "graphics.present_thread")) g_video.present_thread = value ? 1 : 0;
        const int r = g_host && g_host->video_apply ? g_host->video_apply(&g_video) : 0;
        // A negative answer means that the host has put the change off; g_restart is left alone,
        // so closing the menu does not relaunch because of it.
        if (r < 0) {
            status("Applies after the match");
            return 2;
        }
        // The newest answer replaces the earlier video bits instead of adding to them. An answer
        // of 1 makes g_restart 1, and a following 0 makes it 0 again, so no relaunch follows. With
        // a session change pending, the same steps give 65537 and then 65536.
        g_restart = (g_restart & (1u << 16)) | (static_cast<uint32_t>(r) & 7u);
        if (!g_restart) return 1;
        status("Applies with a quick restart when you close the menu");
        return 2;
    }
    if (is(item, "system.pause_in_menu")) {
        g_pause_in_menu = value != 0;
        // Takes effect while the menu is open: switching on asks for the pause unless it is
        // already held, and switching off releases it only if it is held.
        if (g_pause_in_menu && dravik_runtime_ui_is_open(g_ui) && !g_paused) {
            g_paused = g_host && g_host->set_paused && g_host->set_paused(1);
        } else if (!g_pause_in_menu && g_paused) {
            if (g_host && g_host->set_paused) g_host->set_paused(0);
            g_paused = false;
        }
        return 2;  // this session only
    }
    if (is(item, "media.disc")) {
        if (value < 1 || value > disc_count()) return 0;
        g_disc = value;
        return 2;  // nothing changes until Insert
    }
    return 0;
}

int cb_enabled(void*, const DravikRuntimeUiItem* item) {
    if (const int id = session_id(item)) return session_support() ? g_host->session_enabled(id) : 0;
    // Goes by the renderer chosen in the menu, not the running one, so picking renderer 1, OpenGL
    // in the built-in list, unlocks this row before the restart.
    if (is(item, "graphics.render_thread")) return g_video.renderer == 1;
    // Needs the render thread as well, so switching that off locks this row too.
    if (is(item, "graphics.present_thread")) return g_video.renderer == 1 && g_video.render_thread;
    if (is(item, "graphics.vsync")) return !g_vsync_overridden;
    if (is(item, "media.disc")) return disc_count() > 0 && !netplay();
    if (is(item, "media.insert")) return disc_count() > 0 && !netplay() && g_host && g_host->disc_insert;
    return 1;
}

// Returns 1 when the action was carried out, 0 otherwise. The failures set a status text and leave
// the menu open so that it can be read.
int cb_action(void*, const DravikRuntimeUiItem* item) {
    // Any other action disarms the restart, so its two presses must not have another action
    // between them.
    if (!is(item, "system.restart_game")) g_restart_armed = false;
    if (is(item, "system.resume")) {
        dravik_runtime_ui_close(g_ui);
        return 1;
    }
    if (is(item, "system.return_to_launcher") || is(item, "system.quit")) {
        dravik_runtime_ui_close(g_ui);
        if (g_host && g_host->request_exit) g_host->request_exit(is(item, "system.quit") ? 0 : 1);
        return 1;
    }
    if (is(item, "system.restart_game")) {
        if (!session_support() || !g_host->session_enabled(5)) {
            status("Restart is unavailable online.");
            return 0;
        }
        if (!g_restart_armed) {
            g_restart_armed = true;
            status("Press again to restart the game. Unsaved progress is lost.");
            return 0;
        }
        g_restart_armed = false;
        // Closing runs cb_visibility, which would send its own relaunch request for pending
        // settings; clearing the bits leaves just the one below.
        g_restart = 0;
        dravik_runtime_ui_close(g_ui);
        g_host->session_set(5, 1);
        if (g_host->request_exit) g_host->request_exit(2);
        return 1;
    }
    if (is(item, "media.reinsert")) {
        if (session_support() && g_host->session_set(4, 1)) {
            dravik_runtime_ui_close(g_ui);
            return 1;
        }
        status("Disc changes are unavailable in this game mode.");
        return 0;
    }
    if (is(item, "media.insert")) {
        const int count = disc_count();
        // The path stays null unless the selection lies within the roster, so the test below also
        // covers a missing callback and an empty path.
        const char* path = g_host && g_host->disc_path && g_disc >= 1 && g_disc <= count ? g_host->disc_path(g_disc) : nullptr;
        if (netplay() || g_disc < 1 || g_disc > count || !path || !path[0]) {
            status(count > 0 ? "No valid disc is selected, or disc changes are unavailable."
                             : "No disc roster is configured for this game.");
            return 0;
        }
        const int r = g_host->disc_insert(g_disc);
        if (r == 0) {
            dravik_runtime_ui_close(g_ui);
            return 1;
        }
        // Result 3 means that disc changes are not allowed now, so it gets a text of its own.
        status(r == 3 ? "Disc changes are unavailable in this game mode." : "That disc could not be inserted.");
        return 0;
    }
    return 0;
}

// The range is that of the index: seven resolutions give 0 to 6. With values given, index i stands
// for values[i] instead of for itself.
DravikRuntimeUiItem choice(const char* key, const char* section, const char* label, const char* help,
                           const char* const* choices, size_t count, const int* values = nullptr) {
    DravikRuntimeUiItem it{};
    it.key = key;
    it.section = section;
    it.label = label;
    it.help = help;
    it.kind = 2;
    it.min = 0;
    it.max = static_cast<int32_t>(count) - 1;
    it.step = 1;
    it.choices = choices;
    it.choice_count = count;
    it.choice_values = values;
    return it;
}

// The kinds used here are 0 for a switch, 1 for a number and 3 for an action. An action has no
// value to step through, hence its step of 0.
DravikRuntimeUiItem simple(const char* key, const char* section, const char* label, const char* help, int kind,
                           int min, int max) {
    DravikRuntimeUiItem it{};
    it.key = key;
    it.section = section;
    it.label = label;
    it.help = help;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = kind == 3 ? 0 : 1;
    return it;
}

void destroy_model() {
    if (!g_ui) return;
    DravikRuntimeUi* ui = g_ui;
    dravik_runtime_ui_destroy(ui);
    // Nulled so that the entry points that test g_ui find no model.
    g_ui = nullptr;
}

// Returns 1 with a new model, or 0 for a null host, another table version or a failed creation.
// The version is checked before anything changes, so a refused table leaves an existing model
// untouched.
int p_attach(void*, SDL_Window* window, void*, const PsxMenuHost* host) {
    std::lock_guard<std::mutex> guard(dui_psx::lock());
    if (!host || host->version != 2) return 0;
    dui_psx::set_window(window);
    g_host = host;
    // The old model goes first because its items point into strings that launcher_rows_build frees
    // further down.
    destroy_model();
    const int discs = disc_count();
    g_disc = 1;
    g_renderers = 2;
    g_renderer_labels = kRenderers;
    g_vsync_overridden = false;
    // Leaves out the last label, VRR, unless the host offers it.
    int vsync_choices = 3;
    if (host->launcher_game_info) {
        // Static so that the record outlives this call: g_renderer_labels keeps a pointer taken
        // from it.
        static DravikLauncherCGameInfo info;
        info = DravikLauncherCGameInfo{};
        host->launcher_game_info(&info);
        // A count outside 1 to 3 is ignored together with its labels, and the two built-in
        // renderers stay.
        if (info.renderer_count >= 1 && info.renderer_count <= 3) {
            g_renderers = info.renderer_count;
            if (info.renderer_labels) g_renderer_labels = info.renderer_labels;
        }
        if (info.offer_vrr) vsync_choices = 4;
        const DravikLauncherCModProvider* mods = info.mod_provider;
        if (mods && mods->feature_count && mods->feature_get) {
            const int32_t count = mods->feature_count(mods->context);
            // One enabled feature that forces vsync off is enough, so the search ends at the
            // first.
            for (int32_t i = 0; i < count && !g_vsync_overridden; ++i) {
                DravikLauncherCModFeature feature{};
                if (mods->feature_get(mods->context, i, &feature) && feature.enabled && feature.forces_vsync_off)
                    g_vsync_overridden = true;
            }
        }
    }
    const bool session = session_support();

    size_t n = 0;
    g_items[n++] = choice("graphics.renderer", "Graphics", "Renderer", "Applies with a restart when the menu closes.",
                          g_renderer_labels, static_cast<size_t>(g_renderers));
    g_items[n++] = simple("graphics.render_thread", "Graphics", "Render thread",
                          "Use a second CPU thread for OpenGL; restarts when this menu closes.", 0, 0, 1);
    g_items[n++] = simple("graphics.present_thread", "Graphics", "Present thread",
                          "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu "
                          "closes.",
                          0, 0, 1);
    g_items[n++] = choice("graphics.vsync", "Graphics", "VSync", "Driver synchronization and variable-refresh presentation.",
                          kVsync, static_cast<size_t>(vsync_choices), kVsyncValues);
    // Without a roster the range becomes 1 to 1 instead of the reversed 1 to 0, and cb_enabled
    // locks the row.
    DravikRuntimeUiItem disc = simple("media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.",
                                      1, 1, std::max(discs, 1));
    g_items[n++] = disc;
    g_items[n++] = simple("media.insert", "Disc", "Insert disc and resume",
                          "Change the disc while the game keeps running.", 3, 0, 0);
    // These rows act through session_get and session_set, so they appear only when the host has
    // all three session callbacks.
    if (session) {
        if (discs >= 1)
            g_items[n++] = simple("media.reinsert", "Disc", "Reinsert current disc",
                                  "Open and close the lid with the same disc.", 3, 0, 0);
        g_items[n++] = choice("input.controller_port", "Input", "Controller 1 port",
                              "Move controller 1 to console port 2 or back, as if the plug were moved. Some games ask "
                              "for it.",
                              kPorts, 2);
        g_items[n++] = simple("system.restart_game", "System", "Restart game",
                              "Reset the console: the game starts again from its boot screen. Unsaved progress is lost.",
                              3, 0, 0);
        g_items[n++] = choice("graphics.internal_resolution", "Graphics", "Internal resolution",
                              "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU.", kResolutions,
                              7);
        g_items[n++] = simple("graphics.pgxp", "Graphics", "PGXP precision",
                              "Steadier 3D: polygons stop wobbling and textures stop warping. Applies with a quick "
                              "restart.",
                              0, 0, 1);
        g_items[n++] = choice("graphics.antialiasing", "Graphics", "Antialiasing",
                              "Smooth jagged edges of the finished picture.", kAntialiasing, 3);
        g_items[n++] = simple("graphics.crt_filter", "Graphics", "CRT filter",
                              "A period TV look (colour and scanlines). Applies with a quick restart.", 0, 0, 1);
        g_items[n++] = simple("display.scanlines", "Display", "Scanlines",
                              "Dark gaps between display lines, like a CRT. Uses the CRT filter.", 0, 0, 1);
        g_items[n++] = choice("display.smoothing", "Display", "Smoothing",
                              "How the picture is scaled to the window: Smooth blends pixels, Sharp keeps hard edges.",
                              kSmoothing, 3);
        g_items[n++] = choice("display.texture_filtering", "Display", "Texture filtering",
                              "Nearest is the console's look; Bilinear softens; xBR rounds pixel-art edges.",
                              kTextureFiltering, 4);
        g_items[n++] = choice("display.dithering", "Display", "Dithering",
                              "The console's dither pattern. Off shows true colour; Fine dithers at the internal "
                              "resolution.",
                              kDithering, 3);
    }

    // Gets the room that is left: with all 17 rows in place, 81 - 17 = 64.
    n += dui_psx::launcher_rows_build(host, g_items + n, sizeof g_items / sizeof g_items[0] - n);

    DravikRuntimeUiStandardDesc d{};
    d.base.title = "Game menu";
    // Rewritten in place by cb_visibility at each opening, which is why the text is a static
    // buffer.
    d.base.subtitle = g_subtitle;
    d.base.theme = "psx";
    d.base.accept_label = "Enter / Cross";
    d.base.back_label = "Esc / Circle";
    d.base.get_value = cb_get;
    d.base.set_value = cb_set;
    d.base.activate = cb_action;
    d.base.is_enabled = cb_enabled;
    d.base.on_open_changed = cb_visibility;
    d.entries = (1ull << 0) | (1ull << 12) | (1ull << 17) | (1ull << 18) | (1ull << 20);
    if (session) d.entries |= (1ull << 1) | (1ull << 11);
    d.window_scale_max = 4;
    d.extra_items = g_items;
    d.extra_count = n;
    g_ui = dravik_runtime_ui_create_standard(&d);
    // With g_host cleared, the helpers treat the host as absent.
    if (!g_ui) {
        g_host = nullptr;
        return 0;
    }
    return 1;
}

void p_detach(void*) {
    dui_psx::release_gl();
    std::lock_guard<std::mutex> guard(dui_psx::lock());
    // Closed while g_host is still set, because cb_visibility needs it to release the pause and
    // returns at once without it.
    if (g_ui) dravik_runtime_ui_close(g_ui);
    destroy_model();
    g_host = nullptr;
    // Releases that arrive after detaching are not seen, so the held buttons must not carry over
    // to the next attach.
    g_pad_held = 0;
}

void p_set_open(void*, int open) {
    std::lock_guard<std::mutex> guard(dui_psx::lock());
    if (!g_ui) return;
    if (open)
        dravik_runtime_ui_open(g_ui);
    else
        dravik_runtime_ui_close(g_ui);
}

int p_is_open(void*) {
    std::lock_guard<std::mutex> guard(dui_psx::lock());
    return dravik_runtime_ui_is_open(g_ui);
}

// Escape and Backspace both go back; -1 marks a key without a menu meaning.
int key_code(SDL_Keycode key) {
    switch (key) {
        case SDLK_ESCAPE:
        case SDLK_BACKSPACE: return kUiInputBack;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER: return kUiInputAccept;
        case SDLK_UP: return kUiInputUp;
        case SDLK_DOWN: return kUiInputDown;
        case SDLK_LEFT: return kUiInputLeft;
        case SDLK_RIGHT: return kUiInputRight;
        default: return -1;
    }
}

int pad_code(int button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: return kUiInputAccept;
        case SDL_CONTROLLER_BUTTON_B: return kUiInputBack;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return kUiInputUp;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return kUiInputDown;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return kUiInputLeft;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return kUiInputRight;
        default: return -1;
    }
}

// Returns 1 when the menu has used the event or, being open, keeps it from the game, and 0 when it
// leaves the event to others.
int p_event(void*, const SDL_Event* e) {
    if (!e) return 0;
    // Resizing can change the ratio of pixels to window units, so it is worked out again, even
    // without a model.
    if (e->type == SDL_WINDOWEVENT &&
        (e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e->window.event == SDL_WINDOWEVENT_RESIZED))
        dui_psx::set_window(g_window);
    std::lock_guard<std::mutex> guard(dui_psx::lock());
    if (!g_ui) return 0;
    const bool open = dravik_runtime_ui_is_open(g_ui) != 0;
    switch (e->type) {
        case SDL_KEYDOWN: {
            const SDL_Keycode k = e->key.keysym.sym;
            const bool ctrl = (e->key.keysym.mod & KMOD_CTRL) != 0;
            // F10 or Ctrl+L toggles the menu, open or closed. Key repeats are taken but do
            // nothing, otherwise holding the key would flicker it open and shut.
            if (k == SDLK_F10 || (k == SDLK_l && ctrl)) {
                if (!e->key.repeat) dui_psx::input(kUiInputMenu);
                return 1;
            }
            if (!open) return 0;
            // While the menu is open, a key without a meaning still returns 1, so it does not
            // reach the game.
            const int code = key_code(k);
            if (code >= 0) dravik_runtime_ui_handle_input(g_ui, code, 1, e->key.repeat ? 1 : 0);
            return 1;
        }
        case SDL_CONTROLLERBUTTONDOWN: {
            const int b = e->cbutton.button;
            const uint32_t before = g_pad_held;
            // Recorded even while the menu is closed, because the chord that opens it is built
            // from two separate presses. The range check keeps the shift within 32 bits.
            if (b >= 0 && b < 32) g_pad_held |= 1u << b;
            const uint32_t chord = (1u << SDL_CONTROLLER_BUTTON_BACK) | (1u << SDL_CONTROLLER_BUTTON_LEFTSTICK);
            // Fires only on the press that completes the chord. With Back held the mask is 0x10;
            // the left stick button makes it 0x90 and toggles the menu, while a third button
            // pressed on top finds the chord already in before and does not.
            if ((g_pad_held & chord) == chord && (before & chord) != chord) {
                dui_psx::input(kUiInputMenu);
                return 1;
            }
            if (!open) return 0;
            const int code = pad_code(b);
            if (code >= 0) dravik_runtime_ui_handle_input(g_ui, code, 1, 0);
            return 1;
        }
        case SDL_CONTROLLERBUTTONUP: {
            const int b = e->cbutton.button;
            // Cleared whether the menu is open or not, or a released button would still count
            // towards the chord.
            if (b >= 0 && b < 32) g_pad_held &= ~(1u << b);
            return open ? 1 : 0;
        }
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
        case SDL_CONTROLLERAXISMOTION: return open ? 1 : 0;
        default: return 0;
    }
}

void p_draw(void*, int width, int height) { dui_psx::draw(width, height); }

// Initialised by position, so the order must follow PsxMenuProvider. The user pointer is null
// because the state lives in this file's variables, so there is one instance only.
const PsxMenuProvider g_provider = {2,          "dravik-ui", nullptr, p_attach, p_event, p_is_open,
                                    p_set_open, p_draw,      p_detach, {nullptr, nullptr, nullptr}};

}  // namespace

namespace dui_psx {

// Created on first use. The mutex is not recursive: host callbacks reached from p_event or
// p_set_open run with it held and must not call back into a function that takes it.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

DravikRuntimeUi* model() { return g_ui; }

// Takes no lock itself; p_event calls it with the lock already held, and locking again would
// deadlock. The menu code toggles between open and closed, other codes go to the model as a press
// without repeat.
void input(int code) {
    if (!g_ui) return;
    if (code == kUiInputMenu) {
        if (dravik_runtime_ui_is_open(g_ui))
            dravik_runtime_ui_close(g_ui);
        else
            dravik_runtime_ui_open(g_ui);
        return;
    }
    dravik_runtime_ui_handle_input(g_ui, code, 1, 0);
}

void set_window(SDL_Window* window) {
    g_window = window;
    g_display_scale = 1.f;
    if (!window) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &pw, &ph);
    // Drawable pixels per window unit: 2560 pixels across a window 1280 units wide give 2. A width
    // of zero leaves the scale at 1.
    if (w > 0 && pw > 0) g_display_scale = static_cast<float>(pw) / static_cast<float>(w);
    if (!(g_display_scale > 0.f)) g_display_scale = 1.f;
}

float display_scale() { return g_display_scale; }

}  // namespace dui_psx

const PsxMenuProvider* dravik_ui_psx_menu_provider() { return &g_provider; }

// Copies the text under the lock, so the caller's buffer stays valid when the model is destroyed.
// The result is cut to size and always terminated; a null or zero-sized buffer is left alone.
void dravik_ui_psx_menu_status(char* out, size_t size) {
    if (!out || size == 0) return;
    std::lock_guard<std::mutex> guard(dui_psx::lock());
    const bool shown = g_ui && dravik_runtime_ui_is_open(g_ui) && g_ui->status_frames > 0;
    std::snprintf(out, size, "%s", shown ? g_ui->status : "");
}
