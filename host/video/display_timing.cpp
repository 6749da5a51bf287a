// The display timing fragment (guest, pacer and panel rates, the vsync and fast-forward state, the
// SPU shadow mix and the OpenGL swap timing) and the video configuration telemetry.
#include <cstdio>

#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "host/video/video_settings.h"
#include "host/video/widescreen_projection.h"
#include "host/video/window.h"
#include "psx/gpu_renderer.h"
#include "psx/spu.h"
#include "psx/video_timing.h"
#include "render/opengl_present.h"

// Gathers settings and live counters owned by other modules and copies them into the caller's
// storage, keeping nothing itself. The timing fragment is built in two stages: the swap gaps
// become a nested object in a local buffer, which then goes in as the last member of the whole.
// The telemetry function fills a plain struct from similar globals, and both write nothing when
// given a null pointer.
int psx_display_timing_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const int pal = psx_video_timing_is_pal() ? 1 : 0;
    SpuShadowInfo spu{};
    spu_shadow_get_info(&spu);
    uint64_t gaps[64];
    const int measuring = gl_renderer_present_timing(gaps);
    char swaps[2048];
    int at = std::snprintf(swaps, sizeof swaps, "{\"measuring\":%d,\"slow_swaps\":%d,\"vsync_disabled\":%d,\"gap_ms\":[",
                           measuring, gl_renderer_slow_swaps(), gl_renderer_vsync_disabled());
    // An entry needs at most a comma and 20 digits, 21 characters, so stopping 32 short of the end
    // means no gap is cut in half.
    for (int i = 0; i < 64 && at > 0 && at < int(sizeof swaps) - 32; ++i)
        at += std::snprintf(swaps + at, sizeof swaps - size_t(at), "%s%llu", i ? "," : "",
                            static_cast<unsigned long long>(gaps[i]));
    if (at > 0 && at < int(sizeof swaps) - 2) std::snprintf(swaps + at, sizeof swaps - size_t(at), "]}");
    const int n = std::snprintf(
        buf, size_t(size),
        "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,\"swap_requested\":%d,"
        "\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,"
        "\"spu_hq_correlation\":%.6f,\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
        "\"fast_forward_toggle_mode\":%d,\"swaps\":%s",
        pal, pal ? 50.0 : 59.94, g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0, g_host_refresh_hz,
        g_video_vsync, present_effective_swap_interval(), psx_present_vsync_owns_cadence(),
        s_presentation_fast_forward, spu.enabled, spu.proven, static_cast<unsigned long long>(spu.reverts),
        double(spu.correlation), double(spu.level_ratio), double(spu.gain), manual_fast_forward_multiplier(),
        g_fast_forward_toggle_mode ? 1 : 0, swaps);
    // snprintf returns the length it wanted, not what fitted: a 900-character fragment in a
    // 100-byte buffer returns 99, the characters really there before the terminator.
    return n < 0 ? 0 : n < size ? n : size - 1;
}

void psx_video_config_telemetry(PsxVideoConfigTelemetry* out) {
    if (!out) return;
    const int backend = gr_backend();
    out->renderer = g_headless ? 0 : backend == 1 ? 2 : backend == 2 ? 3 : 1;
    out->internal_resolution = effective_internal_resolution();
    out->aspect_num = g_video_aspect_num > 0 ? g_video_aspect_num : 4;
    out->aspect_den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
    // Cross-multiplying compares the ratios without dividing: 16:9 gives 48 against 36 and counts
    // as wide, 8:6 gives 24 against 24 and does not.
    out->widescreen = g_ws_engaged && out->aspect_num * 3 != out->aspect_den * 4 ? 1 : 0;
}
