// The menu host table and the provider's attach: every callback only posts; the pause service
// carries the posts out on the emulation thread.
#include "host/menu_host.h"

#include <SDL.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_events.h"
#include "host/input/hotkey_map.h"
#include "host/input/players.h"
#include "host/menus/disc_tray.h"
#include "host/menus/menus.h"
#include "host/menu_host_state.h"
#include "host/osd/host_osd.h"
#include "host/paths.h"
#include "host/runtime_menu_host.h"
#include "host/state/host_state.h"
#include "host/video/gl_window.h"
#include "host/video/look.h"
#include "host/video/window.h"
#include "mods/controller_sources.h"
#include "mods/mod_features.h"
#include "mods/runtime/plugin_options.h"
#include "mods/mod_netplay.h"
#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "platform/log.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "psx/sio.h"
#include "render/opengl_renderer.h"

// Connects an in-game menu provider to the running game through a table of callbacks and a pair of
// input and draw hooks. Requests are left in this shared state, as atomics or under its mutex,
// while video and netplay questions are answered from the copy that mh_refresh_snapshot publishes.
// Attaching prepares the paths and that copy before the provider is called and installs the hooks
// only once it accepts; teardown removes the hooks before detaching it. Session rows report a
// posted value ahead of the live one, so the menu shows a choice before it has been carried out.
MenuHostState g_mh;

namespace {

// Null until a provider is registered; dravik_overlay_setup then falls back on the built-in one.
const PsxMenuProvider* s_registered = nullptr;
const void* s_disc_ops = nullptr;

// Ties a session row's number to the mod feature or option behind it. For an option row, count is
// both the length of choices and the limit for values; a switch row has no choices and is only on
// or off.
struct LookRow {
    int id;
    const char* mod;
    const char* feature;
    const char* option;  // null: the feature's switch
    const char* const* choices;
    int count;
};
// The menu exchanges positions in these lists, not the texts, so the order matters: value 5 is
// "6x" and 6 is "8x". A change in length must be matched by the count in kLookRows.
const char* const kResolutionChoices[] = {"1x", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kScanlineChoices[] = {"off", "on"};
const char* const kSmoothingChoices[] = {"default", "smooth", "sharp"};
const char* const kTextureChoices[] = {"default", "nearest", "bilinear", "xbr"};
// Rows 9 and 14 are missing because mh_session_get and mh_session_set handle them without a mod.
// Rows 8 and 10 share a feature, one being its switch and the other an option.
const LookRow kLookRows[] = {
    {6, "psx.enhancement.internal-resolution", "internal-resolution", "resolution", kResolutionChoices, 7},
    {7, "psx.enhancement.pgxp", "pgxp", nullptr, nullptr, 2},
    {8, "psx.enhancement.crt-filter", "crt-filter", nullptr, nullptr, 2},
    {10, "psx.enhancement.crt-filter", "crt-filter", "scanlines", kScanlineChoices, 2},
    {11, "psx.enhancement.image-filtering", "image-filtering", "smoothing", kSmoothingChoices, 3},
    {12, "psx.enhancement.image-filtering", "image-filtering", "texture_filtering", kTextureChoices, 4},
};

// Null for a number without a row. mh_session_set uses the result unchecked, so each number it
// looks up must have an entry in kLookRows.
const LookRow* look_row(int id) {
    for (const LookRow& r : kLookRows)
        if (r.id == id) return &r;
    return nullptr;
}

// Takes g_mh.mu itself, and std::mutex is not recursive, so a caller already holding that lock
// would deadlock.
bool snapshot_netplay() {
    std::lock_guard<std::mutex> lock(g_mh.mu);
    return g_mh.netplay;
}

// A game without a configuration makes no save states: a menu provider is told so, not offered slots.
bool states_blocked() {
    return snapshot_netplay() || savestate_title_blocked() || psx_mod_netplay_savestates_supported() == 0 ||
           !savestate_configured();
}

// A window scale makes sense only for a real window outside fullscreen; session row 1 depends on
// this.
bool window_windowed() { return s_sdl_window && s_window_fullscreen.mode == 0; }

bool port_swap_allowed() {
    return !snapshot_netplay() && !sio_get_multitap() && !psx_selfcheck_input_locked() &&
           !mod_controller_source_present(0) && !mod_controller_source_present(1);
}

// Minus one means nothing posted, because 0 is a valid choice. The exchange lets only the first
// caller fill the array, so later calls cannot wipe posted values.
void look_posted_init() {
    if (g_mh.look_posted_init.exchange(true)) return;
    for (auto& v : g_mh.look_posted) v.store(-1);
}

// Returns 1 for an event used up here and 0 for one left to others; what is not decided here gets
// the provider's own answer.
int ovl_sink(const SDL_Event* e, void*) {
    const PsxMenuProvider* p = g_mh.provider.load();
    if (!p || !p->event || !e) return 0;
    // While the save state menu or the rewind screen is open, the menu and launcher keys are still
    // swallowed but do nothing.
    const bool blocked = savestate_menu_open || psx_rewind_is_open();
    const int open = p->is_open ? p->is_open(p->user) : 0;
    if (p->set_open && e->type == SDL_KEYDOWN) {
        const SDL_Keysym& k = e->key.keysym;
        const bool menu_key = host_keymap_match_event(HOTKEY_RUNTIME_MENU, k.sym, k.scancode, k.mod) != 0;
        const bool launcher_key = host_keymap_match_event(HOTKEY_OPEN_LAUNCHER, k.sym, k.scancode, k.mod) != 0;
        if (menu_key || launcher_key) {
            // One key bound both to a menu and to a quick save or load does neither: the player
            // gets a message and the event is used up.
            const bool quick = host_keymap_match_event(HOTKEY_QUICK_SAVE, k.sym, k.scancode, k.mod) ||
                               host_keymap_match_event(HOTKEY_QUICK_LOAD, k.sym, k.scancode, k.mod);
            if (quick) {
                if (!e->key.repeat)
                    host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
                return 1;
            }
            if (menu_key) {
                // Key repeats are swallowed without acting, since holding the key down would
                // otherwise open and close the menu over and over.
                if (!e->key.repeat && !blocked) p->set_open(p->user, !open);
                return 1;
            }
            // The launcher key leaves for the launcher on every renderer, as without this menu.
            if (!e->key.repeat && !blocked) {
                // The menu is closed before leaving, so it is not still open over the launcher.
                if (open) p->set_open(p->user, 0);
                host_launcher_key_press();
            }
            return 1;
        }
        const bool ctrl = (k.mod & KMOD_CTRL) != 0;
        // These keys never reach the provider: they are swallowed while the menu is open and
        // passed on while it is closed. One bound as the menu or launcher key has already been
        // dealt with above.
        if (k.sym == SDLK_F1 || k.sym == SDLK_F10 || (k.sym == SDLK_l && ctrl)) return open ? 1 : 0;
    }
    return p->event(p->user, e);
}

void ovl_draw(int width, int height, void*) {
    const PsxMenuProvider* p = g_mh.provider.load();
    if (p && p->draw) p->draw(p->user, width, height);
}

}  // namespace

// Built once with every slot first zeroed, so a member not assigned here is null. The assets
// folder and default selection are left that way on purpose: they are filled in the copy made at
// attach.
const PsxMenuHost g_menu_host = [] {
    PsxMenuHost h{};
    h.version = 2;
    h.set_paused = mh_set_paused;
    h.netplay_active = mh_netplay_active;
    h.video_get = mh_video_get;
    h.video_apply = mh_video_apply;
    h.mod_set = mh_mod_set;
    h.reload_bindings = mh_reload_bindings;
    h.request_exit = mh_request_exit;
    h.disc_count = psx_disc_tray_disc_count;
    h.disc_mounted = psx_disc_tray_mounted_disc;
    h.disc_path = psx_disc_tray_disc_path;
    h.disc_insert = mh_disc_insert;
    h.launcher_game_info = mh_launcher_game_info;
    h.launcher_settings_get = mh_launcher_settings_get;
    h.launcher_settings_apply = mh_launcher_settings_apply;
    h.state_slot_count = mh_state_slot_count;
    h.state_available = mh_state_available;
    h.state_info = mh_state_info;
    h.state_thumb = mh_state_thumb;
    h.state_save = mh_state_save;
    h.state_load = mh_state_load;
    h.session_get = mh_session_get;
    h.session_set = mh_session_set;
    h.session_enabled = mh_session_enabled;
    return h;
}();

namespace {
// The table handed to the provider: the constant one with the attach's assets folder and selection.
PsxMenuHost s_attached_host{};
}  // namespace

// The pointer is kept, not a copy, so the provider must outlive its registration. Null
// unregisters; a version other than 2 is refused and leaves the earlier provider in place. A
// provider already attached is not affected.
int psx_menu_set_provider(const PsxMenuProvider* provider) {
    if (provider && provider->version != 2) return 0;
    s_registered = provider;
    return 1;
}

const PsxMenuProvider* psx_menu_provider() { return s_registered; }
void psx_menu_set_disc_ops(const void* ops) { s_disc_ops = ops; }
const void* psx_menu_disc_ops() { return s_disc_ops; }

// Pausing is refused during netplay, but resuming is always accepted, so a pause can be released
// even if a session has begun meanwhile.
int mh_set_paused(int paused) {
    if (paused) {
        if (snapshot_netplay()) return 0;
        // Resuming clears only pause_wanted, so a pause and a resume posted close together still
        // leave a trace in pause_asked.
        g_mh.pause_asked.store(1);
        g_mh.pause_wanted.store(1);
        return 1;
    }
    g_mh.pause_wanted.store(0);
    return 1;
}

int mh_netplay_active() { return snapshot_netplay() ? 1 : 0; }

void mh_video_get(PsxHostVideoSettings* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_mh.mu);
    *out = g_mh.video_current;
}

// Works out which restart bits a request needs by comparing it with two states: what the renderer
// was started with and what is current now. It takes g_mh.mu, so it must be called without it.
int mh_restart_bits(const PsxHostVideoSettings* req) {
    if (!req) return 0;
    int applied_ir = 0, applied_ss = 1000;
    psx_video_resolution_applied(&applied_ir, &applied_ss, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_mh.mu);
    const PsxHostVideoSettings current = g_mh.video_current;
    // The boot copy gets the resolution the renderer really applied, which can differ from the one
    // it started with, so the comparison is with what is running.
    PsxHostVideoSettings boot = g_mh.video_boot;
    boot.internal_resolution = applied_ir;
    boot.supersample = applied_ss;
    const int backend = psx_host_video_restart_bits_backend(&boot, req, 0);
    // A bit stays only if the request differs from both states, so something left over from an
    // earlier change is not reported again. With backend 6 and 4 from the current settings, the
    // result is 4; if the resolution also changed, the next step adds 6 & 2 and gives 6.
    int bits = backend & psx_host_video_restart_bits(&current, req);
    if (req->internal_resolution != current.internal_resolution || req->supersample != current.supersample)
        bits |= backend & 2;
    // In netplay a live change beyond the lowest bit raises the top bit. That makes the int
    // negative, so callers have to test bits and not compare with zero.
    if (g_mh.netplay && (psx_host_video_live_changes(&current, req) & ~1)) bits |= int(0x80000000u);
    return bits;
}

// There is room for one request only: a second one posted before the first is carried out replaces
// it.
int mh_video_apply(const PsxHostVideoSettings* in) {
    if (!in) return 0;
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        g_mh.video_post = *in;
        g_mh.video_pending = true;
    }
    // Called after the block above has released the lock, because mh_restart_bits takes the same
    // mutex.
    return mh_restart_bits(in);
}

// Zero does not always mean refused: a feature switch returns 0 even when it was posted, and an
// option returns whether it can change live. Posts are queued in order, so a switch posted before
// its option stays ahead of it.
int mh_mod_set(const char* mod, const char* feature, const char* option, const char* value) {
    if (!mod || !feature || !value) return 0;
    const bool is_option = option && option[0];
    // During netplay a feature switch is refused outright, and an option passes only if it is
    // marked as live and host-only.
    if (snapshot_netplay() && (!is_option || !psx_mod_option_live_host_only(mod, feature))) return 0;
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        g_mh.mod_posts.push_back({mod, feature, is_option ? option : "", value});
    }
    return is_option ? psx_mod_option_live_capable(mod, feature) : 0;
}

void mh_reload_bindings() { g_mh.reload_binds.store(1); }

// Stored one higher because 0 means no request: kind 2 becomes 3, and a kind outside 0 to 2 is
// taken as 0 and stored as 1.
void mh_request_exit(int kind) { g_mh.exit.store(kind >= 0 && kind <= 2 ? kind + 1 : 1); }

// Discs count from 1, which leaves 0 free to mean no request. A number outside the set gives -1,
// netplay gives 3, and a posted request gives 0.
int mh_disc_insert(int disc) {
    if (disc <= 0 || disc > psx_disc_tray_disc_count()) return -1;
    if (snapshot_netplay()) return 3;
    g_mh.disc_req.store(disc);
    return 0;
}

// Must agree with the 0 to 11 limits checked in the slot functions below.
int mh_state_slot_count() { return 12; }

int mh_state_available() { return states_blocked() ? 0 : 1; }

// Only a regular file counts as a state. The time is optional, as mh_state_load uses this purely
// as an existence test, and a time before 1970 is given as 0.
int mh_state_info(int slot, int64_t* mtime) {
    if (slot < 0 || slot > 11) return 0;
    char path[1024];
    if (!savestate_slot_path(slot, path, sizeof path)) return 0;
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (mtime) *mtime = st.st_mtime > 0 ? static_cast<int64_t>(st.st_mtime) : 0;
    return 1;
}

int mh_state_thumb(int slot, uint32_t* argb, int width, int height) {
    if (slot < 0 || slot > 11 || !argb || width <= 0 || height <= 0) return 0;
    return savestate_read_thumb(slot, argb, width, height);
}

int mh_state_save(int slot) {
    if (slot < 0 || slot > 11 || states_blocked()) return 0;
    // Saves and loads share one request: slot 4 is 0x105 to save and 5 to load. The extra 1 keeps
    // slot 0 apart from no request, and a later request replaces one still waiting.
    g_mh.state_req.store(0x100 + slot + 1);
    return 1;
}

// A load also needs the slot's file to exist, so an empty slot is refused before anything is
// posted.
int mh_state_load(int slot) {
    if (slot < 0 || slot > 11 || states_blocked() || !mh_state_info(slot, nullptr)) return 0;
    g_mh.state_req.store(slot + 1);
    return 1;
}

// Rounds to the nearest multiple of 320 and stays within 1 to 4: 640 gives 800 / 320 = 2, 800
// gives 960 / 320 = 3, and widths from 1120 up stay at 4.
int mh_scale_from_width(int w) {
    if (w >= 1120) return 4;
    if (w >= 480) return (w + 160) / 320;
    return 1;
}

// Marks the array as filled as well, so the lazy fill cannot run after this and erase a value
// posted since.
void ovl_look_posted_reset() {
    g_mh.look_posted_init.store(true);
    for (auto& v : g_mh.look_posted) v.store(-1);
}

int mh_session_get(int id, int* out) {
    if (!out) return 0;
    switch (id) {
        case 1: {
            // For the scale 0 is no valid choice and can mean nothing posted; volume and port use
            // negative values for that, since 0 is a real setting there.
            const int posted = g_mh.sess_scale.load();
            if (posted > 0) {
                *out = posted;
                return 1;
            }
            return runtime_menu_setting_get(nullptr, 1, out);
        }
        case 2: {
            const int posted = g_mh.sess_volume.load();
            *out = posted >= 0 ? posted : host_volume_get();
            return 1;
        }
        case 3: {
            const int posted = g_mh.sess_port.load();
            *out = posted >= 0 ? posted : (g_controller_ports_swapped ? 1 : 0);
            return 1;
        }
        default: break;
    }
    // Keeps the index within the look rows before look_posted is read. Number 13 passes but has no
    // row, so it ends in a 0 further down unless a value was posted.
    if (id < 6 || id > 14) return 0;
    look_posted_init();
    const int posted = g_mh.look_posted[id].load();
    if (posted >= 0) {
        *out = posted;
        return 1;
    }
    if (id == 9) {
        *out = g_video_post_aa;
        return 1;
    }
    if (id == 14) {
        *out = gl_renderer_dithering();
        return 1;
    }
    const LookRow* row = look_row(id);
    if (!row) return 0;
    if (!row->option) {
        *out = psx_mod_feature_selected(row->mod, row->feature) ? 1 : 0;
        return 1;
    }
    *out = 0;
    char value[64];
    // A feature that is off, or a value not among the choices, leaves the answer at 0, the first
    // choice.
    if (psx_mod_feature_selected(row->mod, row->feature) &&
        psx_mod_option_value(row->mod, row->feature, row->option, value, sizeof value))
        for (int i = 0; i < row->count; ++i)
            if (std::strcmp(value, row->choices[i]) == 0) *out = i;
    return 1;
}

// Returns 0 for a refusal, 1 when the running state already fits or the request is simply taken,
// and 2 when the feature behind it is not yet in the requested state. Rows 1 to 5 return straight
// from their case; the look rows go on to the end, where the value is remembered.
int mh_session_set(int id, int value) {
    look_posted_init();
    const bool online = snapshot_netplay();
    int r = 0;
    switch (id) {
        case 1:
            if (!window_windowed() || value < 1 || value > 4) return 0;
            g_mh.sess_scale.store(value);
            return 1;
        case 2:
            if (value < 0 || value > 100) return 0;
            g_mh.sess_volume.store(value);
            return 1;
        case 3:
            if (!port_swap_allowed() || value < 0 || value > 1) return 0;
            g_mh.sess_port.store(value);
            return 1;
        case 4:
            // Rows 4 and 5 are actions rather than settings, so 1 is the only value they take.
            if (online || psx_disc_tray_mounted_disc() <= 0 || value != 1) return 0;
            g_mh.sess_reinsert.store(1);
            return 1;
        case 5:
            if (online || value != 1) return 0;
            g_mh.restart_cold.store(1);
            return 1;
        case 9:
            if (value < 0 || value > 2) return 0;
            g_mh.sess_aa.store(value);
            r = 1;
            break;
        case 14:
            if (value < 0 || value > 2) return 0;
            g_mh.sess_dither.store(value);
            r = 1;
            break;
        case 7:
        case 8: {
            if (online) return 0;
            const LookRow* row = look_row(id);
            mh_mod_set(row->mod, row->feature, nullptr, value ? "true" : "false");
            // mh_mod_set only queues the switch, so the feature's present state tells whether the
            // request already holds (1) or is still to come (2).
            r = (value != 0) == (psx_mod_feature_active(row->mod, row->feature) != 0) ? 1 : 2;
            break;
        }
        case 6:
        case 10:
        case 11:
        case 12: {
            const LookRow* row = look_row(id);
            if (value < 0 || value >= row->count) return 0;
            const bool selected = psx_mod_feature_selected(row->mod, row->feature) != 0;
            // A feature that is off already reads as choice 0, so there is nothing to post and the
            // feature is not switched on just for its default.
            if (!selected && value == 0) {
                r = 1;
                break;
            }
            // An option has no effect while its feature is off, so the switch is posted first.
            // That is not allowed in netplay, where the whole request is refused.
            if (!selected) {
                if (online) return 0;
                mh_mod_set(row->mod, row->feature, nullptr, "true");
            }
            const bool active = psx_mod_feature_active(row->mod, row->feature) != 0;
            // Offline the option is accepted even if it cannot change live; online it must be able
            // to.
            const bool accepted = mh_mod_set(row->mod, row->feature, row->option, row->choices[value]) != 0 ||
                                  !online;
            if (accepted)
                r = active && selected ? 1 : 2;
            else
                r = online ? 0 : 2;
            // Leaves before the value is remembered, so the menu does not show a refused choice.
            if (r == 0) return 0;
            break;
        }
        default: return 0;
    }
    // From now on mh_session_get answers with this value, until ovl_look_posted_reset clears it.
    g_mh.look_posted[id].store(value);
    return r;
}

// Follows the refusals in mh_session_set that depend on the session. The option rows stay enabled
// in netplay because some options may still change there; such a request is judged when it is
// made.
int mh_session_enabled(int id) {
    switch (id) {
        case 1: return window_windowed() ? 1 : 0;
        case 2: return 1;
        case 3: return port_swap_allowed() ? 1 : 0;
        case 4: return !snapshot_netplay() && psx_disc_tray_mounted_disc() > 0 ? 1 : 0;
        case 5:
        case 7:
        case 8: return snapshot_netplay() ? 0 : 1;
        case 6:
        case 9:
        case 10:
        case 11:
        case 12:
        case 14: return 1;
        default: return 0;
    }
}

// The live settings are read before the lock is taken, and the three copies are then published
// together, so readers never see a mixture. The boot settings are captured once per attach and
// handled outside the lock, so two threads must not run this at the same time.
void mh_refresh_snapshot() {
    PsxHostVideoSettings live{};
    psx_video_current(&live);
    if (!g_mh.boot_valid) {
        g_mh.boot = live;
        g_mh.boot_valid = true;
    }
    const bool online = psx_netplay_active();
    std::lock_guard<std::mutex> lock(g_mh.mu);
    g_mh.video_current = live;
    g_mh.video_boot = g_mh.boot;
    g_mh.netplay = online;
}

void dravik_overlay_setup(const char* program, const char* disc) {
    const char* env = std::getenv("PSX_OVERLAY");
    // The menu needs an active GL window and a run with a display; a PSX_OVERLAY value beginning
    // with 0 turns it off.
    if (!gl_window_active() || g_headless || (env && env[0] == '0')) return;
    const PsxMenuProvider* p = psx_menu_provider();
    int default_selection = 0;
    if (!p) {
        p = dravik_ui_psx_menu_provider();
        default_selection = 1;
    }
    // An overlay already attached is left as it is, so a repeated call does nothing.
    if (!p || g_mh.on.load()) return;
    g_mh.disc_path = disc ? disc : "";
    g_mh.argv0 = program ? program : "";
    g_mh.keybinds = (run_folders().data / "keybinds.ini").string();
    g_mh.config = (run_folders().data / "config.ini").string();
    g_mh.assets = (run_folders().program / "assets").string();
    s_attached_host = g_menu_host;
    // Points into g_mh.assets, so that string must not change while a provider may be using the
    // table.
    s_attached_host.assets = g_mh.assets.c_str();
    s_attached_host.default_selection = default_selection;
    g_mh.default_selection = default_selection;
    // Makes the refresh below capture new boot settings, so restart bits are not measured against
    // an earlier attach.
    g_mh.boot_valid = false;
    ovl_look_posted_reset();
    mh_refresh_snapshot();
    // The snapshot is ready by now, so the provider may call the table from within attach. If it
    // declines, no hook is installed and the fallback menu stays enabled.
    if (!p->attach || !p->attach(p->user, s_sdl_window, SDL_GL_GetCurrentContext(), &s_attached_host)) return;
    // Stored before the hooks are installed, because both of them look the provider up here and do
    // nothing without it.
    g_mh.provider.store(p);
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
    g_mh.on.store(true);
    psx_runtime_menu_set_fallback_enabled(0);
    platform::log_raw_stdout("kestrivel: in-game menu ready (%s)\n", p->name ? p->name : "provider");
}

void dravik_overlay_teardown() {
    if (!g_mh.on.load()) return;
    // Drawing and input are unhooked first, so neither can call into the provider once it has been
    // detached.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    // The exchange makes sure a held pause is popped exactly once, and not at all when none was
    // held.
    if (g_mh.pause_held.exchange(0)) psx_host_pause_pop();
    g_mh.pause_wanted.store(0);
    const PsxMenuProvider* p = g_mh.provider.load();
    if (p && p->detach) p->detach(p->user);
    g_mh.on.store(false);
    g_mh.provider.store(nullptr);
    psx_runtime_menu_set_fallback_enabled(1);
}

int dravik_overlay_attached() { return g_mh.on.load() ? 1 : 0; }
