/*
 * Turns the player's, plugins', title's and environment's video choices into one whole-number
 * render scale, g_video_scale, and keeps those choices for the session. A resolution travels as an
 * integer code: session_internal_resolution stores it, code_in_force picks which source wins, and
 * apply_internal_resolution hands it to psx_host_enh_render_scale. Live changes go through
 * video_resolution_apply_live, which asks the OpenGL renderer to rescale and restores the old
 * scale if it does not. The first psx_video_current of a session takes the boot snapshot that
 * psx_video_apply_live later compares against to tell which changes still wait for a relaunch.
 */
#include "host/video/video_settings.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/user_settings.h"
#include "host/video/cadence.h"
#include "host/video/dynres_tick.h"
#include "host/video/gl_window.h"
#include "host/video/window.h"
#include "mods/runtime/host_enhancement_requests.h"
#include "netplay/netplay_session.h"
#include "platform/llvmpipe_threads.h"
#include "platform/log.h"
#include "platform/sdl3_video.h"
#include "render/opengl_renderer.h"

int g_video_renderer = 1, g_video_vsync = 1;
bool g_frame_generation = false, g_present_thread = false;
bool g_render_thread = platform::render_thread_by_default(), g_render_thread_asked = false;
int g_frame_generation_method = 0;
std::filesystem::path g_overlay_settings_path;
int g_present_thread_slots = 3, g_render_thread_frames = 2;
int g_video_internal_res = 0, g_video_internal_res_env = 0;
bool g_video_dynres = false, g_video_mod_supersample_chosen = false, g_video_scale_applies = true,
     g_video_hidpi_window = false;
int g_video_post_aa_env = -1;
int g_video_dynres_env = -1, g_video_dynres_min = 720, g_video_dynres_min_env = 0;
int g_video_ss_milli = 1000, g_video_scale = 1, g_video_requested_scale = 1, g_video_ref_lines = 240;
int g_video_match_max_lines = 0, g_video_ss_disable_at_lines = 0, g_title_scale = 1;
double g_fov_scale = 1.0;
PsxTitleResolution g_title_resolution;

bool render_thread_setting_kept(bool kept, bool on) { return kept || on != platform::render_thread_by_default(); }

namespace {
// One named resolution. Codes from 2 up are a target height in lines, 1 is native, -1 follows the
// display, -2 is dynamic, and -(100 + k) is a fixed multiple k, so 3x is -103. Code 0 has no row,
// as it means that no choice was made.
struct IrPreset {
    const char* name;
    const char* label;
    int code;
};
// Built on the first call and kept for the life of the program: the rows point into the static
// names array, and psx_ir_name and psx_ir_label hand those pointers out. The 32 multiples and 9
// named rows make up the 41, so a new row means changing the array size, the loop bound and the
// count together.
const IrPreset* presets(int* count) {
    static IrPreset table[41];
    static char names[32][16];
    static bool built = false;
    if (!built) {
        for (int k = 1; k <= 32; k++) {
            std::snprintf(names[k - 1], sizeof names[k - 1], "%dx", k);
            table[k - 1] = {names[k - 1], k == 1 ? "1x (Native)" : names[k - 1], -(100 + k)};
        }
        const IrPreset rest[] = {
            {"native", "Native", 1}, {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
            {"4k", "4K", 2160},      {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
            {"auto", "Auto", -2}};
        for (int i = 0; i < 9; i++) table[32 + i] = rest[i];
        built = true;
    }
    *count = 41;
    return table;
}
// Folds ASCII capitals in the first argument alone, so the second must already be lower case, as
// the table's names are.
bool same_folded(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        char c = *a;
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != *b) return false;
    }
    // Both strings must end together; otherwise "4" would match "4k".
    return *a == 0 && *b == 0;
}
// Rounds up for non-negative a and positive b: 1080 over 240 gives (1080 + 239) / 240 = 5.
int ceil_div(long long a, long long b) { return int((a + b - 1) / b); }
bool is_multiple(int code) { return code <= -101 && code >= -132; }

// Guards the code and supersample last applied as a pair, so that a reader cannot see the code of
// one change with the supersample of another.
std::mutex g_video_res_applied_mutex;
int g_video_res_applied_ir = 0, g_video_res_applied_ss = 1000;
std::atomic<int> g_video_res_live_capable{0}, g_video_res_live_failed{0};
// The settings as the session's first psx_video_current found them; it means nothing while
// g_video_boot_valid is false.
PsxHostVideoSettings g_video_boot{};
bool g_video_boot_valid = false;

// The smallest whole scale whose picture reaches the target height, held to max_scale. With 240
// reference lines a target of 720 gives 3, and 1080 gives 5 (1200 lines), since 4 would stop at
// 960.
int scale_for_lines(long long target, int r, int max_scale) {
    if (target <= r) return 1;
    const int v = ceil_div(target, r);
    return v < max_scale ? v : max_scale;
}
// Supersampling is dropped to 1.0 on a display at or above the threshold height. A threshold of 0
// turns the check off, and g_video_ss_milli itself stays unchanged.
int ss_for_display_check() {
    if (g_video_ss_disable_at_lines > 0 && psx_sdl_display_pixel_height(nullptr) >= g_video_ss_disable_at_lines)
        return 1000;
    return g_video_ss_milli;
}
// Only the OpenGL renderer, with its context up, can change scale live.
bool live_capable() { return gl_window_active() && gl_renderer_internal_scale_live_capable() != 0; }

// The resolution choice of the host-enhancement requests (the title's where they name none).
struct ResolutionChoice {
    int code;
    bool dynamic;
    int minimum;
    int ss_milli;
    bool mod_supersample;
    // True when the request brought its own resolution, false when the code was taken from the
    // title.
    bool named;
};
ResolutionChoice requested_resolution() {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    const PsxTitleResolution& t = g_title_resolution;
    // No request at all means native here, which is what the live path then applies.
    // session_internal_resolution handles that case itself, with the title's values, before it
    // would call this.
    if (!r.resolution_requested) return {1, false, t.minimum, 1000, false, false};
    ResolutionChoice c{};
    c.named = r.resolution != 0;
    c.code = c.named ? r.resolution : t.code;
    c.dynamic = c.named ? r.resolution == -2 : (t.code == -2 || t.dynamic);
    // An explicit dynamic choice overrides what the code implied: 2 turns it on, any other
    // non-zero value turns it off, and 0 leaves it alone.
    if (r.resolution_dynamic != 0) c.dynamic = r.resolution_dynamic == 2;
    c.minimum = r.resolution_minimum != 0 ? r.resolution_minimum : t.minimum;
    c.mod_supersample = r.resolution_supersample > 0;
    c.ss_milli = c.mod_supersample ? r.resolution_supersample : t.supersample;
    return c;
}
}  // namespace

// Accepts a table name in any letter case, or a plain line count from 2 to 8640. On failure *code
// keeps its old value, which the environment reader relies on to ignore text it does not
// understand.
bool psx_ir_parse(const char* text, int* code) {
    if (!text || !*text) return false;
    int n = 0;
    const IrPreset* t = presets(&n);
    for (int i = 0; i < n; i++) {
        if (same_folded(text, t[i].name)) {
            *code = t[i].code;
            return true;
        }
    }
    int value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        // Checked at each digit, so a long number is refused well before value could overflow.
        if (value > 8640) return false;
    }
    // 0 and 1 are refused as line counts because those codes already mean no choice and native.
    // Trailing text fails too: "900" parses, "900p" does not.
    if (p == text || value < 2 || *p != 0) return false;
    *code = value;
    return true;
}

namespace {
const IrPreset* preset_of(int code) {
    int n = 0;
    const IrPreset* t = presets(&n);
    for (int i = 0; i < n; i++)
        if (t[i].code == code) return &t[i];
    return nullptr;
}
}  // namespace

const char* psx_ir_name(int code) {
    const IrPreset* p = preset_of(code);
    return p ? p->name : nullptr;
}

const char* psx_ir_label(int code) {
    const IrPreset* p = preset_of(code);
    return p ? p->label : nullptr;
}

namespace {
// The first non-zero source wins: environment, then plugin request, then the session's choice.
// Dynamic (-2) comes out as -1, since its scale is worked out from the display height in the same
// way.
int code_in_force() {
    int code = g_video_internal_res_env;
    if (code == 0) code = int(psx_mod_internal_resolution_request());
    if (code == 0) code = g_video_internal_res;
    return code == -2 ? -1 : code;
}
}  // namespace

int effective_internal_resolution() { return code_in_force(); }

void session_internal_resolution() {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    if (!r.resolution_requested) {
        // Without the built-in's request the title's [video] values stand as they are.
        const PsxTitleResolution& t = g_title_resolution;
        g_video_internal_res = t.code;
        g_video_dynres = t.code == -2 || t.dynamic;
        g_video_dynres_min = t.minimum;
        g_video_ss_milli = t.supersample;
        g_video_mod_supersample_chosen = false;
        // The title's scale is the starting point; apply_internal_resolution leaves it standing
        // when no code is in force and no plugin chose a supersample.
        g_video_scale = g_title_scale;
        return;
    }
    const ResolutionChoice c = requested_resolution();
    g_video_internal_res = c.code;
    g_video_dynres = c.dynamic;
    g_video_dynres_min = c.minimum;
    g_video_ss_milli = c.ss_milli;
    g_video_mod_supersample_chosen = c.mod_supersample;
    g_video_scale = g_title_scale;
    if (c.named) {
        const char* label = psx_ir_label(c.code);
        platform::log_raw_stdout("kestrivel: host enhancements: Internal Resolution %s\n", label ? label : "?");
    }
}

// The scale rule, free of global state. A supersample chosen by a plugin also multiplies fixed
// multiples, native and the title's scale; otherwise it affects line targets and display matching
// alone. For code 1080 at 1500 thousandths and 240 reference lines, the target is 1620 lines and
// the scale 7, if max_scale allows it.
int psx_host_enh_render_scale(int code, int ref_lines, int display_lines, int max_scale, int ss_milli,
                              int match_max_lines, int title_scale, int mod_supersample) {
    const int r = ref_lines > 0 ? ref_lines : 240;
    const int ss = ss_milli < 1000 ? 1000 : (ss_milli > 4000 ? 4000 : ss_milli);
    if (code == -2) code = -1;
    if (mod_supersample) {
        if (is_multiple(code)) {
            // 2x (-102) at 1500 thousandths is 3x; 3x at the same supersample is 4.5, rounded up
            // to 5x.
            const int v = ceil_div(static_cast<long long>(-(code + 100)) * ss, 1000);
            return v > max_scale ? max_scale : v;
        }
        // No max_scale check here: ss is at most 4000, so the result is at most 4, within both
        // limits apply_internal_resolution passes.
        if (code == 1) return ceil_div(ss, 1000);
        if (code == 0) {
            const int b = title_scale > 0 ? title_scale : 1;
            const int v = ceil_div(static_cast<long long>(b) * ss, 1000);
            return v > max_scale ? max_scale : v;
        }
    } else {
        if (is_multiple(code)) {
            const int k = -(code + 100);
            return k < max_scale ? k : max_scale;
        }
        if (code < 2 && code != -1) return 1;
    }
    if (code >= 2) {
        if (ss_milli <= 1000) return scale_for_lines(code, r, max_scale);
        const long long t = static_cast<long long>(code) * ss;
        // 34,560,000 thousandths is 34560 lines, the 8640 that psx_ir_parse accepts at most times
        // the 4.0 supersample ceiling. A larger product is held to that height, or goes straight
        // to max_scale when no reference height was given.
        if (t <= 34560000LL) return scale_for_lines(ceil_div(t, 1000), r, max_scale);
        if (ref_lines <= 0) return max_scale;
        return scale_for_lines(34560, r, max_scale);
    }
    if (code != -1) return 1;
    int base = 1;
    // A display height of 0 leaves the base at 1x.
    if (display_lines != 0) {
        long long target = display_lines;
        if (ss_milli > 1000) target = ceil_div(static_cast<long long>(display_lines) * ss, 1000);
        base = scale_for_lines(target, r, max_scale);
    }
    // Caps display matching alone, and the cap is not supersampled. On a 2160-line display with
    // 240 reference lines and no supersampling the base is 9; a cap of 1080 lines gives 5, and 5
    // wins. A cap of 1, or one no taller than the reference, means 1x.
    if (match_max_lines >= 1) {
        int m = (match_max_lines == 1 || match_max_lines <= r) ? 1 : scale_for_lines(match_max_lines, r, max_scale);
        if (m < 1) m = 1;
        return base < m ? base : m;
    }
    return base;
}

void apply_internal_resolution(int display_lines) {
    const int code = code_in_force();
    if (code == 0 && !g_video_mod_supersample_chosen) return;
    // The same 4k request at 240 lines therefore gives 9x on renderer 1 and 4x on the others.
    const int max_scale = g_video_renderer == 1 ? 32 : 4;
    g_video_scale = psx_host_enh_render_scale(code, g_video_ref_lines, display_lines, max_scale, ss_for_display_check(),
                                              g_video_match_max_lines, g_title_scale, g_video_mod_supersample_chosen);
}

// Works in whole thousandths, without floating point. "1.25x" reads 1 and 25, pads the fraction to
// 250 and gives 1250. Digits past the third are dropped, so "1.9999" gives 1999; ".5" is refused
// for want of a leading digit.
bool psx_supersample_parse(const char* text, int* milli) {
    if (!text) return false;
    const char* p = text;
    int whole = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        whole = whole * 10 + (*p - '0');
        if (whole > 100) return false;
    }
    if (digits == 0) return false;
    int frac = 0, fdigits = 0;
    if (*p == '.') {
        for (p++; *p >= '0' && *p <= '9'; p++) {
            if (fdigits < 3) {
                frac = frac * 10 + (*p - '0');
                fdigits++;
            }
        }
    }
    for (; fdigits < 3; fdigits++) frac *= 10;
    if (*p == 'x' || *p == 'X') p++;
    if (*p != 0) return false;
    const int v = whole * 1000 + frac;
    if (v < 1000 || v > 4000) return false;
    *milli = v;
    return true;
}

// Takes a finite number above 0 and up to 8, with white space allowed on either side. On failure
// *value is left alone.
bool psx_projection_scale_parse(const char* text, double* value) {
    if (!text) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') end++;
    if (*end != 0 || !std::isfinite(v) || v <= 0.0 || v > 8.0) return false;
    *value = v;
    return true;
}

// The match is exact, letter case included, unlike psx_ir_parse. The position in names is the mode
// number, so the order must stay.
bool psx_aa_mode_parse(const char* text, int* mode) {
    static const char* const names[] = {"off", "fxaa", "fxaa_hq"};
    for (int i = 0; i < 3; ++i) {
        if (text && std::strcmp(text, names[i]) == 0) {
            *mode = i;
            return true;
        }
    }
    return false;
}

// Most overrides have a variable of their own, but PSX_SUPERSAMPLE goes straight into
// g_video_ss_milli, which session_internal_resolution also sets: whichever runs later decides.
void video_settings_read_environment() {
    if (const char* e = std::getenv("PSX_INTERNAL_RESOLUTION")) {
        if (!psx_ir_parse(e, &g_video_internal_res_env))
            platform::log_notice(
                "PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                "8k, display, or lines)",
                e);
    }
    if (const char* e = std::getenv("PSX_SUPERSAMPLE")) {
        if (!psx_supersample_parse(e, &g_video_ss_milli))
            platform::log_notice("PSX_SUPERSAMPLE=%s not understood (1.0..4.0)", e);
    }
    if (const char* e = std::getenv("PSX_AA_MODE")) {
        if (!psx_aa_mode_parse(e, &g_video_post_aa_env))
            platform::log_notice("PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)", e);
    }
    // Set but empty, or starting with 0, means off, and anything else on; when unset, the variable
    // keeps its value.
    if (const char* e = std::getenv("PSX_DYNRES")) g_video_dynres_env = (*e && *e != '0') ? 1 : 0;
    if (const char* e = std::getenv("PSX_DYNRES_MIN")) {
        if (!psx_ir_parse(e, &g_video_dynres_min_env))
            platform::log_notice(
                "PSX_DYNRES_MIN=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                "display, or lines)",
                e);
    }
}

// Returns 1 when the renderer took the new scale, else 0. The choice is stored first and survives
// a refusal; a supersample outside 1000..4000 is ignored.
int video_resolution_apply_live(int code, int dynamic, int ss_milli) {
    g_video_internal_res = code;
    g_video_dynres = dynamic != 0;
    if (ss_milli >= 1000 && ss_milli <= 4000) g_video_ss_milli = ss_milli;
    const int kept = g_video_scale;
    const bool capable = g_video_scale_applies && live_capable();
    g_video_res_live_capable.store(capable ? 1 : 0);
    if (capable) {
        // With no code from any source apply_internal_resolution may return early, which would
        // leave the previous choice's scale in place, so the title's is put back first.
        if (g_video_internal_res_env == 0 && g_video_internal_res == 0 && psx_mod_internal_resolution_request() == 0)
            g_video_scale = g_title_scale;
        int height = psx_sdl_display_pixel_height(g_present_window);
        if (g_video_match_max_lines > 0 && g_video_match_max_lines < height) height = g_video_match_max_lines;
        apply_internal_resolution(height);
        const int took = gl_renderer_set_internal_scale_live(g_video_scale);
        if (took > 0) {
            platform::log_notice("internal scale %dx (live)", took);
            // The renderer's answer replaces the scale asked for, so g_video_scale matches what it
            // reports.
            g_video_scale = took;
            {
                std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
                // Dynamic is recorded as -2, the form psx_video_current reports, so the two can be
                // compared directly.
                g_video_res_applied_ir = dynamic ? -2 : code;
                g_video_res_applied_ss = g_video_ss_milli;
            }
            g_video_res_live_failed.store(0);
            dynres_setup();
            return 1;
        }
    }
    // Without a renderer that rescales live the change waits for a relaunch.
    g_video_scale = kept;
    g_video_res_live_failed.store(1);
    platform::log_notice("internal resolution change needs a relaunch (live change unavailable)");
    return 0;
}

// During a match, or when the scale cannot change live, it returns before touching any resolution
// choice.
int host_resolution_apply_live() {
    if (psx_netplay_active()) return 0;
    const bool capable = g_video_scale_applies && live_capable();
    g_video_res_live_capable.store(capable ? 1 : 0);
    if (!capable) return 0;
    const ResolutionChoice c = requested_resolution();
    g_video_dynres_min = c.minimum;
    g_video_mod_supersample_chosen = c.mod_supersample;
    return video_resolution_apply_live(c.code, c.dynamic ? 1 : 0, c.ss_milli);
}

void psx_video_current(PsxHostVideoSettings* out) {
    if (!out) return;
    out->fullscreen = s_window_fullscreen.mode;
    out->frame_generation = g_frame_generation;
    out->renderer = g_video_renderer;
    out->internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
    // Once the snapshot exists the boot scale is reported, not the live one, so a caller handing
    // these settings back after a live rescale is not told that the scale needs a relaunch.
    out->scale = g_video_boot_valid ? g_video_boot.scale : g_video_scale;
    out->render_thread = g_render_thread;
    out->present_thread = g_present_thread;
    out->supersample = g_video_ss_milli;
    out->vsync = g_video_vsync;
    g_video_res_live_capable.store(g_video_renderer == 1 && g_video_scale_applies && live_capable() ? 1 : 0);
    if (!g_video_boot_valid) {
        g_video_boot = *out;
        g_video_boot_valid = true;
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        g_video_res_applied_ir = out->internal_resolution;
        g_video_res_applied_ss = out->supersample;
    }
}

// Applies what can change now, saves the choices and returns bits for the rest: 1 renderer, 2
// resolution or scale, 4 threads, 8 refused because of a match. Reading the current settings first
// also makes sure the boot snapshot exists.
int psx_video_apply_live(const PsxHostVideoSettings* want) {
    if (!want) return 0;
    PsxHostVideoSettings cur;
    psx_video_current(&cur);
    // During a match the picture stays as both players began it: only the window mode and vsync change.
    const bool netplay = psx_netplay_active() != 0;
    const bool resolution_changed =
        want->internal_resolution != cur.internal_resolution || want->supersample != cur.supersample;
    const bool held_for_match = netplay && (resolution_changed || want->frame_generation != cur.frame_generation);
    if (want->fullscreen != cur.fullscreen &&
        psx_window_fullscreen_set(g_present_window, &s_window_fullscreen, want->fullscreen) == 0) {
        apply_present_cadence();
        log_present_cadence();
    }
    if (want->vsync != cur.vsync && want->vsync >= -1 && want->vsync <= 2) {
        g_video_vsync = want->vsync;
        apply_present_cadence();
        log_present_cadence();
    }
    if (resolution_changed && !netplay) {
        int code = g_video_internal_res;
        int dynamic = g_video_dynres ? 1 : 0;
        // A wanted code of 0 keeps the present resolution, so a change of supersample alone goes
        // through with the old code and dynamic flag.
        if (want->internal_resolution != 0 && want->internal_resolution != cur.internal_resolution) {
            code = want->internal_resolution;
            dynamic = code == -2;
        }
        video_resolution_apply_live(code, dynamic, want->supersample);
    }
    if (!g_overlay_settings_path.empty()) {
        // A settings file that cannot be read or written keeps the live change only.
        const PsxHostVideoSettings w = *want;
        KestrivelV4::update_user_settings(g_overlay_settings_path, [&w](KestrivelV4::UserSettings& s) {
            s.fullscreen = w.fullscreen;
            s.has_fullscreen = true;
            s.renderer = w.renderer;
            s.has_renderer = true;
            s.render_thread = w.render_thread != 0;
            // Must follow the line above: the new value is what gets compared with the processors'
            // default.
            s.has_render_thread = render_thread_setting_kept(s.has_render_thread, s.render_thread);
            s.present_thread = w.present_thread != 0;
            s.has_present_thread = true;
            s.frame_generation = w.frame_generation != 0;
            s.has_frame_generation = true;
            s.vsync = w.vsync;
            s.has_vsync = true;
        });
    }
    int applied_ir = 0, applied_ss = 1000;
    {
        // Read after the live attempt: a change that took effect now equals the wanted values and
        // sets no bit, while a refused one still differs and sets bit 2.
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        applied_ir = g_video_res_applied_ir;
        applied_ss = g_video_res_applied_ss;
    }
    int bits = held_for_match ? 8 : 0;
    if (want->renderer != g_video_boot.renderer) bits |= 1;
    // A change refused for the match does not wait for a relaunch: 8, not 2.
    if (want->scale != g_video_boot.scale ||
        (!netplay && (want->internal_resolution != applied_ir || want->supersample != applied_ss)))
        bits |= 2;
    if (want->render_thread != g_video_boot.render_thread || want->present_thread != g_video_boot.present_thread)
        bits |= 4;
    return bits;
}

// Any of the pointers may be null.
void psx_video_resolution_applied(int* code, int* ss_milli, int* live_capable_out, int* live_failed) {
    {
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        if (code) *code = g_video_res_applied_ir;
        if (ss_milli) *ss_milli = g_video_res_applied_ss;
    }
    if (live_capable_out) *live_capable_out = g_video_res_live_capable.load() ? 1 : 0;
    if (live_failed) *live_failed = g_video_res_live_failed.load() ? 1 : 0;
}

// The next psx_video_current then takes a fresh snapshot, and a failed live change from the last
// session is no longer reported.
void video_settings_session_reset() {
    g_video_boot_valid = false;
    {
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        g_video_res_applied_ir = 0;
        g_video_res_applied_ss = 1000;
    }
    g_video_res_live_capable.store(0);
    g_video_res_live_failed.store(0);
}
