// The host program's services to the debug server.
#include "host/debug_services.h"

#include <SDL.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "debug/host_services.h"
#include "host/audio/audio_out.h"
#include "host/frame_movies.h"
#include "host/input/players.h"
#include "host/menu_host.h"
#include "host/menu_host_state.h"
#include "host/menus/disc_tray.h"
#include "host/menus/menus.h"
#include "host/mod_presentation.h"
#include "host/osd/host_osd.h"
#include "host/session.h"
#include "host/start_refusal.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "host/video/dynres_status.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "host/video/widescreen_projection.h"
#include "host/video/window.h"
#include "launcher/launcher_input.h"
#include "netplay/netplay_session.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sdl3_gamepad.h"
#include "platform/text.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_present.h"

namespace {

uint32_t g_stack_used_now_kb = 0, g_stack_frame_now = 0, g_stack_used_max_kb = 0;

// One stack sample every 128 frames into 512 slots covers the last 65536 frames, about 18 minutes
// at 60 frames a second.
constexpr uint32_t kStackSamples = 512, kStackStride = 128, kTransitions = 512;
struct StackSample {
    uint32_t frame, kb;
};
// Both rings are indexed by a running total modulo their size, so the total tells how many entries
// were ever written and which slot is the oldest.
StackSample g_stack_prof[kStackSamples];
uint64_t g_stack_prof_seq = 0;
LoadTransition s_load_transitions[kTransitions];
uint64_t s_load_transition_total = 0;
uint8_t s_last_read = 0, s_last_load = 0, s_last_turbo = 0;
// Consecutive VBlanks with the load flag set, counting the current one; 0 outside a load.
uint32_t s_load_run = 0;

// Highest address of the calling thread's stack, or 0 when its attributes cannot be read. The
// result is worked out once and kept, so it belongs to whichever thread calls first, and later
// calls must come from that same thread.
uintptr_t stack_base() {
    static uintptr_t base = [] {
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t(0);
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        // pthread_attr_getstack gives the lowest address, while the stack grows down from the
        // other end, so the size is added to reach the starting point.
        return reinterpret_cast<uintptr_t>(addr) + size;
    }();
    return base;
}

uint32_t window_id() { return s_sdl_window ? SDL_GetWindowID(s_sdl_window) : 0; }

bool push(SDL_Event& e) { return SDL_PushEvent(&e) == 1; }

}  // namespace

// Queues one key press or release under an SDL scancode name such as "Space". Pushing an event
// does not alter SDL's own keyboard state, so code that polls SDL_GetKeyboardState will not see
// the key. Returns 0 for a null or unknown name or when the event was not queued.
int psx_debug_push_host_key(const char* name, int down, int mod) {
    if (!name) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc == SDL_SCANCODE_UNKNOWN) return 0;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.timestamp = SDL_GetTicks();
    e.key.windowID = window_id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = static_cast<Uint16>(mod);
    return push(e) ? 1 : 0;
}

int psx_debug_push_host_button(const char* name, int down) {
    if (!name) return 0;
    const int button = sdl3::GetGamepadButtonFromString(name);
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return 0;
    // With the virtual test pads the button is held on the first of them, so that every reader of
    // the pad's state sees it, not only the event queue.
    if (launcher_input_attach_test_vpads() > 0) {
        launcher_input_test_vpad_button(0, button, down);
        return 1;
    }
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.timestamp = SDL_GetTicks();
    e.cbutton.which = g_players[0].open_instance;
    e.cbutton.button = static_cast<Uint8>(button);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return push(e) ? 1 : 0;
}

// Moves the pointer, then either turns the wheel or, when wheel is 0, makes a full left click at
// the same spot. Coordinates are cut toward zero, so 10.9 becomes 10. A 0 result means some push
// failed; events queued before it stay in the queue.
int psx_debug_push_host_mouse(float x, float y, int wheel) {
    const uint32_t win = window_id();
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = win;
    e.motion.x = ix;
    e.motion.y = iy;
    if (!push(e)) return 0;
    if (wheel) {
        std::memset(&e, 0, sizeof e);
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = win;
        e.wheel.y = wheel;
        e.wheel.preciseY = static_cast<float>(wheel);
        e.wheel.mouseX = ix;
        e.wheel.mouseY = iy;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        return push(e) ? 1 : 0;
    }
    for (int down = 1; down >= 0; down--) {
        std::memset(&e, 0, sizeof e);
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = win;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = ix;
        e.button.y = iy;
        if (!push(e)) return 0;
    }
    return 1;
}

int psx_debug_toggle_key(const char*, char* buf, int size) {
    if (buf && size > 0) std::snprintf(buf, static_cast<size_t>(size), "unavailable (debug tools not built)");
    return 0;
}

// Adaptive mode hands the ratio to the mod setter and then runs adaptive_aspect_frame. Fixed mode
// has to pass the new ratio on itself: to the OpenGL renderer, to the SDL renderer's logical size
// when there is one, and then to the widescreen projection. A ratio the setter refuses changes
// nothing further.
int psx_debug_display_aspect(int num, int den, int adaptive) {
    if (num < 0 || den < 0) return 0;
    if (adaptive) {
        if (!psx_mod_set_adaptive_display_aspect(unsigned(num), unsigned(den))) return 0;
        adaptive_aspect_frame();
        return 1;
    }
    if (!psx_mod_set_fixed_display_aspect(unsigned(num), unsigned(den))) return 0;
    gl_renderer_set_display_aspect(num, den);
    if (sdl_renderer) {
        const int scale = g_video_scale > 0 ? g_video_scale : 1;
        // Multiplying before dividing keeps the fraction until the end: 16:9 at scale 2 gives 16 *
        // 2 * 480 / 9 = 1706 by 960, whereas 16 / 9 first would give 1.
        g_logical_w = num * scale * 480 / den;
        SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, scale * 480);
    }
    refresh_widescreen_projection();
    return 1;
}

int psx_debug_set_native_wide(int on) {
    psx_ws_set_native_wide(on);
    return 1;
}

int psx_debug_window_size(unsigned w, unsigned h) {
    if (!s_sdl_window || w < 64 || h < 64 || w > 16384 || h > 16384) return 0;
    // The OpenGL context stays on this thread in this build (no render thread holds it).
    SDL_SetWindowSize(s_sdl_window, static_cast<int>(w), static_cast<int>(h));
    return 1;
}

void psx_debug_menu_host_json(char* buf, size_t size) {
    // Cross has no single bound key or button to report: those fields answer none. The newest
    // on-screen message is reported for tools that check what the player was told.
    std::string message;
    platform::text_json_quote(message, host_osd_last());
    // The built-in menu's status line (a confirmation prompt, say) while it shows.
    char menu_status[160] = "";
    if (g_mh.provider.load() == dravik_ui_psx_menu_provider()) dravik_ui_psx_menu_status(menu_status, sizeof menu_status);
    std::string status;
    platform::text_json_quote(status, menu_status);
    PsxHostVideoSettings v{};
    psx_video_current(&v);
    // Loaded once here so that the open state and the name below come from the same provider even
    // if the pointer is swapped in between.
    const PsxMenuProvider* p = g_mh.provider.load();
    const bool attached = g_mh.on.load();
    const int open = p && p->is_open ? p->is_open(p->user) : 0;
    int volume = host_volume_get();
    mh_session_get(kMenuSessionVolume, &volume);
    // The message and the menu status already carry their quotes from text_json_quote, so their %s
    // stand bare in the format. The provider name and default selection are reported only while
    // attached.
    std::snprintf(buf, size,
                  "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
                  "\"pause_depth\":%d,"
                  "\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,\"fullscreen\":%d,\"render_thread\":%d,"
                  "\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d,\"volume\":%d,\"p1_deadzone\":%d,"
                  "\"p2_device\":\"%s\",\"p1_cross_scancode\":0,\"p1_cross_button\":-1,\"osd_message\":%s,"
                  "\"menu_status\":%s",
                  attached && p && p->name ? p->name : "", attached ? 1 : 0, attached ? g_mh.default_selection : 0, open,
                  g_mh.pause_held.load() ? 1 : 0, psx_host_pause_depth(), psx_host_ui_capture_active(),
                  psx_netplay_active() ? 1 : 0, v.internal_resolution, v.fullscreen,
                  v.render_thread, v.frame_generation, psx_disc_tray_disc_count(), psx_disc_tray_mounted_disc(),
                  volume, g_players[0].deadzone,
                  g_players[1].kind == PLAYER_DEVICE_GAMEPAD    ? "gamepad"
                  : g_players[1].kind == PLAYER_DEVICE_KEYBOARD ? "keyboard"
                  : g_players[1].kind == PLAYER_DEVICE_MOUSE    ? "mouse"
                  : g_players[1].kind == PLAYER_DEVICE_GUNCON   ? "guncon"
                                                                : "none",
                  message.c_str(), status.c_str());
}

int stack_profile_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t count = static_cast<uint32_t>(g_stack_prof_seq < kStackSamples ? g_stack_prof_seq : kStackSamples);
    int pos = std::snprintf(buf, static_cast<size_t>(size),
                            "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                            g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, kStackStride, count);
    // snprintf returns the length it wanted, so a value of size or more means truncation; the text
    // in the buffer is then size - 1 characters long.
    if (pos < 0 || pos >= size) return size - 1;
    // The longest entry is 33 characters with its comma, so demanding 48 free bytes leaves at
    // least 15 for the closing brackets and the terminator. When the buffer runs short, the newest
    // samples are the ones left out, and count may exceed the entries listed.
    for (uint32_t i = 0; i < count && size - pos >= 48; i++) {
        // With 600 samples written and 512 kept, i = 0 reads slot 600 - 512 = 88, the oldest, and
        // the last step reads 599 % 512 = 87, the newest.
        const StackSample& s = g_stack_prof[(g_stack_prof_seq - count + i) % kStackSamples];
        pos += std::snprintf(buf + pos, static_cast<size_t>(size - pos), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "",
                             s.frame, s.kb);
    }
    if (size - pos > 2) pos += std::snprintf(buf + pos, static_cast<size_t>(size - pos), "]}");
    return pos;
}

uint64_t load_transition_total() { return s_load_transition_total; }

int load_transition_get(uint64_t seq, LoadTransition* out) {
    // With 600 records written, 88 is the oldest number still held (600 - 88 = 512); 87 has been
    // overwritten and 600 does not exist yet.
    if (seq >= s_load_transition_total || s_load_transition_total - seq > kTransitions || !out) return 0;
    *out = s_load_transitions[seq % kTransitions];
    return 1;
}

void host_debug_services_vblank(uint32_t frame, int cd_read, int load, int turbo) {
    // The address of a local marks how deep the stack is at this call. Deeper use between two
    // VBlanks is not seen, so the maximum is only the maximum of these readings.
    char here = 0;
    const uintptr_t base = stack_base();
    const uintptr_t at = reinterpret_cast<uintptr_t>(&here) + 130;
    // A base of 0 fails the comparison and reports 0 instead of wrapping around.
    g_stack_used_now_kb = base > at ? static_cast<uint32_t>((base - at) / 1024) : 0;
    g_stack_frame_now = frame;
    if (g_stack_used_now_kb > g_stack_used_max_kb) g_stack_used_max_kb = g_stack_used_now_kb;
    if (frame % kStackStride == 0) g_stack_prof[g_stack_prof_seq++ % kStackSamples] = {frame, g_stack_used_now_kb};

    // Reduced to 0 or 1 so that a change from one nonzero value to another does not count as a
    // transition.
    const uint8_t r = cd_read != 0, l = load != 0, t = turbo != 0;
    // Updated before the early return, since it must also count VBlanks in which nothing changed.
    // The record of a load's start holds 1, and that of its end holds 0.
    s_load_run = l ? s_load_run + 1 : 0;
    if (r == s_last_read && l == s_last_load && t == s_last_turbo) return;
    s_last_read = r;
    s_last_load = l;
    s_last_turbo = t;
    s_load_transitions[s_load_transition_total++ % kTransitions] = {frame, platform::mono_ms(), r, l, t, s_load_run};
}

void psx_debug_video_facts(DebugVideoFacts* out) {
    if (!out) return;
    *out = DebugVideoFacts{};
    uint32_t enabled = 0, level = 0;
    int32_t floor = 0;
    psx_dynres_summary(&enabled, &level, &floor);
    out->dynamic = int(enabled);
    out->level = int(level);
    out->floor = floor;
    out->preset = effective_internal_resolution();
    out->reference_lines = g_video_ref_lines;
    out->requested_scale = g_video_requested_scale;
    out->hidpi_window = g_video_hidpi_window ? 1 : 0;
    if (s_sdl_window) {
        SDL_GetWindowSize(s_sdl_window, &out->window_w, &out->window_h);
        SDL_GL_GetDrawableSize(s_sdl_window, &out->drawable_w, &out->drawable_h);
    }
}

// Starts from the defaults, so a service not assigned here keeps its default entry.
void host_debug_services_install() {
    DebugHostServices& s = g_debug_host_services;
    s = debug_host_services_defaults();
    s.push_host_key = psx_debug_push_host_key;
    s.push_host_button = psx_debug_push_host_button;
    s.push_host_mouse = psx_debug_push_host_mouse;
    s.toggle_key = psx_debug_toggle_key;
    s.display_aspect = psx_debug_display_aspect;
    s.window_size = psx_debug_window_size;
    s.menu_host_json = psx_debug_menu_host_json;
    s.set_native_wide = psx_debug_set_native_wide;
    s.native_wide = psx_ws_get_native_wide;
    s.stack_profile_json = stack_profile_json;
    s.dynres_force = psx_dynres_force;
    s.dynres_status_json = psx_dynres_status_json;
    s.video_current = psx_video_current;
    s.video_apply_live = psx_video_apply_live;
    s.video_resolution_applied = psx_video_resolution_applied;
    s.video_facts = psx_debug_video_facts;
    s.present_ring_total = present_ring_total;
    s.present_ring_get = present_ring_get;
    s.start_refused_json = psx_start_refusal_json;
    s.launcher_status_json = psx_start_launcher_status_json;
    s.disc_warning_json = psx_disc_warning_json;
    s.before_quit = compile_captured_code_at_quit;
    // 0 or 1 sets the switch; another value, such as -1, only asks. Null output pointers are
    // skipped.
    s.turbo_loads = [](int set, int* enabled, uint64_t* frames) {
        if (set == 0 || set == 1) g_turbo_loads_enabled = set == 1;
        if (enabled) *enabled = g_turbo_loads_enabled ? 1 : 0;
        if (frames) *frames = g_turbo_loads_frames;
    };
    s.turbo_audio_sink = [](int set, int* enabled, int* active, uint64_t* frames) {
        if (set == 0 || set == 1) g_turbo_audio_sink_enabled = set;
        if (enabled) *enabled = g_turbo_audio_sink_enabled;
        if (active) *active = g_turbo_audio_sink_active;
        if (frames) *frames = g_turbo_audio_sink_frames;
    };
    s.load_transition_total = load_transition_total;
    s.load_transition_get = load_transition_get;
    // Unlike the two turbo services, this one writes through all five pointers unconditionally, so
    // the caller must pass a valid target for each.
    s.fmv_config = [](uint32_t* auto_skip, uint32_t* table, uint32_t* movie, uint32_t* hold, const char** path) {
        *auto_skip = g_auto_skip_fmv ? 1 : 0;
        *table = g_fmv_skip_total_table;
        *movie = g_fmv_skip_movie_id;
        *hold = uint32_t(g_fmv_skip_no_xa_hold);
        *path = g_active_config_path;
    };
    // Built in a local and copied as a whole, so no field of an earlier answer survives in out.
    s.audio_out = [](DebugAudioOut* out) {
        if (!out) return;
        DebugAudioOut o{};
        o.active = psx_audio_out_stats(&o.fill_ms, &o.target_ms, &o.underruns, &o.overflow_drops, &o.correction,
                                       &o.legacy, &o.host_rate);
        o.cycle_resyncs = g_audio_cycle_resyncs;
        *out = o;
    };
    s.display_timing_json = psx_display_timing_json;
}
