// The frame-interpolation setters of the mod interface and render-pass rate activation.
#include "host/mod_frame_interpolation.h"

#include <cstdlib>

#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/gl_window.h"
#include "host/video/video_settings.h"
#include "mods/runtime/host_mod_requests.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/plugin_options.h"
#include "platform/log.h"
#include "render/opengl_present.h"
#include "render/render_passes.h"

namespace {

// The blend last chosen by render passes: 1 for crossfade, 0 for hold. It lets
// psx_mod_render_pass_frame call the blend setter, which logs, on changes alone.
int s_crossfade = 0;

// Rate from period: 20 ms gives 50 Hz. A period of 0, as uncapped pacing sets, would divide by
// zero and falls back to 59.94.
double guest_hz() { return g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 59.94; }

// A live window follows at once; otherwise the window takes the settings when it opens.
void push_interpolation() {
    if (!gl_window_active()) return;
    gl_renderer_set_interpolation(g_frame_interpolation ? 1 : 0, g_host_refresh_hz, g_frame_interpolation_fps,
                                  guest_hz(), g_frame_interpolation_blend);
    gl_renderer_set_interpolation_source(g_frame_interpolation_source);
}

}  // namespace

// Changes the stored values and makes no renderer call; push_interpolation hands them over later.
void mod_frame_interpolation_session_reset() {
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 1;
    s_crossfade = 0;
}

int psx_mod_set_frame_interpolation(unsigned fps) {
    // 0 stands for the display's own rate; otherwise 60 to 1000. The check comes before any write,
    // so a refused rate leaves the settings as they were.
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        platform::log_raw("kestrivel: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    g_video_renderer = 1;
    // Vsync would hold presents to the display's refresh. It is reported as forced off only if it
    // was on, so a second call does not report it again.
    if (g_video_vsync) {
        g_video_vsync = 0;
        KestrivelV4::mod_runtime_note_vsync_forced_off();
    }
    g_frame_interpolation_fps = int(fps);
    g_frame_interpolation = true;
    if (fps)
        platform::log_raw_stdout(
            "kestrivel: mod selected presentation-only temporal blending at %u presents/s; guest timing remains stock "
            "(no motion vectors)\n",
            fps);
    else
        platform::log_raw_stdout(
            "kestrivel: mod selected display-refresh presentation-only temporal blending; guest timing remains stock "
            "(no motion vectors)\n");
    push_interpolation();
    return 1;
}

int psx_mod_set_frame_interpolation_blend(unsigned blend) {
    static const char* const kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    // Also the bound for kNames, which has three entries; a new blend needs a name there.
    if (blend > 2) {
        platform::log_raw("kestrivel: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_frame_interpolation_blend = int(blend);
    gl_renderer_set_interpolation_blend(int(blend));
    platform::log_raw_stdout("kestrivel: frame-interpolation blend = %s\n", kNames[blend]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(unsigned source) {
    if (source > 1) {
        platform::log_raw("kestrivel: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    g_frame_interpolation_source = int(source);
    if (gl_window_active()) gl_renderer_set_interpolation_source(int(source));
    platform::log_raw_stdout("kestrivel: frame-interpolation source = %s\n",
                             source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

// Picks the blend first, then runs one pass per planned phase. The blend follows the status even
// when the request is then refused.
int psx_mod_render_pass_frame(CPUState* cpu, const RenderPassFrameRequest* request, RenderPassDraw draw, void* user) {
    const int status = psx_mod_render_pass_status();
    const int crossfade = status == 2 || status == 3 ? 1 : 0;
    if (crossfade != s_crossfade) {
        s_crossfade = crossfade;
        psx_mod_set_frame_interpolation_blend(crossfade ? 0 : 2);
    }
    // 20 is the size of the request's fields: three of 4 bytes and a rectangle of 8. The null test
    // stands before the reads through request.
    if (!request || !draw || !cpu || request->struct_size < 20 || request->period == 0 || request->rect[2] == 0 ||
        request->rect[3] == 0)
        return 0;
    uint32_t phases[16];
    const int n = psx_mod_render_pass_plan(request->period, request->offset, phases, 16);
    int done = 0;
    for (int i = 0; i < n; i++) {
        RenderPassRequest pass{};
        pass.struct_size = 16;
        pass.alpha_q16 = phases[i];
        for (int k = 0; k < 4; k++) pass.rect[k] = request->rect[k];
        // A failed pass does not stop the later ones, so the result can be lower than n.
        done += psx_mod_render_pass(cpu, &pass, draw, user) ? 1 : 0;
    }
    return done;
}

int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id, const char* option_key,
                                      int flip) {
    unsigned rate = 0;
    char value[16] = {};
    if (package_id && feature_id && option_key &&
        psx_mod_option_value(package_id, feature_id, option_key, value, sizeof value) > 0) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(value, &end, 10);
        // Accepts plain decimal digits only. "120" gives 120; "display" and "120fps" leave 0, the
        // display's rate. The first-character test is needed because strtoul would also take
        // leading spaces or a sign, and the upper bound because unsigned long may be 64 bits wide.
        if (end != value && *end == 0 && value[0] >= '0' && value[0] <= '9' && v <= 0xFFFFFFFFul) rate = unsigned(v);
    }
    // Must agree with the hold blend set below; a stale 1 would make psx_mod_render_pass_frame
    // miss the next change to crossfade.
    s_crossfade = 0;
    if (!psx_mod_set_frame_interpolation_source(1)) return 0;
    if (!psx_mod_set_render_pass_flip(unsigned(flip))) return 0;
    if (!psx_mod_set_frame_interpolation_blend(2)) return 0;
    // Last, because it pushes source, blend and rate together to a live window. A parsed rate such
    // as 30 is refused here, after the other settings have been made.
    return psx_mod_set_frame_interpolation(rate);
}
